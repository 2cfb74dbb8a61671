import QtQuick

// Stands in for AppUpdater (`appUpdater`).
Stub {
    property string state: "idle"
    property double progress: -1
    property string errorKey: ""

    signal operationFailed(string errorKey)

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
