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

    ColumnLayout {
        objectName: "supportContent"
        anchors.centerIn: parent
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

        Button {
            id: openChatButton
            objectName: "openChatButton"
            Layout.fillWidth: true
            Layout.preferredHeight: Theme.menuItemHeight
            hoverEnabled: true
            padding: 0
            text: Translations.t("support_chat_open")
            onClicked: ticketPage.openSupportChat()

            HoverHandler { cursorShape: Qt.PointingHandCursor }

            background: Rectangle {
                radius: Theme.menuItemRadius
                color: openChatButton.pressed ? Theme.authAccentPressedColor
                       : openChatButton.hovered ? Theme.authAccentHoverColor
                       : Theme.authAccentColor
            }

            contentItem: Text {
                text: openChatButton.text
                textFormat: Text.PlainText
                color: Theme.authButtonTextColor
                font.pixelSize: Theme.sectionFontSize
                font.weight: Theme.emphasisFontWeight
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
                elide: Text.ElideRight
            }
        }
    }
}
