import QtQuick
import QtQuick.Controls.Basic

// The scroll bar of every scrolling page, form and menu. Unlike the toolkit's
// own, which shows only while the view moves, it stays in sight for as long
// as the content is taller than the view, so that a person sees there is more
// below without having to try.
ScrollBar {
    id: control

    // Whether the view has more content than it shows; a view kept a pixel
    // taller than itself so that it can always be dragged does not count.
    readonly property bool scrollable: size < 0.99

    objectName: "appScrollBar"
    policy: ScrollBar.AsNeeded
    minimumSize: 0.1
    padding: 2

    contentItem: Rectangle {
        implicitWidth: 5
        implicitHeight: 5
        radius: width / 2
        // At least 3:1 against the page at rest, stronger while in use.
        color: control.pressed || control.hovered ? Theme.mutedTextColor : Theme.controlOutlineColor
        opacity: control.scrollable ? 1 : 0

        Behavior on opacity {
            NumberAnimation { duration: 150 }
        }
    }

    background: Item {
        implicitWidth: 9
        implicitHeight: 9
    }
}
