import QtQuick
import QtTest
import appclient
import "../fixtures"

// The connect page and the side menu in the smallest window the client
// allows (360 by 560): the status line is whole where it rests, every
// control can be scrolled into sight, and a scroll bar shows that the view
// scrolls. Scrolling is driven by the wheel, as a person scrolls.
TestCase {
    id: testCase
    name: "ConnectSmallWindow"
    when: windowShown

    ConnectFixture { id: fixture }

    Component {
        id: mainComponent
        Main {}
    }

    readonly property real gib: 1073741824

    function init() {
        harness.resetStubs()
        harness.clearSettingsFile()
    }

    function cleanup() {
        Theme.darkMode = false
        if (Translations.currentLanguage !== "en")
            Translations.setLanguagePreference("en")
    }

    function child(root, name) {
        const found = findChild(root, name)
        verify(found, name)
        return found
    }

    // A window of the smallest size, past its start-up, signed in.
    function smallWindow(signedIn) {
        appConfig.checkUpdatesOnStartup = false
        harness.setSettingValue("Window", "width", 360)
        harness.setSettingValue("Window", "height", 560)
        const win = createTemporaryObject(mainComponent, testCase,
                                          { desktopAvailableContentSize: Qt.size(1280, 1000) })
        verify(win)
        // The content is made after the window's first frame.
        tryVerify(() => win.contentMade)
        tryVerify(() => win.contentItem.width > 0)
        auth.userEmail = "ann.lee@example.com"
        auth.isLoggedIn = signedIn
        versionChecker.checked = true
        versionChecker.canUseApp = true
        versionChecker.checkFinished(false)
        const timer = child(win, "startupLoadingTimer")
        timer.stop()
        timer.triggered()
        compare([win.width, win.height], [360, 560])
        return win
    }

    // The part of `item` that `view` shows, in the view's coordinates.
    function bounds(item, view) {
        return item.mapToItem(view, 0, 0, item.width, item.height)
    }

    function fullyShown(item, view, win) {
        const inView = bounds(item, view)
        const inWindow = item.mapToItem(win.contentItem, 0, 0, item.width, item.height)
        return item.visible && inView.y >= 0 && inView.y + inView.height <= view.height
               && inWindow.y >= 0 && inWindow.y + inWindow.height <= win.height
    }

    // Wheel turns over the view until `item` is in sight (or the view stops).
    function scrollTo(item, view, win) {
        for (let turn = 0; turn < 30 && !fullyShown(item, view, win); ++turn) {
            const before = view.contentY
            mouseWheel(view, view.width / 2, view.height / 2, 0, -120)
            tryVerify(() => !view.moving)
            if (view.contentY === before && !fullyShown(item, view, win))
                break
        }
        return fullyShown(item, view, win)
    }

    // During the start-up nothing of a page shows through its cover: a
    // signed-in user with a plan never sees a greyed "No active plan".
    function test_startupCoverHidesThePage() {
        auth.isLoggedIn = true
        auth.isInitializing = true
        const win = createTemporaryObject(mainComponent, testCase,
                                          { desktopAvailableContentSize: Qt.size(1280, 1000) })
        verify(win)
        // The content is made after the window's first frame.
        tryVerify(() => win.contentMade)
        // The version may be used; the session is still starting.
        versionChecker.checked = true
        versionChecker.canUseApp = true
        versionChecker.checkFinished(false)
        const layers = []
        for (let i = 0; i < win.contentItem.children.length; ++i) {
            const layer = win.contentItem.children[i]
            if (layer.objectName === "pageLoadingOverlayLayer" && layer.visible)
                layers.push(layer)
        }
        const top = layers.reduce((a, b) => (a && a.z >= b.z) ? a : b, null)
        verify(top)
        compare(top.z, 100)
        compare(child(top, "pageLoadingOverlaySheet").opacity, 1)
        verify(child(top, "pageLoadingOverlayIndicator").visible)
        // Beneath it the connect page shows its loading face, not the empty state.
        const page = child(win.contentItem, "subscriptionsPage")
        verify(child(page, "connectLoadingState").visible)
        verify(!child(page, "emptyStateFlickable").visible)
        auth.isInitializing = false
    }

    function test_connectPage_data() {
        return [
            { tag: "plan", plan: true, view: "subscriptionCardsList", status: "powerStatusText",
              button: "powerButton", action: "nodeSelectorButton", bar: "subscriptionCardsScrollBar" },
            { tag: "no plan", plan: false, view: "emptyStateFlickable", status: "emptyPowerStatusText",
              button: "emptyPowerButton", action: "emptyNodeSelectorButton", bar: "emptyStateScrollBar" },
            { tag: "signed out", signedOut: true, plan: false, view: "emptyStateFlickable",
              status: "emptyPowerStatusText", button: "emptyPowerButton", action: "emptyNodeSelectorButton",
              bar: "emptyStateScrollBar" },
            { tag: "plan, Simplified Chinese", plan: true, language: "zh", view: "subscriptionCardsList",
              status: "powerStatusText", button: "powerButton", action: "nodeSelectorButton",
              bar: "subscriptionCardsScrollBar" },
        ]
    }

    function test_connectPage(data) {
        if (data.plan)
            fixture.useSubscriptions([fixture.record(1, { traffic: 200 * gib, download: 61 * gib,
                                                          expire_time: 1829000000000, reset_time: 1829000000000,
                                                          can_reset_traffic: true })])
        else
            subscribeHandler.hasFetchedNodes = true
        if (data.language)
            Translations.currentLanguage = data.language
        const win = smallWindow(!data.signedOut)
        const page = child(win.contentItem, "subscriptionsPage")
        const view = child(page, data.view)
        verify(view.visible)
        waitForRendering(win.contentItem)
        // At rest: the power button and the status line under it are whole.
        const status = child(page, data.status)
        verify(status.text !== "")
        verify(fullyShown(child(page, data.button), view, win), "power button at rest")
        verify(fullyShown(status, view, win), "status line at rest: " + JSON.stringify(bounds(status, view)) + " in " + view.height)
        // The content is taller than the view: the bar says so.
        verify(view.contentHeight > view.height + 1)
        const bar = child(page, data.bar)
        verify(bar.visible)
        verify(bar.scrollable)
        tryVerify(() => bar.contentItem.opacity > 0, 5000, "the thumb fades in")
        // The button below the hero comes into sight by scrolling.
        verify(scrollTo(child(page, data.action), view, win), "reached by scrolling")
    }

    // The menu's close button stays where it is while its items scroll.
    function test_menu_data() {
        return [
            { tag: "signed in", signedIn: true },
            { tag: "signed out", signedIn: false },
        ]
    }

    function test_menu(data) {
        fixture.useSubscriptions([fixture.record(1, { traffic: 200 * gib, download: 61 * gib })])
        const win = smallWindow(data.signedIn)
        const main = child(win.contentItem, "mainContent")
        main.showMenuPage()
        const menu = child(win.contentItem, "menuPage")
        tryCompare(child(win.contentItem, "menuOverlay"), "x", 0)
        const view = child(menu, "menuFlickable")
        const close = child(menu, "closeButton")
        const closeAt = close.mapToItem(win.contentItem, 0, 0)
        verify(view.contentHeight > view.height + 1)
        const bar = child(menu, "menuScrollBar")
        verify(bar.visible && bar.scrollable)
        tryVerify(() => bar.contentItem.opacity > 0, 5000, "the thumb fades in")
        for (const name of ["announcementButton", "rewardButton", "settingsButton", "logoutButton",
                            "versionLabel"])
            verify(scrollTo(child(menu, name), view, win), name)
        verify(view.contentY > 0)
        const closeNow = close.mapToItem(win.contentItem, 0, 0)
        compare([closeNow.x, closeNow.y], [closeAt.x, closeAt.y])
        verify(close.mapToItem(win.contentItem, 0, 0).y >= 0)
        mouseClick(close)
        tryCompare(main, "showingMenu", false)
    }
}
