import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import "WebContent.js" as WebContent

// Which application and version this is, with the provider's terms of
// service and privacy policy, opened in the web browser.
Dialog {
    id: aboutDialog
    // Bound here as well: a dialog made before a change of theme keeps the
    // window's old shade otherwise.
    palette.shadow: Theme.modalShadeColor
    objectName: "aboutDialog"

    readonly property string appName: typeof appInfo !== "undefined" && appInfo ? String(appInfo.name) : ""
    readonly property string appVersion: typeof appInfo !== "undefined" && appInfo
                                         ? String(appInfo.version) : ""
    readonly property string legalBaseUrl: normalizedBaseUrl(versionChecker.updateUrl)
    readonly property string termsUrl: legalBaseUrl !== "" ? legalBaseUrl + "/en/docs/terms-of-service" : ""
    readonly property string privacyUrl: legalBaseUrl !== "" ? legalBaseUrl + "/en/docs/privacy-policy" : ""

    function normalizedBaseUrl(url) {
        let text = url === undefined || url === null ? "" : String(url)
        while (text.endsWith("/"))
            text = text.slice(0, -1)
        return text
    }

    // Only web addresses reach the browser.
    function openLegalPage(address) {
        WebContent.openWebAddress(address, aboutDialog.contentItem)
    }

    anchors.centerIn: parent
    width: Math.min(parent ? parent.width - 36 : 360, 360)
    // A short window scrolls the card's body under its header.
    height: Math.min(implicitHeight, parent ? parent.height - 36 : implicitHeight)
    modal: true
    padding: 0

    background: DialogCard {}

    component LegalLinkRow: ItemDelegate {
        id: linkRow

        property string address

        Layout.fillWidth: true
        Layout.preferredHeight: 44
        hoverEnabled: true
        onClicked: aboutDialog.openLegalPage(address)

        HoverHandler { cursorShape: Qt.PointingHandCursor }

        background: Rectangle {
            radius: 8
            color: linkRow.hovered ? Theme.hoverBackgroundColor : "transparent"
        }

        contentItem: RowLayout {
            spacing: 0

            Text {
                Layout.fillWidth: true
                Layout.leftMargin: 8
                text: linkRow.text
                textFormat: Text.PlainText
                color: Theme.textColor
                font.pixelSize: Theme.bodyFontSize
                verticalAlignment: Text.AlignVCenter
                elide: Text.ElideRight
            }

            AppIcon {
                Layout.rightMargin: 8
                implicitWidth: 16
                implicitHeight: 16
                source: "qrc:/icons/chevron-right.svg"
                tint: Theme.mutedTextColor
            }
        }
    }

    contentItem: ColumnLayout {
        spacing: 0

        DialogHeader {
            Layout.fillWidth: true
            title: Translations.t("about_app")
            closeButtonObjectName: "closeXButton"
            onCloseRequested: aboutDialog.close()
        }

        Flickable {
            id: aboutBody
            objectName: "aboutBody"
            Layout.fillWidth: true
            Layout.fillHeight: true
            implicitHeight: contentHeight
            clip: true
            contentWidth: width
            contentHeight: aboutColumn.implicitHeight + 44
            interactive: contentHeight > height
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: AppScrollBar { objectName: "aboutScrollBar" }

            ColumnLayout {
                id: aboutColumn
                objectName: "aboutColumn"
                y: 20
                width: aboutBody.width
                spacing: 18

                Image {
                    Layout.alignment: Qt.AlignHCenter
                    source: "qrc:/branding/logo.svg"
                    sourceSize.width: 64
                    sourceSize.height: 64
                    smooth: true
                }

                Text {
                    objectName: "aboutName"
                    Layout.alignment: Qt.AlignHCenter
                    text: aboutDialog.appName
                    textFormat: Text.PlainText
                    color: Theme.textColor
                    font.pixelSize: 20
                    font.weight: Theme.emphasisFontWeight
                }

                Text {
                    objectName: "aboutVersion"
                    Layout.alignment: Qt.AlignHCenter
                    Layout.topMargin: -8
                    text: Translations.t("version_label") + " " + aboutDialog.appVersion
                    textFormat: Text.PlainText
                    color: Theme.textColor
                    font.pixelSize: 14
                }

                ColumnLayout {
                    Layout.fillWidth: true
                    Layout.leftMargin: 24
                    Layout.rightMargin: 24
                    spacing: 0

                    LegalLinkRow {
                        objectName: "termsRow"
                        text: Translations.t("view_terms")
                        address: aboutDialog.termsUrl
                    }

                    LegalLinkRow {
                        objectName: "privacyRow"
                        text: Translations.t("view_privacy")
                        address: aboutDialog.privacyUrl
                    }
                }

                Text {
                    objectName: "aboutCopyright"
                    Layout.alignment: Qt.AlignHCenter
                    Layout.topMargin: 4
                    // The year is read each time the text is built.
                    text: Translations.t("copyright_template").arg(new Date().getFullYear())
                                                               .arg(aboutDialog.appName)
                    textFormat: Text.PlainText
                    color: Theme.mutedTextColor
                    font.pixelSize: 12
                }
            }
        }
    }
}
