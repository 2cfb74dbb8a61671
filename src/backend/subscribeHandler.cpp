/*
 * Loads the signed-in account's subscriptions from the panel, downloads the configuration of each
 * displayable subscription, and answers the interface's questions about tiers, routes and
 * remembered route choices. Each fetch is a Batch stamped with a value of m_fetchGeneration, and
 * every asynchronous step drops its work once that counter has moved on; a reset, a session change
 * or a newer foreground fetch all move it. A successful list becomes the connection-validation
 * snapshot and feeds the URL-to-id, tier and SVIP caches. When the batch publishes, the
 * configurations are downloaded in parallel and stored in SubscriptionHandler before the displayed
 * list is replaced. Route choices are kept in QSettings for each account and subscription id; they
 * are held in memory while the account id is unknown, and older choices are carried over by token
 * digest.
 */
#include "backend/subscribeHandler.h"

#include "appSettings.h"
#include "backend/apiResponse.h"
#include "backend/apiTransport.h"
#include "backend/authHandler.h"
#include "backend/countries.h"
#include "backend/planTier.h"
#include "backend/routeGroup.h"
#include "backend/routeGroupList.h"
#include "logger/logRedaction.h"
#include "logger/logStream.h"
#include "network/apiPaths.h"
#include "subscription/subscription.h"
#include "subscription/subscriptionHandler.h"
#include "subscription/subscriptionPresentation.h"
#include "userAgent.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMap>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSet>
#include <QSettings>
#include <QUrlQuery>

#include <algorithm>
#include <utility>

namespace {

// Transfer timeout for the list request, the configuration downloads and the free-plan claim
// alike.
constexpr int kRequestTimeoutMs = 15000;
// Longest stored selection text that normalizeSelection still accepts.
constexpr qsizetype kMaxSelectionLength = 1024;

// Settings.
const QString kSelectionsPrefix = QStringLiteral("Service/Selections/");
// Holds pending choices from older settings, as token digest → normalized selection, until
// indexSubscriptions writes them under the account keys.
const QString kSelectionMigrationGroup = QStringLiteral("Service/SelectionMigration");
// Read once at construction, then removed; keys are Base64url texts of subscription URLs.
const QString kLastSelectionGroup = QStringLiteral("Service/LastSelection");
const QString kSubscriptionTierGroup = QStringLiteral("Service/SubscriptionTier");

// Selection values.
const QString kAutoSelection = QStringLiteral("[[auto]]");
// A stored route choice is this prefix followed by a route-group key; kAutoSelection marks
// automatic routing.
const QString kClusterPrefix = QStringLiteral("[[cluster]]");

// Tier words.
const QString kTierFree = QStringLiteral("free");
// Compared against the words planTierName returns, both from the cache and from the displayed
// items.
const QString kTierTrial = QStringLiteral("vip_trial");
const QString kTierVip = QStringLiteral("vip");

// Route-group tiers that automatic routing looks at.
const QString kGroupTierFree = QStringLiteral("free");
// Values of RouteGroup::tier that autoRouteTagsForSubscription sorts tags into; any other group
// tier is never picked automatically.
const QString kGroupTierVip = QStringLiteral("vip");
const QString kGroupTierStandard = QStringLiteral("standard");
const QString kGroupTierSvip = QStringLiteral("group:svip");

// Failure texts.
const QString kNotLoggedIn = QStringLiteral("Not logged in");
// Shown when a refused session cannot be recovered, or is refused again after recovery.
const QString kRecoveryUnavailable =
    QStringLiteral("Session verification temporarily unavailable. Please try again.");
const QString kAuthExpired = QStringLiteral("Authentication expired, please log in again");
const QString kCurrentSubscriptionsFailed = QStringLiteral("Failed to fetch current subscriptions");
const QString kRefreshFailed = QStringLiteral("Failed to refresh subscriptions");
const QString kFetchFailed = QStringLiteral("Failed to fetch subscriptions");
const QString kClaimFailed = QStringLiteral("Failed to claim free plan");

// Diagnostic events and reasons.
const QString kEventBatchStarted = QStringLiteral("batch_started");
const QString kEventBatchRejected = QStringLiteral("batch_rejected");
const QString kEventListFailed = QStringLiteral("subscription_list_failed");
const QString kEventListParseFailed = QStringLiteral("subscription_list_parse_failed");
const QString kEventListRejected = QStringLiteral("subscription_list_rejected");
const QString kEventListRetry = QStringLiteral("subscription_list_retry");
const QString kEventConfigRejected = QStringLiteral("config_request_rejected");
const QString kEventConfigFailed = QStringLiteral("config_request_failed");
const QString kEventConfigUnusable = QStringLiteral("config_document_unusable");
const QString kEventBatchFinished = QStringLiteral("batch_finished");
const QString kEventClaimRejected = QStringLiteral("free_claim_rejected");
const QString kEventClaimParseFailed = QStringLiteral("free_claim_parse_failed");
const QString kEventClaimFailed = QStringLiteral("free_claim_failed");

const QString kReasonNotLoggedIn = QStringLiteral("not_logged_in");
const QString kReasonNetworkFailure = QStringLiteral("network_failure");
const QString kReasonJsonObjectRequired = QStringLiteral("json_object_required");
const QString kReasonCompleteListRequired = QStringLiteral("complete_subscription_list_required");
const QString kReasonBackendRejected = QStringLiteral("backend_rejected");
const QString kReasonAuthRecovered = QStringLiteral("auth_recovered");
const QString kReasonInvalidConfigIdentity = QStringLiteral("invalid_config_identity");
const QString kReasonListNetworkFailed = QStringLiteral("subscription_list_network_failed");
const QString kReasonListRejected = QStringLiteral("subscription_list_rejected");
const QString kReasonAuthRecoveryFailed = QStringLiteral("auth_recovery_failed");
const QString kReasonNoValidProxyEntries = QStringLiteral("no_valid_proxy_entries");
const QString kReasonClaimUnavailable = QStringLiteral("claim_unavailable");
const QString kReasonCooldown = QStringLiteral("cooldown");

const QString kUrl = QStringLiteral("url");
const QString kBackendMessage = QStringLiteral("backendMessage");
const QString kTokenKey = QStringLiteral("token");

// Writes one compact JSON line. The event, generation, background flag and any non-empty reason
// are inserted last, so they override any key of the same name in details. The generation ties
// together every line of one batch.
void logSubscriptionRefresh(int generation, bool background, const QString &event,
    const QString &reason, QJsonObject details = {})
{
    details.insert(QStringLiteral("event"), event);
    details.insert(QStringLiteral("generation"), generation);
    details.insert(QStringLiteral("background"), background);
    if (!reason.isEmpty())
        details.insert(QStringLiteral("reason"), reason);
    Logger() << "[Subscribe][RefreshDiagnostic]: "
             << QString::fromUtf8(QJsonDocument(details).toJson(QJsonDocument::Compact));
}

// Only these two statuses count as a refused session; every other HTTP failure ends the batch as
// an ordinary network error.
bool refusesSession(int httpStatus)
{
    return httpStatus == 401 || httpStatus == 403;
}

// toHex gives 64 lowercase hex digits, the same form legacyDigestPattern accepts for the stored
// migration keys.
QString sha256Hex(const QString &text)
{
    return QString::fromLatin1(
        QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).toHex());
}

// An empty token gives an empty QUrl, whose text is empty, so items without a token map to the
// empty URL text.
QString subscriptionUrlText(const QString &token)
{
    return subscriptionUrlWithToken(token).toString();
}

// Subscription URLs carry the subscription's access token, and the download
// diagnostics name them: the token is registered for redaction in every form
// in which a URL can spell it before any line can hold it.
void registerSubscriptionToken(const QString &token)
{
    // The token is read back from the built URL in three QUrl formats, so every spelling a log
    // line could contain gets registered. The QSet drops repeats when the formats agree, and empty
    // forms are skipped.
    if (token.isEmpty())
        return;
    const QUrlQuery query(subscriptionUrlWithToken(token));
    QSet<QString> forms {token};
    for (const QUrl::ComponentFormattingOptions format :
        {QUrl::PrettyDecoded, QUrl::FullyEncoded, QUrl::FullyDecoded})
        forms.insert(query.queryItemValue(kTokenKey, format));
    QJsonArray values;
    for (const QString &form : std::as_const(forms)) {
        if (!form.isEmpty())
            values.append(QJsonObject {{kTokenKey, form}});
    }
    registerSensitiveValues(values);
}

// The panel's traffic rule: 0 or less is unlimited; negative counters count
// as nothing used.
bool hasTrafficLeft(const API::UserSubscribeItem &item)
{
    // The check is download < traffic and upload < traffic − download. For example, with traffic
    // 100, download 60 and upload 30 it holds, since 30 < 40; with upload 40 it fails. The
    // subtraction cannot overflow, whereas a sum of two large counters could.
    if (item.traffic <= 0)
        return true;
    const qint64 download = std::max<qint64>(0, item.download);
    const qint64 upload = std::max<qint64>(0, item.upload);
    return download < item.traffic && upload < item.traffic - download;
}

