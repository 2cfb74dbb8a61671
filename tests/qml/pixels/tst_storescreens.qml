import QtQuick
import QtTest
import appclient
import "../fixtures"

// The store in the main window at its smallest size, in both themes: the
// plan list, the no-refund confirmation, the checkout drawer and the payment
// overlay, written as screenshots for a person to look at.
TestCase {
    id: testCase
    name: "StoreScreens"
    when: windowShown

    FrameSpy { id: frames }

    Component {
        id: mainComponent
        Main {}
    }

    StoreFixture { id: fixture }

    function init() {
        harness.resetStubs()
        harness.clearSettingsFile()
    }

    function cleanup() {
        Theme.darkMode = false
        Translations.currentLanguage = "en"
    }

    function child(win, name) {
        const found = findChild(win, name) || findChild(win.contentItem, name)
        verify(found, name)
        return found
    }

    function storeWindow() {
        appConfig.checkUpdatesOnStartup = false
        harness.setSettingValue("Window", "width", 360)
        harness.setSettingValue("Window", "height", 560)
        const o = fixture.option
        fixture.plans = [
            fixture.plan(1, "VIP", { quantities: [1, 3, 12], price_options: [o(1, 15), o(3, 45, 42.75), o(12, 180, 144)] }),
            fixture.plan(3, "VIP Plus with a rather long plan name", {
                traffic: 300 * Math.pow(2, 30), device_limit: 5,
                quantities: [1, 6], price_options: [o(1, 30), o(6, 180, 162)] }),
            fixture.plan(5, "Trial", { unit_time: "Day", traffic: 5 * Math.pow(2, 30), reset_cycle: 0,
                                       device_limit: 1, price_options: [o(7, 7, 5)] })
        ]
        fixture.paymentMethods = [
            fixture.method(2, "Alipay", "alipay", "qrc:/payment/alipay.png"),
            fixture.method(4, "WeChat Pay", "wechat", "qrc:/payment/wechatpay.png"),
            fixture.method(7, "International credit and debit cards", "stripe")
        ]
        subscriptionPresentation.results = {
            storeGroup: (name, id) => id === "5" ? ({ id: "trial", label: "Trial", emoji: "🎁", order: 30 })
                                                 : ({ id: "vip", label: "VIP", emoji: "🚀", order: 20,
                                                      description: "Every route at full speed, on every device you own.",
                                                      color: { light: "#2F6FED", dark: "#7AA7FF" } })
        }
        store.currencySymbol = "¥"
        subscribeHandler.results = {
            getSubscription: () => ({ id: 101, id_string: "101", subscribe_id: 1, replacement: 10,
                                      can_reset_traffic: true })
        }
        subscribeHandler.subscriptionCount = 1
        auth.isLoggedIn = true
        fixture.install()
        const win = createTemporaryObject(mainComponent, testCase,
                                          { desktopAvailableContentSize: Qt.size(1280, 760) })
        verify(win)
        // The content is made after the window's first frame.
        tryVerify(() => win.contentMade)
        tryVerify(() => win.contentItem.width > 0)
        versionChecker.checked = true
        versionChecker.canUseApp = true
        versionChecker.checkFinished(false)
        const timer = child(win, "startupLoadingTimer")
        timer.stop()
        timer.triggered()
        const view = child(win, "mainContent")
        view.currentSection = 1
        const page = child(win, "storePage")
        tryVerify(() => page.active)
        store.paymentMethodsChanged()
        subscribeHandler.subscriptionsChanged()
        return win
    }

    function test_screens_data() {
        const rows = []
        for (const scene of ["store", "storeEnd", "storeChinese", "confirm", "drawer", "drawerCoupon",
                             "drawerChinese", "reset", "overlayWaiting", "overlayFailed", "overlaySuccess"]) {
            rows.push({ tag: scene + "-light", scene: scene, dark: false })
            rows.push({ tag: scene + "-dark", scene: scene, dark: true })
        }
        return rows
    }

    function test_screens(data) {
        Theme.darkMode = data.dark
        // Chinese until its tables land: the page's own Chinese texts, the
        // rest falls back to English.
        Translations.currentLanguage = data.scene.endsWith("Chinese") ? "zh" : "en"
        const win = storeWindow()
        const page = child(win, "storePage")
        fixture.answer("preCreateOrder", (planId, quantity, paymentId, coupon) => {
            store.calculatedPrice = 42.75
            store.couponDiscount = coupon !== "" ? 5 : 0
            store.calculatedAmount = 42.75 - store.couponDiscount
            return true
        })
        frames.nextFrame(win)
        let popup = null
        if (data.scene === "storeEnd") {
            const scroll = child(win, "storeScroll")
            // Laid out first, then scrolled to the end.
            frames.nextFrame(win)
            tryVerify(() => scroll.contentHeight > scroll.height)
            scroll.contentY = scroll.contentHeight - scroll.height
        } else if (data.scene === "confirm" || data.scene.startsWith("drawer")) {
            // Clicks are the input tests' business; here only the looks.
            page.selectPlanOption({ subscribe_id: 1, quantity: 3 })
            popup = child(win, "noRefundDialog")
            tryCompare(popup, "opened", true)
            if (data.scene !== "confirm") {
                page.proceedAfterNoRefundConfirmation()
                popup = child(win, "purchaseDrawer")
                if (data.scene === "drawerCoupon") {
                    findChild(popup.contentItem, "couponField").text = "WELCOME"
                    page.applyCoupon("WELCOME")
                }
            }
        } else if (data.scene === "reset") {
            page.openResetTrafficCheckout()
            tryCompare(child(win, "noRefundDialog"), "opened", true)
            page.proceedAfterNoRefundConfirmation()
            popup = child(win, "purchaseDrawer")
        } else if (data.scene.startsWith("overlay")) {
            page.paymentOrderNo = "20250101120000123456789"
            page.showPaymentOverlay({ overlayWaiting: "waiting", overlayFailed: "failed",
                                      overlaySuccess: "success" }[data.scene],
                                    data.scene === "overlayFailed" ? "Too many requests, please slow down." : "")
        }
        if (popup) {
            tryCompare(popup, "opened", true)
            verify(popup.x >= 0 && popup.y >= 0, popup.objectName + " at " + popup.x + "," + popup.y)
            verify(popup.x + popup.width <= win.width + 0.5 && popup.y + popup.height <= win.height + 0.5,
                   popup.objectName + " " + popup.width + "x" + popup.height)
        }
        frames.nextFrame(win)
        // Fills fade in over 120 ms.
        wait(400)
        const directory = harness.screenshotDirectory
        if (directory === "")
            skip("KORVANTA_SCREENSHOT_DIR is not set")
        grabImage(win.contentItem).save(directory + "/store-" + data.tag + ".png")
    }
}
