import QtQuick
import QtTest
import appclient
import "../fixtures"

// The store's money path against the stand-ins: confirmation, quote, coupon,
// order, checkout and the link handed to the web browser; where failures
// land; and the payment overlay's polling until the order is decided.
TestCase {
    id: testCase
    name: "StoreCheckout"
    width: 400
    height: 800
    visible: true
    when: windowShown

    Component {
        id: pageComponent
        StorePage { width: 400; height: 800 }
    }

    StoreFixture { id: fixture }

    readonly property string orderNo: "ORD-7"
    readonly property string payLink: "https://pay.example.com/checkout/ORD-7"

    function init() {
        harness.resetStubs()
        harness.clearOpenedUrls()
        fixture.plans = [fixture.plan(1, "VIP", {
            quantities: [1, 3], discount: [{ quantity: 3, discount: 95 }],
            price_options: [fixture.option(1, 15), fixture.option(3, 45, 42.75)] })]
        fixture.paymentMethods = [fixture.method(2, "Alipay", "alipay"), fixture.method(4, "WeChat Pay", "wechat")]
        fixture.purchasableIds = null
        auth.isLoggedIn = true
    }

    // The store page, active, with the payment methods announced, and the
    // stand-in answering quotes, orders and checkouts as the store does:
    // the signals of a blocking call arrive before it returns.
    function createPage() {
        fixture.install()
        fixture.answer("preCreateOrder", (planId, quantity, paymentId, coupon) => {
            const option = fixture.planById(planId).price_options.find(entry => entry.quantity === quantity)
            store.couponDiscount = coupon === "WELCOME" ? 3 : 0
            store.calculatedPrice = option.total_price
            store.calculatedAmount = option.total_price - store.couponDiscount
            return true
        })
        fixture.answer("createOrder", () => { store.orderCreated(orderNo); return true })
        fixture.answer("createResetTrafficOrder", () => { store.orderCreated(orderNo); return true })
        fixture.answer("checkoutOrder", () => {
            store.checkoutReady(payLink, "url", "", "", "")
            return true
        })
        const page = createTemporaryObject(pageComponent, testCase)
        verify(page)
        page.active = true
        store.paymentMethodsChanged()
        compare(page.selectedPaymentIndex, 0)
        // Clicks need the rows where they are drawn.
        waitForRendering(page)
        return page
    }

    function part(page, name) {
        const found = findChild(page, name)
        verify(found, name)
        return found
    }

    function drawerPart(page, name) {
        const found = findChild(part(page, "purchaseDrawer").contentItem, name)
        verify(found, name)
        return found
    }

    // A click on a price option, the confirmation's button: the drawer opens.
    function chooseOption(page, planId, quantity) {
        mouseClick(part(page, "storePlanOption-" + planId + "-" + quantity))
        confirm(page)
    }

    function confirm(page) {
        const dialog = part(page, "noRefundDialog")
        tryCompare(dialog, "opened", true)
        mouseClick(findChild(dialog.contentItem, "noRefundUnderstandButton"))
    }

    function openedDrawer(page) {
        const drawer = part(page, "purchaseDrawer")
        tryCompare(drawer, "opened", true)
        return drawer
    }

    // The whole purchase as far as the opened payment link.
    function purchase(page) {
        chooseOption(page, 1, 3)
        const drawer = openedDrawer(page)
        mouseClick(drawerPart(page, "submitButton"))
        // Until it has slid out, the modal drawer still takes the clicks.
        tryCompare(drawer, "visible", false)
    }

    // Purchase path -------------------------------------------------------------

    function test_purchasePath() {
        const page = createPage()
        chooseOption(page, 1, 3)
        const drawer = openedDrawer(page)
        // The quote is in place when the drawer opens.
        compare(store.lastArgs("preCreateOrder"), [1, 3, 2, ""])
        compare(drawer.planTitle, "VIP · 3 Months")
        compare(drawer.planSubtitle, "¥42.75")
        compare(drawerPart(page, "totalValue").text, "¥42.75")
        verify(drawer.canSubmit)
        verify(findChild(part(page, "storePlanOption-1-3"), "storePlanOptionMark").checked)

        mouseClick(drawerPart(page, "submitButton"))
        compare(store.lastArgs("createOrder"), [1, 3, 2, ""])
        compare(store.lastArgs("checkoutOrder"), [orderNo, ""])
        compare(harness.openedUrls, [payLink])
        compare(page.paymentState, "waiting")
        verify(part(page, "paymentOverlay").visible)
        compare(part(page, "paymentOrderNumber").text, orderNo)
        verify(part(page, "paymentReturnButton").visible)
        compare(store.lastArgs("fetchOrderStatus"), [orderNo])
        verify(part(page, "paymentPollTimer").running)
        verify(!page.purchaseInProgress)
        compare(page.paymentLinkCooldownSecondsRemaining, 30)
        tryCompare(drawer, "visible", false)
    }

    function test_trafficResetPath() {
        subscribeHandler.results = {
            getSubscription: () => ({ id: 55, id_string: "55", subscribe_id: 1, replacement: 10,
                                      can_reset_traffic: true })
        }
        subscribeHandler.subscriptionCount = 1
        const page = createPage()
        subscribeHandler.subscriptionsChanged()
        verify(page.canResetCurrentTraffic)
        mouseClick(part(page, "resetTrafficCard"))
        confirm(page)
        const drawer = openedDrawer(page)
        verify(page.resetTrafficMode)
        compare(store.callCount("preCreateOrder"), 0)
        compare(drawer.planTitle, "Reset current plan traffic")
        compare(drawer.planSubtitle, "¥10.00")
        verify(!drawerPart(page, "couponRow").visible)
        mouseClick(drawerPart(page, "submitButton"))
        compare(store.lastArgs("createResetTrafficOrder"), [55, 2])
        compare(harness.openedUrls, [payLink])
    }

    function test_leavingTheConfirmation_data() {
        return [
            { tag: "plan, Escape", reset: false, how: "escape" },
            { tag: "plan, Cancel", reset: false, how: "noRefundCancelButton" },
            { tag: "plan, close button", reset: false, how: "dialogCloseButton" },
            { tag: "plan, a press beside it", reset: false, how: "outside" },
            { tag: "reset, Escape", reset: true, how: "escape" },
            { tag: "reset, Cancel", reset: true, how: "noRefundCancelButton" },
        ]
    }

    // Every way out of the notice but agreeing ends the choice, as
    // cancelling the checkout does: no plan stays ticked with nothing open.
    function test_leavingTheConfirmation(data) {
        subscribeHandler.results = {
            getSubscription: () => ({ id: 55, id_string: "55", subscribe_id: 1, replacement: 10,
                                      can_reset_traffic: true })
        }
        subscribeHandler.subscriptionCount = 1
        const page = createPage()
        subscribeHandler.subscriptionsChanged()
        mouseClick(part(page, data.reset ? "resetTrafficCard" : "storePlanOption-1-3"))
        const dialog = part(page, "noRefundDialog")
        tryCompare(dialog, "opened", true)
        verify(data.reset ? page.resetTrafficMode : page.selectedCheckoutPlanId === 1)
        if (data.how === "escape")
            keyClick(Qt.Key_Escape)
        else if (data.how === "outside")
            mouseClick(testCase, 5, 5)
        else
            mouseClick(findChild(dialog.contentItem, data.how))
        tryCompare(dialog, "visible", false)
        compare(page.resetTrafficMode, false)
        compare(page.selectedCheckoutPlanId, 0)
        compare(page.pendingCheckoutMode, "")
        verify(!findChild(part(page, "storePlanOption-1-3"), "storePlanOptionMark").checked)
        verify(!part(page, "resetTrafficCheck").checked)
        verify(!part(page, "purchaseDrawer").visible)
        compare(store.callCount("preCreateOrder"), 0)
    }

    function test_checkAtTheAgreeButton_data() {
        return [
            { tag: "the plan changed meanwhile", reset: false },
            { tag: "the reset is no longer offered", reset: true },
        ]
    }

    // The agree button checks the choice once more: one that went invalid
    // while the notice was read ends the checkout with the reason, and
    // nothing is quoted or opened.
    function test_checkAtTheAgreeButton(data) {
        subscribeHandler.results = {
            getSubscription: () => ({ id: 55, id_string: "55", subscribe_id: 1, replacement: 10,
                                      can_reset_traffic: true })
        }
        subscribeHandler.subscriptionCount = 1
        const page = createPage()
        subscribeHandler.subscriptionsChanged()
        mouseClick(part(page, data.reset ? "resetTrafficCard" : "storePlanOption-1-3"))
        const dialog = part(page, "noRefundDialog")
        tryCompare(dialog, "opened", true)
        if (data.reset)
            page.resetTrafficOptionVisible = false
        else
            page.checkoutPlanSignature = "a plan that was sold before"
        mouseClick(findChild(dialog.contentItem, "noRefundUnderstandButton"))
        tryCompare(dialog, "visible", false)
        compare(page.selectedCheckoutPlanId, 0)
        compare(page.resetTrafficMode, false)
        compare(part(page, "storeErrorText").text,
                "This plan or duration is unavailable. Refresh this page and try again.")
        compare(store.callCount("preCreateOrder"), 0)
        verify(!part(page, "purchaseDrawer").visible)
        verify(!part(page, "purchaseDrawer").opened)
    }

    function test_coupons() {
        const page = createPage()
        chooseOption(page, 1, 3)
        const drawer = openedDrawer(page)
        const field = drawerPart(page, "couponField")
        field.text = " WELCOME "
        mouseClick(drawerPart(page, "applyCouponButton"))
        compare(store.lastArgs("preCreateOrder"), [1, 3, 2, "WELCOME"])
        compare(page.appliedCoupon, "WELCOME")
        verify(drawerPart(page, "discountRow").visible)
        compare(drawerPart(page, "totalValue").text, "¥39.75")

        // A refused coupon leaves the accepted one and its totals in force.
        fixture.answer("preCreateOrder", () => { store.operationFailed("coupon does not exist"); return false })
        field.text = "BOGUS"
        mouseClick(drawerPart(page, "applyCouponButton"))
        compare(drawer.errorMessage, "Invalid coupon code")
        compare(page.appliedCoupon, "WELCOME")
        verify(page.checkoutPreviewValid)
        compare(drawerPart(page, "totalValue").text, "¥39.75")
        // Typing clears the error; the order carries the accepted coupon.
        mouseClick(field)
        keyClick(Qt.Key_A)
        compare(drawer.errorMessage, "")
        mouseClick(drawerPart(page, "submitButton"))
        compare(store.lastArgs("createOrder"), [1, 3, 2, "WELCOME"])
    }

    function test_paymentMethodClicks() {
        const page = createPage()
        chooseOption(page, 1, 3)
        openedDrawer(page)
        const quotes = store.callCount("preCreateOrder")
        // The selected method with a valid quote: nothing to ask.
        mouseClick(drawerPart(page, "paymentButton-0"))
        compare(store.callCount("preCreateOrder"), quotes)
        mouseClick(drawerPart(page, "paymentButton-1"))
        compare(page.selectedPaymentIndex, 1)
        compare(store.lastArgs("preCreateOrder"), [1, 3, 4, ""])
        verify(page.checkoutPreviewValid)
        // A shorter list that loses the chosen row falls back to the first
        // one and asks again.
        fixture.paymentMethods = [fixture.method(9, "Bank", "bank")]
        fixture.install()
        store.paymentMethodsChanged()
        compare(page.selectedPaymentIndex, 0)
        compare(store.lastArgs("preCreateOrder"), [1, 3, 9, ""])
    }

    // Methods the store fetched before the page was made (the rewards page
    // loads them for a redemption) are chosen from as well: the first is
    // selected and the traffic reset can be bought.
    function test_methodsFetchedBeforeThePage() {
        subscribeHandler.results = {
            getSubscription: () => ({ id: 55, id_string: "55", subscribe_id: 1, replacement: 10,
                                      can_reset_traffic: true })
        }
        subscribeHandler.subscriptionCount = 1
        fixture.install()
        const page = createTemporaryObject(pageComponent, testCase)
        verify(page)
        page.active = true
        compare(page.selectedPaymentIndex, 0)
        subscribeHandler.subscriptionsChanged()
        waitForRendering(page)
        mouseClick(part(page, "resetTrafficCard"))
        tryCompare(part(page, "noRefundDialog"), "opened", true)
        verify(page.resetTrafficMode)
    }

    // Which link opens --------------------------------------------------------

    function test_linkChoice_data() {
        const a = "https://a.example/1", b = "https://b.example/2"
        const q = "https://q.example/3", s = "https://s.example/4"
        return [
            { tag: "the checkout link first", links: [a, "url", b, q, s], chosen: a },
            { tag: "then the pay link", links: ["", "url", b, q, s], chosen: b },
            { tag: "a QR text only for the qr type", links: ["", "qr", "", q, s], chosen: q },
            { tag: "a QR text of another type is skipped", links: ["", "url", "", q, s], chosen: s },
            { tag: "a QR text alone of another type", links: ["", "url", "", q, ""], chosen: "" },
            { tag: "nothing", links: ["", "url", "", "", ""], chosen: "" },
            { tag: "plain http is no link", links: ["http://a.example/1", "url", b, "", ""], chosen: b },
            { tag: "an app scheme is no link", links: ["", "url", "", "", "alipays://platformapi/start"],
              chosen: "" },
            { tag: "script is no link", links: ["javascript:alert(1)", "url", "", "", ""], chosen: "" },
            { tag: "no host", links: ["https:///pay", "url", "https://:443/pay", "", "https://user@/x"],
              chosen: "" },
            { tag: "white space", links: ["https://pay.example/a b", "url", "https://pay.example/\n", "", ""],
              chosen: "" },
            { tag: "user, port and an IPv6 host", links: ["https://u@[::1]:8443/p", "url", "", "", ""],
              chosen: "https://u@[::1]:8443/p" },
        ]
    }

    function test_linkChoice(data) {
        const page = createPage()
        const [checkoutUrl, type, payUrl, qrCode, urlScheme] = data.links
        compare(page.checkoutUrlForPlatform(checkoutUrl, type, payUrl, qrCode, urlScheme), data.chosen)
    }

    function test_noUsableLink() {
        const page = createPage()
        fixture.answer("checkoutOrder", () => {
            store.checkoutReady("", "url", "", "https://q.example/3", "alipays://pay")
            return true
        })
        purchase(page)
        compare(harness.openedUrls, [])
        verify(!page.paymentOverlayOpen)
        verify(!page.purchaseInProgress)
        tryCompare(part(page, "storeErrorText"), "visible", true)
        compare(part(page, "storeErrorText").text, "Checkout link is unavailable. Please try again.")
    }

    // The checkout came back without an answer (the session changed while it
    // waited): the overlay must not stay in "opening" with no way out.
    function test_checkoutWithoutAnswer() {
        const page = createPage()
        fixture.answer("checkoutOrder", () => false)
        purchase(page)
        compare(page.paymentState, "failed")
        verify(!page.purchaseInProgress)
        compare(part(page, "paymentOverlayMessage").text, "Something went wrong. Please try again.")
        verify(part(page, "paymentOkButton").visible)
        mouseClick(part(page, "paymentOkButton"))
        verify(!page.paymentOverlayOpen)
        compare(page.paymentState, "idle")
    }

    // A checkout the store settled from the balance: a success, never the
    // "checkout without answer" failure.
    function test_settledBalanceOrder() {
        const page = createPage()
        fixture.answer("checkoutOrder", orderNo => { store.balanceCheckoutCompleted(orderNo); return true })
        purchase(page)
        compare(page.paymentState, "success")
        compare(part(page, "paymentOverlayTitle").text, "Payment successful")
        verify(!page.purchaseInProgress)
        compare(harness.openedUrls, [])
        compare(auth.callCount("refreshUserInfo"), 1)
        compare(store.callCount("refreshStoreData"), 1)
        // Another page's settled order changes nothing here.
        mouseClick(part(page, "paymentOkButton"))
        store.balanceCheckoutCompleted("BAL-9")
        verify(!page.paymentOverlayOpen)
    }

    // No browser: the order stands, the overlay says why nothing opened,
    // offers the link to copy, and follows the payment.
    function test_browserCannotOpenThePaymentPage() {
        const page = createPage()
        harness.setUrlOpeningRefused(true)
        ignoreWarning(new RegExp("No such method"))
        purchase(page)
        compare(harness.openedUrls, [])
        compare(page.paymentState, "waiting")
        verify(part(page, "paymentOverlay").visible)
        compare(part(page, "paymentOverlayTitle").text, "Payment in progress")
        verify(part(page, "paymentOverlayMessage").text.startsWith("No web browser could open the payment page."),
               part(page, "paymentOverlayMessage").text)
        const field = part(page, "paymentLinkField")
        verify(field.visible)
        compare(field.text, payLink)
        compare(store.lastArgs("fetchOrderStatus"), [orderNo])
        verify(part(page, "paymentPollTimer").running)

        const copy = part(page, "paymentLinkCopyButton")
        mouseClick(copy)
        compare(copy.text, "Copied")
        const paste = createTemporaryQmlObject("import QtQuick; TextEdit { width: 200; height: 20 }", testCase)
        paste.paste()
        compare(paste.text, payLink)

        store.orderStatusUpdated(orderNo, 2)
        compare(page.paymentState, "success")
        mouseClick(part(page, "paymentOkButton"))
        compare(page.paymentLinkToCopy, "")
    }

    // A method that adds a fee names it; a disabled "Purchase" says why.
    function test_paymentFeeAndDisabledReason() {
        const page = createPage()
        fixture.answer("preCreateOrder", (planId, quantity, paymentId) => {
            store.calculatedPrice = 45
            store.feeAmount = paymentId === 4 ? 0.43 : 0
            store.calculatedAmount = 42.75 + store.feeAmount
            return true
        })
        chooseOption(page, 1, 3)
        const drawer = openedDrawer(page)
        verify(!drawerPart(page, "feeRow").visible)
        compare(drawerPart(page, "totalValue").text, "¥42.75")
        verify(!drawerPart(page, "submitDisabledReason").visible)

        mouseClick(drawerPart(page, "paymentButton-1"))
        verify(drawerPart(page, "paymentButton-1").selected)
        verify(findChild(drawerPart(page, "paymentButton-1"), "paymentCheck").checked)
        verify(!findChild(drawerPart(page, "paymentButton-0"), "paymentCheck").checked)
        verify(drawerPart(page, "feeRow").visible)
        compare(drawerPart(page, "feeValue").text, "+¥0.43")
        compare(drawerPart(page, "totalValue").text, "¥43.18")

        // A refused quote leaves "Purchase" disabled, and says why.
        fixture.answer("preCreateOrder", () => false)
        mouseClick(drawerPart(page, "paymentButton-0"))
        verify(!drawerPart(page, "submitButton").enabled)
        const reason = drawerPart(page, "submitDisabledReason")
        verify(reason.visible)
        compare(reason.text, "The price could not be confirmed. Choose the payment method again to retry.")
        verify(!drawerPart(page, "feeRow").visible)
    }

    function test_otherPagesOrders() {
        const page = createPage()
        store.orderCreated("REWARD-1")
        store.checkoutReady(payLink, "url", "", "", "")
        compare(store.callCount("checkoutOrder"), 0)
        compare(harness.openedUrls, [])
        verify(!page.paymentOverlayOpen)
    }

    // Stale quotes ------------------------------------------------------------

    function test_staleQuote_data() {
        return [
            { tag: "the choice was dropped meanwhile", change: page => page.clearSelectedPlan(),
              drawer: false },
            { tag: "the payment methods changed meanwhile", change: page => {
                  fixture.paymentMethods = [fixture.method(9, "Bank", "bank")]
                  fixture.install()
                  store.paymentMethodsChanged()
              }, drawer: true },
            { tag: "the plan's terms changed meanwhile", change: page => fixture.reload([
                  fixture.plan(1, "VIP", { quantities: [1, 3], discount: [{ quantity: 3, discount: 90 }],
                                           price_options: [fixture.option(1, 15), fixture.option(3, 45, 40.5)] })]),
              drawer: false },
        ]
    }

    function test_staleQuote(data) {
        const page = createPage()
        fixture.answer("preCreateOrder", () => {
            data.change(page)
            store.calculatedPrice = 45
            store.calculatedAmount = 1
            return true
        })
        chooseOption(page, 1, 3)
        compare(store.callCount("preCreateOrder"), 1)
        verify(!page.hasOrderPreview)
        verify(!page.checkoutPreviewValid)
        verify(!page.previewLoading)
        compare(page.checkoutPreviewAmount, 0)
        const drawer = part(page, "purchaseDrawer")
        if (data.drawer) {
            tryCompare(drawer, "opened", true)
            verify(!drawer.canSubmit)
            compare(drawer.planSubtitle, "¥42.75")
        } else {
            wait(0)
            verify(!drawer.visible)
        }
    }

    // Where failures land ------------------------------------------------------

    function test_failureRouting_data() {
        const timeoutText = "Please restart the app and try again."
        return [
            { tag: "ordering: a refusal", during: "order", error: "Too many requests",
              place: "overlay", text: Translations.translateError("Too many requests") },
            { tag: "ordering: a server message", during: "order", error: "plan sold out",
              place: "overlay", text: "plan sold out" },
            { tag: "ordering: time-out", during: "order", error: "Connection timed out",
              place: "flash", title: "Connection error", text: timeoutText,
              overlay: "Something went wrong. Please try again." },
            { tag: "ordering: sign-in expired", during: "order", error: "invalid access",
              place: "flash", title: "Sign-in required",
              text: "Your session is no longer valid. Please sign in again.",
              overlay: "Something went wrong. Please try again." },
            { tag: "checking out: no link", during: "checkout", error: "No checkout URL in response",
              place: "overlay", text: "Checkout link is unavailable. Please try again." },
            { tag: "coupon: refused", during: "coupon", error: "coupon not found",
              place: "drawer", text: "Invalid coupon code" },
            { tag: "coupon: another failure", during: "coupon", error: "Server error, please try again later",
              place: "drawer", text: Translations.translateError("Server error, please try again later") },
            { tag: "quote: plan gone", during: "quote", error: "store_plan_unavailable",
              place: "drawer", text: "This plan or duration is unavailable. Refresh this page and try again." },
            { tag: "loading: catalogue incomplete", during: "idle", error: "store_catalog_incomplete",
              place: "inline", text: Translations.translateError("store_catalog_incomplete") },
            { tag: "loading: connection lost", during: "idle", error: "Unable to connect to server",
              place: "flash", title: "Connection error", text: timeoutText },
            { tag: "inactive page", during: "inactive", error: "store_catalog_incomplete", place: "nowhere" },
        ]
    }

    function test_failureRouting(data) {
        const page = createPage()
        const fail = () => { store.operationFailed(data.error); return false }
        if (data.during === "order") {
            fixture.answer("createOrder", fail)
            purchase(page)
        } else if (data.during === "checkout") {
            fixture.answer("checkoutOrder", fail)
            purchase(page)
        } else if (data.during === "coupon" || data.during === "quote") {
            chooseOption(page, 1, 3)
            openedDrawer(page)
            fixture.answer("preCreateOrder", fail)
            if (data.during === "coupon") {
                drawerPart(page, "couponField").text = "X1"
                mouseClick(drawerPart(page, "applyCouponButton"))
            } else {
                mouseClick(drawerPart(page, "paymentButton-1"))
            }
        } else {
            page.active = data.during !== "inactive"
            store.operationFailed(data.error)
        }
        const flash = part(page, "storeFlash")
        const drawer = part(page, "purchaseDrawer")
        const inline = part(page, "storeErrorText")
        verify(!page.purchaseInProgress)
        verify(!page.previewLoading)
        verify(!page.couponApplyInProgress)
        compare(flash.active, data.place === "flash")
        compare(drawer.errorMessage, data.place === "drawer" ? data.text : "")
        compare(inline.text, data.place === "inline" ? data.text : "")
        if (data.place === "flash") {
            compare([flash.title, flash.message], [data.title, data.text])
            verify(!drawer.visible || !drawer.opened)
        }
        const overlayText = data.place === "overlay" ? data.text : data.overlay
        compare(page.paymentOverlayOpen, overlayText !== undefined)
        if (overlayText !== undefined) {
            compare(page.paymentState, "failed")
            compare(part(page, "paymentOverlayMessage").text, overlayText)
            compare(harness.openedUrls, [])
        }
    }

    // Polling ------------------------------------------------------------------

    function waitingPage() {
        const page = createPage()
        purchase(page)
        compare(page.paymentState, "waiting")
        compare(page.paymentPollAttempts, 1)
        auth.clearCalls()
        subscribeHandler.clearCalls()
        store.clearCalls()
        return page
    }

    function tick(page) {
        part(page, "paymentPollTimer").triggered()
    }

    function test_pollOutcome_data() {
        return [
            { tag: "undecided, undecided, paid", statuses: [1, 1, 2], state: "success",
              title: "Payment successful", userInfo: 1, nodes: 1, storeData: 1 },
            { tag: "paid (5)", statuses: [5], state: "success", title: "Payment successful",
              userInfo: 1, nodes: 1, storeData: 1 },
            { tag: "failed (4)", statuses: [0, 4], state: "failed", title: "Payment failed",
              message: "The payment could not be completed. Please try again.",
              userInfo: 0, nodes: 1, storeData: 0 },
            { tag: "cancelled (3)", statuses: [3], state: "failed", title: "Payment failed",
              userInfo: 0, nodes: 1, storeData: 0 },
        ]
    }

    function test_pollOutcome(data) {
        const page = waitingPage()
        for (let i = 0; i < data.statuses.length; ++i) {
            if (i > 0)
                tick(page)
            compare(page.paymentState, "waiting")
            store.orderStatusUpdated(orderNo, data.statuses[i])
        }
        compare(page.paymentState, data.state)
        compare(part(page, "paymentOverlayTitle").text, data.title)
        if (data.message)
            compare(part(page, "paymentOverlayMessage").text, data.message)
        verify(!part(page, "paymentPollTimer").running)
        verify(part(page, "paymentOkButton").visible)
        verify(!part(page, "paymentReturnButton").visible)
        verify(!part(page, "paymentOrderNumber").visible)
        compare(auth.callCount("refreshUserInfo"), data.userInfo)
        compare(subscribeHandler.callCount("fetchNodes"), data.nodes)
        compare(store.callCount("refreshStoreData"), data.storeData)
        compare(store.callCount("fetchOrderStatus"), data.statuses.length - 1)
        mouseClick(part(page, "paymentOkButton"))
        verify(!page.paymentOverlayOpen)
    }

    function test_pollTimeoutAndLateAnswer() {
        const page = waitingPage()
        for (let i = 0; i < 99; ++i)
            tick(page)
        compare(page.paymentPollAttempts, 100)
        compare(page.paymentState, "waiting")
        tick(page)
        compare(page.paymentState, "timeout")
        compare(store.callCount("fetchOrderStatus"), 99)
        compare(part(page, "paymentOverlayTitle").text, "Still waiting for payment")
        verify(!part(page, "paymentPollTimer").running)
        // The last request may still be on its way: its answer counts.
        store.orderStatusUpdated(orderNo, 2)
        compare(page.paymentState, "success")
        compare(auth.callCount("refreshUserInfo"), 1)
    }

    function test_checkErrorsWhileWaiting() {
        const page = waitingPage()
        const message = part(page, "paymentOverlayMessage")
        store.orderStatusFailed(orderNo, "Connection timed out")
        compare(message.text, Translations.translateError("Connection timed out"))
        verify(part(page, "paymentPollTimer").running)
        store.orderStatusFailed("OTHER", "Too many requests")
        compare(message.text, Translations.translateError("Connection timed out"))
        store.orderStatusUpdated(orderNo, 1)
        compare(message.text, Translations.t("payment_waiting_message"))
        // An expired sign-in ends the wait with the sign-in toast.
        store.orderStatusFailed(orderNo, "Authentication expired, please log in again")
        verify(!page.paymentOverlayOpen)
        verify(!part(page, "paymentPollTimer").running)
        compare(part(page, "storeFlash").title, "Sign-in required")
    }

    function test_returnToStore() {
        const page = waitingPage()
        mouseClick(part(page, "paymentReturnButton"))
        verify(!page.paymentOverlayOpen)
        compare(page.paymentState, "idle")
        compare(store.callCount("cancelOrderStatusPolling"), 1)
        store.orderStatusUpdated(orderNo, 2)
        compare(page.paymentState, "idle")
        compare(auth.callCount("refreshUserInfo"), 0)
    }

    function test_leavingPausesPolling() {
        const page = waitingPage()
        tick(page)
        const timer = part(page, "paymentPollTimer")
        page.active = false
        verify(!timer.running)
        verify(page.paymentOverlayOpen)
        tick(page)
        compare(page.paymentPollAttempts, 2)
        page.active = true
        verify(timer.running)
        compare(page.selectedCheckoutPlanId, 1)
        tick(page)
        compare(page.paymentPollAttempts, 3)
        // The menu pauses it too.
        page.menuOpen = true
        verify(!timer.running)
        page.menuOpen = false
        verify(timer.running)
    }

    // Payment-link cooldown -----------------------------------------------------

    function test_linkCooldown() {
        const page = waitingPage()
        mouseClick(part(page, "paymentReturnButton"))
        const drawer = part(page, "purchaseDrawer")
        // Whole seconds, rounded up; the margin leaves room for a slow machine.
        page.paymentLinkCooldownEndsAtMs = Date.now() + 26900
        page.refreshPaymentLinkCooldown()
        compare(drawer.actionText, "Try again in 27s")
        verify(!drawer.canSubmit)
        // A new purchase is blocked while it runs.
        chooseOption(page, 1, 3)
        openedDrawer(page)
        page.submitOrder()
        compare(store.callCount("createOrder"), 0)
        page.paymentLinkCooldownEndsAtMs = Date.now() - 1
        page.refreshPaymentLinkCooldown()
        compare(page.paymentLinkCooldownEndsAtMs, 0)
        compare(drawer.actionText, "Purchase")
        verify(drawer.canSubmit)
        verify(!part(page, "paymentLinkCooldownTimer").running)
    }

    // A clock stepped back by an hour must not block purchases for an hour.
    function test_cooldownNeverExceedsItsLength() {
        const page = createPage()
        page.startPaymentLinkCooldown()
        page.paymentLinkCooldownEndsAtMs = Date.now() + 3600 * 1000
        page.refreshPaymentLinkCooldown()
        compare(page.paymentLinkCooldownSecondsRemaining, 30)
        verify(page.paymentLinkCooldownEndsAtMs <= Date.now() + 30 * 1000)
    }
}
