import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts

// A full-width action of the rewards page: the accent fill, stronger under
// the pointer or pressed, and a marked fill (a copy done, a redemption
// refused) that holds whatever the pointer does.
Button {
    id: actionButton

    // Shown instead of the accent fill while not transparent.
    property color markedColor: "transparent"
    readonly property bool marked: markedColor.a > 0

    Layout.fillWidth: true
    Layout.preferredHeight: 48
    hoverEnabled: enabled

    HoverHandler {
        cursorShape: actionButton.enabled ? Qt.PointingHandCursor : Qt.ArrowCursor
    }

    background: Rectangle {
        radius: Theme.menuItemRadius
        color: !actionButton.enabled ? Theme.hoverBackgroundColor
               : actionButton.marked ? actionButton.markedColor
               : (actionButton.pressed || actionButton.hovered) ? Theme.accentStrongColor
               : Theme.accentColor
        Behavior on color { ColorAnimation { duration: 120 } }
    }

    contentItem: Text {
        text: actionButton.text
        textFormat: Text.PlainText
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
        color: !actionButton.enabled ? Theme.subtleTextColor : Theme.darkMode ? "#0b1322" : "white"
        font.pixelSize: Theme.bodyFontSize
        font.weight: Theme.emphasisFontWeight
    }
}
