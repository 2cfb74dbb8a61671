import QtQuick
import QtTest
import appclient

// The settings page against the stand-ins: which row of each group is
// marked and what a click writes, the language rule, the port text, the log
// upload row and its dialog, and the update switch.
TestCase {
    id: testCase
    name: "SettingsPage"
    width: 400
    height: 900
    visible: true
    when: windowShown

    Component {
        id: pageComponent
        SettingsPage { width: testCase.width; height: testCase.height; active: true }
    }

    SignalSpy { id: uploadSpy; signalName: "uploadLogsRequested" }

    function init() {
        harness.resetStubs()
        harness.clearSettingsFile()
        Translations.hasLanguagePreference = false
        Translations.currentLanguage = "en"
        Theme.darkMode = false
        uploadSpy.clear()
    }

    function cleanup() {
        Theme.darkMode = false
        Translations.hasLanguagePreference = false
        Translations.currentLanguage = "en"
    }

    function createPage() {
        const page = createTemporaryObject(pageComponent, testCase)
        verify(page)
        uploadSpy.target = page
        return page
    }

    function part(page, name) {
        const found = findChild(page, name)
        verify(found, name)
        return found
    }

    // Scrolls a row into view and clicks it where nothing else lies.
    function clickRow(page, row) {
        const scroll = part(page, "settingsScroll")
        const position = row.mapToItem(scroll.contentItem, 0, 0)
        scroll.contentY = Math.max(0, Math.min(position.y - 40,
                                               scroll.contentHeight - scroll.height))
        mouseClick(row, 30, row.height / 2)
    }

    function isMarked(page, name) {
        const row = part(page, name)
        const check = findChild(row, "optionCheck")
        compare(check.visible, row.selected, name + ": check mark and selection agree")
        if (row.selected)
            compare(row.background.color, Theme.activeBackgroundColor, name + " background")
        return row.selected
    }

    // Selection marks ----------------------------------------------------------

    function test_groupMarksAndClicks_data() {
        return [
            { tag: "appearance", rows: ["appearanceOption_light", "appearanceOption_dark"],
              read: () => Theme.darkMode, values: [false, true] },
            { tag: "tunnel", rows: ["tunnelOption_on", "tunnelOption_off"],
              read: () => appConfig.tunEnabled, values: [true, false] },
            { tag: "routing", rows: ["routingOption_smart", "routingOption_global"],
              read: () => appConfig.noRules, values: [false, true] },
            { tag: "lan", rows: ["lanOption_on", "lanOption_off"],
              read: () => appConfig.lanProxy, values: [true, false] },
        ]
    }

    function test_groupMarksAndClicks(data) {
        const page = createPage()
        // Each row in turn, and the selected one once more.
        for (const target of [0, 1, 1, 0]) {
            clickRow(page, part(page, data.rows[target]))
            compare(data.read(), data.values[target], "a click writes the row's value")
            for (let i = 0; i < data.rows.length; ++i)
                compare(isMarked(page, data.rows[i]), i === target, data.rows[i])
        }
    }

    // The marks show the stored preferences as they change from anywhere.
    function test_marksFollowPreferences() {
        const page = createPage()
        verify(isMarked(page, "tunnelOption_on"))
        verify(isMarked(page, "routingOption_global"))
        verify(isMarked(page, "lanOption_off"))
        verify(isMarked(page, "appearanceOption_light"))
        appConfig.tunEnabled = false
        appConfig.noRules = false
        appConfig.lanProxy = true
        Theme.darkMode = true
        verify(isMarked(page, "tunnelOption_off") && !isMarked(page, "tunnelOption_on"))
        verify(isMarked(page, "routingOption_smart") && !isMarked(page, "routingOption_global"))
        verify(isMarked(page, "lanOption_on") && !isMarked(page, "lanOption_off"))
        verify(isMarked(page, "appearanceOption_dark") && !isMarked(page, "appearanceOption_light"))
        // On the accent fill the icon turns dark in the dark theme.
        compare(findChild(part(page, "appearanceOption_dark"), "leadingIcon").tint,
                Qt.color("#0b1322"))
    }

    // Language -----------------------------------------------------------------

    function test_languageClick_data() {
        return [
            { tag: "current language while it follows the locale is stored", current: "en",
              stored: false, click: "en", language: "en", saved: "en" },
            { tag: "current language once chosen does nothing", current: "en", stored: true,
              click: "en", language: "en", saved: undefined },
            { tag: "another language is chosen", current: "en", stored: true, click: "zh",
              language: "zh", saved: "zh" },
            { tag: "traditional from the locale's simplified", current: "zh", stored: false,
              click: "zh-Hant", language: "zh-Hant", saved: "zh-Hant" },
        ]
    }

    function test_languageClick(data) {
        Translations.currentLanguage = data.current
        Translations.hasLanguagePreference = data.stored
        harness.clearSettingsFile()
        const page = createPage()
        const codes = ["en", "zh", "zh-Hant"]
        for (const code of codes)
            compare(isMarked(page, "languageOption_" + code), code === data.current, code)
        clickRow(page, part(page, "languageOption_" + data.click))
        compare(Translations.currentLanguage, data.language)
        compare(harness.settingValue("Language", "language"), data.saved)
        for (const code of codes)
            compare(isMarked(page, "languageOption_" + code), code === data.language, code)
        // Each label is its own native name: no second line on any row.
        compare(findChild(part(page, "languageOption_zh"), "optionDescription").visible, false)
        compare(findChild(part(page, "languageOption_zh"), "optionTitle").text, "简体中文")
    }

    // Port text ----------------------------------------------------------------

    function test_portTextFollowsTheService() {
        const page = createPage()
        const localProxy = findChild(part(page, "tunnelOption_off"), "optionDescription")
        const allowLan = findChild(part(page, "lanOption_on"), "optionDescription")
        compare(localProxy.text, "HTTP/SOCKS at 127.0.0.1:1080, no admin needed.")
        compare(allowLan.text, "Expose HTTP/SOCKS on 0.0.0.0:1080.")
        service.localProxyPort = 1081
        compare(localProxy.text, "HTTP/SOCKS at 127.0.0.1:1081, no admin needed.")
        compare(allowLan.text, "Expose HTTP/SOCKS on 0.0.0.0:1081.")
        // A choice does not move the port; only the service's next attempt does.
        clickRow(page, part(page, "lanOption_on"))
        compare(allowLan.text, "Expose HTTP/SOCKS on 0.0.0.0:1081.")
        compare(page.optionDescription({ descriptionKey: "lan_sharing_off_description" }),
                "Proxy stays on 127.0.0.1.")
    }

    // A change of language fills the port into the new language's text at
    // once, on the page that is already shown.
    function test_portTextFollowsTheLanguage_data() {
        return [
            { tag: "zh", language: "zh", localProxy: "HTTP/SOCKS：127.0.0.1:1081，无需管理员。",
              allowLan: "对局域网开放 HTTP/SOCKS 0.0.0.0:1081。" },
            { tag: "zh-Hant", language: "zh-Hant",
              localProxy: "HTTP/SOCKS：127.0.0.1:1081，無需管理員。",
              allowLan: "對區域網路開放 HTTP/SOCKS 0.0.0.0:1081。" },
        ]
    }

    function test_portTextFollowsTheLanguage(data) {
        service.localProxyPort = 1081
        const page = createPage()
        const localProxy = findChild(part(page, "tunnelOption_off"), "optionDescription")
        const allowLan = findChild(part(page, "lanOption_on"), "optionDescription")
        clickRow(page, part(page, "languageOption_" + data.language))
        compare(Translations.currentLanguage, data.language)
        compare(localProxy.text, data.localProxy)
        compare(allowLan.text, data.allowLan)
        clickRow(page, part(page, "languageOption_en"))
        compare(localProxy.text, "HTTP/SOCKS at 127.0.0.1:1081, no admin needed.")
        compare(allowLan.text, "Expose HTTP/SOCKS on 0.0.0.0:1081.")
    }

    // Every row wraps its description and grows with it rather than cutting
    // off the address and port or what the choice does; a row whose text
    // fits keeps its height.
    function test_rowGrowsWithItsText_data() {
        return [
            { tag: "tunnel", row: "tunnelOption_off" },
            { tag: "lan", row: "lanOption_on" },
            { tag: "appearance", row: "appearanceOption_light" },
            { tag: "routing", row: "routingOption_smart" },
        ]
    }

    function test_rowGrowsWithItsText(data) {
        const page = createPage()
        page.width = 200
        const row = part(page, data.row)
        const description = findChild(row, "optionDescription")
        tryVerify(() => row.height > page.optionHeight, 5000, "the row grows")
        verify(description.lineCount > 1)
        // The whole description lies inside the row.
        const bottom = description.mapToItem(row, 0, description.height).y
        verify(bottom <= row.height - row.bottomPadding, bottom + " in " + row.height)
        page.width = 480
        tryCompare(part(page, "lanOption_off"), "height", page.optionHeight)
    }

    // Log upload ---------------------------------------------------------------

    function test_uploadRowStates_data() {
        return [
            { tag: "signed in", signedIn: true, uploading: false, enabled: true,
              title: "Upload Logs", lock: false, busy: false },
            { tag: "signed out", signedIn: false, uploading: false, enabled: false,
              title: "Upload Logs", lock: true, busy: false },
            { tag: "uploading", signedIn: true, uploading: true, enabled: false,
              title: "Uploading…", lock: false, busy: true },
            { tag: "signed out during an upload", signedIn: false, uploading: true,
              enabled: false, title: "Uploading…", lock: true, busy: true },
        ]
    }

    function test_uploadRowStates(data) {
        auth.isLoggedIn = data.signedIn
        service.isUploadingLogs = data.uploading
        const page = createPage()
        const row = part(page, "uploadLogsButton")
        compare(row.enabled, data.enabled)
        const title = findChild(row, "uploadLogsTitle")
        compare(title.text, data.title)
        compare(title.color, data.signedIn ? Theme.textColor : Theme.disabledTextColor)
        compare(findChild(row, "uploadLogsLock").visible, data.lock)
        compare(findChild(row, "uploadLogsBusyIndicator").visible, data.busy)
        compare(findChild(row, "uploadLogsBusyIndicator").running, data.busy)
        compare(findChild(row, "leadingIcon").visible, !data.busy)
        clickRow(page, row)
        compare(part(page, "uploadLogsDialog").opened || part(page, "uploadLogsDialog").visible,
                data.enabled, "only an enabled row opens the dialog")
    }

    function openUploadDialog(page) {
        auth.isLoggedIn = true
        clickRow(page, part(page, "uploadLogsButton"))
        const dialog = part(page, "uploadLogsDialog")
        tryCompare(dialog, "opened", true)
        return dialog
    }

    function test_confirmRequestsOneUpload() {
        const page = createPage()
        const dialog = openUploadDialog(page)
        mouseClick(findChild(dialog.contentItem, "uploadLogsConfirmButton"))
        compare(uploadSpy.count, 1)
        tryCompare(dialog, "visible", false)
    }

    function test_cancelAndEscapeRequestNothing() {
        const page = createPage()
        let dialog = openUploadDialog(page)
        mouseClick(findChild(dialog.contentItem, "uploadLogsCancelButton"))
        tryCompare(dialog, "visible", false)
        dialog = openUploadDialog(page)
        keyClick(Qt.Key_Escape)
        tryCompare(dialog, "visible", false)
        compare(uploadSpy.count, 0)
    }

    // The state can change while the dialog is open: Confirm then refuses.
    function test_confirmWhenTheStateMoved_data() {
        return [
            { tag: "signed out", signOut: true, upload: false },
            { tag: "an upload started", signOut: false, upload: true },
        ]
    }

    function test_confirmWhenTheStateMoved(data) {
        const page = createPage()
        const dialog = openUploadDialog(page)
        const confirm = findChild(dialog.contentItem, "uploadLogsConfirmButton")
        verify(confirm.enabled)
        if (data.signOut)
            auth.isLoggedIn = false
        if (data.upload)
            service.isUploadingLogs = true
        compare(confirm.enabled, false)
        compare(confirm.background.color, Theme.authButtonDisabledColor)
        // Even a confirmation that gets through asks for nothing.
        page.confirmUploadLogs()
        compare(uploadSpy.count, 0)
        tryCompare(dialog, "visible", false)
    }

    function test_leavingThePageClosesTheDialog() {
        const page = createPage()
        const dialog = openUploadDialog(page)
        page.active = false
        tryCompare(dialog, "visible", false)
        page.active = true
        compare(dialog.visible, false)
    }

    function test_dialogWidthFollowsTheWindow_data() {
        return [
            { tag: "narrow", width: 400, dialog: 360 },
            { tag: "wide", width: 800, dialog: 420 },
        ]
    }

    function test_dialogWidthFollowsTheWindow(data) {
        const win = testCase.Window.window
        const previous = win.width
        win.width = data.width
        tryCompare(win.contentItem, "width", data.width)
        const page = createPage()
        const dialog = openUploadDialog(page)
        compare(dialog.parent, win.contentItem)
        compare(dialog.width, data.dialog)
        // Centred in the window.
        compare(Math.round(dialog.x + dialog.width / 2), Math.round(win.contentItem.width / 2))
        dialog.close()
        win.width = previous
    }

    // Update at start --------------------------------------------------------

    function test_updateSwitch_data() {
        return [
            { tag: "row", how: "row" },
            { tag: "switch", how: "switch" },
            { tag: "space on the row", how: "space" },
        ]
    }

    function test_updateSwitch(data) {
        const page = createPage()
        const row = part(page, "startupUpdateOption")
        const toggle = part(page, "startupUpdatesSwitch")
        const scroll = part(page, "settingsScroll")
        scroll.contentY = scroll.contentHeight - scroll.height
        for (const expected of [false, true]) {
            if (data.how === "row") {
                mouseClick(row, 30, row.height / 2)
            } else if (data.how === "switch") {
                mouseClick(toggle)
            } else {
                row.forceActiveFocus()
                keyClick(Qt.Key_Space)
            }
            compare(appConfig.checkUpdatesOnStartup, expected, "flipped once")
            compare(row.checked, expected)
            compare(toggle.checked, expected)
        }
        // After the user's toggles, both still follow the preference.
        appConfig.checkUpdatesOnStartup = false
        compare(row.checked, false)
        compare(toggle.checked, false)
        compare(toggle.activeFocus, false, "the switch never takes the focus")
    }
}
