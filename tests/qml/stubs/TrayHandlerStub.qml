import QtQuick

// Stands in for TrayHandler (`trayHandler`).
Stub {
    property bool available: true
    property string closeBehavior: "ask"
    property bool exitRequested: false

    signal showWindowRequested()

    function setCloseBehavior(behavior: string) {
        _called("setCloseBehavior", [behavior], undefined)
        const normalized = String(behavior).trim().toLowerCase()
        closeBehavior = (normalized === "exit" || normalized === "tray") ? normalized : "ask"
    }
    function setMenuTranslations(translations: var) {
        _called("setMenuTranslations", [translations], undefined)
    }
    function minimizeToTray() {
        _called("minimizeToTray", [], undefined)
    }
    function requestShowWindow() {
        _called("requestShowWindow", [], undefined)
        showWindowRequested()
    }
    function exitApplication() {
        _called("exitApplication", [], undefined)
        exitRequested = true
    }
}
