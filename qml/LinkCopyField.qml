import QtQuick
import QtQuick.Controls.Basic

// A web address shown in full, to select or copy, never to edit: the way on
// when the desktop could not open it.
TextField {
    id: linkField
    objectName: "linkCopyField"

    readOnly: true
    selectByMouse: true
    implicitHeight: 40
    leftPadding: 12
    rightPadding: 12
    color: Theme.textColor
    font.pixelSize: Theme.metaFontSize
    verticalAlignment: TextInput.AlignVCenter
    // A long address shows its start, where the host is.
    onTextChanged: cursorPosition = 0

    background: Rectangle {
        radius: Theme.menuItemRadius
        color: Theme.hoverBackgroundColor
        border.width: 1
        border.color: Theme.hairlineColor
    }
}
