import QtQuick
import QtTest
import appclient
import "../fixtures"

// The store page's catalogue model: tabs from the presentation groups, the
// best-value option, prices per day, traffic and device texts, and how the
// chosen option survives (or not) a changed catalogue.
TestCase {
    id: testCase
    name: "StoreCatalog"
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

    function cleanup() {
        Translations.currentLanguage = "en"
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

    // Grouping ---------------------------------------------------------------

    function test_grouping_data() {
        return [
            { tag: "two plans in one group keep their order",
              groups: { 10: { id: "vip", label: "VIP", order: 5 }, 12: { id: "vip", label: "VIP", order: 5 } },
              paid: false,
              tabs: [["group:vip", "VIP", [10, 12]], ["plan:11", "Pro", [11]]] },
            { tag: "equal orders follow their first plans",
              groups: { 10: { id: "b", label: "B", order: 1 }, 11: { id: "a", label: "A", order: 1 } },
              paid: false,
              tabs: [["group:b", "B", [10]], ["group:a", "A", [11]], ["plan:12", "Max", [12]]] },
            { tag: "plans without a group come after lower orders",
              groups: { 11: { id: "a", label: "A", order: 3 } },
              paid: false,
              tabs: [["group:a", "A", [11]], ["plan:10", "Basic", [10]], ["plan:12", "Max", [12]]] },
            { tag: "a paid owner renews: one tab per plan",
              groups: { 10: { id: "vip", label: "VIP" }, 11: { id: "vip", label: "VIP" },
                        12: { id: "vip", label: "VIP" } },
              paid: true,
              tabs: [["plan:10", "Basic", [10]], ["plan:11", "Pro", [11]], ["plan:12", "Max", [12]]] },
        ]
    }

    function test_grouping(data) {
        fixture.plans = [fixture.plan(10, "Basic"), fixture.plan(11, "Pro"), fixture.plan(12, "Max")]
        const page = createPage()
        subscriptionPresentation.results = {
            storeGroup: (name, catalogId, locale) => data.groups[catalogId] || ({})
        }
        subscriptionPresentation.clearCalls()
        const groups = page.buildCatalogGroups(fixture.plans, "en", data.paid)
        compare(groups.map(group => [group.id, group.label, group.plans.map(plan => plan.id)]), data.tabs)
        if (data.paid)
            compare(subscriptionPresentation.callCount("storeGroup"), 0)
    }

    function test_groupRecord() {
        fixture.plans = [fixture.plan(10, "basic")]
        const page = createPage()
        subscriptionPresentation.results = {
            storePlanName: (name, locale) => name === "basic" ? "Basic plan" : name
        }
        let groups = page.buildCatalogGroups(fixture.plans, "en", false)
        compare(groups[0], { id: "plan:10", label: "Basic plan", description: "", emoji: "", color: {},
                             order: 2147483647, firstIndex: 0, plans: [fixture.plans[0]] })
        subscriptionPresentation.results = {
            storeGroup: () => ({ id: "vip", label: "VIP", description: "Every route", emoji: "🚀",
                                 color: { light: "#2F6FED" }, order: 0 })
        }
        groups = page.buildCatalogGroups(fixture.plans, "en", false)
        compare(groups[0].description, "Every route")
        compare(groups[0].emoji, "🚀")
        compare(groups[0].color, { light: "#2F6FED" })
        compare(groups[0].order, 0)
    }

    // Best value -------------------------------------------------------------

    function test_bestValue_data() {
        const o = fixture.option
        return [
            { tag: "one option", options: [o(1, 10, 9)], best: 0 },
            { tag: "nothing discounted", options: [o(1, 10, 10), o(3, 30, 30)], best: 0 },
            { tag: "equal unit prices: the shorter", options: [o(1, 10, 10), o(3, 30, 27), o(6, 60, 54)], best: 3 },
            { tag: "lowest unit price", options: [o(1, 10, 10), o(3, 30, 27), o(12, 120, 96)], best: 12 },
            { tag: "a missing total", options: [o(1, 10, 10), { quantity: 3, original_price: 30 }], best: 0 },
            { tag: "a price as text", options: [o(1, 10, 10), o(3, 30, "27")], best: 0 },
            { tag: "a total above its list price", options: [o(3, 30, 27), o(6, 60, 61)], best: 0 },
            { tag: "a list price of 0", options: [o(1, 0, 0), o(3, 30, 27)], best: 0 },
            { tag: "a quantity that is not whole", options: [o(1, 10, 10), o(1.5, 15, 12)], best: 0 },
            { tag: "a missing option", options: [o(3, 30, 27), null], best: 0 },
            { tag: "9.999 is 10.00", options: [o(1, 10, 9.999), o(3, 30, 30)], best: 0 },
        ]
    }

    function test_bestValue(data) {
        const page = createPage()
        compare(page.bestValueQuantityFor(data.options), data.best)
    }

    // Price per day ----------------------------------------------------------

    function test_pricePerDay_data() {
        return [
            { tag: "months", unit: "Month", quantity: 3, total: 27, symbol: "", language: "en",
              text: "3 Months · ¥0.30 / day" },
            { tag: "a year", unit: "Year", quantity: 1, total: 365, symbol: "$", language: "en",
              text: "1 Year · ¥1.00 / day" },
            { tag: "weeks in another currency", unit: "weeks", quantity: 2, total: 14, symbol: "€",
              language: "en", text: "2 Weeks · €1.00 / day" },
            { tag: "a unit that only contains month", unit: "monthly", quantity: 1, total: 15,
              symbol: "", language: "en", text: "1 monthly · ¥0.50 / day" },
            { tag: "no expiry", unit: "nolimit", quantity: 1, total: 99, symbol: "", language: "en",
              text: "No Expiry · ¥— / day" },
            { tag: "Chinese", unit: "Month", quantity: 3, total: 27, symbol: "", language: "zh",
              text: Translations.planDuration(3, "Month", "zh") + " · ¥0.30 / 天" },
            { tag: "Traditional Chinese", unit: "月", quantity: 1, total: 30, symbol: "",
              language: "zh-Hant", text: Translations.planDuration(1, "月", "zh-Hant") + " · ¥1.00 / 天" },
        ]
    }

    function test_pricePerDay(data) {
        fixture.plans = [fixture.plan(7, "Plan", { unit_time: data.unit })]
        store.currencySymbol = data.symbol
        const page = createPage()
        Translations.currentLanguage = data.language
        compare(page.planSubLabel({ subscribe_id: 7, quantity: data.quantity, total_price: data.total }),
                data.text)
    }

    // Traffic and devices ----------------------------------------------------

    function test_trafficBytes_data() {
        return [
            { tag: "0", bytes: 0, text: "Unlimited traffic" },
            { tag: "negative", bytes: -5, text: "Unlimited traffic" },
            { tag: "missing", bytes: undefined, text: "Unlimited traffic" },
            { tag: "512 B", bytes: 512, text: "512 B" },
            { tag: "1023 B", bytes: 1023, text: "1023 B" },
            { tag: "1 KB", bytes: 1024, text: "1.0 KB" },
            { tag: "1.5 KB", bytes: 1536, text: "1.5 KB" },
            { tag: "1 MB", bytes: Math.pow(2, 20), text: "1.0 MB" },
            { tag: "100 GB", bytes: 100 * Math.pow(2, 30), text: "100 GB" },
            { tag: "past the largest unit", bytes: Math.pow(2, 50), text: "1024 TB" },
        ]
    }

    function test_trafficBytes(data) {
        const page = createPage()
        compare(page.formatTrafficBytes(data.bytes), data.text)
    }

    function test_capacity_data() {
        const gib = Math.pow(2, 30)
        return [
            { tag: "monthly", plan: { id: 1, traffic: 100 * gib, reset_cycle: 1, device_limit: 3 },
              text: "Monthly 100 GB traffic · Allows up to 3 devices" },
            { tag: "monthly, second code", plan: { id: 1, traffic: 100 * gib, reset_cycle: 2, device_limit: 1 },
              text: "Monthly 100 GB traffic · Allows up to 1 devices" },
            { tag: "yearly", plan: { id: 1, traffic: 300 * gib, reset_cycle: 3, device_limit: 5 },
              text: "Yearly 300 GB traffic · Allows up to 5 devices" },
            { tag: "once", plan: { id: 1, traffic: 1.5 * gib, reset_cycle: 0, device_limit: 0 },
              text: "1.5 GB total traffic · Allows unlimited devices" },
            { tag: "unlimited", plan: { id: 1, traffic: 0, reset_cycle: 1, device_limit: -1 },
              text: "Unlimited traffic · Allows unlimited devices" },
            { tag: "no plan id", plan: { traffic: gib, device_limit: 3 }, text: "" },
        ]
    }

    function test_capacity(data) {
        const page = createPage()
        compare(page.planCapacityLabel(data.plan), data.text)
    }

    // Traffic reset price ----------------------------------------------------

    function test_resetPrice_data() {
        return [
            { tag: "the catalogue plan's price", replacement: 12, own: 8, subscribeId: 7, price: 12 },
            { tag: "the subscription's own without one", replacement: 0, own: 8, subscribeId: 7, price: 8 },
            { tag: "the subscription's own when not listed", replacement: 12, own: 8, subscribeId: 9, price: 8 },
            { tag: "none at all", replacement: 0, own: 0, subscribeId: 7, price: 0 },
        ]
    }

    function test_resetPrice(data) {
        fixture.plans = [fixture.plan(7, "Plan", { replacement: data.replacement })]
        const page = createPage()
        subscribeHandler.results = {
            getSubscription: index => ({ id: 55, id_string: "55", subscribe_id: data.subscribeId,
                                         replacement: data.own, can_reset_traffic: true })
        }
        subscribeHandler.subscriptionCount = 1
        subscribeHandler.subscriptionsChanged()
        compare(page.currentResetTrafficPrice, data.price)
        compare(page.canResetCurrentTraffic, data.price > 0)
        compare(part(page, "resetTrafficCard").visible, data.price > 0)
        if (data.price > 0)
            compare(part(page, "resetTrafficPrice").text, "¥" + data.price.toFixed(2))
    }

    // Selection against a changing catalogue --------------------------------

    // Two plans in tabs of their own; plan 12 chosen for 3 months and the
    // confirmation dismissed, so the choice stands without a drawer.
    function pageWithChoice() {
        fixture.plans = [fixture.plan(11, "Basic"),
                         fixture.plan(12, "Pro", { quantities: [1, 3], discount: [{ quantity: 3, discount: 90 }],
                                                   price_options: [fixture.option(1, 10), fixture.option(3, 30, 27)] })]
        const page = createPage()
        page.active = true
        compare(page.catalogGroups.map(group => group.id), ["plan:11", "plan:12"])
        compare(page.selectedCatalogGroupId, "plan:11")
        page.selectCatalogGroup("plan:12")
        page.selectPlanOption({ subscribe_id: 12, quantity: 3 })
        const dialog = part(page, "noRefundDialog")
        tryCompare(dialog, "opened", true)
        // Agreed, then the drawer closed by the user: the choice stays.
        mouseClick(findChild(dialog.contentItem, "noRefundUnderstandButton"))
        const drawer = part(page, "purchaseDrawer")
        tryCompare(drawer, "opened", true)
        drawer.close()
        tryCompare(drawer, "visible", false)
        compare([page.selectedCheckoutPlanId, page.selectedPlanQuantity], [12, 3])
        verify(page.checkoutSelectionValid)
        return page
    }

    function test_lateGroupsFollowThePlan() {
        const page = pageWithChoice()
        page.planTabsScroll.contentX = 40
        subscriptionPresentation.results = {
            storeGroup: (name, catalogId) => ({ id: "all", label: "All plans", order: 1 })
        }
        subscriptionPresentation.revision += 1
        compare(page.selectedCatalogGroupId, "group:all")
        compare(page.selectedCatalogPlanId, 12)
        compare(page.planTabsScroll.contentX, 0)
        compare([page.selectedCheckoutPlanId, page.selectedPlanQuantity], [12, 3])
        compare(part(page, "storeErrorText").text, "")
    }

    function test_catalogueChange_data() {
        return [
            { tag: "the chosen plan leaves", change: plans => [plans[0]], cancelled: true,
              group: "plan:11", plan: 11 },
            { tag: "the chosen plan's tiers change",
              change: plans => [plans[0], fixture.plan(12, "Pro", {
                  quantities: [1, 3], discount: [{ quantity: 3, discount: 85 }],
                  price_options: [fixture.option(1, 10), fixture.option(3, 30, 25.5)] })],
              cancelled: true, group: "plan:12", plan: 12 },
            { tag: "another plan changes",
              change: plans => [fixture.plan(11, "Basic", { unit_price: 20 }), plans[1]],
              cancelled: false, group: "plan:12", plan: 12 },
        ]
    }

    function test_catalogueChange(data) {
        const page = pageWithChoice()
        fixture.reload(data.change(fixture.plans))
        compare(page.selectedCatalogGroupId, data.group)
        compare(page.selectedCatalogPlanId, data.plan)
        compare(page.selectedCheckoutPlanId, data.cancelled ? 0 : 12)
        compare(part(page, "storeErrorText").text,
                data.cancelled ? "This plan or duration is unavailable. Refresh this page and try again." : "")
    }

    function test_orderOwnsTheChoice() {
        const page = pageWithChoice()
        page.purchaseInProgress = true
        fixture.reload([fixture.plans[0]])
        compare([page.selectedCheckoutPlanId, page.selectedPlanQuantity], [12, 3])
        compare(page.selectedCatalogGroupId, "plan:11")
        page.selectCatalogGroup("plan:11")
        page.selectPlanOption({ subscribe_id: 11, quantity: 1 })
        compare([page.selectedCheckoutPlanId, page.selectedPlanQuantity], [12, 3])
        compare(part(page, "noRefundDialog").opened, false)
    }

    function test_unavailableOptionKeepsTheChoice_data() {
        return [
            { tag: "a plan of another tab", item: { subscribe_id: 11, quantity: 1 } },
            { tag: "a quantity not sold", item: { subscribe_id: 12, quantity: 6 } },
        ]
    }

    function test_unavailableOptionKeepsTheChoice(data) {
        const page = pageWithChoice()
        page.selectPlanOption(data.item)
        compare(part(page, "storeErrorText").text,
                "This plan or duration is unavailable. Refresh this page and try again.")
        compare(part(page, "noRefundDialog").opened, false)
        compare([page.selectedCheckoutPlanId, page.selectedPlanQuantity], [12, 3])
    }

    function test_tabClicks() {
        const page = pageWithChoice()
        const scroll = part(page, "storeScroll")
        // The same tab again: neither the choice nor the scroll changes.
        scroll.contentY = 30
        page.selectCatalogGroup("plan:12")
        compare(page.selectedCheckoutPlanId, 12)
        compare(scroll.contentY, 30)
        // Another tab: the choice goes, the page scrolls to its top.
        page.selectCatalogGroup("plan:11")
        compare(page.selectedCheckoutPlanId, 0)
        compare(page.selectedCatalogPlanId, 11)
        compare(scroll.contentY, 0)
    }
}
