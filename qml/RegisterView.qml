import QtQuick

// The registration screen. Until it is built: the published interface the main view uses.
Item {
    property bool active: false

    signal navigateToLogin()
}
