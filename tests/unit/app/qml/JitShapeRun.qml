import QtQuick

// Stands in for the main window: runs the script shape that Qt 6.4's JIT
// compiles wrongly often enough to be compiled, then ends the client with 0
// when every call came back right (3 when one did not).
Window {
    width: 240
    height: 160
    visible: true

    JitShape {
        id: shape
    }

    Timer {
        interval: 0
        running: true
        onTriggered: Qt.exit(shape.run(20) === 20 ? 0 : 3)
    }
}
