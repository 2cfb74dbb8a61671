#pragma once

#include "backend/announcementRecords.h"

#include <QObject>
#include <QUrl>
#include <QVariantMap>

#include <vector>

// The request URL of one page of announcements: "page" and "size" as given
// and, for the pop-up list only, "popup=true".
QUrl announcementListUrl(int page, int size, bool popup);
// The answer's object read into records (an empty object reads as defaults).
API::AnnouncementListResponse readAnnouncementList(const QJsonObject &answer);
// Replaces `target` by the shown announcements of the answer, in its order;
// with `popupOnly`, only those that are also pop-ups. Always true.
bool filterVisibleAnnouncements(const API::AnnouncementListResponse &response, bool popupOnly,
    std::vector<API::Announcement> &target);
// Pinned announcements first; each group keeps the panel's order.
void sortPinnedFirst(std::vector<API::Announcement> &announcements);
// One announcement as QML sees it: id, title, content, show, pinned, popup,
// created_at and updated_at (the times as numbers).
QVariantMap announcementVariantMap(const API::Announcement &announcement);

// The provider's announcements for the signed-in account: the page list of
// the announcements page (every shown announcement, pinned ones first) and
// the pop-up list (shown pop-up announcements in the panel's order), whose
// first item the window offers as a dialog.
//
// The page list is fetched by a blocking request that the announcements page
// asks for; the pop-up list by an asynchronous request after every sign-in
// and restored session. Both lists belong to one session: they are cleared
// when the sign-in state changes, and an answer that arrives after the
// session token changed is dropped. Main thread only.
class AnnouncementHandler : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY isLoadingChanged)
    Q_PROPERTY(int popupAnnouncementCount READ popupAnnouncementCount NOTIFY
            popupAnnouncementsChanged)
    Q_PROPERTY(
        int pageAnnouncementCount READ pageAnnouncementCount NOTIFY pageAnnouncementsChanged)
    Q_PROPERTY(bool hasFetchedPageAnnouncements READ hasFetchedPageAnnouncements NOTIFY
            pageAnnouncementsChanged)

public:
    explicit AnnouncementHandler(QObject *parent = nullptr);

    bool isLoading() const { return m_isLoading; }
    int popupAnnouncementCount() const { return int(m_popupAnnouncements.size()); }
    int pageAnnouncementCount() const { return int(m_pageAnnouncements.size()); }
    bool hasFetchedPageAnnouncements() const;
    const std::vector<API::Announcement> &popupAnnouncements() const
    {
        return m_popupAnnouncements;
    }
    const std::vector<API::Announcement> &pageAnnouncements() const { return m_pageAnnouncements; }

    // The body of the fetch slots: waits in a nested event loop and replaces
    // `target` on success. False when refused, failed, or when the session
    // token changed while it waited.
    bool fetchAnnouncementsBlocking(
        int page, int size, bool popup, std::vector<API::Announcement> &target);
    // Orders the page list, marks it fetched for the current account and
    // announces it. Always true.
    bool publishPageAnnouncements();
    // Empties both lists and forgets the outstanding pop-up fetch; run on
    // every change of the sign-in state.
    void clearAnnouncements();
    // Fetches the pop-up list without waiting; one request per session token
    // while its answer is outstanding.
    Q_INVOKABLE void fetchPopupAnnouncementsAsync(int page, int size);

public slots:
    bool fetchPopupAnnouncements(int page = 1, int size = 10);
    bool fetchPageAnnouncements(int page = 1, int size = 50);
    // True at once when the page list of this account is already fetched.
    bool ensurePageAnnouncements(int page = 1, int size = 50);
    QVariantMap getPopupAnnouncement(int index) const;
    QVariantMap getPageAnnouncement(int index) const;

signals:
    void isLoadingChanged();
    void popupAnnouncementsChanged();
    void pageAnnouncementsChanged();
    void operationFailed(const QString &error);

private:
    void setLoading(bool loading);

    bool m_isLoading = false;
    std::vector<API::Announcement> m_popupAnnouncements;
    std::vector<API::Announcement> m_pageAnnouncements;
    bool m_popupFetchInFlight = false;
    QString m_popupFetchToken;
    bool m_pageAnnouncementsFetched = false;
    QString m_pageAnnouncementsAccount;
};
