/*
 * Fetches the signed-in account's announcement lists from the panel and keeps them for QML. A
 * page-list fetch goes through fetchAnnouncementsBlocking: it builds the URL, sends it with the
 * session token and waits. It then drops the answer if the token changed meanwhile, filters the
 * answer into the target vector, and publishPageAnnouncements sorts the list and marks it fetched.
 * The pop-up list is fetched either the same blocking way or by fetchPopupAnnouncementsAsync,
 * whose callback fills the list when the answer arrives. Each fetch logs diagnostic lines under
 * one process-wide id, and clearAnnouncements resets both lists and the outstanding pop-up fetch.
 */
#include "backend/announcementHandler.h"

#include "backend/apiTransport.h"
#include "backend/authHandler.h"
#include "logger/logStream.h"
#include "network/apiPaths.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QUrlQuery>

#include <algorithm>
#include <atomic>
#include <memory>

namespace {

// Fifteen seconds for the whole transfer of one list request; announcementRequest sets
// attemptTimeoutMs to 0 beside it.
constexpr int kTransferTimeoutMs = 15000;

// One prefix on every diagnostic line, so the lines of all fetches can be picked out of the log
// together.
const QString kDiagnosticPrefix = QStringLiteral("[Announcement][FetchDiagnostic]: ");
// Compared exactly with the answer's msg; any other text, an empty one included, makes the fetch
// count as refused by the panel.
const QString kSuccessMessage = QStringLiteral("success");
const QString kNotLoggedInText = QStringLiteral("Not logged in");
const QString kFetchFailedText = QStringLiteral("Failed to fetch announcements");

// Outcomes and reasons of "fetch_finished".
const QString kOutcomeSuccess = QStringLiteral("success");
const QString kOutcomeFailure = QStringLiteral("failure");
const QString kOutcomeRejected = QStringLiteral("rejected");
const QString kOutcomeIgnored = QStringLiteral("ignored");
const QString kReasonCompleted = QStringLiteral("completed");
const QString kReasonNotLoggedIn = QStringLiteral("not_logged_in");
const QString kReasonAlreadyLoading = QStringLiteral("already_loading");
const QString kReasonNetworkFailure = QStringLiteral("network_failure");
const QString kReasonBackendRejected = QStringLiteral("backend_rejected");
const QString kReasonAuthChanged = QStringLiteral("auth_changed");

// Every fetch of the process, of either list, takes the next id.
std::atomic<qint64> announcementFetchCounter {0};

// The diagnostic lines of one fetch, all carrying its id, kind, URL and age.
class AnnouncementFetchDiagnostic {
public:
    // The id is a pre-increment of the shared counter, so the first fetch is "1" and the next "2",
    // with pop-up and page fetches in one sequence. The clock starts here, so durationMs counts
    // from construction.
    AnnouncementFetchDiagnostic(const QUrl &url, bool popup)
        : m_fetchId(QString::number(++announcementFetchCounter)), m_url(url), m_popup(popup)
    {
        m_clock.start();
    }

    // The details are taken by value, so the caller's object is left alone. The common keys are
    // inserted last, so a caller key of the same name is overwritten by them.
    void record(const QString &event, QJsonObject details = {}) const
    {
        details.insert(QStringLiteral("event"), event);
        details.insert(QStringLiteral("fetchId"), m_fetchId);
        details.insert(QStringLiteral("popup"), m_popup);
        details.insert(QStringLiteral("url"), QString::fromUtf8(m_url.toEncoded()));
        details.insert(QStringLiteral("durationMs"), m_clock.elapsed());
        Logger() << kDiagnosticPrefix
                 << QString::fromUtf8(QJsonDocument(details).toJson(QJsonDocument::Compact));
    }

