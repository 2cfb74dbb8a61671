import QtQuick
import QtTest
import appclient
import "../fixtures"

// Route groups of the connect page: their order with and without the plan
// presentation document, their labels, and the label of the live route.
TestCase {
    id: testCase
    name: "ConnectRoutes"
    width: 600
    height: 700
    visible: true
    when: windowShown

    ConnectFixture { id: fixture }

    Component {
        id: pageComponent
        SubscriptionsPage { width: testCase.width; height: testCase.height }
    }

    function init() {
        harness.resetStubs()
        auth.isLoggedIn = true
        subscribeHandler.hasFetchedNodes = true
    }

    function cleanup() {
        Translations.currentLanguage = "en"
    }

    function createPage() {
        const page = createTemporaryObject(pageComponent, testCase)
        verify(page)
        return page
    }

    function sections(groups) {
        return groups.map(group => group.section)
    }

    function test_order_data() {
        const many = []
        for (let i = 0; i < 24; ++i)
            many.push("group:g" + i)
        return [
            { tag: "no document: VIP, custom groups as they appear, standard last",
              nodes: ["standard", "group:res", "vip", "group:res", "standard"],
              presentation: {}, order: ["vip", "group:res", "standard"] },
            { tag: "two custom groups keep their order",
              nodes: ["group:b", "group:a", "group:b"], presentation: {}, order: ["group:b", "group:a"] },
            { tag: "many equal keys keep their order", nodes: many.slice().reverse(), presentation: {},
              order: many.slice().reverse() },
            { tag: "order 0 puts standard first", nodes: ["vip", "group:res", "standard"],
              presentation: { standard: { order: 0 } }, order: ["standard", "vip", "group:res"] },
            { tag: "VIP at 30 after groups below 30, before unordered ones",
              nodes: ["group:x", "vip", "group:res", "standard"],
              presentation: { vip: { order: 30 }, res: { order: 25 } },
              order: ["group:res", "vip", "group:x", "standard"] },
            { tag: "three-way tie in the document keeps first appearance",
              nodes: ["group:c", "group:a", "standard", "group:b", "vip"],
              presentation: { a: { order: 5 }, b: { order: 5 }, c: { order: 5 }, standard: { order: 5 } },
              order: ["group:c", "group:a", "standard", "group:b", "vip"] },
            { tag: "no nodes", nodes: [], presentation: {}, order: [] },
        ]
    }

    function test_order(data) {
        const page = createPage()
        fixture.usePresentation(data.presentation)
        const nodes = data.nodes.map((section, index) => fixture.node(section, "C" + index))
        compare(sections(page.routeGroupsForNodes(nodes)), data.order)
    }

    function test_label_data() {
        return [
            { tag: "VIP", node: fixture.node("vip", "JP"), label: "VIP High-Speed" },
            { tag: "standard", node: fixture.node("standard", "JP"), label: "VIP Standard" },
            { tag: "residential is localised", node: fixture.node("group:res", "JP"), label: "Residential" },
            { tag: "custom group: its own name", node: fixture.node("group:gaming", "JP"), label: "GAMING" },
            { tag: "document label first", node: fixture.node("vip", "JP"),
              presentation: { vip: { label: "Premium" } }, label: "Premium" },
            { tag: "document label over Residential", node: fixture.node("group:res", "JP"),
              presentation: { res: { label: "Home broadband" } }, label: "Home broadband" },
            { tag: "empty document label is skipped", node: fixture.node("vip", "JP"),
              presentation: { vip: { label: "" } }, label: "VIP High-Speed" },
            { tag: "nothing to show", node: fixture.node("group:x", "JP", { groupLabel: "" }), label: "" },
            { tag: "free route group", node: { groupId: "free", section: "free",
                                               groupTranslationKey: "auto_free_route" }, label: "Free Route" },
        ]
    }

    function test_label(data) {
        const page = createPage()
        fixture.usePresentation(data.presentation || {})
        compare(page.routeGroupLabel(data.node), data.label)
    }

    function test_connectedRouteLabel_data() {
        const vipGroup = { clusterKey: "JP::vip", groupId: "vip", section: "vip", groupLabel: "VIP",
                           groupTranslationKey: "vip_premium_route" }
        const customGroup = { clusterKey: "JP::group:gaming", groupId: "group:gaming",
                              section: "group:gaming", groupLabel: "GAMING-LIVE", groupTranslationKey: "" }
        return [
            { tag: "free tier, any tag", tier: "free", group: vipGroup, nodes: [], label: "Free Route" },
            { tag: "VIP tag", tier: "vip", group: vipGroup, nodes: [], label: "VIP High-Speed" },
            { tag: "VIP tag, document label", tier: "vip", group: vipGroup, nodes: [],
              presentation: { vip: { label: "Premium" } }, label: "Premium" },
            { tag: "custom group as the configuration writes it", tier: "vip", group: customGroup,
              nodes: [fixture.node("group:gaming", "JP", { groupLabel: "Gaming" })], label: "Gaming" },
            { tag: "custom group gone from the configuration", tier: "vip", group: customGroup,
              nodes: [fixture.node("vip", "JP")], label: "GAMING-LIVE" },
            { tag: "custom group, document label first", tier: "vip_trial", group: customGroup,
              nodes: [fixture.node("group:gaming", "JP", { groupLabel: "Gaming" })],
              presentation: { gaming: { label: "Low latency" } }, label: "Low latency" },
        ]
    }

    function test_connectedRouteLabel(data) {
        const page = createPage()
        const plan = fixture.record(3, { tier: data.tier })
        fixture.useSubscriptions([fixture.record(1), plan])
        fixture.usePresentation(data.presentation || {})
        fixture.setResults(subscribeHandler, {
            routeGroupForTag: tag => tag === "live-tag" ? data.group : ({}),
            getNodes: index => index === 1 ? data.nodes : [],
        })
        fixture.connectTo(plan, "live-tag")
        compare(page.connectedRouteLabel(data.tier, "live-tag"), data.label)
    }

    // While the picker shows the live snapshot, its nodes name the group.
    function test_connectedRouteLabelFromThePicker() {
        const page = createPage()
        const plan = fixture.record(3)
        fixture.useSubscriptions([plan])
        fixture.setResults(subscribeHandler, {
            routeGroupForTag: tag => ({ clusterKey: "JP::group:x", groupId: "group:x", section: "group:x",
                                        groupLabel: "X-TAG", groupTranslationKey: "" }),
            getNodes: index => [fixture.node("group:x", "JP", { groupLabel: "Stored" })],
            getNodesForAvailableTags: (index, tags) => [fixture.node("group:x", "JP", { groupLabel: "Running" })],
        })
        fixture.connectTo(plan, "JP-01 X")
        compare(page.connectedRouteLabel("vip", "JP-01 X"), "Stored")
        page.openNodePicker(0, plan.url)
        verify(page.nodePickerOpen)
        compare(page.connectedRouteLabel("vip", "JP-01 X"), "Running")
    }

    // The tabs follow a new document and the language without another event.
    function test_tabsFollowTheDocument() {
        const page = createPage()
        page.nodePickerNodes = [fixture.node("standard", "US"), fixture.node("group:res", "US"),
                                fixture.node("vip", "US")]
        compare(sections(page.nodePickerGroups), ["vip", "group:res", "standard"])
        fixture.usePresentation({ standard: { order: 1 } })
        compare(sections(page.nodePickerGroups), ["standard", "vip", "group:res"])
        const locales = []
        fixture.setResults(subscriptionPresentation, {
            group: (id, locale) => { locales.push(locale); return ({}) },
        })
        Translations.currentLanguage = "zh"
        compare(sections(page.nodePickerGroups), ["vip", "group:res", "standard"])
        verify(locales.indexOf("zh") >= 0)
        Translations.currentLanguage = "en"
    }
}
