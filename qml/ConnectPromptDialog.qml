import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts

// A modal prompt of the connect page: the shared dialog header, a message,
// and two buttons of equal width, Cancel (closes the prompt) and Go to Store.
// Only Escape, the header's cross or a button closes it, so a stray click
// beside it does not lose the message.
Popup {
    id: prompt
    // Bound here as well: a pop-up made before a change of theme keeps the
    // window's old shade otherwise.
    palette.shadow: Theme.modalShadeColor

    property string titleText: ""
    property string messageText: ""
    property string cancelButtonName: ""
    property string storeButtonName: ""

    // Go to Store was clicked; the prompt has already closed.
    signal storeRequested()

    modal: true
    // Escape reaches a popup only while it has the focus.
    focus: true
    padding: 0
    closePolicy: Popup.CloseOnEscape
    width: parent ? Math.min(parent.width - 48, 420) : 420
    x: parent ? Math.round((parent.width - width) / 2) : 0
    y: parent ? Math.round((parent.height - height) / 2) : 0

    background: DialogCard {}

    contentItem: ColumnLayout {
        spacing: 16

        DialogHeader {
            Layout.fillWidth: true
            title: prompt.titleText
            titleObjectName: "promptTitle"
            closeButtonObjectName: prompt.cancelButtonName + "Close"
            maximumLineCount: 2
            // The cross means what Cancel means: the prompt goes, nothing else.
            onCloseRequested: prompt.close()
        }

        Text {
            objectName: "promptMessage"
            Layout.fillWidth: true
            Layout.leftMargin: 24
            Layout.rightMargin: 24
            text: prompt.messageText
            textFormat: Text.PlainText
            color: Theme.mutedTextColor
            font.pixelSize: Theme.bodyFontSize
            wrapMode: Text.WordWrap
        }

        RowLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 24
            Layout.rightMargin: 24
            Layout.bottomMargin: 24
            spacing: 12

            OutlineButton {
                objectName: prompt.cancelButtonName
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                Layout.preferredHeight: 44
                text: Translations.t("cancel")
                onClicked: prompt.close()
            }

            AccentButton {
                objectName: prompt.storeButtonName
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                Layout.preferredHeight: 44
                text: Translations.t("go_to_store")
                onClicked: {
                    prompt.close()
                    prompt.storeRequested()
                }
            }
        }
    }
}
