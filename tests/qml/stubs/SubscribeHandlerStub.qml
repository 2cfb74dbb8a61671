import QtQuick

// Stands in for SubscribeHandler (`subscribeHandler`). Tests give the
// subscription maps through results.getSubscription (a function of the index)
// and then announce subscriptionsChanged().
Stub {
    property bool isLoading: false
    property int subscriptionCount: 0
    property bool hasFetchedNodes: false
    property string currentTier: ""
    property bool currentTierIsFree: false
    property int rememberedSelectionRevision: 0

    signal subscriptionsChanged()
    signal nodesFetched()
    signal connectionValidationSnapshotUpdated()
    signal connectionValidationRefreshFailed(string error)
    signal fetchFailed(string error)
    signal freeSubscriptionClaimed()
    signal freeSubscriptionClaimUnavailable(double remainingSeconds)
    signal freeSubscriptionClaimFailed(string error)
    signal rememberedSelectionChanged()

    function fetchNodes(): bool {
        return _called("fetchNodes", [], true)
    }
    function refreshNodesInBackground(): bool {
        return _called("refreshNodesInBackground", [], true)
    }
    function ensureNodesLoaded(): bool {
        return _called("ensureNodesLoaded", [], true)
    }
    function claimFreeSubscription(): bool {
        return _called("claimFreeSubscription", [], true)
    }
    function getSubscription(index: int): var {
        return _called("getSubscription", [index], ({}))
    }
    function subscriptionTier(index: int): string {
        return _called("subscriptionTier", [index], "")
    }
    function subscriptionTierIsFree(index: int): bool {
        return _called("subscriptionTierIsFree", [index], false)
    }
    function routeGroupForTag(tag: string): var {
        return _called("routeGroupForTag", [tag], ({}))
    }
    function getNodes(subscriptionIndex: int): var {
        return _called("getNodes", [subscriptionIndex], [])
    }
    function getNodesForAvailableTags(subscriptionIndex: int, availableTags: list<string>): var {
        return _called("getNodesForAvailableTags", [subscriptionIndex, availableTags], [])
    }
    function clusterForTag(subscriptionIndex: int, tag: string): string {
        return _called("clusterForTag", [subscriptionIndex, tag], "")
    }
    function randomTagForCluster(subscriptionIndex: int, cluster: string): string {
        return _called("randomTagForCluster", [subscriptionIndex, cluster], "")
    }
    function randomAvailableTagForCluster(subscriptionIndex: int, cluster: string,
                                          availableTags: list<string>): string {
        return _called("randomAvailableTagForCluster", [subscriptionIndex, cluster, availableTags], "")
    }
    function randomTagForSubscription(subscriptionIndex: int): string {
        return _called("randomTagForSubscription", [subscriptionIndex], "")
    }
    function randomAvailableTagForSubscription(subscriptionIndex: int,
                                               availableTags: list<string>): string {
        return _called("randomAvailableTagForSubscription", [subscriptionIndex, availableTags], "")
    }
    function hasAvailableRouteForSubscription(subscriptionIndex: int): bool {
        return _called("hasAvailableRouteForSubscription", [subscriptionIndex], true)
    }
    function isSubscriptionUsableForConnection(subscriptionUrl: string): bool {
        return _called("isSubscriptionUsableForConnection", [subscriptionUrl], true)
    }
    // Also stands for the overload without the id.
    function connectionUsabilityIssueForSubscription(subscriptionUrl: string,
                                                     subscriptionId: double): string {
        return _called("connectionUsabilityIssueForSubscription", [subscriptionUrl, subscriptionId], "")
    }
    function connectionUsabilityIssueForSubscriptionIdString(subscriptionUrl: string,
                                                             subscriptionId: string): string {
        return _called("connectionUsabilityIssueForSubscriptionIdString",
                       [subscriptionUrl, subscriptionId], "")
    }
    function subscriptionIdStringForUrl(subscriptionUrl: string): string {
        return _called("subscriptionIdStringForUrl", [subscriptionUrl], "")
    }
    function subscriptionUrlForIdString(subscriptionId: string): string {
        return _called("subscriptionUrlForIdString", [subscriptionId], "")
    }
    function connectionTerminationIssueForSubscription(subscriptionUrl: string,
                                                       subscriptionId: double): string {
        return _called("connectionTerminationIssueForSubscription", [subscriptionUrl, subscriptionId], "")
    }
    function rememberedAutoForSubscription(subscriptionUrl: string): bool {
        return _called("rememberedAutoForSubscription", [subscriptionUrl], false)
    }
    function rememberedClusterForSubscription(subscriptionUrl: string): string {
        return _called("rememberedClusterForSubscription", [subscriptionUrl], "")
    }
    function clusterFlagIconPath(cluster: string): string {
        return _called("clusterFlagIconPath", [cluster], "")
    }
    function clusterDisplayName(cluster: string, language: string): string {
        return _called("clusterDisplayName", [cluster, language], cluster)
    }
}
