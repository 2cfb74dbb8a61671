import QtQuick

// Checks what start-up published, logs it, then quits through the tray's exit.
// A missing or wrong context property ends the client with a code of its own.
Window {
    width: 240
    height: 160
    visible: true

    Timer {
        interval: 100
        running: true
        onTriggered: {
            if (typeof appInfo === "undefined" || typeof appConfig === "undefined"
                    || typeof trayHandler === "undefined") {
                Qt.exit(3)
                return
            }
            if (appInfo.name !== "Korvanta VPN" || appInfo.versionCode !== 900
                    || appInfo.version !== "1.6.2" || appConfig.tunEnabled !== true
                    || String(appInfo.settingsFileUrl) !== "file://" + appInfo.settingsFilePath) {
                Qt.exit(4)
                return
            }
            console.log("[Test] published appInfo=" + appInfo.name + " tray=" + trayHandler.available)
            trayHandler.exitApplication()
        }
    }
}
