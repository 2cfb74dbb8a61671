import QtQuick

// Stands in for the main window: ends the client with code 42 as soon as it
// is asked to show itself, so a test can see that the request arrived.
Window {
    width: 240
    height: 160
    visible: true

    Connections {
        target: trayHandler
        function onShowWindowRequested() { Qt.exit(42) }
    }
}
