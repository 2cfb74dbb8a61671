import QtQuick

// The card behind the window's dialogs: the raised surface with a hairline
// edge, lifted off the shaded page by a few soft layers below it, which
// every scene-graph backend draws (no shader effect).
Rectangle {
    id: card

    radius: Theme.menuItemRadius
    color: Theme.elevatedSurfaceColor
    border.width: 1
    border.color: Theme.hairlineColor

    Repeater {
        model: 4

        Rectangle {
            objectName: "dialogElevation"
            required property int index
            readonly property int spread: (index + 1) * 2

            z: -1
            anchors.fill: parent
            anchors.leftMargin: -spread
            anchors.rightMargin: -spread
            anchors.topMargin: -spread / 2
            anchors.bottomMargin: -spread * 1.5
            radius: card.radius + spread
            color: Theme.elevationShadowColor
        }
    }
}
