import QtQuick
import QtTest
import appclient
import "../fixtures"

// The privilege gate every connection of the connect page passes, and the
// administrator-password dialog: when it opens, what Submit does in each
// case, what becomes of the pending connection that the service stores for
// the elevated client, and that a running request cannot be undone.
TestCase {
    id: testCase
    name: "ConnectPrivilege"
    width: 600
    height: 700
    visible: true
    when: windowShown

    ConnectFixture { id: fixture }

    Component {
        id: pageComponent
        SubscriptionsPage { width: testCase.width; height: testCase.height }
    }

    Component {
        id: viewComponent
        MainView { width: testCase.width; height: testCase.height }
    }

    SignalSpy { id: messageSpy; signalName: "showMessage" }
    SignalSpy { id: viewMessageSpy; signalName: "showMessage" }

    property var stepRuns: 0
    // What the administrator must do, by what stands in the way.
    function unavailableText(tool, packageName) {
        return "System Tunnel needs administrator privileges, but " + tool + ", which the app needs "
            + "to obtain them, is not installed on this system. The administrator can install it "
            + "with the package " + packageName + ", or set the app up for System Tunnel as its "
            + "installation guide describes. Until then, choose Local Proxy in Settings."
    }
    readonly property string notInstalledText: "System Tunnel works only for a copy of the app "
        + "installed in a system folder that only the administrator can change, and this copy is "
        + "not. Install the app there and start it from the application menu. Until then, choose "
        + "Local Proxy in Settings."
    // The right password of an account that sudo does not serve.
    readonly property string notPermittedText: "System Tunnel needs administrator privileges, but "
        + "the account ann on this computer may not use sudo, so no password can obtain them. The "
        + "administrator can allow it with the command \"adduser ann sudo\" (it takes effect at the "
        + "next login), or set the app up for System Tunnel as its installation guide describes. "
        + "Until then, choose Local Proxy in Settings."
    readonly property var plan: fixture.record(5)

    function init() {
        harness.resetStubs()
        auth.isLoggedIn = true
        appConfig.tunEnabled = true
        service.tunEnabled = true
        service.hasPrivileges = false
        fixture.useSubscriptions([plan])
        messageSpy.clear()
        stepRuns = 0
    }

    function createPage() {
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

    function step() {
        stepRuns += 1
    }

    function openPrompt(page, tag, automatic) {
        page.connectWithPrivilegeCheck(plan.url, step, tag, automatic)
        const dialog = part(page, "elevationDialog")
        tryCompare(dialog, "opened", true)
        service.clearCalls()
        return dialog
    }

    function typePassword(page, text) {
        const field = part(page, "passwordField")
        field.forceActiveFocus()
        field.text = text
        return field
    }

    // The gate -------------------------------------------------------------

    function test_gate_data() {
        return [
            { tag: "local proxy", tun: false, privileged: false, dialog: false, ran: 1,
              calls: ["clearPendingConnection", "setTunEnabled"] },
            { tag: "capability held", tun: true, privileged: true, dialog: false, ran: 1,
              calls: ["clearPendingConnection", "setTunEnabled"] },
            { tag: "capability missing", tun: true, privileged: false, dialog: true, ran: 0, calls: [] },
            // No tool can take an administrator password: no prompt that
            // could only fail, but what the administrator must do.
            { tag: "capability missing, no way to raise it", tun: true, privileged: false,
              unavailable: "sudo_not_installed", dialog: false, ran: 0,
              unavailableMessage: unavailableText("sudo", "sudo"),
              calls: ["clearPendingConnection", "recordConnectionFailurePopup"] },
            { tag: "capability missing, no setcap", tun: true, privileged: false,
              unavailable: "setcap_not_installed", dialog: false, ran: 0,
              unavailableMessage: unavailableText("setcap", "libcap2-bin"),
              calls: ["clearPendingConnection", "recordConnectionFailurePopup"] },
            // A copy in a folder the user can change (a build in one's home)
            // could never be given the capability: no password is asked for
            // nothing.
            { tag: "capability missing, copy not installed", tun: true, privileged: false,
              unavailable: "client_not_installed", dialog: false, ran: 0,
              unavailableMessage: notInstalledText,
              calls: ["clearPendingConnection", "recordConnectionFailurePopup"] },
            { tag: "local proxy, copy not installed", tun: false, privileged: false,
              unavailable: "client_not_installed", dialog: false, ran: 1,
              calls: ["clearPendingConnection", "setTunEnabled"] },
            { tag: "capability held, no way to raise it", tun: true, privileged: true,
              unavailable: "sudo_not_installed", dialog: false, ran: 1,
              calls: ["clearPendingConnection", "setTunEnabled"] },
            { tag: "local proxy, no way to raise it", tun: false, privileged: false,
              unavailable: "sudo_not_installed", dialog: false, ran: 1,
              calls: ["clearPendingConnection", "setTunEnabled"] },
            { tag: "signed out", tun: false, privileged: true, signedOut: true, dialog: false,
              ran: 0, calls: [] },
            { tag: "connected", tun: false, privileged: true, state: "isConnected", dialog: false,
              ran: 0, calls: [] },
            { tag: "in transition", tun: true, privileged: false, state: "connectionTransitionActive",
              dialog: false, ran: 0, calls: [] },
            { tag: "cleanup owed", tun: true, privileged: false, state: "connectionCleanupRequired",
              dialog: false, ran: 0, calls: [] },
        ]
    }

    function test_gate(data) {
        const page = createPage()
        appConfig.tunEnabled = data.tun
        service.hasPrivileges = data.privileged
        service.elevationUnavailableReason = data.unavailable || ""
        if (data.signedOut)
            auth.isLoggedIn = false
        if (data.state)
            service[data.state] = true
        service.clearCalls()
        page.connectWithPrivilegeCheck(plan.url, step, "JP-01 VIP", true)
        compare(stepRuns, data.ran)
        compare(fixture.callNames(service), data.calls)
        const dialog = part(page, "elevationDialog")
        compare(dialog.visible, data.dialog)
        compare(part(page, "passwordField").visible, data.dialog)
        compare(messageSpy.count, data.unavailableMessage ? 1 : 0)
        if (data.unavailableMessage) {
            compare(service.lastArgs("recordConnectionFailurePopup"),
                    ["connect_preparation", data.unavailable])
            compare(messageSpy.signalArguments[0][0], "System Tunnel unavailable")
            compare(messageSpy.signalArguments[0][1], data.unavailableMessage)
            // Nothing is held for an elevated restart that cannot come.
            compare([page.pendingConnectSubscriptionUrl, page.pendingConnectAction], ["", null])
        }
        if (data.dialog) {
            // What the user asked for is held for after the prompt.
            compare([page.pendingConnectSubscriptionUrl, page.pendingConnectSubscriptionId,
                     page.pendingConnectTag, page.pendingConnectAutoRoute],
                    [plan.url, "5", "JP-01 VIP", true])
            verify(page.pendingConnectAction !== null)
        } else if (data.ran) {
            compare(service.tunEnabled, data.tun)
        }
    }

    // The mode is handed to the service first; a refusal starts nothing.
    function test_refusedTunnelModeWrite() {
        const page = createPage()
        service.hasPrivileges = true
        service.tunEnabled = false
        fixture.setResults(service, { setTunEnabled: false })
        service.clearCalls()
        verify(page.startOrQueueSubscriptionConnection(plan.url))
        compare(service.tunEnabled, false)
        compare(service.callsTo("recordConnectionFailurePopup").map(call => call.args),
                [["connect_preparation", "tunnel_mode_rejected"]])
        compare(service.callCount("selectSubscription"), 0)
        compare(service.callCount("ToggleConnection"), 0)
        compare(messageSpy.count, 1)
        compare([messageSpy.signalArguments[0][0], messageSpy.signalArguments[0][1]],
                ["Connection failed",
                 "The VPN service could not start or stay connected. Please try connecting again."])
    }

    // Handing the mode to the service may itself change the service's state:
    // the step looks again before it connects.
    function test_busyAfterTheModeWrite_data() {
        return [
            { tag: "a transition began", state: "connectionTransitionActive" },
            { tag: "connected meanwhile", state: "isConnected" },
            { tag: "a clean-up is owed", state: "connectionCleanupRequired" },
            { tag: "signed out meanwhile", signOut: true },
        ]
    }

    function test_busyAfterTheModeWrite(data) {
        const page = createPage()
        service.hasPrivileges = true
        service.tunEnabled = false
        fixture.setResults(service, {
            setTunEnabled: enabled => {
                if (data.signOut)
                    auth.isLoggedIn = false
                else
                    service[data.state] = true
                return true
            },
        })
        service.clearCalls()
        compare(page.applyTunnelModeAndConnect(step), false)
        compare(service.callCount("setTunEnabled"), 1)
        compare(service.tunEnabled, true)
        compare(stepRuns, 0)
        compare(messageSpy.count, 0)
        compare(service.callCount("recordConnectionFailurePopup"), 0)
    }

    // Submit ---------------------------------------------------------------

    function test_submit_data() {
        const listedAgain = fixture.record(5, { url: "https://panel.example.com/api/subscribe?token=new" })
        return [
            { tag: "granted: the elevated copy takes over", granted: true, privilegedAfter: false,
              requested: true, preparedUrl: plan.url, open: false, clearedAfter: 0, ran: 0 },
            { tag: "granted in a process that held it", granted: true, privilegedAfter: true,
              requested: true, preparedUrl: plan.url, open: false, clearedAfter: 1, ran: 1 },
            { tag: "refused", granted: false, requested: true, preparedUrl: plan.url, open: true,
              clearedAfter: 0, ran: 0, error: "Authentication failed. Please check your password." },
            // No other password can help: asking again would only fail
            // again, and no elevated restart will want the connection.
            { tag: "right password, but sudo refuses the account", granted: false,
              failure: "sudo_not_permitted", requested: true, preparedUrl: plan.url, open: false,
              clearedAfter: 1, ran: 0, message: "System Tunnel unavailable",
              messageText: notPermittedText },
            { tag: "copy found not installed by the request", granted: false,
              failure: "client_not_installed", requested: true, preparedUrl: plan.url, open: false,
              clearedAfter: 1, ran: 0, message: "System Tunnel unavailable",
              messageText: notInstalledText },
            { tag: "URL changed by a refresh", granted: true, privilegedAfter: false, requested: true,
              relist: [listedAgain], preparedUrl: listedAgain.url, open: false, clearedAfter: 0, ran: 0 },
            { tag: "subscription left the list", relist: [fixture.record(6)], requested: false,
              open: false, clearedAfter: 1, ran: 0, message: "Could not verify subscription" },
            { tag: "subscription expired", issue: "subscription_expired", requested: false,
              open: false, clearedAfter: 1, ran: 0, message: "Plan expired" },
            { tag: "out of traffic", issue: "no_remaining_traffic", requested: false, open: false,
              clearedAfter: 1, ran: 0, trafficDialog: true },
            { tag: "connected meanwhile", busy: "isConnected", requested: false, open: false,
              clearedAfter: 1, ran: 0 },
            { tag: "cleanup owed meanwhile", busy: "connectionCleanupRequired", requested: false,
              open: false, clearedAfter: 1, ran: 0 },
            { tag: "sudo removed meanwhile", unavailable: "sudo_not_installed", requested: false,
              open: false, clearedAfter: 1, ran: 0, message: "System Tunnel unavailable" },
            { tag: "install changed meanwhile", unavailable: "client_not_installed", requested: false,
              open: false, clearedAfter: 1, ran: 0, message: "System Tunnel unavailable" },
        ]
    }

    function test_submit(data) {
        const page = createPage()
        const dialog = openPrompt(page, "", false)
        if (data.relist)
            fixture.useSubscriptions(data.relist)
        if (data.issue)
            fixture.setResults(subscribeHandler, { connectionUsabilityIssueForSubscriptionIdString: data.issue })
        if (data.busy)
            service[data.busy] = true
        if (data.unavailable)
            service.elevationUnavailableReason = data.unavailable
        fixture.setResults(service, {
            requestPrivilegesWithPassword: () => {
                service.hasPrivileges = !!data.privilegedAfter
                service.privilegeRequestFailure = data.failure || ""
                return !!data.granted
            },
        })
        typePassword(page, " s3cret pass ")
        service.clearCalls()
        mouseClick(part(page, "submitButton"))

        const requests = service.callsTo("requestPrivilegesWithPassword")
        compare(requests.length, data.requested ? 1 : 0)
        if (data.requested) {
            // As typed, spaces and all, after the pending connection is stored.
            compare(requests[0].args, [" s3cret pass "])
            compare(fixture.callNames(service, ["preparePendingConnection", "requestPrivilegesWithPassword"]),
                    ["preparePendingConnection", "requestPrivilegesWithPassword"])
            compare(service.lastArgs("preparePendingConnection"), [data.preparedUrl, "", false])
        } else {
            compare(service.callCount("preparePendingConnection"), 0)
        }
        tryCompare(dialog, "visible", data.open)
        compare(service.callCount("clearPendingConnection"), data.clearedAfter)
        compare(stepRuns, data.ran)
        compare(messageSpy.count, data.message ? 1 : 0)
        if (data.message)
            compare(messageSpy.signalArguments[0][0], data.message)
        if (data.messageText) {
            compare(messageSpy.signalArguments[0][1], data.messageText)
            compare(service.lastArgs("recordConnectionFailurePopup"),
                    ["connect_preparation", data.failure])
        }
        compare(part(page, "noRemainingTrafficDialog").visible, !!data.trafficDialog)
        if (data.open) {
            compare(dialog.errorMessage, data.error)
            verify(part(page, "elevationError").visible)
            const field = part(page, "passwordField")
            compare(field.text, "")
            verify(field.activeFocus)
            // The stored connection stays until the dialog closes.
            mouseClick(part(page, "elevationCancelButton"))
            tryCompare(dialog, "visible", false)
            compare(service.callCount("clearPendingConnection"), 1)
        } else {
            compare(page.pendingConnectSubscriptionUrl, "")
            compare(page.pendingConnectAction, null)
        }
    }

    // A copy of the client that cannot be given the capability: the service
    // refuses before any password is used and says why; its words are the
    // failure, and the stored pending connection stays as for any failure.
    function test_refusalShowsTheServicesText() {
        const page = createPage()
        const dialog = openPrompt(page)
        const reason = "TUN mode needs Korvanta VPN installed in a system folder."
        fixture.setResults(service, {
            requestPrivilegesWithPassword: () => { service.connectionFailed(reason); return false },
        })
        typePassword(page, "pw")
        keyClick(Qt.Key_Return)
        verify(dialog.visible)
        compare(dialog.errorMessage, reason)
        compare(part(page, "elevationError").text, reason)
        compare(service.callCount("clearPendingConnection"), 0)
        // The next refusal without words reads as usual.
        fixture.setResults(service, { requestPrivilegesWithPassword: false })
        typePassword(page, "pw")
        keyClick(Qt.Key_Return)
        compare(dialog.errorMessage, "Authentication failed. Please check your password.")
    }

    // In the whole view, a refused request is told once: under the password
    // field, with no message of the main view on top. Once no request runs,
    // a failure reaches the user through the main view again.
    function test_refusalIsOneMessageInTheView() {
        const view = createTemporaryObject(viewComponent, testCase)
        verify(view)
        wait(0)
        viewMessageSpy.target = view
        viewMessageSpy.clear()
        const page = part(view, "subscriptionsPage")
        const dialog = openPrompt(page)
        const reason = "TUN mode needs Korvanta VPN installed in a system folder."
        fixture.setResults(service, {
            requestPrivilegesWithPassword: () => { service.connectionFailed(reason); return false },
        })
        typePassword(page, "pw")
        keyClick(Qt.Key_Return)
        compare(part(page, "elevationError").text, reason)
        wait(0)
        compare(viewMessageSpy.count, 0)
        compare(service.callCount("recordConnectionFailurePopup"), 0)

        keyClick(Qt.Key_Escape)
        tryCompare(dialog, "visible", false)
        service.connectionFailed("VPN cleanup is still in progress")
        compare(viewMessageSpy.count, 1)
        compare(viewMessageSpy.signalArguments[0][0], "Connection failed")
    }

    // A pick from the route picker is stored with its route.
    function test_submitStoresThePickedRoute() {
        const page = createPage()
        openPrompt(page, "JP-01 VIP", true)
        fixture.setResults(service, { requestPrivilegesWithPassword: false })
        typePassword(page, "x")
        keyClick(Qt.Key_Return)
        compare(service.lastArgs("preparePendingConnection"), [plan.url, "JP-01 VIP", true])
    }

    function test_returnKey_data() {
        return [
            { tag: "Return, empty field", key: Qt.Key_Return, text: "", requests: 0 },
            { tag: "Enter, empty field", key: Qt.Key_Enter, text: "", requests: 0 },
            { tag: "Return, typed", key: Qt.Key_Return, text: "pw", requests: 1 },
            { tag: "Enter, typed", key: Qt.Key_Enter, text: "pw", requests: 1 },
        ]
    }

    // An empty password never reaches the service, Return or not.
    function test_returnKey(data) {
        const page = createPage()
        openPrompt(page)
        fixture.setResults(service, { requestPrivilegesWithPassword: false })
        typePassword(page, data.text)
        compare(part(page, "submitButton").enabled, data.text !== "")
        keyClick(data.key)
        compare(service.callCount("requestPrivilegesWithPassword"), data.requests)
        // The field is empty after a refused password: the next key does nothing.
        keyClick(data.key)
        compare(service.callCount("requestPrivilegesWithPassword"), data.requests)
    }

    function test_closeEmptiesAndDrops_data() {
        return [
            { tag: "Cancel", act: "cancel" },
            { tag: "Escape", act: "escape" },
            { tag: "press outside", act: "outside" },
            { tag: "sign-out", act: "signOut" },
        ]
    }

    function test_closeEmptiesAndDrops(data) {
        const page = createPage()
        const dialog = openPrompt(page, "JP-01 VIP", false)
        typePassword(page, "typed")
        if (data.act === "cancel")
            mouseClick(part(page, "elevationCancelButton"))
        else if (data.act === "escape")
            keyClick(Qt.Key_Escape)
        else if (data.act === "outside")
            mouseClick(page, 3, 3)
        else
            auth.isLoggedIn = false
        tryCompare(dialog, "visible", false)
        verify(service.callCount("clearPendingConnection") >= 1)
        compare(part(page, "passwordField").text, "")
        compare([page.pendingConnectSubscriptionUrl, page.pendingConnectSubscriptionId,
                 page.pendingConnectTag, page.pendingConnectAutoRoute, page.pendingConnectAction],
                ["", "", "", false, null])
        compare(stepRuns, 0)
    }

    function test_reopenAfterFailureIsClean() {
        const page = createPage()
        const dialog = openPrompt(page)
        fixture.setResults(service, { requestPrivilegesWithPassword: false })
        typePassword(page, "wrong")
        keyClick(Qt.Key_Return)
        verify(part(page, "elevationError").visible)
        // A second attempt without reopening.
        typePassword(page, "again")
        keyClick(Qt.Key_Return)
        compare(service.callCount("requestPrivilegesWithPassword"), 2)
        keyClick(Qt.Key_Escape)
        tryCompare(dialog, "visible", false)
        openPrompt(page)
        verify(!part(page, "elevationError").visible)
        compare(part(page, "passwordField").text, "")
    }

    // While the request waits for the elevated copy, the window keeps
    // processing events: nothing in the dialog may act, and nothing may
    // withdraw the stored connection that the copy is about to resume.
    function test_runningRequestCannotBeUndone_data() {
        return [
            { tag: "copy takes over", granted: true, open: false, cleared: 0 },
            { tag: "request fails", granted: false, open: true, cleared: 0 },
            { tag: "signed out meanwhile, request fails", granted: false, signOut: true, open: false,
              cleared: 1 },
        ]
    }

    function test_runningRequestCannotBeUndone(data) {
        const page = createPage()
        const dialog = openPrompt(page)
        typePassword(page, "pw")
        // As after a refused attempt.
        dialog.errorMessage = "Authentication failed. Please check your password."
        const seen = []
        const during = function() {
            try {
                // The service reports the hand-off as a starting connection.
                service.connectionTransitionActive = true
                service.isConnecting = true
                seen.push(["buttons", part(page, "submitButton").enabled,
                           part(page, "elevationCancelButton").enabled])
                // The window is drawn meanwhile: the dialog says that it waits,
                // and not the error of an earlier attempt.
                seen.push(["busy", part(page, "elevationBusy").visible,
                           part(page, "elevationBusyIndicator").running,
                           part(page, "elevationBusyText").text, part(page, "elevationError").visible])
                keyClick(Qt.Key_Return)
                mouseClick(part(page, "submitButton"))
                keyClick(Qt.Key_Escape)
                mouseClick(page, 3, 3)
                mouseClick(part(page, "elevationCancelButton"))
                if (data.signOut)
                    auth.isLoggedIn = false
                seen.push(["during", dialog.visible, service.callCount("requestPrivilegesWithPassword"),
                           service.callCount("clearPendingConnection")])
            } finally {
                service.connectionTransitionActive = data.granted
                service.isConnecting = data.granted
                service.releaseHeldCall()
            }
        }
        service.callHeld.connect(during)
        service.holdNextCall("requestPrivilegesWithPassword")
        fixture.setResults(service, { requestPrivilegesWithPassword: data.granted })
        mouseClick(part(page, "submitButton"))
        service.callHeld.disconnect(during)

        compare(seen, [["buttons", false, false], ["busy", true, true, "Checking the password…", false],
                       ["during", true, 1, 0]])
        compare(part(page, "elevationBusy").visible, false)
        tryCompare(dialog, "visible", data.open)
        compare(service.callCount("clearPendingConnection"), data.cleared)
        compare(stepRuns, 0)
    }
}
