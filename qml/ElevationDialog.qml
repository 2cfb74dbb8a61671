import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts

// Asks for the administrator password that tunnel mode needs once. It only
// collects the password; its user runs the request on submitRequested() and
// decides when it closes. While a request runs (requestRunning) nothing in
// it acts and it cannot be closed, so the pending connection that the
// request hands to the elevated client cannot be withdrawn under it. The
// typed password leaves the field whenever the dialog closes.
Dialog {
    id: elevationDialog

    property string errorMessage: ""
    property bool preservePendingConnectionOnClose: false
    property bool requestRunning: false
    readonly property string password: passwordField.text

    signal submitRequested()

    function clearPassword() {
        passwordField.text = ""
    }

    function focusPassword() {
        passwordField.forceActiveFocus()
    }

    modal: true
    title: Translations.t("admin_privileges_required")
    width: parent ? Math.min(400, parent.width) : 400
    x: parent ? Math.round((parent.width - width) / 2) : 0
    y: parent ? Math.round((parent.height - height) / 2) : 0
    closePolicy: requestRunning ? Popup.NoAutoClose : (Popup.CloseOnEscape | Popup.CloseOnPressOutside)

    onAboutToShow: {
        preservePendingConnectionOnClose = false
        clearPassword()
        errorMessage = ""
    }
    onOpened: focusPassword()
    onClosed: clearPassword()

    ColumnLayout {
        width: parent.width
        spacing: 10

        Label {
            objectName: "elevationExplanation"
            Layout.fillWidth: true
            text: Translations.t("privilege_explanation")
            textFormat: Text.PlainText
            wrapMode: Text.WordWrap
        }

        TextField {
            id: passwordField
            objectName: "passwordField"
            Layout.fillWidth: true
            placeholderText: Translations.t("enter_password")
            echoMode: TextInput.Password
            readOnly: elevationDialog.requestRunning
            // An empty password never goes out: Return acts only as the
            // button would.
            onAccepted: {
                if (submitButton.enabled)
                    submitButton.clicked()
            }
        }

        Label {
            objectName: "elevationError"
            Layout.fillWidth: true
            visible: elevationDialog.errorMessage !== ""
            text: elevationDialog.errorMessage
            textFormat: Text.PlainText
            color: "red"
            wrapMode: Text.WordWrap
        }

        RowLayout {
            Layout.alignment: Qt.AlignRight
            spacing: 10

            Button {
                objectName: "elevationCancelButton"
                text: Translations.t("cancel")
                enabled: !elevationDialog.requestRunning
                onClicked: elevationDialog.close()
            }

            Button {
                id: submitButton
                objectName: "submitButton"
                text: Translations.t("submit")
                highlighted: true
                enabled: passwordField.text !== "" && !elevationDialog.requestRunning
                onClicked: elevationDialog.submitRequested()
            }
        }
    }
}
