import QtQuick
import QtTest
import appclient
import "../fixtures"

// The secondary pages in the smallest window the client allows: each one
// that holds more than it shows says so with its scroll bar, and one that
// fits shows none; its last row can be scrolled into sight.
TestCase {
    id: testCase
    name: "SmallWindow"
    width: 360
    height: 560
    visible: true
    when: windowShown

    Component {
        id: viewComponent
        MainView { width: 360; height: 560 }
    }

    function init() {
        harness.resetStubs()
        auth.isLoggedIn = true
        auth.userEmail = "ann.lee@example.com"
        versionChecker.checked = true
        versionChecker.currentVersion = "1.6.2"
        versionChecker.updateUrl = "https://www.example.com/"
    }

    StoreFixture { id: storeFixture }

    function cleanup() {
        Translations.currentLanguage = "en"
    }

    function publishAnnouncements(count) {
        const items = []
        for (let index = 0; index < count; ++index)
            items.push({ id: index + 1, title: "Notice " + (index + 1) })
        announcement.results = {
            getPageAnnouncement: index => items[index] || ({}),
            ensurePageAnnouncements: () => true
        }
        announcement.pageAnnouncementCount = count
        announcement.hasFetchedPageAnnouncements = true
        announcement.pageAnnouncementsChanged()
    }

    function offerCatalogue() {
        const o = storeFixture.option
        storeFixture.plans = [
            storeFixture.plan(1, "VIP", { quantities: [1, 3, 12], price_options: [o(1, 15), o(3, 45), o(12, 180)] }),
            storeFixture.plan(3, "VIP Plus", { price_options: [o(1, 30)] })]
        storeFixture.install()
        // A plan whose traffic can be reset: the store shows its card too.
        subscribeHandler.results = {
            getSubscription: () => ({ id: 101, id_string: "101", subscribe_id: 1, replacement: 10,
                                      can_reset_traffic: true })
        }
        subscribeHandler.subscriptionCount = 1
        auth.userBalance = 12.5
        auth.userReferCode = "KV8C2X"
    }

    function test_scrollBars_data() {
        return [
            { tag: "settings", section: 4, scroll: "settingsScroll", taller: true },
            { tag: "official site", section: 6, scroll: "websiteScroll", taller: true },
            { tag: "support", section: 2, scroll: "supportScroll", taller: false },
            { tag: "store", section: 1, scroll: "storeScroll", catalogue: true, taller: true },
            { tag: "rewards", section: 3, scroll: "rewardScroll", catalogue: true, taller: true },
            { tag: "announcements, three", section: 5, scroll: "announcementScroll",
              announcements: 3, taller: false },
            { tag: "announcements, twelve", section: 5, scroll: "announcementScroll",
              announcements: 12, taller: true },
        ]
    }

    function test_scrollBars(data) {
        if (data.announcements !== undefined)
            publishAnnouncements(data.announcements)
        if (data.catalogue)
            offerCatalogue()
        const view = createTemporaryObject(viewComponent, testCase)
        verify(view)
        view.clearAuthPage()
        view.currentSection = data.section
        const scroll = findChild(view, data.scroll)
        verify(scroll, data.scroll)
        if (data.catalogue) {
            // The page's first load ends.
            store.subscriptionsChanged()
            store.storeDataChanged()
        }
        tryVerify(() => scroll.visible && scroll.height > 0)
        const bar = findChild(view, data.scroll + "Bar")
        verify(bar, data.scroll + "Bar")
        tryCompare(bar, "scrollable", data.taller)
        compare(scroll.contentHeight > scroll.height + 8, data.taller)
        verify(bar.visible)
        // The bar lies beside the page, in sight, not over its content.
        const place = bar.mapToItem(view, 0, 0)
        verify(place.x >= scroll.mapToItem(view, 0, 0).x + scroll.width - 1, "beside the page")
        verify(place.x + bar.width <= view.width, "inside the window")
        if (data.taller) {
            // It fades in from the moment the page turned scrollable.
            tryVerify(() => bar.contentItem.opacity > 0, 5000, "the thumb shows at rest")
            // Dragging the thumb down reaches the end of the page.
            bar.position = 1 - bar.size
            tryCompare(scroll, "contentY", scroll.contentHeight - scroll.height)
        } else {
            tryCompare(bar.contentItem, "opacity", 0)
        }
    }

    // The no-refund notice's agreement keeps to one line in Chinese beside
    // its Cancel, and wraps whole in English.
    function test_noRefundAgreement_data() {
        return [
            { tag: "en", language: "en", lines: 2 },
            { tag: "zh", language: "zh", lines: 1 },
            { tag: "zh-Hant", language: "zh-Hant", lines: 1 },
        ]
    }

    function test_noRefundAgreement(data) {
        Translations.currentLanguage = data.language
        storeFixture.plans = [storeFixture.plan(1, "VIP", { price_options: [storeFixture.option(1, 15)] })]
        storeFixture.install()
        const view = createTemporaryObject(viewComponent, testCase)
        verify(view)
        view.clearAuthPage()
        view.currentSection = 1
        const page = findChild(view, "storePage")
        tryVerify(() => page && page.visible)
        page.selectPlanOption({ subscribe_id: 1, quantity: 1 })
        const dialog = findChild(view, "noRefundDialog")
        tryCompare(dialog, "opened", true)
        const button = findChild(dialog.contentItem, "noRefundUnderstandButton")
        const label = findChild(button, "noRefundUnderstandLabel")
        tryCompare(label, "lineCount", data.lines)
        verify(label.height <= button.height - button.topPadding - button.bottomPadding + 1,
               label.height + " in " + button.height)
    }

    // The traffic-reset card says whole what it restores.
    function test_resetCardSubtitle_data() {
        return [
            { tag: "en", language: "en" },
            { tag: "zh", language: "zh" },
            { tag: "zh-Hant", language: "zh-Hant" },
        ]
    }

    function test_resetCardSubtitle(data) {
        Translations.currentLanguage = data.language
        offerCatalogue()
        const view = createTemporaryObject(viewComponent, testCase)
        verify(view)
        view.clearAuthPage()
        view.currentSection = 1
        const card = findChild(view, "resetTrafficCard")
        verify(card)
        subscribeHandler.subscriptionsChanged()
        tryVerify(() => card.visible && card.width > 0)
        const subtitle = findChild(card, "resetTrafficSubtitle")
        tryVerify(() => !subtitle.truncated, 5000, subtitle.text)
        const bottom = subtitle.mapToItem(card, 0, subtitle.height).y
        verify(bottom <= card.height, bottom + " in " + card.height)
    }
}