// An expire_time of 0 or less means no expiry. At the exact moment of expiry the subscription
// already counts as expired, because the test is >=.
bool isExpired(const API::UserSubscribeItem &item, qint64 nowMsecs)
{
    return item.expire_time > 0 && nowMsecs >= panelTimeToMsecs(item.expire_time);
}

// Spent VIP subscriptions stay visible so that their owner can buy a reset.
bool isSpentVip(const API::UserSubscribeItem &item, qint64 nowMsecs)
{
    // The subscription must be unusable, not expired, on a limited plan with its traffic spent, of
    // VIP tier, and its plan must have a positive replacement price, which is the price of a
    // reset.
    return !isUsableSubscribeItem(item, nowMsecs) && !isExpired(item, nowMsecs)
        && item.traffic > 0 && !hasTrafficLeft(item) && planTier(item) == kPlanTierVip
        && item.subscribe.replacement > 0;
}

// One `now` judges every item at the same instant, and the list order is kept. Usable items win:
// spent VIP items are shown only when no item is usable, and every other unusable item is never
// shown.
std::vector<API::UserSubscribeItem> chooseDisplayable(
    const std::vector<API::UserSubscribeItem> &items)
{
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    std::vector<API::UserSubscribeItem> usable;
    std::vector<API::UserSubscribeItem> spentVip;
    for (const API::UserSubscribeItem &item : items) {
        if (isUsableSubscribeItem(item, now))
            usable.push_back(item);
        else if (isSpentVip(item, now))
            spentVip.push_back(item);
    }
    return usable.empty() ? spentVip : usable;
}

// Any word other than the three tier words gives 0.
int tierFilterMode(const QString &tierWord)
{
    if (tierWord == kTierFree)
        return kPlanTierFree;
    if (tierWord == kTierTrial)
        return kPlanTierTrial;
    if (tierWord == kTierVip)
        return kPlanTierVip;
    return 0;
}

// \A and \z anchor the whole key, so only a key of exactly 64 lowercase hex digits, as sha256Hex
// produces, counts as a digest.
const QRegularExpression &legacyDigestPattern()
{
    static const QRegularExpression pattern(QStringLiteral("\\A[0-9a-f]{64}\\z"));
    return pattern;
}

// Matches a count followed by "second" or "seconds" in any case, such as "try again in 120
// Seconds", and captures "120".
const QRegularExpression &secondsInMessagePattern()
{
    static const QRegularExpression pattern(
        QStringLiteral("\\b(\\d+)\\s+seconds?\\b"), QRegularExpression::CaseInsensitiveOption);
    return pattern;
}

// Panel times in milliseconds for the interface; 0 and negative values stay.
double interfaceTime(qint64 panelTime)
{
    return double(panelTime > 0 ? panelTimeToMsecs(panelTime) : panelTime);
}

// Only a base-10 number above 0 counts. "42" gives 42, while "0", "-5", "abc" and "" all give 0,
// which callers read as no id.
qint64 parsedId(const QString &text)
{
    bool ok = false;
    const qint64 id = text.toLongLong(&ok, 10);
    return ok && id > 0 ? id : 0;
}

} // namespace

// One run of fetchNodesFromApi, shared by its steps.
struct SubscribeHandler::Batch {
    // The m_fetchGeneration value this batch took when it started; the batch is current only while
    // the counter still equals it.
    int generation = 0;
    bool background = false;
    // Replaces the displayed list; a background batch does so only once a
    // list has been shown.
    bool publishDisplaySnapshot = false;
    // Started just before the list request; batch_finished reports its elapsed time as durationMs.
    QElapsedTimer timer;
    // Kept in the batch, so the retry after auth recovery asks the same URL.
    QUrl listUrl;
};

// The configuration downloads of one batch.
struct SubscribeHandler::Downloads {
    // The displayable items; they become m_displayableSubscriptions once every download has
    // finished.
    std::vector<API::UserSubscribeItem> items;
    // Counts down once for each item, whether its URL was rejected, its download failed or its
    // document came back; the call that reaches 0 finishes the batch.
    int remaining = 0;
    // Only successful downloads, each body paired with the URL it came from.
    QList<QPair<QUrl, QByteArray>> results;
};

// setQuery replaces any query the base URL had, so the result carries only token=<token>. An empty
// token gives an invalid, empty URL.
QUrl subscriptionUrlWithToken(const QString &token)
{
    if (token.isEmpty())
        return {};
    QUrl url(apiSubscribeUrl);
    QUrlQuery query;
    query.addQueryItem(kTokenKey, token);
    url.setQuery(query);
    return url;
}

// In free mode, tags whose text contains "FREE" in any case are kept; any other mode in range
// keeps the tags without it. For example, ["US-FREE-1", "US-VIP-1"] keeps the first in free mode
// and the second in VIP mode. A mode outside the range gives an empty list.
QStringList filterTagsByTier(const QStringList &tags, int mode)
{
    if (mode < kPlanTierFree || mode > kPlanTierVip)
        return {};
    const bool wantFree = mode == kPlanTierFree;
    QStringList kept;
    for (const QString &tag : tags) {
        if (tag.contains(QLatin1String("FREE"), Qt::CaseInsensitive) == wantFree)
            kept.append(tag);
    }
    return kept;
}

// The name is trimmed and case-folded and must begin with "svip", followed either by nothing or by
// a space, punctuation or a Han character. So "SVIP" and "svip monthly" match, but "svipx" does
// not.
bool isSvipPlanName(const QString &planName)
{
    const QString folded = planName.trimmed().toCaseFolded();
    if (!folded.startsWith(QLatin1String("svip")))
        return false;
    if (folded.size() == 4)
        return true;
    const QChar next = folded.at(4);
    return next.isSpace() || next.isPunct() || next.script() == QChar::Script_Han;
}

// Returns either the auto marker, the prefixed group key, or empty. Text with the prefix keeps its
// key, and any other text is taken as a tag and mapped to its group. A key that names no route
// group is rejected, and so is a group name that looks like a URL or spans lines, or input text
// longer than the limit.
QString normalizeSelection(const QString &text)
{
    if (text == kAutoSelection)
        return text;
    const QString key =
        text.startsWith(kClusterPrefix) ? text.mid(kClusterPrefix.size()) : routeGroupKeyForTag(text);
    const QString name = routeGroupNameForKey(key);
    // A value that names a URL or spans lines is no route choice.
    if (key.isEmpty() || name.isEmpty() || name.contains(QLatin1String("://"))
        || name.contains(u'\n') || text.size() > kMaxSelectionLength)
        return {};
    return kClusterPrefix + key;
}

// Picks by rejection sampling to avoid modulo bias. The mask is the smallest all-ones value
// covering count − 1. For 5 entries, largest is 4 (0b100) and mask is 0b111, so draws of 5, 6 or 7
// are redrawn and 0 to 4 stay equally likely. A single entry gives mask 0 and always index 0.
QString randomElement(const QStringList &list)
{
    if (list.isEmpty())
        return {};
    const quint64 count = quint64(list.size());
    const quint64 largest = count - 1;
    const quint64 mask = largest == 0 ? 0 : ~quint64(0) >> qCountLeadingZeroBits(largest);
    quint64 index = 0;
    do {
        index = QRandomGenerator64::global()->generate64() & mask;
    } while (index >= count);
    return list.at(qsizetype(index));
}

// A name-only key matches every tier of that group name; any other key needs both the name and the
// tier to match. An invalid key gives no tags.
QStringList filterTagsByCluster(const QStringList &tags, const QString &clusterKey)
{
    const ParsedRouteGroupKey key = parseRouteGroupKey(clusterKey);
    if (!key.valid)
        return {};
    QStringList kept;
    for (const QString &tag : tags) {
        const RouteGroup group = parseRouteTag(tag);
        if (group.name == key.name && (key.nameOnly || group.tier == key.tier))
            kept.append(tag);
    }
    return kept;
}

// Whenever any VIP tag is present, the pick comes only from the VIP tags; otherwise it comes from
// the rest.
QString randomTagPreferringVip(const QStringList &tags)
{
    QStringList vip;
    QStringList others;
    for (const QString &tag : tags)
        (isVipTag(tag) ? vip : others).append(tag);
    return randomElement(vip.isEmpty() ? others : vip);
}

// Gives a canonical decimal form, so "007" and "7" name the same account; an unparsable or
// non-positive id gives empty.
QString accountIdFromUserId(const QString &userId)
{
    const qint64 id = parsedId(userId);
    return id > 0 ? QString::number(id) : QString();
}

// ---------------------------------------------------------------------------
// State

SubscribeHandler *SubscribeHandler::instance()
{
    // Built on first use from the auth and presentation singletons; every later call returns that
    // same object.
    static SubscribeHandler handler(AuthHandler::instance(), SubscriptionPresentation::instance());
    return &handler;
}

