import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts

// The full-width action button of the sign-in screens; while `busy` it spins
// a small indicator beside its label.
Button {
    id: button

    property bool busy: false

    Layout.fillWidth: true
    Layout.preferredHeight: 56
    hoverEnabled: true

    HoverHandler {
        cursorShape: button.enabled ? Qt.PointingHandCursor : Qt.ArrowCursor
    }

    background: Rectangle {
        radius: 18
        color: !button.enabled ? Theme.authButtonDisabledColor
               : button.pressed ? Theme.authAccentPressedColor
               : button.hovered ? Theme.authAccentHoverColor
               : Theme.authAccentColor
    }

    contentItem: RowLayout {
        spacing: 10

        AppBusyIndicator {
            objectName: "busyIndicator"
            Layout.alignment: Qt.AlignVCenter
            implicitWidth: 18
            implicitHeight: 18
            padding: 0
            color: button.enabled ? Theme.authButtonTextColor : Theme.authButtonDisabledTextColor
            visible: button.busy
            running: button.busy
        }

        Text {
            Layout.fillWidth: true
            text: button.text
            textFormat: Text.PlainText
            color: button.enabled ? Theme.authButtonTextColor : Theme.authButtonDisabledTextColor
            font.pixelSize: 16
            font.weight: Theme.emphasisFontWeight
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
            elide: Text.ElideRight
        }
    }
}
