import QtQuick
import QtTest
import appclient
import "../fixtures"

// The route picker of the connect page: the tab it opens on, how it follows
// a refreshed list, what a click on a row does in each state, the switch of
// a live route (with the service's answer held in a nested event loop, as
// the real one waits for the core), the tab strip and the rows, and the
// route selector button that opens it.
TestCase {
    id: testCase
    name: "RoutePicker"
    width: 400
    height: 700
    visible: true
    when: windowShown

    ConnectFixture { id: fixture }

    Component {
        id: pageComponent
        SubscriptionsPage { width: testCase.width; height: testCase.height }
    }

    SignalSpy { id: messageSpy; signalName: "showMessage" }
    SignalSpy { id: flashSpy; signalName: "reconnectFlashRequested" }

    readonly property var planA: fixture.record(1)
    readonly property var planB: fixture.record(2)
    readonly property var nodes: [
        fixture.node("vip", "US"), fixture.node("vip", "JP"),
        fixture.node("group:res", "US", { groupLabel: "RES" }),
        fixture.node("standard", "HK"),
    ]

    function init() {
        harness.resetStubs()
        auth.isLoggedIn = true
        service.hasPrivileges = true
        fixture.useSubscriptions([planA, planB])
        fixture.setResults(subscribeHandler, {
            getNodes: index => nodes,
            getNodesForAvailableTags: (index, tags) => nodes.slice(0, 3),
            routeGroupForTag: tag => {
                const [country, section] = tag.split(" ")
                return section ? { clusterKey: country + "::" + section, groupId: section, section: section }
                               : ({})
            },
            randomTagForSubscription: index => "US vip",
            randomAvailableTagForSubscription: (index, tags) => "JP vip",
            randomTagForCluster: (index, cluster) => cluster.split("::")[0] + " " + cluster.split("::")[1],
            randomAvailableTagForCluster: (index, cluster, tags) =>
                cluster.split("::")[0] + " " + cluster.split("::")[1],
            clusterFlagIconPath: cluster => cluster.startsWith("US") ? "qrc:/flags/us.png"
                                          : cluster.startsWith("JP") ? "qrc:/flags/jp.png" : "",
            clusterDisplayName: (cluster, language) => cluster.startsWith("HK") ? "" : cluster.split("::")[0],
        })
        messageSpy.clear()
        flashSpy.clear()
    }

    function createPage() {
        const page = createTemporaryObject(pageComponent, testCase)
        verify(page)
        messageSpy.target = page
        flashSpy.target = page
        return page
    }

    function part(root, name) {
        const found = findChild(root, name)
        verify(found, name)
        return found
    }

    function row(page, cluster) {
        return part(page, "nodePickerRow-" + cluster)
    }

    function openOn(page, plan) {
        page.openNodePicker(plan === planB ? 1 : 0, (plan || planA).url)
        verify(page.nodePickerOpen)
        const layer = part(page, "nodePickerPage")
        tryCompare(layer, "opacity", 1)
        waitForRendering(layer)
        return layer
    }

    // Opening --------------------------------------------------------------

    function test_openingTab_data() {
        return [
            { tag: "connected on a fixed route: its group", connected: "US group:res", auto: false,
              group: "group:res", activeRow: "US::group:res", autoActive: false },
            { tag: "connected on automatic routing: first tab", connected: "JP vip", auto: true,
              group: "vip", activeRow: "", autoActive: true },
            { tag: "remembered country", rememberedAuto: false, cluster: "HK::standard",
              group: "standard", activeRow: "", autoActive: false },
            { tag: "remembered automatic routing", rememberedAuto: true, cluster: "HK::standard",
              group: "vip", activeRow: "", autoActive: false },
            { tag: "nothing remembered", rememberedAuto: false, cluster: "", group: "vip",
              activeRow: "", autoActive: false },
            { tag: "remembered country gone", rememberedAuto: false, cluster: "FR::standard",
              group: "vip", activeRow: "", autoActive: false },
        ]
    }

    function test_openingTab(data) {
        const page = createPage()
        fixture.setResults(subscribeHandler, {
            rememberedAutoForSubscription: url => !!data.rememberedAuto,
            rememberedClusterForSubscription: url => data.cluster || "",
        })
        if (data.connected) {
            fixture.connectTo(planA, data.connected)
            service.autoRoute = data.auto
            service.proxyTags = ["US vip", "JP vip", "US group:res"]
        }
        // The summary card asks for the document on its own: count from the opening.
        const loadsBefore = subscriptionPresentation.callCount("ensureLoaded")
        openOn(page)
        verify(subscriptionPresentation.callCount("ensureLoaded") > loadsBefore)
        compare(page.nodePickerGroup, data.group)
        compare(page.nodePickerSubscriptionId, "1")
        // The live snapshot lists what the running core has.
        compare(page.nodePickerNodes.length, data.connected ? 3 : 4)
        compare(part(page, "autoRouteRow").isActive, data.autoActive)
        for (const node of page.nodePickerVisibleNodes)
            compare(row(page, node.name).isActiveNode, node.name === data.activeRow, node.name)
    }

    function test_openRefused() {
        const page = createPage()
        service.connectionTransitionActive = true
        page.openNodePicker(0, planA.url)
        verify(!page.nodePickerOpen)
        service.connectionTransitionActive = false
        // A card that shows the copy of a plan the list no longer has.
        page.openNodePicker(-1, planA.url)
        verify(!page.nodePickerOpen)
        compare(messageSpy.count, 1)
        compare(messageSpy.signalArguments[0][0], "Could not verify subscription")
    }

    function test_transitionClosesThePicker() {
        const page = createPage()
        openOn(page)
        service.connectionTransitionActive = true
        verify(!page.nodePickerOpen)
        const layer = part(page, "nodePickerPage")
        verify(!layer.enabled)
        tryCompare(layer, "visible", false)
    }

    // Refresh --------------------------------------------------------------

    function test_refresh_data() {
        return [
            { tag: "browsed group removed: first tab", list: "same", nodes: "noStandard", browse: "standard",
              open: true, group: "vip", index: 0 },
            { tag: "list reordered: follows the id", list: "reordered", browse: "group:res", open: true,
              group: "group:res", index: 1 },
            { tag: "no id: follows the URL", list: "reorderedNoId", browse: "vip", open: true,
              group: "vip", index: 1 },
            { tag: "subscription gone", list: "otherOnly", open: false, message: "Could not verify subscription" },
            { tag: "no subscriptions", list: "none", open: false, message: "Could not verify subscription" },
            { tag: "signed out", list: "signOut", open: false },
        ]
    }

    function test_refresh(data) {
        const page = createPage()
        const a = data.list === "reorderedNoId" ? fixture.record(0, { url: planA.url }) : planA
        fixture.useSubscriptions([a, planB])
        openOn(page)
        if (data.browse)
            page.nodePickerGroup = data.browse
        if (data.nodes === "noStandard")
            fixture.setResults(subscribeHandler, { getNodes: index => nodes.slice(0, 3) })
        if (data.list === "reordered")
            fixture.useSubscriptions([planB, planA])
        else if (data.list === "reorderedNoId")
            fixture.useSubscriptions([planB, a])
        else if (data.list === "otherOnly")
            fixture.useSubscriptions([planB])
        else if (data.list === "none")
            fixture.useSubscriptions([])
        else if (data.list === "signOut")
            auth.isLoggedIn = false
        else
            subscribeHandler.subscriptionsChanged()
        compare(page.nodePickerOpen, data.open)
        compare(messageSpy.count, data.message ? 1 : 0)
        if (data.message)
            compare(messageSpy.signalArguments[0][0], data.message)
        if (data.open) {
            compare(page.nodePickerGroup, data.group)
            compare(page.nodePickerSubscriptionIndex, data.index)
            compare(page.nodePickerSubscriptionUrl, planA.url)
        }
    }

    // Clicks ---------------------------------------------------------------

    function test_clicks_data() {
        return [
            { tag: "auto: transition running", target: "auto", state: "transition", calls: [],
              open: true },
            { tag: "auto: another subscription connected", target: "auto", state: "otherConnected",
              calls: [], open: true, message: "Different Subscription" },
            { tag: "auto: already active", target: "auto", state: "connectedAuto", calls: [], open: false },
            { tag: "auto: no traffic", target: "auto", state: "noTraffic", calls: [], open: false,
              trafficDialog: true },
            { tag: "auto: no tag", target: "auto", state: "noTag", calls: [], open: false,
              message: "No route available" },
            { tag: "auto: not connected", target: "auto", state: "idle",
              calls: ["selectSubscriptionRoute", "clearPendingConnection", "setTunEnabled",
                      "selectSubscriptionRoute", "ToggleConnection"], tagUsed: "US vip", open: false },
            { tag: "auto: connected to this one", target: "auto", state: "connectedFixed",
              calls: ["selectProxyAuto"], tagUsed: "JP vip", open: false, flash: true },
            { tag: "country: locked", target: "locked", state: "connectedFixed", calls: [], open: true,
              vipDialog: true },
            { tag: "country: locked while in transition", target: "locked", state: "transition", calls: [],
              open: true },
            { tag: "country: in transition", target: "JP::vip", state: "transition", calls: [], open: true },
            { tag: "country: another subscription connected", target: "JP::vip", state: "otherConnected",
              calls: [], open: true, message: "Different Subscription" },
            { tag: "country: the active row", target: "US::group:res", state: "connectedFixed", calls: [],
              open: false },
            { tag: "country: no traffic", target: "JP::vip", state: "noTraffic", calls: [], open: false,
              trafficDialog: true },
            { tag: "country: not connected", target: "JP::vip", state: "idle",
              calls: ["selectSubscriptionRoute", "clearPendingConnection", "setTunEnabled",
                      "selectSubscriptionRoute", "ToggleConnection"], tagUsed: "JP vip", open: false },
            { tag: "country: connected to this one", target: "JP::vip", state: "connectedFixed",
              calls: ["selectProxy"], tagUsed: "JP vip", open: false, flash: true },
        ]
    }

    function test_clicks(data) {
        const page = createPage()
        if (data.state === "otherConnected")
            fixture.connectTo(planB, "US vip")
        if (data.state === "connectedAuto" || data.state === "connectedFixed") {
            fixture.connectTo(planA, "US group:res")
            service.autoRoute = data.state === "connectedAuto"
        }
        const records = [Object.assign({}, planA, { has_remaining_traffic: data.state !== "noTraffic" }), planB]
        fixture.useSubscriptions(records)
        if (data.state === "noTag")
            fixture.setResults(subscribeHandler, { randomTagForSubscription: index => "" })
        if (data.target === "locked")
            fixture.setResults(subscribeHandler, {
                getNodes: index => nodes.map(node => Object.assign({}, node, { enabled: false })),
                getNodesForAvailableTags: (index, tags) => nodes.map(node => Object.assign({}, node,
                                                                                         { enabled: false })),
            })
        openOn(page)
        page.nodePickerGroup = data.target === "US::group:res" ? "group:res" : "vip"
        if (data.state === "transition")
            page.nodePickerOpen = true
        waitForRendering(part(page, "nodePickerPage"))
        const target = data.target === "auto" ? part(page, "autoRouteRow")
                     : row(page, data.target === "locked" ? "US::vip" : data.target)
        if (data.state === "transition") {
            // A transition closes the picker; the rows it leaves are disabled.
            service.connectionTransitionActive = true
            page.nodePickerOpen = true
        }
        service.clearCalls()
        // During a transition the rows themselves refuse the click.
        compare(target.enabled, data.state !== "transition")
        compare(target.opacity, data.state === "transition" ? 0.55 : 1)
        mouseClick(target)
        compare(fixture.callNames(service, ["selectSubscriptionRoute", "clearPendingConnection",
                                            "setTunEnabled", "ToggleConnection", "selectProxy",
                                            "selectProxyAuto"]), data.calls)
        if (data.tagUsed) {
            const method = data.calls[0]
            const args = service.lastArgs(method)
            compare(method.startsWith("selectProxy") ? args[0] : args[1], data.tagUsed)
        }
        compare(page.nodePickerOpen, data.open)
        compare(messageSpy.count, data.message ? 1 : 0)
        if (data.message)
            compare(messageSpy.signalArguments[0][0], data.message)
        compare(part(page, "noRemainingTrafficDialog").visible, !!data.trafficDialog)
        compare(part(page, "vipUpgradeDialog").visible, !!data.vipDialog)
        compare(flashSpy.count, data.flash ? 1 : 0)
        if (data.flash)
            compare(flashSpy.signalArguments[0][0], 0)
    }

    // The live switch ------------------------------------------------------

    function test_liveSwitch_data() {
        return [
            { tag: "accepted", result: true, open: false, message: 0, flash: 1 },
            { tag: "refused while still connected", result: false, open: true, message: 1, flash: 0 },
            { tag: "failed as the connection stopped", result: false, stops: true, open: true, message: 0,
              flash: 0 },
        ]
    }

    function test_liveSwitch(data) {
        const page = createPage()
        fixture.connectTo(planA, "US vip")
        service.autoRoute = false
        openOn(page)
        const seen = []
        const during = function() {
            try {
                const blocker = part(page, "routeSwitchInputBlocker")
                seen.push([page.routeSwitchInProgress, blocker.visible])
                // A second click on another row, and on the back button.
                mouseClick(row(page, "US::vip"))
                mouseClick(part(page, "nodePickerBackButton"))
                page.switchConnectedRoute("US vip", false)
                seen.push([service.callCount("selectProxy"), page.nodePickerOpen])
                if (data.stops)
                    service.isConnected = false
            } finally {
                service.releaseHeldCall()
            }
        }
        service.callHeld.connect(during)
        service.holdNextCall("selectProxy")
        fixture.setResults(service, { selectProxy: data.result })
        mouseClick(row(page, "JP::vip"))
        service.callHeld.disconnect(during)

        compare(seen, [[true, true], [1, true]])
        verify(!page.routeSwitchInProgress)
        verify(!part(page, "routeSwitchInputBlocker").visible)
        compare(page.nodePickerOpen, data.open)
        compare(messageSpy.count, data.message)
        compare(service.callCount("recordConnectionFailurePopup"), data.message)
        if (data.message) {
            compare(messageSpy.signalArguments[0][0], "Connection failed")
            compare(service.lastArgs("recordConnectionFailurePopup"), ["connected_route_switch",
                                                                       "route_switch_failed"])
        }
        compare(flashSpy.count, data.flash)
    }

    // Rows -------------------------------------------------------------------

    function test_rows() {
        const page = createPage()
        ignoreWarning(new RegExp("Cannot open: qrc:/flags/zz.png"))
        fixture.setResults(subscribeHandler, {
            clusterFlagIconPath: cluster => cluster.startsWith("US") ? "qrc:/flags/us.png"
                                          : cluster.startsWith("JP") ? "qrc:/flags/zz.png" : "",
            getNodes: index => [fixture.node("vip", "US"), fixture.node("vip", "JP"),
                                fixture.node("vip", "HK", { enabled: false })],
        })
        openOn(page)
        const flagged = row(page, "US::vip")
        verify(part(flagged, "nodeFlag").visible)
        verify(!part(flagged, "nodeGlobeIcon").visible)
        tryCompare(part(flagged, "flagImage"), "status", Image.Ready)
        compare(part(flagged, "nodeName").text, "US")
        // A flag path the resources do not hold: the framed box stays empty.
        const missing = row(page, "JP::vip")
        verify(part(missing, "nodeFlag").visible)
        verify(!part(missing, "nodeGlobeIcon").visible)
        tryCompare(part(missing, "flagImage"), "status", Image.Error)
        compare(part(missing, "flagFrame").width, 22)
        // No flag path: the globe; no display name: "Node"; locked: the lock.
        const locked = row(page, "HK::vip")
        verify(part(locked, "nodeGlobeIcon").visible)
        compare(part(locked, "nodeName").text, "Node")
        verify(Qt.colorEqual(part(locked, "nodeName").color, Theme.subtleTextColor))
        compare(String(part(locked, "nodeTrailingIcon").source), "qrc:/icons/lock.svg")
        compare(part(part(page, "autoRouteRow"), "autoRouteTitle").text, "Auto")
        page.nodePickerSubscriptionTier = "free"
        compare(part(part(page, "autoRouteRow"), "autoRouteTitle").text, "Free Route")
    }

    // Rows select a route and lead nowhere: none carries a chevron. The
    // picker's title stays below the window's 24 px title.
    function visibleChevrons(root) {
        let found = 0
        const walk = item => {
            if (!item.visible)
                return
            if (item.source !== undefined && String(item.source).indexOf("chevron") >= 0)
                found += 1
            for (let i = 0; i < item.children.length; ++i)
                walk(item.children[i])
        }
        walk(root)
        return found
    }

    function test_rowsCarryNoChevron() {
        const page = createPage()
        fixture.connectTo(planA, "US vip")
        service.autoRoute = false
        fixture.setResults(subscribeHandler, {
            getNodesForAvailableTags: (index, tags) => [fixture.node("vip", "US"), fixture.node("vip", "JP"),
                                                        fixture.node("vip", "HK", { enabled: false })],
        })
        openOn(page)
        verify(part(page, "nodePickerTitle").font.pixelSize <= 24)
        compare(visibleChevrons(part(page, "autoRouteRow")), 0)
        for (const name of ["US::vip", "JP::vip", "HK::vip"])
            compare(visibleChevrons(row(page, name)), 0, name)
        verify(part(row(page, "US::vip"), "nodeCheck").visible)
        verify(part(row(page, "HK::vip"), "nodeTrailingIcon").visible)
        verify(!part(row(page, "JP::vip"), "nodeTrailingIcon").visible)
    }

    Component {
        id: flagComponent
        Image {}
    }

    // Every country of the country table has its flag, at the size the rows
    // and the selector decode it from; "uk" is Great Britain's.
    function test_flagsForEveryCountry() {
        const codes = ["us", "ca", "mx", "br", "ar", "cl", "gb", "de", "fr", "it", "es", "pt", "nl",
                       "be", "ch", "at", "se", "no", "dk", "fi", "is", "ie", "pl", "cz", "hu", "gr",
                       "ro", "ua", "ru", "tr", "il", "ae", "sa", "za", "eg", "jp", "kr", "kp", "cn",
                       "hk", "mo", "tw", "sg", "my", "th", "vn", "id", "ph", "kh", "la", "mm", "in",
                       "pk", "bd", "au", "nz", "uk"]
        const missing = []
        for (const code of codes) {
            const image = createTemporaryObject(flagComponent, testCase,
                                                { source: "qrc:/flags/" + code + ".png" })
            if (image.status !== Image.Ready || image.implicitWidth !== 96 || image.implicitHeight !== 72)
                missing.push(code)
        }
        compare(missing, [])
    }

    // The tab strip ----------------------------------------------------------

    function manyGroups(count) {
        const list = []
        for (let i = 0; i < count; ++i)
            list.push(fixture.node("group:region" + i, "US", { groupLabel: "Region number " + i }))
        return list
    }

    function test_tabsThatFit() {
        const page = createPage()
        fixture.setResults(subscribeHandler, { getNodes: index => nodes.slice(0, 3) })
        openOn(page)
        const bar = part(page, "routeGroupTabsBar")
        verify(!bar.hasOverflow)
        verify(!part(bar, "routeGroupsPrevious").visible)
        verify(!part(bar, "routeGroupsNext").visible)
        const view = part(bar, "routeGroupTabs")
        compare(view.x, 0)
        compare(view.width, bar.width)
        verify(!part(bar, "routeGroupTabsWheel").enabled)
    }

    function test_noGroupsNoStrip() {
        const page = createPage()
        fixture.setResults(subscribeHandler, { getNodes: index => [] })
        openOn(page)
        verify(!part(page, "routeGroupTabsBar").visible)
    }

    function test_tabOverflow() {
        const page = createPage()
        fixture.setResults(subscribeHandler, { getNodes: index => manyGroups(8) })
        openOn(page)
        const bar = part(page, "routeGroupTabsBar")
        const view = part(bar, "routeGroupTabs")
        const previous = part(bar, "routeGroupsPrevious")
        const next = part(bar, "routeGroupsNext")
        verify(bar.hasOverflow)
        // Both gutters, also at the start.
        compare(view.x, 50)
        compare(view.width, bar.width - 100)
        verify(previous.visible && next.visible)
        verify(!previous.enabled)
        verify(next.enabled)
        // A tab cut by an edge fades out on the side with more to scroll to.
        const fadeStart = part(bar, "routeGroupTabsFadeStart")
        const fadeEnd = part(bar, "routeGroupTabsFadeEnd")
        verify(!fadeStart.visible && fadeEnd.visible)
        compare(fadeEnd.x + fadeEnd.width, view.x + view.width)

        const step = Math.max(80, view.width * 0.75)
        mouseClick(next)
        compare(view.contentX, step)
        verify(previous.enabled)
        mouseClick(previous)
        compare(view.contentX, 0)

        // A vertical wheel turn scrolls sideways, by half the angle delta.
        mouseWheel(view, 20, 20, 0, -240)
        compare(view.contentX, 120)
        // Never past the end.
        for (let i = 0; i < 40; ++i)
            mouseClick(next)
        fuzzyCompare(view.contentX, view.contentWidth - view.width, 0.5)
        verify(!next.enabled)
        verify(fadeStart.visible && !fadeEnd.visible)
    }

    function test_selectedTabStaysInView() {
        const page = createPage()
        fixture.setResults(subscribeHandler, { getNodes: index => manyGroups(8) })
        openOn(page)
        const view = part(page, "routeGroupTabs")
        const last = part(page, "routeGroupTab-group:region7")
        const third = part(page, "routeGroupTab-group:region2")
        // Selecting a tab past the right edge scrolls just far enough.
        page.nodePickerGroup = "group:region7"
        tryCompare(view, "contentX", last.x + last.width - view.width)
        // One left of the view: its left edge comes to the start.
        page.nodePickerGroup = "group:region2"
        tryCompare(view, "contentX", third.x)
        // Reopening on another group shows it again.
        page.closeNodePicker()
        view.contentX = 0
        fixture.setResults(subscribeHandler, {
            rememberedAutoForSubscription: url => false,
            rememberedClusterForSubscription: url => "US::group:region7",
        })
        openOn(page)
        compare(page.nodePickerGroup, "group:region7")
        tryCompare(view, "contentX", last.x + last.width - view.width)
        // The selected group disappears: the first tab, in view.
        fixture.setResults(subscribeHandler, { getNodes: index => manyGroups(3) })
        subscribeHandler.subscriptionsChanged()
        compare(page.nodePickerGroup, "group:region0")
        tryCompare(view, "contentX", 0)
    }

    function test_tabClickBrowsesItsGroup() {
        const page = createPage()
        openOn(page)
        const list = part(page, "routeCountryList")
        mouseClick(part(page, "routeGroupTab-group:res"))
        compare(page.nodePickerGroup, "group:res")
        compare(page.nodePickerVisibleNodes.map(node => node.name), ["US::group:res"])
        compare(list.count, 1)
        compare(part(part(page, "routeGroupTab-group:res"), "routeGroupTabLabel").text, "Residential")
    }

    function test_tabGlyph() {
        const page = createPage()
        fixture.usePresentation({ res: { emoji: "🏠", color: { light: "#112233", dark: "#445566" } } })
        openOn(page)
        const res = part(page, "routeGroupTab-group:res")
        verify(part(res, "routeGroupTabEmoji").visible)
        verify(Qt.colorEqual(part(res, "routeGroupTabLabel").color, "#112233"))
        const standard = part(page, "routeGroupTab-standard")
        verify(!part(standard, "routeGroupTabEmoji").visible)
        verify(Qt.colorEqual(part(standard, "routeGroupTabLabel").color, Theme.textColor))
    }

    // Keyboard focus brings a tab to the middle of the strip.
    function test_keyboardFocusCentresATab() {
        const page = createPage()
        fixture.setResults(subscribeHandler, { getNodes: index => manyGroups(8) })
        openOn(page)
        const view = part(page, "routeGroupTabs")
        compare(view.contentX, 0)
        const tab = part(page, "routeGroupTab-group:region4")
        tab.forceActiveFocus(Qt.TabFocusReason)
        verify(tab.visualFocus)
        const centred = tab.x - Math.max(0, view.width - tab.width) / 2
        verify(centred > 0 && centred < view.contentWidth - view.width)
        compare(view.contentX, centred)
        // Focus from the pointer moves nothing.
        const other = part(page, "routeGroupTab-group:region6")
        other.forceActiveFocus(Qt.MouseFocusReason)
        compare(view.contentX, centred)
    }

    // A tab wider than the strip shows its beginning.
    function test_wideTabShowsItsStart() {
        const page = createPage()
        const groups = manyGroups(6)
        groups[3] = fixture.node("group:region3", "US",
                                 { groupLabel: "A route group whose name is far longer than the strip is wide" })
        fixture.setResults(subscribeHandler, { getNodes: index => groups })
        openOn(page)
        const view = part(page, "routeGroupTabs")
        const wide = part(page, "routeGroupTab-group:region3")
        verify(wide.width > view.width)
        verify(wide.x > 0 && wide.x < view.contentWidth - view.width)
        page.nodePickerGroup = "group:region3"
        tryCompare(view, "contentX", wide.x)
        // Also when it is reached from the end of the strip.
        page.nodePickerGroup = "group:region5"
        tryVerify(() => view.contentX > wide.x)
        page.nodePickerGroup = "group:region3"
        tryCompare(view, "contentX", wide.x)
    }

    // The glyph of a group without an emoji, and its tint.
    function test_tabIcon_data() {
        return [
            { tag: "premium: crown", section: "vip", icon: "crown", tint: "accent" },
            { tag: "residential: home", section: "group:res", icon: "home", tint: "accent" },
            { tag: "standard: globe, muted", section: "standard", icon: "globe", tint: "muted" },
            { tag: "another group: globe", section: "group:gaming", icon: "globe", tint: "accent" },
            { tag: "the document's colour", section: "vip", icon: "crown", tint: "document",
              presentation: { vip: { color: { light: "#aa3300", dark: "#ffaa77" } } } },
        ]
    }

    function test_tabIcon(data) {
        const page = createPage()
        fixture.setResults(subscribeHandler, {
            getNodes: index => [fixture.node(data.section, "US"), fixture.node("standard", "HK")],
        })
        if (data.presentation)
            fixture.usePresentation(data.presentation)
        openOn(page)
        const icon = part(part(page, "routeGroupTab-" + data.section), "routeGroupTabIcon")
        verify(icon.visible)
        compare(String(icon.source), "qrc:/icons/" + data.icon + ".svg")
        const tints = { accent: Theme.accentColor, muted: Theme.mutedTextColor, document: "#aa3300" }
        verify(Qt.colorEqual(icon.tint, tints[data.tint]), String(icon.tint))
    }

    // The route selector button ---------------------------------------------

    function test_selector_data() {
        return [
            { tag: "free tier", tier: "free", remembered: "auto", icon: "shuffle", label: "Free Route" },
            { tag: "paid, nothing remembered", tier: "vip", remembered: "auto", icon: "shuffle",
              label: "Auto" },
            { tag: "remembered country with a flag", tier: "vip", remembered: "US::vip", icon: "flag",
              label: "US" },
            { tag: "remembered country without a flag", tier: "vip", remembered: "HK::standard",
              icon: "globe", label: "" },
            { tag: "remembered choice gone", tier: "vip", remembered: "", icon: "pin", label: "Auto" },
            { tag: "connected on a route", tier: "vip", remembered: "US::vip", live: "JP vip",
              icon: "flag", label: "JP" },
            { tag: "connected on automatic routing", tier: "vip_trial", remembered: "US::vip",
              live: "JP vip", liveAuto: true, icon: "shuffle", label: "Auto" },
        ]
    }

    function test_selector(data) {
        const plan = Object.assign({}, planA, { tier: data.tier })
        fixture.useSubscriptions([plan])
        fixture.setResults(subscribeHandler, {
            rememberedAutoForSubscription: url => data.remembered === "auto",
            rememberedClusterForSubscription: url => data.remembered === "auto" ? "" : data.remembered,
        })
        if (data.live) {
            fixture.connectTo(plan, data.live)
            service.autoRoute = !!data.liveAuto
        }
        const page = createPage()
        const button = part(page, "nodeSelectorButton")
        compare(part(button, "nodeSelectorLabel").text, data.label)
        compare(part(button, "nodeSelectorShuffleIcon").visible, data.icon === "shuffle")
        compare(part(button, "nodeSelectorFlagImage").visible, data.icon === "flag")
        const place = part(button, "nodeSelectorPlaceIcon")
        compare(place.visible, data.icon === "globe" || data.icon === "pin")
        if (place.visible)
            compare(String(place.source), "qrc:/icons/" + data.icon + ".svg")
    }

    function test_selectorFollowsTheMemory() {
        fixture.useSubscriptions([planA])
        let remembered = ""
        fixture.setResults(subscribeHandler, {
            rememberedAutoForSubscription: url => remembered === "",
            rememberedClusterForSubscription: url => remembered,
        })
        const page = createPage()
        const label = part(page, "nodeSelectorLabel")
        compare(label.text, "Auto")
        remembered = "JP::vip"
        subscribeHandler.rememberedSelectionRevision += 1
        compare(label.text, "JP")
    }

    function test_selectorPress() {
        fixture.useSubscriptions([Object.assign({}, planA, { has_remaining_traffic: false }), planB])
        const page = createPage()
        const button = part(page, "nodeSelectorButton")
        mouseClick(button)
        verify(part(page, "noRemainingTrafficDialog").visible)
        verify(!page.nodePickerOpen)
        part(page, "noRemainingTrafficDialog").close()

        fixture.useSubscriptions([planA, planB])
        service.connectionTransitionActive = true
        compare(button.opacity, 0.55)
        mouseClick(button)
        verify(!page.nodePickerOpen)
        service.connectionTransitionActive = false
        mouseClick(button)
        verify(page.nodePickerOpen)
        compare(page.nodePickerSubscriptionUrl, planA.url)
    }
}