// Records the current account and session so that resetSubscriptions can detect later changes.
// Older selection settings are migrated once, at construction.
SubscribeHandler::SubscribeHandler(AuthHandler *auth, SubscriptionPresentation *presentation)
    : m_auth(auth), m_presentation(presentation)
{
    m_accountId = accountIdFromUserId(m_auth->userId());
    m_accountGeneration = m_auth->sessionGeneration();
    removeLegacySubscriptionSettings();

    // Sign-in and session changes always reset. A changed user id goes through
    // handleAccountChanged, which can keep the data when the account only just became known.
    connect(m_auth, &AuthHandler::isLoggedInChanged, this, &SubscribeHandler::resetSubscriptions);
    connect(m_auth, &AuthHandler::sessionGenerationChanged, this,
        &SubscribeHandler::resetSubscriptions);
    connect(m_auth, &AuthHandler::userIdChanged, this, &SubscribeHandler::handleAccountChanged);
    connect(m_presentation, &SubscriptionPresentation::changed, this,
        &SubscribeHandler::reorderSubscriptions);
}

SubscribeHandler::~SubscribeHandler() = default;

// The tier word of the first displayed subscription, or empty when none is displayed.
QString SubscribeHandler::currentTier() const
{
    return subscriptionTier(0);
}

bool SubscribeHandler::currentTierIsFree() const
{
    return !m_displayableSubscriptions.empty()
        && planTier(m_displayableSubscriptions.front()) == kPlanTierFree;
}

// The generation is raised first, so every batch still in flight is stale before any state changes
// or any signal goes out.
void SubscribeHandler::resetSubscriptions()
{
    const int generation = ++m_fetchGeneration;
    const quint64 session = m_auth->sessionGeneration();
    m_backgroundRefreshActive = false;
    const bool wasLoading = std::exchange(m_isLoading, false);

    // Remembered before clearing, so subscriptionsChanged is only emitted when something was
    // actually cleared.
    const bool changed = !m_displayableSubscriptions.empty() || m_hasFetchedNodes
        || !m_connectionValidationSnapshot.empty() || m_connectionValidationSnapshotLoaded;
    m_displayableSubscriptions.clear();
    m_hasFetchedNodes = false;
    m_connectionValidationSnapshot.clear();
    m_connectionValidationSnapshotLoaded = false;

    const QString newId = accountIdFromUserId(m_auth->userId());
    const bool idChanged = newId != m_accountId;
    const bool sessionChanged = m_accountGeneration != session;
    const bool tokenEmpty = m_auth->token().isEmpty();
    // The migration map is dropped when signed out, when a known account changed to another id, or
    // when the session changed after a nonzero generation had been recorded.
    if (tokenEmpty || (!m_accountId.isEmpty() && idChanged)
        || (sessionChanged && m_accountGeneration != 0))
        clearSelectionMigration();
    // The URL caches and pending selections belong to one account and session, so any change of
    // token, session or id drops them.
    if (tokenEmpty || sessionChanged || idChanged) {
        m_tierByUrl.clear();
        m_svipByUrl.clear();
        m_subscriptionIdByUrl.clear();
        m_pendingSelections.clear();
    }
    m_accountId = newId;
    m_accountGeneration = session;

    // The stored route configurations of the old state are dropped together with the list.
    SubscriptionHandler::instance()->clear();

    // A slot of isLoadingChanged may start a fetch or reset again, so the generation and session
    // are checked after that signal before subscriptionsChanged is emitted.
    if (wasLoading) {
        if (m_fetchGeneration != generation)
            return;
        if (m_auth->sessionGeneration() == session)
            emit isLoadingChanged();
    }
    if (changed && m_fetchGeneration == generation && m_auth->sessionGeneration() == session)
        emit subscriptionsChanged();
}

// The ids are recorded before sorting, so subscriptionsChanged is emitted only when the plan order
// actually moved an item; the sizes match, so an index-by-index compare is enough.
void SubscribeHandler::reorderSubscriptions()
{
    if (m_displayableSubscriptions.empty())
        return;
    std::vector<qint64> before;
    before.reserve(m_displayableSubscriptions.size());
    for (const API::UserSubscribeItem &item : m_displayableSubscriptions)
        before.push_back(item.id);
    sortByPlanOrder(*m_presentation, m_displayableSubscriptions);
    for (std::size_t i = 0; i < before.size(); ++i) {
        if (m_displayableSubscriptions[i].id != before[i]) {
            emit subscriptionsChanged();
            return;
        }
    }
}

// ---------------------------------------------------------------------------
// Fetch

bool SubscribeHandler::fetchNodes()
{
    return fetchNodesFromApi(false);
}

bool SubscribeHandler::refreshNodesInBackground()
{
    return fetchNodesFromApi(true);
}

// Fetches only when no list has been loaded since the last reset; returns true whether the list
// was already loaded or a fetch was started.
bool SubscribeHandler::ensureNodesLoaded()
{
    return m_hasFetchedNodes || fetchNodesFromApi(false);
}

bool SubscribeHandler::isFetchCurrent(const Batch &batch) const
{
    return m_fetchGeneration == batch.generation;
}

// Returns false only when signed out, after emitting the matching failure. Otherwise it returns
// true, both when a batch starts and when a running one already covers the request.
bool SubscribeHandler::fetchNodesFromApi(bool background)
{
    const QString token = m_auth->token();
    if (token.isEmpty()) {
        logSubscriptionRefresh(m_fetchGeneration, background, kEventBatchRejected, kReasonNotLoggedIn);
        if (background)
            emit connectionValidationRefreshFailed(kNotLoggedIn);
        else
            emit fetchFailed(kNotLoggedIn);
        return false;
    }

    auto batch = std::make_shared<Batch>();
    batch->background = background;
    // A foreground request joins a foreground batch that is already loading. Otherwise it takes a
    // new generation, which leaves any background batch stale.
    if (!background) {
        if (m_isLoading)
            return true;
        // A running background batch becomes stale with the new generation.
        m_backgroundRefreshActive = false;
        m_isLoading = true;
        batch->generation = ++m_fetchGeneration;
        batch->publishDisplaySnapshot = true;
        emit isLoadingChanged();
        // A slot of isLoadingChanged may have reset or started another fetch; in that case this
        // batch is dropped before any request is sent.
        if (!isFetchCurrent(*batch))
            return true;
    } else {
        // A background refresh is skipped while either kind of batch runs. It only replaces the
        // displayed list once one has been shown, so before the first load it updates the
        // validation snapshot alone.
        if (m_isLoading || m_backgroundRefreshActive)
            return true;
        batch->generation = ++m_fetchGeneration;
        m_backgroundRefreshActive = true;
        batch->publishDisplaySnapshot = m_hasFetchedNodes;
    }

    batch->listUrl = QUrl(apiUserSubscribeUrl);
    batch->timer.start();
    logSubscriptionRefresh(batch->generation, background, kEventBatchStarted, QString(),
        {{kUrl, batch->listUrl.toString(QUrl::FullyEncoded)},
            {QStringLiteral("publishDisplaySnapshot"), batch->publishDisplaySnapshot}});
    // The first request may try one session recovery; the retry passes false, so a second refusal
    // ends the batch.
    requestSubscriptionList(batch, token, true);
    return true;
}

void SubscribeHandler::requestSubscriptionList(
    const std::shared_ptr<Batch> &batch, const QString &token, bool allowAuthRecovery)
{
    if (!isFetchCurrent(*batch))
        return;
    NetworkRequest request;
    request.method = "GET";
    request.url = batch->listUrl;
    request.headers.insert("Authorization", token.toUtf8());
    request.transferTimeoutMs = kRequestTimeoutMs;
    // A check of the batch's generation is passed along with the request, and the handler checks
    // it again itself when the result arrives.
    ApiTransport::current().send(
        request, this,
        [this, batch, token, allowAuthRecovery](const NetworkResult &result) {
            handleSubscriptionListResult(batch, token, allowAuthRecovery, result);
        },
        [this, generation = batch->generation] { return m_fetchGeneration == generation; });
}

