import QtQuick
import QtQuick.Controls.Basic
import QtTest
import appclient

// The main window against the stand-ins: size rules, the start-up sequence
// and version gate, closing and the tray, and the window's dialogs.
TestCase {
    id: testCase
    name: "Main"
    when: windowShown

    readonly property size roomyScreen: Qt.size(1920, 1080)

    Component {
        id: mainComponent
        Main {}
    }

    SignalSpy { id: saveSpy; signalName: "triggered" }
    SignalSpy { id: announcementAttemptSpy; signalName: "triggered" }

    function init() {
        harness.resetStubs()
        harness.clearOpenedUrls()
        harness.clearSettingsFile()
        saveSpy.clear()
        announcementAttemptSpy.clear()
    }

    function cleanup() {
        Theme.darkMode = false
        if (Translations.currentLanguage !== "en")
            Translations.setLanguagePreference("en")
    }

    function createMain(properties) {
        const initial = Object.assign({ desktopAvailableContentSize: roomyScreen }, properties || {})
        const win = createTemporaryObject(mainComponent, testCase, initial)
        verify(win, "Main is created")
        // The cover's minimum time runs from the window's creation. It is
        // held here, before any event is handled, and let pass where a test
        // means it to (finishStartupDelay): on a loaded machine the wait
        // below can outlast its 800 ms, and the cover would go early.
        const coverTimer = child(win, "startupLoadingTimer")
        verify(coverTimer.running)
        compare(coverTimer.interval, 800)
        coverTimer.stop()
        // The content is made after the window's first frame, and the
        // start-up checks begin once it is there.
        tryVerify(() => win.contentMade)
        return win
    }

    function child(win, name) {
        const found = findChild(win, name) || findChild(win.contentItem, name)
        verify(found, "child " + name)
        return found
    }

    function popupChild(popup, name) {
        const found = findChild(popup.contentItem, name)
        verify(found, "child " + name + " of " + popup.objectName)
        return found
    }

    // Lets the start-up's 800 ms pass without waiting for them.
    function finishStartupDelay(win) {
        const timer = child(win, "startupLoadingTimer")
        timer.stop()
        timer.triggered()
    }

    function finishVersionCheck(outcome) {
        const result = Object.assign({ updateRequired: false, updateAvailable: false }, outcome || {})
        versionChecker.updateAvailable = result.updateAvailable
        versionChecker.updateRequired = result.updateRequired
        versionChecker.checked = true
        versionChecker.canUseApp = !result.updateRequired
        versionChecker.isChecking = false
        versionChecker.checkFinished(false)
    }

    // A window past its start-up: delay over, version usable.
    function readyMain(properties) {
        const win = createMain(properties)
        finishVersionCheck()
        finishStartupDelay(win)
        verify(win.canShowStartupAnnouncement)
        return win
    }

    // Sizing -------------------------------------------------------------

    function test_windowSize_data() {
        return [
            { tag: "nothing saved, tall screen", room: Qt.size(1920, 1080), saved: [],
              size: [400, 900], min: [360, 560], max: [480, 900] },
            { tag: "nothing saved, short screen", room: Qt.size(1366, 700), saved: [],
              size: [400, 700], min: [360, 560], max: [480, 700] },
            { tag: "saved inside the limits", room: Qt.size(1366, 700), saved: [450, 650],
              size: [450, 650], min: [360, 560], max: [480, 700] },
            { tag: "saved too wide", room: Qt.size(1366, 700), saved: [500, 650],
              size: [400, 650], min: [360, 560], max: [480, 700] },
            { tag: "saved one over the maximum", room: Qt.size(1920, 1080), saved: [481, 901],
              size: [400, 900], min: [360, 560], max: [480, 900] },
            { tag: "saved one under the minimum", room: Qt.size(1920, 1080), saved: [359, 559],
              size: [400, 900], min: [360, 560], max: [480, 900] },
            { tag: "saved not a number", room: Qt.size(1920, 1080), saved: ["wide", ""],
              size: [400, 900], min: [360, 560], max: [480, 900] },
            { tag: "saved halves round up", room: Qt.size(1920, 1080), saved: [420.5, 700.4],
              size: [421, 700], min: [360, 560], max: [480, 900] },
            { tag: "small screen fixes the size", room: Qt.size(300, 500), saved: [450, 650],
              size: [300, 500], min: [300, 500], max: [300, 500] },
            { tag: "fractional room is cut", room: Qt.size(380.9, 620.7), saved: [],
              size: [380, 620], min: [360, 560], max: [380, 620] },
        ]
    }

    function test_windowSize(data) {
        if (data.saved.length === 2) {
            harness.setSettingValue("Window", "width", data.saved[0])
            harness.setSettingValue("Window", "height", data.saved[1])
        }
        const win = createMain({ desktopAvailableContentSize: data.room })
        compare([win.width, win.height], data.size)
        compare([win.minimumWidth, win.minimumHeight], data.min)
        compare([win.maximumWidth, win.maximumHeight], data.max)
    }

    // Before the window fitting has run, the screen's own size stands in.
    function test_screenSizeBeforeFitting() {
        const win = createMain({ desktopAvailableContentSize: Qt.size(0, 0) })
        compare(win.availableScreenWidth, Math.floor(win.Screen.width > 0 ? win.Screen.width : 400))
        compare(win.availableScreenHeight, Math.floor(win.Screen.height > 0 ? win.Screen.height : 900))
        // The fitting then writes the room and the size follows.
        win.desktopAvailableContentSize = Qt.size(1366, 700)
        compare([win.width, win.height], [400, 700])
    }

    function test_resizesWriteOnce() {
        const win = createMain()
        saveSpy.target = child(win, "windowSizeSaveTimer")
        // Creation itself saves nothing.
        wait(350)
        compare(saveSpy.count, 0)
        compare(harness.settingValue("Window", "width"), undefined)

        win.width = 420
        win.height = 800
        win.width = 440
        win.height = 810
        compare(harness.settingValue("Window", "width"), undefined)
        tryCompare(saveSpy, "count", 1)
        compare(Number(harness.settingValue("Window", "width")), 440)
        compare(Number(harness.settingValue("Window", "height")), 810)
        wait(350)
        compare(saveSpy.count, 1)
    }

    // Start-up -----------------------------------------------------------

    // The first frame shows the cover alone: the content is made after it,
    // and the version check and the session, which the content follows,
    // are asked for only once it is there.
    function test_contentAndChecksAfterTheFirstFrame() {
        const win = createTemporaryObject(mainComponent, testCase,
                                          { desktopAvailableContentSize: roomyScreen })
        verify(win)
        verify(child(win, "startupLoadingOverlay").active)
        compare(findChild(win.contentItem, "mainContent"), null)
        compare(versionChecker.callCount("checkMinimumSupportedVersion"), 0)
        tryVerify(() => win.contentMade)
        compare(versionChecker.callCount("checkMinimumSupportedVersion"), 1)
        verify(child(win, "startupLoadingOverlay").active)
    }

    // A pop-up asked for before the content was made is made there and then.
    function test_popupsBeforeTheContent_data() {
        return [
            { tag: "close prompt", popup: "closeChoiceOverlay", ask: win => win.close() },
            { tag: "update dialog", popup: "appUpdateDialog",
              ask: win => win.madeNow(findChild(win.contentItem, "appUpdateDialogLoader"))
                                 .showUpdate() },
        ]
    }

    function test_popupsBeforeTheContent(data) {
        trayHandler.available = true
        trayHandler.closeBehavior = "ask"
        const win = createTemporaryObject(mainComponent, testCase,
                                          { desktopAvailableContentSize: roomyScreen })
        verify(win)
        compare(findChild(win.contentItem, data.popup), null)
        data.ask(win)
        const popup = child(win, data.popup)
        verify(popup.visible)
        tryVerify(() => win.contentMade)
        verify(popup.visible)
    }

    function test_coverStaysForTheMinimumTime() {
        const win = createMain()
        const cover = child(win, "startupLoadingOverlay")
        const content = child(win, "mainContent")
        verify(cover.active)
        verify(!content.visible)
        compare(versionChecker.callCount("checkMinimumSupportedVersion"), 1)
        // The check answers at once; the cover stays for the 800 ms.
        finishVersionCheck()
        verify(cover.active)
        verify(content.visible)
        verify(!win.startupLoadingDelayElapsed)
        finishStartupDelay(win)
        verify(win.startupLoadingDelayElapsed)
        verify(!cover.active)
    }

    function test_coverWaitsForTheCheckAndSession() {
        const win = createMain()
        const cover = child(win, "startupLoadingOverlay")
        versionChecker.isChecking = true
        finishStartupDelay(win)
        verify(cover.active)
        auth.isInitializing = true
        finishVersionCheck()
        verify(cover.active)
        auth.isInitializing = false
        verify(!cover.active)
    }

    function test_sessionStartsOnce_data() {
        return [
            { tag: "usable", required: false, calls: 1 },
            { tag: "update required", required: true, calls: 0 },
        ]
    }

    function test_sessionStartsOnce(data) {
        const win = createMain()
        compare(auth.callCount("initializeSession"), 0)
        finishVersionCheck({ updateRequired: data.required })
        compare(auth.callCount("initializeSession"), data.calls)
        compare(win.sessionInitializationRequested, data.calls === 1)
        // Later checks and their signals start nothing more.
        versionChecker.canUseApp = false
        versionChecker.canUseApp = !data.required
        finishVersionCheck({ updateRequired: data.required })
        finishStartupDelay(win)
        compare(auth.callCount("initializeSession"), data.calls)
        compare(child(win, "versionBlocker").visible, data.required)
        compare(child(win, "mainContent").visible, !data.required)
    }

    // An inconclusive check leaves the interface usable.
    function test_failedCheckStartsTheSession() {
        const win = createMain()
        finishVersionCheck()
        versionChecker.metadataFetchSucceeded = false
        finishStartupDelay(win)
        compare(auth.callCount("initializeSession"), 1)
        verify(!child(win, "versionBlocker").visible)
        verify(!child(win, "startupLoadingOverlay").active)
    }

    function test_contentTakesNoInputWhileExitingOrInstalling() {
        const win = readyMain()
        const content = child(win, "mainContent")
        verify(content.enabled)
        service.isExiting = true
        verify(content.visible && !content.enabled)
        service.isExiting = false
        appUpdater.state = "installing"
        verify(content.visible && !content.enabled)
        appUpdater.state = "idle"
        verify(content.enabled)
    }

    function test_startupUpdateOffer_data() {
        return [
            { tag: "offered after the cover", checkUpdates: true, available: true, offered: true },
            { tag: "start-up checks off", checkUpdates: false, available: true, offered: false },
            { tag: "nothing newer", checkUpdates: true, available: false, offered: false },
        ]
    }

    function test_startupUpdateOffer(data) {
        appConfig.checkUpdatesOnStartup = data.checkUpdates
        const win = createMain()
        const dialog = child(win, "appUpdateDialog")
        finishVersionCheck({ updateAvailable: data.available })
        // Not before the cover has gone.
        verify(!dialog.opened && !dialog.visible)
        compare(win.startupUpdatePending, data.offered)
        finishStartupDelay(win)
        tryCompare(dialog, "opened", data.offered)
        verify(!win.startupUpdatePending)
        // Offered once: the cover's later changes offer nothing more.
        dialog.close()
        tryCompare(dialog, "visible", false)
        auth.isInitializing = true
        auth.isInitializing = false
        verify(!dialog.visible)
    }

    function test_manualCheckOpensTheDialog() {
        appConfig.checkUpdatesOnStartup = false
        const win = readyMain()
        const dialog = child(win, "appUpdateDialog")
        versionChecker.updateAvailable = true
        versionChecker.checkFinished(true)
        tryCompare(dialog, "opened", true)
    }

    // Version gate -------------------------------------------------------

    function test_versionGate_data() {
        return [
            { tag: "package available", available: true, downloadUrl: "https://dl.example.com/k.run",
              verifiable: true, updateUrl: "https://example.com", minimum: "1.7.0", button: true,
              opened: [], dialog: true },
            // Without a digest the client cannot install it: the package's
            // address opens in the browser instead of a download that fails.
            { tag: "package without digest", available: true,
              downloadUrl: "https://dl.example.com/k.run", verifiable: false,
              updateUrl: "https://example.com", minimum: "1.7.0", button: true,
              opened: ["https://dl.example.com/k.run"], dialog: false },
            { tag: "website only", available: false, downloadUrl: "", verifiable: false,
              updateUrl: "https://example.com/download", minimum: "", button: true,
              opened: ["https://example.com/download"], dialog: false },
            { tag: "newer version without package", available: true, downloadUrl: "",
              verifiable: false, updateUrl: "https://example.com/download", minimum: "1.7.0",
              button: true, opened: ["https://example.com/download"], dialog: false },
            { tag: "not a web page", available: false, downloadUrl: "", verifiable: false,
              updateUrl: "file:///etc/passwd", minimum: "2.0.0", button: true, opened: [],
              dialog: false },
            { tag: "no address", available: false, downloadUrl: "", verifiable: false, updateUrl: "",
              minimum: "2.0.0", button: false, opened: [], dialog: false },
        ]
    }

    function test_versionGate(data) {
        const win = createMain()
        versionChecker.downloadUrl = data.downloadUrl
        versionChecker.downloadVerifiable = data.verifiable
        versionChecker.updateUrl = data.updateUrl
        versionChecker.minimumVersion = data.minimum
        versionChecker.metadataFetchSucceeded = true
        versionChecker.latestVersion = "1.7.0"
        finishVersionCheck({ updateRequired: true, updateAvailable: data.available })
        finishStartupDelay(win)

        const gate = child(win, "versionBlocker")
        verify(gate.visible)
        verify(!child(win, "mainContent").visible)
        const versions = child(win, "versionBlockerVersions").text
        verify(versions.startsWith("Current version: 1.6.2"), versions)
        compare(versions.indexOf("Minimum supported: ") >= 0, data.minimum !== "")
        const dialog = child(win, "appUpdateDialog")
        // Neither the update offer nor an announcement opens by itself.
        verify(!win.startupUpdatePending)
        verify(!dialog.visible)

        const download = child(win, "downloadButton")
        compare(download.visible, data.button)
        if (data.button) {
            mouseClick(download)
            if (data.dialog)
                tryCompare(dialog, "opened", true)
            else
                verify(!dialog.visible)
            compare(harness.openedUrls, data.opened)
        }
    }

    function test_gateOkQuits_data() {
        return [
            { tag: "with a tray", tray: true, tray_exits: 1, checker_exits: 0 },
            { tag: "without a tray", tray: false, tray_exits: 0, checker_exits: 1 },
        ]
    }

    function test_gateOkQuits(data) {
        trayHandler.available = data.tray
        const win = createMain()
        finishVersionCheck({ updateRequired: true })
        finishStartupDelay(win)
        mouseClick(child(win, "exitButton"))
        compare(trayHandler.callCount("exitApplication"), data.tray_exits)
        compare(versionChecker.callCount("exitApplication"), data.checker_exits)
    }

    function test_gateTakesAllInput() {
        const win = createMain()
        finishVersionCheck({ updateRequired: true })
        finishStartupDelay(win)
        tryVerify(() => win.contentItem.width > 0)
        // A page's drawer keeps the popup layer over the window even while
        // closed; that layer passes input on, so look beneath it.
        let top = win.contentItem.childAt(10, 10)
        if (String(top).startsWith("QQuickOverlay")) {
            top.visible = false
            const popupLayer = top
            top = win.contentItem.childAt(10, 10)
            popupLayer.visible = true
        }
        compare(top.objectName, "versionBlocker")
    }

    // Closing and the tray -----------------------------------------------

    function test_closeRules_data() {
        return [
            { tag: "no tray", tray: false, exitRequested: false, required: false, behavior: "tray",
              outcome: "exit" },
            { tag: "exit already requested", tray: true, exitRequested: true, required: false,
              behavior: "tray", outcome: "exit" },
            { tag: "update required", tray: true, exitRequested: false, required: true,
              behavior: "ask", outcome: "exit" },
            { tag: "exit", tray: true, exitRequested: false, required: false, behavior: "exit",
              outcome: "exit" },
            { tag: "tray", tray: true, exitRequested: false, required: false, behavior: "tray",
              outcome: "tray" },
            { tag: "ask", tray: true, exitRequested: false, required: false, behavior: "ask",
              outcome: "ask" },
        ]
    }

    function test_closeRules(data) {
        trayHandler.available = data.tray
        trayHandler.exitRequested = data.exitRequested
        trayHandler.closeBehavior = data.behavior
        const win = readyMain()
        if (data.required)
            finishVersionCheck({ updateRequired: true })
        const prompt = child(win, "closeChoiceOverlay")
        win.close()
        compare(trayHandler.callCount("exitApplication"), data.outcome === "exit" ? 1 : 0)
        compare(trayHandler.callCount("minimizeToTray"), data.outcome === "tray" ? 1 : 0)
        compare(win.visible, data.outcome !== "tray")
        tryCompare(prompt, "opened", data.outcome === "ask")
    }

    function closeToPrompt(win) {
        const prompt = child(win, "closeChoiceOverlay")
        win.close()
        tryCompare(prompt, "opened", true)
        return prompt
    }

    function test_promptResetsAndIgnoresEscape() {
        const win = readyMain()
        let prompt = closeToPrompt(win)
        const remember = popupChild(prompt, "rememberCloseChoice")
        compare(win.selectedCloseBehavior, "tray")
        verify(!remember.checked)
        mouseClick(popupChild(prompt, "exitAppOption"))
        mouseClick(remember)
        compare(win.selectedCloseBehavior, "exit")
        verify(remember.checked)

        // Escape and a click outside the card leave it open.
        keyClick(Qt.Key_Escape)
        mouseClick(prompt.contentItem, 4, 4)
        verify(prompt.visible)

        // Closing again starts the prompt afresh.
        win.close()
        compare(win.selectedCloseBehavior, "tray")
        verify(!remember.checked)

        mouseClick(popupChild(prompt, "closeChoiceDismissButton"))
        tryCompare(prompt, "visible", false)
        verify(win.visible)
        compare(trayHandler.callCount("exitApplication"), 0)
        compare(trayHandler.callCount("minimizeToTray"), 0)
    }

    function test_promptChoice_data() {
        return [
            { tag: "tray, remembered", option: "minimizeToTrayOption", remember: true,
              stored: "tray", exits: 0, visible: false },
            { tag: "tray, once", option: "minimizeToTrayOption", remember: false,
              stored: "ask", exits: 0, visible: false },
            { tag: "exit, remembered", option: "exitAppOption", remember: true,
              stored: "exit", exits: 1, visible: true },
            { tag: "exit, once", option: "exitAppOption", remember: false,
              stored: "ask", exits: 1, visible: true },
        ]
    }

    function test_promptChoice(data) {
        const win = readyMain()
        const prompt = closeToPrompt(win)
        mouseClick(popupChild(prompt, data.option))
        if (data.remember)
            mouseClick(popupChild(prompt, "rememberCloseChoice"))
        mouseClick(popupChild(prompt, "closeChoiceOkButton"))
        compare(trayHandler.closeBehavior, data.stored)
        compare(trayHandler.callCount("exitApplication"), data.exits)
        compare(win.visible, data.visible)
        // The exit keeps the prompt until the process ends.
        tryCompare(prompt, "opened", data.exits === 1)
        if (data.remember && data.stored === "tray") {
            // The next close hides at once.
            win.show()
            win.close()
            verify(!win.visible)
            verify(!prompt.visible)
        }
    }

    function test_trayBringsTheWindowBack() {
        const win = readyMain()
        const prompt = closeToPrompt(win)
        trayHandler.requestShowWindow()
        tryCompare(prompt, "visible", false)
        verify(win.visible)
        compare(trayHandler.callCount("exitApplication"), 0)

        trayHandler.closeBehavior = "tray"
        win.close()
        verify(!win.visible)
        trayHandler.requestShowWindow()
        verify(win.visible)
        compare(win.visibility, Window.Windowed)
    }

    // A blocked exit withdraws the request and shows the window; later
    // closes follow the close behaviour again.
    function test_blockedExitRestoresTheWindow() {
        const win = readyMain()
        const prompt = closeToPrompt(win)
        mouseClick(popupChild(prompt, "exitAppOption"))
        mouseClick(popupChild(prompt, "closeChoiceOkButton"))
        verify(trayHandler.exitRequested)
        trayHandler.exitRequested = false
        trayHandler.requestShowWindow()
        tryCompare(prompt, "visible", false)
        win.close()
        tryCompare(prompt, "opened", true)
        compare(trayHandler.callCount("exitApplication"), 1)
    }

    function test_trayTextsFollowTheLanguage() {
        const win = createMain()
        compare(trayHandler.callCount("setMenuTranslations"), 1)
        const texts = trayHandler.lastArgs("setMenuTranslations")[0]
        compare(Object.keys(texts).sort(),
                ["ask_every_time", "close_behavior", "exit_application", "minimize_to_tray",
                 "open_app"])
        compare(texts.open_app, "Open app")
        compare(texts.exit_application, "Exit app")

        Translations.setLanguagePreference("zh")
        compare(trayHandler.callCount("setMenuTranslations"), 2)
        const translated = trayHandler.lastArgs("setMenuTranslations")[0]
        for (const key of Object.keys(translated))
            compare(translated[key], Translations.t(key))
    }

    function test_noTrayNoTexts() {
        trayHandler.available = false
        createMain()
        Translations.setLanguagePreference("zh")
        compare(trayHandler.callCount("setMenuTranslations"), 0)
    }

    // Messages ---------------------------------------------------------------

    function test_showMessage_data() {
        return [
            { tag: "title and text", title: "Connection failed", text: "Try <b>again</b>",
              shownTitle: "Connection failed", shownText: "Try <b>again</b>" },
            { tag: "no title", title: "", text: "Body", shownTitle: "Notice", shownText: "Body" },
            { tag: "nothing", title: undefined, text: undefined, shownTitle: "Notice", shownText: "" },
        ]
    }

    function test_showMessage(data) {
        const win = readyMain()
        const dialog = child(win, "messageDialog")
        child(win, "mainContent").showMessage(data.title, data.text)
        tryCompare(dialog, "opened", true)
        compare(dialog.messageTitle, data.shownTitle)
        const body = popupChild(dialog, "messageText")
        compare(body.text, data.shownText)
        // Panel text is shown as it is, never as markup.
        compare(body.textFormat, Text.PlainText)
        mouseClick(popupChild(dialog, "messageOkButton"))
        tryCompare(dialog, "visible", false)
    }

    // Announcements ----------------------------------------------------------

    function offerPopups(items) {
        announcement.results = { getPopupAnnouncement: index => items[index] || ({}) }
        announcement.popupAnnouncementCount = items.length
        announcement.popupAnnouncementsChanged()
    }

    function test_popupOpensOncePerId() {
        const win = readyMain()
        const dialog = child(win, "announcementDialog")
        announcementAttemptSpy.target = child(win, "announcementOpenTimer")
        // A burst of triggers gives one attempt.
        offerPopups([{ id: 7, title: "Maintenance", content: "Tonight" }])
        announcement.popupAnnouncementsChanged()
        auth.isInitializing = true
        auth.isInitializing = false
        tryCompare(dialog, "opened", true)
        compare(announcementAttemptSpy.count, 1)
        compare(win.lastPopupAnnouncementId, 7)
        compare(popupChild(dialog, "dialogTitle").text, "Maintenance")

        // The same announcement after a new sign-in stays away.
        dialog.close()
        tryCompare(dialog, "visible", false)
        offerPopups([{ id: 7, title: "Maintenance", content: "Tonight" }])
        tryCompare(announcementAttemptSpy, "count", 2)
        verify(!dialog.visible)

        // Another one opens.
        offerPopups([{ id: 8, title: "New routes", content: "" }])
        tryCompare(dialog, "opened", true)
        compare(win.lastPopupAnnouncementId, 8)
    }

    // The pop-up opens by itself shortly after a sign-in, when the person
    // may already be clicking: a press that comes as it appears still does
    // what it was aimed at and takes the pop-up away. Once it has been in
    // sight for a moment, a press outside only closes it.
    function test_pressAsThePopupAppears() {
        const win = readyMain()
        const dialog = child(win, "announcementDialog")
        const view = child(win, "mainContent")
        const menuButton = child(win, "menuButton")
        // The moment lasts as long as the test needs, however busy the machine.
        const settle = child(win, "announcementSettleTimer")
        settle.interval = 60000
        offerPopups([{ id: 7, title: "Welcome", content: "" }])
        tryCompare(dialog, "opened", true)
        mouseClick(menuButton)
        verify(view.showingMenu, "the menu opens at the first click")
        tryCompare(dialog, "visible", false)

        view.hideMenuPage()
        offerPopups([{ id: 8, title: "New routes", content: "" }])
        tryCompare(dialog, "opened", true)
        settle.stop()
        settle.triggered()
        verify(dialog.modal)
        mouseClick(menuButton)
        tryCompare(dialog, "visible", false)
        verify(!view.showingMenu, "a press outside the pop-up in sight only closes it")
    }

    function test_popupBlocked_data() {
        return [
            { tag: "id 0", id: 0, block: "" },
            { tag: "no id", id: null, block: "" },
            { tag: "update dialog open", id: 3, block: "updateDialog" },
            { tag: "start-up offer pending", id: 3, block: "pendingOffer" },
            { tag: "page forbids it", id: 3, block: "mainView" },
        ]
    }

    function test_popupBlocked(data) {
        const win = readyMain()
        const dialog = child(win, "announcementDialog")
        const updateDialog = child(win, "appUpdateDialog")
        announcementAttemptSpy.target = child(win, "announcementOpenTimer")
        if (data.block === "updateDialog") {
            updateDialog.showUpdate()
            tryCompare(updateDialog, "opened", true)
        } else if (data.block === "pendingOffer") {
            win.startupUpdatePending = true
        } else if (data.block === "mainView") {
            // The store's payment overlay is open on the store page.
            child(win, "mainContent").currentSection = 1
            child(win, "storePage").paymentOverlayOpen = true
        }
        offerPopups([{ id: data.id, title: "Hello", content: "" }])
        if (data.block !== "mainView")
            tryCompare(announcementAttemptSpy, "count", 1)
        else
            wait(400)
        verify(!dialog.visible)

        if (data.block === "updateDialog") {
            // It follows once the update dialog has closed.
            updateDialog.close()
            tryCompare(dialog, "opened", true)
        } else if (data.block === "mainView") {
            child(win, "storePage").paymentOverlayOpen = false
            tryCompare(dialog, "opened", true)
        }
    }

    function test_popupWaitsForTheStartup() {
        const win = createMain()
        const dialog = child(win, "announcementDialog")
        offerPopups([{ id: 5, title: "Hello", content: "" }])
        finishVersionCheck()
        wait(400)
        verify(!dialog.visible)
        finishStartupDelay(win)
        tryCompare(dialog, "opened", true)
    }

    // An update found at start comes first; the announcement follows it.
    function test_updateOfferBeforeAnnouncement() {
        const win = createMain()
        const dialog = child(win, "announcementDialog")
        const updateDialog = child(win, "appUpdateDialog")
        offerPopups([{ id: 5, title: "Hello", content: "" }])
        finishVersionCheck({ updateAvailable: true })
        finishStartupDelay(win)
        tryCompare(updateDialog, "opened", true)
        wait(400)
        verify(!dialog.visible)
        updateDialog.close()
        tryCompare(dialog, "opened", true)
    }

    function test_pickedAnnouncementOpensAtOnce() {
        const win = createMain()
        const dialog = child(win, "announcementDialog")
        child(win, "mainContent").announcementSelected({ id: 9, title: "   ", content: "Body" })
        tryCompare(dialog, "opened", true)
        compare(popupChild(dialog, "dialogTitle").text, "Notice")
        compare(win.lastPopupAnnouncementId, 0)
        dialog.close()
        tryCompare(dialog, "visible", false)
        // It may still pop up by itself later.
        finishVersionCheck()
        finishStartupDelay(win)
        offerPopups([{ id: 9, title: "Again", content: "" }])
        tryCompare(dialog, "opened", true)
    }

    function test_announcementTitle_data() {
        return [
            { tag: "trimmed", item: { title: "  Hello  " }, title: "Hello" },
            { tag: "spaces", item: { title: "   " }, title: "Notice" },
            { tag: "null", item: { title: null }, title: "Notice" },
            { tag: "missing", item: {}, title: "Notice" },
            { tag: "no item", item: undefined, title: "Notice" },
            { tag: "number", item: { title: 42 }, title: "42" },
        ]
    }

    function test_announcementTitle(data) {
        const win = createMain()
        compare(win.announcementTitle(data.item, "Notice"), data.title)
    }

    function test_longAnnouncementScrollsInside() {
        const win = readyMain()
        const dialog = child(win, "announcementDialog")
        let content = ""
        for (let i = 0; i < 80; ++i)
            content += "<p>Line " + i + " of a long announcement.</p>"
        win.showAnnouncementDialog({ id: 1, title: "A very long title that goes on and on and on "
                                               + "and on, far beyond two lines of the dialog's width",
                                     content: content })
        tryCompare(dialog, "opened", true)
        const body = popupChild(dialog, "announcementBody")
        // The layout settles at the next polish.
        tryVerify(() => dialog.height > win.height * 0.7, 1000, "height " + dialog.height)
        verify(dialog.height <= win.height * 0.8 + 0.5, "height " + dialog.height)
        verify(body.interactive)
        verify(body.height >= 96)
        // The body says it scrolls, without waiting for the reader to try.
        const bar = popupChild(dialog, "announcementScrollBar")
        verify(bar.visible && bar.scrollable)
        // The thumb fades in from the moment the body turned scrollable.
        tryVerify(() => bar.contentItem.opacity > 0, 5000, "the thumb fades in")
        const title = popupChild(dialog, "dialogTitle")
        compare(title.maximumLineCount, 2)
        tryVerify(() => title.truncated && title.lineCount === 2, 1000, "title lines " + title.lineCount)
    }

    // Only web links leave the client; nothing else is opened.
    function test_announcementLinks_data() {
        return [
            { tag: "https", link: "https://example.com/news", opened: ["https://example.com/news"] },
            { tag: "http upper case", link: "HTTP://example.com", opened: ["http://example.com"] },
            { tag: "file", link: "file:///etc/passwd", opened: [] },
            { tag: "mailto", link: "mailto:support@example.com", opened: [] },
            { tag: "javascript", link: "javascript:alert(1)", opened: [] },
            { tag: "relative", link: "/docs", opened: [] },
        ]
    }

    function test_announcementLinks(data) {
        const win = readyMain()
        const dialog = child(win, "announcementDialog")
        win.showAnnouncementDialog({ id: 1, title: "Links",
                                     content: "<a href=\"" + data.link + "\">here</a>" })
        tryCompare(dialog, "opened", true)
        popupChild(dialog, "announcementText").linkActivated(data.link)
        compare(harness.openedUrls, data.opened)
        verify(dialog.visible)
    }

    function test_clickedLinkOpens() {
        const win = readyMain()
        const dialog = child(win, "announcementDialog")
        win.showAnnouncementDialog({ id: 1, title: "Links",
                                     content: "<a href=\"https://example.com/a\">"
                                              + "LINKLINKLINKLINKLINKLINK</a>" })
        tryCompare(dialog, "opened", true)
        const text = popupChild(dialog, "announcementText")
        mouseClick(text, 20, text.height / 2)
        compare(harness.openedUrls, ["https://example.com/a"])
    }

    // Nothing in the provider's markup makes the client fetch anything.
    function test_announcementContentFetchesNothing_data() {
        return [
            { tag: "image", content: "<p>a<img src=\"https://t.example.com/p.gif\">b</p>" },
            { tag: "image, odd spelling", content: "<IMG\nSRC='http://t.example.com/p.gif'/>" },
            { tag: "image with > in alt", content: "<img alt=\">\" src=\"http://t.example.com/p\">" },
            { tag: "background attribute",
              content: "<table background=\"http://t.example.com/b.png\"><tr><td>x</td></tr></table>" },
            { tag: "background in style",
              content: "<p style=\"background-image: url(http://t.example.com/b.png)\">x</p>" },
            { tag: "escaped url in style",
              content: "<p style=\"background-image: u&#114;l(http://t.example.com/b.png)\">x</p>" },
            { tag: "style sheet",
              content: "<style>@import url(http://t.example.com/s.css); p { color: red }</style><p>x</p>" },
            { tag: "linked style sheet",
              content: "<link rel=\"stylesheet\" href=\"http://t.example.com/s.css\"><p>x</p>" },
            // Taking out an inner tag must not join the outer one's pieces.
            { tag: "nested: link inside image",
              content: "<im<link>g src=\"http://t.example.com/p.gif\">" },
            { tag: "nested: image inside image",
              content: "<img<img src=x> src=\"http://t.example.com/p.gif\">" },
            { tag: "nested: tag before image",
              content: "<<b>img src=\"http://t.example.com/p.gif\">" },
            { tag: "nested: comment inside image",
              content: "<im<!-- x -->g src=\"http://t.example.com/p.gif\">" },
            { tag: "nested: style inside style",
              content: "<sty<style></style>le>@import url(http://t.example.com/s.css)</style>" },
            { tag: "nested: dropped content ends early",
              content: "<style><style></style><img src=\"http://t.example.com/p.gif\"></style>" },
            { tag: "image in a kept tag's attribute",
              content: "<p title=\"<img src='http://t.example.com/p.gif'>\">x</p>" },
            { tag: "link to a resource", content: "<a href=\"data:image/png;base64,AAAA\">x</a>" },
        ]
    }

    // Whatever comes in, what goes out holds only the kept tags, with only
    // their kept attributes, and cleaning it again changes nothing.
    function test_announcementContentFetchesNothing(data) {
        const win = createMain()
        const html = win.announcementContentHtml(data.content)
        const kept = ["a", "b", "strong", "i", "em", "u", "s", "strike", "del", "ins", "sub", "sup",
                      "small", "big", "code", "tt", "span", "font", "p", "div", "br", "hr", "ul",
                      "ol", "li", "blockquote", "pre", "h1", "h2", "h3", "h4", "h5", "h6"]
        const tags = html.match(/<[^>]*>?/g) || []
        for (const tag of tags) {
            const parts = /^<\/?([a-z0-9]+)((?: (?:href|style|color|align)="[^"<>]*")*)>$/.exec(tag)
            verify(parts && kept.indexOf(parts[1]) >= 0, "tag " + tag + " in " + html)
        }
        const attributes = html.replace(/<[^>]*>/g, "")
        verify(attributes.indexOf("<") < 0, "stray < in " + html)
        verify(!/src\s*=|url\s*\(|@import|data:/i.test(tags.join("")), "kept: " + html)
        compare(win.announcementContentHtml(html), html)
    }

    function test_announcementContentKeepsMarkup() {
        const win = createMain()
        const content = "<p><b>Bold</b> <i>it</i> <a href=\"https://example.com\">link</a> "
                      + "<span style=\"color: #ff0000\">red</span></p>"
        compare(win.announcementContentHtml(content), content)
        compare(win.announcementContentHtml(undefined), "")
        compare(win.announcementContentHtml(null), "")
    }

    // Every modal of the window shades with the theme in use, also when it
    // was made before the theme changed.
    function test_shadeFollowsTheTheme_data() {
        return ["messageDialog", "appUpdateDialog", "announcementDialog", "closeChoiceOverlay",
                "noRefundDialog", "purchaseDrawer", "redeemCheckoutDrawer", "uploadLogsDialog",
                "vipUpgradeDialog", "elevationDialog", "aboutDialog"].map(name => ({ tag: name, name: name }))
    }

    function test_shadeFollowsTheTheme(data) {
        const win = createMain()
        auth.isLoggedIn = true
        finishVersionCheck({})
        finishStartupDelay(win)
        const main = child(win, "mainContent")
        main.clearAuthPage()
        // Each page is made when first shown; the about dialog when first asked for.
        for (let section = 0; section < 7; ++section) {
            main.currentSection = section
            wait(0)
        }
        main.showMenuPage()
        child(win, "menuPage").aboutRequested()
        const popup = child(win, data.name)
        for (const dark of [true, false]) {
            Theme.darkMode = dark
            compare(String(popup.palette.shadow), String(Theme.modalShadeColor), dark ? "dark" : "light")
        }
    }
}
