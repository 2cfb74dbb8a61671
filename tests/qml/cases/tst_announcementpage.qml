import QtQuick
import QtTest
import appclient

// The announcements page against the stand-ins: when it loads, how a pull
// reloads, how failures show, the rows' titles and corners, and rows that
// follow a reload of the same length.
TestCase {
    id: testCase
    name: "AnnouncementPage"
    width: 400
    height: 700
    visible: true
    when: windowShown

    Component {
        id: pageComponent
        AnnouncementPage { width: testCase.width; height: testCase.height }
    }

    SignalSpy { id: selectedSpy; signalName: "announcementSelected" }
    SignalSpy { id: timerSpy; signalName: "triggered" }

    function init() {
        harness.resetStubs()
        selectedSpy.clear()
        timerSpy.clear()
        auth.isLoggedIn = true
    }

    function createPage(active) {
        const page = createTemporaryObject(pageComponent, testCase, { active: !!active })
        verify(page)
        selectedSpy.target = page
        waitForLaidOutRows(page)
        return page
    }

    // Rows take input where they are shown once the card has its height and
    // the rows their places.
    function waitForLaidOutRows(page) {
        const count = announcement.pageAnnouncementCount
        tryCompare(part(page, "announcementList"), "height", count * page.rowHeight)
        if (count > 1)
            tryVerify(() => findChild(page, "announcementRow_" + (count - 1)).y
                            === (count - 1) * page.rowHeight)
    }

    function part(page, name) {
        const found = findChild(page, name)
        verify(found, name)
        return found
    }

    // Makes the handler stand-in answer a load with `items`, as the real one
    // does: the list is published and announced before the call returns.
    function serve(items) {
        const publish = function() {
            announcement.results = Object.assign({}, announcement.results, {
                getPageAnnouncement: index => items[index] || ({})
            })
            announcement.pageAnnouncementCount = items.length
            announcement.hasFetchedPageAnnouncements = true
            announcement.pageAnnouncementsChanged()
            return true
        }
        announcement.results = {
            ensurePageAnnouncements: publish,
            fetchPageAnnouncements: publish
        }
    }

    // Publishes `items` as the handler's list without a request.
    function publish(items) {
        serve(items)
        announcement.results.fetchPageAnnouncements()
        announcement.clearCalls()
    }

    function rowTitles(page) {
        const titles = []
        for (let index = 0; index < announcement.pageAnnouncementCount; ++index)
            titles.push(findChild(part(page, "announcementRow_" + index), "rowTitle").text)
        return titles
    }

    // Loading ------------------------------------------------------------------

    function test_firstDisplayLoadsDeferred() {
        serve([{ id: 1, title: "Pinned" }, { id: 2, title: "Later" }])
        const page = createPage(false)
        const timer = part(page, "deferredAnnouncementRefreshTimer")
        page.active = true
        // The overlay shows at once; the request waits for the timer.
        verify(page.pendingPageRefresh)
        verify(page.showingPageLoading)
        verify(timer.running)
        compare(timer.interval, 280)
        compare(announcement.callCount("ensurePageAnnouncements"), 0)
        tryVerify(() => announcement.callCount("ensurePageAnnouncements") === 1)
        verify(!page.pendingPageRefresh)
        verify(!page.showingPageLoading)
        compare(rowTitles(page), ["Pinned", "Later"])
        verify(part(page, "announcementList").visible)
        verify(!part(page, "announcementEmpty").visible)
    }

    function test_laterDisplayShowsTheListAtOnce() {
        publish([{ id: 1, title: "Kept" }])
        const page = createPage(false)
        page.active = true
        compare(announcement.callCount("ensurePageAnnouncements"), 1)
        verify(!page.pendingPageRefresh)
        verify(!page.showingPageLoading)
        verify(!part(page, "deferredAnnouncementRefreshTimer").running)
        compare(rowTitles(page), ["Kept"])
    }

    function test_leavingCancelsTheDeferredLoad() {
        const page = createPage(true)
        const timer = part(page, "deferredAnnouncementRefreshTimer")
        verify(timer.running)
        page.active = false
        verify(!timer.running)
        verify(!page.pendingPageRefresh)
        verify(!page.showingPageLoading)
        compare(announcement.callCount("ensurePageAnnouncements"), 0)
    }

    // A first load that someone else started is waited for, not doubled.
    function test_timerWaitsForALoadUnderWay() {
        announcement.isLoading = true
        const page = createPage(false)
        timerSpy.target = part(page, "deferredAnnouncementRefreshTimer")
        page.active = true
        tryCompare(timerSpy, "count", 1)
        verify(timerSpy.target.running, "re-armed")
        verify(page.pendingPageRefresh)
        compare(announcement.callCount("ensurePageAnnouncements"), 0)
        announcement.isLoading = false
        tryCompare(timerSpy, "count", 2)
        compare(announcement.callCount("ensurePageAnnouncements"), 1)
    }

    function test_signedOut() {
        auth.isLoggedIn = false
        const page = createPage(true)
        page.errorMessage = "Earlier failure"
        page.ensureAnnouncementsLoaded()
        verify(!page.pendingPageRefresh)
        compare(page.errorMessage, "")
        verify(!part(page, "announcementPullToRefresh").enabled)
        page.manualRefreshAnnouncements()
        verify(!page.manualRefreshInProgress)
        wait(0)
        compare(announcement.callCount("fetchPageAnnouncements"), 0)
        compare(announcement.callCount("ensurePageAnnouncements"), 0)
        verify(part(page, "announcementEmpty").visible)
    }

    // A sign-in or a restored session loads the list of the new account, but
    // only on the page that is shown; a sign-out drops what the page had under
    // way and its error line, shown or not.
    function test_sessionHandlers_data() {
        return [
            { tag: "sign-in, shown", signal: "loginSucceeded", active: true, loads: true },
            { tag: "sign-in, hidden", signal: "loginSucceeded", active: false, loads: false },
            { tag: "session restored, shown", signal: "sessionRestored", active: true,
              loads: true },
            { tag: "session restored, hidden", signal: "sessionRestored", active: false,
              loads: false },
        ]
    }

    function test_sessionHandlers(data) {
        auth.isLoggedIn = false
        serve([{ id: 1, title: "Welcome" }])
        const page = createPage(data.active)
        const timer = part(page, "deferredAnnouncementRefreshTimer")
        page.errorMessage = "Earlier failure"
        auth.isLoggedIn = true
        auth[data.signal]()
        compare(page.pendingPageRefresh, data.loads)
        compare(timer.running, data.loads)
        if (data.loads) {
            tryCompare(announcement, "pageAnnouncementCount", 1)
            compare(announcement.callCount("ensurePageAnnouncements"), 1)
            compare(page.errorMessage, "")
            tryCompare(findChild(part(page, "announcementRow_0"), "rowTitle"), "text", "Welcome")
        } else {
            // Nothing runs behind a hidden page; the line waits for the next load.
            wait(0)
            compare(announcement.callCount("ensurePageAnnouncements"), 0)
            compare(page.errorMessage, "Earlier failure")
        }
    }

    function test_signOutDropsWorkUnderWay_data() {
        return [
            { tag: "deferred first load", manual: false },
            { tag: "pull under way", manual: true },
        ]
    }

    function test_signOutDropsWorkUnderWay(data) {
        const page = createPage(true)
        if (data.manual) {
            publish([{ id: 1, title: "Kept" }])
            // The handler is still busy with the reload when the user leaves.
            announcement.results = { fetchPageAnnouncements: () => true }
            page.manualRefreshAnnouncements()
            tryVerify(() => announcement.callCount("fetchPageAnnouncements") === 1)
            verify(page.manualRefreshInProgress)
        } else {
            verify(page.pendingPageRefresh)
        }
        page.errorMessage = "Earlier failure"
        auth.isLoggedIn = false
        verify(!page.pendingPageRefresh)
        verify(!page.manualRefreshInProgress)
        compare(page.errorMessage, "")
        verify(!page.showingPageLoading)
        // A repeated notice while still signed in changes nothing.
        page.errorMessage = "Later failure"
        auth.isLoggedIn = true
        auth.isLoggedInChanged()
        compare(page.errorMessage, "Later failure")
    }

    // Pull to refresh ----------------------------------------------------------

    function test_pullReloads_data() {
        return [
            { tag: "published", result: true },
            { tag: "refused without a signal", result: false },
        ]
    }

    function test_pullReloads(data) {
        publish([{ id: 1, title: "Old" }])
        const page = createPage(true)
        page.errorMessage = "Earlier failure"
        if (data.result)
            serve([{ id: 2, title: "New" }])
        else
            announcement.results = { fetchPageAnnouncements: false }
        const pull = part(page, "announcementPullToRefresh")
        verify(pull.enabled)
        pull.refreshRequested()
        verify(page.manualRefreshInProgress)
        verify(page.showingPageLoading)
        compare(page.errorMessage, "")
        verify(!pull.enabled, "no second pull while one runs")
        // A second pull before the first has run is ignored.
        page.manualRefreshAnnouncements()
        tryVerify(() => !page.manualRefreshInProgress)
        compare(announcement.callCount("fetchPageAnnouncements"), 1)
        compare(rowTitles(page), data.result ? ["New"] : ["Old"])
        verify(pull.enabled)
    }

    // A reload of as many announcements as before replaces every row, so a
    // click opens the announcement shown, not the one that was there.
    function test_sameCountReloadReplacesRows() {
        publish([{ id: 1, title: "First" }, { id: 2, title: "Second" }])
        const page = createPage(true)
        compare(rowTitles(page), ["First", "Second"])
        const fresh = [{ id: 3, title: "Third", content: "<p>3</p>" }, { id: 4, title: "Fourth" }]
        serve(fresh)
        part(page, "announcementPullToRefresh").refreshRequested()
        tryVerify(() => !page.manualRefreshInProgress)
        compare(rowTitles(page), ["Third", "Fourth"])
        waitForLaidOutRows(page)
        mouseClick(part(page, "announcementRow_0"))
        compare(selectedSpy.count, 1)
        compare(selectedSpy.signalArguments[0][0].id, 3)
        compare(selectedSpy.signalArguments[0][0].content, "<p>3</p>")
    }

    // Failures -----------------------------------------------------------------

    function test_failures_data() {
        const restart = ["Connection error", "Please restart the app and try again."]
        return [
            { tag: "not logged in", error: "Not logged in", line: "Please log in to continue" },
            { tag: "expired", error: "Authentication expired, please log in again", line: "",
              flash: ["Sign-in required", "Your session is no longer valid. Please sign in again."] },
            { tag: "panel's invalid access", error: "invalid access", line: "",
              flash: ["Sign-in required", "Your session is no longer valid. Please sign in again."] },
            { tag: "timeout", error: "Connection timed out", line: "", flash: restart },
            { tag: "no connection", error: "Unable to connect to server", line: "", flash: restart },
            { tag: "server", error: "Server error, please try again later",
              line: "Server error, please try again later" },
            { tag: "rate limited", error: "Too many requests",
              line: "Too many requests, please try again later" },
            { tag: "refusal without a message", error: "Failed to fetch announcements",
              line: "Failed to fetch announcements" },
            { tag: "panel message without a phrase", error: "Maintenance <b>window</b>",
              line: "Maintenance <b>window</b>" },
            { tag: "empty", error: "", line: "Something went wrong. Please try again." },
        ]
    }

    function test_failures(data) {
        publish([{ id: 1, title: "Kept" }])
        const page = createPage(true)
        page.errorMessage = "Earlier failure"
        page.manualRefreshInProgress = true
        announcement.operationFailed(data.error)
        verify(!page.manualRefreshInProgress)
        verify(!page.pendingPageRefresh)
        compare(page.errorMessage, data.line)
        const line = part(page, "announcementError")
        compare(line.visible, data.line !== "")
        compare(line.textFormat, Text.PlainText)
        const flash = part(page, "announcementFlash")
        compare(flash.active, !!data.flash)
        if (data.flash) {
            compare([flash.title, flash.message], data.flash)
            compare(flash.success, false)
        }
        // The rows fetched earlier stay under the failure.
        compare(rowTitles(page), ["Kept"])
    }

    function test_failureOnAnotherPageChangesNothing() {
        const page = createPage(false)
        page.errorMessage = "Earlier failure"
        announcement.operationFailed("Connection timed out")
        compare(page.errorMessage, "Earlier failure")
        verify(!part(page, "announcementFlash").active)
    }

    // Rows ---------------------------------------------------------------------

    function test_rowTitles() {
        publish([{ id: 1, title: "  Spaced  " }, { id: 2, title: "<b>Bold</b>" },
                 { id: 3, title: "   " }, { id: 4, title: null }, { id: 5 }])
        const page = createPage(true)
        compare(rowTitles(page), ["Spaced", "<b>Bold</b>", "Announcement 3", "Announcement 4",
                                  "Announcement 5"])
        compare(findChild(part(page, "announcementRow_1"), "rowTitle").textFormat, Text.PlainText)
        compare(page.announcementTitle(undefined, 0), "Announcement 1")
        // The whole map goes to the dialog, untitled or not.
        mouseClick(part(page, "announcementRow_2"))
        compare(selectedSpy.signalArguments[0][0].id, 3)
    }

    function test_corners_data() {
        return [
            { tag: "one row", count: 1 },
            { tag: "three rows", count: 3 },
        ]
    }

    function test_corners(data) {
        const items = []
        for (let i = 0; i < data.count; ++i)
            items.push({ id: i, title: "Item " + i })
        publish(items)
        const page = createPage(true)
        for (let index = 0; index < data.count; ++index) {
            const row = part(page, "announcementRow_" + index)
            const first = index === 0
            const last = index === data.count - 1
            const fill = findChild(row, "rowFill")
            compare(fill.radius, first || last ? page.cardRadius : 0, "row " + index)
            // Square patches keep the inner corners square.
            compare(findChild(row, "rowFillBottomPatch").visible, first && !last, "row " + index)
            compare(findChild(row, "rowFillTopPatch").visible, last && !first, "row " + index)
            compare(findChild(row, "rowDivider").visible, !first, "row " + index)
        }
    }

    // The hover fill stays inside the card's rounded corners and covers the
    // middle rows' corners, in pixels.
    function test_hoverFillFollowsTheCard() {
        publish([{ id: 1, title: "A" }, { id: 2, title: "B" }, { id: 3, title: "C" }])
        const page = createPage(true)
        const card = part(page, "announcementList")
        const hover = Theme.hoverBackgroundColor
        for (const index of [0, 1, 2]) {
            const row = part(page, "announcementRow_" + index)
            mouseMove(row, row.width / 2, row.height / 2)
            tryCompare(findChild(row, "rowFill"), "color", hover)
            waitForRendering(card)
            const image = grabImage(card)
            const top = row.y
            const bottom = row.y + row.height - 1
            const right = card.width - 2
            // Inner corners: hover fill; outer corners: no fill.
            const outerTop = index === 0
            const outerBottom = index === 2
            compare(Qt.colorEqual(image.pixel(2, top + 2), hover), !outerTop, "row " + index + " top left")
            compare(Qt.colorEqual(image.pixel(right, top + 2), hover), !outerTop, "row " + index + " top right")
            compare(Qt.colorEqual(image.pixel(2, bottom - 1), hover), !outerBottom, "row " + index + " bottom left")
            compare(Qt.colorEqual(image.pixel(right, bottom - 1), hover), !outerBottom,
                    "row " + index + " bottom right")
            verify(Qt.colorEqual(image.pixel(card.width / 2, top + row.height / 2), hover),
                   "row " + index + " middle")
        }
        mouseMove(page, 1, page.height - 1)
    }
}