void SubscribeHandler::handleSubscriptionListResult(const std::shared_ptr<Batch> &batch,
    const QString &token, bool allowAuthRecovery, const NetworkResult &result)
{
    if (!isFetchCurrent(*batch))
        return;
    const int generation = batch->generation;
    const bool background = batch->background;

    // A 401 or 403 leads to one recovery attempt. Other network errors end the batch with the
    // error's own user message.
    if (result.error) {
        const NetworkError &error = *result.error;
        logSubscriptionRefresh(
            generation, background, kEventListFailed, kReasonNetworkFailure, error.toJson());
        if (refusesSession(error.httpStatus)) {
            if (allowAuthRecovery)
                recoverSubscriptionListAuth(batch, token, QString::fromUtf8(error.message));
            else
                failFetch(*batch, kRecoveryUnavailable, kReasonListNetworkFailed, QString());
            return;
        }
        failFetch(*batch, error.userMessage(), kReasonListNetworkFailed, QString());
        return;
    }

    const QJsonDocument document = result.json();
    if (!document.isObject()) {
        logSubscriptionRefresh(
            generation, background, kEventListParseFailed, kReasonJsonObjectRequired);
        failFetch(*batch, kCurrentSubscriptionsFailed, kReasonJsonObjectRequired, QString());
        return;
    }
    const QJsonObject answer = document.object();
    const bool success = isApiSuccess(answer);
    // Only an incomplete successful list is refused here; failed answers are still parsed, for
    // their msg.
    if (success && !isCompleteUserSubscribeList(answer)) {
        // An incomplete list is never taken for the account's list.
        logSubscriptionRefresh(
            generation, background, kEventListParseFailed, kReasonCompleteListRequired);
        failFetch(*batch, kCurrentSubscriptionsFailed, kReasonCompleteListRequired, QString());
        return;
    }
    API::UserSubscribeListResponse response = API::UserSubscribeListResponse::fromJson(answer);

    if (success) {
        // The snapshot holds every item of the list, including those that are not displayed.
        // Indexing it registers the tokens for redaction and writes pending choices to the
        // settings.
        m_connectionValidationSnapshot = response.list;
        m_connectionValidationSnapshotLoaded = true;
        indexSubscriptions(m_connectionValidationSnapshot);
        emit connectionValidationSnapshotUpdated();
        // A slot of connectionValidationSnapshotUpdated may reset or start a fetch, so the batch
        // is checked again before going on.
        if (!isFetchCurrent(*batch))
            return;
        // This is a background batch from before the first load: it ends here, and no
        // configuration downloads run.
        if (!batch->publishDisplaySnapshot) {
            completeFetch(*batch);
            return;
        }
        std::vector<API::UserSubscribeItem> displayable = chooseDisplayable(response.list);
        AppDebugStream() << "Filtered to " << qint64(displayable.size())
                         << " displayable subscriptions";
        downloadConfigurations(batch, std::move(displayable));
        return;
    }

    // An auth rejection in the body is handled like a 401 or 403: one recovery attempt, then
    // kRecoveryUnavailable.
    const bool authRejected = isApiAuthFailure(answer);
    QJsonObject details {{kBackendMessage, response.msg},
        {QStringLiteral("authRejected"), authRejected}};
    if (answer.contains(QStringLiteral("code")))
        details.insert(QStringLiteral("backendCode"), answer.value(QStringLiteral("code")));
    logSubscriptionRefresh(generation, background, kEventListRejected, kReasonBackendRejected, details);
    if (authRejected) {
        if (allowAuthRecovery)
            recoverSubscriptionListAuth(batch, token, response.msg);
        else
            failFetch(*batch, kRecoveryUnavailable, kReasonListRejected, response.msg);
        return;
    }
    // An empty msg, or one that reads as success on a failed answer, is replaced by the generic
    // text for the kind of batch.
    QString error = response.msg;
    if (error.isEmpty() || isSuccessMessage(error))
        error = background ? kRefreshFailed : kFetchFailed;
    failFetch(*batch, error, kReasonListRejected, response.msg);
}

void SubscribeHandler::recoverSubscriptionListAuth(const std::shared_ptr<Batch> &batch,
    const QString &refusedToken, const QString &backendMessage)
{
    // Blocks in a nested event loop while the silent sign-in runs.
    const bool recovered = m_auth->recoverFromAuthFailure(refusedToken);
    // The nested loop may have let a reset or a new fetch run, so a stale batch stops here.
    if (!isFetchCurrent(*batch))
        return;
    if (m_auth->isRecoveringSession()) {
        // A sign-in further up the stack is still waiting for its answer.
        connect(
            m_auth, &AuthHandler::authRecoveryFinished, this,
            [this, batch, backendMessage](bool finishedWell) {
                continueAfterAuthRecovery(batch, finishedWell, backendMessage);
            },
            Qt::SingleShotConnection);
        return;
    }
    continueAfterAuthRecovery(batch, recovered, backendMessage);
}

// Retries only when recovery succeeded and left a token. Otherwise the auth handler's error, or
// kRecoveryUnavailable when that is empty, ends the batch.
void SubscribeHandler::continueAfterAuthRecovery(
    const std::shared_ptr<Batch> &batch, bool recovered, const QString &backendMessage)
{
    if (!isFetchCurrent(*batch))
        return;
    const QString token = m_auth->token();
    if (recovered && !token.isEmpty()) {
        logSubscriptionRefresh(batch->generation, batch->background, kEventListRetry,
            kReasonAuthRecovered, {{kBackendMessage, backendMessage}});
        requestSubscriptionList(batch, token, false);
        return;
    }
    QString error = m_auth->authRecoveryError();
    if (error.isEmpty())
        error = kRecoveryUnavailable;
    failFetch(*batch, error, kReasonAuthRecoveryFailed, backendMessage);
}

// A background batch only frees the background slot; a foreground batch ends loading and emits
// isLoadingChanged.
void SubscribeHandler::completeFetch(const Batch &batch)
{
    if (!isFetchCurrent(batch))
        return;
    logSubscriptionRefresh(batch.generation, batch.background, kEventBatchFinished, QString(),
        {{QStringLiteral("outcome"), QStringLiteral("success")},
            {QStringLiteral("durationMs"), batch.timer.elapsed()}});
    if (batch.background) {
        m_backgroundRefreshActive = false;
        return;
    }
    m_isLoading = false;
    emit isLoadingChanged();
}

// A background failure is reported through connectionValidationRefreshFailed and leaves the
// loading state alone. A foreground failure emits fetchFailed only if the batch is still current
// after the isLoadingChanged slots have run.
void SubscribeHandler::failFetch(const Batch &batch, const QString &error, const QString &reason,
    const QString &backendMessage)
{
    if (!isFetchCurrent(batch))
        return;
    QJsonObject details {{QStringLiteral("outcome"), QStringLiteral("failure")},
        {QStringLiteral("durationMs"), batch.timer.elapsed()}, {QStringLiteral("error"), error}};
    if (!backendMessage.isEmpty())
        details.insert(kBackendMessage, backendMessage);
    logSubscriptionRefresh(batch.generation, batch.background, kEventBatchFinished, reason, details);
    if (batch.background) {
        m_backgroundRefreshActive = false;
        emit connectionValidationRefreshFailed(error);
        return;
    }
    m_isLoading = false;
    emit isLoadingChanged();
    if (isFetchCurrent(batch))
        emit fetchFailed(error);
}

// ---------------------------------------------------------------------------
// Configuration downloads

void SubscribeHandler::downloadConfigurations(
    const std::shared_ptr<Batch> &batch, std::vector<API::UserSubscribeItem> items)
{
    if (!isFetchCurrent(*batch))
        return;
    // No item is displayable, so the displayed list and the stored configurations are both
    // emptied, and the list still counts as fetched.
    if (items.empty()) {
        m_displayableSubscriptions.clear();
        m_hasFetchedNodes = true;
        SubscriptionHandler::instance()->clear();
        if (!isFetchCurrent(*batch))
            return;
        emit subscriptionsChanged();
        completeFetch(*batch);
        if (!batch->background && isFetchCurrent(*batch))
            emit nodesFetched();
        return;
    }

    // The Downloads object is shared by every callback of the batch. Its counter is set to the
    // item count before any request is sent, so the last of the answers or rejections, whichever
    // comes last, finishes the batch.
    auto downloads = std::make_shared<Downloads>();
    downloads->remaining = int(items.size());
    downloads->results.reserve(qsizetype(items.size()));
    downloads->items = items;

    // Every request goes out before any answer is handled: the downloads run
    // in parallel.
    for (const API::UserSubscribeItem &item : items) {
        if (!isFetchCurrent(*batch))
            return;
        AppDebugStream() << "Processing subscription id: " << item.id;
        const QUrl url = subscriptionUrlWithToken(item.token);
        // A missing token or an invalid URL counts as one finished download without a request, so
        // the counter still reaches 0.
        if (item.token.isEmpty() || !url.isValid()) {
            logSubscriptionRefresh(batch->generation, batch->background, kEventConfigRejected,
                kReasonInvalidConfigIdentity, {{kUrl, url.toString(QUrl::FullyEncoded)}});
            finishConfigDownloads(batch, downloads);
            continue;
        }
        AppDebugStream() << "Fetching subscription config";
        NetworkRequest request;
        request.method = "GET";
        request.url = url;
        request.headers.insert("User-Agent", userAgentString().toUtf8());
        request.transferTimeoutMs = kRequestTimeoutMs;
        ApiTransport::current().send(
            request, this,
            [this, batch, downloads, url](const NetworkResult &result) {
                handleConfigurationResult(batch, downloads, url, result);
            },
            [this, generation = batch->generation] { return m_fetchGeneration == generation; });
    }
}

void SubscribeHandler::handleConfigurationResult(const std::shared_ptr<Batch> &batch,
    const std::shared_ptr<Downloads> &downloads, const QUrl &url, const NetworkResult &result)
{
    if (!isFetchCurrent(*batch))
        return;
    // A failed download leaves no body, so finishConfigDownloads keeps that subscription's
    // previous routes.
    if (result.error) {
        QJsonObject details = result.error->toJson();
        details.insert(kUrl, url.toString(QUrl::FullyEncoded));
        logSubscriptionRefresh(batch->generation, batch->background, kEventConfigFailed,
            kReasonNetworkFailure, details);
    } else {
        downloads->results.append({url, result.body});
    }
    finishConfigDownloads(batch, downloads);
}

