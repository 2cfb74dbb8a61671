import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Controls.Basic.impl

// The style's busy indicator without its fade-out. The style fades a
// stopping indicator with a render-thread animation, and a window that is
// hidden (closed into the tray during a sign-in, an upload or the start-up
// cover) never renders it to its end: until the window is shown again the
// main thread would be woken at the frame rate. This one simply disappears.
// Its dots take the theme's icon colour, or the colour given: the style's
// palette is the same dark grey in both themes and all but vanishes on the
// dark background.
BusyIndicator {
    id: control

    property color color: Theme.iconColor

    contentItem: BusyIndicatorImpl {
        implicitWidth: 48
        implicitHeight: 48
        pen: control.color
        fill: control.color
        running: control.running
        visible: control.running
    }
}