    // Outcome and reason go into the caller's details before record adds the common keys; each
    // path of a fetch in this file calls it exactly once.
    void finish(const QString &outcome, const QString &reason, QJsonObject details = {}) const
    {
        details.insert(QStringLiteral("outcome"), outcome);
        details.insert(QStringLiteral("reason"), reason);
        record(QStringLiteral("fetch_finished"), std::move(details));
    }

private:
    QString m_fetchId;
    QUrl m_url;
    bool m_popup;
    // Started in the constructor and only read afterwards, which is why record can stay const.
    QElapsedTimer m_clock;
};

// Only records: the fetch goes on the same way whatever the answer looks like.
void validateAnnouncementResponse(
    const QJsonDocument &document, const AnnouncementFetchDiagnostic &diagnostic)
{
    // Every problem found here becomes one "response_parse_failed" line naming its reason.
    const auto parseFailed = [&diagnostic](const QString &reason) {
        diagnostic.record(QStringLiteral("response_parse_failed"),
            QJsonObject {{QStringLiteral("reason"), reason}});
    };
    // An array, or text that did not parse, is logged here. The caller's document.object() then
    // gives an empty object with an empty msg, so the fetch ends as a backend refusal.
    if (!document.isObject()) {
        parseFailed(QStringLiteral("json_object_required"));
        return;
    }
    const QJsonObject answer = document.object();
    // A refused answer is reported by the caller from its msg; only the shape of a success answer
    // is checked here.
    if (answer.value(QStringLiteral("msg")).toString() != kSuccessMessage)
        return;
    const QJsonValue data = answer.value(QStringLiteral("data"));
    // For example, {"msg":"success","data":{"announcements":{}}} is logged here, yet the record
    // reader turns the non-array into an empty list and the fetch still succeeds with zero items.
    if (!data.isObject() || !data.toObject().value(QStringLiteral("announcements")).isArray())
        parseFailed(QStringLiteral("announcements_array_required"));
}

// The Authorization header carries the bare token, with no scheme word in front of it.
NetworkRequest announcementRequest(const QUrl &url, const QString &token)
{
    NetworkRequest request;
    request.method = "GET";
    request.url = url;
    request.headers.insert("Authorization", token.toUtf8());
    request.transferTimeoutMs = kTransferTimeoutMs;
    request.attemptTimeoutMs = 0;
    return request;
}

// The AuthHandler singleton's session token; an empty one means signed out.
QString currentToken()
{
    return AuthHandler::instance()->token();
}

QVariantMap itemAt(const std::vector<API::Announcement> &list, int index)
{
    // A negative or too-large index gives an empty map. The negative test comes first, so that -1
    // is never cast to a huge size_t.
    if (index < 0 || size_t(index) >= list.size())
        return {};
    return announcementVariantMap(list[size_t(index)]);
}

} // namespace

// For example, page 1, size 10 and popup true give "page=1&size=10&popup=true"; with popup false
// the key is left out rather than sent as false.
QUrl announcementListUrl(int page, int size, bool popup)
{
    QUrl url(apiAnnouncementListUrl);
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("page"), QString::number(page));
    query.addQueryItem(QStringLiteral("size"), QString::number(size));
    if (popup)
        query.addQueryItem(QStringLiteral("popup"), QStringLiteral("true"));
    url.setQuery(query);
    return url;
}

API::AnnouncementListResponse readAnnouncementList(const QJsonObject &answer)
{
    return API::AnnouncementListResponse::fromJson(answer);
}

bool filterVisibleAnnouncements(const API::AnnouncementListResponse &response, bool popupOnly,
    std::vector<API::Announcement> &target)
{
    target.clear();
    for (const API::Announcement &announcement : response.announcements) {
        // Both lists need "show"; the popup flag only narrows the pop-up list.
        if (announcement.show && (!popupOnly || announcement.popup))
            target.push_back(announcement);
    }
    return true;
}

void sortPinnedFirst(std::vector<API::Announcement> &announcements)
{
    // The comparator orders only pinned before unpinned, and treats two items of the same group as
    // equal. The stable sort therefore keeps the panel's order inside each group.
    std::stable_sort(announcements.begin(), announcements.end(),
        [](const API::Announcement &a, const API::Announcement &b) {
            return a.pinned && !b.pinned;
        });
}

QVariantMap announcementVariantMap(const API::Announcement &announcement)
{
    // The times become doubles because QML numbers are doubles; they stay exact up to 2^53.
    return {
        {QStringLiteral("id"), announcement.id},
        {QStringLiteral("title"), announcement.title},
        {QStringLiteral("content"), announcement.content},
        {QStringLiteral("show"), announcement.show},
        {QStringLiteral("pinned"), announcement.pinned},
        {QStringLiteral("popup"), announcement.popup},
        {QStringLiteral("created_at"), double(announcement.created_at)},
        {QStringLiteral("updated_at"), double(announcement.updated_at)},
    };
}