void SubscribeHandler::finishConfigDownloads(
    const std::shared_ptr<Batch> &batch, const std::shared_ptr<Downloads> &downloads)
{
    // The counter is decremented before the staleness check, so it stays exact even for a batch
    // that has gone stale.
    if (--downloads->remaining > 0)
        return;
    if (!isFetchCurrent(*batch))
        return;
    // Each subscription stands on its own: one whose document came and gave
    // routes gets them; one whose download failed or whose document gave no
    // usable route keeps the routes it had (or none), its failure logged for
    // it alone, so that it never hides the others.
    SubscriptionHandler *stored = SubscriptionHandler::instance();
    QMap<QString, SubscriptionOutbounds> store;
    for (const API::UserSubscribeItem &item : downloads->items) {
        // The previous routes of each item are kept under the same URL text that the fresh results
        // use: both come from QUrl::toString with default formatting. So a new document replaces
        // its own subscription's entry, and only the batch's items go into the map passed to
        // replaceAll.
        const QString url = subscriptionUrlText(item.token);
        const SubscriptionOutbounds previous = stored->outboundsFor(url);
        if (!url.isEmpty() && !(previous.outbounds.isEmpty() && previous.tags.isEmpty()))
            store.insert(url, previous);
    }
    for (const auto &[url, body] : std::as_const(downloads->results)) {
        QJsonObject config;
        if (!configFromSubscriptionContent(body, &config)) {
            logSubscriptionRefresh(batch->generation, batch->background, kEventConfigUnusable,
                kReasonNoValidProxyEntries, {{kUrl, url.toString(QUrl::FullyEncoded)}});
            continue;
        }
        store.insert(url.toString(), extractProxyOutbounds(config));
    }
    stored->replaceAll(store);
    if (!isFetchCurrent(*batch))
        return;

    // The list is replaced only after the routes are stored, so subscriptionsChanged slots find
    // routes for every item that has any.
    m_displayableSubscriptions = std::move(downloads->items);
    sortByPlanOrder(*m_presentation, m_displayableSubscriptions);
    m_hasFetchedNodes = true;
    emit subscriptionsChanged();
    completeFetch(*batch);
    if (!batch->background && isFetchCurrent(*batch))
        emit nodesFetched();
}

// Fills the URL caches and writes pending choices through one QSettings object, which is synced
// once at the end.
void SubscribeHandler::indexSubscriptions(const std::vector<API::UserSubscribeItem> &items)
{
    QSettings::Status status = QSettings::NoError;
    {
        QSettings settings = appSettings();
        for (const API::UserSubscribeItem &item : items) {
            // Tokens are registered for redaction before the id and token check, so even items
            // that are skipped are covered.
            registerSubscriptionToken(item.token);
            if (item.id < 1 || item.token.isEmpty())
                continue;
            const QString url = subscriptionUrlText(item.token);
            const int tier = planTier(item);
            const QString tierWord = planTierName(tier);
            const bool svip = tier == kPlanTierVip && isSvipPlanName(item.subscribe.name);
            // A subscription keeps its tier under older URLs (earlier tokens).
            for (auto it = m_subscriptionIdByUrl.cbegin(); it != m_subscriptionIdByUrl.cend();
                ++it) {
                if (it.value() == item.id) {
                    m_tierByUrl.insert(it.key(), tierWord);
                    m_svipByUrl.insert(it.key(), svip);
                }
            }
            m_subscriptionIdByUrl.insert(url, item.id);
            m_tierByUrl.insert(url, tierWord);
            m_svipByUrl.insert(url, svip);
            flushSelection(settings, item);
        }
        settings.sync();
        status = settings.status();
    }
    // The migration map is cleared only when the account is known and the writes succeeded;
    // otherwise its choices stay for a later indexing.
    if (!m_accountId.isEmpty() && status == QSettings::NoError)
        clearSelectionMigration();
}

// ---------------------------------------------------------------------------
// Free plan

bool SubscribeHandler::claimFreeSubscription()
{
    // Sends the claim synchronously. Results that come back after the session changed or ended are
    // dropped without a signal.
    const QString token = m_auth->token();
    if (token.isEmpty()) {
        logSubscriptionRefresh(m_fetchGeneration, false, kEventClaimRejected, kReasonNotLoggedIn);
        emit freeSubscriptionClaimFailed(kNotLoggedIn);
        return false;
    }
    const quint64 session = m_auth->sessionGeneration();
    const auto sessionUnchanged = [this, session] {
        return !m_auth->token().isEmpty() && m_auth->sessionGeneration() == session;
    };

    NetworkRequest request;
    request.method = "POST";
    request.url = QUrl(apiClaimFreeSubscribeUrl);
    request.headers.insert("Authorization", token.toUtf8());
    request.headers.insert("Content-Type", "application/json");
    request.transferTimeoutMs = kRequestTimeoutMs;

    NetworkResult result;
    try {
        result = ApiTransport::current().sendBlocking(request);
    } catch (const NetworkError &error) {
        if (sessionUnchanged()) {
            logSubscriptionRefresh(m_fetchGeneration, false, kEventClaimFailed,
                kReasonNetworkFailure, error.toJson());
            emit freeSubscriptionClaimFailed(
                refusesSession(error.httpStatus) ? kAuthExpired : error.userMessage());
        }
        return false;
    }

    const QJsonDocument document = result.json();
    if (!sessionUnchanged())
        return false;
    // A document that is not an object is logged, then read as an empty object; it ends as a plain
    // failure unless a cooldown is found.
    if (!document.isObject())
        logSubscriptionRefresh(m_fetchGeneration, false, kEventClaimParseFailed,
            kReasonJsonObjectRequired);
    const QJsonObject answer = document.object();
    const QString message = API::Read::text(answer.value(QStringLiteral("msg")));
    const QJsonObject data = API::Read::object(answer.value(QStringLiteral("data")));
    const bool granted = API::Read::flag(data.value(QStringLiteral("success")));
    qint64 remainingSeconds = API::Read::int64(data.value(QStringLiteral("remaining_time")));

    // A success message with success granted claims the plan and starts a foreground fetch. A
    // success message without it reports unavailability with remaining_time, which may be 0.
    if (isSuccessMessage(message)) {
        if (granted) {
            emit freeSubscriptionClaimed();
            if (sessionUnchanged())
                fetchNodesFromApi(false);
            return true;
        }
        logSubscriptionRefresh(m_fetchGeneration, false, kEventClaimRejected, kReasonClaimUnavailable);
        emit freeSubscriptionClaimUnavailable(remainingSeconds);
        return false;
    }

    // When data gives no positive remaining_time, the count is taken from the message; "wait 30
    // seconds" gives 30.
    if (remainingSeconds <= 0) {
        const QRegularExpressionMatch match = secondsInMessagePattern().match(message);
        bool ok = false;
        const qint64 seconds = match.hasMatch() ? match.captured(1).toLongLong(&ok, 10) : 0;
        if (ok)
            remainingSeconds = seconds;
    }
    // A positive wait counts as a cooldown rather than a failure.
    if (remainingSeconds > 0) {
        logSubscriptionRefresh(m_fetchGeneration, false, kEventClaimRejected, kReasonCooldown,
            {{QStringLiteral("remainingSeconds"), remainingSeconds}, {kBackendMessage, message}});
        emit freeSubscriptionClaimUnavailable(remainingSeconds);
        return false;
    }
    logSubscriptionRefresh(m_fetchGeneration, false, kEventClaimFailed, kReasonBackendRejected,
        {{kBackendMessage, message}});
    emit freeSubscriptionClaimFailed(message.isEmpty() ? kClaimFailed : message);
    return false;
}

// ---------------------------------------------------------------------------
// Tiers, tags and usability

QString SubscribeHandler::subscriptionUrlAt(int index) const
{
    if (index < 0 || std::size_t(index) >= m_displayableSubscriptions.size())
        return {};
    return subscriptionUrlText(m_displayableSubscriptions[std::size_t(index)].token);
}

QString SubscribeHandler::subscriptionTier(int index) const
{
    if (index < 0 || std::size_t(index) >= m_displayableSubscriptions.size())
        return {};
    return planTierName(planTier(m_displayableSubscriptions[std::size_t(index)]));
}

// The cache, which also covers older URLs, is tried first; then the displayed list. An unknown URL
// gives empty.
QString SubscribeHandler::tierForSubscriptionUrl(const QString &subscriptionUrl) const
{
    if (subscriptionUrl.isEmpty())
        return {};
    const auto cached = m_tierByUrl.constFind(subscriptionUrl);
    if (cached != m_tierByUrl.cend())
        return *cached;
    for (const API::UserSubscribeItem &item : m_displayableSubscriptions) {
        if (subscriptionUrlText(item.token) == subscriptionUrl)
            return planTierName(planTier(item));
    }
    return {};
}

// Matches on the token taken from the URL, searching the displayed list before the snapshot; 0
// means not found.
qint64 SubscribeHandler::subscriptionIdForUrl(const QString &subscriptionUrl) const
{
    const QString token = tokenFromSubscriptionUrl(subscriptionUrl);
    if (token.isEmpty())
        return 0;
    for (const auto *list : {&m_displayableSubscriptions, &m_connectionValidationSnapshot}) {
        for (const API::UserSubscribeItem &item : *list) {
            if (item.token == token)
                return item.id;
        }
    }
    return 0;
}

