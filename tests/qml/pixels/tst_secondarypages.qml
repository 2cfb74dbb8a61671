import QtQuick
import QtTest
import appclient
import "../fixtures"

// The settings, official-website, announcements and support pages in the
// main window, at the smallest and the largest window size, in both themes,
// written as screenshots for a person to look at. Each scene also checks that
// nothing of the page spills out sideways.
TestCase {
    id: testCase
    name: "SecondaryPages"
    when: windowShown

    FrameSpy { id: frames }

    Component {
        id: mainComponent
        Main {}
    }

    // The smallest window the client allows, and the largest on a screen
    // with 760 pixels of room.
    readonly property var sizes: ({ small: Qt.size(360, 560), large: Qt.size(480, 760) })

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

    function readyWindow(size) {
        appConfig.checkUpdatesOnStartup = false
        harness.setSettingValue("Window", "width", size.width)
        harness.setSettingValue("Window", "height", size.height)
        const win = createTemporaryObject(mainComponent, testCase,
                                          { desktopAvailableContentSize: Qt.size(1280, 760) })
        verify(win)
        // The content is made after the window's first frame.
        tryVerify(() => win.contentMade)
        tryVerify(() => win.contentItem.width > 0)
        auth.userEmail = "demo@example.com"
        auth.userId = "1024"
        auth.isLoggedIn = true
        versionChecker.checked = true
        versionChecker.canUseApp = true
        versionChecker.checkFinished(false)
        const timer = child(win, "startupLoadingTimer")
        timer.stop()
        timer.triggered()
        return win
    }

    function showSection(win, section) {
        const view = child(win, "mainContent")
        view.clearAuthPage()
        view.currentSection = section
        // The view's deferred load of the section after the sign-in runs
        // before the scene goes on.
        wait(0)
        return view
    }

    function scrollToEnd(scroll) {
        tryVerify(() => scroll.contentHeight > scroll.height)
        scroll.contentY = scroll.contentHeight - scroll.height
    }

    function announcements(count) {
        const titles = ["Scheduled maintenance on the Tokyo and Singapore routes tonight",
                        "New routes in Frankfurt", "", "Holiday offer: 20 % off yearly plans",
                        "Service notice"]
        const items = []
        for (let i = 0; i < count; ++i)
            items.push({ id: i + 1, title: titles[i % titles.length], content: "<p>Body</p>",
                         pinned: i === 0 })
        announcement.results = { getPageAnnouncement: index => items[index] || ({}) }
        announcement.pageAnnouncementCount = items.length
        announcement.hasFetchedPageAnnouncements = true
        announcement.pageAnnouncementsChanged()
    }

    function setUpScene(win, scene) {
        if (scene.startsWith("settings")) {
            showSection(win, 4)
            const page = child(win, "settingsPage")
            if (scene === "settingsEnd") {
                auth.isLoggedIn = false
                showSection(win, 4)
                scrollToEnd(findChild(page, "settingsScroll"))
            } else if (scene === "settingsUploading") {
                service.isUploadingLogs = true
                scrollToEnd(findChild(page, "settingsScroll"))
            } else if (scene === "settingsDialog") {
                findChild(page, "uploadLogsButton").clicked()
                return findChild(page, "uploadLogsDialog")
            }
        } else if (scene.startsWith("website")) {
            if (scene === "websiteRetry") {
                versionChecker.metadataFetchSucceeded = false
                versionChecker.checkCooldownRemaining = 17
            } else {
                const site = "https://www.korvanta-example-official-site.com/download/"
                versionChecker.updateUrl = site
                versionChecker.metadataFetchSucceeded = true
                versionChecker.latestCheckSucceeded = true
                versionChecker.updateAvailable = true
                versionChecker.downloadUrl = "https://dl.example.com/korvanta.run"
                qrCode.imageDataUrl = harness.qrCodeImageDataUrl(site)
            }
            showSection(win, 6)
            if (scene === "websiteEnd") {
                scrollToEnd(findChild(child(win, "websitePage"), "websiteScroll"))
            }
        } else if (scene.startsWith("announcements")) {
            if (scene === "announcementsError") {
                announcements(3)
                showSection(win, 5)
                announcement.operationFailed("The panel refused the request because the account "
                                             + "is under review")
            } else if (scene === "announcementsEmpty") {
                announcement.hasFetchedPageAnnouncements = true
                showSection(win, 5)
            } else if (scene === "announcementsFlash") {
                announcements(2)
                showSection(win, 5)
                announcement.operationFailed("Connection timed out")
            } else {
                announcements(5)
                showSection(win, 5)
            }
        } else if (scene === "support") {
            showSection(win, 2)
        }
        return null
    }

    function test_pages_data() {
        const rows = []
        const everywhere = ["settings", "website", "announcements", "support"]
        const smallOnly = ["settingsEnd", "settingsUploading", "settingsDialog", "websiteEnd",
                           "websiteRetry", "announcementsError", "announcementsEmpty",
                           "announcementsFlash"]
        for (const dark of [false, true]) {
            const theme = dark ? "dark" : "light"
            for (const scene of everywhere) {
                rows.push({ tag: scene + "-small-" + theme, scene: scene, size: "small", dark: dark })
                rows.push({ tag: scene + "-large-" + theme, scene: scene, size: "large", dark: dark })
            }
            for (const scene of smallOnly)
                rows.push({ tag: scene + "-small-" + theme, scene: scene, size: "small", dark: dark })
        }
        return rows
    }

    function test_pages(data) {
        Theme.darkMode = data.dark
        const size = sizes[data.size]
        const win = readyWindow(size)
        compare([win.width, win.height], [size.width, size.height])
        const popup = setUpScene(win, data.scene)
        if (popup) {
            tryCompare(popup, "opened", true)
            verify(popup.x >= 0 && popup.x + popup.width <= win.width,
                   popup.objectName + " " + popup.x + "+" + popup.width)
        }
        const stack = child(win, "pageStack")
        const page = stack.children[stack.currentIndex]
        // Nothing of the page reaches past the window's right edge.
        const right = page.mapToItem(win.contentItem, page.width, 0).x
        verify(right <= win.width, "page ends at " + right)
        frames.nextFrame(win)
        // Let transitions and the toast's slide finish.
        wait(300)
        const directory = harness.screenshotDirectory
        if (directory === "")
            skip("KORVANTA_SCREENSHOT_DIR is not set")
        grabImage(win.contentItem).save(directory + "/page-" + data.tag + ".png")
    }
}
