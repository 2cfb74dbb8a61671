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
