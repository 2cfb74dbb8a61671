import QtQuick
import QtQuick.Controls.Basic

// The quiet button beside an AccentButton (Cancel, Not now): the surface
// colour with a hairline, the hover colour under the pointer or pressed.
Button {
    id: outlineButton

    implicitHeight: 44
    hoverEnabled: enabled

    HoverHandler {
        cursorShape: outlineButton.enabled ? Qt.PointingHandCursor : Qt.ArrowCursor
    }

    background: Rectangle {
        radius: Theme.menuItemRadius
        color: (outlineButton.pressed || outlineButton.hovered) ? Theme.hoverBackgroundColor
                                                                : Theme.surfaceColor
        border.width: 1
        border.color: Theme.hairlineColor
    }

    contentItem: Text {
        text: outlineButton.text
        textFormat: Text.PlainText
        color: Theme.textColor
        font.pixelSize: Theme.bodyFontSize
        font.weight: Theme.emphasisFontWeight
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }
}
