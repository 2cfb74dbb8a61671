import QtQuick
import QtTest
import appclient
import "../fixtures"

// When the store page loads, defers, forces or drops its data, the loading
// cover, the pull-down refresh, sign-out, and the traffic reset of the
// account's first subscription.
TestCase {
    id: testCase
    name: "StoreFrame"
    width: 400
    height: 800
    visible: true
    when: windowShown

    Component {
        id: pageComponent
        StorePage { width: 400; height: 800 }
    }

    StoreFixture { id: fixture }

    function init() {
        harness.resetStubs()
        fixture.plans = [fixture.plan(1, "VIP", { replacement: 10 })]
        fixture.paymentMethods = [fixture.method(2, "Alipay", "alipay")]
        fixture.purchasableIds = null
        auth.isLoggedIn = true
    }

    function createPage() {
        fixture.install()
        const page = createTemporaryObject(pageComponent, testCase)
        verify(page)
        return page
    }

    function part(page, name) {
        const found = findChild(page, name)
        verify(found, name)
        return found
    }

    function firstSubscription(idString) {
        subscribeHandler.results = {
            getSubscription: () => ({ id: Number(idString), id_string: idString, subscribe_id: 1,
                                      replacement: 0, can_reset_traffic: true })
        }
        subscribeHandler.subscriptionCount = 1
        subscribeHandler.subscriptionsChanged()
    }

    function test_firstVisitLoads() {
        const page = createPage()
        store.hasStoreData = false
        store.hasPurchaseEligibility = false
        page.active = true
        verify(page.pendingPageRefresh)
        verify(page.showingPageLoading)
        verify(part(page, "storeLoadingOverlay").active)
        compare(subscribeHandler.callCount("ensureNodesLoaded"), 1)
        compare(subscriptionPresentation.callCount("ensureLoaded"), 1)
        compare(store.callCount("ensureStoreData"), 0)
        tryVerify(() => store.callCount("ensureStoreData") === 1)
        verify(!page.pendingPageRefresh)
        // The cover stays while the store loads without data.
        store.isLoading = true
        verify(page.showingPageLoading)
        store.isLoading = false
        store.hasStoreData = true
        store.storeDataChanged()
        verify(!page.showingPageLoading)
    }

    function test_leavingCancelsTheDeferredLoad() {
        const page = createPage()
        store.hasStoreData = false
        page.active = true
        const timer = part(page, "deferredStoreRefreshTimer")
        verify(timer.running)
        page.active = false
        verify(!timer.running)
        verify(!page.pendingPageRefresh)
        verify(!page.showingPageLoading)
        // A timer that still fires while the menu is open loads nothing.
        page.active = true
        page.menuOpen = true
        timer.stop()
        timer.triggered()
        compare(store.callCount("ensureStoreData"), 0)
        verify(!page.pendingPageRefresh)
    }

    function test_returningWithDataClearsTheChoice() {
        const page = createPage()
        page.active = true
        page.selectPlanOption({ subscribe_id: 1, quantity: 1 })
        const dialog = part(page, "noRefundDialog")
        tryCompare(dialog, "opened", true)
        page.proceedAfterNoRefundConfirmation()
        part(page, "purchaseDrawer").close()
        compare(page.selectedCheckoutPlanId, 1)
        page.active = false
        page.active = true
        compare(page.selectedCheckoutPlanId, 0)
        compare(page.selectedCatalogGroupId, "plan:1")
        verify(!part(page, "deferredStoreRefreshTimer").running)
        verify(!page.showingPageLoading)
        compare(store.callCount("ensureStoreData") + store.callCount("refreshStoreData"), 0)
    }

    function test_pullDownRefresh_data() {
        return [
            { tag: "a load starts", started: true },
            { tag: "no load could start", started: false },
        ]
    }

    function test_pullDownRefresh(data) {
        const page = createPage()
        page.active = true
        fixture.answer("refreshStoreData", data.started)
        const pull = part(page, "storePullToRefresh")
        verify(pull.enabled)
        pull.refreshRequested()
        verify(page.manualRefreshInProgress)
        verify(page.showingPageLoading)
        verify(!pull.enabled)
        // A second pull while it runs changes nothing.
        page.manualRefreshStoreData()
        tryVerify(() => store.callCount("refreshStoreData") === 1)
        compare(subscribeHandler.callCount("fetchNodes"), 1)
        compare(page.manualRefreshInProgress, data.started)
        store.subscriptionsChanged()
        verify(!page.manualRefreshInProgress)
        verify(!page.showingPageLoading)
    }

    function test_manualRefreshDroppedWhenLeft() {
        const page = createPage()
        page.active = true
        page.manualRefreshStoreData()
        page.active = false
        wait(0)
        compare(subscribeHandler.callCount("fetchNodes"), 0)
        compare(store.callCount("refreshStoreData"), 0)
    }

    function test_reloadOnSignIn_data() {
        return [
            { tag: "sign-in, shown", signal: "loginSucceeded", active: true },
            { tag: "session restored, shown", signal: "sessionRestored", active: true },
            { tag: "sign-in, another page", signal: "loginSucceeded", active: false },
            { tag: "session restored, another page", signal: "sessionRestored", active: false },
        ]
    }

    // A sign-in or a restored session reloads the store while it is shown,
    // deferred as any first visit; another page's sign-in loads nothing here.
    function test_reloadOnSignIn(data) {
        const page = createPage()
        store.hasStoreData = false
        page.active = data.active
        const timer = part(page, "deferredStoreRefreshTimer")
        timer.stop()
        page.pendingPageRefresh = false
        store.clearCalls()
        subscriptionPresentation.clearCalls()
        auth[data.signal]()
        compare(page.pendingPageRefresh, data.active)
        compare(timer.running, data.active)
        compare(subscriptionPresentation.callCount("ensureLoaded"), data.active ? 1 : 0)
        if (data.active)
            tryVerify(() => store.callCount("ensureStoreData") === 1)
        compare(store.callCount("ensureStoreData"), data.active ? 1 : 0)
        compare(store.callCount("refreshStoreData"), 0)
    }

    function test_unavailableReasonGoesWithTheErrorLine_data() {
        return [
            { tag: "sign-out" },
            { tag: "another tab" },
            { tag: "the traffic reset" },
            { tag: "the sign-in toast" },
            { tag: "an order" },
        ]
    }

    // A choice dropped by a new purchase policy leaves its reason for the
    // catalogue that follows; once the error line was emptied for any
    // reason, a later good catalogue must not bring that reason back.
    function test_unavailableReasonGoesWithTheErrorLine(data) {
        fixture.plans = [fixture.plan(1, "VIP", { replacement: 10 }), fixture.plan(2, "Plus"),
                         fixture.plan(3, "Max")]
        const page = createPage()
        page.active = true
        store.paymentMethodsChanged()
        firstSubscription("55")
        page.selectPlanOption({ subscribe_id: 1, quantity: 1 })
        page.proceedAfterNoRefundConfirmation()
        part(page, "purchaseDrawer").close()
        compare(page.selectedCheckoutPlanId, 1)

        fixture.purchasableIds = [2, 3]
        store.purchaseEligibilityRevision += 1
        compare(page.selectedCheckoutPlanId, 0)
        const errorLine = part(page, "storeErrorText")
        compare(errorLine.text, "This plan or duration is unavailable. Refresh this page and try again.")

        if (data.tag === "sign-out") {
            auth.isLoggedIn = false
        } else if (data.tag === "another tab") {
            compare(page.selectedCatalogGroupId, "plan:2")
            page.selectCatalogGroup("plan:3")
        } else if (data.tag === "the traffic reset") {
            fixture.purchasableIds = null
            page.openResetTrafficCheckout()
            verify(page.resetTrafficMode)
        } else if (data.tag === "the sign-in toast") {
            page.showAuthExpiredFlash("")
        } else {
            page.purchaseInProgress = true
            store.orderCreated("ORD-1")
        }
        // The sign-out leaves the line to the sign-in page that covers it.
        if (data.tag !== "sign-out")
            compare(errorLine.text, "")

        fixture.purchasableIds = null
        store.subscriptionsChanged()
        compare(errorLine.text, "")
    }

    Component {
        id: viewComponent
        MainView { width: 400; height: 800 }
    }

    function visibleCovers() {
        const content = testCase.Window.window.contentItem
        return Array.from(content.children).filter(child => child.objectName === "pageLoadingOverlayLayer"
                                       && child.visible).length
    }

    function test_coverBeforeTheStorePageWasShown_data() {
        return [
            { tag: "store page never shown", shownBefore: false },
            { tag: "store page shown before", shownBefore: true },
        ]
    }

    // Pages are made when first shown; the store's cover over another page
    // must not wait for that.
    function test_coverBeforeTheStorePageWasShown(data) {
        fixture.install()
        store.hasStoreData = false
        const view = createTemporaryObject(viewComponent, testCase)
        verify(view)
        if (data.shownBefore) {
            view.currentSection = 1
            tryVerify(() => findChild(view, "storePage") !== null)
        }
        view.currentSection = 4
        compare(findChild(view, "storePage") !== null, data.shownBefore)
        tryVerify(() => visibleCovers() === 0, 5000, "no cover before the load")
        store.isLoading = true
        tryVerify(() => visibleCovers() === 1, 5000, "one cover while the store loads without data")
        store.hasStoreData = true
        store.isLoading = false
        tryVerify(() => visibleCovers() === 0, 5000, "the cover goes with the load")
    }

    function test_signOut() {
        const page = createPage()
        page.active = true
        firstSubscription("55")
        verify(part(page, "resetTrafficCard").visible)
        page.selectPlanOption({ subscribe_id: 1, quantity: 1 })
        page.showPaymentOverlay("waiting", "")
        auth.isLoggedIn = false
        auth.isLoggedInChanged()
        compare([page.selectedCheckoutPlanId, page.selectedCatalogPlanId], [0, 0])
        compare(page.selectedCatalogGroupId, "")
        verify(!page.resetTrafficOptionVisible)
        compare(page.currentUserSubscription, {})
        verify(!part(page, "resetTrafficCard").visible)
        tryCompare(part(page, "noRefundDialog"), "visible", false)
        // The overlay is the user's to close.
        verify(page.paymentOverlayOpen)
        compare(page.paymentState, "waiting")
    }

    function test_firstSubscriptionChanges_data() {
        return [
            { tag: "a new token of the same subscription", next: "55", kept: true },
            { tag: "another subscription", next: "56", kept: false },
        ]
    }

    function test_firstSubscriptionChanges(data) {
        const page = createPage()
        page.active = true
        store.paymentMethodsChanged()
        firstSubscription("55")
        page.openResetTrafficCheckout()
        const dialog = part(page, "noRefundDialog")
        tryCompare(dialog, "opened", true)
        verify(page.resetTrafficMode)
        firstSubscription(data.next)
        compare(page.resetTrafficMode, data.kept)
        if (!data.kept)
            tryCompare(dialog, "visible", false)
    }

    // Before the payment methods arrive.
    function test_resetCardNeedsAPaymentMethod() {
        const methods = fixture.paymentMethods
        fixture.paymentMethods = []
        const page = createPage()
        page.active = true
        firstSubscription("55")
        const mouse = part(page, "resetTrafficMouse")
        compare(page.selectedPaymentIndex, -1)
        verify(!mouse.enabled)
        compare(mouse.cursorShape, Qt.ArrowCursor)
        fixture.paymentMethods = methods
        fixture.install()
        store.paymentMethodsChanged()
        verify(mouse.enabled)
        compare(mouse.cursorShape, Qt.PointingHandCursor)
    }
}
