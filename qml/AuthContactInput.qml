import QtQuick
import QtQuick.Layouts

// The account row of the sign-in screens: a label over either the e-mail
// field or the mobile-number input. Screens add their send button below.
ColumnLayout {
    id: contactInput

    property bool phoneMode: false
    property string phonePrefix: "CN +86"
    property bool fieldsEnabled: true
    readonly property alias emailField: emailField
    readonly property alias phoneField: phoneInput.field

    // A change the user made in either field (not one the screen made).
    signal edited()

    Layout.fillWidth: true
    spacing: 8

    Text {
        objectName: "contactLabel"
        Layout.fillWidth: true
        text: Translations.t(contactInput.phoneMode ? "phone_number" : "email")
        textFormat: Text.PlainText
        color: Theme.authTextColor
        font.pixelSize: 13
        font.weight: Theme.bodyFontWeight
        horizontalAlignment: Text.AlignLeft
    }

    // One place for either input, so that a change of mode only swaps
    // what it shows.
    Item {
        Layout.fillWidth: true
        implicitHeight: 54

        AuthTextField {
            id: emailField
            objectName: "emailField"
            anchors.fill: parent
            visible: !contactInput.phoneMode
            enabled: contactInput.fieldsEnabled
            placeholderText: Translations.t("email")
            inputMethodHints: Qt.ImhEmailCharactersOnly
            onTextEdited: contactInput.edited()
        }

        AuthPhoneInput {
            id: phoneInput
            objectName: "phoneInput"
            anchors.fill: parent
            visible: contactInput.phoneMode
            prefix: contactInput.phonePrefix
            enabled: contactInput.fieldsEnabled
            placeholderText: Translations.t("phone_number")
            onEdited: contactInput.edited()
        }
    }
}
