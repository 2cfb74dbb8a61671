import QtQuick

// A country flag in a hairline frame, so that flags with white fields stay
// visible on pale backgrounds. A flag that is not among the resources
// leaves the frame empty, rather than showing something else in its place.
Item {
    id: framedFlag

    property string source: ""
    // Decoded at the size of the resources' flags, or a size of the same
    // shape that the item needs.
    property size decodeSize: Qt.size(96, 72)

    Image {
        id: flagImage
        objectName: "flagImage"
        anchors.fill: parent
        source: framedFlag.source
        sourceSize: framedFlag.decodeSize
        fillMode: Image.PreserveAspectFit
        smooth: true
    }

    Rectangle {
        objectName: "flagFrame"
        anchors.centerIn: parent
        // Over the drawn image, or the whole box while there is none.
        width: flagImage.status === Image.Ready ? flagImage.paintedWidth : parent.width
        height: flagImage.status === Image.Ready ? flagImage.paintedHeight : parent.height
        color: "transparent"
        border.width: 1
        border.color: Theme.hairlineColor
    }
}
