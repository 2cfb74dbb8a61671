import QtQuick
import QtTest
import appclient
import "qrc:/appclient/WebContent.js" as WebContent

// The one check of what may leave for the web browser, and what the window
// says when no browser takes a link: the notice with the link to copy, for
// the support chat and the legal pages as for any other link.
TestCase {
    id: testCase
    name: "WebContent"
    width: 400
    height: 700
    visible: true
    when: windowShown

    Component {
        id: ticketComponent
        TicketPage { width: testCase.width; height: testCase.height }
    }
    Component {
        id: aboutComponent
        AboutDialog {}
    }
    // The item a link failed in: small, clipped and in a corner of the
    // window, as a button or a dialog's content can be.
    Component {
        id: hostComponent
        Item {
            x: 4
            y: 4
            width: 24
            height: 24
            clip: true
            Component.onDestruction: testCase.hostsGone += 1
        }
    }

    property int hostsGone: 0

    function init() {
        harness.resetStubs()
        harness.clearOpenedUrls()
    }

    function cleanup() {
        // A notice left open by a failing test must not cover the next one.
        const notice = openNotice()
        if (notice)
            notice.close()
    }

    function openNotice() {
        const overlay = testCase.Window.window.contentItem
        return findChild(overlay, "linkOpenFailureDialog")
    }

    function test_isWebAddress_data() {
        return [
            { tag: "https", address: "https://example.com/a?b=1#c", web: true },
            { tag: "http", address: "http://example.com", web: true },
            { tag: "upper-case scheme", address: "HTTPS://Example.com/", web: true },
            { tag: "surrounding blanks", address: "  https://example.com/x  ", web: true },
            { tag: "user and port", address: "https://u@example.com:8443/p", web: true },
            { tag: "IPv6 host", address: "http://[::1]:8080/", web: true },
            { tag: "no host before the path", address: "http:///x", web: false },
            { tag: "no host before the query", address: "https://?x", web: false },
            { tag: "no host before the fragment", address: "https://#x", web: false },
            { tag: "only a port", address: "https://:443/pay", web: false },
            { tag: "only a user", address: "https://user@/x", web: false },
            { tag: "empty brackets", address: "https://[]/x", web: false },
            { tag: "scheme only", address: "https://", web: false },
            { tag: "one slash", address: "https:/example.com", web: false },
            { tag: "white space inside", address: "https://example.com/a b", web: false },
            { tag: "a line break inside", address: "https://example.com/\nx", web: false },
            { tag: "javascript", address: "javascript:alert(1)//https://x", web: false },
            { tag: "file", address: "file:///etc/passwd", web: false },
            { tag: "mailto", address: "mailto:a@example.com", web: false },
            { tag: "relative", address: "/en/docs", web: false },
            { tag: "empty", address: "", web: false },
            { tag: "missing", address: undefined, web: false },
        ]
    }

    function test_isWebAddress(data) {
        compare(WebContent.isWebAddress(data.address), data.web)
    }

    // The link that no browser opened, as handed to the desktop, to copy.
    function test_supportChatWithoutBrowser() {
        const page = createTemporaryObject(ticketComponent, testCase)
        verify(page)
        harness.setUrlOpeningRefused(true)
        ignoreWarning(new RegExp("No such method"))
        mouseClick(findChild(page, "openChatButton"))
        compare(harness.openedUrls, [])
        let notice = null
        tryVerify(() => (notice = openNotice()) !== null && notice.opened)
        const expected = page.buildSupportChatUrl()
        compare(notice.address, expected)
        compare(findChild(notice.contentItem, "linkCopyField").text, expected)
        compare(findChild(notice.contentItem, "dialogTitle").text, "No browser available")

        const copy = findChild(notice.contentItem, "linkCopyButton")
        mouseClick(copy)
        compare(copy.text, "Copied")
        const paste = createTemporaryQmlObject("import QtQuick; TextEdit { width: 200; height: 20 }",
                                               testCase)
        paste.paste()
        compare(paste.text, expected)

        mouseClick(findChild(notice.contentItem, "linkOpenFailureCloseButton"))
        tryVerify(() => openNotice() === null)
    }

    // The notice belongs to the window, not to the item whose link failed:
    // it stays and stays centred over the window's content when that item
    // goes away (a page popped from the stack, a dialog destroyed), is
    // hidden (a dialog closed right after the link), or is too small to
    // hold it.
    function test_noticeOverTheWindow_data() {
        return [
            { tag: "the item is destroyed", end: "destroy" },
            { tag: "the item is hidden", end: "hide" },
            { tag: "the item stays", end: "" },
        ]
    }

    function test_noticeOverTheWindow(data) {
        const host = createTemporaryObject(hostComponent, testCase)
        verify(host)
        harness.setUrlOpeningRefused(true)
        ignoreWarning(new RegExp("No such method"))
        verify(!WebContent.openWebAddress("https://example.com/help", host))
        let notice = null
        tryVerify(() => (notice = openNotice()) !== null && notice.opened)
        const gone = hostsGone
        const hostWidth = host.width
        if (data.end === "destroy") {
            host.destroy()
            tryCompare(testCase, "hostsGone", gone + 1)
        } else if (data.end === "hide") {
            host.visible = false
        }
        wait(0)
        notice = openNotice()
        verify(notice !== null, "the notice went with the item")
        verify(notice.visible)
        compare(notice.address, "https://example.com/help")
        const content = testCase.Window.window.contentItem
        const card = notice.background
        const centre = card.mapToItem(content, card.width / 2, card.height / 2)
        fuzzyCompare(centre.x, content.width / 2, 1)
        fuzzyCompare(centre.y, content.height / 2, 1)
        verify(card.width > hostWidth && card.width <= content.width)
    }

    function test_legalPageWithoutBrowser() {
        versionChecker.updateUrl = "https://example.com"
        const dialog = createTemporaryObject(aboutComponent, testCase)
        dialog.open()
        tryCompare(dialog, "opened", true)
        harness.setUrlOpeningRefused(true)
        ignoreWarning(new RegExp("No such method"))
        mouseClick(findChild(dialog.contentItem, "termsRow"))
        let notice = null
        tryVerify(() => (notice = openNotice()) !== null && notice.opened)
        compare(notice.address, "https://example.com/en/docs/terms-of-service")
        keyClick(Qt.Key_Escape)
        tryVerify(() => openNotice() === null)
        // With a browser again, the link opens and nothing is said.
        harness.setUrlOpeningRefused(false)
        mouseClick(findChild(dialog.contentItem, "privacyRow"))
        compare(harness.openedUrls, ["https://example.com/en/docs/privacy-policy"])
        verify(openNotice() === null)
    }
}
