import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Controls.Basic.impl

// The style's busy indicator without its fade-out. The style fades a
// stopping indicator with a render-thread animation, and a window that is
// hidden (closed into the tray during a sign-in, an upload or the start-up
// cover) never renders it to its end: until the window is shown again the
// main thread would be woken at the frame rate. This one simply disappears.
BusyIndicator {
    id: control

    contentItem: BusyIndicatorImpl {
        implicitWidth: 48
        implicitHeight: 48
        pen: control.palette.dark
        fill: control.palette.dark
        running: control.running
        visible: control.running
    }
}
