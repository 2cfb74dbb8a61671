import QtQuick
import QtTest
import appclient

// The official-website page against the stand-ins: the update button's text,
// state and action, the retry line, the shown address, the QR code and the
// two website buttons.
TestCase {
    id: testCase
    name: "WebsitePage"
    width: 400
    height: 900
    visible: true
    when: windowShown

    Component {
        id: pageComponent
        WebsitePage { width: testCase.width; height: testCase.height; active: true }
    }

    SignalSpy { id: updateSpy; signalName: "updateRequested" }

    readonly property string site: "https://www.example.com/"
    readonly property string download: "https://dl.example.com/korvanta.run"
    readonly property string qrImage: harness.qrCodeImageDataUrl(site)

    function init() {
        harness.resetStubs()
        harness.clearOpenedUrls()
        updateSpy.clear()
    }

    function cleanup() {
        Translations.currentLanguage = "en"
        Theme.darkMode = false
    }

    function createPage() {
        const page = createTemporaryObject(pageComponent, testCase)
        verify(page)
        updateSpy.target = page
        return page
    }

    function part(page, name) {
        const found = findChild(page, name)
        verify(found, name)
        return found
    }

    // The checker's state after a check that ended; `values` overrides.
    function setChecker(values) {
        const state = Object.assign({
            checked: true, isChecking: false, metadataFetchSucceeded: true,
            latestCheckSucceeded: true, updateAvailable: false, downloadUrl: "",
            updateUrl: site, checkCooldownRemaining: 0, state: "idle"
        }, values)
        appUpdater.state = state.state
        delete state.state
        for (const key in state)
            versionChecker[key] = state[key]
    }

    // The running version, after the label of the language shown and its
    // colon (full-width in Chinese); it follows a change of either at once.
    function test_versionLine_data() {
        return [
            { tag: "en", language: "en", line: "Current version: 1.6.2" },
            { tag: "zh", language: "zh", line: "当前版本：1.6.2" },
            { tag: "zh-Hant", language: "zh-Hant", line: "目前版本：1.6.2" },
        ]
    }

    function test_versionLine(data) {
        versionChecker.currentVersion = "1.6.2"
        const page = createPage()
        const line = part(page, "currentVersionText")
        Translations.currentLanguage = data.language
        compare(line.text, data.line)
        versionChecker.currentVersion = "1.7.0"
        compare(line.text, data.line.replace("1.6.2", "1.7.0"))
        Translations.currentLanguage = "en"
        compare(line.text, "Current version: 1.7.0")
    }

    // Update button ------------------------------------------------------------

    function test_updateButton_data() {
        return [
            { tag: "1 downloading", values: { state: "downloading", metadataFetchSucceeded: false },
              key: "update_view_download", enabled: true, action: "dialog" },
            { tag: "2 installing", values: { state: "installing", isChecking: true },
              key: "update_installing", enabled: true, action: "dialog" },
            { tag: "3 ready while metadata is unavailable",
              values: { state: "ready", metadataFetchSucceeded: false, checkCooldownRemaining: 20 },
              key: "update_install", enabled: true, action: "dialog" },
            { tag: "4 checking", values: { isChecking: true, checked: false },
              key: "update_checking", enabled: false },
            { tag: "5 retry during the cooldown",
              values: { metadataFetchSucceeded: false, checkCooldownRemaining: 12 },
              key: "update_check_unavailable", enabled: false },
            { tag: "6 retry after the cooldown", values: { metadataFetchSucceeded: false },
              key: "update_retry_check", enabled: true, action: "check" },
            { tag: "6 an update without a website link asks for the retry",
              values: { updateAvailable: true, downloadUrl: download, updateUrl: "" },
              key: "update_retry_check", enabled: true, action: "check" },
            { tag: "7 update during the cooldown",
              values: { updateAvailable: true, downloadUrl: download, checkCooldownRemaining: 25 },
              key: "update_now", enabled: true, action: "dialog" },
            { tag: "8 up to date during the cooldown", values: { checkCooldownRemaining: 3 },
              key: "update_up_to_date", enabled: false },
            { tag: "9 up to date after the cooldown", values: {},
              key: "update_check", enabled: true, action: "check" },
            { tag: "9 before the first check", values: { checked: false, latestCheckSucceeded: false,
                                                         metadataFetchSucceeded: false },
              key: "update_check", enabled: false },
        ]
    }

    function test_updateButton(data) {
        const page = createPage()
        setChecker(data.values)
        const button = part(page, "checkUpdateButton")
        compare(button.text, Translations.t(data.key))
        compare(button.enabled, data.enabled)
        // The fill eases to its colour.
        tryCompare(button.background, "color",
                   data.enabled ? Theme.authAccentColor : Theme.authButtonDisabledColor)
        // A disabled button's label is not the enabled one's.
        compare(button.contentItem.color,
                data.enabled ? Theme.authButtonTextColor : Theme.authButtonDisabledTextColor)
        mouseClick(button)
        compare(updateSpy.count, data.action === "dialog" ? 1 : 0)
        compare(versionChecker.callCount("checkForUpdates"), data.action === "check" ? 1 : 0)
    }

    // Message line -------------------------------------------------------------

    function test_retryLine_data() {
        const pending = "Website link unavailable"
        const noDownload = "No download is available for this device. Please try again later or "
                           + "visit the official website."
        return [
            { tag: "countdown alone", values: { metadataFetchSucceeded: false, checkCooldownRemaining: 12 },
              text: "Try again in 12 seconds." },
            { tag: "no website with countdown", values: { updateUrl: "", checkCooldownRemaining: 12 },
              text: pending + "\nTry again in 12 seconds." },
            { tag: "no website after the cooldown", values: { updateUrl: "" }, text: pending },
            { tag: "update without a download", values: { updateAvailable: true },
              text: noDownload },
            { tag: "update without a download, counting",
              values: { updateAvailable: true, checkCooldownRemaining: 1 },
              text: noDownload + "\nTry again in 1 seconds." },
            { tag: "failed check after the cooldown", values: { metadataFetchSucceeded: false },
              text: "" },
            { tag: "nothing to retry", values: { checkCooldownRemaining: 12 }, text: "" },
            { tag: "hidden while checking",
              values: { metadataFetchSucceeded: false, checkCooldownRemaining: 12, isChecking: true },
              text: "" },
            { tag: "hidden during an update",
              values: { updateUrl: "", checkCooldownRemaining: 12, state: "downloading" },
              text: "" },
        ]
    }

    function test_retryLine(data) {
        const page = createPage()
        setChecker(data.values)
        const line = part(page, "updateMessageText")
        compare(line.visible, data.text !== "")
        if (data.text !== "")
            compare(line.text, data.text)
    }

    function test_countdownCountsDown() {
        const page = createPage()
        setChecker({ metadataFetchSucceeded: false, checkCooldownRemaining: 2 })
        const line = part(page, "updateMessageText")
        const button = part(page, "checkUpdateButton")
        compare(line.text, "Try again in 2 seconds.")
        versionChecker.checkCooldownRemaining = 1
        versionChecker.checkCooldownChanged()
        compare(line.text, "Try again in 1 seconds.")
        compare(button.enabled, false)
        versionChecker.checkCooldownRemaining = 0
        versionChecker.checkCooldownChanged()
        compare(line.visible, false)
        compare(button.text, "Retry Update Check")
        compare(button.enabled, true)
    }

    // Address and QR code ------------------------------------------------------

    function test_displayOfficialUrl_data() {
        return [
            { tag: "path with a final slash", url: "https://example.com/get/", shown: "example.com/get" },
            { tag: "plain http with three slashes", url: "http://example.com///", shown: "example.com" },
            { tag: "upper-case scheme stays", url: "HTTPS://Example.com/", shown: "HTTPS://Example.com" },
            { tag: "scheme only at the start", url: "https://example.com/https://x",
              shown: "example.com/https://x" },
            { tag: "white space around", url: "  https://example.com  ", shown: "example.com" },
            { tag: "no link", url: "", shown: "Website link unavailable" },
        ]
    }

    function test_displayOfficialUrl(data) {
        versionChecker.updateUrl = data.url
        const page = createPage()
        compare(page.displayOfficialUrl(), data.shown)
        compare(part(page, "officialUrlText").text, "Official Website: " + data.shown)
    }

    function test_qrTextFollowsTheLink() {
        versionChecker.updateUrl = " https://one.example.com/ "
        const page = createPage()
        compare(qrCode.text, "https://one.example.com/")
        versionChecker.updateUrl = "https://two.example.com"
        compare(qrCode.text, "https://two.example.com")
        versionChecker.updateUrl = ""
        compare(qrCode.text, "", "no link, no QR code")
        const image = part(page, "qrImage")
        qrCode.imageDataUrl = qrImage
        compare(String(image.source), qrImage)
        compare(image.smooth, false)
        compare(part(page, "qrBox").color, Qt.color("white"))
    }

    // A code is drawn dark on white in both themes; with none the box is an
    // empty slot of the card's tone, never a white square on a dark page.
    function test_qrBox_data() {
        return [
            { tag: "light, code", dark: false, image: true, fill: "white" },
            { tag: "dark, code", dark: true, image: true, fill: "white" },
            { tag: "light, none", dark: false, image: false, fill: "#ffffff" },
            { tag: "dark, none", dark: true, image: false, fill: "#2b2b2b" },
        ]
    }

    function test_qrBox(data) {
        Theme.darkMode = data.dark
        qrCode.imageDataUrl = data.image ? qrImage : ""
        const page = createPage()
        compare(part(page, "qrBox").color, Qt.color(data.fill))
    }

    function test_websiteButtons_data() {
        return [
            { tag: "no link", url: "", image: "", open: false, save: false },
            { tag: "link without an image", url: site, image: "", open: true, save: false },
            { tag: "link and image", url: site, image: qrImage, open: true,
              save: true },
        ]
    }

    function test_websiteButtons(data) {
        versionChecker.updateUrl = data.url
        qrCode.imageDataUrl = data.image
        const page = createPage()
        const open = part(page, "openWebsiteButton")
        const save = part(page, "downloadQrButton")
        compare(open.enabled, data.open)
        compare(save.enabled, data.save)
        part(page, "websiteScroll").contentY = part(page, "websiteScroll").contentHeight
                                               - part(page, "websiteScroll").height
        mouseClick(open)
        mouseClick(save)
        compare(harness.openedUrls, data.open ? [data.url] : [])
        compare(qrCode.callCount("saveQrCode"), data.save ? 1 : 0)
    }

    function test_onlyWebLinksOpen() {
        versionChecker.updateUrl = "file:///etc/passwd"
        const page = createPage()
        page.openOfficialSite()
        compare(harness.openedUrls, [])
    }

    // Flash messages -----------------------------------------------------------

    function test_qrOutcomes_data() {
        return [
            { tag: "saved", outcome: "saved", active: true, flash: "QR code saved", success: true },
            { tag: "save failed", outcome: "saveFailed", active: true, flash: "Unable to save QR code",
              success: false },
            { tag: "dialog closed without a name", outcome: "cancelled", active: true, flash: "" },
            { tag: "saved on another page", outcome: "saved", active: false, flash: "" },
            { tag: "render failure is no failed save", outcome: "renderFailed", active: true,
              flash: "" },
            { tag: "render failure on another page", outcome: "renderFailed", active: false,
              flash: "" },
        ]
    }

    function test_qrOutcomes(data) {
        versionChecker.updateUrl = site
        qrCode.imageDataUrl = qrImage
        const page = createPage()
        page.active = data.active
        const flash = part(page, "websiteFlash")
        // As the handler does: the outcome's signal comes before the call returns.
        qrCode.results = {
            saveQrCode: function() {
                if (data.outcome === "saved")
                    qrCode.qrCodeSaved("/tmp/Korvanta VPN.png")
                else if (data.outcome === "saveFailed")
                    qrCode.operationFailed("Failed to save QR code")
                return data.outcome === "saved"
            }
        }
        if (data.outcome === "renderFailed") {
            // A new link that cannot be drawn: the handler reports it while the
            // text is written.
            qrCode.textChanged.connect(() => qrCode.operationFailed("Data too long"))
            versionChecker.updateUrl = site + "a-link-too-long-to-draw"
            compare(qrCode.text, site + "a-link-too-long-to-draw")
        } else {
            page.saveQrCode()
        }
        compare(flash.active, data.flash !== "")
        if (data.flash !== "") {
            compare(flash.title, data.flash)
            compare(flash.success, data.success)
        }
    }
}
