import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import "WebContent.js" as WebContent

// The official-website page: the update card (running version, one button
// that follows the version check and the update download, and a line that
// explains a needed retry and counts its cooldown down) and the website card
// (the provider's latest website as a QR code and as text, opened in the
// browser or saved as a PNG). Every value is a binding on versionChecker,
// appUpdater and qrCode; the page stores and validates nothing itself.
Item {
    id: websitePage

    property bool active: false

    signal updateRequested()

    readonly property string officialUrl: {
        const value = versionChecker.updateUrl
        return value === undefined || value === null ? "" : String(value).trim()
    }
    readonly property bool hasOfficialUrl: WebContent.isWebAddress(officialUrl)
    readonly property bool updateInProgress: appUpdater.state !== "idle"
    readonly property bool canDownloadUpdate: versionChecker.metadataFetchSucceeded
                                              && versionChecker.latestCheckSucceeded
                                              && versionChecker.updateAvailable
                                              && versionChecker.downloadUrl !== ""
    readonly property bool updateMetadataUnavailable: versionChecker.checked
                                                      && (!versionChecker.metadataFetchSucceeded
                                                          || !versionChecker.latestCheckSucceeded
                                                          || (versionChecker.updateAvailable
                                                              && versionChecker.downloadUrl === ""))
    readonly property bool needsMetadataRetry: versionChecker.checked
                                               && (updateMetadataUnavailable || !hasOfficialUrl)
    readonly property int cooldown: versionChecker.checkCooldownRemaining
    // An update that can be offered now opens the dialog instead of a check.
    readonly property bool offersUpdate: updateInProgress || (!needsMetadataRetry && canDownloadUpdate)

    // While the page itself renders or saves the QR code: the QR handler
    // reports both kinds of failure through one signal, and only a failed
    // save is the user's to hear about here.
    property bool _renderingQrCode: false
    property bool _savingQrCode: false

    function syncQrCode() {
        _renderingQrCode = true
        qrCode.text = officialUrl
        _renderingQrCode = false
    }

    function displayOfficialUrl() {
        if (!hasOfficialUrl)
            return Translations.t("official_site_url_pending")
        let shown = officialUrl
        if (shown.startsWith("http://"))
            shown = shown.slice(7)
        else if (shown.startsWith("https://"))
            shown = shown.slice(8)
        return shown.replace(/\/+$/, "")
    }

    function openOfficialSite() {
        // Only web addresses reach the browser.
        if (hasOfficialUrl)
            WebContent.openWebAddress(officialUrl, websitePage)
    }

    function saveQrCode() {
        _savingQrCode = true
        qrCode.saveQrCode()
        _savingQrCode = false
    }

    function updateButtonKey() {
        if (appUpdater.state === "downloading")
            return "update_view_download"
        if (appUpdater.state === "installing")
            return "update_installing"
        if (appUpdater.state === "ready")
            return "update_install"
        if (versionChecker.isChecking)
            return "update_checking"
        if (needsMetadataRetry)
            return cooldown > 0 ? "update_check_unavailable" : "update_retry_check"
        if (canDownloadUpdate)
            return "update_now"
        if (versionChecker.latestCheckSucceeded && cooldown > 0)
            return "update_up_to_date"
        return "update_check"
    }

    function updateButtonEnabled() {
        if (updateInProgress)
            return true
        return !versionChecker.isChecking && versionChecker.checked
                && ((!needsMetadataRetry && canDownloadUpdate) || cooldown === 0)
    }

    function requestUpdate() {
        if (offersUpdate)
            updateRequested()
        else
            versionChecker.checkForUpdates()
    }

    function updateMessage() {
        let text = ""
        if (!updateMetadataUnavailable)
            text = Translations.t("official_site_url_pending")
        else if (versionChecker.latestCheckSucceeded && versionChecker.updateAvailable)
            text = Translations.t("update_unavailable")
        if (cooldown > 0) {
            const countdown = Translations.t("update_retry_countdown").arg(cooldown)
            text = text === "" ? countdown : text + "\n" + countdown
        }
        return text
    }

    onOfficialUrlChanged: syncQrCode()
    Component.onCompleted: syncQrCode()

    Connections {
        target: qrCode
        function onQrCodeSaved(location) {
            if (websitePage.active)
                websiteFlash.showSuccess(Translations.t("qr_saved_title"),
                                         Translations.t("qr_saved_message"))
        }
        function onOperationFailed(error) {
            // A QR code that cannot be drawn leaves the box empty and the
            // download disabled; it is not a failed save.
            if (websitePage.active && websitePage._savingQrCode && !websitePage._renderingQrCode)
                websiteFlash.showError(Translations.t("qr_save_failed_title"),
                                       Translations.t("qr_save_failed_message"))
        }
    }

    // The filled action button of the two cards, as on every page.
    component PageButton: AccentButton {
        Layout.fillWidth: true
        Layout.preferredHeight: Theme.menuItemHeight
        padding: 0
    }

    // A titled card of the page.
    component PageSection: ColumnLayout {
        id: pageSection

        property string title
        property int contentSpacing: 12
        default property alias content: cardContent.data

        width: parent ? parent.width : 0
        spacing: 12

        Text {
            Layout.fillWidth: true
            text: pageSection.title
            textFormat: Text.PlainText
            color: Theme.textColor
            font.pixelSize: Theme.emphasisFontSize
            font.weight: Theme.emphasisFontWeight
            wrapMode: Text.WordWrap
        }

        Rectangle {
            Layout.fillWidth: true
            implicitHeight: cardContent.implicitHeight + 32
            radius: Theme.menuItemRadius
            color: Theme.surfaceColor
            border.width: 1
            border.color: Theme.hairlineColor

            ColumnLayout {
                id: cardContent
                anchors.fill: parent
                anchors.margins: 16
                spacing: pageSection.contentSpacing
            }
        }
    }

    Flickable {
        id: websiteScroll
        objectName: "websiteScroll"
        anchors.fill: parent
        clip: true
        boundsBehavior: Flickable.DragOverBounds
        contentWidth: width
        // Always at least a pixel taller than the view, so it can be dragged.
        contentHeight: Math.max(height + 1, websiteContent.implicitHeight + 24)
        ScrollBar.vertical: websiteScrollBar

        Column {
            id: websiteContent
            objectName: "websiteContent"
            x: 8
            y: 12
            width: websiteScroll.width - 16
            spacing: 20

            PageSection {
                objectName: "updateSection"
                title: Translations.t("app_updates")

                Text {
                    objectName: "currentVersionText"
                    Layout.fillWidth: true
                    text: Translations.labelled("current_version_label", versionChecker.currentVersion)
                    textFormat: Text.PlainText
                    color: Theme.textColor
                    font.pixelSize: Theme.bodyFontSize
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.WordWrap
                }

                PageButton {
                    id: checkUpdateButton
                    objectName: "checkUpdateButton"
                    text: Translations.t(websitePage.updateButtonKey())
                    enabled: websitePage.updateButtonEnabled()
                    onClicked: websitePage.requestUpdate()
                }

                Text {
                    id: updateMessageText
                    objectName: "updateMessageText"
                    Layout.fillWidth: true
                    visible: websitePage.needsMetadataRetry && !versionChecker.isChecking
                             && !websitePage.updateInProgress && text !== ""
                    text: websitePage.updateMessage()
                    textFormat: Text.PlainText
                    color: Theme.mutedTextColor
                    font.pixelSize: Theme.metaFontSize
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.WordWrap
                }
            }

            PageSection {
                objectName: "websiteSection"
                title: Translations.t("official_site_title")
                contentSpacing: 14

                Rectangle {
                    objectName: "qrBox"
                    Layout.alignment: Qt.AlignHCenter
                    Layout.preferredWidth: Math.min(172, parent ? parent.width : 172)
                    Layout.preferredHeight: Layout.preferredWidth
                    radius: 8
                    // A QR code scans reliably only dark on light, in both
                    // themes; without one the box is an empty slot of the
                    // card's own tone rather than a white square.
                    color: qrCode.imageDataUrl !== "" ? "white" : Theme.elevatedSurfaceColor
                    border.width: 1
                    border.color: Theme.hairlineColor

                    Image {
                        objectName: "qrImage"
                        anchors.fill: parent
                        anchors.margins: 8
                        source: qrCode.imageDataUrl
                        fillMode: Image.PreserveAspectFit
                        // The modules stay sharp when scaled.
                        smooth: false
                        cache: false
                    }
                }

                Text {
                    objectName: "officialUrlText"
                    Layout.fillWidth: true
                    text: Translations.t("official_site_address").arg(websitePage.displayOfficialUrl())
                    textFormat: Text.PlainText
                    color: Theme.textColor
                    font.pixelSize: Theme.bodyFontSize
                    font.weight: Theme.emphasisFontWeight
                    horizontalAlignment: Text.AlignHCenter
                    // A long link breaks anywhere.
                    wrapMode: Text.Wrap
                }

                Text {
                    objectName: "qrSecurityText"
                    Layout.fillWidth: true
                    text: Translations.t("qr_security_message")
                    textFormat: Text.PlainText
                    color: Theme.mutedTextColor
                    font.pixelSize: Theme.metaFontSize
                    lineHeight: 1.2
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.WordWrap
                }

                PageButton {
                    objectName: "openWebsiteButton"
                    text: Translations.t("official_site_open")
                    enabled: websitePage.hasOfficialUrl
                    onClicked: websitePage.openOfficialSite()
                }

                PageButton {
                    objectName: "downloadQrButton"
                    text: Translations.t("qr_download")
                    enabled: websitePage.hasOfficialUrl && qrCode.imageDataUrl !== ""
                    onClicked: websitePage.saveQrCode()
                }
            }
        }
    }

    FlashMessage {
        id: websiteFlash
        objectName: "websiteFlash"
        anchors.horizontalCenter: parent.horizontalCenter
        z: 80
    }

    // In the content panel's margin beside the page, not over its cards.
    AppScrollBar {
        id: websiteScrollBar
        objectName: "websiteScrollBar"
        anchors.top: websiteScroll.top
        anchors.bottom: websiteScroll.bottom
        anchors.left: websiteScroll.right
        anchors.leftMargin: 1
    }
}
