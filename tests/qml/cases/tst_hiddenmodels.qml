import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import QtTest
import appclient
import "../fixtures"

// Popups and pages whose lists change while they are hidden (a sign-out, a
// new catalogue, a new route list) must survive the window's next resize:
// each is shown once, hidden, its list replaced, and the window resized a
// few times; a list whose deleted rows the layout still held ends the run
// with a crash. That crash needs a list that shrinks: a list of one row
// swapped for another (the rewards page's offer) survives it in a test and
// still fails a person, so each view is also searched for a list repeated
// straight into a layout.
TestCase {
    id: testCase
    name: "HiddenModels"
    width: 400
    height: 800
    visible: true
    when: windowShown

    StoreFixture { id: storeFixture }
    ConnectFixture { id: connectFixture }

    // Each page follows the window, as the main view's pages do.
    Component {
        id: storePageComponent
        StorePage { anchors.fill: parent }
    }
    Component {
        id: rewardPageComponent
        RewardPage { anchors.fill: parent }
    }
    Component {
        id: subscriptionsPageComponent
        SubscriptionsPage { anchors.fill: parent }
    }

    property real startWidth: 0

    function initTestCase() {
        startWidth = testCase.Window.window.width
        // The test case does not follow its window by itself: the pages
        // here do, through it, as the main window's pages do.
        testCase.width = Qt.binding(() => testCase.Window.window.width)
    }

    function init() {
        harness.resetStubs()
        storeFixture.plans = [
            storeFixture.plan(1, "VIP", { quantities: [1, 3],
                price_options: [storeFixture.option(1, 15), storeFixture.option(3, 45, 42.75)] }),
            storeFixture.plan(3, "Plus", { unit_price: 15 }),
        ]
        storeFixture.paymentMethods = [storeFixture.method(2, "Alipay", "alipay"),
                                       storeFixture.method(4, "WeChat Pay", "wechat")]
        storeFixture.purchasableIds = null
        auth.isLoggedIn = true
        auth.userBalance = 20
    }

    function cleanup() {
        testCase.Window.window.width = startWidth
    }

    function part(root, name) {
        const found = findChild(root, name)
        verify(found, name)
        return found
    }

    function createPage(component) {
        storeFixture.install()
        storeFixture.answer("preCreateOrder", (planId, quantity) => {
            store.calculatedPrice = 15
            store.calculatedAmount = 15
            return true
        })
        const page = createTemporaryObject(component, testCase)
        verify(page)
        page.active = true
        store.paymentMethodsChanged()
        waitForRendering(page)
        return page
    }

    // Wider and narrower by 10 px, a few times, letting each resize render.
    function resizeWindow() {
        const win = testCase.Window.window
        for (let step = 0; step < 4; ++step) {
            win.width = startWidth + (step % 2 === 0 ? 10 : -10)
            waitForRendering(win.contentItem)
        }
    }

    // What the back end does at a sign-out: the account's lists go.
    function signOut() {
        auth.isLoggedIn = false
        store.paymentMethodNames = []
        store.paymentMethodsChanged()
        storeFixture.reload([])
        subscribeHandler.subscriptionCount = 0
        subscribeHandler.subscriptionsChanged()
    }

    function isLayout(item) {
        return item instanceof ColumnLayout || item instanceof RowLayout
               || item instanceof GridLayout || item instanceof StackLayout
    }

    // Where a repeater puts its rows straight into a layout, in the item
    // tree below root and in the popups declared in it.
    function repeatersInLayouts(root) {
        const found = []
        const visit = item => {
            for (let i = 0; i < item.children.length; ++i) {
                const child = item.children[i]
                if (child instanceof Repeater && isLayout(item))
                    found.push(item.objectName || String(item))
                visit(child)
            }
            for (let i = 0; i < item.data.length; ++i) {
                const entry = item.data[i]
                if (entry instanceof Popup && entry.contentItem)
                    visit(entry.contentItem)
            }
        }
        visit(root)
        return found
    }

    function openCheckoutDrawer(page) {
        mouseClick(part(page, "storePlanOption-1-3"))
        const dialog = part(page, "noRefundDialog")
        tryCompare(dialog, "opened", true)
        mouseClick(part(dialog.contentItem, "noRefundUnderstandButton"))
        const drawer = part(page, "purchaseDrawer")
        tryCompare(drawer, "opened", true)
        return drawer
    }

    function test_checkoutDrawerAfterSignOut() {
        const page = createPage(storePageComponent)
        const drawer = openCheckoutDrawer(page)
        keyClick(Qt.Key_Escape)
        tryCompare(drawer, "visible", false)
        signOut()
        resizeWindow()
        // Still whole: it opens again for the next account.
        auth.isLoggedIn = true
        storeFixture.install()
        storeFixture.reload(storeFixture.plans.length > 0 ? storeFixture.plans
                                                        : [storeFixture.plan(1, "VIP")])
        store.paymentMethodsChanged()
        page.selectedPaymentIndex = 0
        waitForRendering(page)
        verify(drawer.contentItem.width > 0)
    }

    function test_redeemDrawerAfterSignOut() {
        auth.userReferCode = "KV8C2X"
        const page = createPage(rewardPageComponent)
        storeFixture.answer("createBalanceOrder", () => true)
        mouseClick(part(page, "redeemButton"))
        const drawer = part(page, "redeemCheckoutDrawer")
        tryCompare(drawer, "opened", true)
        keyClick(Qt.Key_Escape)
        tryCompare(drawer, "visible", false)
        signOut()
        resizeWindow()
        compare(repeatersInLayouts(page), [])
    }

    function test_hiddenPageNewCatalogue_data() {
        return [
            { tag: "store page", component: storePageComponent },
            { tag: "rewards page", component: rewardPageComponent },
        ]
    }

    function test_hiddenPageNewCatalogue(data) {
        const page = createPage(data.component)
        page.active = false
        page.visible = false
        storeFixture.reload([storeFixture.plan(5, "Solo")])
        resizeWindow()
        signOut()
        resizeWindow()
        page.visible = true
        waitForRendering(page)
        compare(repeatersInLayouts(page), [])
    }

    Component {
        id: mainViewComponent
        MainView { anchors.fill: parent }
    }

    // The whole way through the window: the checkout drawer, the rewards
    // page, the side menu and the about dialog each shown once, then a
    // sign-out from the menu, then the window resized.
    function test_windowAfterSignOut() {
        storeFixture.install()
        storeFixture.answer("preCreateOrder", () => { store.calculatedAmount = 42.75; return true })
        auth.userReferCode = "KV8C2X"
        const view = createTemporaryObject(mainViewComponent, testCase)
        verify(view)
        view.currentSection = 1
        let page = null
        tryVerify(() => (page = findChild(view, "storePage")) !== null && page.active)
        store.paymentMethodsChanged()
        waitForRendering(page)
        const drawer = openCheckoutDrawer(page)
        keyClick(Qt.Key_Escape)
        tryCompare(drawer, "visible", false)
        view.currentSection = 3
        let rewards = null
        tryVerify(() => (rewards = findChild(view, "rewardPage")) !== null && rewards.active)
        waitForRendering(rewards)
        resizeWindow()
        view.currentSection = 0
        tryCompare(rewards, "visible", false)

        view.showMenuPage()
        view.openAboutDialog()
        const about = findChild(view, "aboutDialog")
        tryCompare(about, "opened", true)
        about.close()
        tryCompare(about, "visible", false)
        resizeWindow()

        view.requestLogout()
        signOut()
        view.hideMenuPage()
        resizeWindow()
        view.showMenuPage()
        resizeWindow()
        view.hideMenuPage()
        view.clearAuthPage()
        view.currentSection = 3
        tryCompare(rewards, "visible", true)
        resizeWindow()
        compare(repeatersInLayouts(page).concat(repeatersInLayouts(rewards)), [])
    }

    function test_routePickerNewRouteList() {
        const planA = connectFixture.record(1)
        const nodes = [connectFixture.node("vip", "US"), connectFixture.node("vip", "JP"),
                       connectFixture.node("group:res", "US", { groupLabel: "RES" }),
                       connectFixture.node("standard", "HK")]
        connectFixture.useSubscriptions([planA])
        connectFixture.setResults(subscribeHandler, {
            getNodes: index => nodes,
            getNodesForAvailableTags: (index, tags) => nodes,
        })
        const page = createTemporaryObject(subscriptionsPageComponent, testCase)
        verify(page)
        page.active = true
        page.openNodePicker(0, planA.url)
        tryCompare(part(page, "nodePickerPage"), "opacity", 1)
        page.closeNodePicker()
        tryCompare(part(page, "nodePickerPage"), "visible", false)
        connectFixture.setResults(subscribeHandler, {
            getNodes: index => nodes.slice(3),
            getNodesForAvailableTags: (index, tags) => nodes.slice(3),
        })
        subscribeHandler.subscriptionsChanged()
        resizeWindow()
        signOut()
        connectFixture.useSubscriptions([])
        resizeWindow()
    }
}
