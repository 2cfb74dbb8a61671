import QtQuick

// A sign-in password field with the eye toggle at its right edge. The screen
// owns the shown-or-masked state; the toggle asks for the change.
AuthTextField {
    id: field

    property bool revealed: false

    signal revealToggled()

    rightPadding: 48
    echoMode: revealed ? TextInput.Normal : TextInput.Password

    AppIcon {
        objectName: "eyeIcon"
        implicitWidth: 18
        implicitHeight: 18
        anchors.right: parent.right
        anchors.rightMargin: 14
        anchors.verticalCenter: parent.verticalCenter
        source: field.revealed ? "qrc:/icons/eye.svg" : "qrc:/icons/eye-off.svg"
        // A control, not a hint: drawn at 3:1 and more against the field.
        tint: Theme.authMutedTextColor
    }

    MouseArea {
        objectName: "eyeToggle"
        width: 32
        height: 32
        anchors.right: parent.right
        anchors.rightMargin: 8
        anchors.verticalCenter: parent.verticalCenter
        enabled: field.enabled
        cursorShape: Qt.PointingHandCursor
        onClicked: field.revealToggled()
    }
}
