import QtQuick
import QtQuick.Controls

ApplicationWindow {
    width: 420
    height: 720
    visible: true
    title: "Minimal"

    Label {
        anchors.centerIn: parent
        text: "Minimal"
        font.pixelSize: 22
    }
}
