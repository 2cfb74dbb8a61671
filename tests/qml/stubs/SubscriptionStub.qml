import QtQuick

// Stands in for SubscriptionHandler (`subscription`).
Stub {
    property list<string> subscriptionNames: []
}
