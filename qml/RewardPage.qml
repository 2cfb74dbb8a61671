import QtQuick

// The rewards page. Until it is built: the published interface the main view uses.
Item {
    property bool active: false
    property bool manualRefreshInProgress: false

    signal loginRequested()
}
