import QtQuick
import QtTest
import appclient
import "../fixtures"

// The checkout drawer on its own: payment-method names and glyphs, number
// formatting, the two layouts, and what its controls report to the host.
TestCase {
    id: testCase
    name: "PlanCheckoutDrawer"
    width: 400
    height: 700
    visible: true
    when: windowShown

    Component {
        id: drawerComponent
        Item {
            width: 400
            height: 700
            property alias drawer: checkoutDrawer
            PlanCheckoutDrawer { id: checkoutDrawer }
        }
    }

    StoreFixture { id: fixture }

    SignalSpy { id: couponSpy; signalName: "couponApplyRequested" }
    SignalSpy { id: clearSpy; signalName: "errorClearRequested" }
    SignalSpy { id: paymentSpy; signalName: "paymentSelected" }
    SignalSpy { id: submitSpy; signalName: "submitRequested" }

    function init() {
        harness.resetStubs()
        fixture.plans = []
        fixture.paymentMethods = []
        for (const spy of [couponSpy, clearSpy, paymentSpy, submitSpy])
            spy.clear()
    }

    function cleanup() {
        Translations.currentLanguage = "en"
    }

    // Opening takes the slide-in's time: only tests of input and geometry
    // need an open drawer.
    function createDrawer(properties, open) {
        fixture.install()
        const host = createTemporaryObject(drawerComponent, testCase)
        verify(host)
        const drawer = host.drawer
        for (const key in properties)
            drawer[key] = properties[key]
        for (const spy of [couponSpy, clearSpy, paymentSpy, submitSpy])
            spy.target = drawer
        if (open) {
            drawer.open()
            tryCompare(drawer, "opened", true)
        }
        return drawer
    }

    function part(drawer, name) {
        const found = findChild(drawer.contentItem, name)
        verify(found, name)
        return found
    }

    function test_paymentNames_data() {
        const rows = [
            { tag: "wxpay platform in any case", method: { platform: "WxPay", name: "Pay" },
              key: "wechat", en: ["WeChat Pay", "W"], zh: ["微信支付", "微"] },
            { tag: "weixin in the name", method: { platform: "x", name: "Weixin Pay" },
              key: "wechat", en: ["WeChat Pay", "W"], zh: ["微信支付", "微"] },
            { tag: "a Chinese name", method: { platform: "", name: "微信" },
              key: "wechat", en: ["WeChat Pay", "W"], zh: ["微信支付", "微"] },
            { tag: "a per-language name with alipay", method: { platform: "epay",
                                                                name: "{\"zh-CN\":\"支付宝\",\"en-US\":\"Ali\"}" },
              key: "alipay", en: ["Alipay", "A"], zh: ["支付宝", "支"] },
            { tag: "a name that is not text", method: { platform: "x", name: { "en-US": "AliPay" } },
              key: "alipay", en: ["Alipay", "A"], zh: ["支付宝", "支"] },
            { tag: "wechat wins over alipay", method: { platform: "alipay", name: "wechat" },
              key: "wechat", en: ["WeChat Pay", "W"], zh: ["微信支付", "微"] },
            { tag: "an ordinary method", method: { platform: "stripe", name: "Card" },
              key: "default", en: ["Card", "¥"], zh: ["Card", "¥"] },
            { tag: "an ordinary method without a name", method: { platform: "stripe", name: "" },
              key: "default", en: ["Payment:", "¥"], zh: null },
        ]
        const data = []
        for (const row of rows) {
            data.push(Object.assign({}, row, { tag: row.tag + " (en)", language: "en", expected: row.en }))
            if (row.zh) {
                data.push(Object.assign({}, row, { tag: row.tag + " (zh)", language: "zh", expected: row.zh }))
                data.push(Object.assign({}, row, { tag: row.tag + " (zh-Hant)", language: "zh-Hant",
                                                   expected: row.zh }))
            }
        }
        return data
    }

    function test_paymentNames(data) {
        fixture.paymentMethods = [fixture.method(1, data.method.name, data.method.platform)]
        // The store names an ordinary method; its glyph ignores the symbol.
        const drawer = createDrawer({ currencySymbol: "€" })
        Translations.currentLanguage = data.language
        compare(drawer.paymentKey(data.method), data.key)
        const row = part(drawer, "paymentButton-0")
        compare(findChild(row, "paymentName").text, data.expected[0])
        compare(findChild(row, "paymentGlyph").text, data.expected[1])
        verify(!findChild(row, "paymentLogo").visible)
    }

    function test_numbers_data() {
        return [
            { tag: "15", value: 15, number: "15", points: "15 points", price: "¥15.00" },
            { tag: "15.0004", value: 15.0004, number: "15", points: "15 points", price: "¥15.00" },
            { tag: "14.9995", value: 14.9995, number: "15", points: "15 points", price: "¥15.00" },
            { tag: "15.5", value: 15.5, number: "15.50", points: "15.50 points", price: "¥15.50" },
            { tag: "7.1", value: 7.1, number: "7.10", points: "7.10 points", price: "¥7.10" },
            { tag: "0.125", value: 0.125, number: "0.13", points: "0.13 points", price: "¥0.13" },
            { tag: "-2.5", value: -2.5, number: "-2.50", points: "-2.50 points", price: "¥-2.50" },
            { tag: "just below 0", value: -0.0004, number: "0", points: "0 points" },
            { tag: "0", value: 0, number: "0", points: "0 points", price: "¥0.00" },
            { tag: "missing", value: undefined, number: "0", points: "0 points", price: "¥0.00" },
            { tag: "empty", value: "", number: "0", points: "0 points", price: "¥0.00" },
            { tag: "NaN", value: NaN, number: "0", points: "0 points", price: "¥0.00" },
        ]
    }

    function test_numbers(data) {
        const drawer = createDrawer({})
        compare(drawer.formatStoreNumber(data.value), data.number)
        compare(drawer.pointsLabel(data.value), data.points)
        if (data.price !== undefined)
            compare(drawer.priceLabel(data.value), data.price)
    }

    function test_layouts_data() {
        return [
            { tag: "purchase", pointsMode: false, couponEnabled: true,
              shown: ["paymentTitle", "paymentList", "couponRow", "priceBlock"], hidden: ["pointsBlock"] },
            { tag: "purchase without coupon", pointsMode: false, couponEnabled: false,
              shown: ["paymentTitle", "paymentList", "priceBlock"], hidden: ["pointsBlock", "couponRow"] },
            { tag: "points", pointsMode: true, couponEnabled: true,
              shown: ["pointsBlock"], hidden: ["paymentTitle", "paymentList", "couponRow", "priceBlock"] },
        ]
    }

    function test_layouts(data) {
        const drawer = createDrawer({ pointsMode: data.pointsMode, couponEnabled: data.couponEnabled }, true)
        for (const name of data.shown)
            verify(part(drawer, name).visible, name)
        for (const name of data.hidden)
            verify(!part(drawer, name).visible, name)
    }

    function test_points() {
        const drawer = createDrawer({ pointsMode: true, pointsBalance: 12.5, pointsCost: 15 })
        compare(part(drawer, "pointsBalanceValue").text, "12.50 points")
        compare(part(drawer, "pointsCostValue").text, "-15 points")
        // Never a negative remainder.
        compare(part(drawer, "pointsRemainingValue").text, "0 points")
        drawer.pointsBalance = 40
        compare(part(drawer, "pointsRemainingValue").text, "25 points")
    }

    function test_priceBreakdown_data() {
        return [
            { tag: "no coupon", breakdown: false, discount: 0, totalColor: "textColor" },
            { tag: "a coupon", breakdown: true, discount: 3, totalColor: "successColor" },
        ]
    }

    function test_priceBreakdown(data) {
        const drawer = createDrawer({ hasBreakdownRows: data.breakdown, displayedDiscount: data.discount,
                                    displayedOriginalPrice: 30, displayedAmount: 27, currencySymbol: "€" }, true)
        compare(part(drawer, "subtotalRow").visible, data.breakdown)
        compare(part(drawer, "breakdownHairline").visible, data.breakdown)
        compare(part(drawer, "discountRow").visible, data.discount > 0)
        compare(part(drawer, "subtotalValue").text, "€30.00")
        if (data.discount > 0)
            compare(part(drawer, "discountValue").text, "-€3.00")
        compare(part(drawer, "totalValue").text, "€27.00")
        compare(part(drawer, "totalValue").color, Theme[data.totalColor])
    }

    function test_controlsReport() {
        fixture.paymentMethods = [fixture.method(1, "Card", "stripe"), fixture.method(2, "Bank", "bank")]
        const drawer = createDrawer({ canSubmit: true, selectedPaymentIndex: 1 }, true)
        verify(part(part(drawer, "paymentButton-1"), "paymentCheck").checked)
        verify(!part(part(drawer, "paymentButton-0"), "paymentCheck").checked)
        // The selected row reports too: the host decides.
        mouseClick(part(drawer, "paymentButton-1"))
        mouseClick(part(drawer, "paymentButton-0"))
        compare(paymentSpy.signalArguments.map(args => args[0]), [1, 0])
        compare(drawer.selectedPaymentIndex, 1)

        const field = part(drawer, "couponField")
        mouseClick(field)
        keyClick(Qt.Key_Space)
        keyClick(Qt.Key_Space)
        compare(clearSpy.count, 2)
        mouseClick(part(drawer, "applyCouponButton"))
        compare(couponSpy.signalArguments[0][0], "")
        field.text = "  SAVE10 "
        mouseClick(part(drawer, "applyCouponButton"))
        compare(couponSpy.signalArguments[1][0], "SAVE10")
        drawer.resetCoupon()
        compare(field.text, "")
        compare(clearSpy.count, 2)

        mouseClick(part(drawer, "submitButton"))
        compare(submitSpy.count, 1)
    }

    function test_busyStates_data() {
        return [
            { tag: "ready", canSubmit: true, preview: false, action: false, submit: true, coupon: true,
              text: "Purchase" },
            { tag: "quoting", canSubmit: true, preview: true, action: false, submit: true, coupon: false,
              text: "Purchase" },
            { tag: "ordering", canSubmit: true, preview: false, action: true, submit: false, coupon: false,
              text: "Processing..." },
            { tag: "not allowed", canSubmit: false, preview: false, action: false, submit: false, coupon: false,
              text: "Purchase" },
        ]
    }

    function test_busyStates(data) {
        fixture.paymentMethods = [fixture.method(1, "Card", "stripe")]
        const drawer = createDrawer({ canSubmit: data.canSubmit, previewLoading: data.preview,
                                    actionInProgress: data.action, disabledReason: "The reason" }, true)
        const submit = part(drawer, "submitButton")
        compare(submit.enabled, data.submit)
        // The reason shows only while the button is disabled and no order runs.
        compare(part(drawer, "submitDisabledReason").visible, !data.canSubmit && !data.action)
        compare(submit.text, data.text)
        compare(part(drawer, "applyCouponButton").enabled, data.coupon)
        compare(part(drawer, "totalValueBusy").visible, data.preview)
        mouseClick(submit)
        compare(submitSpy.count, data.submit ? 1 : 0)
        // The rows stay usable while the host is busy.
        mouseClick(part(drawer, "paymentButton-0"))
        compare(paymentSpy.count, 1)
    }

    Component {
        id: smallHostComponent
        Item {
            id: smallHost
            x: 50
            y: 200
            width: 300
            height: 500
            property alias drawer: hostedDrawer
            PlanCheckoutDrawer { id: hostedDrawer; host: smallHost }
        }
    }

    // The drawer takes its host page's size, not the window's: it never
    // rises over what lies above the page.
    function test_sizedToItsHost() {
        const methods = []
        for (let i = 0; i < 12; ++i)
            methods.push(fixture.method(i + 1, "Method " + (i + 1), "bank"))
        fixture.paymentMethods = methods
        fixture.install()
        const host = createTemporaryObject(smallHostComponent, testCase)
        const drawer = host.drawer
        drawer.canSubmit = true
        drawer.open()
        tryCompare(drawer, "opened", true)
        compare(drawer.width, 300)
        compare(drawer.height, 500 * 0.95)
        const top = drawer.contentItem.mapToItem(host, 0, -drawer.topPadding)
        verify(top.y >= 0, "the drawer's top lies " + (-top.y) + " px above its host")
        compare(Math.round(top.x - drawer.leftPadding), 0)
        // Its shade still covers the whole window, not the page alone: a
        // point left of and above the host darkens too.
        tryVerify(() => {
            const shot = grabImage(host.Window.window.contentItem)
            return shot.pixel(10, 100).hslLightness < 0.7 && shot.pixel(390, 690).hslLightness < 0.7
        }, 5000, "the shade covers the window")
    }

    function test_shortPageScrollsTheDetails() {
        const methods = []
        for (let i = 0; i < 12; ++i)
            methods.push(fixture.method(i + 1, "Method " + (i + 1), "bank"))
        fixture.paymentMethods = methods
        const drawer = createDrawer({ canSubmit: true }, true)
        compare(drawer.height, 700 * 0.95)
        const scroll = part(drawer, "checkoutScroll")
        verify(scroll.contentHeight > scroll.height)
        verify(scroll.interactive)
        const submit = part(drawer, "submitButton")
        const bottom = submit.mapToItem(drawer.contentItem, 0, submit.height).y
        verify(bottom <= drawer.availableHeight + 0.5, "submit button ends at " + bottom)
    }
}
