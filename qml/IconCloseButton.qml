import QtQuick
import QtQuick.Controls.Basic

// The square close button of dialog cards: the close icon on a background
// that shows hover and press.
AbstractButton {
    id: closeButton

    property int iconSize: 22

    implicitWidth: 40
    implicitHeight: 40
    hoverEnabled: true

    HoverHandler {
        cursorShape: closeButton.enabled ? Qt.PointingHandCursor : Qt.ArrowCursor
    }

    background: Rectangle {
        radius: Theme.menuItemRadius
        color: closeButton.pressed ? Theme.activeBackgroundColor
               : closeButton.hovered ? Theme.hoverBackgroundColor : "transparent"
        Behavior on color { ColorAnimation { duration: 120 } }
    }

    contentItem: Item {
        AppIcon {
            anchors.centerIn: parent
            width: closeButton.iconSize
            height: closeButton.iconSize
            source: "qrc:/icons/close.svg"
            tint: Theme.iconColor
        }
    }
}
