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
    // Bound here as well: a dialog made before a change of theme keeps the
    // window's old shade otherwise.
    palette.shadow: Theme.modalShadeColor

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
    padding: 0
    width: parent ? Math.min(400, parent.width - 36) : 400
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

    background: DialogCard {}

    contentItem: ColumnLayout {
        spacing: 0

        DialogHeader {
            Layout.fillWidth: true
            title: Translations.t("admin_privileges_required")
            // The English title takes two lines in the narrowest window.
            maximumLineCount: 2
            onCloseRequested: {
                if (!elevationDialog.requestRunning)
                    elevationDialog.close()
            }
        }

        ColumnLayout {
            Layout.fillWidth: true
            Layout.margins: 20
            spacing: 12

            Text {
                objectName: "elevationExplanation"
                Layout.fillWidth: true
                text: Translations.t("privilege_explanation")
                textFormat: Text.PlainText
                color: Theme.mutedTextColor
                font.pixelSize: Theme.bodyFontSize
                lineHeight: 1.25
                wrapMode: Text.WordWrap
            }

            AuthTextField {
                id: passwordField
                objectName: "passwordField"
                implicitHeight: 48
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

            // While the request runs: sudo takes a few seconds over a wrong
            // password, and the elevated copy a moment to take over.
            RowLayout {
                objectName: "elevationBusy"
                Layout.fillWidth: true
                visible: elevationDialog.requestRunning
                spacing: 10

                AppBusyIndicator {
                    objectName: "elevationBusyIndicator"
                    Layout.alignment: Qt.AlignVCenter
                    implicitWidth: 20
                    implicitHeight: 20
                    padding: 0
                    running: elevationDialog.requestRunning
                }

                Text {
                    objectName: "elevationBusyText"
                    Layout.fillWidth: true
                    text: Translations.t("privilege_request_running")
                    textFormat: Text.PlainText
                    color: Theme.mutedTextColor
                    font.pixelSize: Theme.bodyFontSize
                    wrapMode: Text.WordWrap
                }
            }

            Text {
                objectName: "elevationError"
                Layout.fillWidth: true
                visible: elevationDialog.errorMessage !== "" && !elevationDialog.requestRunning
                text: elevationDialog.errorMessage
                textFormat: Text.PlainText
                color: Theme.dangerColor
                font.pixelSize: Theme.bodyFontSize
                wrapMode: Text.WordWrap
            }

            RowLayout {
                Layout.fillWidth: true
                Layout.topMargin: 4
                spacing: 12

                OutlineButton {
                    objectName: "elevationCancelButton"
                    Layout.fillWidth: true
                    Layout.preferredWidth: 1
                    text: Translations.t("cancel")
                    enabled: !elevationDialog.requestRunning
                    onClicked: elevationDialog.close()
                }

                AccentButton {
                    id: submitButton
                    objectName: "submitButton"
                    Layout.fillWidth: true
                    Layout.preferredWidth: 1
                    text: Translations.t("submit")
                    enabled: passwordField.text !== "" && !elevationDialog.requestRunning
                    onClicked: elevationDialog.submitRequested()
                }
            }
        }
    }
}
