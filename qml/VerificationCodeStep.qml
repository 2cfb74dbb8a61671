import QtQuick
import QtQuick.Layouts

// The code step of registration and password reset: where the code went,
// the code field, the resend link with its countdown and the confirm
// button. Return in the code field confirms when confirming is possible.
ColumnLayout {
    id: codeStep

    // The contact as the user should read it ("+86 …" or the address).
    property string contact: ""
    // Seconds until a new code may be asked for; 0: now.
    property int resendCooldown: 0
    property bool busy: false
    readonly property alias codeField: codeField
    readonly property alias verifyButton: verifyButton

    signal edited()
    signal resendRequested()
    signal verifyRequested()

    Layout.fillWidth: true
    spacing: 14

    Text {
        objectName: "codeSentLabel"
        Layout.fillWidth: true
        text: Translations.t("enter_code_sent_to") + " " + codeStep.contact
        textFormat: Text.PlainText
        color: Theme.authMutedTextColor
        font.pixelSize: 13
        wrapMode: Text.Wrap
        horizontalAlignment: Text.AlignLeft
    }

    AuthTextField {
        id: codeField
        objectName: "codeField"
        enabled: !codeStep.busy
        placeholderText: Translations.t("verification_code")
        inputMethodHints: Qt.ImhDigitsOnly
        maximumLength: 6
        onTextEdited: codeStep.edited()
        onAccepted: {
            if (verifyButton.enabled)
                verifyButton.clicked()
        }
    }

    Item {
        Layout.fillWidth: true
        implicitHeight: resendLink.implicitHeight

        Text {
            id: resendLink
            objectName: "resendLink"

            readonly property bool active: codeStep.resendCooldown === 0 && !codeStep.busy

            anchors.right: parent.right
            text: codeStep.resendCooldown > 0
                  ? Translations.t("resend_in").arg(codeStep.resendCooldown)
                  : Translations.t("resend_code")
            textFormat: Text.PlainText
            color: active ? Theme.authAccentStrongColor : Theme.authMutedTextColor
            font.pixelSize: 13
            font.weight: Theme.bodyFontWeight

            MouseArea {
                objectName: "resendArea"
                anchors.fill: parent
                enabled: resendLink.active
                cursorShape: resendLink.active ? Qt.PointingHandCursor : Qt.ArrowCursor
                onClicked: codeStep.resendRequested()
            }
        }
    }

    AuthPrimaryButton {
        id: verifyButton
        objectName: "verifyButton"
        enabled: codeField.text !== "" && !codeStep.busy
        busy: codeStep.busy
        text: Translations.t(codeStep.busy ? "verifying" : "confirm")
        onClicked: codeStep.verifyRequested()
    }
}
