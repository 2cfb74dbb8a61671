import QtQuick
import QtTest
import appclient
import "../fixtures"

// The connect page's own state: which record is the live connection's,
// which one the page displays (and the copy it keeps of the connected plan),
// the prompt for each connection issue, and the two store dialogs.
TestCase {
    id: testCase
    name: "ConnectState"
    width: 600
    height: 700
    visible: true
    when: windowShown

    ConnectFixture { id: fixture }

    Component {
        id: pageComponent
        SubscriptionsPage { width: testCase.width; height: testCase.height }
    }

    SignalSpy { id: messageSpy; signalName: "showMessage" }
    SignalSpy { id: storeSpy; signalName: "openStoreRequested" }

    function init() {
        harness.resetStubs()
        auth.isLoggedIn = true
        messageSpy.clear()
        storeSpy.clear()
    }

    function createPage(properties) {
        const page = createTemporaryObject(pageComponent, testCase, properties || {})
        verify(page)
        messageSpy.target = page
        storeSpy.target = page
        return page
    }

    function part(page, name) {
        const found = findChild(page, name)
        verify(found, name)
        return found
    }

    // Identity ---------------------------------------------------------------

    function test_identityMatch_data() {
        return [
            { tag: "ids decide, URLs differ", connectedUrl: "u1", connectedId: "42",
              url: "other", id: "42", matches: true },
            { tag: "ids decide, URLs equal", connectedUrl: "u1", connectedId: "42",
              url: "u1", id: "43", matches: false },
            { tag: "no connected id: URL", connectedUrl: "u1", connectedId: "",
              url: "u1", id: "42", matches: true },
            { tag: "no record id: URL", connectedUrl: "u1", connectedId: "42",
              url: "u1", id: "", matches: true },
            { tag: "URLs differ without ids", connectedUrl: "u1", connectedId: "",
              url: "u2", id: "", matches: false },
            { tag: "empty connected URL", connectedUrl: "", connectedId: "",
              url: "", id: "", matches: false },
            { tag: "not connected", connectedUrl: "u1", connectedId: "42", connected: false,
              url: "u1", id: "42", matches: false },
        ]
    }

    function test_identityMatch(data) {
        const page = createPage()
        service.connectedSubscription = data.connectedUrl
        service.connectedSubscriptionIdString = data.connectedId
        service.isConnected = data.connected === undefined ? true : data.connected
        compare(page.subscriptionMatchesConnected(data.url, data.id), data.matches)
    }

    function test_indexLookup() {
        const page = createPage()
        const first = fixture.record(1)
        const second = fixture.record(2, { url: first.url })
        const noId = fixture.record(0, { url: "https://panel.example.com/api/subscribe?token=x" })
        fixture.useSubscriptions([first, second, noId])
        // The id decides when given, even against a URL that an earlier
        // record has.
        compare(page.subscriptionIndexForIdentity(first.url, "2"), 1)
        compare(page.subscriptionIndexForIdentity(first.url, ""), 0)
        compare(page.subscriptionIndexForIdentity(noId.url, ""), 2)
        compare(page.subscriptionIndexForIdentity(first.url, "9"), -1)
        compare(page.subscriptionIndexForIdentity("", ""), -1)
    }

    // The displayed subscription and the copy of the connected one ----------

    function test_displayFollowsTheConnection() {
        const page = createPage()
        const a = fixture.record(1)
        const b = fixture.record(2)
        fixture.useSubscriptions([a, b])
        compare(page.displaySubscriptionIndex(), 0)

        fixture.connectTo(b)
        compare(page.displaySubscriptionIndex(), 1)
        compare(page.displaySubscriptionData().id_string, "2")
        compare(page.connectedSubscriptionSnapshot.id_string, "2")
        verify(page.hasConnectedSubscriptionSnapshot)

        // A refresh drops the connected plan (it ran out while its tunnel
        // runs): the page keeps showing the copy, also with nothing else listed.
        fixture.useSubscriptions([])
        compare(page.displaySubscriptionIndex(), -1)
        compare(page.displaySubscriptionData().id_string, "2")
        verify(page.hasDisplaySubscription)

        // The connection ends: the copy no longer counts and goes.
        service.isConnected = false
        verify(!page.hasDisplaySubscription)
        compare(page.connectedSubscriptionSnapshot, {})
        fixture.useSubscriptions([a, b])
        compare(page.displaySubscriptionIndex(), 0)
    }

    function test_connectedToAnUnlistedSubscription() {
        const page = createPage()
        fixture.useSubscriptions([fixture.record(1)])
        fixture.connectTo(fixture.record(7))
        verify(!page.hasConnectedSubscriptionSnapshot)
        compare(page.displaySubscriptionIndex(), 0)
        fixture.useSubscriptions([])
        verify(!page.hasDisplaySubscription)
        compare(page.displaySubscriptionData(), {})
    }

    // A copy left from an earlier connection does not stand for another one.
    function test_staleCopyDoesNotCount() {
        const page = createPage()
        const a = fixture.record(1)
        fixture.useSubscriptions([a])
        fixture.connectTo(a)
        compare(page.connectedSubscriptionSnapshot.id_string, "1")
        fixture.useSubscriptions([])
        fixture.connectTo(fixture.record(2))
        verify(!page.hasConnectedSubscriptionSnapshot)
        verify(!page.hasDisplaySubscription)
    }

    function test_loadingStateNeedsASignedInUser_data() {
        return [
            { tag: "initialising", set: { initializing: true }, signedIn: true, loading: true },
            { tag: "first fetch", set: { fetching: true }, signedIn: true, loading: true },
            { tag: "refetch after a completed fetch", set: { fetching: true, fetched: true },
              signedIn: true, loading: false },
            { tag: "signed out while fetching", set: { fetching: true, initializing: true },
              signedIn: false, loading: false },
        ]
    }

    function test_loadingStateNeedsASignedInUser(data) {
        const page = createPage()
        auth.isLoggedIn = data.signedIn
        auth.isInitializing = !!data.set.initializing
        subscribeHandler.isLoading = !!data.set.fetching
        subscribeHandler.hasFetchedNodes = !!data.set.fetched
        compare(page.showingSubscriptionLoadingState, data.loading)
        compare(part(page, "pageLoadingOverlayLayer").visible, data.loading)
    }

    // Prompts for connection issues -------------------------------------------

    function test_issuePrompt_data() {
        return [
            { tag: "none", issue: "", result: false, message: null, dialog: false },
            { tag: "no traffic", issue: "no_remaining_traffic", result: true, message: null,
              dialog: true },
            { tag: "expired", issue: "subscription_expired", result: true,
              message: ["Plan expired",
                        "Your current plan has expired. Please renew or choose another valid plan."] },
            { tag: "changed", issue: "subscription_changed", result: true,
              message: ["Subscription updated", "Your available subscription changed. Please "
                        + "disconnect and reconnect to use the latest active plan."] },
            { tag: "unavailable", issue: "subscription_unavailable", result: true,
              message: ["Subscription unavailable", "The active subscription is no longer "
                        + "available. Please refresh or choose another plan."] },
            { tag: "not verified", issue: "subscription_verify_failed", result: true,
              message: ["Could not verify subscription", "We could not verify your current "
                        + "subscription. Please disconnect and refresh your subscription."] },
            { tag: "unknown code", issue: "Failed to prepare VPN route", result: true,
              message: ["Could not verify subscription", "We could not verify your current "
                        + "subscription. Please disconnect and refresh your subscription."] },
        ]
    }

    function test_issuePrompt(data) {
        const page = createPage()
        compare(page.showSubscriptionConnectionIssue(data.issue), data.result)
        compare(messageSpy.count, data.message ? 1 : 0)
        if (data.message)
            compare([messageSpy.signalArguments[0][0], messageSpy.signalArguments[0][1]], data.message)
        const dialog = part(page, "noRemainingTrafficDialog")
        compare(dialog.visible, !!data.dialog)
        if (data.dialog) {
            compare(part(dialog.contentItem, "promptTitle").text, "No remaining traffic")
            dialog.close()
        }
    }

    function test_noRouteMessage() {
        const page = createPage()
        page.showNoAvailableRoute()
        compare(messageSpy.count, 1)
        compare([messageSpy.signalArguments[0][0], messageSpy.signalArguments[0][1]],
                ["No route available",
                 "No route is available for your current plan. Please try again later or purchase a plan."])
    }

    // The store dialogs --------------------------------------------------------

    function test_dialogWidth_data() {
        return [
            { tag: "narrow page", pageWidth: 336, width: 288 },
            { tag: "just under", pageWidth: 467, width: 419 },
            { tag: "from 468 up", pageWidth: 468, width: 420 },
            { tag: "wide page", pageWidth: 600, width: 420 },
        ]
    }

    function test_dialogWidth(data) {
        const page = createPage()
        page.width = data.pageWidth
        for (const name of ["vipUpgradeDialog", "noRemainingTrafficDialog"]) {
            const dialog = part(page, name)
            dialog.open()
            tryCompare(dialog, "opened", true)
            compare(dialog.width, data.width)
            // Centred on the page.
            fuzzyCompare(dialog.x + dialog.width / 2, data.pageWidth / 2, 1)
            fuzzyCompare(dialog.y + dialog.height / 2, page.height / 2, 1)
            dialog.close()
            tryCompare(dialog, "visible", false)
        }
    }

    function test_dialogCloses_data() {
        return [
            { tag: "vip: press outside", dialog: "vipUpgradeDialog", act: "outside", open: true },
            { tag: "vip: Escape", dialog: "vipUpgradeDialog", act: "escape", open: false },
            { tag: "vip: Cancel", dialog: "vipUpgradeDialog", act: "vipUpgradeCancelButton", open: false },
            { tag: "vip: cross", dialog: "vipUpgradeDialog", act: "vipUpgradeCancelButtonClose",
              open: false },
            { tag: "traffic: press outside", dialog: "noRemainingTrafficDialog", act: "outside", open: true },
            { tag: "traffic: Escape", dialog: "noRemainingTrafficDialog", act: "escape", open: false },
            { tag: "traffic: Cancel", dialog: "noRemainingTrafficDialog", act: "noTrafficCancelButton",
              open: false },
            { tag: "traffic: cross", dialog: "noRemainingTrafficDialog",
              act: "noTrafficCancelButtonClose", open: false },
        ]
    }

    function test_dialogCloses(data) {
        const page = createPage()
        page.nodePickerOpen = true
        const dialog = part(page, data.dialog)
        dialog.open()
        tryCompare(dialog, "opened", true)
        if (data.act === "outside")
            mouseClick(page, 5, 5)
        else if (data.act === "escape")
            keyClick(Qt.Key_Escape)
        else
            mouseClick(part(dialog.contentItem, data.act))
        tryCompare(dialog, "visible", data.open)
        // Nothing else happens.
        compare(storeSpy.count, 0)
        verify(page.nodePickerOpen)
    }

    function test_storeButton_data() {
        return [
            { tag: "vip", dialog: "vipUpgradeDialog", button: "vipUpgradeStoreButton", picker: true },
            { tag: "traffic", dialog: "noRemainingTrafficDialog", button: "noTrafficStoreButton",
              picker: true },
            { tag: "picker closed", dialog: "noRemainingTrafficDialog", button: "noTrafficStoreButton",
              picker: false },
        ]
    }

    function test_storeButton(data) {
        const page = createPage()
        page.nodePickerOpen = data.picker
        const dialog = part(page, data.dialog)
        // The dialog and the picker are both closed when the store opens.
        let stateAtStore = null
        page.openStoreRequested.connect(() => stateAtStore = [dialog.visible, page.nodePickerOpen])
        dialog.open()
        tryCompare(dialog, "opened", true)
        mouseClick(part(dialog.contentItem, data.button))
        compare(storeSpy.count, 1)
        tryCompare(dialog, "visible", false)
        verify(!page.nodePickerOpen)
        verify(stateAtStore !== null)
        compare(stateAtStore, [false, false])
    }
}
