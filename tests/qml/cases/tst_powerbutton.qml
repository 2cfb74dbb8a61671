import QtQuick
import QtTest
import appclient
import "../fixtures"

// The power buttons of the connect page: on the plan card, its five looks
// and what a press does in each, the checks before a connect, the reconnect
// flash and the hover growth; in the empty state, its status line, what its
// controls do and when they are enabled.
TestCase {
    id: testCase
    name: "PowerButton"
    width: 400
    height: 900
    visible: true
    when: windowShown

    ConnectFixture { id: fixture }

    Component {
        id: pageComponent
        SubscriptionsPage { width: testCase.width; height: testCase.height }
    }

    SignalSpy { id: messageSpy; signalName: "showMessage" }
    SignalSpy { id: loginSpy; signalName: "loginRequested" }
    SignalSpy { id: storeSpy; signalName: "openStoreRequested" }

    readonly property var plan: fixture.record(1)

    function init() {
        harness.resetStubs()
        auth.isLoggedIn = true
        service.hasPrivileges = true
        subscribeHandler.hasFetchedNodes = true
        fixture.setResults(subscribeHandler, {
            routeGroupForTag: tag => ({ clusterKey: "JP::vip", groupId: "vip", section: "vip",
                                        groupTranslationKey: "vip_premium_route" }),
        })
    }

    function createPage() {
        const page = createTemporaryObject(pageComponent, testCase, { active: true })
        verify(page)
        for (const spy of [messageSpy, loginSpy, storeSpy]) {
            spy.target = page
            spy.clear()
        }
        return page
    }

    function part(root, name) {
        const found = findChild(root, name)
        verify(found, name)
        return found
    }

    // The plan card ------------------------------------------------------------------

    function test_rows_data() {
        return [
            { tag: "1: disconnecting the live one", state: { isConnected: true, isDisconnecting: true },
              status: "Disconnecting...", connected: true, ring: true, cursor: Qt.ArrowCursor, calls: [] },
            { tag: "1: cancelling a start", state: { isDisconnecting: true }, status: "Disconnecting...",
              connected: false, ring: true, cursor: Qt.ArrowCursor, calls: [] },
            { tag: "3: connecting", state: { isConnecting: true }, status: "Connecting...", connected: false,
              ring: true, cursor: Qt.PointingHandCursor, calls: ["forceDisconnect"], args: ["user_cancel_start"],
              pulse: true },
            { tag: "4: connected", state: { isConnected: true }, status: "Connected - VIP High-Speed",
              connected: true, ring: false, cursor: Qt.PointingHandCursor, calls: ["ToggleConnection"],
              pulse: true },
            { tag: "5: idle", state: {}, status: "Click Connect", connected: false, ring: false,
              cursor: Qt.PointingHandCursor,
              calls: ["clearPendingConnection", "setTunEnabled", "selectSubscription", "ToggleConnection"],
              pulse: true },
            { tag: "signed out: only the sign-in", state: { isConnected: true }, signedOut: true,
              status: "Click Connect", connected: false, ring: false, cursor: Qt.PointingHandCursor,
              calls: [], login: true },
        ]
    }

    function test_rows(data) {
        fixture.useSubscriptions([plan])
        const page = createPage()
        if (data.state.isConnected)
            fixture.connectTo(plan, "JP-01 VIP")
        service.isConnecting = !!data.state.isConnecting
        service.isDisconnecting = !!data.state.isDisconnecting
        service.connectionTransitionActive = !!(data.state.isConnecting || data.state.isDisconnecting)
        if (data.signedOut) {
            auth.isLoggedIn = false
            service.isConnected = false
        }
        const card = part(page, "subscriptionCard")
        compare(part(card, "powerStatusText").text, data.status)
        compare(card.displayedConnected, data.connected)
        compare(part(card, "powerProgressRing").visible, data.ring)
        compare(part(card, "powerMouseArea").cursorShape, data.cursor)
        service.clearCalls()
        mouseClick(part(card, "powerButton"))
        compare(fixture.callNames(service, ["forceDisconnect", "ToggleConnection", "clearPendingConnection",
                                            "setTunEnabled", "selectSubscription"]), data.calls)
        if (data.args)
            compare(service.lastArgs(data.calls[0]), data.args)
        compare(part(card, "powerPulse").running, !!data.pulse)
        compare(loginSpy.count, data.login ? 1 : 0)
    }

    function test_connectChecks_data() {
        return [
            { tag: "out of traffic", record: { has_remaining_traffic: false }, dialog: true, message: null },
            { tag: "no traffic flag: goes on", record: { has_remaining_traffic: undefined }, started: true },
            { tag: "no route", route: false, message: "No route available" },
            { tag: "no URL at the press", urlAtPress: "", message: "No route available" },
        ]
    }

    function test_connectChecks(data) {
        const item = Object.assign({}, plan, data.record || {})
        if (data.record && data.record.has_remaining_traffic === undefined)
            delete item.has_remaining_traffic
        fixture.useSubscriptions([item])
        if (data.route === false)
            fixture.setResults(subscribeHandler, { hasAvailableRouteForSubscription: false })
        const page = createPage()
        const card = part(page, "subscriptionCard")
        if (data.urlAtPress !== undefined)
            fixture.setResults(subscribeHandler, { getSubscription: index => ({ tier: "vip" }) })
        service.clearCalls()
        mouseClick(part(card, "powerButton"))
        compare(service.callCount("selectSubscription"), data.started ? 1 : 0)
        compare(part(page, "noRemainingTrafficDialog").visible, !!data.dialog)
        compare(messageSpy.count, data.message ? 1 : 0)
        if (data.message)
            compare(messageSpy.signalArguments[0][0], data.message)
        // The checks that stop a press play no pulse.
        compare(part(card, "powerPulse").running, !!data.started)
    }

    function test_oneCardForManySubscriptions() {
        fixture.useSubscriptions([plan, fixture.record(2), fixture.record(3)])
        const page = createPage()
        compare(part(page, "subscriptionCardsList").count, 1)
        compare(part(page, "subscriptionCard").subData.id_string, "1")
    }

    // The card of a plan the list no longer holds stays while its tunnel runs.
    function test_snapshotCardDisconnects() {
        fixture.useSubscriptions([plan])
        const page = createPage()
        fixture.connectTo(plan, "JP-01 VIP")
        fixture.useSubscriptions([])
        const card = part(page, "subscriptionCard")
        compare(card.subscriptionIndex, -1)
        compare(part(card, "powerStatusText").text, "Connected - VIP High-Speed")
        service.clearCalls()
        mouseClick(part(card, "powerButton"))
        compare(fixture.callNames(service), ["ToggleConnection"])
    }

    function test_reconnectFlash() {
        fixture.useSubscriptions([plan])
        const page = createPage()
        fixture.connectTo(plan, "JP-01 VIP")
        const card = part(page, "subscriptionCard")
        const status = part(card, "powerStatusText")
        page.flashReconnect(5)
        verify(!card.reconnectInProgress)
        page.flashReconnect(0)
        verify(card.reconnectInProgress)
        compare(status.text, "Connecting...")
        verify(!card.displayedConnected)
        verify(part(card, "powerProgressRing").visible)
        compare(part(card, "powerMouseArea").cursorShape, Qt.ArrowCursor)
        service.clearCalls()
        mouseClick(part(card, "powerButton"))
        compare(service.calls, [])
        tryCompare(status, "text", "Connected - VIP High-Speed", 5000)
        // The arc draws back, then the ring goes.
        tryCompare(part(card, "powerProgressRing"), "visible", false, 5000)

        // A transition that begins during the flash ends it at once.
        page.flashReconnect(0)
        verify(card.reconnectInProgress)
        service.isDisconnecting = true
        service.connectionTransitionActive = true
        verify(!card.reconnectInProgress)
        compare(status.text, "Disconnecting...")
    }

    function test_hoverAfterPulse() {
        fixture.useSubscriptions([plan])
        const page = createPage()
        const card = part(page, "subscriptionCard")
        const button = part(card, "powerButton")
        mouseMove(button, 66, 66)
        tryCompare(button, "scale", 1.08)
        fixture.setResults(service, { selectSubscription: false })
        mouseClick(button)
        verify(part(card, "powerPulse").running)
        tryCompare(part(card, "powerPulse"), "running", false, 5000)
        compare(button.scale, 1.08)
        mouseMove(card, 5, 5)
        tryCompare(button, "scale", 1.0)
        mouseMove(button, 66, 66)
        tryCompare(button, "scale", 1.08)
    }

    // The pulse ends on the hover scale the button has at its end: a pointer
    // that leaves during the pulse lets the button settle at rest, without
    // growing back first and jumping at the end.
    function test_pointerLeavesDuringThePulse_data() {
        return [
            { tag: "plan card", plan: true, button: "powerButton", pulse: "powerPulse" },
            { tag: "empty state", plan: false, button: "emptyPowerButton", pulse: "emptyPowerPulse" },
        ]
    }

    function test_pointerLeavesDuringThePulse(data) {
        if (data.plan)
            fixture.useSubscriptions([plan])
        fixture.setResults(service, { selectSubscription: false })
        const page = createPage()
        const root = data.plan ? part(page, "subscriptionCard") : page
        const button = part(root, data.button)
        const pulse = part(root, data.pulse)
        mouseMove(button, 66, 66)
        tryCompare(button, "scale", 1.08)
        mouseClick(button)
        verify(pulse.running)
        // Held while the pointer leaves, so that the leave falls inside the pulse.
        pulse.pause()
        const seen = []
        const record = () => seen.push([button.scale, pulse.running])
        button.scaleChanged.connect(record)
        mouseMove(page, 5, 5)
        pulse.resume()
        tryCompare(pulse, "running", false, 5000)
        tryCompare(button, "scale", 1.0)
        button.scaleChanged.disconnect(record)
        // After the dip it never grows back to the hover scale, and it leaves
        // the pulse where it rests.
        const during = seen.filter(entry => entry[1]).map(entry => entry[0])
        verify(during.length > 0)
        const rising = during.slice(during.indexOf(Math.min(...during)))
        verify(Math.max(...rising) < 1.04, "grew back to " + Math.max(...rising))
        const last = during[during.length - 1]
        verify(Math.abs(last - 1.0) < 0.01, "left the pulse at " + last)
    }

    // The button below the hero keeps its size and elides a long label.
    function test_longLabelIsElided_data() {
        return [
            { tag: "route selector", plan: true, button: "nodeSelectorButton", label: "nodeSelectorLabel" },
            { tag: "empty state action", plan: false, button: "emptyNodeSelectorButton",
              label: "emptyNodeSelectorLabel" },
        ]
    }

    function test_longLabelIsElided(data) {
        const longName = "The Democratic Republic of São Tomé and Príncipe"
        if (data.plan) {
            fixture.useSubscriptions([plan])
            fixture.setResults(subscribeHandler, {
                rememberedAutoForSubscription: url => false,
                rememberedClusterForSubscription: url => "ST::vip",
                clusterDisplayName: (cluster, language) => longName,
            })
        }
        const page = createPage()
        const button = part(page, data.button)
        const label = part(button, data.label)
        if (!data.plan)
            label.text = longName
        compare(label.text, longName)
        waitForRendering(button)
        compare([button.width, button.height], [208, 56])
        verify(label.truncated)
        verify(label.x + label.width <= button.width)
    }

    function test_resetRequestOpensTheStore() {
        fixture.useSubscriptions([Object.assign({}, plan, { traffic: 100, can_reset_traffic: true })])
        const page = createPage()
        const button = part(page, "resetTrafficButton")
        mouseClick(button)
        compare(storeSpy.count, 1)
        service.connectionTransitionActive = true
        mouseClick(button)
        compare(storeSpy.count, 1)
    }

    // The glow stops where nobody sees it.
    function test_glowRunsOnlyOnScreen() {
        fixture.useSubscriptions([plan])
        const page = createPage()
        const drift = part(part(page, "subscriptionCard"), "powerDriftA")
        verify(drift.running)
        page.visible = false
        verify(!drift.running)
        page.visible = true
        verify(drift.running)
    }

    Component {
        id: heroWindowComponent
        Window {
            width: 300
            height: 320
            visible: true
            PowerHero { objectName: "windowHero"; anchors.fill: parent }
        }
    }

    // A window hidden in the tray, or minimised, keeps no glow moving.
    function test_glowStopsWithTheWindow() {
        const win = createTemporaryObject(heroWindowComponent, testCase)
        verify(win)
        const hero = findChild(win.contentItem, "windowHero")
        const drift = findChild(hero, "powerDriftA")
        tryVerify(() => drift.running)
        win.visible = false
        verify(!drift.running)
        win.visible = true
        tryVerify(() => drift.running)
        win.visibility = Window.Minimized
        tryVerify(() => !drift.running)
    }

    // The empty state -----------------------------------------------------------------

    function test_emptyStatus_data() {
        return [
            { tag: "disconnecting first", state: { isDisconnecting: true, isConnecting: true, isConnected: true },
              status: "Disconnecting..." },
            { tag: "then connecting", state: { isConnecting: true, isConnected: true }, status: "Connecting..." },
            { tag: "then connected", state: { isConnected: true }, status: "Connected" },
            { tag: "signed in", state: {}, status: "No active plan", action: "Purchase Plan",
              icon: "qrc:/icons/store.svg" },
            { tag: "signed out", state: {}, signedOut: true, status: "Not signed in", action: "Sign in",
              icon: "qrc:/icons/lock.svg" },
        ]
    }

    function test_emptyStatus(data) {
        const page = createPage()
        for (const key in data.state)
            service[key] = data.state[key]
        auth.isLoggedIn = !data.signedOut
        compare(part(page, "emptyPowerStatusText").text, data.status)
        if (data.action) {
            compare(part(page, "emptyNodeSelectorLabel").text, data.action)
            compare(String(part(page, "emptyNodeSelectorIcon").source), data.icon)
        }
    }

    function test_emptyActions_data() {
        return [
            { tag: "power, disconnecting", control: "power", state: { isDisconnecting: true }, calls: [],
              pulse: false },
            { tag: "power, connecting: cancel", control: "power", state: { isConnecting: true },
              calls: [["forceDisconnect", "user_cancel_start"]], pulse: true },
            { tag: "power, connected: disconnect", control: "power", state: { isConnected: true },
              calls: [["forceDisconnect", "user_disconnect"]], pulse: true },
            { tag: "card, connected: the store", control: "card", state: { isConnected: true }, calls: [],
              store: 1 },
            { tag: "power, cleanup owed: retry", control: "power", state: { connectionCleanupRequired: true },
              calls: [["forceDisconnect", "cleanup_retry"]], pulse: true },
            { tag: "power, loading: the cover takes it", control: "power", state: {}, loading: true,
              calls: [], pulse: false },
            { tag: "power, signed in: the store", control: "power", state: {}, calls: [], store: 1,
              pulse: true },
            { tag: "power, signed out: sign-in", control: "power", state: {}, signedOut: true, calls: [],
              login: 1, pulse: true },
            { tag: "action button, signed in: the store", control: "action", state: {}, calls: [], store: 1 },
            { tag: "action button, signed out: sign-in", control: "action", state: {}, signedOut: true,
              calls: [], login: 1 },
            { tag: "card, signed out: sign-in", control: "card", state: {}, signedOut: true, calls: [],
              login: 1 },
        ]
    }

    function test_emptyActions(data) {
        const page = createPage()
        for (const key in data.state)
            service[key] = data.state[key]
        auth.isLoggedIn = !data.signedOut
        if (data.loading)
            page.pendingInitialSubscriptionLoad = true
        service.clearCalls()
        if (data.control === "power")
            mouseClick(part(page, "emptyPowerButton"))
        else if (data.control === "card")
            mouseClick(part(page, "noPlanSummaryCard"))
        else
            mouseClick(part(page, "emptyNodeSelectorButton"))
        compare(service.calls.map(call => [call.method].concat(call.args)), data.calls)
        compare(storeSpy.count, data.store || 0)
        compare(loginSpy.count, data.login || 0)
        if (data.pulse !== undefined)
            compare(part(page, "emptyPowerPulse").running, data.pulse)
        if (data.loading) {
            // Under the cover the action itself does nothing either.
            page.handleEmptyStateAction(true)
            compare(storeSpy.count, 0)
        }
    }

    function test_emptyEnabling_data() {
        return [
            { tag: "idle", active: true, state: {}, free: true, action: true, power: true },
            { tag: "page not active", active: false, state: {}, free: false, action: true, power: true },
            { tag: "claim running", active: true, claim: true, state: {}, free: false, action: true, power: true },
            { tag: "connecting", active: true, state: { isConnecting: true, connectionTransitionActive: true },
              free: false, action: false, power: true },
            { tag: "disconnecting", active: true,
              state: { isDisconnecting: true, connectionTransitionActive: true },
              free: false, action: false, power: false },
        ]
    }

    function test_emptyEnabling(data) {
        const page = createPage()
        page.active = data.active
        page.claimFreeInProgress = !!data.claim
        for (const key in data.state)
            service[key] = data.state[key]
        const free = part(page, "freeTimeButton")
        const action = part(page, "emptyNodeSelectorButton")
        compare(free.enabled, data.free)
        tryCompare(free, "opacity", data.free ? 1.0 : 0.68)
        compare(action.enabled, data.action)
        compare(action.opacity, data.action ? 1.0 : 0.55)
        compare(part(page, "emptyPowerMouseArea").enabled, data.power)
        compare(part(page, "emptyPowerMouseArea").cursorShape, data.power ? Qt.PointingHandCursor : Qt.ArrowCursor)
        if (data.claim) {
            compare(part(page, "freeTimeLabel").text, "Processing...")
            verify(part(page, "freeTimeBusyIndicator").visible)
        }
    }

    // Content that fits still moves by a drag, so a pull can start; the pull
    // follows whichever view is shown.
    function test_emptyViewPulls() {
        const page = createPage()
        const view = part(page, "emptyStateFlickable")
        verify(view.contentHeight > view.height)
        compare(view.contentWidth, view.width)
        const pull = part(page, "subscriptionsPullToRefresh")
        compare(pull.targetFlickable, view)
        verify(pull.enabled)
        fixture.useSubscriptions([plan])
        compare(pull.targetFlickable, part(page, "subscriptionCardsList"))
        page.nodePickerOpen = true
        verify(!pull.enabled)
    }
}
