import QtQuick

// The subscriptions of a signed-in account, handed to the stand-ins the way
// the back end hands them out: records by index, lookups by URL and id, and
// the change signal. Used by the connect page's tests.
QtObject {
    // One subscription record; `id` 0 gives one without an id string.
    function record(id, extra) {
        const item = {
            url: "https://panel.example.com/api/subscribe?token=t" + id,
            id_string: id > 0 ? String(id) : "",
            tier: "vip",
            name: "VIP " + id,
            has_remaining_traffic: true,
        }
        return Object.assign(item, extra || {})
    }

    // Adds or replaces results of a stand-in, keeping the others.
    function setResults(stub, entries) {
        stub.results = Object.assign({}, stub.results, entries)
    }

    // Publishes `records` as the account's list (a completed fetch).
    function useSubscriptions(records) {
        setResults(subscribeHandler, {
            getSubscription: index => records[index] || ({}),
            subscriptionTier: index => records[index] ? records[index].tier : "",
            subscriptionIdStringForUrl: url => {
                const found = records.find(item => item.url === url)
                return found && found.id_string ? found.id_string : "0"
            },
            subscriptionUrlForIdString: id => {
                const found = records.find(item => item.id_string !== "" && item.id_string === id)
                return found ? found.url : ""
            },
        })
        subscribeHandler.subscriptionCount = records.length
        subscribeHandler.hasFetchedNodes = true
        subscribeHandler.subscriptionsChanged()
    }

    // The service as connected to `item` (the stand-in's state only).
    function connectTo(item, route) {
        service.connectedSubscription = item.url
        service.connectedSubscriptionIdString = item.id_string
        service.selectedProxy = route || ""
        service.isConnected = true
    }

    // One node map (a country of a route group) as getNodes gives it.
    function node(section, country, extra) {
        const keys = { vip: "vip_premium_route", standard: "vip_standard_route" }
        const labels = { vip: "VIP", standard: "Standard" }
        const suffix = section.startsWith("group:") ? section.slice(6) : ""
        return Object.assign({
            name: country + "::" + section,
            cluster: country,
            section: section,
            groupId: section,
            routeTier: section,
            groupLabel: labels[section] || suffix.toUpperCase(),
            groupTranslationKey: keys[section] || "",
            enabled: true,
        }, extra || {})
    }

    // The plan presentation document: entries by group id (without "group:").
    function usePresentation(groups) {
        setResults(subscriptionPresentation, {
            group: (id, locale) => groups[String(id).toLowerCase().replace(/^group:/, "")] || ({}),
        })
        subscriptionPresentation.revision += 1
    }

    // The names of the calls made to a stand-in, in order, for the methods
    // named (all when none are).
    function callNames(stub, methods) {
        return stub.calls.map(call => call.method)
                         .filter(name => !methods || methods.indexOf(name) >= 0)
    }
}
