import QtQuick
import QtTest
import appclient
import "../fixtures"

// How the connect page connects, switches between subscriptions and retries
// a teardown: the calls it makes on the service, in order, and the queued
// switch that resumes once the service is idle. The service stand-in runs
// its life cycle here (`simulating`): it forgets its route at every stop,
// so a connect that skipped the selection would fail.
TestCase {
    id: testCase
    name: "ConnectFlows"
    width: 600
    height: 700
    visible: true
    when: windowShown

    ConnectFixture { id: fixture }

    Component {
        id: pageComponent
        SubscriptionsPage { width: testCase.width; height: testCase.height }
    }

    SignalSpy { id: messageSpy; signalName: "showMessage" }
    SignalSpy { id: failureSpy; signalName: "connectionFailed" }

    readonly property var planA: fixture.record(1)
    readonly property var planB: fixture.record(2)
    readonly property var planC: fixture.record(3)

    function init() {
        harness.resetStubs()
        auth.isLoggedIn = true
        appConfig.tunEnabled = true
        service.hasPrivileges = true
        fixture.useSubscriptions([planA, planB, planC])
        fixture.setResults(service, {
            subscriptionIds: { [planA.url]: "1", [planB.url]: "2", [planC.url]: "3" },
        })
        messageSpy.clear()
        failureSpy.clear()
        failureSpy.target = service
    }

    function createPage(simulating) {
        service.simulating = simulating === undefined ? true : simulating
        const page = createTemporaryObject(pageComponent, testCase)
        verify(page)
        messageSpy.target = page
        return page
    }

    function part(page, name) {
        const found = findChild(page, name)
        verify(found, name)
        return found
    }

    function connectedTo(item) {
        return service.isConnected && service.connectedSubscription === item.url
    }

    function connectAndWait(page, item) {
        verify(page.startOrQueueSubscriptionConnection(item.url))
        tryVerify(() => connectedTo(item), 5000, "connected to " + item.id_string)
    }

    // A connect straight after a disconnect selects the route again.
    function test_connectAgainAfterDisconnect() {
        const page = createPage()
        service.clearCalls()
        connectAndWait(page, planA)
        compare(fixture.callNames(service),
                ["clearPendingConnection", "setTunEnabled", "selectSubscription", "ToggleConnection"])
        compare(service.lastArgs("selectSubscription"), [planA.url])

        service.forceDisconnect("user_disconnect")
        verify(!service.isConnected)
        compare(service.proxyTags, [])
        connectAndWait(page, planA)
        compare(service.callCount("selectSubscription"), 2)
        compare(failureSpy.count, 0)
        compare(messageSpy.count, 0)
    }

    function test_switch_data() {
        return [
            { tag: "stop confirmed within the call", deferred: false },
            { tag: "stop confirmed later", deferred: true },
        ]
    }

    function test_switch(data) {
        const page = createPage()
        connectAndWait(page, planA)
        fixture.setResults(service, { stopDeferred: data.deferred })
        service.clearCalls()
        verify(page.startOrQueueSubscriptionConnection(planB.url))
        compare(service.lastArgs("forceDisconnect"), ["subscription_switch"])
        compare(page.pendingSubscriptionSwitchId, "2")
        tryVerify(() => connectedTo(planB), 5000)
        compare(fixture.callNames(service, ["forceDisconnect", "selectSubscription", "ToggleConnection"]),
                ["forceDisconnect", "selectSubscription", "ToggleConnection"])
        compare(service.lastArgs("selectSubscription"), [planB.url])
        compare(page.pendingSubscriptionSwitchUrl, "")
    }

    // Tunnel mode without the capability: the prompt comes between the stop
    // and the connect, holding the queued subscription.
    function test_switchThroughThePrompt() {
        const page = createPage()
        connectAndWait(page, planA)
        service.hasPrivileges = false
        verify(page.startOrQueueSubscriptionConnection(planB.url))
        const dialog = part(page, "elevationDialog")
        tryCompare(dialog, "opened", true)
        verify(!service.isConnected)
        compare(page.pendingConnectSubscriptionUrl, planB.url)
        compare(page.pendingConnectSubscriptionId, "2")
        dialog.close()
    }

    // A stop that fails through all its retries keeps the queued subscription;
    // the user's next press retries the teardown and connects what was pressed.
    function test_cleanupKeepsTheQueue() {
        const page = createPage()
        connectAndWait(page, planA)
        fixture.setResults(service, { stopFails: true })
        verify(page.startOrQueueSubscriptionConnection(planB.url))
        verify(service.connectionCleanupRequired)
        compare(failureSpy.count, 1)
        compare(page.pendingSubscriptionSwitchUrl, planB.url)
        wait(0)
        compare(service.callCount("selectSubscription"), 1)

        fixture.setResults(service, { stopFails: false })
        service.clearCalls()
        verify(page.startOrQueueSubscriptionConnection(planC.url))
        compare(service.lastArgs("forceDisconnect"), ["cleanup_retry"])
        verify(!service.connectionCleanupRequired)
        tryVerify(() => connectedTo(planC), 5000)
        compare(service.callCount("selectSubscription"), 1)
    }

    // The queued subscription resumes once the retried teardown has finished.
    function test_cleanupRetryResumesTheQueue() {
        const page = createPage()
        connectAndWait(page, planA)
        fixture.setResults(service, { stopFails: true })
        page.startOrQueueSubscriptionConnection(planB.url)
        verify(service.connectionCleanupRequired)
        // The core is down; only its clean-up is owed.
        service.isConnected = false
        fixture.setResults(service, { stopFails: false })
        // From the connect step itself, as when a queued switch resumes into it.
        verify(page.connectSubscriptionNow(planB.url, "2"))
        compare(service.lastArgs("forceDisconnect"), ["cleanup_retry"])
        tryVerify(() => connectedTo(planB), 5000)
    }

    function test_queueEnds_data() {
        return [
            { tag: "failure without cleanup", act: "failed", kept: false, selected: 0 },
            { tag: "failure while cleanup owed", act: "failedCleanup", kept: true, selected: 0 },
            { tag: "connected again", act: "reconnected", kept: false, selected: 0 },
            { tag: "subscription left the list", act: "delisted", kept: false, selected: 0,
              message: "Could not verify subscription" },
            { tag: "signed out", act: "signOut", kept: false, selected: 0 },
            { tag: "still in transition", act: "transition", kept: true, selected: 0 },
            { tag: "idle", act: "idle", kept: false, selected: 1 },
        ]
    }

    // The service stand-in keeps still here: each row sets the state the
    // service reports after the switch's stop.
    function test_queueEnds(data) {
        const page = createPage(false)
        fixture.connectTo(planA)
        verify(page.startOrQueueSubscriptionConnection(planB.url))
        compare(service.lastArgs("forceDisconnect"), ["subscription_switch"])
        service.isConnected = false
        if (data.act === "failed") {
            service.connectionFailed("Failed to stop VPN")
        } else if (data.act === "failedCleanup") {
            service.connectionCleanupRequired = true
            service.connectionFailed("Failed to stop VPN")
        } else if (data.act === "reconnected") {
            service.isConnected = true
        } else if (data.act === "delisted") {
            fixture.useSubscriptions([planA, planC])
        } else if (data.act === "signOut") {
            auth.isLoggedIn = false
        } else if (data.act === "transition") {
            service.connectionTransitionActive = true
        }
        service.connectionTransitionChanged()
        wait(0)
        compare(page.pendingSubscriptionSwitchUrl !== "", data.kept)
        compare(service.callCount("selectSubscription"), data.selected)
        compare(messageSpy.count, data.message ? 1 : 0)
        if (data.message)
            compare(messageSpy.signalArguments[0][0], data.message)
    }

    // The flow's own request, isConnectedChanged and connectionTransitionChanged
    // in one turn: one resume, one connect.
    function test_resumeRequestsCollapse() {
        const page = createPage(false)
        fixture.connectTo(planA)
        service.clearCalls()
        page.startOrQueueSubscriptionConnection(planB.url)
        service.isConnected = false
        service.connectionTransitionChanged()
        service.connectionTransitionChanged()
        wait(0)
        wait(0)
        compare(fixture.callNames(service, ["selectSubscription", "ToggleConnection"]),
                ["selectSubscription", "ToggleConnection"])
    }

    function test_connectStep_data() {
        return [
            { tag: "signed out", signedOut: true, result: false, calls: [] },
            { tag: "connected", state: "isConnected", result: false, calls: [] },
            { tag: "in transition", state: "connectionTransitionActive", result: false, calls: [] },
            { tag: "no id match", url: "https://elsewhere.example.com/sub", id: "0", result: false,
              calls: [], message: "Could not verify subscription" },
            { tag: "cleanup owed", state: "connectionCleanupRequired", result: true,
              calls: ["forceDisconnect"], queued: true },
            { tag: "usability issue", issue: "subscription_expired", result: false, calls: [],
              message: "Plan expired" },
            { tag: "no route", select: false, result: false, calls: ["selectSubscription"],
              message: "No route available" },
            { tag: "connects", result: true, calls: ["selectSubscription", "ToggleConnection"] },
        ]
    }

    function test_connectStep(data) {
        const page = createPage(false)
        page.queuePendingSubscriptionSwitch(planC.url)
        if (data.signedOut)
            auth.isLoggedIn = false
        if (data.state)
            service[data.state] = true
        if (data.issue)
            fixture.setResults(subscribeHandler, { connectionUsabilityIssueForSubscription: data.issue })
        if (data.select === false)
            fixture.setResults(service, { selectSubscription: false })
        service.clearCalls()
        compare(page.connectSubscriptionNow(data.url || planB.url, data.id === undefined ? "2" : data.id),
                data.result)
        compare(fixture.callNames(service), data.calls)
        compare(messageSpy.count, data.message ? 1 : 0)
        if (data.message)
            compare(messageSpy.signalArguments[0][0], data.message)
        if (data.queued)
            compare(page.pendingSubscriptionSwitchUrl, planB.url)
        else if (data.result || data.message)
            compare(page.pendingSubscriptionSwitchUrl, "")
    }

    function test_pressWhileInTransition() {
        const page = createPage(false)
        service.connectionTransitionActive = true
        service.clearCalls()
        verify(!page.startOrQueueSubscriptionConnection(planB.url))
        compare(page.pendingSubscriptionSwitchUrl, "")
        compare(service.calls, [])
    }

    function test_pickerStart_data() {
        return [
            { tag: "in transition", state: "connectionTransitionActive", calls: [] },
            { tag: "cleanup owed", state: "connectionCleanupRequired", calls: ["forceDisconnect"] },
            { tag: "route refused", route: false, calls: ["selectSubscriptionRoute"],
              message: "No route available" },
            { tag: "connects", calls: ["selectSubscriptionRoute", "clearPendingConnection",
                                       "setTunEnabled", "selectSubscriptionRoute", "ToggleConnection"] },
            { tag: "prompt first", privileges: false, calls: ["selectSubscriptionRoute"], prompt: true },
        ]
    }

    function test_pickerStart(data) {
        const page = createPage(false)
        page.nodePickerSubscriptionUrl = planB.url
        page.nodePickerOpen = true
        if (data.state)
            service[data.state] = true
        if (data.route === false)
            fixture.setResults(service, { selectSubscriptionRoute: false })
        if (data.privileges === false)
            service.hasPrivileges = false
        service.clearCalls()
        page.startNodePickerSelection("JP-01 VIP", false)
        verify(!page.nodePickerOpen)
        compare(fixture.callNames(service), data.calls)
        if (data.calls.indexOf("selectSubscriptionRoute") >= 0)
            compare(service.lastArgs("selectSubscriptionRoute"), [planB.url, "JP-01 VIP", false])
        if (data.state === "connectionCleanupRequired") {
            compare(service.lastArgs("forceDisconnect"), ["cleanup_retry"])
            compare(page.pendingSubscriptionSwitchUrl, "")
        }
        compare(messageSpy.count, data.message ? 1 : 0)
        const dialog = part(page, "elevationDialog")
        compare(dialog.visible, !!data.prompt)
        if (data.prompt) {
            compare([page.pendingConnectTag, page.pendingConnectAutoRoute], ["JP-01 VIP", false])
            dialog.close()
        }
    }

    // The picker's connect step is held while the password is asked for; when
    // it runs it looks at the service and the list again.
    function test_pickerConnectStepLooksAgain_data() {
        return [
            { tag: "a transition began", change: "transition", calls: [] },
            { tag: "the subscription left the list", change: "delisted", calls: [],
              message: "Could not verify subscription" },
            { tag: "the plan expired", change: "issue", calls: [], message: "Plan expired" },
            { tag: "the route is refused now", change: "routeRefused", calls: ["selectSubscriptionRoute"],
              message: "No route available" },
            { tag: "nothing changed", change: "", calls: ["selectSubscriptionRoute", "ToggleConnection"] },
        ]
    }

    function test_pickerConnectStepLooksAgain(data) {
        const page = createPage(false)
        service.hasPrivileges = false
        page.nodePickerSubscriptionUrl = planB.url
        page.startNodePickerSelection("JP-01 VIP", true)
        verify(part(page, "elevationDialog").visible)
        const connectStep = page.pendingConnectAction
        verify(typeof connectStep === "function")
        if (data.change === "transition")
            service.connectionTransitionActive = true
        else if (data.change === "delisted")
            fixture.useSubscriptions([planA, planC])
        else if (data.change === "issue")
            fixture.setResults(subscribeHandler, {
                connectionUsabilityIssueForSubscription: url => url === planB.url ? "subscription_expired" : "",
            })
        else if (data.change === "routeRefused")
            fixture.setResults(service, { selectSubscriptionRoute: false })
        service.clearCalls()
        connectStep()
        compare(fixture.callNames(service, ["selectSubscriptionRoute", "ToggleConnection"]), data.calls)
        if (data.calls.length > 0)
            compare(service.lastArgs("selectSubscriptionRoute"), [planB.url, "JP-01 VIP", true])
        compare(messageSpy.count, data.message ? 1 : 0)
        if (data.message)
            compare(messageSpy.signalArguments[0][0], data.message)
        part(page, "elevationDialog").close()
    }

    // Signing out while a switch is queued: nothing connects afterwards.
    function test_signOutClearsTheQueue() {
        const page = createPage()
        connectAndWait(page, planA)
        fixture.setResults(service, { stopDeferred: true })
        page.startOrQueueSubscriptionConnection(planB.url)
        auth.isLoggedIn = false
        compare(page.pendingSubscriptionSwitchUrl, "")
        tryVerify(() => !service.isConnected && !service.connectionTransitionActive)
        wait(0)
        verify(!service.isConnected)
        compare(service.callCount("selectSubscription"), 1)
    }
}