qint64 SubscribeHandler::cachedSubscriptionIdForUrl(const QString &subscriptionUrl) const
{
    // The cached id, which also covers older URLs, wins; the list search gives the fallback, and
    // it runs on every call.
    return m_subscriptionIdByUrl.value(subscriptionUrl, subscriptionIdForUrl(subscriptionUrl));
}

QString SubscribeHandler::subscriptionIdStringForUrl(const QString &subscriptionUrl) const
{
    const qint64 id = subscriptionIdForUrl(subscriptionUrl);
    return id >= 1 ? QString::number(id) : QString();
}

// Searches only the displayed items, so the result is the URL of the item's current token.
QString SubscribeHandler::subscriptionUrlForIdString(const QString &subscriptionId) const
{
    const qint64 id = parsedId(subscriptionId);
    if (id < 1)
        return {};
    for (const API::UserSubscribeItem &item : m_displayableSubscriptions) {
        if (item.id == id && !item.token.isEmpty())
            return subscriptionUrlText(item.token);
    }
    return {};
}

QStringList SubscribeHandler::selectableTagsForSubscription(
    const QString &subscriptionUrl, const QStringList &tags) const
{
    if (subscriptionUrl.isEmpty() || tags.isEmpty())
        return {};
    // An unknown tier gives mode 0 and the tier filter decides what that keeps.
    return filterTagsByTier(tags, tierFilterMode(tierForSubscriptionUrl(subscriptionUrl)));
}

// Picks the tags automatic routing may use. A free tier takes only free-group tags. Otherwise
// SVIP-group tags win when the plan is SVIP, then VIP-group tags, then standard ones. Trial plans
// never count as SVIP, and repeated or unusable tags are skipped.
QStringList SubscribeHandler::autoRouteTagsForSubscription(
    const QString &subscriptionUrl, const QStringList &tags) const
{
    if (subscriptionUrl.isEmpty())
        return {};
    bool svip = false;
    // The SVIP flag comes from the cache first, so older URLs keep the flag of their subscription.
    const auto cached = m_svipByUrl.constFind(subscriptionUrl);
    if (cached != m_svipByUrl.cend()) {
        svip = *cached;
    } else {
        for (const API::UserSubscribeItem &item : m_displayableSubscriptions) {
            if (subscriptionUrlText(item.token) == subscriptionUrl) {
                svip = planTier(item) == kPlanTierVip && isSvipPlanName(item.subscribe.name);
                break;
            }
        }
    }
    const QString tier = tierForSubscriptionUrl(subscriptionUrl);
    if (tags.isEmpty() || (tier != kTierFree && tier != kTierTrial && tier != kTierVip))
        return {};
    if (tier == kTierTrial)
        svip = false;

    QStringList freeTags;
    QStringList svipTags;
    QStringList vipTags;
    QStringList standardTags;
    QSet<QString> taken;
    for (const QString &tag : tags) {
        if (taken.contains(tag))
            continue;
        const RouteGroup group = parseRouteTag(tag);
        if (!isUsableRouteGroup(tag, group))
            continue;
        taken.insert(tag);
        if (tier == kTierFree) {
            if (group.tier == kGroupTierFree)
                freeTags.append(tag);
        } else if (group.tier == kGroupTierSvip) {
            if (svip)
                svipTags.append(tag);
        } else if (group.tier == kGroupTierVip) {
            vipTags.append(tag);
        } else if (group.tier == kGroupTierStandard) {
            standardTags.append(tag);
        }
    }
    if (tier == kTierFree)
        return freeTags;
    if (!svipTags.isEmpty())
        return svipTags;
    return vipTags.isEmpty() ? standardTags : vipTags;
}

QStringList SubscribeHandler::routeTagsForSubscription(
    const QString &subscriptionUrl, const QStringList &availableTags) const
{
    // The subscription's current URL is preferred when its routes are stored. Stored tags are then
    // narrowed to the groups of availableTags; with nothing stored, availableTags are used as they
    // are.
    const qint64 id = cachedSubscriptionIdForUrl(subscriptionUrl);
    const QString canonicalUrl = id >= 1 ? subscriptionUrlForIdString(QString::number(id)) : QString();
    const SubscriptionHandler *store = SubscriptionHandler::instance();
    const bool canonicalStored = !canonicalUrl.isEmpty()
        && store->subscriptionNames().contains(canonicalUrl);
    const QString storedKey = canonicalStored ? canonicalUrl : subscriptionUrl;
    const QStringList candidates = store->subscriptionNames().contains(storedKey)
        ? filterTagsByGroupKeys(store->outboundsFor(storedKey).tags, availableTags)
        : availableTags;
    return autoRouteTagsForSubscription(
        canonicalUrl.isEmpty() ? subscriptionUrl : canonicalUrl, candidates);
}

// A positive id wins over the URL for matching. After a load the snapshot is the list that counts,
// and a subscription absent from it fails verification. Before any load, a miss reports no issue.
QString SubscribeHandler::connectionUsabilityIssueForSubscription(
    const QString &subscriptionUrl, qlonglong subscriptionId) const
{
    if (subscriptionUrl.isEmpty() && subscriptionId <= 0)
        return SubscriptionIssue::unavailable;

    // Once a list is authoritative, a subscription it does not hold may not
    // be used; before that nothing is known against it.
    const std::vector<API::UserSubscribeItem> *list = &m_displayableSubscriptions;
    QString missing = m_hasFetchedNodes ? SubscriptionIssue::verifyFailed : QString();
    if (m_connectionValidationSnapshotLoaded) {
        if (m_connectionValidationSnapshot.empty())
            return SubscriptionIssue::verifyFailed;
        list = &m_connectionValidationSnapshot;
        missing = SubscriptionIssue::verifyFailed;
    }

    const API::UserSubscribeItem *found = nullptr;
    for (const API::UserSubscribeItem &item : *list) {
        if (subscriptionId >= 1 ? item.id == subscriptionId
                                : subscriptionUrlText(item.token) == subscriptionUrl) {
            found = &item;
            break;
        }
    }
    if (!found)
        return missing;
    // Here only statuses 0 to 2 are accepted, and an item without a token is unavailable.
    if (found->token.isEmpty() || found->status < 0 || found->status > 2)
        return SubscriptionIssue::unavailable;
    if (isExpired(*found, QDateTime::currentMSecsSinceEpoch()))
        return SubscriptionIssue::expired;
    if (!hasTrafficLeft(*found))
        return SubscriptionIssue::noRemainingTraffic;
    return {};
}

QString SubscribeHandler::connectionUsabilityIssueForSubscription(
    const QString &subscriptionUrl) const
{
    return connectionUsabilityIssueForSubscription(subscriptionUrl, 0);
}

QString SubscribeHandler::connectionUsabilityIssueForSubscriptionIdString(
    const QString &subscriptionUrl, const QString &subscriptionId) const
{
    return connectionUsabilityIssueForSubscription(subscriptionUrl, parsedId(subscriptionId));
}

bool SubscribeHandler::isSubscriptionUsableForConnection(const QString &subscriptionUrl) const
{
    return connectionUsabilityIssueForSubscription(subscriptionUrl).isEmpty();
}

// Decides whether a running connection must end. It answers only from a loaded snapshot, and a
// subscription missing from it never ends the connection; the usability check above treats a miss
// differently.
QString SubscribeHandler::connectionTerminationIssueForSubscription(
    const QString &subscriptionUrl, qlonglong subscriptionId) const
{
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    if (!m_connectionValidationSnapshotLoaded || now <= 0)
        return {};
    QString token;
    if (subscriptionId < 1) {
        token = tokenFromSubscriptionUrl(subscriptionUrl);
        if (token.isEmpty())
            return {};
    }
    const auto match = std::find_if(m_connectionValidationSnapshot.cbegin(),
        m_connectionValidationSnapshot.cend(), [&](const API::UserSubscribeItem &item) {
            return subscriptionId >= 1 ? item.id == subscriptionId : item.token == token;
        });
    if (match == m_connectionValidationSnapshot.cend())
        return {};
    if (isExpired(*match, now))
        return SubscriptionIssue::expired;
    // A running connection ends on spent traffic only when the counters are
    // trustworthy.
    if (match->traffic > 0 && match->download >= 0 && match->upload >= 0
        && !hasTrafficLeft(*match))
        return SubscriptionIssue::noRemainingTraffic;
    return {};
}

QString SubscribeHandler::connectionTerminationIssueForSubscription(
    const QString &subscriptionUrl) const
{
    return connectionTerminationIssueForSubscription(subscriptionUrl, 0);
}

// ---------------------------------------------------------------------------
// Remembered route selections

bool SubscribeHandler::sessionIsCurrent() const
{
    return !m_auth->token().isEmpty() && m_accountGeneration == m_auth->sessionGeneration();
}

// The key has the form Service/Selections/<account>/<id>. It is empty when the session is stale,
// the account or id is unknown, or the auth handler's user id no longer matches.
QString SubscribeHandler::selectionSettingsKey(const QString &subscriptionUrl) const
{
    const qint64 id = cachedSubscriptionIdForUrl(subscriptionUrl);
    if (!sessionIsCurrent() || m_accountId.isEmpty() || id < 1
        || accountIdFromUserId(m_auth->userId()) != m_accountId)
        return {};
    return kSelectionsPrefix + m_accountId + u'/' + QString::number(id);
}

