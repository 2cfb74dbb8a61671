import QtQuick
import QtTest
import appclient

// The main view against the stand-ins: which page shows and is active, the
// menu, sign-out while a tunnel may be up, and the session's and
// connection's events.
TestCase {
    id: testCase
    name: "MainView"
    width: 400
    height: 800
    visible: true
    when: windowShown

    Component {
        id: viewComponent
        MainView { width: 400; height: 800 }
    }

    SignalSpy { id: messageSpy; signalName: "showMessage" }

    readonly property var sectionPages: ["subscriptionsPage", "storePage", "ticketPage", "rewardPage",
                                         "settingsPage", "announcementPage", "websitePage"]

    function init() {
        harness.resetStubs()
        harness.clearOpenedUrls()
        messageSpy.clear()
    }

    function createView(signedIn) {
        auth.isLoggedIn = signedIn === undefined ? true : signedIn
        const view = createTemporaryObject(viewComponent, testCase)
        verify(view)
        messageSpy.target = view
        // Let the deferred first load run.
        wait(0)
        return view
    }

    function firstMessage() {
        const args = messageSpy.signalArguments[0]
        return [args[0], args[1]]
    }

    function part(view, name) {
        const found = findChild(view, name)
        verify(found, name)
        return found
    }

    // A page not shown yet is not made yet, so it cannot be active.
    function isActive(view, name) {
        const page = findChild(view, name)
        return page !== null && page.active
    }

    function activePages(view) {
        return sectionPages.filter(name => isActive(view, name))
    }

    // Navigation -------------------------------------------------------------

    function test_stackAndActive_data() {
        return [
            { tag: "connect", section: 0, auth: "", menu: false, index: 0, active: ["subscriptionsPage"],
              register: false, reset: false },
            { tag: "settings", section: 4, auth: "", menu: false, index: 4, active: ["settingsPage"],
              register: false, reset: false },
            { tag: "store under the menu", section: 1, auth: "", menu: true, index: 1, active: [],
              register: false, reset: false },
            { tag: "login over settings", section: 4, auth: "login", menu: false, index: 7, active: [],
              register: false, reset: false },
            { tag: "register under the menu", section: 2, auth: "register", menu: true, index: 8,
              active: [], register: true, reset: false },
            { tag: "reset over settings", section: 4, auth: "reset", menu: false, index: 9, active: [],
              register: false, reset: true },
        ]
    }

    function test_stackAndActive(data) {
        const view = createView()
        view.currentSection = data.section
        view.authPage = data.auth
        view.showingMenu = data.menu
        compare(part(view, "pageStack").currentIndex, data.index)
        compare(activePages(view), data.active)
        compare(isActive(view, "registerView"), data.register)
        compare(isActive(view, "resetPasswordView"), data.reset)
        if (data.section === 1)
            compare(part(view, "storePage").menuOpen, data.menu)
        // Exactly one header title shows.
        let titles = 0
        for (let i = 0; i < 10; ++i)
            titles += part(view, "headerTitle_" + i).visible ? 1 : 0
        compare(titles, 1)
        verify(part(view, "headerTitle_" + data.index).visible)
        // Clearing the sign-in page returns to the section behind it.
        view.clearAuthPage()
        view.showingMenu = false
        compare(part(view, "pageStack").currentIndex, data.section)
        compare(activePages(view), [sectionPages[data.section]])
    }

    function test_selectMenuSection_data() {
        return [
            { tag: "store signed out", signedIn: false, section: 1, moves: false },
            { tag: "announcements signed out", signedIn: false, section: 5, moves: false },
            { tag: "official site signed out", signedIn: false, section: 6, moves: true },
            { tag: "store signed in", signedIn: true, section: 1, moves: true },
        ]
    }

    function test_selectMenuSection(data) {
        const view = createView(data.signedIn)
        view.currentSection = 2
        view.authPage = data.signedIn ? "" : "login"
        view.showingMenu = true
        view.selectMenuSection(data.section)
        compare(view.showingMenu, !data.moves)
        // The page changes a turn after the menu starts to close.
        compare(view.currentSection, 2)
        wait(0)
        compare(view.currentSection, data.moves ? data.section : 2)
        compare(view.authPage, data.moves ? "" : (data.signedIn ? "" : "login"))
    }

    function test_resetMode_data() {
        return [
            { tag: "phone", mode: "phone", shown: "phone" },
            { tag: "email", mode: "email", shown: "email" },
            { tag: "empty", mode: "", shown: "email" },
            { tag: "other", mode: "sms", shown: "email" },
        ]
    }

    function test_resetMode(data) {
        const view = createView(false)
        view.showingMenu = true
        view.showResetPasswordPage(data.mode)
        compare(view.resetPasswordMode, data.shown)
        compare(part(view, "resetPasswordView").resetMode, data.shown)
        verify(!view.showingMenu)
        part(view, "resetPasswordView").resetModeChangeRequested(data.mode)
        compare(view.resetPasswordMode, data.shown)
    }

    function test_paymentOverlayBlocksTheMenu() {
        const view = createView()
        const menuButton = part(view, "menuButton")
        view.currentSection = 1
        const store = part(view, "storePage")
        verify(menuButton.enabled)
        store.paymentOverlayOpen = true
        verify(!menuButton.enabled)
        compare(menuButton.opacity, 0.38)
        verify(!view.canShowStartupAnnouncement)
        view.currentSection = 0
        verify(menuButton.enabled && view.canShowStartupAnnouncement)
    }

    // Start-up makes only the pages in sight; another page is made when it
    // is first shown and then kept with its state.
    function test_pagesAreMadeWhenFirstShown() {
        const view = createView()
        for (const name of sectionPages.slice(1).concat(["registerView", "resetPasswordView"]))
            compare(findChild(view, name), null, name)
        verify(findChild(view, "subscriptionsPage") && findChild(view, "loginView"))
        view.currentSection = 4
        const settings = part(view, "settingsPage")
        verify(settings.visible && settings.active)
        compare(settings.width, part(view, "pageStack").width)
        settings.objectName = "settingsPageKept"
        view.currentSection = 0
        verify(!settings.active)
        view.currentSection = 4
        compare(part(view, "settingsPageKept"), settings)
    }

    function test_openStoreIsImmediate() {
        const view = createView(false)
        view.authPage = "login"
        part(view, "subscriptionsPage").openStoreRequested()
        compare(part(view, "pageStack").currentIndex, 1)
    }

    function test_disconnectButton_data() {
        return [
            { tag: "cleanup required, signed in", signedIn: true, auth: "", cleanup: true,
              connecting: false, connected: false, visible: true, source: "cleanup_retry" },
            { tag: "starting, on the login page", signedIn: false, auth: "login", cleanup: false,
              connecting: true, connected: false, visible: true, source: "user_cancel_start" },
            { tag: "connected, on the login page", signedIn: false, auth: "login", cleanup: false,
              connecting: false, connected: true, visible: true, source: "user_disconnect" },
            { tag: "cleanup wins over a start", signedIn: false, auth: "login", cleanup: true,
              connecting: true, connected: false, visible: true, source: "cleanup_retry" },
            { tag: "connected, signed in", signedIn: true, auth: "", cleanup: false,
              connecting: false, connected: true, visible: false, source: "" },
        ]
    }

    function test_disconnectButton(data) {
        // The list is in: the connect page's loading cover is not over the header.
        subscribeHandler.hasFetchedNodes = true
        const view = createView(data.signedIn)
        view.authPage = data.auth
        service.connectionCleanupRequired = data.cleanup
        service.isConnecting = data.connecting
        service.connectionTransitionActive = data.connecting
        service.isConnected = data.connected
        const button = part(view, "loggedOutDisconnectButton")
        compare(button.visible, data.visible)
        if (!data.visible)
            return
        service.clearCalls()
        mouseClick(button)
        compare(service.lastArgs("forceDisconnect"), [data.source])
        service.isDisconnecting = true
        verify(!button.enabled)
    }

    function test_menuRouting() {
        const view = createView()
        const menu = part(view, "menuPage")
        compare(menu.isLoggedIn, true)
        view.showMenuPage()
        verify(view.showingMenu)
        menu.closeRequested()
        verify(!view.showingMenu)
        menu.aboutRequested()
        tryCompare(findChild(view, "aboutDialog"), "opened", true)
        menu.loginRequested()
        compare(view.authPage, "login")
    }

    // The hidden menu follows the panel's width at once; only showing and
    // hiding slide.
    function test_menuPlacement() {
        const view = createView()
        const overlay = part(view, "menuOverlay")
        tryCompare(overlay, "initialized", true)
        compare(overlay.x, -overlay.width)
        view.width = 300
        compare(overlay.x, -300)
        view.showMenuPage()
        verify(overlay.x < 0)
        tryCompare(overlay, "x", 0)
        view.hideMenuPage()
        tryCompare(overlay, "x", -300)
    }

    // Session ------------------------------------------------------------

    function test_signOutWhileDisconnected() {
        const view = createView()
        view.currentSection = 4
        view.requestLogout()
        compare(auth.callCount("logout"), 1)
        compare(service.callCount("forceDisconnect"), 0)
        compare(view.authPage, "login")
        compare(view.currentSection, 0)
        verify(!view.showingMenu)
        verify(!part(view, "automaticSubscriptionRefreshTimer").running)
    }

    function test_signOutWaitsForTheStop() {
        const view = createView()
        service.isConnected = true
        view.requestLogout()
        verify(view.logoutPending)
        compare(service.lastArgs("forceDisconnect"), ["logout"])
        compare(auth.callCount("logout"), 0)
        // A second request while the first waits is ignored.
        view.requestLogout()
        compare(service.callCount("forceDisconnect"), 1)
        // The stop runs, then the tunnel is down.
        service.connectionTransitionActive = true
        service.connectionTransitionChanged()
        wait(0)
        compare(auth.callCount("logout"), 0)
        service.connectionTransitionActive = false
        service.isConnected = false
        service.connectionTransitionChanged()
        wait(0)
        compare(auth.callCount("logout"), 1)
        verify(!view.logoutPending)
        compare(view.authPage, "login")
        // The disconnect of a sign-out starts no visible fetch.
        compare(subscribeHandler.callCount("fetchNodes"), 0)
    }

    function test_signOutKeepsTheSessionWhenTheStopFails() {
        const view = createView()
        service.isConnected = true
        view.requestLogout()
        // The stop fails after its retries.
        service.connectionCleanupRequired = true
        service.isConnected = false
        service.connectionFailed("Failed to stop VPN")
        wait(0)
        compare(auth.callCount("logout"), 0)
        verify(!view.logoutPending)
        compare(messageSpy.count, 1)
        compare(messageSpy.signalArguments[0][0], Translations.t("vpn_disconnect_failed_title"))
        compare(service.lastArgs("recordConnectionFailurePopup"), ["main_view", "service_disconnect_failed"])
        verify(part(view, "loggedOutDisconnectButton").visible)
    }

    function test_sessionLostWhileConnected() {
        const view = createView()
        service.isConnected = true
        auth.isLoggedIn = false
        compare(service.lastArgs("forceDisconnect"), ["auth_lost"])
        compare(view.authPage, "login")
        compare(view.currentSection, 0)
    }

    function test_passwordSignInLandsOnConnect() {
        const view = createView(false)
        view.currentSection = 4
        view.authPage = "login"
        auth.isLoggedIn = true
        auth.loginSucceeded()
        compare(view.currentSection, 0)
        compare(view.authPage, "")
        // The section loads once, for the Connect page, after its short
        // deferral; a second load would follow as soon.
        tryVerify(() => subscribeHandler.callCount("fetchNodes") === 1)
        wait(400)
        compare(subscribeHandler.callCount("fetchNodes"), 1)
    }

    function test_refreshIntervals() {
        const view = createView()
        const timer = part(view, "automaticSubscriptionRefreshTimer")
        verify(timer.running)
        compare(timer.interval, 300000)
        service.isConnected = true
        compare(timer.interval, 60000)
        auth.isInitializing = true
        verify(!timer.running)
    }

    // Subscriptions and the connected plan -----------------------------------

    function connectTo(expireTime) {
        subscribeHandler.results = {
            getSubscription: index => index === 0
                ? { id_string: "11", url: "https://sub.example/a", expire_time: expireTime }
                : ({})
        }
        subscribeHandler.subscriptionCount = 1
        subscribeHandler.hasFetchedNodes = true
        service.connectedSubscription = "https://sub.example/a"
        service.connectedSubscriptionIdString = "11"
        service.isConnected = true
    }

    function test_expiryDelay_data() {
        return [
            // The time until the expiry plus the second of grace, less
            // whatever passed while the test connected.
            { tag: "in 30 s", offset: 30000, low: 31000, high: 31000, lessElapsed: true },
            { tag: "ten minutes past", offset: -600000, low: 1000, high: 1000 },
            { tag: "in 40 days", offset: 40 * 86400000, low: 2147483647, high: 2147483647 },
            { tag: "no expiry", offset: null, low: -1, high: -1 },
        ]
    }

    function test_expiryDelay(data) {
        const view = createView()
        const before = Date.now()
        connectTo(data.offset === null ? 0 : before + data.offset)
        const elapsed = Date.now() - before
        const timer = part(view, "connectedSubscriptionExpiryTimer")
        if (data.low < 0) {
            verify(!timer.running)
            return
        }
        verify(timer.running)
        const low = data.lessElapsed ? data.low - elapsed : data.low
        verify(timer.interval >= low && timer.interval <= data.high,
               "interval " + timer.interval + ", " + elapsed + " ms elapsed")
    }

    // Once the refresh for a past expiry has been asked, a list that still
    // holds it does not bring the panel a request every second.
    function test_pastExpiryIsNotPolledEverySecond() {
        const view = createView()
        connectTo(Date.now() - 600000)
        const timer = part(view, "connectedSubscriptionExpiryTimer")
        compare(timer.interval, 1000)
        timer.stop()
        timer.triggered()
        compare(subscribeHandler.callCount("refreshNodesInBackground"), 2)
        subscribeHandler.subscriptionsChanged()
        verify(timer.running)
        compare(timer.interval, 60000)
        // A renewed plan is watched afresh.
        connectTo(Date.now() + 30000)
        subscribeHandler.subscriptionsChanged()
        verify(timer.interval <= 31100)
    }

    function test_healthIsReportedOnce() {
        const view = createView()
        connectTo(0)
        let issue = "subscription_expired"
        subscribeHandler.results = Object.assign({}, subscribeHandler.results, {
            connectionUsabilityIssueForSubscriptionIdString: () => issue })
        for (let i = 0; i < 3; ++i)
            subscribeHandler.connectionValidationSnapshotUpdated()
        compare(messageSpy.count, 1)
        compare(subscribeHandler.lastArgs("connectionUsabilityIssueForSubscriptionIdString"),
                ["https://sub.example/a", "11"])
        // The service's own report of the same issue shows nothing more.
        service.connectionFailed("subscription_expired")
        compare(messageSpy.count, 1)
        service.connectionFailed("no_remaining_traffic")
        compare(messageSpy.count, 2)
        issue = ""
        subscribeHandler.connectionValidationSnapshotUpdated()
        issue = "no_remaining_traffic"
        subscribeHandler.connectionValidationSnapshotUpdated()
        compare(messageSpy.count, 3)
    }

    function test_connectionFailures_data() {
        return [
            { tag: "stop failed", error: "Failed to stop VPN", key: "vpn_disconnect_failed",
              reason: "service_disconnect_failed" },
            { tag: "expired", error: "subscription_expired", key: "subscription_expired", reason: "" },
            { tag: "traffic", error: "no_remaining_traffic", key: "no_remaining_traffic", reason: "" },
            { tag: "unavailable", error: "subscription_unavailable", key: "subscription_unavailable",
              reason: "" },
            { tag: "verify failed", error: "subscription_verify_failed", key: "subscription_verify_failed",
              reason: "" },
            { tag: "cleanup in progress", error: "VPN cleanup is still in progress",
              key: "vpn_connection_failed", reason: "service_connection_failed" },
            { tag: "exiting", error: "application_exiting", key: "vpn_connection_failed",
              reason: "service_connection_failed" },
            { tag: "core process ended", error: "The proxy core process ended",
              key: "vpn_connection_failed", reason: "service_connection_failed" },
            { tag: "core process ended in TUN mode", error: "core_process_ended_tun",
              key: "error_connection_restart", reason: "service_connection_failed" },
        ]
    }

    function test_connectionFailures(data) {
        createView()
        service.connectionFailed(data.error)
        compare(messageSpy.count, 1)
        compare(firstMessage(),
                [Translations.t(data.key + "_title"), Translations.t(data.key + "_message")])
        compare(service.callCount("recordConnectionFailurePopup"), data.reason === "" ? 0 : 1)
        if (data.reason !== "")
            compare(service.lastArgs("recordConnectionFailurePopup"), ["main_view", data.reason])
    }

    // A subscription larger than the core process takes: the message names
    // its number of routes.
    function test_tooManyRoutes() {
        createView()
        service.connectionFailed("subscription_too_many_routes:40213")
        compare(messageSpy.count, 1)
        compare(firstMessage()[0], Translations.t("subscription_too_many_routes_title"))
        compare(firstMessage()[1],
                Translations.t("subscription_too_many_routes_message").arg("40213"))
        verify(firstMessage()[1].indexOf("40213") >= 0, firstMessage()[1])
        compare(service.lastArgs("recordConnectionFailurePopup"),
                ["main_view", "service_connection_failed"])
    }

    function test_fetchFailureWhileConnected_data() {
        return [
            { tag: "session expired", connected: true, error: "Invalid access", shown: true },
            { tag: "session required", connected: true, error: "Not logged in", shown: true },
            { tag: "timeout", connected: true, error: "Connection timed out", shown: false },
            { tag: "disconnected", connected: false, error: "Invalid access", shown: false },
        ]
    }

    function test_fetchFailureWhileConnected(data) {
        createView()
        service.isConnected = data.connected
        messageSpy.clear()
        subscribeHandler.connectionValidationRefreshFailed(data.error)
        subscribeHandler.fetchFailed(data.error)
        compare(messageSpy.count, data.shown ? 2 : 0)
        if (data.shown)
            compare(firstMessage(), [Translations.t("subscription_check_failed_title"),
                                     Translations.t("subscription_check_failed_message")])
    }

    function test_uploadCooldown_data() {
        return [
            { tag: "0 s", seconds: 0, minutes: 1 },
            { tag: "60 s", seconds: 60, minutes: 1 },
            { tag: "61 s", seconds: 61, minutes: 2 },
            { tag: "3600 s", seconds: 3600, minutes: 60 },
        ]
    }

    function test_uploadCooldown(data) {
        const view = createView()
        service.logUploadFailed("rate_limited", data.seconds)
        compare(firstMessage(),
                [Translations.t("upload_logs_title"),
                 Translations.t("upload_logs_cooldown").arg(data.minutes)])
        compare(view.uploadLogsFailureMessage("not_logged_in", 0), Translations.t("upload_logs_not_logged_in"))
        compare(view.uploadLogsFailureMessage("failed", 0), Translations.t("upload_logs_failed"))
    }

    function test_applicationActivated_data() {
        return [
            { tag: "signed out", signedIn: false, initializing: false, connected: false,
              background: 0, expiry: false },
            { tag: "initialising", signedIn: true, initializing: true, connected: false,
              background: 0, expiry: false },
            { tag: "signed in", signedIn: true, initializing: false, connected: false,
              background: 1, expiry: false },
            { tag: "connected", signedIn: true, initializing: false, connected: true,
              background: 1, expiry: true },
        ]
    }

    function test_applicationActivated(data) {
        const view = createView(data.signedIn)
        if (data.connected)
            connectTo(Date.now() + 30000)
        const timer = part(view, "connectedSubscriptionExpiryTimer")
        timer.stop()
        auth.isInitializing = data.initializing
        subscribeHandler.clearCalls()
        view.handleApplicationActivated()
        compare(subscribeHandler.callCount("refreshNodesInBackground"), data.background)
        compare(timer.running, data.expiry)
    }

    function test_menuRefresh_data() {
        return [
            { tag: "connected", connected: true, loading: false, fetch: 0, background: 1 },
            { tag: "disconnected", connected: false, loading: false, fetch: 1, background: 0 },
            { tag: "visible fetch running", connected: false, loading: true, fetch: 0, background: 0 },
        ]
    }

    function test_menuRefresh(data) {
        const view = createView()
        service.isConnected = data.connected
        subscribeHandler.isLoading = data.loading
        subscribeHandler.clearCalls()
        view.showMenuPage()
        compare(subscribeHandler.callCount("fetchNodes"), data.fetch)
        compare(subscribeHandler.callCount("refreshNodesInBackground"), data.background)
        if (data.fetch)
            verify(part(view, "subscriptionsPage").suppressNextFetchFailure)
    }
}
