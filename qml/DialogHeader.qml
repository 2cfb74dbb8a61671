import QtQuick
import QtQuick.Layouts

// The top of every dialog of the window: the title beside a close button,
// and a divider below.
ColumnLayout {
    id: dialogHeader

    property string title
    property string closeButtonObjectName: "dialogCloseButton"
    property string titleObjectName: "dialogTitle"
    // One line for short notices, more for long announcement titles.
    property int maximumLineCount: 1
    // The title row's height, without its margins.
    readonly property real rowHeight: titleRow.height

    signal closeRequested()

    spacing: 0

    RowLayout {
        id: titleRow
        Layout.fillWidth: true
        Layout.leftMargin: 20
        Layout.rightMargin: 12
        Layout.topMargin: 16
        Layout.bottomMargin: 14
        spacing: 10

        Text {
            objectName: dialogHeader.titleObjectName
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignVCenter
            text: dialogHeader.title
            textFormat: Text.PlainText
            color: Theme.textColor
            font.pixelSize: Theme.emphasisFontSize
            font.weight: Theme.emphasisFontWeight
            wrapMode: dialogHeader.maximumLineCount > 1 ? Text.WordWrap : Text.NoWrap
            maximumLineCount: dialogHeader.maximumLineCount
            elide: Text.ElideRight
        }

        IconCloseButton {
            objectName: dialogHeader.closeButtonObjectName
            Layout.alignment: Qt.AlignVCenter
            onClicked: dialogHeader.closeRequested()
        }
    }

    Rectangle {
        Layout.fillWidth: true
        Layout.preferredHeight: 1
        color: Theme.dividerColor
    }
}
