import QtQuick

// The login screen. Until it is built: the published interface the main view uses.
Item {
    signal navigateToRegister()
    signal navigateToResetPassword(string mode)
}
