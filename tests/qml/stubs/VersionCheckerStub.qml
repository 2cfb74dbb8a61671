import QtQuick

// Stands in for VersionChecker (`versionChecker`).
Stub {
    property bool isChecking: false
    property bool checked: false
    property bool updateRequired: false
    property bool canUseApp: false
    property string currentVersion: "1.6.2"
    property string minimumVersion: ""
    property string updateUrl: ""
    property string errorMessage: ""
    property string latestVersion: ""
    property string downloadUrl: ""
    // True when the version document names the package digest as well.
    property bool downloadVerifiable: false
    property bool updateAvailable: false
    property bool latestCheckSucceeded: false
    property bool metadataFetchSucceeded: false
    property int checkCooldownRemaining: 0

    signal checkCooldownChanged()
    signal checkFinished(bool manual)

    function checkMinimumSupportedVersion() {
        _called("checkMinimumSupportedVersion", [], undefined)
    }
    function checkForUpdates() {
        _called("checkForUpdates", [], undefined)
    }
    function exitApplication() {
        _called("exitApplication", [], undefined)
    }
}
