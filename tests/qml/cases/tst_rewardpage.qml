import QtQuick
import QtTest
import appclient
import "../fixtures"

// The rewards page against the stand-ins: what it shows signed out, loading
// and with a plan, why a redemption is refused, the balance order through to
// its completion, catalogue changes while confirming or ordering, store
// failures, and the invite code on the clipboard.
TestCase {
    id: testCase
    name: "RewardPage"
    width: 400
    height: 800
    visible: true
    when: windowShown

    Component {
        id: pageComponent
        RewardPage { width: 400; height: 800 }
    }

    Component {
        id: pasteTarget
        TextEdit { width: 100; height: 20 }
    }

    StoreFixture { id: fixture }

    SignalSpy { id: loginSpy; signalName: "loginRequested" }

    function init() {
        harness.resetStubs()
        fixture.plans = [fixture.plan(3, "VIP", { unit_price: 15 })]
        fixture.paymentMethods = []
        fixture.purchasableIds = null
        loginSpy.clear()
    }

    function cleanup() {
        Translations.currentLanguage = "en"
    }

    // Signed in with 20 points and the invite code, the catalogue in place;
    // the balance order settles at once, as the store announces it.
    function createPage(signedIn) {
        auth.isLoggedIn = signedIn === undefined ? true : signedIn
        auth.userBalance = 20
        auth.userReferCode = "KV8C2X"
        fixture.install()
        fixture.answer("createBalanceOrder", () => { store.orderCreated("BAL-1"); return true })
        fixture.answer("checkoutOrder", orderNo => { store.balanceCheckoutCompleted(orderNo); return true })
        const page = createTemporaryObject(pageComponent, testCase)
        verify(page)
        loginSpy.target = page
        page.active = true
        waitForRendering(page)
        return page
    }

    function part(page, name) {
        const found = findChild(page, name)
        verify(found, name)
        return found
    }

    // A mark that a timer takes back after 1.6 s (the copied code, a refused
    // redeem) is held while the test looks at it, since a loaded machine can
    // outlast the 1.6 s in one look; the test lets it go with the timer's
    // triggered signal.
    function heldResetTimer(page, name) {
        const timer = part(page, name)
        verify(timer.running, name + " runs")
        compare(timer.interval, 1600)
        timer.stop()
        return timer
    }

    function drawerPart(page, name) {
        const found = findChild(part(page, "redeemCheckoutDrawer").contentItem, name)
        verify(found, name)
        return found
    }

    function openedDrawer(page) {
        mouseClick(part(page, "redeemButton"))
        const drawer = part(page, "redeemCheckoutDrawer")
        tryCompare(drawer, "opened", true)
        return drawer
    }

    // What the page shows ------------------------------------------------------

    function test_states_data() {
        return [
            { tag: "signed out", signedIn: false, storeData: true, eligible: true, plans: true,
              label: "--", cost: "--", redeem: true, balance: "Log in to view your reward points.",
              title: "Please log in", invite: "Log In" },
            { tag: "loading", signedIn: true, storeData: false, eligible: true, plans: false,
              label: "Loading...", cost: "Loading...", redeem: false, balance: "20.00",
              title: "My Invite Code", invite: "Share Now" },
            { tag: "eligibility unknown", signedIn: true, storeData: true, eligible: false, plans: true,
              label: "We could not verify your current plan. Refresh this page before purchasing.",
              cost: "We could not verify your current plan. Refresh this page before purchasing.",
              redeem: false, balance: "20.00", title: "My Invite Code", invite: "Share Now" },
            { tag: "nothing to redeem", signedIn: true, storeData: true, eligible: true, plans: false,
              label: "This plan or duration is unavailable. Refresh this page and try again.",
              cost: "This plan or duration is unavailable. Refresh this page and try again.",
              redeem: false, balance: "20.00", title: "My Invite Code", invite: "Share Now" },
            { tag: "a plan to redeem", signedIn: true, storeData: true, eligible: true, plans: true,
              label: "Monthly Pass", cost: "15 points", redeem: true, balance: "20.00",
              title: "My Invite Code", invite: "Share Now" },
        ]
    }

    function test_states(data) {
        fixture.purchasableIds = data.plans ? null : []
        const page = createPage(data.signedIn)
        store.hasStoreData = data.storeData
        store.hasPurchaseEligibility = data.eligible
        store.purchaseEligibilityRevision += 1
        compare(part(page, "optionLabel").text, data.label)
        compare(part(page, "optionCost").text, data.cost)
        compare(part(page, "redeemButton").enabled, data.redeem)
        compare(part(page, "pointsBalanceText").text, data.balance)
        compare(part(page, "inviteTitle").text, data.title)
        compare(part(page, "inviteActionButton").text, data.invite)
        compare(part(page, "inviteCodeText").visible, data.signedIn)
        compare(part(page, "inviteLoginHint").visible, !data.signedIn)
        compare(part(page, "rewardPullToRefresh").enabled, data.signedIn)
    }

    function test_offerTexts_data() {
        return [
            { tag: "a month", unit: "Month", price: 15, language: "en", label: "Monthly Pass", cost: "15 points" },
            { tag: "a year", unit: "Year", price: 150, language: "en", label: "1 yr", cost: "150 points" },
            { tag: "a year in Chinese", unit: "Year", price: 150, language: "zh", label: "1年" },
            { tag: "weeks", unit: "weeks", price: 3.5, language: "en", label: "1 wk", cost: "3.50 points" },
            { tag: "days in Chinese", unit: "天", price: 1, language: "zh-Hant", label: "1天" },
            { tag: "no rule matches", unit: " NoLimit ", price: 12.5, language: "en", label: "1 NoLimit",
              cost: "12.50 points" },
        ]
    }

    function test_offerTexts(data) {
        fixture.plans = [fixture.plan(3, "VIP", { unit_time: data.unit, unit_price: data.price })]
        const page = createPage()
        Translations.currentLanguage = data.language
        compare(part(page, "optionLabel").text, data.label)
        if (data.cost)
            compare(part(page, "optionCost").text, data.cost)
    }

    function test_balanceText_data() {
        return [
            { tag: "0", balance: 0, text: "0.00" },
            { tag: "1234.5", balance: 1234.5, text: "1234.50" },
        ]
    }

    function test_balanceText(data) {
        const page = createPage()
        auth.userBalance = data.balance
        compare(part(page, "pointsBalanceText").text, data.text)
    }

    // Refusals -------------------------------------------------------------------

    function test_refusals_data() {
        const failed = "Redemption failed"
        return [
            { tag: "signed out", signedIn: false, login: 1 },
            { tag: "store data still loading", storeData: false, title: failed, text: "Loading...",
              loads: true },
            { tag: "eligibility not known", eligible: false, title: failed,
              text: "We could not verify your current plan. Refresh this page before purchasing.",
              loads: true, nodes: true },
            { tag: "one unit not sold", unsupported: true, title: failed,
              text: "This plan or duration is unavailable. Refresh this page and try again." },
            { tag: "too few points", balance: 14.99, title: failed, text: "Insufficient balance",
              button: "Insufficient balance", insufficient: true },
            { tag: "no balance method", balanceMethod: false, title: failed, text: "Redemption unavailable",
              button: "Redemption unavailable", unavailable: true },
            { tag: "just enough points", balance: 15, drawer: true },
        ]
    }

    function test_refusals(data) {
        const page = createPage(data.signedIn !== false)
        if (data.storeData === false) {
            store.hasStoreData = false
            fixture.purchasableIds = []
            store.purchaseEligibilityRevision += 1
        }
        if (data.eligible === false) {
            store.hasPurchaseEligibility = false
            store.purchaseEligibilityRevision += 1
        }
        if (data.unsupported)
            fixture.answer("supportsPlanQuantity", () => false)
        if (data.balance !== undefined)
            auth.userBalance = data.balance
        if (data.balanceMethod === false)
            store.hasBalancePaymentMethod = false
        store.clearCalls()
        subscribeHandler.clearCalls()
        page.redeemSelectedPlan()
        const flash = part(page, "redeemFlash")
        const drawer = part(page, "redeemCheckoutDrawer")
        compare(loginSpy.count, data.login || 0)
        compare(flash.active, data.title !== undefined)
        if (data.title)
            compare([flash.title, flash.message, flash.success], [data.title, data.text, false])
        compare(store.callCount("ensureStoreData"), data.loads ? 1 : 0)
        compare(subscribeHandler.callCount("ensureNodesLoaded"), data.nodes ? 1 : 0)
        compare(page.redeemBalanceInsufficient, data.insufficient === true)
        compare(page.redeemBalanceUnavailable, data.unavailable === true)
        if (data.button) {
            const reset = heldResetTimer(page, "redeemBalanceResetTimer")
            const button = part(page, "redeemButton")
            compare(button.text, data.button)
            tryCompare(button.background, "color", Theme.dangerColor)
            reset.triggered()
            tryCompare(page, "redeemBalanceInsufficient", false)
            tryCompare(page, "redeemBalanceUnavailable", false)
            compare(button.text, "Redeem")
        }
        if (data.drawer)
            tryCompare(drawer, "opened", true)
        else
            verify(!drawer.visible)
    }

    function test_bothRefusalMarks() {
        const page = createPage()
        page.redeemBalanceInsufficient = true
        page.redeemBalanceUnavailable = true
        compare(part(page, "redeemButton").text, "Redemption unavailable")
    }

    // The balance order ------------------------------------------------------

    function test_redeemFlow() {
        const page = createPage()
        const drawer = openedDrawer(page)
        verify(drawer.pointsMode)
        compare(drawer.planTitle, "VIP · Monthly Pass")
        compare(drawer.planSubtitle, "15 points")
        compare(drawerPart(page, "pointsRemainingValue").text, "5 points")
        verify(drawer.canSubmit)
        auth.clearCalls()
        mouseClick(drawerPart(page, "submitButton"))
        compare(store.lastArgs("createBalanceOrder"), [3, 1])
        // The order number alone: no device.
        compare(store.lastArgs("checkoutOrder")[0], "BAL-1")
        compare(store.lastArgs("checkoutOrder")[1], undefined)
        verify(!page.redeemCheckoutInProgress)
        tryCompare(drawer, "visible", false)
        const flash = part(page, "redeemFlash")
        compare([flash.title, flash.message, flash.success],
                ["Redeemed", "Your subscription was redeemed. Refreshing your plan now...", true])
        compare(auth.callCount("refreshUserInfo"), 1)
        compare(subscribeHandler.callCount("fetchNodes"), 1)
    }

    function test_ordersOfOtherPages() {
        const page = createPage()
        store.orderCreated("STORE-1")
        store.balanceCheckoutCompleted("STORE-1")
        compare(store.callCount("checkoutOrder"), 0)
        verify(!part(page, "redeemFlash").active)
    }

    // A balance order that the panel wants paid some other way: the redeem
    // ends instead of staying in progress until sign-out.
    function test_checkoutWithALink() {
        const page = createPage()
        fixture.answer("checkoutOrder", () => {
            store.checkoutReady("https://pay.example.com/BAL-1", "url", "", "", "")
            return true
        })
        const drawer = openedDrawer(page)
        mouseClick(drawerPart(page, "submitButton"))
        verify(!page.redeemCheckoutInProgress)
        compare(drawer.errorMessage, "Redemption unavailable")
        compare(part(page, "redeemFlash").title, "Redemption failed")
        compare(harness.openedUrls, [])
        // Submitting works again.
        verify(drawerPart(page, "submitButton").enabled)
    }

    // A plan change while confirming or ordering -----------------------------

    function changedPlan() {
        return [fixture.plan(3, "VIP", { unit_price: 18 })]
    }

    function test_planChangesWhileConfirming() {
        const page = createPage()
        const drawer = openedDrawer(page)
        // Another plan's change leaves the redemption alone.
        fixture.reload([fixture.plans[0], fixture.plan(4, "Other")])
        verify(drawer.opened)
        fixture.reload(changedPlan())
        tryCompare(drawer, "visible", false)
        compare(page.redeemPlanSnapshot, {})
        const flash = part(page, "redeemFlash")
        compare([flash.title, flash.message],
                ["Redemption failed", "This plan or duration is unavailable. Refresh this page and try again."])
    }

    function test_planChangesWhileOrdering() {
        const page = createPage()
        fixture.answer("createBalanceOrder", () => {
            fixture.reload(changedPlan())
            store.operationFailed("Insufficient balance")
            return false
        })
        const drawer = openedDrawer(page)
        mouseClick(drawerPart(page, "submitButton"))
        // The order owned the snapshot: the drawer stays with its error.
        verify(drawer.opened)
        verify(!page.redeemCheckoutInProgress)
        compare(drawer.errorMessage, Translations.translateError("Insufficient balance"))
        verify(!drawer.canSubmit)
        compare(page.redeemPlanSnapshot.unit_price, 15)
        // The next change closes it.
        store.purchaseEligibilityRevision += 1
        tryCompare(drawer, "visible", false)
        compare(part(page, "redeemFlash").message,
                "This plan or duration is unavailable. Refresh this page and try again.")
    }

    // Store failures -------------------------------------------------------------

    function test_failures_data() {
        return [
            { tag: "time-out while ordering", during: "order", error: "Connection timed out",
              title: "Connection error", text: "Please restart the app and try again.", drawer: false,
              drawerError: "" },
            { tag: "time-out of another load", during: "idle", error: "Unable to connect to server",
              title: "Connection error", text: "Please restart the app and try again.", drawer: false,
              drawerError: "" },
            { tag: "a load failing with nothing open", during: "idle", error: "Too many requests",
              drawer: false, drawerError: "" },
            { tag: "sign-in expired while ordering", during: "order", error: "invalid access",
              title: "Sign-in required", text: "Your session is no longer valid. Please sign in again.",
              drawer: false, drawerError: "" },
            { tag: "refused while ordering", during: "order", error: "Balance payment method is unavailable",
              title: "Redemption failed", text: Translations.translateError("Balance payment method is unavailable"),
              drawer: true, drawerError: Translations.translateError("Balance payment method is unavailable") },
            { tag: "a load failing while confirming", during: "confirm", error: "plan sold out",
              title: "Redemption failed", text: "plan sold out", drawer: true, drawerError: "plan sold out" },
        ]
    }

    function test_failures(data) {
        const page = createPage()
        fixture.answer("createBalanceOrder", () => { store.operationFailed(data.error); return false })
        const drawer = part(page, "redeemCheckoutDrawer")
        if (data.during !== "idle")
            openedDrawer(page)
        if (data.during === "order")
            mouseClick(drawerPart(page, "submitButton"))
        else
            store.operationFailed(data.error)
        verify(!page.redeemCheckoutInProgress)
        const flash = part(page, "redeemFlash")
        compare(flash.active, data.title !== undefined)
        if (data.title)
            compare([flash.title, flash.message], [data.title, data.text])
        compare(drawer.errorMessage, data.drawerError)
        if (data.drawer)
            verify(drawer.opened)
        else
            tryCompare(drawer, "visible", false)
    }

    function test_signOutWhileOrdering() {
        const page = createPage()
        fixture.answer("createBalanceOrder", () => {
            auth.isLoggedIn = false
            auth.isLoggedInChanged()
            store.orderCreated("BAL-LATE")
            store.balanceCheckoutCompleted("BAL-LATE")
            return false
        })
        const drawer = openedDrawer(page)
        mouseClick(drawerPart(page, "submitButton"))
        verify(!page.redeemCheckoutInProgress)
        compare(page.redeemPlanSnapshot, {})
        compare(store.callCount("checkoutOrder"), 0)
        verify(!part(page, "redeemFlash").active)
        tryCompare(drawer, "visible", false)
    }

    // Invite code ----------------------------------------------------------------

    function test_inviteCodeCopy() {
        const page = createPage()
        const button = part(page, "inviteActionButton")
        mouseClick(button)
        const reset = heldResetTimer(page, "copiedResetTimer")
        verify(page.inviteCopied)
        compare(button.text, "Copied")
        tryCompare(button.background, "color", Theme.successColor)
        const target = createTemporaryObject(pasteTarget, testCase)
        target.paste()
        compare(target.text, "KV8C2X")
        reset.triggered()
        tryCompare(page, "inviteCopied", false)
        compare(button.text, "Share Now")
    }

    function test_inviteCodeMissing() {
        const page = createPage()
        auth.userReferCode = ""
        const button = part(page, "inviteActionButton")
        verify(!button.enabled)
        compare(part(page, "inviteCodeText").text, "Invite code is loading...")
        page.copyInviteCode()
        verify(!page.inviteCopied)
    }

    function test_signedOutInviteAsksForSignIn() {
        const page = createPage(false)
        const button = part(page, "inviteActionButton")
        verify(button.enabled)
        mouseClick(button)
        compare(loginSpy.count, 1)
        verify(!page.inviteCopied)
        mouseClick(part(page, "redeemButton"))
        compare(loginSpy.count, 2)
    }

    // Loading --------------------------------------------------------------------

    function test_loading() {
        const page = createPage()
        // Asked for once per sign-in, not on every visit.
        compare(auth.callCount("refreshUserInfo"), 1)
        compare(store.callCount("ensureStoreData"), 1)
        page.active = false
        page.active = true
        compare(auth.callCount("refreshUserInfo"), 1)
        compare(store.callCount("ensureStoreData"), 2)
        auth.loginSucceeded()
        compare(auth.callCount("refreshUserInfo"), 2)

        // The pull-down refresh: the cover until the first store answer.
        part(page, "rewardPullToRefresh").refreshRequested()
        verify(page.manualRefreshInProgress)
        verify(part(page, "rewardLoadingOverlay").active)
        page.manualRefreshRewards()
        tryVerify(() => store.callCount("refreshStoreData") === 1)
        compare(auth.callCount("refreshUserInfo"), 3)
        compare(subscribeHandler.callCount("fetchNodes"), 1)
        store.paymentMethodsChanged()
        verify(!page.manualRefreshInProgress)
    }
}
