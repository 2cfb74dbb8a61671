import QtQuick

// The store page. Until it is built: the published interface the main view uses.
Item {
    property bool active: false
    property bool menuOpen: false
    property bool paymentOverlayOpen: false
    readonly property bool showingPageLoading: false

    function ensureStoreDataLoaded() {
        if (typeof subscriptionPresentation !== "undefined" && subscriptionPresentation)
            subscriptionPresentation.ensureLoaded()
        if (auth.isLoggedIn)
            store.ensureStoreData()
    }
}
