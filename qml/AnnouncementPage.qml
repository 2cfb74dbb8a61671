import QtQuick
import QtQuick.Controls.Basic

// The announcements page: the account's announcements as one card of rows,
// pinned ones first as the handler orders them; a click asks the window to
// open one. The list lives in the announcement handler; the page decides
// when to load it (deferred on first display, on a pull), and shows loading,
// empty and failure states.
Item {
    id: announcementPage

    property bool active: false
    property bool pendingPageRefresh: false
    property bool manualRefreshInProgress: false
    property string errorMessage: ""
    readonly property int sectionSpacing: 14
    readonly property int cardRadius: 14
    readonly property int rowHeight: 58
    readonly property int bodySize: Theme.bodyFontSize
    readonly property int metaSize: Theme.metaFontSize
    readonly property bool showingPageLoading: manualRefreshInProgress
                                               || (pendingPageRefresh
                                                   && !announcement.hasFetchedPageAnnouncements)
                                               || (announcement.isLoading
                                                   && !announcement.hasFetchedPageAnnouncements
                                                   && !manualRefreshInProgress)
    // The rows' announcements, read anew on every change of the handler's
    // list: a reload with as many entries as before must still replace every
    // row, or a click would open the announcement that used to be there.
    property var rowItems: []

    signal announcementSelected(var item)

    function readRowItems() {
        const items = []
        for (let index = 0; index < announcement.pageAnnouncementCount; ++index)
            items.push(announcement.getPageAnnouncement(index))
        rowItems = items
    }

    function ensureAnnouncementsLoaded() {
        if (!auth.isLoggedIn) {
            pendingPageRefresh = false
            errorMessage = ""
            return
        }
        if (announcement.hasFetchedPageAnnouncements) {
            pendingPageRefresh = false
            errorMessage = ""
            announcement.ensurePageAnnouncements()
            return
        }
        // The first load waits a moment, so that the page shows before the
        // blocking request starts.
        pendingPageRefresh = true
        deferredAnnouncementRefreshTimer.restart()
    }

    function runDeferredRefresh() {
        if (!active) {
            pendingPageRefresh = false
            return
        }
        if (announcement.isLoading && !announcement.hasFetchedPageAnnouncements) {
            // A first load is already under way; look again later.
            deferredAnnouncementRefreshTimer.restart()
            return
        }
        announcement.ensurePageAnnouncements()
        pendingPageRefresh = false
    }

    function manualRefreshAnnouncements() {
        if (!auth.isLoggedIn || manualRefreshInProgress)
            return
        manualRefreshInProgress = true
        pendingPageRefresh = false
        errorMessage = ""
        // The pull gesture's handler returns first.
        Qt.callLater(function() {
            if (!announcementPage.manualRefreshInProgress)
                return
            if (!announcement.fetchPageAnnouncements())
                announcementPage.manualRefreshInProgress = false
        })
    }

    function showAnnouncementFailure(error) {
        const key = Translations.errorKey(error)
        const message = key !== "" ? Translations.t(key) : Translations.translateError(error)
        if (key === "error_auth_expired") {
            errorMessage = ""
            announcementFlash.showError(Translations.t("error_auth_expired_title"), message)
        } else if (key === "error_timeout" || key === "error_connection") {
            errorMessage = ""
            announcementFlash.showError(Translations.t("error_connection_restart_title"),
                                        Translations.t("error_connection_restart_message"))
        } else {
            errorMessage = message
        }
    }

    function announcementTitle(item, index) {
        const title = (item && item.title !== undefined && item.title !== null)
                ? String(item.title).trim() : ""
        return title !== "" ? title : Translations.t("announcement") + " " + (index + 1)
    }

    function rowBackground(isHovered, isDown) {
        return (isHovered || isDown) ? Theme.hoverBackgroundColor : "transparent"
    }

    Component.onCompleted: {
        readRowItems()
        if (active)
            ensureAnnouncementsLoaded()
    }

    onActiveChanged: {
        if (active) {
            ensureAnnouncementsLoaded()
            return
        }
        deferredAnnouncementRefreshTimer.stop()
        pendingPageRefresh = false
        manualRefreshInProgress = false
    }

    Connections {
        target: auth
        function onIsLoggedInChanged() {
            if (auth.isLoggedIn)
                return
            announcementPage.pendingPageRefresh = false
            announcementPage.manualRefreshInProgress = false
            announcementPage.errorMessage = ""
        }
        function onLoginSucceeded() {
            if (announcementPage.active)
                announcementPage.ensureAnnouncementsLoaded()
        }
        function onSessionRestored() {
            if (announcementPage.active)
                announcementPage.ensureAnnouncementsLoaded()
        }
    }

    Connections {
        target: announcement
        function onOperationFailed(error) {
            if (!announcementPage.active)
                return
            announcementPage.pendingPageRefresh = false
            announcementPage.manualRefreshInProgress = false
            announcementPage.showAnnouncementFailure(error)
        }
        function onPageAnnouncementsChanged() {
            announcementPage.readRowItems()
            announcementPage.errorMessage = ""
            announcementPage.pendingPageRefresh = false
            announcementPage.manualRefreshInProgress = false
        }
    }

    Timer {
        id: deferredAnnouncementRefreshTimer
        objectName: "deferredAnnouncementRefreshTimer"
        interval: 280
        repeat: false
        onTriggered: announcementPage.runDeferredRefresh()
    }

    Flickable {
        id: announcementScroll
        objectName: "announcementScroll"
        anchors.fill: parent
        clip: true
        boundsBehavior: Flickable.DragOverBounds
        contentWidth: width
        contentHeight: announcementContent.implicitHeight
        ScrollBar.vertical: announcementScrollBar

        Column {
            id: announcementContent
            objectName: "announcementContent"
            width: announcementScroll.width
            spacing: announcementPage.sectionSpacing

            Text {
                objectName: "announcementError"
                width: parent.width
                visible: announcementPage.errorMessage !== ""
                text: announcementPage.errorMessage
                textFormat: Text.PlainText
                color: Theme.dangerColor
                font.pixelSize: announcementPage.metaSize
                wrapMode: Text.WordWrap
            }

            Text {
                objectName: "announcementFetching"
                width: parent.width
                visible: announcement.isLoading && announcement.pageAnnouncementCount === 0
                         && !announcementPage.showingPageLoading
                text: Translations.t("fetching")
                textFormat: Text.PlainText
                color: Theme.mutedTextColor
                font.pixelSize: announcementPage.bodySize
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.WordWrap
                topPadding: 32
            }

            Text {
                objectName: "announcementEmpty"
                width: parent.width
                visible: !announcement.isLoading && announcement.pageAnnouncementCount === 0
                         && announcementPage.errorMessage === ""
                text: Translations.t("no_available_announcements")
                textFormat: Text.PlainText
                color: Theme.mutedTextColor
                font.pixelSize: announcementPage.bodySize
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.WordWrap
                topPadding: 32
            }

            Rectangle {
                id: listCard
                objectName: "announcementList"
                width: parent.width
                height: rowColumn.height
                visible: announcement.pageAnnouncementCount > 0
                radius: announcementPage.cardRadius
                color: Theme.surfaceColor
                clip: true

                Column {
                    id: rowColumn
                    width: parent.width

                    Repeater {
                        model: announcementPage.rowItems

                        Item {
                            id: announcementRow
                            objectName: "announcementRow_" + index

                            readonly property var item: modelData
                            readonly property bool first: index === 0
                            readonly property bool last: index === announcementPage.rowItems.length - 1
                            readonly property alias hovered: rowArea.containsMouse
                            readonly property alias pressed: rowArea.pressed

                            width: rowColumn.width
                            height: announcementPage.rowHeight

                            // The hover fill follows the card's rounded outline:
                            // rounded where the row meets the card's top or
                            // bottom edge, with square patches over the other
                            // corners.
                            Rectangle {
                                id: rowFill
                                objectName: "rowFill"
                                anchors.fill: parent
                                radius: (announcementRow.first || announcementRow.last)
                                        ? announcementPage.cardRadius : 0
                                color: announcementPage.rowBackground(announcementRow.hovered,
                                                                      announcementRow.pressed)

                                Rectangle {
                                    objectName: "rowFillBottomPatch"
                                    visible: announcementRow.first && !announcementRow.last
                                    anchors.left: parent.left
                                    anchors.right: parent.right
                                    anchors.bottom: parent.bottom
                                    height: announcementPage.cardRadius
                                    color: rowFill.color
                                }
                                Rectangle {
                                    objectName: "rowFillTopPatch"
                                    visible: announcementRow.last && !announcementRow.first
                                    anchors.left: parent.left
                                    anchors.right: parent.right
                                    anchors.top: parent.top
                                    height: announcementPage.cardRadius
                                    color: rowFill.color
                                }
                            }

                            Rectangle {
                                objectName: "rowDivider"
                                visible: !announcementRow.first
                                width: parent.width
                                height: 1
                                color: Theme.dividerColor
                            }

                            Text {
                                objectName: "rowTitle"
                                anchors.left: parent.left
                                anchors.right: parent.right
                                anchors.leftMargin: 16
                                anchors.rightMargin: 16
                                anchors.verticalCenter: parent.verticalCenter
                                text: announcementPage.announcementTitle(announcementRow.item, index)
                                textFormat: Text.PlainText
                                color: Theme.textColor
                                font.pixelSize: announcementPage.bodySize
                                maximumLineCount: 1
                                elide: Text.ElideRight
                            }

                            MouseArea {
                                id: rowArea
                                objectName: "rowArea"
                                anchors.fill: parent
                                hoverEnabled: true
                                cursorShape: Qt.PointingHandCursor
                                onClicked: announcementPage.announcementSelected(announcementRow.item)
                            }
                        }
                    }
                }

                Rectangle {
                    objectName: "announcementListOutline"
                    anchors.fill: parent
                    radius: announcementPage.cardRadius
                    color: "transparent"
                    border.width: 1
                    border.color: Theme.dividerColor
                }
            }

            Item {
                width: parent.width
                height: 8
            }
        }
    }

    PullToRefresh {
        id: announcementPullToRefresh
        objectName: "announcementPullToRefresh"
        targetFlickable: announcementScroll
        enabled: announcementPage.active && auth.isLoggedIn && !announcementPage.showingPageLoading
        refreshing: announcementPage.manualRefreshInProgress && announcement.isLoading
        onRefreshRequested: announcementPage.manualRefreshAnnouncements()
    }

    PageLoadingOverlay {
        objectName: "announcementLoadingOverlay"
        active: announcementPage.showingPageLoading
    }

    FlashMessage {
        id: announcementFlash
        objectName: "announcementFlash"
        anchors.horizontalCenter: parent.horizontalCenter
        z: 80
    }

    // In the content panel's margin beside the page, not over its cards.
    AppScrollBar {
        id: announcementScrollBar
        objectName: "announcementScrollBar"
        anchors.top: announcementScroll.top
        anchors.bottom: announcementScroll.bottom
        anchors.left: announcementScroll.right
        anchors.leftMargin: 1
    }
}
