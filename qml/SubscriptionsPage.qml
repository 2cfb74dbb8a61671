import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts

// The Connect page: the plan of the account, the route, and the one button
// that connects, switches and disconnects. It keeps only the state of the
// screen; every connection goes through the privilege gate
// (connectWithPrivilegeCheck), and every step re-reads the service, which
// may change its state inside any call the page makes.
Item {
    id: subscriptionsPage

    // The main view's interface -----------------------------------------------

    property bool active: false
    property bool suppressNextFetchFailure: false

    signal showMessage(string title, string text)
    signal openStoreRequested()
    signal loginRequested()
    signal reconnectFlashRequested(int subscriptionIndex)

    // State ---------------------------------------------------------------------

    property bool pendingInitialSubscriptionLoad: false
    property bool manualRefreshInProgress: false
    property bool claimFreeInProgress: false
    property string fetchErrorMessage: ""
    property int subscriptionDataRevision: 0
    property var connectedSubscriptionSnapshot: ({})

    // The connection held back while the administrator password is asked for.
    property var pendingConnectAction: null
    property string pendingConnectSubscriptionUrl: ""
    property string pendingConnectSubscriptionId: ""
    property string pendingConnectTag: ""
    property bool pendingConnectAutoRoute: false

    // The subscription to connect once the service has let go of another.
    property string pendingSubscriptionSwitchUrl: ""
    property string pendingSubscriptionSwitchId: ""

    readonly property bool connectionTransitionInProgress: service.connectionTransitionActive
    readonly property bool hasConnectedSubscriptionSnapshot: service.isConnected
        && subscriptionMatchesConnected(String(connectedSubscriptionSnapshot.url || ""),
                                        String(connectedSubscriptionSnapshot.id_string || ""))
    readonly property bool hasDisplaySubscription: subscribeHandler.subscriptionCount > 0
                                                   || hasConnectedSubscriptionSnapshot
    readonly property bool showingSubscriptionLoadingState: auth.isLoggedIn
        && (auth.isInitializing || manualRefreshInProgress || pendingInitialSubscriptionLoad
            || (subscribeHandler.isLoading && !subscribeHandler.hasFetchedNodes))
    // The signed-in user's first list is on its way: the page shows its
    // loading face instead of the empty state, whose "No active plan" would
    // be wrong for a user with a plan. A failed first fetch ends it; the
    // empty state then shows with the failure.
    readonly property bool showingFirstLoadState: !hasDisplaySubscription && auth.isLoggedIn
        && !subscribeHandler.hasFetchedNodes && !firstFetchFailed
    property bool firstFetchFailed: false

    // The route picker.
    property bool nodePickerOpen: false
    property bool routeSwitchInProgress: false
    property int nodePickerSubscriptionIndex: -1
    property string nodePickerSubscriptionUrl: ""
    property string nodePickerSubscriptionId: ""
    property string nodePickerSubscriptionTier: ""
    readonly property bool nodePickerFreeTier: nodePickerSubscriptionTier === "free"
    property var nodePickerNodes: []
    property string nodePickerGroup: ""
    readonly property var nodePickerGroups: routeGroupsForNodes(nodePickerNodes)
    readonly property var nodePickerVisibleNodes: nodePickerNodes.filter(
        node => String((node || {}).section || "") === nodePickerGroup)

    // Layout, and the colours of the glow behind the power button.
    readonly property int heroPanelHeight: 300
    readonly property int summaryToHeroSpacing: 16
    readonly property int subscriptionSummaryCardMinimumHeight: 140
    readonly property color accentSoftColor: Theme.darkMode ? "#8be1ff" : "#3aa3eb"
    readonly property color accentShadowColor: Theme.darkMode ? "#5dc2ff" : "#1289e0"
    readonly property color successSoftColor: Theme.darkMode ? "#86f0dc" : "#39c1a4"
    readonly property color successShadowColor: Theme.darkMode ? "#42e4c8" : "#15b594"

    // The administrator-password dialog waits for the service's answer; a
    // failure reported meanwhile is that request's, and the dialog shows it.
    readonly property bool privilegeRequestRunning: elevationDialog.requestRunning

    property var _deferredCalls: ({})
    // What the service said while refusing the running privilege request.
    property string _privilegeRequestRefusal: ""
    // A fetch that the page started (or joined) has not reported its outcome.
    property bool _awaitingFetchOutcome: false

    // Identity and the displayed subscription -----------------------------------

    function subscriptionMatchesConnected(subscriptionUrl, subscriptionId) {
        if (!service.isConnected)
            return false
        const connectedId = String(service.connectedSubscriptionIdString || "")
        const id = String(subscriptionId || "")
        if (connectedId !== "" && id !== "")
            return connectedId === id
        const connectedUrl = String(service.connectedSubscription || "")
        return connectedUrl !== "" && connectedUrl === String(subscriptionUrl || "")
    }

    function subscriptionIndexForIdentity(subscriptionUrl, subscriptionId) {
        const url = String(subscriptionUrl || "")
        const id = String(subscriptionId || "")
        if (url === "" && id === "")
            return -1
        for (let index = 0; index < subscribeHandler.subscriptionCount; ++index) {
            const record = subscribeHandler.getSubscription(index) || ({})
            const matches = id !== "" ? String(record.id_string || "") === id
                                      : String(record.url || "") === url
            if (matches)
                return index
        }
        return -1
    }

    function updateConnectedSubscriptionSnapshot() {
        if (!service.isConnected || !service.connectedSubscription) {
            connectedSubscriptionSnapshot = ({})
            return
        }
        const index = subscriptionIndexForIdentity(service.connectedSubscription,
                                                   service.connectedSubscriptionIdString)
        if (index < 0)
            return
        const record = subscribeHandler.getSubscription(index) || ({})
        // A refresh that drops the connected plan from the list keeps the last
        // copy, so the plan stays in sight while its tunnel runs.
        if (String(record.url || "") !== "")
            connectedSubscriptionSnapshot = record
    }

    function displaySubscriptionIndex() {
        if (service.isConnected && service.connectedSubscription) {
            const index = subscriptionIndexForIdentity(service.connectedSubscription,
                                                       service.connectedSubscriptionIdString)
            if (index >= 0)
                return index
            if (hasConnectedSubscriptionSnapshot)
                return -1
        }
        return subscribeHandler.subscriptionCount > 0 ? 0 : -1
    }

    function displaySubscriptionData() {
        const index = displaySubscriptionIndex()
        if (index >= 0)
            return subscribeHandler.getSubscription(index) || ({})
        return hasConnectedSubscriptionSnapshot ? connectedSubscriptionSnapshot : ({})
    }

    function flashReconnect(subscriptionIndex) {
        reconnectFlashRequested(subscriptionIndex)
    }

    function closeNodePicker() {
        nodePickerOpen = false
    }

    function nodePickerUsesLiveProxySnapshot() {
        return service.isConnected
               && subscriptionMatchesConnected(nodePickerSubscriptionUrl, nodePickerSubscriptionId)
    }

    // Prompts -------------------------------------------------------------------

    function showVipUpgradePrompt() {
        vipUpgradeDialog.open()
    }

    function showNoAvailableRoute() {
        showMessage(Translations.t("no_available_route_title"),
                    Translations.t("no_available_route_message"))
    }

    function showNoRemainingTraffic() {
        noRemainingTrafficDialog.open()
    }

    function showSubscriptionConnectionIssue(issue) {
        const code = String(issue || "")
        if (code === "")
            return false
        if (code === "no_remaining_traffic") {
            showNoRemainingTraffic()
            return true
        }
        const known = ["subscription_expired", "subscription_changed", "subscription_unavailable",
                       "subscription_verify_failed"]
        const key = known.indexOf(code) >= 0 ? code : "subscription_verify_failed"
        showMessage(Translations.t(key + "_title"), Translations.t(key + "_message"))
        return true
    }

    // The privilege gate ----------------------------------------------------------

    // No connection may be set up: nobody signed in, or the service is not idle.
    function serviceBusy() {
        return !auth.isLoggedIn || service.isConnected || service.connectionTransitionActive
               || service.connectionCleanupRequired
    }

    function clearPendingPrivilegeConnection(preserveForRelaunch) {
        pendingConnectAction = null
        pendingConnectSubscriptionUrl = ""
        pendingConnectSubscriptionId = ""
        pendingConnectTag = ""
        pendingConnectAutoRoute = false
        if (!preserveForRelaunch)
            service.clearPendingConnection()
    }

    function applyTunnelModeAndConnect(connectAction) {
        if (serviceBusy())
            return false
        const wanted = appConfig.tunEnabled
        service.tunEnabled = wanted
        if (service.tunEnabled !== wanted) {
            // Never connect in the other way of capturing traffic.
            service.recordConnectionFailurePopup("connect_preparation", "tunnel_mode_rejected")
            showMessage(Translations.t("vpn_connection_failed_title"),
                        Translations.t("vpn_connection_failed_message"))
            return false
        }
        if (serviceBusy())
            return false
        if (typeof connectAction === "function")
            connectAction()
        return true
    }

    function connectWithPrivilegeCheck(subUrl, connectAction, selectedTag, selectedAutoRoute) {
        if (serviceBusy())
            return
        if (!appConfig.tunEnabled || service.hasPrivileges) {
            clearPendingPrivilegeConnection(false)
            applyTunnelModeAndConnect(connectAction)
            return
        }
        // Without the tools that take an administrator password, a password
        // could only be refused: the user learns what the administrator must
        // do instead, and no elevated restart will want a pending connection.
        const unavailable = elevationUnavailableReason()
        if (unavailable !== "") {
            clearPendingPrivilegeConnection(false)
            showElevationUnavailable(unavailable)
            return
        }
        pendingConnectSubscriptionUrl = String(subUrl || "")
        pendingConnectSubscriptionId = String(subscribeHandler.subscriptionIdStringForUrl(
                                                  pendingConnectSubscriptionUrl) || "")
        pendingConnectTag = selectedTag ? String(selectedTag) : ""
        pendingConnectAutoRoute = !!selectedAutoRoute
        pendingConnectAction = connectAction
        elevationDialog.open()
    }

    function elevationUnavailableReason() {
        return String(service.elevationUnavailableReason || "")
    }

    function showElevationUnavailable(reason) {
        service.recordConnectionFailurePopup("connect_preparation", reason)
        showMessage(Translations.t("privilege_unavailable_title"), elevationUnavailableText(reason))
    }

    // What stands in the way, and what the administrator can do about it: a
    // copy that is not installed where only the administrator can change
    // it, an account that sudo does not serve, or the tool that is missing
    // and the package that brings it.
    function elevationUnavailableText(reason) {
        if (reason === "client_not_installed")
            return Translations.t("privilege_not_installed_message")
        if (reason === "sudo_not_permitted") {
            const user = String(service.systemUserName || "")
            return Translations.t("privilege_not_permitted_message").arg(user)
                    .arg("adduser " + user + " sudo")
        }
        const tool = reason.replace(/_not_installed$/, "")
        const packageName = tool === "setcap" ? "libcap2-bin" : tool
        return Translations.t("privilege_unavailable_message").arg(tool).arg(packageName)
    }

    // The text under the password field after a refused request: the
    // service's own reason when it gave one during the request (a copy of the
    // client that cannot be given the capability, say), else the usual one.
    function privilegeRequestFailureText() {
        return _privilegeRequestRefusal !== "" ? _privilegeRequestRefusal : Translations.t("auth_failed")
    }

    function submitElevation() {
        // One request at a time: the dialog stays as it is until it ends.
        if (elevationDialog.requestRunning)
            return
        if (serviceBusy()) {
            elevationDialog.close()
            return
        }
        const subscriptionId = pendingConnectSubscriptionId
        // The id outlives a refresh that changed the subscription's URL.
        const url = subscriptionId !== ""
                ? String(subscribeHandler.subscriptionUrlForIdString(subscriptionId) || "")
                : pendingConnectSubscriptionUrl
        if (url === "") {
            elevationDialog.close()
            showSubscriptionConnectionIssue("subscription_verify_failed")
            return
        }
        const issue = subscribeHandler.connectionUsabilityIssueForSubscriptionIdString(url, subscriptionId)
        if (issue) {
            elevationDialog.close()
            showSubscriptionConnectionIssue(issue)
            return
        }
        // The tools may have gone while the dialog was open.
        const unavailable = elevationUnavailableReason()
        if (unavailable !== "") {
            elevationDialog.close()
            showElevationUnavailable(unavailable)
            return
        }
        service.preparePendingConnection(url, pendingConnectTag, pendingConnectAutoRoute)
        _privilegeRequestRefusal = ""
        elevationDialog.errorMessage = ""
        // The window goes on while sudo checks the password and the elevated
        // copy takes over: the dialog shows that it waits.
        elevationDialog.requestRunning = true
        const granted = service.requestPrivilegesWithPassword(elevationDialog.password)
        elevationDialog.requestRunning = false
        if (granted) {
            const action = pendingConnectAction
            const privileged = service.hasPrivileges
            // Usually the elevated copy has taken over and this client quits:
            // the stored pending connection is the copy's to resume.
            elevationDialog.preservePendingConnectionOnClose = !privileged
            elevationDialog.close()
            if (privileged && action)
                applyTunnelModeAndConnect(action)
            return
        }
        // Signed out while the request ran, or the window is quitting, which
        // ended it: the close that was held back.
        if (!auth.isLoggedIn || service.isExiting) {
            elevationDialog.close()
            return
        }
        // A refusal that no other password can mend (the account may not use
        // sudo, say): asking again would only fail again, so the dialog
        // closes, nothing is kept for an elevated restart that cannot come,
        // and the user reads what the administrator can do.
        const failure = String(service.privilegeRequestFailure || "")
        if (failure !== "") {
            elevationDialog.close()
            showElevationUnavailable(failure)
            return
        }
        elevationDialog.errorMessage = privilegeRequestFailureText()
        elevationDialog.clearPassword()
        elevationDialog.focusPassword()
    }

    // Connect, switch and disconnect ---------------------------------------------

    function cancelPendingSubscriptionSwitch() {
        pendingSubscriptionSwitchUrl = ""
        pendingSubscriptionSwitchId = ""
    }

    function queuePendingSubscriptionSwitch(subscriptionUrl) {
        pendingSubscriptionSwitchUrl = String(subscriptionUrl || "")
        pendingSubscriptionSwitchId = String(subscribeHandler.subscriptionIdStringForUrl(
                                                 pendingSubscriptionSwitchUrl) || "")
    }

    // The URL of a subscription as the list has it now: by its id when it has
    // one (empty when the id is no longer listed), else as given.
    function currentSubscriptionUrl(subscriptionUrl, subscriptionId) {
        const id = String(subscriptionId || "")
        if (id === "")
            return String(subscriptionUrl || "")
        return String(subscribeHandler.subscriptionUrlForIdString(id) || "")
    }

    function connectSubscriptionNow(subscriptionUrl, subscriptionId) {
        if (!auth.isLoggedIn || !subscriptionUrl || service.isConnected
                || service.connectionTransitionActive)
            return false
        const url = currentSubscriptionUrl(subscriptionUrl, subscriptionId)
        if (url === "") {
            showSubscriptionConnectionIssue("subscription_verify_failed")
            cancelPendingSubscriptionSwitch()
            return false
        }
        if (service.connectionCleanupRequired) {
            queuePendingSubscriptionSwitch(url)
            service.forceDisconnect("cleanup_retry")
            return true
        }
        const issue = subscribeHandler.connectionUsabilityIssueForSubscription(url)
        if (issue) {
            showSubscriptionConnectionIssue(issue)
            cancelPendingSubscriptionSwitch()
            return false
        }
        cancelPendingSubscriptionSwitch()
        // The service forgets its route at every stop: select before each start.
        if (!service.selectSubscription(url)) {
            showNoAvailableRoute()
            return false
        }
        service.ToggleConnection()
        return true
    }

    function scheduleContinuePendingSubscriptionSwitch() {
        callOnce("continuePendingSubscriptionSwitch", continuePendingSubscriptionSwitch)
    }

    function continuePendingSubscriptionSwitch() {
        if (pendingSubscriptionSwitchUrl === "")
            return
        if (!auth.isLoggedIn) {
            cancelPendingSubscriptionSwitch()
            return
        }
        if (service.connectionTransitionActive || service.connectionCleanupRequired)
            return
        if (service.isConnected) {
            // A live connection is never replaced.
            cancelPendingSubscriptionSwitch()
            return
        }
        const queuedUrl = pendingSubscriptionSwitchUrl
        const queuedId = pendingSubscriptionSwitchId
        cancelPendingSubscriptionSwitch()
        const url = currentSubscriptionUrl(queuedUrl, queuedId)
        if (url === "") {
            showMessage(Translations.t("subscription_verify_failed_title"),
                        Translations.t("subscription_verify_failed_message"))
            return
        }
        connectWithPrivilegeCheck(url, function() {
            subscriptionsPage.connectSubscriptionNow(url, queuedId)
        })
    }

    function startOrQueueSubscriptionConnection(subscriptionUrl) {
        const url = String(subscriptionUrl || "")
        if (!auth.isLoggedIn || url === "" || service.connectionTransitionActive)
            return false
        if (service.connectionCleanupRequired) {
            queuePendingSubscriptionSwitch(url)
            service.forceDisconnect("cleanup_retry")
            return true
        }
        if (!service.isConnected) {
            const subscriptionId = String(subscribeHandler.subscriptionIdStringForUrl(url) || "")
            connectWithPrivilegeCheck(url, function() {
                subscriptionsPage.connectSubscriptionNow(url, subscriptionId)
            })
            return true
        }
        queuePendingSubscriptionSwitch(url)
        service.forceDisconnect("subscription_switch")
        scheduleContinuePendingSubscriptionSwitch()
        return true
    }

    function stageNodePickerSelection(tag, automatic) {
        if (connectionTransitionInProgress || service.connectionCleanupRequired || !tag
                || nodePickerSubscriptionUrl === "")
            return false
        return service.selectSubscriptionRoute(nodePickerSubscriptionUrl, tag, !!automatic)
    }

    function startNodePickerSelection(tag, automatic) {
        if (connectionTransitionInProgress) {
            closeNodePicker()
            return
        }
        if (service.connectionCleanupRequired) {
            closeNodePicker()
            service.forceDisconnect("cleanup_retry")
            return
        }
        const pickerUrl = nodePickerSubscriptionUrl
        const subscriptionId = String(subscribeHandler.subscriptionIdStringForUrl(pickerUrl) || "")
        const routeTag = String(tag || "")
        const asAuto = !!automatic
        if (!stageNodePickerSelection(routeTag, asAuto)) {
            showNoAvailableRoute()
            closeNodePicker()
            return
        }
        closeNodePicker()
        connectWithPrivilegeCheck(pickerUrl, function() {
            if (service.connectionTransitionActive)
                return
            const url = subscriptionsPage.currentSubscriptionUrl(pickerUrl, subscriptionId)
            if (url === "") {
                subscriptionsPage.showSubscriptionConnectionIssue("subscription_verify_failed")
                return
            }
            if (subscriptionsPage.showSubscriptionConnectionIssue(
                        subscribeHandler.connectionUsabilityIssueForSubscription(url)))
                return
            if (!service.selectSubscriptionRoute(url, routeTag, asAuto)) {
                subscriptionsPage.showNoAvailableRoute()
                return
            }
            if (!service.isConnected)
                service.ToggleConnection()
        }, routeTag, asAuto)
    }

    // Route groups and their labels ------------------------------------------------

    function routeGroupPresentation(group) {
        if (typeof subscriptionPresentation === "undefined" || !subscriptionPresentation || !group)
            return ({})
        // Looked up again whenever the document changes.
        const revision = subscriptionPresentation.revision
        const id = String(group.groupId || group.section || "")
        return subscriptionPresentation.group(id, Translations.currentLanguage) || ({})
    }

    function routeGroupOrder(group) {
        const presentation = routeGroupPresentation(group)
        if (presentation.order !== undefined && presentation.order !== null
                && isFinite(Number(presentation.order)))
            return Number(presentation.order)
        const section = String((group || {}).section || "")
        if (section === "vip")
            return 20
        if (section === "standard")
            return 2147483647
        return 1000000
    }

    function routeGroupsForNodes(nodes) {
        const list = nodes || []
        const groups = []
        const seen = {}
        for (let index = 0; index < list.length; ++index) {
            const node = list[index] || ({})
            const section = String(node.section || "")
            if (Object.prototype.hasOwnProperty.call(seen, section))
                continue
            seen[section] = true
            groups.push({ node: node, position: groups.length, order: routeGroupOrder(node) })
        }
        // Equal keys keep their order of first appearance (the engine's sort
        // is not stable).
        groups.sort((a, b) => a.order !== b.order ? (a.order < b.order ? -1 : 1)
                                                  : a.position - b.position)
        return groups.map(entry => entry.node)
    }

    function routeGroupLabel(group) {
        const item = group || ({})
        const label = String(routeGroupPresentation(item).label || "")
        if (label !== "")
            return label
        if (String(item.groupId || item.section || "") === "group:res")
            return Translations.t("residential_route")
        if (item.groupTranslationKey)
            return Translations.t(String(item.groupTranslationKey))
        return String(item.groupLabel || "")
    }

    function routeGroupLabelForSection(section, nodes) {
        const list = nodes || []
        for (let index = 0; index < list.length; ++index) {
            if (String((list[index] || {}).section || "") === String(section || ""))
                return routeGroupLabel(list[index])
        }
        return ""
    }

    function connectedRouteLabel(tier, tag) {
        const revision = subscriptionDataRevision
        if (tier === "free")
            return Translations.t("auto_free_route")
        const group = subscribeHandler.routeGroupForTag(String(tag || "")) || ({})
        if (group.groupTranslationKey)
            return routeGroupLabel(group)
        let nodes = []
        if (nodePickerOpen && nodePickerUsesLiveProxySnapshot()) {
            nodes = nodePickerNodes
        } else {
            const index = subscriptionIndexForIdentity(service.connectedSubscription,
                                                       service.connectedSubscriptionIdString)
            nodes = index >= 0 ? (subscribeHandler.getNodes(index) || []) : []
        }
        // The group's name as the current configuration writes it, else as
        // the live tag writes it.
        const fromList = group.groupId ? routeGroupLabelForSection(group.groupId, nodes) : ""
        return fromList !== "" ? fromList : routeGroupLabel(group)
    }

    // The route picker ------------------------------------------------------------

    // Runs `action` once at the next turn of the event loop, however often it
    // is asked for before then.
    function callOnce(key, action) {
        if (_deferredCalls[key])
            return
        _deferredCalls[key] = true
        Qt.callLater(function() {
            delete subscriptionsPage._deferredCalls[key]
            action()
        })
    }

    function loadNodePickerNodes(index) {
        const nodes = nodePickerUsesLiveProxySnapshot()
                ? subscribeHandler.getNodesForAvailableTags(index, service.proxyTags)
                : subscribeHandler.getNodes(index)
        nodePickerNodes = nodes || []
    }

    function openNodePicker(subscriptionIndex, subscriptionUrl) {
        if (connectionTransitionInProgress)
            return
        if (typeof subscriptionPresentation !== "undefined" && subscriptionPresentation)
            subscriptionPresentation.ensureLoaded()
        if (subscriptionIndex < 0) {
            showMessage(Translations.t("subscription_verify_failed_title"),
                        Translations.t("subscription_verify_failed_message"))
            return
        }
        const record = subscribeHandler.getSubscription(subscriptionIndex) || ({})
        nodePickerSubscriptionIndex = subscriptionIndex
        nodePickerSubscriptionUrl = String(subscriptionUrl || "")
        nodePickerSubscriptionId = String(record.id_string || "")
        nodePickerSubscriptionTier = String(subscribeHandler.subscriptionTier(subscriptionIndex) || "")
        loadNodePickerNodes(subscriptionIndex)

        // Open on the live route's group, else on the remembered one's.
        let group = ""
        if (nodePickerUsesLiveProxySnapshot()) {
            if (!service.autoRoute)
                group = String((subscribeHandler.routeGroupForTag(service.selectedProxy) || {}).groupId || "")
        } else if (!subscribeHandler.rememberedAutoForSubscription(nodePickerSubscriptionUrl)) {
            const cluster = String(subscribeHandler.rememberedClusterForSubscription(
                                       nodePickerSubscriptionUrl) || "")
            const node = cluster !== "" ? nodePickerNodes.find(item => item.name === cluster) : undefined
            group = node ? String(node.section || "") : ""
        }
        nodePickerGroup = group
        reconcileNodePickerGroup()
        nodePickerOpen = true
    }

    function reconcileNodePickerGroup() {
        const groups = nodePickerGroups
        if (groups.some(group => String(group.section || "") === nodePickerGroup))
            return
        nodePickerGroup = groups.length > 0 ? String(groups[0].section || "") : ""
    }

    function clearNodePicker() {
        nodePickerSubscriptionUrl = ""
        nodePickerSubscriptionId = ""
        nodePickerSubscriptionTier = ""
        nodePickerNodes = []
        closeNodePicker()
    }

    function refreshNodePickerModel() {
        if (!nodePickerOpen)
            return
        if (!auth.isLoggedIn) {
            clearNodePicker()
            return
        }
        if (subscribeHandler.subscriptionCount <= 0) {
            clearNodePicker()
            showSubscriptionConnectionIssue("subscription_verify_failed")
            return
        }
        let index = nodePickerSubscriptionIndex
        if (nodePickerSubscriptionUrl !== "" || nodePickerSubscriptionId !== "") {
            index = subscriptionIndexForIdentity(nodePickerSubscriptionUrl, nodePickerSubscriptionId)
            if (index < 0) {
                clearNodePicker()
                showSubscriptionConnectionIssue("subscription_verify_failed")
                return
            }
        }
        if (index < 0 || index >= subscribeHandler.subscriptionCount)
            index = 0
        const record = subscribeHandler.getSubscription(index) || ({})
        nodePickerSubscriptionIndex = index
        nodePickerSubscriptionUrl = String(record.url || "")
        nodePickerSubscriptionId = String(record.id_string || "")
        nodePickerSubscriptionTier = String(subscribeHandler.subscriptionTier(index) || "")
        loadNodePickerNodes(index)
    }

    function ensureNodePickerGroupVisible() {
        nodePickerLayer.ensureGroupVisible()
    }

    function resetNodePickerGroupView() {
        nodePickerLayer.resetGroupView()
    }

    function switchConnectedRoute(randomTag, autoRoute) {
        if (connectionTransitionInProgress || routeSwitchInProgress)
            return
        routeSwitchInProgress = true
        let switched = false
        try {
            // Waits for the running core's answer in a nested event loop.
            switched = autoRoute ? service.selectProxyAuto(randomTag) : service.selectProxy(randomTag)
        } finally {
            routeSwitchInProgress = false
        }
        if (!switched) {
            // Said only while the connection is still steady; otherwise the
            // stop or the failure tells its own story.
            if (service.isConnected && !service.connectionTransitionActive
                    && !service.connectionCleanupRequired) {
                service.recordConnectionFailurePopup("connected_route_switch", "route_switch_failed")
                showMessage(Translations.t("vpn_connection_failed_title"),
                            Translations.t("vpn_connection_failed_message"))
            }
            return
        }
        flashReconnect(nodePickerSubscriptionIndex)
        closeNodePicker()
    }

    // The picker's subscription is not the connected one while another is.
    function nodePickerShowsOtherSubscription() {
        return service.isConnected
               && !subscriptionMatchesConnected(nodePickerSubscriptionUrl, nodePickerSubscriptionId)
    }

    function nodePickerOutOfTraffic() {
        return (subscribeHandler.getSubscription(nodePickerSubscriptionIndex) || {})
                .has_remaining_traffic === false
    }

    function isActiveNodePickerNode(node) {
        return nodePickerUsesLiveProxySnapshot() && !service.autoRoute
               && String((subscribeHandler.routeGroupForTag(service.selectedProxy) || {}).clusterKey || "")
                  === String((node || {}).name || "")
    }

    function useNodePickerTag(tag, automatic) {
        if (!tag) {
            showNoAvailableRoute()
            closeNodePicker()
            return
        }
        if (service.isConnected)
            switchConnectedRoute(tag, automatic)
        else
            startNodePickerSelection(tag, automatic)
    }

    function handleAutoRouteClick() {
        if (connectionTransitionInProgress || routeSwitchInProgress)
            return
        if (nodePickerShowsOtherSubscription()) {
            showMessage(Translations.t("different_subscription"), Translations.t("different_subscription_msg"))
            return
        }
        if (nodePickerUsesLiveProxySnapshot() && service.autoRoute) {
            // Already on automatic routing: no new draw.
            closeNodePicker()
            return
        }
        if (nodePickerOutOfTraffic()) {
            showNoRemainingTraffic()
            closeNodePicker()
            return
        }
        const tag = nodePickerUsesLiveProxySnapshot()
                ? subscribeHandler.randomAvailableTagForSubscription(nodePickerSubscriptionIndex, service.proxyTags)
                : subscribeHandler.randomTagForSubscription(nodePickerSubscriptionIndex)
        useNodePickerTag(String(tag || ""), true)
    }

    function handleCountryRowClick(node) {
        if (connectionTransitionInProgress || routeSwitchInProgress)
            return
        const item = node || ({})
        if (item.enabled === false) {
            showVipUpgradePrompt()
            return
        }
        if (nodePickerShowsOtherSubscription()) {
            showMessage(Translations.t("different_subscription"), Translations.t("different_subscription_msg"))
            return
        }
        if (isActiveNodePickerNode(item)) {
            closeNodePicker()
            return
        }
        if (nodePickerOutOfTraffic()) {
            showNoRemainingTraffic()
            closeNodePicker()
            return
        }
        const cluster = String(item.name || "")
        const tag = nodePickerUsesLiveProxySnapshot()
                ? subscribeHandler.randomAvailableTagForCluster(nodePickerSubscriptionIndex, cluster,
                                                                service.proxyTags)
                : subscribeHandler.randomTagForCluster(nodePickerSubscriptionIndex, cluster)
        useNodePickerTag(String(tag || ""), false)
    }

    onNodePickerGroupsChanged: reconcileNodePickerGroup()
    onNodePickerGroupChanged: callOnce("resetNodePickerGroupView", resetNodePickerGroupView)
    onNodePickerOpenChanged: {
        if (nodePickerOpen)
            callOnce("resetNodePickerGroupView", resetNodePickerGroupView)
    }

    // Loading -------------------------------------------------------------------

    function ensureSubscriptionsLoaded() {
        if (!auth.isLoggedIn || auth.isInitializing || subscribeHandler.hasFetchedNodes) {
            pendingInitialSubscriptionLoad = false
            deferredSubscriptionRefreshTimer.stop()
            return
        }
        pendingInitialSubscriptionLoad = true
        deferredSubscriptionRefreshTimer.restart()
    }

    function performSubscriptionRefresh() {
        if (!auth.isLoggedIn) {
            pendingInitialSubscriptionLoad = false
            return
        }
        // A fetch already running is joined; the cover stays until it ends.
        _awaitingFetchOutcome = true
        subscribeHandler.fetchNodes()
    }

    function manualRefreshSubscriptions() {
        if (!auth.isLoggedIn || manualRefreshInProgress || service.connectionTransitionActive)
            return
        manualRefreshInProgress = true
        // A refresh the user asked for always reports its failure.
        suppressNextFetchFailure = false
        pendingInitialSubscriptionLoad = false
        callOnce("manualRefresh", function() {
            if (!subscriptionsPage.manualRefreshInProgress)
                return
            subscriptionsPage._awaitingFetchOutcome = true
            if (!subscribeHandler.fetchNodes())
                subscriptionsPage.manualRefreshInProgress = false
        })
    }

    // A fetch the page waits for ended without its outcome (the list was
    // dropped for a new session): lift the cover it holds, and load again
    // when the page is on screen.
    function handleFetchEndedWithoutOutcome() {
        if (!_awaitingFetchOutcome || subscribeHandler.isLoading)
            return
        _awaitingFetchOutcome = false
        const initialLoad = pendingInitialSubscriptionLoad
        pendingInitialSubscriptionLoad = false
        manualRefreshInProgress = false
        if (initialLoad && active)
            ensureSubscriptionsLoaded()
    }

    function showFetchFailure(error) {
        const key = Translations.errorKey(error)
        const message = key !== "" ? Translations.t(key) : Translations.translateError(error)
        if (key === "error_auth_expired") {
            fetchErrorMessage = ""
            showClaimFlash(false, Translations.t("error_auth_expired_title"), message)
        } else if (key === "error_timeout" || key === "error_connection") {
            fetchErrorMessage = ""
            showClaimFlash(false, Translations.t("error_connection_restart_title"),
                           Translations.t("error_connection_restart_message"))
        } else {
            fetchErrorMessage = message
        }
    }

    function handleEmptyStateAction(allowDisconnect) {
        if (service.isDisconnecting)
            return
        if (service.isConnecting || (allowDisconnect === true && service.isConnected)) {
            service.forceDisconnect(service.isConnecting ? "user_cancel_start" : "user_disconnect")
            return
        }
        if (service.connectionCleanupRequired) {
            service.forceDisconnect("cleanup_retry")
            return
        }
        if (showingSubscriptionLoadingState)
            return
        if (auth.isLoggedIn)
            openStoreRequested()
        else
            loginRequested()
    }

    function formatClaimRemaining(seconds) {
        const remaining = Math.max(0, Number(seconds) || 0)
        const totalMinutes = Math.max(1, Math.ceil(remaining / 60))
        const hours = Math.floor(totalMinutes / 60)
        const minutes = totalMinutes % 60
        if (hours > 0 && minutes === 0)
            return Translations.t("free_plan_claim_wait_hours_only").arg(hours)
        if (hours > 0)
            return Translations.t("free_plan_claim_wait_hours").arg(hours).arg(minutes)
        return Translations.t("free_plan_claim_wait_minutes").arg(minutes)
    }

    function claimFreePlan() {
        if (claimFreeInProgress)
            return
        if (!auth.isLoggedIn) {
            loginRequested()
            return
        }
        claimFreeInProgress = true
        // Waits for the panel; the outcome's handler runs before it returns.
        if (!subscribeHandler.claimFreeSubscription())
            claimFreeInProgress = false
    }

    function showClaimFlash(success, title, message) {
        if (success)
            claimFlash.showSuccess(title, message)
        else
            claimFlash.showError(title, message)
    }

    function handleSignedOut() {
        cancelPendingSubscriptionSwitch()
        // A request under way keeps its dialog; it closes when the request ends.
        if (!elevationDialog.requestRunning) {
            clearPendingPrivilegeConnection(false)
            elevationDialog.close()
        }
        closeNodePicker()
        _awaitingFetchOutcome = false
        pendingInitialSubscriptionLoad = false
        manualRefreshInProgress = false
        claimFreeInProgress = false
        fetchErrorMessage = ""
        firstFetchFailed = false
        connectedSubscriptionSnapshot = ({})
    }

    onActiveChanged: {
        if (active) {
            if (auth.isLoggedIn && !auth.isInitializing)
                ensureSubscriptionsLoaded()
        } else {
            deferredSubscriptionRefreshTimer.stop()
            pendingInitialSubscriptionLoad = false
        }
    }

    Connections {
        target: service
        function onIsConnectedChanged() {
            subscriptionsPage.updateConnectedSubscriptionSnapshot()
            if (subscriptionsPage.pendingSubscriptionSwitchUrl !== "")
                subscriptionsPage.scheduleContinuePendingSubscriptionSwitch()
        }
        function onConnectedSubscriptionChanged() {
            subscriptionsPage.updateConnectedSubscriptionSnapshot()
        }
        function onConnectionTransitionChanged() {
            if (service.connectionTransitionActive)
                subscriptionsPage.closeNodePicker()
            if (subscriptionsPage.pendingSubscriptionSwitchUrl !== "")
                subscriptionsPage.scheduleContinuePendingSubscriptionSwitch()
        }
        function onConnectionFailed(error) {
            if (elevationDialog.requestRunning)
                subscriptionsPage._privilegeRequestRefusal = String(error || "")
            // A teardown that is still owed keeps the queued destination.
            if (!service.connectionCleanupRequired)
                subscriptionsPage.cancelPendingSubscriptionSwitch()
        }
    }

    Connections {
        target: subscribeHandler
        function onFetchFailed(error) {
            subscriptionsPage.firstFetchFailed = !subscribeHandler.hasFetchedNodes
            subscriptionsPage._awaitingFetchOutcome = false
            subscriptionsPage.pendingInitialSubscriptionLoad = false
            subscriptionsPage.manualRefreshInProgress = false
            if (subscriptionsPage.suppressNextFetchFailure) {
                subscriptionsPage.suppressNextFetchFailure = false
                return
            }
            subscriptionsPage.showFetchFailure(error)
        }
        function onNodesFetched() {
            subscriptionsPage.firstFetchFailed = false
            subscriptionsPage._awaitingFetchOutcome = false
            subscriptionsPage.pendingInitialSubscriptionLoad = false
            subscriptionsPage.manualRefreshInProgress = false
            subscriptionsPage.suppressNextFetchFailure = false
            subscriptionsPage.fetchErrorMessage = ""
            subscriptionsPage.updateConnectedSubscriptionSnapshot()
            subscriptionsPage.refreshNodePickerModel()
        }
        function onSubscriptionsChanged() {
            subscriptionsPage.subscriptionDataRevision += 1
            subscriptionsPage.updateConnectedSubscriptionSnapshot()
            subscriptionsPage.refreshNodePickerModel()
        }
        function onIsLoadingChanged() {
            // The outcome signal follows within the same call when there is one.
            if (!subscribeHandler.isLoading)
                subscriptionsPage.callOnce("fetchEndedWithoutOutcome",
                                           subscriptionsPage.handleFetchEndedWithoutOutcome)
        }
        function onFreeSubscriptionClaimed() {
            subscriptionsPage.claimFreeInProgress = false
            subscriptionsPage.showClaimFlash(true, Translations.t("free_plan_claimed_title"),
                                             Translations.t("free_plan_claimed_message"))
        }
        function onFreeSubscriptionClaimUnavailable(remainingSeconds) {
            subscriptionsPage.claimFreeInProgress = false
            subscriptionsPage.showClaimFlash(false, Translations.t("free_plan_claim_unavailable_title"),
                                             remainingSeconds > 0
                                             ? subscriptionsPage.formatClaimRemaining(remainingSeconds)
                                             : Translations.t("free_plan_claim_unavailable"))
        }
        function onFreeSubscriptionClaimFailed(error) {
            subscriptionsPage.claimFreeInProgress = false
            const key = Translations.errorKey(error)
            if (key === "error_timeout" || key === "error_connection")
                subscriptionsPage.showClaimFlash(false, Translations.t("error_connection_restart_title"),
                                                 Translations.t("error_connection_restart_message"))
            else if (key === "error_auth_expired")
                subscriptionsPage.showClaimFlash(false, Translations.t("error_auth_expired_title"),
                                                 Translations.t("error_auth_expired"))
            else
                subscriptionsPage.showClaimFlash(false, Translations.t("free_plan_claim_failed_title"),
                                                 Translations.translateError(error))
        }
    }

    Connections {
        target: auth
        function onIsLoggedInChanged() {
            if (!auth.isLoggedIn)
                subscriptionsPage.handleSignedOut()
        }
    }

    // Dialogs -------------------------------------------------------------------

    ElevationDialog {
        id: elevationDialog
        objectName: "elevationDialog"
        onSubmitRequested: subscriptionsPage.submitElevation()
        // Whatever closed it; a running request's stored connection stays.
        onAboutToHide: subscriptionsPage.clearPendingPrivilegeConnection(
                           preservePendingConnectionOnClose || requestRunning)
    }

    ConnectPromptDialog {
        id: vipUpgradeDialog
        objectName: "vipUpgradeDialog"
        titleText: Translations.t("vip_route_locked_title")
        messageText: Translations.t("vip_route_locked_message")
        cancelButtonName: "vipUpgradeCancelButton"
        storeButtonName: "vipUpgradeStoreButton"
        onStoreRequested: {
            subscriptionsPage.closeNodePicker()
            subscriptionsPage.openStoreRequested()
        }
    }

    ConnectPromptDialog {
        id: noRemainingTrafficDialog
        objectName: "noRemainingTrafficDialog"
        titleText: Translations.t("no_remaining_traffic_title")
        messageText: Translations.t("no_remaining_traffic_message")
        cancelButtonName: "noTrafficCancelButton"
        storeButtonName: "noTrafficStoreButton"
        onStoreRequested: {
            subscriptionsPage.closeNodePicker()
            subscriptionsPage.openStoreRequested()
        }
    }

    // Content -------------------------------------------------------------------

    ColumnLayout {
        id: pageColumn
        anchors.fill: parent
        spacing: 12

        Text {
            id: fetchErrorText
            objectName: "fetchErrorText"
            Layout.fillWidth: true
            visible: text !== ""
            text: subscriptionsPage.fetchErrorMessage
            textFormat: Text.PlainText
            color: Theme.dangerColor
            wrapMode: Text.WordWrap
        }

        // One card, for the displayed subscription, however many the
        // account holds.
        ListView {
            id: subscriptionCardsList
            objectName: "subscriptionCardsList"
            Layout.fillWidth: true
            Layout.fillHeight: true
            visible: subscriptionsPage.hasDisplaySubscription
            model: subscriptionsPage.hasDisplaySubscription ? 1 : 0
            clip: true
            spacing: 16
            // In the page's right margin, beside the card rather than over
            // it (the column fills the page, so its coordinates are the page's).
            ScrollBar.vertical: AppScrollBar {
                objectName: "subscriptionCardsScrollBar"
                parent: subscriptionsPage
                x: subscriptionCardsList.x + subscriptionCardsList.width + 1
                y: subscriptionCardsList.y
                height: subscriptionCardsList.height
                visible: subscriptionCardsList.visible && !subscriptionsPage.nodePickerOpen
            }

            delegate: ConnectPlanCard {
                page: subscriptionsPage
                width: ListView.view.width
                listHeight: ListView.view.height
            }
        }

        ConnectEmptyState {
            id: emptyStateFlickable
            page: subscriptionsPage
            Layout.fillWidth: true
            Layout.fillHeight: true
            visible: !subscriptionsPage.hasDisplaySubscription && !subscriptionsPage.showingFirstLoadState
        }

        // The loading face: the outline of the plan card to come and a
        // spinner with "Loading...", nothing that reads as a state of the
        // account.
        ColumnLayout {
            objectName: "connectLoadingState"
            Layout.fillWidth: true
            Layout.fillHeight: true
            visible: subscriptionsPage.showingFirstLoadState
            spacing: 12

            Rectangle {
                objectName: "connectLoadingCard"
                Layout.fillWidth: true
                Layout.preferredHeight: subscriptionsPage.subscriptionSummaryCardMinimumHeight
                radius: Theme.menuItemRadius
                color: Theme.hoverBackgroundColor
                border.width: 1
                border.color: Theme.hairlineColor

                Column {
                    anchors.fill: parent
                    anchors.margins: 16
                    spacing: 16

                    Repeater {
                        model: [0.3, 0.7, 1.0]

                        delegate: Rectangle {
                            required property real modelData

                            width: parent.width * modelData
                            height: 12
                            radius: 6
                            color: Theme.activeBackgroundColor
                        }
                    }
                }
            }

            Column {
                Layout.fillWidth: true
                Layout.fillHeight: true
                Layout.topMargin: 48
                spacing: 12

                AppBusyIndicator {
                    objectName: "connectLoadingIndicator"
                    anchors.horizontalCenter: parent.horizontalCenter
                    running: subscriptionsPage.showingFirstLoadState && subscriptionsPage.visible
                }
                Text {
                    objectName: "connectLoadingText"
                    width: parent.width
                    text: Translations.t("loading")
                    textFormat: Text.PlainText
                    color: Theme.mutedTextColor
                    font.pixelSize: Theme.bodyFontSize
                    horizontalAlignment: Text.AlignHCenter
                }
            }
        }
    }

    FlashMessage {
        id: claimFlash
        objectName: "claimFlash"
        anchors.horizontalCenter: parent.horizontalCenter
        z: 80
    }

    RoutePicker {
        id: nodePickerLayer
        page: subscriptionsPage
        width: subscriptionsPage.width
        height: subscriptionsPage.height
    }

    PullToRefresh {
        objectName: "subscriptionsPullToRefresh"
        targetFlickable: subscriptionsPage.hasDisplaySubscription ? subscriptionCardsList : emptyStateFlickable
        enabled: subscriptionsPage.active && auth.isLoggedIn && !subscriptionsPage.nodePickerOpen
                 && !subscriptionsPage.claimFreeInProgress && !subscriptionsPage.connectionTransitionInProgress
                 && !subscriptionsPage.showingSubscriptionLoadingState
        refreshing: subscriptionsPage.manualRefreshInProgress && subscribeHandler.isLoading
        onRefreshRequested: subscriptionsPage.manualRefreshSubscriptions()
    }

    Timer {
        id: deferredSubscriptionRefreshTimer
        objectName: "deferredSubscriptionRefreshTimer"
        interval: 280
        onTriggered: {
            if (subscriptionsPage.active)
                subscriptionsPage.performSubscriptionRefresh()
            else
                subscriptionsPage.pendingInitialSubscriptionLoad = false
        }
    }

    PageLoadingOverlay {
        objectName: "subscriptionsLoadingOverlay"
        active: subscriptionsPage.showingSubscriptionLoadingState
        // Over the page's own loading face the cover only holds the input:
        // the face says what happens, undimmed and with its own spinner.
        showIndicator: !subscriptionsPage.showingFirstLoadState
        sheetOpacity: subscriptionsPage.showingFirstLoadState ? 0 : dimmingOpacity
    }
}
