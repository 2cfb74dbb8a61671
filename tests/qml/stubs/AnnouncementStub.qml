import QtQuick

// Stands in for AnnouncementHandler (`announcement`).
Stub {
    property bool isLoading: false
    property int popupAnnouncementCount: 0
    property int pageAnnouncementCount: 0
    property bool hasFetchedPageAnnouncements: false

    signal popupAnnouncementsChanged()
    signal pageAnnouncementsChanged()
    signal operationFailed(string error)

    // Each of these also stands for its overloads with fewer arguments.
    function fetchPopupAnnouncements(page: int, size: int): bool {
        return _called("fetchPopupAnnouncements", [page, size], true)
    }
    function fetchPopupAnnouncementsAsync(page: int, size: int) {
        _called("fetchPopupAnnouncementsAsync", [page, size], undefined)
    }
    function fetchPageAnnouncements(page: int, size: int): bool {
        return _called("fetchPageAnnouncements", [page, size], true)
    }
    function ensurePageAnnouncements(page: int, size: int): bool {
        return _called("ensurePageAnnouncements", [page, size], true)
    }
    function getPopupAnnouncement(index: int): var {
        return _called("getPopupAnnouncement", [index], ({}))
    }
    function getPageAnnouncement(index: int): var {
        return _called("getPageAnnouncement", [index], ({}))
    }
}