AnnouncementHandler::AnnouncementHandler(QObject *parent) : QObject(parent) { }

bool AnnouncementHandler::hasFetchedPageAnnouncements() const
{
    // The page list counts as fetched only for the account label that fetched it, so after a
    // change of account ensurePageAnnouncements fetches again.
    return m_pageAnnouncementsFetched
        && m_pageAnnouncementsAccount == AuthHandler::instance()->userEmail();
}

void AnnouncementHandler::setLoading(bool loading)
{
    // Emits only on a real change, so the repeated setLoading(false) calls on the failure paths
    // send no extra signals.
    if (m_isLoading == loading)
        return;
    m_isLoading = loading;
    emit isLoadingChanged();
}

bool AnnouncementHandler::fetchAnnouncementsBlocking(
    int page, int size, bool popup, std::vector<API::Announcement> &target)
{
    const QUrl url = announcementListUrl(page, size, popup);
    const AnnouncementFetchDiagnostic diagnostic(url, popup);
    diagnostic.record(QStringLiteral("fetch_started"));

    // Checked before the loading flag: being signed out gives a visible error, while an
    // overlapping fetch is refused without one.
    const QString token = currentToken();
    if (token.isEmpty()) {
        diagnostic.finish(kOutcomeRejected, kReasonNotLoggedIn);
        emit operationFailed(kNotLoggedInText);
        return false;
    }
    // Blocks a second blocking fetch started from slots that run in the nested event loop while
    // the first one waits; the asynchronous pop-up fetch never looks at this flag.
    if (m_isLoading) {
        diagnostic.finish(kOutcomeRejected, kReasonAlreadyLoading);
        return false;
    }
    setLoading(true);

    NetworkResult result;
    try {
        // While this waits, other slots can run, a sign-out among them, which is why the token is
        // compared again afterwards.
        result = ApiTransport::current().sendBlocking(announcementRequest(url, token));
    } catch (const NetworkError &error) {
        diagnostic.finish(kOutcomeFailure, kReasonNetworkFailure, error.toJson());
        setLoading(false);
        // Covers 401 and 403 too: "Authentication expired, please log in again".
        emit operationFailed(error.userMessage());
        return false;
    }

    // Other events ran while the request waited. An answer for a session
    // that has ended or changed belongs to no list: applying it would show
    // one account's announcements to the next.
    if (currentToken() != token) {
        diagnostic.finish(kOutcomeIgnored, kReasonAuthChanged);
        setLoading(false);
        return false;
    }

    const QJsonDocument document = result.json();
    validateAnnouncementResponse(document, diagnostic);
    // A document that is not an object yields an empty object here, so msg is empty and the answer
    // takes the refusal path below.
    const API::AnnouncementListResponse response = readAnnouncementList(document.object());
    // On success the target is replaced even when nothing is visible, so a list with no shown
    // items clears the previous one.
    if (response.msg == kSuccessMessage) {
        filterVisibleAnnouncements(response, popup, target);
        diagnostic.finish(kOutcomeSuccess, kReasonCompleted,
            QJsonObject {{QStringLiteral("visibleCount"), qint64(target.size())}});
        setLoading(false);
        return true;
    }
    diagnostic.finish(kOutcomeFailure, kReasonBackendRejected,
        QJsonObject {{QStringLiteral("backendMessage"), response.msg}});
    setLoading(false);
    // An empty msg, as a non-JSON answer gives, falls back to the generic failure text.
    emit operationFailed(response.msg.isEmpty() ? kFetchFailedText : response.msg);
    return false;
}

bool AnnouncementHandler::publishPageAnnouncements()
{
    // Sorted here rather than in the shared fetch, so the pop-up list keeps the panel's order.
    sortPinnedFirst(m_pageAnnouncements);
    m_pageAnnouncementsFetched = true;
    // The account is recorded by AuthHandler's e-mail label, which for a telephone sign-in holds
    // the prefixed number instead.
    m_pageAnnouncementsAccount = AuthHandler::instance()->userEmail();
    emit pageAnnouncementsChanged();
    return true;
}