// Without a key, the choice is held in memory only while signed in with no account id known, both
// here and in the auth handler; any other keyless case drops it. The revision rises for every kept
// choice.
void SubscribeHandler::rememberSelection(const QString &subscriptionUrl, const QString &value)
{
    const QString key = selectionSettingsKey(subscriptionUrl);
    if (!key.isEmpty()) {
        QSettings settings = appSettings();
        settings.setValue(key, value);
        settings.sync();
    } else {
        // Signed in, but the account id is not known yet: held until it is.
        const qint64 id = cachedSubscriptionIdForUrl(subscriptionUrl);
        if (!sessionIsCurrent() || !m_accountId.isEmpty()
            || !accountIdFromUserId(m_auth->userId()).isEmpty() || id < 1)
            return;
        m_pendingSelections.insert(id, value);
    }
    ++m_rememberedSelectionRevision;
    emit rememberedSelectionChanged();
}

void SubscribeHandler::rememberAutoSelection(const QString &subscriptionUrl)
{
    rememberSelection(subscriptionUrl, kAutoSelection);
}

void SubscribeHandler::rememberTagSelection(const QString &subscriptionUrl, const QString &tag)
{
    // The free tier always routes automatically.
    if (tierForSubscriptionUrl(subscriptionUrl) == kTierFree)
        return;
    // Only a tag selectable for this subscription's tier is remembered.
    if (!selectableTagsForSubscription(subscriptionUrl, {tag}).contains(tag))
        return;
    const QString key = routeGroupKeyForTag(tag);
    if (key.isEmpty())
        return;
    // The group is remembered, not the server: a later pick may take
    // another route of the same group.
    rememberSelection(subscriptionUrl, kClusterPrefix + key);
}

// Reads the stored choice when a key exists; otherwise it reads the held choice, under the same
// conditions rememberSelection uses for holding it.
QString SubscribeHandler::rememberedSelection(const QString &subscriptionUrl) const
{
    const QString key = selectionSettingsKey(subscriptionUrl);
    if (!key.isEmpty())
        return appSettings().value(key).toString();
    if (!sessionIsCurrent() || !m_accountId.isEmpty()
        || !accountIdFromUserId(m_auth->userId()).isEmpty())
        return {};
    return m_pendingSelections.value(cachedSubscriptionIdForUrl(subscriptionUrl));
}

// Turns the remembered choice into a tag. A free tier, no choice or the auto marker picks
// automatically. A group choice picks within the group, preferring VIP, and falls back to
// automatic when the group has no selectable tag. Any other value is used as a tag only while it
// is still selectable. *automatic tells which path was taken.
QString SubscribeHandler::resolveRememberedSelection(
    const QString &subscriptionUrl, const QStringList &tags, bool *automatic) const
{
    if (automatic)
        *automatic = false;
    const QStringList selectable = selectableTagsForSubscription(subscriptionUrl, tags);
    if (selectable.isEmpty())
        return {};
    const auto automaticPick = [&] {
        if (automatic)
            *automatic = true;
        return randomElement(autoRouteTagsForSubscription(subscriptionUrl, tags));
    };
    const QString value = rememberedSelection(subscriptionUrl);
    if (tierForSubscriptionUrl(subscriptionUrl) == kTierFree || value.isEmpty()
        || value == kAutoSelection)
        return automaticPick();
    if (value.startsWith(kClusterPrefix)) {
        const QStringList inGroup =
            filterTagsByCluster(selectable, value.mid(kClusterPrefix.size()));
        return inGroup.isEmpty() ? automaticPick() : randomTagPreferringVip(inGroup);
    }
    return selectable.contains(value) ? value : automaticPick();
}

// A free tier always counts as automatic, whatever is stored.
bool SubscribeHandler::rememberedAutoForSubscription(const QString &subscriptionUrl) const
{
    if (tierForSubscriptionUrl(subscriptionUrl) == kTierFree)
        return true;
    const QString value = rememberedSelection(subscriptionUrl);
    return value.isEmpty() || value == kAutoSelection;
}

// Returns the remembered group only while it still has a selectable stored tag. A stored plain tag
// gives its own group.
QString SubscribeHandler::rememberedClusterForSubscription(const QString &subscriptionUrl) const
{
    if (tierForSubscriptionUrl(subscriptionUrl) == kTierFree)
        return {};
    const QString value = rememberedSelection(subscriptionUrl);
    if (value.isEmpty() || value == kAutoSelection)
        return {};
    if (value.startsWith(kClusterPrefix)) {
        const QString key = value.mid(kClusterPrefix.size());
        const QStringList selectable =
            selectableTagsForSubscription(subscriptionUrl, storedTags(subscriptionUrl));
        return filterTagsByCluster(selectable, key).isEmpty() ? QString() : key;
    }
    return selectableTagsForSubscription(subscriptionUrl, {value}).contains(value)
        ? routeGroupKeyForTag(value)
        : QString();
}

// Gathers choices from both older settings groups into m_selectionMigration and keeps only digest
// keys with a usable value. It then removes all three groups and writes the merged map back, so
// invalid entries are gone.
void SubscribeHandler::removeLegacySubscriptionSettings()
{
    QSettings settings = appSettings();
    settings.beginGroup(kSelectionMigrationGroup);
    const QStringList digests = settings.allKeys();
    for (const QString &digest : digests) {
        const QString value = normalizeSelection(settings.value(digest).toString());
        if (legacyDigestPattern().match(digest).hasMatch() && !value.isEmpty())
            m_selectionMigration.insert(digest, value);
    }
    settings.endGroup();

    // Earlier versions keyed the choice by the Base64url text of the
    // subscription URL; only the token's digest is kept from it.
    settings.beginGroup(kLastSelectionGroup);
    const QStringList encodedUrls = settings.allKeys();
    for (const QString &encodedUrl : encodedUrls) {
        // With AbortOnBase64DecodingErrors a malformed key fails to decode; it gives an empty
        // token and is skipped.
        const auto decoded = QByteArray::fromBase64Encoding(encodedUrl.toLatin1(),
            QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors);
        const QString token =
            tokenFromSubscriptionUrl(decoded ? QString::fromUtf8(decoded.decoded) : QString());
        const QString value = normalizeSelection(settings.value(encodedUrl).toString());
        if (!token.isEmpty() && !value.isEmpty())
            m_selectionMigration.insert(sha256Hex(token), value);
    }
    settings.endGroup();

    for (const QString &group : {kLastSelectionGroup, kSubscriptionTierGroup, kSelectionMigrationGroup})
        settings.remove(group);
    settings.beginGroup(kSelectionMigrationGroup);
    for (auto it = m_selectionMigration.cbegin(); it != m_selectionMigration.cend(); ++it)
        settings.setValue(it.key(), it.value());
    settings.endGroup();
    settings.sync();
    if (settings.status() != QSettings::NoError)
        Logger() << "[Subscribe]: Failed to remove legacy subscription settings";
}

// A held choice wins over a migrated one; when there is still no key, the held choice stays held.
void SubscribeHandler::flushSelection(QSettings &settings, const API::UserSubscribeItem &item)
{
    const QString key = selectionSettingsKey(subscriptionUrlText(item.token));
    const auto pending = m_pendingSelections.find(item.id);
    if (pending != m_pendingSelections.end()) {
        if (!key.isEmpty()) {
            settings.setValue(key, *pending);
            m_pendingSelections.erase(pending);
        }
        return;
    }
    // A legacy choice never overwrites one made with this version.
    const QString legacy = m_selectionMigration.value(sha256Hex(item.token));
    if (!key.isEmpty() && !legacy.isEmpty() && !settings.contains(key))
        settings.setValue(key, legacy);
}

void SubscribeHandler::clearSelectionMigration()
{
    m_selectionMigration.clear();
    QSettings settings = appSettings();
    settings.remove(kSelectionMigrationGroup);
    settings.sync();
}

// Being signed out counts as having no account id. A change from a known id, or to none, resets
// everything.
void SubscribeHandler::handleAccountChanged()
{
    const QString newId =
        m_auth->token().isEmpty() ? QString() : accountIdFromUserId(m_auth->userId());
    if (newId == m_accountId)
        return;
    if (!m_accountId.isEmpty() || newId.isEmpty()) {
        resetSubscriptions();
        return;
    }
    // The account of this session has just become known: write what was
    // held for it.
    m_accountId = newId;
    // The snapshot holds every item, so it is preferred; the displayed list is used only when no
    // snapshot is loaded.
    if (m_connectionValidationSnapshotLoaded)
        indexSubscriptions(m_connectionValidationSnapshot);
    else if (m_hasFetchedNodes)
        indexSubscriptions(m_displayableSubscriptions);
    ++m_rememberedSelectionRevision;
    emit rememberedSelectionChanged();
}

// ---------------------------------------------------------------------------
// Route queries for the interface

