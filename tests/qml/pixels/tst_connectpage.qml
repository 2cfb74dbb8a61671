import QtQuick
import QtTest
import appclient
import "../fixtures"
import "../fixtures/contrast.js" as Contrast

// The connect page in the main window at its smallest size, in both themes,
// written as screenshots for a person to look at: its dialogs, and each
// scene must fit inside the window.
TestCase {
    id: testCase
    name: "ConnectPageScreens"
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

    function record(id, extra) {
        return Object.assign({
            url: "https://panel.example.com/api/subscribe?token=t" + id,
            id_string: String(id), tier: "vip", name: "VIP", has_remaining_traffic: true,
            traffic: 200 * 1073741824, download: 61 * 1073741824, upload: 3 * 1073741824,
            expire_time: 1767196800000, reset_time: 0, can_reset_traffic: true,
        }, extra || {})
    }

    function useSubscriptions(records) {
        subscribeHandler.results = Object.assign({}, subscribeHandler.results, {
            getSubscription: index => records[index] || ({}),
            subscriptionTier: index => records[index] ? records[index].tier : "",
            subscriptionIdStringForUrl: url => {
                const found = records.find(item => item.url === url)
                return found ? found.id_string : "0"
            },
            subscriptionUrlForIdString: id => {
                const found = records.find(item => item.id_string === id)
                return found ? found.url : ""
            },
        })
        subscribeHandler.subscriptionCount = records.length
        subscribeHandler.hasFetchedNodes = true
        subscribeHandler.subscriptionsChanged()
    }

    // The window at the smallest size it takes, signed in, on the connect page.
    function readyWindow() {
        appConfig.checkUpdatesOnStartup = false
        harness.setSettingValue("Window", "width", 360)
        harness.setSettingValue("Window", "height", 560)
        auth.isLoggedIn = true
        auth.userEmail = "demo@example.com"
        subscribeHandler.hasFetchedNodes = true
        const win = createTemporaryObject(mainComponent, testCase,
                                          { desktopAvailableContentSize: Qt.size(1280, 760) })
        verify(win)
        // The content is made after the window's first frame.
        tryVerify(() => win.contentMade)
        compare([win.width, win.height], [360, 560])
        tryVerify(() => win.contentItem.width > 0)
        versionChecker.checked = true
        versionChecker.canUseApp = true
        versionChecker.checkFinished(false)
        const timer = child(win, "startupLoadingTimer")
        timer.stop()
        timer.triggered()
        return win
    }

    function scenes(names) {
        const rows = []
        for (const scene of names) {
            rows.push({ tag: scene + "-light", scene: scene, dark: false })
            rows.push({ tag: scene + "-dark", scene: scene, dark: true })
        }
        return rows
    }

    // Everything of the popup lies inside the window.
    function verifyInside(win, popup) {
        const box = popup.background.mapToItem(win.contentItem, 0, 0)
        verify(box.x >= 0 && box.y >= 0, popup.objectName + " at " + box.x + "," + box.y)
        verify(box.x + popup.background.width <= win.width
               && box.y + popup.background.height <= win.height,
               popup.objectName + " " + popup.width + "x" + popup.height)
    }

    function save(win, tag) {
        frames.nextFrame(win)
        const directory = harness.screenshotDirectory
        if (directory === "")
            skip("KORVANTA_SCREENSHOT_DIR is not set")
        grabImage(win.contentItem).save(directory + "/connect-" + tag + ".png")
    }

    function node(section, code, extra) {
        const keys = { vip: "vip_premium_route", standard: "vip_standard_route" }
        return Object.assign({ name: code + "::" + section, cluster: code, section: section,
                               groupId: section, groupLabel: section === "group:res" ? "RES" : "",
                               groupTranslationKey: keys[section] || "", enabled: true }, extra || {})
    }

    // Routes of a plan, with the real flags and country names.
    function useRoutes(locked, chinese) {
        const names = chinese
                ? { us: "美国", jp: "日本", hk: "香港", sg: "新加坡", gb: "英国", de: "德国", kr: "韩国",
                    tw: "台湾" }
                : { us: "United States", jp: "Japan", hk: "Hong Kong", sg: "Singapore",
                    gb: "United Kingdom", de: "Germany", kr: "South Korea", tw: "Taiwan" }
        const list = []
        for (const code of ["us", "jp", "hk", "sg", "kr", "tw", "gb", "de"])
            list.push(node("vip", code, { enabled: !locked }))
        for (const code of ["us", "jp"])
            list.push(node("group:res", code, { enabled: !locked }))
        for (const code of ["hk", "sg"])
            list.push(node("standard", code, { enabled: !locked }))
        subscribeHandler.results = Object.assign({}, subscribeHandler.results, {
            getNodes: index => list,
            getNodesForAvailableTags: (index, tags) => list,
            routeGroupForTag: tag => ({ clusterKey: "jp::vip", groupId: "vip", section: "vip",
                                        groupTranslationKey: "vip_premium_route" }),
            clusterFlagIconPath: cluster => cluster ? "qrc:/flags/" + cluster.split("::")[0] + ".png" : "",
            clusterDisplayName: (cluster, language) => names[cluster.split("::")[0]] || "",
        })
    }

    function test_picker_data() {
        return scenes(["pickerConnected", "pickerFree", "pickerChinese"])
    }

    function test_picker(data) {
        Theme.darkMode = data.dark
        const win = readyWindow()
        const free = data.scene === "pickerFree"
        const chinese = data.scene === "pickerChinese"
        const plan = record(1, { tier: free ? "free" : "vip" })
        useSubscriptions([plan])
        useRoutes(free, chinese)
        if (chinese) {
            // Long and CJK labels from the presentation document.
            subscriptionPresentation.results = {
                group: (id, locale) => id === "vip" ? { label: "尊享高速线路（全球加速）", emoji: "🚀" }
                                     : id === "group:res" ? { label: "住宅宽带 Residential broadband" }
                                     : ({}),
            }
            subscriptionPresentation.revision += 1
        }
        if (!free) {
            service.connectedSubscription = plan.url
            service.connectedSubscriptionIdString = "1"
            service.selectedProxy = "JP-01 VIP"
            service.isConnected = true
        }
        const page = child(win, "subscriptionsPage")
        page.openNodePicker(0, plan.url)
        const layer = child(win, "nodePickerPage")
        tryCompare(layer, "opacity", 1)
        tryCompare(layer, "x", 0)
        save(win, data.tag)
    }

    function test_states_data() {
        return scenes(["idle", "idleScrolled", "connected", "connectedChinese", "empty", "emptyScrolled",
                       "emptySignedOut", "fetchError"])
    }

    function test_states(data) {
        Theme.darkMode = data.dark
        const win = readyWindow()
        const page = child(win, "subscriptionsPage")
        const chinese = data.scene === "connectedChinese"
        subscriptionPresentation.results = {
            plan: (name, id, tier, locale) => ({ label: chinese ? "年度尊享套餐（至尊版）" : "VIP Annual",
                                                emoji: "👑", color: { light: "#b7791f", dark: "#f6c453" } }),
            group: (id, locale) => chinese ? { label: "尊享高速线路（全球加速）" } : ({}),
        }
        subscriptionPresentation.revision += 1
        const plan = record(1, { reset_time: Date.now() + 12 * 86400000 - 1000 })
        const empty = data.scene.startsWith("empty") || data.scene === "fetchError"
        if (empty) {
            useSubscriptions([])
            if (data.scene === "emptySignedOut") {
                auth.isLoggedIn = false
                child(win, "mainContent").clearAuthPage()
            }
            if (data.scene === "fetchError")
                page.fetchErrorMessage = "The panel could not list your subscriptions right now."
        } else {
            useSubscriptions([plan])
            useRoutes(false)
            if (data.scene.startsWith("connected")) {
                service.connectedSubscription = plan.url
                service.connectedSubscriptionIdString = "1"
                service.selectedProxy = "JP-01 VIP"
                service.isConnected = true
            }
        }
        tryVerify(() => !child(win, "pageLoadingOverlayLayer").visible)
        if (empty)
            tryCompare(child(win, "freeTimeButton"), "opacity", data.scene === "emptySignedOut" ? 1 : 1)
        if (data.scene.endsWith("Scrolled")) {
            const view = child(win, empty ? "emptyStateFlickable" : "subscriptionCardsList")
            tryVerify(() => view.contentHeight > view.height)
            view.contentY = view.originY + view.contentHeight - view.height
        }
        save(win, data.tag)
    }

    function test_dialogs_data() {
        return scenes(["vipUpgrade", "noTraffic", "privilege", "privilegeRefused"])
    }

    // The buttons of each dialog.
    readonly property var dialogButtons: ({
        vipUpgrade: ["vipUpgradeCancelButton", "vipUpgradeStoreButton"],
        noTraffic: ["noTrafficCancelButton", "noTrafficStoreButton"],
        privilege: ["elevationCancelButton", "submitButton"],
        privilegeRefused: ["elevationCancelButton", "submitButton"]
    })

    function test_dialogs(data) {
        Theme.darkMode = data.dark
        const win = readyWindow()
        useSubscriptions([record(1)])
        const page = child(win, "subscriptionsPage")
        let popup = null
        if (data.scene === "vipUpgrade") {
            page.showVipUpgradePrompt()
            popup = child(win, "vipUpgradeDialog")
        } else if (data.scene === "noTraffic") {
            page.showNoRemainingTraffic()
            popup = child(win, "noRemainingTrafficDialog")
        } else {
            service.hasPrivileges = false
            appConfig.tunEnabled = true
            page.connectWithPrivilegeCheck(record(1).url, function() {})
            popup = child(win, "elevationDialog")
            tryCompare(popup, "opened", true)
            const field = findChild(popup.contentItem, "passwordField")
            field.text = "hunter2"
            if (data.scene === "privilegeRefused") {
                service.results = { requestPrivilegesWithPassword: false }
                findChild(popup.contentItem, "submitButton").clicked()
            }
        }
        tryCompare(popup, "opened", true)
        verifyInside(win, popup)
        // Drawn in the theme: the dialogs' card, and labels that read on
        // their buttons' fills.
        verify(Qt.colorEqual(popup.background.color, Theme.elevatedSurfaceColor),
               String(popup.background.color))
        for (const name of dialogButtons[data.scene]) {
            const button = findChild(popup.contentItem, name)
            verify(button, name)
            if (!button.enabled)
                continue
            // The fill may still fade to its enabled colour.
            const ratio = () => Contrast.ratio(button.contentItem.color, button.background.color)
            tryVerify(() => ratio() >= 4.5, 5000, name + " " + ratio().toFixed(2) + ":1")
        }
        save(win, data.tag)
        popup.close()
    }

    // The shield on the power button stands 3:1 from the button behind it,
    // at rest and connected, in both themes.
    function test_shieldStandsOut_data() {
        return scenes(["idle", "connected"])
    }

    function test_shieldStandsOut(data) {
        Theme.darkMode = data.dark
        const win = readyWindow()
        const plan = record(1)
        useSubscriptions([plan])
        if (data.scene === "connected") {
            service.connectedSubscription = plan.url
            service.connectedSubscriptionIdString = "1"
            service.selectedProxy = "JP-01 VIP"
            service.isConnected = true
        }
        tryVerify(() => !child(win, "pageLoadingOverlayLayer").visible)
        const button = child(win, "powerButton")
        const icon = child(win, "powerIcon")
        frames.nextFrame(win)
        const grabbed = grabImage(win.contentItem)
        // The button's own colour: inside it, below the icon.
        const below = button.mapToItem(win.contentItem, button.width / 2, button.height / 2 + 50)
        const behind = grabbed.pixel(Math.floor(below.x), Math.floor(below.y))
        const origin = icon.mapToItem(win.contentItem, 0, 0)
        let best = 1
        for (let y = Math.ceil(origin.y); y < origin.y + icon.height; ++y) {
            for (let x = Math.ceil(origin.x); x < origin.x + icon.width; ++x)
                best = Math.max(best, Contrast.ratio(grabbed.pixel(x, y), behind))
        }
        verify(best >= 3, "shield " + best.toFixed(2) + ":1 on " + behind)
    }
}
