import QtQuick
import QtTest
import appclient
import "../fixtures"

// How the connect page loads the account's subscriptions and reports the
// outcome: the deferred first load under its cover, a pull that joins a
// running fetch, where a failure is shown, the free-time claim, and what a
// sign-out resets.
TestCase {
    id: testCase
    name: "ConnectLoading"
    width: 400
    height: 700
    visible: true
    when: windowShown

    ConnectFixture { id: fixture }

    Component {
        id: pageComponent
        SubscriptionsPage { width: testCase.width; height: testCase.height }
    }

    SignalSpy { id: loginSpy; signalName: "loginRequested" }

    function init() {
        harness.resetStubs()
        auth.isLoggedIn = true
    }

    function createPage(active) {
        const page = createTemporaryObject(pageComponent, testCase, { active: !!active })
        verify(page)
        loginSpy.target = page
        loginSpy.clear()
        return page
    }

    function part(page, name) {
        const found = findChild(page, name)
        verify(found, name)
        return found
    }

    function covered(page) {
        return part(page, "pageLoadingOverlayLayer").visible
    }

    // A fetch as the service runs it: loading from the call on.
    function fetchStarts() {
        fixture.setResults(subscribeHandler, {
            fetchNodes: () => { subscribeHandler.isLoading = true; return true },
        })
    }

    function fetchEnds(outcome, error) {
        subscribeHandler.hasFetchedNodes = outcome === "fetched" || subscribeHandler.hasFetchedNodes
        if (outcome === "fetched")
            subscribeHandler.subscriptionsChanged()
        subscribeHandler.isLoading = false
        if (outcome === "fetched")
            subscribeHandler.nodesFetched()
        else if (outcome === "failed")
            subscribeHandler.fetchFailed(error || "Failed to fetch subscriptions")
    }

    // The first load ------------------------------------------------------------

    function test_dataAlreadyFetched() {
        subscribeHandler.hasFetchedNodes = true
        const page = createPage()
        page.active = true
        verify(!covered(page))
        verify(!part(page, "deferredSubscriptionRefreshTimer").running)
        wait(0)
        compare(subscribeHandler.callCount("fetchNodes"), 0)
    }

    function test_deferredFirstLoad() {
        fetchStarts()
        const page = createPage()
        page.active = true
        // The cover at once, the fetch a moment later.
        verify(covered(page))
        compare(subscribeHandler.callCount("fetchNodes"), 0)
        tryCompare(subscribeHandler, "isLoading", true, 5000)
        compare(subscribeHandler.callCount("fetchNodes"), 1)
        verify(covered(page))
        fetchEnds("fetched")
        verify(!covered(page))
        verify(!page.pendingInitialSubscriptionLoad)
    }

    // While the first list loads the page shows its loading face, not the
    // empty state's "No active plan" and "Purchase Plan"; one spinner, the
    // face's. How the first load ends decides what follows.
    function test_firstLoadShowsTheLoadingFace_data() {
        return [
            { tag: "a plan arrives", outcome: "fetched", plans: 1, shows: "subscriptionCardsList" },
            { tag: "no plan", outcome: "fetched", plans: 0, shows: "emptyStateFlickable" },
            { tag: "the fetch fails", outcome: "failed", plans: 0, shows: "emptyStateFlickable",
              error: true },
        ]
    }

    function test_firstLoadShowsTheLoadingFace(data) {
        fetchStarts()
        const page = createPage()
        page.active = true
        const face = part(page, "connectLoadingState")
        const empty = part(page, "emptyStateFlickable")
        const cards = part(page, "subscriptionCardsList")
        verify(covered(page))
        verify(face.visible)
        verify(!empty.visible && !cards.visible)
        verify(part(page, "connectLoadingIndicator").running)
        compare(part(page, "connectLoadingText").text, "Loading...")
        verify(!part(page, "pageLoadingOverlayIndicator").visible)
        // The cover holds the input without dimming the face.
        compare(part(page, "pageLoadingOverlaySheet").opacity, 0)
        tryCompare(subscribeHandler, "isLoading", true, 5000)
        verify(face.visible)
        if (data.plans > 0)
            fixture.useSubscriptions([fixture.record(1)])
        subscribeHandler.isLoading = true
        fetchEnds(data.outcome)
        verify(!covered(page))
        verify(!face.visible)
        verify(part(page, data.shows).visible)
        compare(part(page, "fetchErrorText").visible, !!data.error)
        // Later refreshes keep what the page shows.
        if (data.outcome === "fetched") {
            page.manualRefreshSubscriptions()
            verify(covered(page))
            verify(!face.visible)
            verify(part(page, data.shows).visible)
            verify(part(page, "pageLoadingOverlayIndicator").visible)
            compare(part(page, "pageLoadingOverlaySheet").opacity, 0.62)
        }
    }

    // Signed in and not yet fetched, the face shows even in the moment before
    // the load begins; signed out, the empty state invites sign-in.
    function test_faceOnlyForASignedInUser() {
        const page = createPage()
        verify(part(page, "connectLoadingState").visible)
        verify(!part(page, "emptyStateFlickable").visible)
        auth.isLoggedIn = false
        verify(!part(page, "connectLoadingState").visible)
        verify(part(page, "emptyStateFlickable").visible)
        compare(part(page, "emptyPowerStatusText").text, "Not signed in")
    }

    function test_leavingCancelsTheLoad() {
        const page = createPage()
        page.active = true
        verify(covered(page))
        page.active = false
        verify(!covered(page))
        verify(!part(page, "deferredSubscriptionRefreshTimer").running)
        compare(subscribeHandler.callCount("fetchNodes"), 0)
    }

    // The list is dropped for a new session while the page waits for it:
    // no outcome comes, and the cover must not stay over the window.
    function test_droppedFetchLiftsTheCover_data() {
        return [
            { tag: "first load", manual: false, refetch: 1 },
            { tag: "pull", manual: true, refetch: 0 },
        ]
    }

    function test_droppedFetchLiftsTheCover(data) {
        subscribeHandler.hasFetchedNodes = data.manual
        fetchStarts()
        const page = createPage(true)
        if (data.manual)
            page.manualRefreshSubscriptions()
        else
            page.ensureSubscriptionsLoaded()
        tryCompare(subscribeHandler, "isLoading", true, 5000)
        verify(covered(page))
        subscribeHandler.clearCalls()
        // What the service does when the session changes under a fetch.
        subscribeHandler.hasFetchedNodes = false
        subscribeHandler.isLoading = false
        subscribeHandler.subscriptionsChanged()
        tryVerify(() => !page.manualRefreshInProgress && !subscribeHandler.isLoading)
        if (data.refetch) {
            // The page loads again, under its cover, and the new fetch ends it.
            tryCompare(subscribeHandler, "isLoading", true, 5000)
            compare(subscribeHandler.callCount("fetchNodes"), 1)
            fetchEnds("fetched")
        }
        tryVerify(() => !covered(page))
        wait(0)
        compare(subscribeHandler.callCount("fetchNodes"), data.refetch)
    }

    // A pull ---------------------------------------------------------------------

    function test_pullJoinsARunningFetch() {
        subscribeHandler.hasFetchedNodes = true
        subscribeHandler.isLoading = true
        const page = createPage(true)
        page.suppressNextFetchFailure = true
        page.manualRefreshSubscriptions()
        verify(page.manualRefreshInProgress)
        verify(!page.suppressNextFetchFailure)
        verify(covered(page))
        const pull = part(page, "subscriptionsPullToRefresh")
        verify(!pull.enabled)
        verify(pull.refreshing)
        tryVerify(() => subscribeHandler.callCount("fetchNodes") === 1)
        // A second pull meanwhile starts nothing more.
        page.manualRefreshSubscriptions()
        wait(0)
        compare(subscribeHandler.callCount("fetchNodes"), 1)
        fetchEnds("failed", "Failed to fetch subscriptions")
        verify(!covered(page))
        compare(page.fetchErrorMessage, Translations.translateError("Failed to fetch subscriptions"))
    }

    function test_pullRefused_data() {
        return [
            { tag: "signed out", signedOut: true, started: false },
            { tag: "in transition", transition: true, started: false },
            { tag: "the fetch cannot start", fetchResult: false, started: true, cleared: true },
        ]
    }

    function test_pullRefused(data) {
        subscribeHandler.hasFetchedNodes = true
        const page = createPage(true)
        if (data.signedOut)
            auth.isLoggedIn = false
        if (data.transition)
            service.connectionTransitionActive = true
        if (data.fetchResult === false)
            fixture.setResults(subscribeHandler, { fetchNodes: false })
        page.manualRefreshSubscriptions()
        compare(page.manualRefreshInProgress, data.started)
        wait(0)
        compare(subscribeHandler.callCount("fetchNodes"), data.started ? 1 : 0)
        if (data.cleared)
            verify(!page.manualRefreshInProgress)
    }

    // Failures ---------------------------------------------------------------------

    function test_fetchFailure_data() {
        return [
            { tag: "a phrase outside the table: as it came, above the card",
              error: "Subscription service under maintenance",
              inline: "Subscription service under maintenance", toast: null },
            { tag: "a known phrase: its text above the card", error: "Too many requests.",
              inline: Translations.t("error_rate_limited"), toast: null },
            { tag: "timed out: toast", error: "Connection timed out",
              inline: "", toast: ["Connection error", "Please restart the app and try again."] },
            { tag: "no server: toast", error: "Unable to connect to server",
              inline: "", toast: ["Connection error", "Please restart the app and try again."] },
            { tag: "session expired: toast", error: "Invalid access", inline: "",
              toast: ["Sign-in required", "Your session is no longer valid. Please sign in again."] },
            { tag: "the main view's own fetch", error: "Failed to fetch subscriptions", suppressed: true,
              inline: "", toast: null },
        ]
    }

    function test_fetchFailure(data) {
        subscribeHandler.hasFetchedNodes = true
        const page = createPage(true)
        page.fetchErrorMessage = "Earlier failure"
        page.suppressNextFetchFailure = !!data.suppressed
        subscribeHandler.fetchFailed(data.error)
        const flash = part(page, "claimFlash")
        compare(page.fetchErrorMessage, data.suppressed ? "Earlier failure" : data.inline)
        compare(part(page, "fetchErrorText").visible, page.fetchErrorMessage !== "")
        compare(flash.active, !!data.toast)
        if (data.toast) {
            compare([flash.title, flash.message], data.toast)
            verify(!flash.success)
        }
        verify(!page.suppressNextFetchFailure)
        // Only the next failure is swallowed; a fetch that succeeds clears the line.
        subscribeHandler.nodesFetched()
        compare(page.fetchErrorMessage, "")
    }

    // The free-time claim -----------------------------------------------------------

    function test_claimRemaining_data() {
        return [
            { tag: "0 s", seconds: 0, text: "You can claim again in 1m." },
            { tag: "1 s", seconds: 1, text: "You can claim again in 1m." },
            { tag: "61 s", seconds: 61, text: "You can claim again in 2m." },
            { tag: "3600 s", seconds: 3600, text: "You can claim again in 1h." },
            { tag: "3601 s", seconds: 3601, text: "You can claim again in 1h 1m." },
            { tag: "5400 s", seconds: 5400, text: "You can claim again in 1h 30m." },
            { tag: "missing", seconds: undefined, text: "You can claim again in 1m." },
        ]
    }

    function test_claimRemaining(data) {
        compare(createPage().formatClaimRemaining(data.seconds), data.text)
    }

    function test_claim_data() {
        return [
            { tag: "claimed", outcome: "claimed", success: true,
              toast: ["Free plan claimed", "Your free plan is ready. Choose a route and connect."] },
            { tag: "cooldown", outcome: "unavailable", seconds: 3601,
              toast: ["Free plan unavailable", "You can claim again in 1h 1m."] },
            { tag: "unavailable", outcome: "unavailable", seconds: 0,
              toast: ["Free plan unavailable",
                      "Free plan time can only be claimed when you do not have an active plan."] },
            { tag: "timed out", outcome: "failed", error: "Connection timed out",
              toast: ["Connection error", "Please restart the app and try again."] },
            { tag: "session expired", outcome: "failed", error: "invalid access",
              toast: ["Sign-in required", "Your session is no longer valid. Please sign in again."] },
            { tag: "other failure", outcome: "failed", error: "Claim window closed",
              toast: ["Claim failed", "Claim window closed"] },
            { tag: "no outcome", outcome: "none", toast: null },
        ]
    }

    function test_claim(data) {
        subscribeHandler.hasFetchedNodes = true
        const page = createPage(true)
        const during = []
        fixture.setResults(subscribeHandler, {
            claimFreeSubscription: () => {
                // The call blocks; the button shows the claim meanwhile and a
                // second tap does nothing.
                during.push([page.claimFreeInProgress, part(page, "freeTimeLabel").text,
                             part(page, "freeTimeButton").enabled])
                page.claimFreePlan()
                if (data.outcome === "claimed")
                    subscribeHandler.freeSubscriptionClaimed()
                else if (data.outcome === "unavailable")
                    subscribeHandler.freeSubscriptionClaimUnavailable(data.seconds)
                else if (data.outcome === "failed")
                    subscribeHandler.freeSubscriptionClaimFailed(data.error)
                return data.outcome === "claimed"
            },
        })
        mouseClick(part(page, "freeTimeButton"))
        compare(subscribeHandler.callCount("claimFreeSubscription"), 1)
        compare(during, [[true, "Processing...", false]])
        verify(!page.claimFreeInProgress)
        const flash = part(page, "claimFlash")
        compare(flash.active, !!data.toast)
        if (data.toast) {
            compare([flash.title, flash.message], data.toast)
            compare(flash.success, !!data.success)
        }
        verify(part(page, "freeTimeButton").enabled)
    }

    function test_claimWhileSignedOut() {
        auth.isLoggedIn = false
        const page = createPage(true)
        mouseClick(part(page, "freeTimeButton"))
        compare(loginSpy.count, 1)
        compare(subscribeHandler.callCount("claimFreeSubscription"), 0)
        verify(!page.claimFreeInProgress)
    }

    // Sign-out -------------------------------------------------------------------------

    function test_signOutResetsThePage() {
        const plan = fixture.record(1)
        fixture.useSubscriptions([plan])
        service.hasPrivileges = false
        const page = createPage(true)
        page.connectWithPrivilegeCheck(plan.url, function() {})
        const dialog = part(page, "elevationDialog")
        tryCompare(dialog, "opened", true)
        page.nodePickerOpen = true
        page.claimFreeInProgress = true
        page.manualRefreshInProgress = true
        page.pendingInitialSubscriptionLoad = true
        page.fetchErrorMessage = "Failed to fetch subscriptions"
        page.queuePendingSubscriptionSwitch(plan.url)
        page.connectedSubscriptionSnapshot = plan
        service.clearCalls()

        auth.isLoggedIn = false
        tryCompare(dialog, "visible", false)
        verify(service.callCount("clearPendingConnection") >= 1)
        compare([page.nodePickerOpen, page.claimFreeInProgress, page.manualRefreshInProgress,
                 page.pendingInitialSubscriptionLoad, page.fetchErrorMessage, page.pendingSubscriptionSwitchUrl,
                 page.pendingConnectSubscriptionUrl],
                [false, false, false, false, "", "", ""])
        compare(page.connectedSubscriptionSnapshot, {})
        verify(!covered(page))
    }
}