void AnnouncementHandler::clearAnnouncements()
{
    // Measured before clearing, so each signal fires only for a list that changes. A fetched but
    // empty page list still signals, since hasFetchedPageAnnouncements turns false.
    const bool hadPopups = !m_popupAnnouncements.empty();
    const bool hadPage = !m_pageAnnouncements.empty() || m_pageAnnouncementsFetched;
    m_popupAnnouncements.clear();
    m_pageAnnouncements.clear();
    // Forgetting the outstanding pop-up fetch lets the next session start its own at once; the old
    // answer is then dropped by its token check.
    m_popupFetchInFlight = false;
    m_popupFetchToken.clear();
    m_pageAnnouncementsFetched = false;
    m_pageAnnouncementsAccount.clear();
    if (hadPopups)
        emit popupAnnouncementsChanged();
    if (hadPage)
        emit pageAnnouncementsChanged();
}

void AnnouncementHandler::fetchPopupAnnouncementsAsync(int page, int size)
{
    const QString token = currentToken();
    if (token.isEmpty())
        return;
    // A fetch for another token may start while an older one is outstanding. m_popupFetchToken
    // then names the newer fetch, so only the newer answer clears the flag.
    if (m_popupFetchInFlight && m_popupFetchToken == token)
        return;
    m_popupFetchInFlight = true;
    m_popupFetchToken = token;

    const QUrl url = announcementListUrl(page, size, true);
    // Shared ownership keeps the diagnostic alive until the callback runs, long after this method
    // has returned.
    const auto diagnostic = std::make_shared<AnnouncementFetchDiagnostic>(url, true);
    diagnostic->record(QStringLiteral("fetch_started"));

    // The handler is the context, so under ApiTransport's contract the callback is not run once
    // the handler is gone; the empty StillWanted adds no further condition.
    ApiTransport::current().send(announcementRequest(url, token), this,
        [this, token, diagnostic](const NetworkResult &result) {
            // Whatever the answer, the next sign-in with this token may fetch
            // again; a fetch of another token is left running.
            if (token == m_popupFetchToken) {
                m_popupFetchInFlight = false;
                m_popupFetchToken.clear();
            }
            // Failures of the pop-up fetch are only logged; unlike the blocking path, no
            // operationFailed is emitted.
            if (result.error) {
                diagnostic->finish(kOutcomeFailure, kReasonNetworkFailure, result.error->toJson());
                return;
            }
            if (currentToken() != token) {
                diagnostic->finish(kOutcomeIgnored, kReasonAuthChanged);
                return;
            }
            const QJsonDocument document = result.json();
            validateAnnouncementResponse(document, *diagnostic);
            const API::AnnouncementListResponse response = readAnnouncementList(document.object());
            if (response.msg != kSuccessMessage) {
                diagnostic->finish(kOutcomeFailure, kReasonBackendRejected,
                    QJsonObject {{QStringLiteral("backendMessage"), response.msg}});
                return;
            }
            // Replaced only on success, so every failure path keeps the previous pop-up list.
            filterVisibleAnnouncements(response, true, m_popupAnnouncements);
            diagnostic->finish(kOutcomeSuccess, kReasonCompleted,
                QJsonObject {
                    {QStringLiteral("visibleCount"), qint64(m_popupAnnouncements.size())}});
            emit popupAnnouncementsChanged();
        },
        {});
}

bool AnnouncementHandler::fetchPopupAnnouncements(int page, int size)
{
    // On failure the blocking fetch has already reported and the list is unchanged, so no change
    // signal is sent.
    if (!fetchAnnouncementsBlocking(page, size, true, m_popupAnnouncements))
        return false;
    emit popupAnnouncementsChanged();
    return true;
}

bool AnnouncementHandler::fetchPageAnnouncements(int page, int size)
{
    if (!fetchAnnouncementsBlocking(page, size, false, m_pageAnnouncements))
        return false;
    return publishPageAnnouncements();
}

bool AnnouncementHandler::ensurePageAnnouncements(int page, int size)
{
    // No request is made when this account's list is already held, even if that list is empty.
    if (hasFetchedPageAnnouncements())
        return true;
    return fetchPageAnnouncements(page, size);
}

QVariantMap AnnouncementHandler::getPopupAnnouncement(int index) const
{
    return itemAt(m_popupAnnouncements, index);
}

QVariantMap AnnouncementHandler::getPageAnnouncement(int index) const
{
    return itemAt(m_pageAnnouncements, index);
}
