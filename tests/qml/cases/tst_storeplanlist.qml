import QtQuick
import QtTest
import appclient
import "../fixtures"

// What the store's plan list shows: tabs, card rows with their corners,
// dividers, badges and prices, the catalogue message, and the tab strip's
// wheel scrolling.
TestCase {
    id: testCase
    name: "StorePlanList"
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
        fixture.plans = []
        fixture.paymentMethods = [fixture.method(2, "Card", "stripe")]
        fixture.purchasableIds = null
        auth.isLoggedIn = true
    }

    function createPage() {
        fixture.install()
        const page = createTemporaryObject(pageComponent, testCase)
        verify(page)
        page.active = true
        return page
    }

    function part(page, name) {
        const found = findChild(page, name)
        verify(found, name)
        return found
    }

    function test_rows() {
        const o = fixture.option
        // A list price of 0 shows the total as the price and nothing struck.
        fixture.plans = [fixture.plan(1, "Solo", { price_options: [o(1, 0, 15)] }),
                         fixture.plan(2, "Trio", { quantities: [1, 3, 6],
                                                   price_options: [o(1, 10), o(3, 30, 27), o(6, 60)] })]
        store.currencySymbol = "€"
        const page = createPage()
        subscriptionPresentation.results = { storeGroup: () => ({ id: "all", label: "All" }) }
        subscriptionPresentation.revision += 1

        // [row, rounded top, rounded bottom, divider, badge, price, list price]
        const rows = [["storePlanOption-1-1", true, true, false, "", "€15.00", ""],
                      ["storePlanOption-2-1", true, false, false, "", "€10.00", ""],
                      ["storePlanOption-2-3", false, false, true, "Great Deal", "€27.00", "€30.00"],
                      ["storePlanOption-2-6", false, true, true, "", "€60.00", ""]]
        for (const [name, top, bottom, divider, badge, price, listPrice] of rows) {
            const row = part(page, name)
            const background = findChild(row, "storePlanOptionBackground")
            compare([background.roundTop, background.roundBottom], [top, bottom], name)
            compare(findChild(row, "storePlanOptionDivider").visible, divider, name)
            compare(row.badgeLabel, badge, name)
            compare(findChild(row, "storePlanOptionBadge").visible, badge !== "", name)
            compare(findChild(row, "storePlanOptionPrice").text, price, name)
            const struck = findChild(row, "storePlanOptionListPrice")
            compare(struck.visible, listPrice !== "", name)
            if (listPrice !== "")
                compare(struck.text, listPrice, name)
            compare(findChild(row, "storePlanOptionSubLabel").text.split(" · ")[0], row.modelData.label)
        }
        compare(part(page, "storePlanSection-2").bestValueQuantity, 3)
        verify(part(page, "storeNoRefundNote").visible)
    }

    function test_tabsAndTitles_data() {
        return [
            { tag: "two groups", groups: true, paid: false, tabs: true, titles: true, description: true },
            { tag: "one group", groups: false, paid: false, tabs: false, titles: true, description: true },
            { tag: "a paid owner", groups: true, paid: true, tabs: false, titles: false, description: false },
        ]
    }

    function test_tabsAndTitles(data) {
        fixture.plans = [fixture.plan(1, "Solo"), fixture.plan(2, "Duo")]
        subscriptionPresentation.results = {
            storeGroup: (name, id) => ({ id: data.groups ? "g" + id : "all", label: "Group",
                                         description: "Fast routes" })
        }
        store.hasActivePaidSubscription = data.paid
        const page = createPage()
        compare(part(page, "storePlanTabs").visible, data.tabs)
        compare(part(page, "storeGroupDescription").visible, data.description)
        compare(part(page, "storePlanSectionTitle").visible, data.titles)
        verify(part(page, "storePlanCard").visible)
        verify(part(page, "storePlanCapacity").visible)
    }

    function test_tabLook() {
        fixture.plans = [fixture.plan(1, "Solo"), fixture.plan(2, "Duo")]
        subscriptionPresentation.results = {
            storeGroup: (name, id) => id === "1" ? ({ id: "a", label: "A", emoji: "🚀",
                                                      color: { light: "#2F6FED" } })
                                                 : ({ id: "b", label: "B" })
        }
        const page = createPage()
        const tabA = part(page, "storePlanTab-group:a")
        const tabB = part(page, "storePlanTab-group:b")
        compare(findChild(tabA, "storePlanTabEmoji").visible, true)
        compare(findChild(tabB, "storePlanTabEmoji").visible, false)
        // A group colour shows selected or not; without one the selection
        // picks accent or text colour.
        compare(String(findChild(tabA, "storePlanTabLabel").color), "#2f6fed")
        compare(String(findChild(tabB, "storePlanTabLabel").color), String(Theme.textColor))
        mouseClick(tabB)
        compare(page.selectedCatalogGroupId, "group:b")
        compare(String(findChild(tabA, "storePlanTabLabel").color), "#2f6fed")
        compare(String(findChild(tabB, "storePlanTabLabel").color), String(Theme.accentColor))
        // While an order exists the tabs do nothing.
        page.purchaseInProgress = true
        verify(!tabA.enabled)
        mouseClick(tabA)
        compare(page.selectedCatalogGroupId, "group:b")
    }

    function test_catalogueMessage_data() {
        return [
            { tag: "eligibility not known", eligible: false, restricted: false, plans: true, loading: false,
              text: "We could not verify your current plan. Refresh this page before purchasing." },
            { tag: "renewal only", eligible: true, restricted: true, plans: true, loading: false,
              text: "Renew your current plan only, switch plans after expiry." },
            { tag: "nothing to buy", eligible: true, restricted: false, plans: false, loading: false,
              text: "This plan or duration is unavailable. Refresh this page and try again." },
            { tag: "plans to buy", eligible: true, restricted: false, plans: true, loading: false, text: "" },
            { tag: "while loading", eligible: true, restricted: false, plans: false, loading: true, text: "" },
        ]
    }

    function test_catalogueMessage(data) {
        fixture.plans = [fixture.plan(1, "Own", { sell: data.plans }),
                         fixture.plan(2, "Other", { sell: data.plans })]
        fixture.purchasableIds = data.restricted ? [1] : null
        const page = createPage()
        store.hasPurchaseEligibility = data.eligible
        store.hasStoreData = !data.loading
        store.isLoading = data.loading
        store.purchaseEligibilityRevision += 1
        const message = part(page, "storeCatalogMessage")
        compare(message.visible, data.text !== "")
        if (data.text !== "")
            compare(message.text, data.text)
    }

    // Wheel --------------------------------------------------------------------

    function test_wheelStep_data() {
        return [
            { tag: "pixels across", pixel: Qt.point(-14, 0), angle: Qt.point(-120, 0), step: -14 },
            { tag: "pixels down", pixel: Qt.point(0, -9), angle: Qt.point(0, -120), step: -9 },
            { tag: "a notch across", pixel: Qt.point(0, 0), angle: Qt.point(120, 0), step: 60 },
            { tag: "a notch down", pixel: Qt.point(0, 0), angle: Qt.point(0, -120), step: -60 },
            { tag: "nothing", pixel: Qt.point(0, 0), angle: Qt.point(0, 0), step: 0 },
        ]
    }

    function test_wheelStep(data) {
        fixture.plans = [fixture.plan(1, "Solo")]
        const page = createPage()
        compare(part(page, "storePlanList").wheelStep(data.pixel, data.angle), data.step)
    }

    function test_wheelScrollsTheTabs() {
        const plans = []
        for (let id = 1; id <= 8; ++id)
            plans.push(fixture.plan(id, "A plan with a long name " + id))
        fixture.plans = plans
        const page = createPage()
        const strip = part(page, "storePlanTabs")
        const scroll = part(page, "storeScroll")
        verify(strip.contentWidth > strip.width)
        const end = strip.contentWidth - strip.width
        mouseWheel(strip, 20, strip.height / 2, 0, -120)
        compare(strip.contentX, 60)
        compare(scroll.contentY, 0)
        mouseWheel(strip, 20, strip.height / 2, 0, 120)
        compare(strip.contentX, 0)
        for (let i = 0; i < 40; ++i)
            mouseWheel(strip, 20, strip.height / 2, 0, -120)
        compare(strip.contentX, end)
    }

    function test_fittingTabsLetTheWheelThrough() {
        const plans = []
        for (let id = 1; id <= 2; ++id)
            plans.push(fixture.plan(id, "P" + id))
        for (let id = 3; id <= 30; ++id)
            plans.push(fixture.plan(id, "Tall " + id, { price_options: [fixture.option(1, 9)] }))
        fixture.plans = plans
        subscriptionPresentation.results = {
            storeGroup: (name, id) => Number(id) <= 2 ? ({ id: "g" + id, label: "G" + id })
                                                      : ({ id: "g1", label: "G1" })
        }
        const page = createPage()
        const strip = part(page, "storePlanTabs")
        const scroll = part(page, "storeScroll")
        verify(strip.visible)
        verify(strip.contentWidth <= strip.width)
        tryVerify(() => scroll.contentHeight > scroll.height)
        mouseWheel(strip, 20, strip.height / 2, 0, -120)
        compare(strip.contentX, 0)
        tryVerify(() => scroll.contentY > 0)
    }
}
