import QtQuick
import QtTest
import appclient

// The side menu: which item is active or locked, and the signals each
// control sends, in their order.
TestCase {
    id: testCase
    name: "MenuPage"
    width: 400
    height: 800
    visible: true
    when: windowShown

    Component {
        id: menuComponent
        MenuPage { width: 376; height: 776 }
    }

    property var emitted: []

    function init() {
        harness.resetStubs()
        emitted = []
    }

    function createMenu(properties) {
        const menu = createTemporaryObject(menuComponent, testCase, properties || {})
        verify(menu)
        menu.sectionSelected.connect(index => emitted.push("sectionSelected(" + index + ")"))
        menu.loginRequested.connect(() => emitted.push("loginRequested"))
        menu.logoutRequested.connect(() => emitted.push("logoutRequested"))
        menu.closeRequested.connect(() => emitted.push("closeRequested"))
        menu.aboutRequested.connect(() => emitted.push("aboutRequested"))
        return menu
    }

    function part(menu, name) {
        const found = findChild(menu, name)
        verify(found, name)
        return found
    }

    function test_activeItem_data() {
        return [
            { tag: "official site", section: 6, item: "officialSiteButton" },
            { tag: "rewards", section: 3, item: "rewardButton" },
            { tag: "connect", section: 0, item: "connectButton" },
        ]
    }

    function test_activeItem(data) {
        const menu = createMenu({ isLoggedIn: true, currentSection: data.section })
        const items = ["connectButton", "storeButton", "ticketButton", "officialSiteButton",
                       "announcementButton", "rewardButton", "settingsButton", "logoutButton"]
        compare(items.filter(name => part(menu, name).current), [data.item])
        verify(Qt.colorEqual(part(menu, data.item).background.color, Theme.activeBackgroundColor))
    }

    function test_lockedWhileSignedOut() {
        const menu = createMenu({ isLoggedIn: false, currentSection: 1 })
        const store = part(menu, "storeButton")
        verify(store.locked && !store.enabled && !store.current)
        verify(part(menu, "announcementButton").locked)
        verify(!part(menu, "settingsButton").locked)
        mouseClick(store)
        compare(emitted, [])
        menu.isLoggedIn = true
        verify(!store.locked && store.current)
        mouseClick(store)
        compare(emitted, ["sectionSelected(1)", "closeRequested"])
    }

    function test_signalOrder_data() {
        return [
            { tag: "profile, signed out", signedIn: false, target: "profileLoginArea",
              emitted: ["loginRequested", "closeRequested"] },
            { tag: "profile, signed in", signedIn: true, target: "profileLoginArea", emitted: [] },
            { tag: "bottom item, signed out", signedIn: false, target: "logoutButton",
              emitted: ["loginRequested", "closeRequested"] },
            { tag: "bottom item, signed in", signedIn: true, target: "logoutButton",
              emitted: ["logoutRequested", "closeRequested"] },
            { tag: "close button", signedIn: true, target: "closeButton", emitted: ["closeRequested"] },
            { tag: "version label", signedIn: true, target: "versionLabel", emitted: ["aboutRequested"] },
            { tag: "settings", signedIn: false, target: "settingsButton",
              emitted: ["sectionSelected(4)", "closeRequested"] },
        ]
    }

    function test_signalOrder(data) {
        const menu = createMenu({ isLoggedIn: data.signedIn })
        // Items at the end of a full menu are reached by scrolling.
        const flickable = part(menu, "menuFlickable")
        const target = part(menu, data.target)
        const bottom = target.mapToItem(flickable.contentItem, 0, target.height).y
        if (bottom > flickable.contentY + flickable.height)
            flickable.contentY = Math.min(bottom - flickable.height, flickable.contentHeight - flickable.height)
        mouseClick(target)
        compare(emitted, data.emitted)
    }

    // The scroll bar measures the items against the view below the fixed
    // header, not against the whole menu: items that overflow the view by
    // less than the header's height still show it, and the end comes into
    // sight by it; items that fit show none.
    function test_scrollBarMeasuresTheView_data() {
        return [
            { tag: "overflow by a third of the header", overflow: 1 / 3, bar: true },
            { tag: "overflow by just under the header", overflow: 0.9, bar: true },
            { tag: "overflow by twice the header", overflow: 2, bar: true },
            { tag: "room to spare", overflow: -1, bar: false },
        ]
    }

    function test_scrollBarMeasuresTheView(data) {
        const menu = createMenu({ isLoggedIn: true })
        const view = part(menu, "menuFlickable")
        const column = part(menu, "menuColumn")
        const header = part(menu, "menuHeader")
        tryVerify(() => column.implicitHeight > 0 && header.height > 0)
        const viewHeight = Math.round(column.implicitHeight - header.height * data.overflow)
        menu.height = view.y + viewHeight
        tryCompare(view, "height", viewHeight)
        const bar = part(menu, "menuScrollBar")
        compare(bar.visible, data.bar,
                "items " + column.implicitHeight + " px in a view of " + view.height + " px")
        if (!data.bar)
            return
        verify(bar.scrollable, "bar size " + bar.size)
        tryVerify(() => bar.contentItem.opacity > 0, 5000, "the thumb shows at rest")
        bar.position = 1 - bar.size
        tryCompare(view, "contentY", view.contentHeight - view.height)
        const version = part(menu, "versionLabel")
        const bottom = version.mapToItem(view, 0, version.height).y
        verify(bottom <= view.height + 0.5, "the version label ends at " + bottom + " of " + view.height)
    }

    function test_cardFollowsTheFirstSubscription() {
        subscribeHandler.subscriptionCount = 0
        const menu = createMenu({ isLoggedIn: true })
        const card = part(menu, "trafficSummaryCard")
        verify(card.visible)
        compare(part(menu, "subscriptionPlanBadgeLabel").text, "No Plan")
        // An empty card leads to the store.
        mouseClick(card)
        compare(emitted, ["sectionSelected(1)", "closeRequested"])

        subscribeHandler.results = {
            getSubscription: index => [{ tier: "vip", can_reset_traffic: true }, { tier: "free" }][index]
        }
        subscribeHandler.subscriptionCount = 2
        subscribeHandler.subscriptionsChanged()
        compare(menu.currentSubscription.tier, "vip")
        compare(part(menu, "subscriptionPlanBadgeLabel").text, "VIP")
        emitted = []
        mouseClick(part(menu, "resetTrafficButton"))
        compare(emitted, ["sectionSelected(1)", "closeRequested"])

        menu.isLoggedIn = false
        verify(!card.visible)
    }

    function test_profileText() {
        const menu = createMenu({ isLoggedIn: false, userEmail: "demo@example.com" })
        compare(part(menu, "profileTitle").text, "Please log in")
        menu.isLoggedIn = true
        compare(part(menu, "profileTitle").text, "demo@example.com")
        compare(part(menu, "logoutButton").text, "Logout")
    }
}
