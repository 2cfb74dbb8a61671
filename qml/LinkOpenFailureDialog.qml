import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts

// Said when the desktop could not open a web address (no browser, or its
// launcher failed): the address itself, to copy and open by hand. Made by
// WebContent.openWebAddress over the window of the link that failed.
Dialog {
    id: linkFailureDialog
    // Bound here as well: a dialog made before a change of theme keeps the
    // window's old shade otherwise.
    palette.shadow: Theme.modalShadeColor
    objectName: "linkOpenFailureDialog"

    property string address: ""
    property bool copied: false

    function copyAddress() {
        addressField.selectAll()
        addressField.copy()
        addressField.deselect()
        copied = true
    }

    anchors.centerIn: parent
    width: Math.min((parent ? parent.width : 380) - 36, 380)
    modal: true
    padding: 0
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    background: DialogCard {}

    contentItem: ColumnLayout {
        spacing: 0

        DialogHeader {
            Layout.fillWidth: true
            title: Translations.t("link_open_failed_title")
            onCloseRequested: linkFailureDialog.close()
        }

        Text {
            objectName: "linkOpenFailureMessage"
            Layout.fillWidth: true
            Layout.leftMargin: 20
            Layout.rightMargin: 20
            Layout.topMargin: 18
            text: Translations.t("link_open_failed_message")
            textFormat: Text.PlainText
            color: Theme.mutedTextColor
            font.pixelSize: Theme.bodyFontSize
            lineHeight: 1.25
            wrapMode: Text.WordWrap
        }

        LinkCopyField {
            id: addressField
            Layout.fillWidth: true
            Layout.leftMargin: 20
            Layout.rightMargin: 20
            Layout.topMargin: 14
            text: linkFailureDialog.address
        }

        RowLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 20
            Layout.rightMargin: 20
            Layout.topMargin: 18
            Layout.bottomMargin: 18
            spacing: 10

            OutlineButton {
                objectName: "linkOpenFailureCloseButton"
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                text: Translations.t("close")
                onClicked: linkFailureDialog.close()
            }

            AccentButton {
                objectName: "linkCopyButton"
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                text: linkFailureDialog.copied ? Translations.t("copied") : Translations.t("link_copy")
                onClicked: linkFailureDialog.copyAddress()
            }
        }
    }
}
