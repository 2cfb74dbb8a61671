import QtQuick

// A filled rectangle whose top corners, bottom corners or both are rounded.
// This Qt has one radius for all four corners, so a rounded rectangle that
// reaches one radius past each square edge is cut off there; nothing is
// drawn twice, so translucent fills keep their strength.
Item {
    id: shape

    property color color: "transparent"
    property real radius: 0
    property bool roundTop: true
    property bool roundBottom: true

    clip: !roundTop || !roundBottom

    Rectangle {
        objectName: "partlyRoundedFill"
        x: 0
        y: shape.roundTop ? 0 : -shape.radius
        width: shape.width
        height: shape.height + (shape.roundTop ? 0 : shape.radius)
                + (shape.roundBottom ? 0 : shape.radius)
        radius: shape.radius
        color: shape.color
    }
}
