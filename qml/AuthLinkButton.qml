import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts

// A flat text button of the sign-in screens (switch the method, go to
// another sign-in screen).
Button {
    id: link

    property color disabledTextColor: Theme.mutedTextColor

    Layout.fillWidth: true
    Layout.preferredHeight: 40
    padding: 0
    hoverEnabled: true

    HoverHandler {
        cursorShape: link.enabled ? Qt.PointingHandCursor : Qt.ArrowCursor
    }

    background: Rectangle {
        radius: 14
        color: (link.pressed || link.hovered) ? Theme.hoverBackgroundColor : "transparent"
    }

    contentItem: Text {
        text: link.text
        textFormat: Text.PlainText
        color: link.enabled ? Theme.authAccentStrongColor : link.disabledTextColor
        font.pixelSize: 13
        font.weight: Theme.bodyFontWeight
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        wrapMode: Text.WordWrap
    }
}
