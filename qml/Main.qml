import QtQuick
import QtQuick.Controls

// Placeholder window until the interface is built.
ApplicationWindow {
    id: root
    objectName: "mainWindow"
    width: 420
    height: 720
    visible: true
    title: "Korvanta VPN"

    Column {
        anchors.centerIn: parent
        spacing: 16

        Image {
            objectName: "brandLogo"
            anchors.horizontalCenter: parent.horizontalCenter
            source: "qrc:/branding/logo.svg"
            sourceSize.width: 96
            sourceSize.height: 96
        }

        Label {
            anchors.horizontalCenter: parent.horizontalCenter
            text: root.title
            font.pixelSize: 22
        }
    }
}
