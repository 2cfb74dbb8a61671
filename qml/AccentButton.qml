import QtQuick
import QtQuick.Controls.Basic

// The filled accent button of the dialogs and the version gate: accent fill,
// stronger under the pointer or pressed, the disabled fill when it cannot be
// used; text on the accent fill in the colour each theme reads best, and
// the disabled label on the disabled fill, as on the sign-in screens' button.
Button {
    id: accentButton

    implicitHeight: 44
    hoverEnabled: enabled

    HoverHandler {
        cursorShape: accentButton.enabled ? Qt.PointingHandCursor : Qt.ArrowCursor
    }

    background: Rectangle {
        radius: Theme.menuItemRadius
        color: !accentButton.enabled ? Theme.authButtonDisabledColor
               : (accentButton.pressed || accentButton.hovered) ? Theme.accentStrongColor
               : Theme.accentColor
        Behavior on color { ColorAnimation { duration: 120 } }
    }

    contentItem: Text {
        text: accentButton.text
        textFormat: Text.PlainText
        color: !accentButton.enabled ? Theme.authButtonDisabledTextColor
               : Theme.darkMode ? "#0b1322" : "white"
        font.pixelSize: Theme.bodyFontSize
        font.weight: Theme.emphasisFontWeight
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }
}