QStringList SubscribeHandler::storedTags(const QString &subscriptionUrl) const
{
    if (subscriptionUrl.isEmpty())
        return {};
    return SubscriptionHandler::instance()->outboundsFor(subscriptionUrl).tags;
}

// Returns the displayed item only when it is usable now and has a token; every other case gives
// nullptr.
const API::UserSubscribeItem *SubscribeHandler::usableItemAt(int index) const
{
    if (index < 0 || std::size_t(index) >= m_displayableSubscriptions.size())
        return nullptr;
    const API::UserSubscribeItem &item = m_displayableSubscriptions[std::size_t(index)];
    if (!isUsableSubscribeItem(item) || item.token.isEmpty())
        return nullptr;
    return &item;
}

QVariantMap SubscribeHandler::getSubscription(int index) const
{
    if (index < 0 || std::size_t(index) >= m_displayableSubscriptions.size())
        return {};
    const API::UserSubscribeItem &item = m_displayableSubscriptions[std::size_t(index)];
    const API::UserSubscribePlan &plan = item.subscribe;
    const QString url = subscriptionUrlText(item.token);
    const int tier = planTier(item);
    // Ids are given both as numbers and as strings. replacement is converted from cents to
    // currency units, so 990 becomes 9.9. node_count counts route groups, not tags.
    return {
        {QStringLiteral("id"), item.id},
        {QStringLiteral("id_string"), item.id >= 1 ? QString::number(item.id) : QString()},
        {QStringLiteral("name"), plan.name},
        {QStringLiteral("token"), item.token},
        {QStringLiteral("traffic"), double(item.traffic)},
        {QStringLiteral("download"), double(item.download)},
        {QStringLiteral("upload"), double(item.upload)},
        {QStringLiteral("has_remaining_traffic"), hasTrafficLeft(item)},
        {QStringLiteral("expire_time"), interfaceTime(item.expire_time)},
        {QStringLiteral("reset_time"), interfaceTime(item.reset_time)},
        {QStringLiteral("replacement"), double(plan.replacement) / 100},
        {QStringLiteral("device_limit"), plan.device_limit},
        {QStringLiteral("reset_cycle"), plan.reset_cycle},
        {QStringLiteral("renewal_reset"), plan.renewal_reset},
        {QStringLiteral("can_reset_traffic"), tier == kPlanTierVip && plan.replacement > 0},
        {QStringLiteral("node_count"), int(buildRouteGroups(storedTags(url)).size())},
        {QStringLiteral("created_at"), interfaceTime(item.created_at)},
        {QStringLiteral("subscribe_id"), item.subscribe_id},
        {QStringLiteral("subscribe_id_string"), item.subscribe_id_string},
        {QStringLiteral("tier"), planTierName(tier)},
        {kUrl, url},
    };
}

bool SubscribeHandler::subscriptionTierIsFree(int index) const
{
    return index >= 0 && std::size_t(index) < m_displayableSubscriptions.size()
        && planTier(m_displayableSubscriptions[std::size_t(index)]) == kPlanTierFree;
}

QVariantMap SubscribeHandler::routeGroupForTag(const QString &tag) const
{
    // A tag whose parsed group has no name gives an empty map.
    const RouteGroup group = parseRouteTag(tag);
    if (group.name.isEmpty())
        return {};
    return {
        {QStringLiteral("clusterKey"), routeGroupKey(group)},
        {QStringLiteral("groupId"), group.tier},
        {QStringLiteral("groupLabel"), group.label},
        {QStringLiteral("groupTranslationKey"), group.translationKey},
        {QStringLiteral("section"), group.tier},
    };
}

QVariantList SubscribeHandler::getNodes(int subscriptionIndex) const
{
    const QString url = subscriptionUrlAt(subscriptionIndex);
    if (url.isEmpty())
        return {};
    // A free plan uses VIP mode, so its entries show the paid groups and are then disabled.
    const int tier = planTier(m_displayableSubscriptions[std::size_t(subscriptionIndex)]);
    // A free subscription lists the paid route groups, disabled: it routes
    // automatically over its own FREE routes.
    const int mode = tier == kPlanTierFree ? kPlanTierVip : tier;
    QVariantList groups = buildRouteGroups(filterTagsByTier(storedTags(url), mode));
    std::stable_sort(groups.begin(), groups.end(), compareNodeEntries);
    if (tier == kPlanTierFree) {
        for (QVariant &entry : groups) {
            QVariantMap map = entry.toMap();
            map.insert(QStringLiteral("enabled"), false);
            entry = map;
        }
    }
    return groups;
}

QVariantList SubscribeHandler::getNodesForAvailableTags(
    int subscriptionIndex, const QStringList &availableTags) const
{
    const QString url = subscriptionUrlAt(subscriptionIndex);
    if (url.isEmpty())
        return {};
    const int tier = planTier(m_displayableSubscriptions[std::size_t(subscriptionIndex)]);
    // A free plan ignores availableTags and lists the same disabled paid groups as getNodes.
    if (tier == kPlanTierFree)
        return getNodes(subscriptionIndex);
    const QStringList tags = filterTagsByGroupKeys(storedTags(url), availableTags);
    QVariantList groups = buildRouteGroups(filterTagsByTier(tags, tier));
    std::stable_sort(groups.begin(), groups.end(), compareNodeEntries);
    return groups;
}

QString SubscribeHandler::clusterForTag(int subscriptionIndex, const QString &tag) const
{
    const QString url = subscriptionUrlAt(subscriptionIndex);
    // The tag must be both stored for the subscription and selectable for its tier.
    if (tag.isEmpty() || url.isEmpty() || !storedTags(url).contains(tag)
        || !selectableTagsForSubscription(url, {tag}).contains(tag))
        return {};
    return routeGroupKeyForTag(tag);
}

QString SubscribeHandler::randomTagForCluster(int subscriptionIndex, const QString &cluster) const
{
    const QString url = subscriptionUrlAt(subscriptionIndex);
    if (!usableItemAt(subscriptionIndex) || url.isEmpty())
        return {};
    return randomSelectableTagOfCluster(url, storedTags(url), cluster);
}

QString SubscribeHandler::randomAvailableTagForCluster(
    int subscriptionIndex, const QString &cluster, const QStringList &availableTags) const
{
    const QString url = subscriptionUrlAt(subscriptionIndex);
    if (!usableItemAt(subscriptionIndex) || url.isEmpty())
        return {};
    return randomSelectableTagOfCluster(
        url, filterTagsByGroupKeys(storedTags(url), availableTags), cluster);
}

QString SubscribeHandler::randomSelectableTagOfCluster(
    const QString &subscriptionUrl, const QStringList &tags, const QString &cluster) const
{
    // A free tier has no manual group choice.
    if (tierForSubscriptionUrl(subscriptionUrl) == kTierFree)
        return {};
    const QStringList inGroup =
        filterTagsByCluster(selectableTagsForSubscription(subscriptionUrl, tags), cluster);
    return inGroup.isEmpty() ? QString() : randomTagPreferringVip(inGroup);
}

QString SubscribeHandler::randomTagForSubscription(int subscriptionIndex) const
{
    const QString url = subscriptionUrlAt(subscriptionIndex);
    if (!usableItemAt(subscriptionIndex) || url.isEmpty())
        return {};
    return randomElement(autoRouteTagsForSubscription(url, storedTags(url)));
}

QString SubscribeHandler::randomAvailableTagForSubscription(
    int subscriptionIndex, const QStringList &availableTags) const
{
    const QString url = subscriptionUrlAt(subscriptionIndex);
    if (!usableItemAt(subscriptionIndex) || url.isEmpty())
        return {};
    return randomElement(routeTagsForSubscription(url, availableTags));
}

bool SubscribeHandler::hasAvailableRouteForSubscription(int subscriptionIndex) const
{
    const QString url = subscriptionUrlAt(subscriptionIndex);
    if (!usableItemAt(subscriptionIndex) || url.isEmpty())
        return false;
    // True when the remembered choice, or an automatic pick, finds some tag.
    return !resolveRememberedSelection(url, storedTags(url)).isEmpty();
}

QString SubscribeHandler::clusterFlagIconPath(const QString &cluster) const
{
    const QString code = normalizeCountryCode(routeGroupNameForKey(cluster));
    if (code.isEmpty())
        return {};
    // The flag path is built from the normalized code as normalizeCountryCode returns it.
    return QStringLiteral("qrc:/flags/") + code + QStringLiteral(".png");
}

QString SubscribeHandler::clusterDisplayName(const QString &cluster, const QString &language) const
{
    const QString name = routeGroupNameForKey(cluster);
    // For "en", the group name is first tried as a Chinese country name. Otherwise it goes through
    // its code to the localized name, and the raw name is kept when nothing matches.
    if (language == QLatin1String("en")) {
        const QString english = countryEnglishName(countryCodeForChineseName(name));
        if (!english.isEmpty())
            return english;
    }
    const QString code = normalizeCountryCode(name).toUpper();
    if (code.isEmpty())
        return name;
    const bool chinese = language == QLatin1String("zh") || language.startsWith(QLatin1String("zh-"));
    const QString localised = chinese ? countryChineseName(code) : countryEnglishName(code);
    return localised.isEmpty() ? name : localised;
}
