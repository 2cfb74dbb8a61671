import QtQuick

// Stands in for AppConfig (`appConfig`).
Stub {
    property bool noRules: true
    property bool tunEnabled: true
    property bool proxyModeSupported: true
    property bool lanProxy: false
    property bool checkUpdatesOnStartup: true
}
