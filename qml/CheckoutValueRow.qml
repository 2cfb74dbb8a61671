import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts

// One line of the checkout's price or points block: a muted label at the
// left and its value pushed to the right edge, with a small busy indicator
// before the value while it is being worked out.
RowLayout {
    id: valueRow

    property string label: ""
    property string value: ""
    property string valueObjectName: ""
    property color valueColor: Theme.textColor
    property int textSize: Theme.metaFontSize
    property int valueSize: textSize
    property int valueWeight: Theme.bodyFontWeight
    property bool busy: false

    Layout.fillWidth: true
    spacing: 8

    Text {
        Layout.fillWidth: true
        Layout.alignment: Qt.AlignVCenter
        text: valueRow.label
        textFormat: Text.PlainText
        color: Theme.mutedTextColor
        font.pixelSize: valueRow.textSize
        elide: Text.ElideRight
    }

    AppBusyIndicator {
        objectName: valueRow.valueObjectName + "Busy"
        Layout.preferredWidth: 18
        Layout.preferredHeight: 18
        Layout.alignment: Qt.AlignVCenter
        visible: valueRow.busy
        running: valueRow.busy
    }

    Text {
        objectName: valueRow.valueObjectName
        Layout.alignment: Qt.AlignVCenter
        text: valueRow.value
        textFormat: Text.PlainText
        color: valueRow.valueColor
        font.pixelSize: valueRow.valueSize
        font.weight: valueRow.valueWeight
    }
}
