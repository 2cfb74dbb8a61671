/*
 * Holds the endpoint pools of the client's services and refreshes them from a remote document.
 * refresh() sends one GET for the configuration path across the configuration hosts. apply()
 * copies each non-empty list of a parsed document into its pool. finishRefresh() clears the
 * running flag and calls each queued waiter whose context is still alive. whenReady() uses
 * m_refreshing, m_lastFetch and m_applied to decide whether a caller runs at once or waits for a
 * fetch.
 */
#include "remoteConfig.h"

#include "apiClient.h"
#include "appSettings.h"
#include "buildConfig.h"
#include "logger/logStream.h"

#include <QUrl>

namespace {

constexpr auto kConfigPath = "/korvanta.json";

constexpr auto kKeyConfigDomains = "network/preferred/configDomains";
constexpr auto kKeyApiDomains = "network/preferred/apiDomains";
constexpr auto kKeyVersionUrls = "network/preferred/versionUrls";
constexpr auto kKeyLogUploadUrls = "network/preferred/logUploadUrls";
constexpr auto kKeySubplanUrls = "network/preferred/subplanUrls";

// Entries of earlier versions, which cached the document on disk.
constexpr const char *kLegacyKeys[] = {"network/remoteConfig", "network/remoteConfigPath",
    "network/preferredApiHost", "subscriptionPresentation"};

constexpr int kFetchTransferTimeoutMs = 15000;
constexpr int kFetchAttemptTimeoutMs = 10000;
// How long after a fetch began whenReady() still runs callers at once, even if that fetch failed.
constexpr qint64 kRecentFetchMs = 30000;

QString tag()
{
    return QStringLiteral("[Network][RemoteConfig]: ");
}

} // namespace

RemoteConfig *RemoteConfig::instance()
{
    // Never destroyed: requests that wait for it may still run while the
    // process winds down.
    static RemoteConfig *const config = new RemoteConfig;
    return config;
}

// Only the configuration hosts start with a built-in list; the other pools are constructed with an
// empty one and are filled by apply().
RemoteConfig::RemoteConfig(QObject *parent)
    : QObject(parent),
      m_configPath(QLatin1String(kConfigPath)),
      m_configDomains(QLatin1String(kKeyConfigDomains), BuildConfig::configurationHosts()),
      m_apiDomains(QLatin1String(kKeyApiDomains), {}),
      m_versionUrls(QLatin1String(kKeyVersionUrls), {}),
      m_logUploadUrls(QLatin1String(kKeyLogUploadUrls), {}),
      m_subplanUrls(QLatin1String(kKeySubplanUrls), {})
{
    // Removes the legacy keys from the settings. A failed sync is only logged, and the object is
    // built anyway.
    QSettings settings = appSettings();
    for (const char *key : kLegacyKeys)
        settings.remove(QLatin1String(key));
    settings.sync();
    if (settings.status() != QSettings::NoError)
        Logger() << tag() << "unable to remove legacy disk caches";
}

std::optional<RemoteConfigDocument> RemoteConfig::parse(const QByteArray &body)
{
    return parseRemoteConfigDocument(body);
}

void RemoteConfig::refresh()
{
    if (m_refreshing)
        return;
    // With nothing to fetch, waiters are released at once, so whenReady() never waits on a fetch
    // that cannot start. m_lastFetch is not started on this path.
    if (m_configPath.isEmpty() || m_configDomains.endpoints().isEmpty()) {
        finishRefresh();
        return;
    }
    m_refreshing = true;
    // The timer starts before sending, so whenReady()'s 30 s window counts from the start of the
    // fetch, not its end.
    m_lastFetch.start();

    // The lambda holds its own copy of the path, so every request it builds for this fetch uses
    // the same path.
    const QString path = m_configPath;
    auto makeRequest = [path](const QString &endpoint) {
        NetworkRequest request;
        request.method = "GET";
        request.url = QUrl(QStringLiteral("https://") + endpoint + path, QUrl::TolerantMode);
        request.transferTimeoutMs = kFetchTransferTimeoutMs;
        request.attemptTimeoutMs = kFetchAttemptTimeoutMs;
        return request;
    };
    // A host that answers with something other than a usable document is
    // passed over like one that does not answer.
    auto accept = [](const NetworkResult &result) {
        // Judging a body means parsing it here; apply() parses it again to use it.
        return !result.error && parse(result.body).has_value();
    };
    ApiClient::sendWithFailover(m_configDomains, makeRequest, accept, this,
        [this](const NetworkResult &result) { apply(result); });
}

void RemoteConfig::apply(const NetworkResult &result)
{
    std::optional<RemoteConfigDocument> document;
    if (!result.error)
        document = parse(result.body);
    // An error or an unusable body leaves every pool and m_applied as they were, but waiters are
    // still released.
    if (!document) {
        Logger() << tag() << "refresh failed, requestId=" << result.requestId;
        finishRefresh();
        return;
    }

    // A list that is empty (key missing or no usable entry) leaves its pool
    // as it was.
    if (!document->apiDomains.isEmpty())
        m_apiDomains.setEndpoints(document->apiDomains);
    if (!document->versionUrls.isEmpty())
        m_versionUrls.setEndpoints(document->versionUrls);
    if (!document->logUploadUrls.isEmpty())
        m_logUploadUrls.setEndpoints(document->logUploadUrls);
    if (!document->paymentReturnUrls.isEmpty())
        m_paymentReturnUrls = document->paymentReturnUrls;
    // The new list is compared with the current one so the signal fires only on a real change. It
    // is emitted after m_applied is set, so handlers see both the new list and the applied state.
    const bool subplanChanged =
        !document->subplanUrls.isEmpty() && document->subplanUrls != m_subplanUrls.endpoints();
    if (subplanChanged)
        m_subplanUrls.setEndpoints(document->subplanUrls);
    m_applied = true;
    if (subplanChanged)
        emit subplanUrlsChanged();
    Logger() << tag() << "applied, requestId=" << result.requestId;
    finishRefresh();
}

void RemoteConfig::finishRefresh()
{
    m_refreshing = false;
    // The list is taken and emptied before any call, so a waiter that calls whenReady() or
    // refresh() adds to a fresh list rather than the one being walked.
    const QList<ReadyCallback> waiters = std::exchange(m_waiters, {});
    for (const ReadyCallback &waiter : waiters) {
        if (waiter.context.alive())
            waiter.function();
    }
}

void RemoteConfig::whenReady(QObject *context, std::function<void()> function)
{
    // Example: if a fetch began 10 s ago and failed, the caller runs now. If it began 40 s ago and
    // nothing was ever applied, the caller is queued and another fetch starts.
    if (!m_refreshing && m_lastFetch.isValid() && m_lastFetch.elapsed() < kRecentFetchMs) {
        function();
        return;
    }
    if (m_applied) {
        function();
        return;
    }
    m_waiters.append(ReadyCallback {ContextGuard(context), std::move(function)});
    // If a fetch is already running, refresh() returns at once and this waiter joins that fetch.
    refresh();
}
