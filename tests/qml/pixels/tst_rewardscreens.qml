import QtQuick
import QtTest
import appclient
import "../fixtures"

// The rewards page in the main window at its smallest size, in both themes:
// signed out, signed in while the store loads, signed in with an offer, and
// the points drawer, written as screenshots for a person to look at.
TestCase {
    id: testCase
    name: "RewardScreens"
    when: windowShown

    FrameSpy { id: frames }

    Component {
        id: mainComponent
        Main {}
    }

    StoreFixture { id: fixture }

    function init() {
        harness.resetStubs()
        harness.clearSettingsFile()
    }

    function cleanup() {
        Theme.darkMode = false
        Translations.currentLanguage = "en"
    }

    function child(win, name) {
        const found = findChild(win, name) || findChild(win.contentItem, name)
        verify(found, name)
        return found
    }

    function rewardWindow(signedIn, storeData) {
        appConfig.checkUpdatesOnStartup = false
        harness.setSettingValue("Window", "width", 360)
        harness.setSettingValue("Window", "height", 560)
        fixture.plans = [fixture.plan(3, "VIP", { unit_price: 15 })]
        fixture.purchasableIds = storeData ? null : []
        auth.isLoggedIn = signedIn
        auth.userEmail = signedIn ? "demo@example.com" : ""
        auth.userBalance = 12.5
        auth.userReferCode = "KV8C2X"
        fixture.install()
        store.hasStoreData = storeData
        const win = createTemporaryObject(mainComponent, testCase,
                                          { desktopAvailableContentSize: Qt.size(1280, 760) })
        verify(win)
        // The content is made after the window's first frame.
        tryVerify(() => win.contentMade)
        tryVerify(() => win.contentItem.width > 0)
        versionChecker.checked = true
        versionChecker.canUseApp = true
        versionChecker.checkFinished(false)
        const timer = child(win, "startupLoadingTimer")
        timer.stop()
        timer.triggered()
        const view = child(win, "mainContent")
        view.authPage = ""
        view.currentSection = 3
        tryVerify(() => child(win, "rewardPage").active)
        return win
    }

    function test_screens_data() {
        const rows = []
        for (const scene of ["signedOut", "loading", "signedIn", "help", "copied", "refused", "redeem",
                             "signedInChinese"]) {
            rows.push({ tag: scene + "-light", scene: scene, dark: false })
            rows.push({ tag: scene + "-dark", scene: scene, dark: true })
        }
        return rows
    }

    function test_screens(data) {
        Theme.darkMode = data.dark
        Translations.currentLanguage = data.scene.endsWith("Chinese") ? "zh" : "en"
        const win = rewardWindow(data.scene !== "signedOut", data.scene !== "loading")
        const page = child(win, "rewardPage")
        let popup = null
        if (data.scene === "help") {
            const scroll = child(win, "rewardScroll")
            // Laid out first, then scrolled to the end.
            frames.nextFrame(win)
            tryVerify(() => scroll.contentHeight > scroll.height)
            scroll.contentY = scroll.contentHeight - scroll.height
        } else if (data.scene === "copied") {
            page.copyInviteCode()
        } else if (data.scene === "refused") {
            auth.userBalance = 2
            page.redeemSelectedPlan()
        } else if (data.scene === "redeem") {
            auth.userBalance = 40
            page.redeemSelectedPlan()
            popup = child(win, "redeemCheckoutDrawer")
            tryCompare(popup, "opened", true)
            verify(popup.y >= 0 && popup.y + popup.height <= win.height + 0.5,
                   "drawer " + popup.y + "+" + popup.height)
        }
        frames.nextFrame(win)
        // Fills fade in over 120 ms.
        wait(400)
        const directory = harness.screenshotDirectory
        if (directory === "")
            skip("KORVANTA_SCREENSHOT_DIR is not set")
        grabImage(win.contentItem).save(directory + "/rewards-" + data.tag + ".png")
    }
}
