import QtQuick

// The frame of a sign-in text field: filled while usable, dimmed while not,
// with an accent border while it has the keyboard focus.
Rectangle {
    property bool fieldEnabled: true
    property bool focused: false

    radius: 16
    color: fieldEnabled ? Theme.authFieldFillColor : Theme.authFieldDisabledFillColor
    border.width: focused ? 2 : 1
    border.color: focused ? Theme.authAccentColor : Theme.authFieldBorderColor
}
