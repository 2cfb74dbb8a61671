import QtQuick

// Stands in for AppUpdater (`appUpdater`).
Stub {
    property string state: "idle"
    property double progress: -1
    property string errorKey: ""
    property bool installsItself: true

    signal operationFailed(string errorKey)
    signal downloadPageRequested()

    function downloadUpdate() {
        _called("downloadUpdate", [], undefined)
    }
    function cancelDownload() {
        _called("cancelDownload", [], undefined)
    }
    function installUpdate() {
        _called("installUpdate", [], undefined)
    }
}
