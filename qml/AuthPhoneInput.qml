import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts

// The mobile-number input of the sign-in screens: a fixed +86 prefix and a
// field that takes at most the eleven national digits, nothing else typed
// or pasted.
Item {
    id: phoneInput

    property string prefix: "CN +86"
    property alias placeholderText: phoneField.placeholderText
    readonly property alias field: phoneField

    // A change the user made to the number (not one the screen made).
    signal edited()

    Layout.fillWidth: true
    implicitHeight: 54

    AuthFieldBackground {
        anchors.fill: parent
        fieldEnabled: phoneField.enabled
        focused: phoneField.activeFocus
    }

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 16
        anchors.rightMargin: 16
        spacing: 12

        Text {
            objectName: "phonePrefix"
            Layout.alignment: Qt.AlignVCenter
            text: phoneInput.prefix
            textFormat: Text.PlainText
            color: Theme.authTextColor
            font.pixelSize: 15
            font.weight: Theme.bodyFontWeight
        }

        Rectangle {
            Layout.preferredWidth: 1
            Layout.fillHeight: true
            Layout.topMargin: 14
            Layout.bottomMargin: 14
            color: Theme.authDividerColor
        }

        TextField {
            id: phoneField
            objectName: "phoneField"
            Layout.fillWidth: true
            implicitHeight: 54
            leftPadding: 0
            rightPadding: 0
            topPadding: 16
            bottomPadding: 16
            font.pixelSize: 15
            color: Theme.authTextColor
            placeholderTextColor: Theme.authPlaceholderColor
            selectedTextColor: Theme.authButtonTextColor
            selectionColor: Theme.authAccentColor
            inputMethodHints: Qt.ImhDigitsOnly
            maximumLength: 11
            validator: RegularExpressionValidator { regularExpression: /^[0-9]*$/ }
            background: null
            onTextEdited: phoneInput.edited()
        }
    }
}
