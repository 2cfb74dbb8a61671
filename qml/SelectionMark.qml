import QtQuick

// The round mark of a selectable row: an outline while not chosen, an
// accent disc with a check mark once chosen.
Rectangle {
    id: selectionMark

    property bool checked: false
    property int iconSize: 13

    implicitWidth: 24
    implicitHeight: 24
    radius: 12
    color: checked ? Theme.accentColor : "transparent"
    border.width: 1.5
    border.color: checked ? Theme.accentColor : Theme.controlOutlineColor

    AppIcon {
        objectName: "selectionMarkIcon"
        anchors.centerIn: parent
        width: selectionMark.iconSize
        height: selectionMark.iconSize
        visible: selectionMark.checked
        source: "qrc:/icons/check.svg"
        tint: "white"
    }
}
