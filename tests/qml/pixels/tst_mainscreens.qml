import QtQuick
import QtTest
import appclient
import "../fixtures"

// The main window's own screens (version gate, close-choice prompt, message,
// announcement and update dialogs) at the smallest window size, in both
// themes, written as screenshots for a person to look at.
TestCase {
    id: testCase
    name: "MainScreens"
    when: windowShown

    FrameSpy { id: frames }

    Component {
        id: mainComponent
        Main {}
    }

    function init() {
        harness.resetStubs()
        harness.clearSettingsFile()
    }

    function cleanup() {
        Theme.darkMode = false
    }

    function child(win, name) {
        const found = findChild(win, name) || findChild(win.contentItem, name)
        verify(found, name)
        return found
    }

    function readyWindow(updateRequired) {
        // No start-up offer over the other screens.
        appConfig.checkUpdatesOnStartup = false
        // The smallest size the window takes on a roomy screen.
        harness.setSettingValue("Window", "width", 360)
        harness.setSettingValue("Window", "height", 560)
        const win = createTemporaryObject(mainComponent, testCase,
                                          { desktopAvailableContentSize: Qt.size(1280, 760) })
        verify(win)
        // The content is made after the window's first frame.
        tryVerify(() => win.contentMade)
        compare([win.width, win.height], [360, 560])
        // Laid out once the window is on the screen.
        tryVerify(() => win.contentItem.width > 0)
        versionChecker.currentVersion = "1.6.2"
        versionChecker.latestVersion = "1.7.0"
        versionChecker.minimumVersion = updateRequired ? "1.7.0" : ""
        versionChecker.updateAvailable = true
        versionChecker.metadataFetchSucceeded = true
        versionChecker.downloadUrl = "https://dl.example.com/korvanta-1.7.0.run"
        versionChecker.updateRequired = updateRequired
        versionChecker.checked = true
        versionChecker.canUseApp = !updateRequired
        versionChecker.checkFinished(false)
        const timer = child(win, "startupLoadingTimer")
        timer.stop()
        timer.triggered()
        return win
    }

    function test_screens_data() {
        const scenes = ["mainView", "menu", "menuSignedOut", "about", "versionGate", "closePrompt", "message", "announcement", "updateOffer",
                        "updateDownloading", "updateFailed"]
        const rows = []
        for (const scene of scenes) {
            rows.push({ tag: scene + "-light", scene: scene, dark: false })
            rows.push({ tag: scene + "-dark", scene: scene, dark: true })
        }
        return rows
    }

    function test_screens(data) {
        Theme.darkMode = data.dark
        const win = readyWindow(data.scene === "versionGate")
        let popup = null
        const view = child(win, "mainContent")
        if (data.scene.startsWith("menu")) {
            auth.userEmail = "demo@example.com"
            auth.isLoggedIn = data.scene === "menu"
            subscribeHandler.results = { getSubscription: index => ({ tier: "vip", can_reset_traffic: true }) }
            subscribeHandler.subscriptionCount = 1
            subscribeHandler.subscriptionsChanged()
            view.showMenuPage()
            tryCompare(child(win, "menuOverlay"), "x", 0)
        } else if (data.scene === "about") {
            versionChecker.updateUrl = "https://example.com"
            child(win, "menuPage").aboutRequested()
            popup = findChild(view, "aboutDialog")
        } else if (data.scene === "closePrompt") {
            win.close()
            popup = child(win, "closeChoiceOverlay")
        } else if (data.scene === "message") {
            win.showMessage("Connection failed",
                            "The VPN could not connect to the selected route. Check your network "
                            + "and try again, or pick another route.")
            popup = child(win, "messageDialog")
        } else if (data.scene === "announcement") {
            let content = "<p><b>Scheduled maintenance</b> of the Tokyo and Singapore routes "
                        + "tonight from 02:00 to 04:00 UTC.</p><p>Read more on "
                        + "<a href=\"https://example.com/news\">our website</a>.</p>"
                        + "<img src=\"https://tracker.example.com/pixel.gif\">"
            for (let i = 0; i < 12; ++i)
                content += "<p>Further detail, paragraph " + (i + 1) + ".</p>"
            win.showAnnouncementDialog({ id: 4, title: "Maintenance on two routes tonight, "
                                                       + "with a title long enough for two lines",
                                         content: content })
            popup = child(win, "announcementDialog")
        } else if (data.scene.startsWith("update")) {
            if (data.scene === "updateDownloading") {
                appUpdater.state = "downloading"
                appUpdater.progress = 0.42
            } else if (data.scene === "updateFailed") {
                appUpdater.errorKey = "update_download_failed"
            }
            child(win, "appUpdateDialog").showUpdate()
            popup = child(win, "appUpdateDialog")
        }
        if (popup) {
            tryCompare(popup, "opened", true)
            // Fit inside the window, nothing cut off.
            verify(popup.x >= 0 && popup.y >= 0, popup.objectName + " at " + popup.x + "," + popup.y)
            verify(popup.x + popup.width <= win.width && popup.y + popup.height <= win.height,
                   popup.objectName + " " + popup.width + "x" + popup.height)
        }
        frames.nextFrame(win)
        wait(200)
        if (popup && popup.modal && popup.width < win.width) {
            // The shade darkens the page in both themes: the window's corner
            // lies below the darker of its two backgrounds.
            const corner = grabImage(win.contentItem).pixel(3, 3)
            const lightest = Math.min(Theme.appBackgroundColor.hslLightness,
                                      Theme.contentBackgroundColor.hslLightness)
            verify(corner.hslLightness < lightest - 0.02,
                   "shade " + corner + " over " + Theme.appBackgroundColor)
        }
        const directory = harness.screenshotDirectory
        if (directory === "")
            skip("KORVANTA_SCREENSHOT_DIR is not set")
        grabImage(win.contentItem).save(directory + "/main-" + data.tag + ".png")
    }
}
