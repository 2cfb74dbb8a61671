import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts

// A single-line text field of the sign-in screens.
TextField {
    id: field

    Layout.fillWidth: true
    implicitHeight: 54
    padding: 16
    font.pixelSize: 15
    color: Theme.authTextColor
    placeholderTextColor: Theme.authPlaceholderColor
    selectedTextColor: Theme.authButtonTextColor
    selectionColor: Theme.authAccentColor

    background: AuthFieldBackground {
        fieldEnabled: field.enabled
        focused: field.activeFocus
    }
}
