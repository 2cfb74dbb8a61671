import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import "WebContent.js" as WebContent

// The support page: one button that opens the outside support chat in the
// browser, prefilled with the account's e-mail, phone and a nickname that
// names the application, account, sign-in status and version. The link is
// built at the click from what holds at that moment; it holds the account's
// contact details, so it is never written to the log.
Item {
    id: ticketPage

    property bool active: false
    // The chat's embed address with its site id, a built-in constant.
    readonly property string supportChatBaseUrl: (typeof appInfo !== "undefined" && appInfo
                                                   && appInfo.supportChatUrl)
                                                  ? String(appInfo.supportChatUrl) : ""

    // The chat rejects an e-mail address whose "@" arrives encoded, so "@"
    // travels literally; everything else keeps its encoding.
    function supportChatParam(value) {
        return encodeURIComponent(value).replace(/%40/g, "@")
    }

    function trimmedText(value) {
        return value === undefined || value === null ? "" : String(value).trim()
    }

    function buildSupportChatUrl() {
        let url = supportChatBaseUrl
        // Cached account values can be present before the sign-in state is
        // settled: read them only while signed in.
        const loggedIn = auth.isLoggedIn
        const phone = loggedIn ? trimmedText(auth.userTelephone) : ""
        let email = loggedIn ? trimmedText(auth.userEmail) : ""
        // A phone account's userEmail is a display label without "@".
        if (email.indexOf("@") <= 0)
            email = ""
        if (email !== "")
            url += "&user_email=" + supportChatParam(email)
        if (phone !== "")
            url += "&user_phone=" + supportChatParam("+86" + phone)

        const parts = []
        const name = trimmedText(appInfo.name)
        if (name !== "")
            parts.push("Source: " + name)
        const userId = loggedIn ? trimmedText(auth.userId) : ""
        if (userId !== "")
            parts.push("User ID: " + userId)
        if (!loggedIn)
            parts.push("Status: Not logged in")
        const version = trimmedText(appInfo.version)
        if (version !== "")
            parts.push("Version: " + version)
        if (parts.length > 0)
            url += "&user_nickname=" + supportChatParam(parts.join(" | "))
        return url
    }

    function openSupportChat() {
        const url = buildSupportChatUrl()
        // Only web addresses reach the browser.
        if (/^https:/i.test(url))
            WebContent.openWebAddress(url, ticketPage)
    }

    // The column stands centred in the page; a page shorter than the column
    // scrolls it, with the scroll bar that says so.
    Flickable {
        id: supportScroll
        objectName: "supportScroll"
        anchors.fill: parent
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        contentWidth: width
        contentHeight: Math.max(height, supportContent.implicitHeight + 32)
        interactive: contentHeight > height
        ScrollBar.vertical: supportScrollBar

        ColumnLayout {
            id: supportContent
            objectName: "supportContent"
            x: Math.round((supportScroll.width - width) / 2)
            y: Math.round((supportScroll.contentHeight - implicitHeight) / 2)
            width: Math.min(360, ticketPage.width - 32)
            spacing: 16

            Text {
                objectName: "supportTitle"
                Layout.fillWidth: true
                text: Translations.t("support_chat_title")
                textFormat: Text.PlainText
                color: Theme.textColor
                font.pixelSize: 22
                font.weight: Theme.emphasisFontWeight
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.WordWrap
            }

            Text {
                objectName: "supportMessage"
                Layout.fillWidth: true
                text: Translations.t("support_chat_message")
                textFormat: Text.PlainText
                color: Theme.mutedTextColor
                font.pixelSize: Theme.bodyFontSize
                lineHeight: 1.3
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.WordWrap
            }

            AccentButton {
                id: openChatButton
                objectName: "openChatButton"
                Layout.fillWidth: true
                Layout.preferredHeight: Theme.menuItemHeight
                padding: 0
                text: Translations.t("support_chat_open")
                onClicked: ticketPage.openSupportChat()
            }
        }
    }

    AppScrollBar {
        id: supportScrollBar
        objectName: "supportScrollBar"
        anchors.top: supportScroll.top
        anchors.bottom: supportScroll.bottom
        anchors.left: supportScroll.right
        anchors.leftMargin: 1
    }
}
