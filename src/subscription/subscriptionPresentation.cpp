/*
 * Fetches the presentation document for the current plan endpoints and holds the lookups built
 * from it. sync derives a cache key from the endpoints and configuration path. When that key
 * changes, sync drops the document and bumps m_generation so that late replies are ignored.
 * ensureLoaded starts at most one failover fetch, spaced by a retry interval, or waits for the
 * remote configuration while there are no endpoints. applyResult installs a newly parsed document
 * and bumps m_revision and emits changed only when it differs.
 */
#include "subscriptionPresentation.h"

#include "logger/logStream.h"
#include "network/apiClient.h"
#include "network/remoteConfig.h"

#include <QCryptographicHash>
#include <QTimer>

#include <algorithm>

namespace {

constexpr int kFetchTimeoutMs = 10000;

const QString kCacheKeyPrefix = QStringLiteral("subscriptionPresentation/");

constexpr char kAppliedLine[] = "[SubscriptionPresentation]: applied, requestId=";
constexpr char kFailedLine[] =
    "[SubscriptionPresentation]: fetch failed, retaining available presentation, requestId=";

NetworkRequest presentationRequest(const QString &endpoint)
{
    NetworkRequest request;
    request.method = "GET";
    request.url = QUrl(endpoint, QUrl::TolerantMode);
    request.headers.insert("Accept", "application/json");
    request.transferTimeoutMs = kFetchTimeoutMs;
    request.attemptTimeoutMs = kFetchTimeoutMs;
    return request;
}

// An endpoint that answers with something other than a valid document is
// passed over like one that does not answer.
bool isAcceptedPresentation(const NetworkResult &result)
{
    return !result.error && parsePresentation(result.body).has_value();
}

} // namespace

QString presentationCacheKey(const QStringList &urls, const QString &configPath)
{
    // No endpoints give an empty key, which sync compares like any other key.
    if (urls.isEmpty())
        return {};
    // Sorting makes the key independent of endpoint order. The SHA-256 hex digest gives a
    // fixed-length key that contains none of the URLs.
    QStringList sorted = urls;
    std::sort(sorted.begin(), sorted.end());
    const QByteArray input = (configPath + u'\n' + sorted.join(u'\n')).toUtf8();
    return kCacheKeyPrefix
        + QString::fromLatin1(QCryptographicHash::hash(input, QCryptographicHash::Sha256).toHex());
}

SubscriptionPresentation *SubscriptionPresentation::instance()
{
    static SubscriptionPresentation presentation(RemoteConfig::instance());
    return &presentation;
}

SubscriptionPresentation::SubscriptionPresentation(RemoteConfig *remoteConfig, QObject *parent)
    : QObject(parent), m_remoteConfig(remoteConfig)
{
    connect(m_remoteConfig, &RemoteConfig::subplanUrlsChanged, this, [this] {
        sync();
        // From the event loop, once the configuration has been applied whole.
        QTimer::singleShot(0, this, &SubscriptionPresentation::ensureLoaded);
    });
    // Run once here so that m_cacheKey matches the configuration before any lookup.
    sync();
}

QString SubscriptionPresentation::currentCacheKey() const
{
    return presentationCacheKey(
        m_remoteConfig->subplanUrls().endpoints(), m_remoteConfig->configPath());
}

void SubscriptionPresentation::sync()
{
    const QString key = currentCacheKey();
    if (key == m_cacheKey)
        return;
    // Another set of endpoints: what we hold belongs to the old one, and a
    // fetch still running for it no longer counts.
    m_cacheKey = key;
    // Replies captured under the old generation fail the check in applyResult.
    ++m_generation;
    m_fetchInFlight = false;
    m_loaded = false;
    m_lastFetch.invalidate();
    // changed is emitted only when a document was actually dropped.
    const bool hadDocument = !m_lookups.document().isEmpty();
    m_lookups = PresentationLookups();
    if (hadDocument) {
        ++m_revision;
        emit changed();
    }
}

void SubscriptionPresentation::ensureLoaded()
{
    sync();
    if (!m_remoteConfig->subplanUrls().endpoints().isEmpty()) {
        if (m_fetchInFlight || m_loaded)
            return;
        // A new fetch waits until m_retryIntervalMs has passed since m_lastFetch was last started.
        if (m_lastFetch.isValid() && m_lastFetch.elapsed() < m_retryIntervalMs)
            return;
        m_fetchInFlight = true;
        m_lastFetch.start();
        // Captured by value so the reply can tell whether sync moved on while it was pending.
        const quint64 generation = m_generation;
        const QString cacheKey = m_cacheKey;
        ApiClient::sendWithFailover(m_remoteConfig->subplanUrls(), presentationRequest,
            isAcceptedPresentation, this, [this, generation, cacheKey](const NetworkResult &result) {
                applyResult(generation, cacheKey, result);
            });
        return;
    }
    // No endpoints yet: one continuation waits for the remote configuration.
    if (m_waitingForRemoteConfig)
        return;
    m_waitingForRemoteConfig = true;
    const QElapsedTimer &lastRefresh = m_remoteConfig->lastFetch();
    // The remote configuration is refreshed only when it was never fetched or is older than
    // kRemoteConfigStaleMs.
    if (!lastRefresh.isValid() || lastRefresh.elapsed() > kRemoteConfigStaleMs)
        m_remoteConfig->refresh();
    m_remoteConfig->whenReady(this, [this] {
        m_waitingForRemoteConfig = false;
        // If the ready configuration still has no endpoints, nothing is retried here; a later
        // subplanUrlsChanged or ensureLoaded call tries again.
        if (!m_remoteConfig->subplanUrls().endpoints().isEmpty())
            ensureLoaded();
    });
}

void SubscriptionPresentation::applyResult(
    quint64 generation, const QString &cacheKey, const NetworkResult &result)
{
    // The key is also recomputed now, because the endpoints may have changed before sync has run.
    if (generation != m_generation || currentCacheKey() != cacheKey)
        return;
    m_fetchInFlight = false;
    // Restarting the timer on the reply makes the retry interval count from the end of the fetch.
    m_lastFetch.start();

    std::optional<ParsedPresentation> parsed;
    // The body is parsed again, because the parse done by isAcceptedPresentation is not kept.
    if (!result.error)
        parsed = parsePresentation(result.body);
    // The current lookups stay and m_loaded stays false, so a later ensureLoaded retries once the
    // interval has passed.
    if (!parsed) {
        Logger() << kFailedLine << result.requestId;
        return;
    }
    m_loaded = true;
    // An identical document leaves the lookups and m_revision unchanged and emits nothing.
    if (parsed->document != m_lookups.document()) {
        m_lookups = PresentationLookups(std::move(*parsed));
        ++m_revision;
        emit changed();
    }
    Logger() << kAppliedLine << result.requestId;
}

int planOrder(const SubscriptionPresentation &presentation, const API::UserSubscribeItem &item)
{
    return planOrder(presentation.lookups(), item);
}

void sortByPlanOrder(
    const SubscriptionPresentation &presentation, std::vector<API::UserSubscribeItem> &items)
{
    sortByPlanOrder(presentation.lookups(), items);
}
