import QtQuick
import QtTest
import appclient

// The support page builds the chat link from the sign-in state of the moment
// of the click, with "@" kept literal and every other mark encoded.
TestCase {
    id: testCase
    name: "TicketPage"
    width: 400
    height: 600
    visible: true
    when: windowShown

    Component {
        id: pageComponent
        TicketPage { width: testCase.width; height: testCase.height }
    }

    function init() {
        harness.resetStubs()
        harness.clearOpenedUrls()
    }

    function createPage() {
        const page = createTemporaryObject(pageComponent, testCase)
        verify(page)
        return page
    }

    // Cached account values are present in every row: signed out, they must
    // not reach the link.
    function test_supportChatUrl_data() {
        const source = "&user_nickname=Source%3A%20Korvanta%20VPN%20%7C%20"
        return [
            { tag: "signed out", signedIn: false, email: "cached@example.com",
              phone: "13800000000", id: "42",
              query: source + "Status%3A%20Not%20logged%20in%20%7C%20Version%3A%201.6.2" },
            { tag: "e-mail account", signedIn: true, email: " a.b+c_d-e~f'g@mail.example.com ",
              phone: "", id: "42",
              query: "&user_email=a.b%2Bc_d-e~f'g@mail.example.com"
                     + source + "User%20ID%3A%2042%20%7C%20Version%3A%201.6.2" },
            { tag: "phone account", signedIn: true, email: "+86 13800000000", phone: " 13800000000 ",
              id: "7",
              query: "&user_phone=%2B8613800000000"
                     + source + "User%20ID%3A%207%20%7C%20Version%3A%201.6.2" },
            { tag: "\"@\" first is dropped", signedIn: true, email: "@example.com", phone: "",
              id: "", query: source + "Version%3A%201.6.2" },
            { tag: "\"@\" later passes, twice", signedIn: true, email: "x@y@z", phone: "", id: "",
              query: "&user_email=x@y@z" + source + "Version%3A%201.6.2" },
            { tag: "e-mail and phone in that order", signedIn: true, email: "p@example.com",
              phone: "13900000000", id: "", query: "&user_email=p@example.com"
                                                   + "&user_phone=%2B8613900000000"
                                                   + source + "Version%3A%201.6.2" },
            { tag: "non-ASCII as UTF-8", signedIn: true, email: "用户@例子.cn", phone: "", id: "",
              query: "&user_email=%E7%94%A8%E6%88%B7@%E4%BE%8B%E5%AD%90.cn"
                     + source + "Version%3A%201.6.2" },
            { tag: "no name, version or id", signedIn: true, email: "", phone: "", id: " ",
              name: "", version: " ", query: "" },
            { tag: "signed out without name and version", signedIn: false, email: "", phone: "",
              id: "", name: "", version: "", query: "&user_nickname=Status%3A%20Not%20logged%20in" },
        ]
    }

    function test_supportChatUrl(data) {
        auth.isLoggedIn = data.signedIn
        auth.userEmail = data.email
        auth.userTelephone = data.phone
        auth.userId = data.id
        if (data.name !== undefined)
            harness.setAppInfoValue("name", data.name)
        if (data.version !== undefined)
            harness.setAppInfoValue("version", data.version)
        const page = createPage()
        compare(page.buildSupportChatUrl(), page.supportChatBaseUrl + data.query)
        mouseClick(findChild(page, "openChatButton"))
        // The link the desktop gets, character for character: a decoded
        // comparison would let an encoded "@" or a bare "+" through.
        compare(harness.openedUrls, [page.supportChatBaseUrl + data.query])
    }

    // However short the page, every part of its column can be scrolled into
    // sight, and the scroll bar says there is more; a page that holds the
    // column shows it whole and centred, with no bar. The page's height is
    // given against the column's (with its 16 px margins): short by so many
    // pixels.
    function test_columnReachable_data() {
        return [
            { tag: "much shorter than the column", shortBy: 100, scrolls: true },
            { tag: "a little shorter", shortBy: 24, scrolls: true },
            { tag: "taller", shortBy: -300, scrolls: false },
        ]
    }

    function test_columnReachable(data) {
        const page = createPage()
        const scroll = findChild(page, "supportScroll")
        const content = findChild(page, "supportContent")
        tryVerify(() => content.implicitHeight > 0)
        page.height = content.implicitHeight + 32 - data.shortBy
        const bar = findChild(page, "supportScrollBar")
        tryCompare(bar, "scrollable", data.scrolls)
        const top = part => part.mapToItem(page, 0, 0).y
        const bottom = part => part.mapToItem(page, 0, part.height).y
        const title = findChild(page, "supportTitle")
        const button = findChild(page, "openChatButton")
        verify(top(title) >= 0, "the title starts at " + top(title))
        if (!data.scrolls) {
            fuzzyCompare(bottom(button), page.height - top(title), 1, "centred")
            return
        }
        verify(bottom(button) > page.height, "the button is below the page at first")
        bar.position = 1 - bar.size
        tryCompare(scroll, "contentY", scroll.contentHeight - scroll.height)
        verify(bottom(button) <= page.height,
               "the button ends at " + bottom(button) + " of " + page.height)
        verify(bottom(button) >= page.height - 16 - 0.5, "the column's end is at the page's end")
    }

    // The base is the built-in link, already carrying its site id.
    function test_baseLink() {
        const page = createPage()
        compare(page.supportChatBaseUrl, appInfo.supportChatUrl)
        verify(page.supportChatBaseUrl.startsWith("https://"), page.supportChatBaseUrl)
        verify(page.supportChatBaseUrl.indexOf("?website_id=") > 0, page.supportChatBaseUrl)
    }

    function test_onlyWebLinksOpen() {
        harness.setAppInfoValue("supportChatUrl", "javascript:alert(1)//?website_id=1")
        const page = createPage()
        mouseClick(findChild(page, "openChatButton"))
        compare(harness.openedUrls, [])
    }
}
