import QtQuick

// Stands in for SubscriptionPresentation (`subscriptionPresentation`).
Stub {
    property int revision: 0

    signal changed()

    function group(groupId: string, locale: string): var {
        return _called("group", [groupId, locale], ({}))
    }
    function plan(name: string, catalogId: string, tier: string, locale: string): var {
        return _called("plan", [name, catalogId, tier, locale], ({}))
    }
    function storePlanName(backendName: string, locale: string): string {
        return _called("storePlanName", [backendName, locale], backendName)
    }
    function storeGroup(backendName: string, catalogId: string, locale: string): var {
        return _called("storeGroup", [backendName, catalogId, locale], ({}))
    }
    function ensureLoaded() {
        _called("ensureLoaded", [], undefined)
    }
}
