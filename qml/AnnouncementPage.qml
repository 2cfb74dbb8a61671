import QtQuick

// The announcements page. Until it is built: the published interface the main view uses.
Item {
    property bool active: false
    readonly property bool showingPageLoading: false

    signal announcementSelected(var item)

    function ensureAnnouncementsLoaded() {
        if (auth.isLoggedIn)
            announcement.ensurePageAnnouncements()
    }

    onActiveChanged: if (active) ensureAnnouncementsLoaded()
}
