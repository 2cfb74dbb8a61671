import QtQuick

// The Connect page. Until it is built: the published interface the main view uses.
Item {
    id: subscriptionsPage

    property bool active: false
    property bool suppressNextFetchFailure: false
    property string pendingSubscriptionUrl: ""
    property string pendingSubscriptionId: ""
    property bool initialLoadPending: false
    readonly property bool showingSubscriptionLoadingState: false

    signal showMessage(string title, string text)
    signal loginRequested()
    signal openStoreRequested()

    function cancelPendingSubscriptionSwitch() {
        pendingSubscriptionUrl = ""
        pendingSubscriptionId = ""
    }

    function ensureSubscriptionsLoaded() {
        if (auth.isLoggedIn && !auth.isInitializing && !subscribeHandler.hasFetchedNodes) {
            initialLoadPending = true
            deferredRefresh.restart()
        } else {
            initialLoadPending = false
            deferredRefresh.stop()
        }
    }

    onActiveChanged: {
        if (active && auth.isLoggedIn && !auth.isInitializing) {
            ensureSubscriptionsLoaded()
        } else if (!active) {
            deferredRefresh.stop()
            initialLoadPending = false
        }
    }

    Connections {
        target: subscribeHandler
        function onFetchFailed(error) { subscriptionsPage.suppressNextFetchFailure = false }
        function onNodesFetched() { subscriptionsPage.suppressNextFetchFailure = false }
    }

    Timer {
        id: deferredRefresh
        interval: 280
        onTriggered: {
            subscriptionsPage.initialLoadPending = false
            if (subscriptionsPage.active)
                subscribeHandler.fetchNodes()
        }
    }
}
