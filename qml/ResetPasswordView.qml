import QtQuick

// The password-reset screen. Until it is built: the published interface the main view uses.
Item {
    property bool active: false
    property string resetMode: "email"

    signal resetModeChangeRequested(string mode)
    signal navigateToLogin()
}
