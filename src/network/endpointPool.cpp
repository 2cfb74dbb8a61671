/*
 * Keeps a pool's endpoint list, its pinned endpoint and the time of each endpoint's latest
 * failure, and derives from these the order in which callers try endpoints. The constructor
 * restores the pin from settings as a digest, and setEndpoints resolves that digest against the
 * list by hashing each entry. markSuccess and markFailure update the marks and the pin as replies
 * arrive, setEndpoints drops the marks of endpoints no longer listed, and orderedEndpoints only
 * reads them.
 */
#include "endpointPool.h"

#include "appSettings.h"
#include "logger/logStream.h"

#include <QCryptographicHash>
#include <QRegularExpression>

#include <algorithm>

namespace {

constexpr auto kDigestPrefix = "sha256:";

const QRegularExpression &digestPattern()
{
    static const QRegularExpression pattern(QStringLiteral("^sha256:[0-9a-f]{64}$"));
    return pattern;
}

} // namespace

EndpointPool::EndpointPool(const QString &settingsKey, const QStringList &endpoints)
    : m_settingsKey(settingsKey)
{
    QSettings settings = appSettings();
    const QString stored = settings.value(m_settingsKey).toString();
    if (!stored.isEmpty()) {
        // A well-formed digest is kept, a malformed digest is erased, and anything else is taken
        // as endpoint text and rewritten as its digest.
        if (digestPattern().match(stored).hasMatch()) {
            m_pinnedDigest = stored;
        } else if (stored.startsWith(QLatin1String(kDigestPrefix))) {
            settings.remove(m_settingsKey);
            settings.sync();
        } else {
            // Earlier versions stored the endpoint itself.
            m_pinnedDigest = endpointDigest(stored);
            settings.setValue(m_settingsKey, m_pinnedDigest);
            settings.sync();
        }
        if (settings.status() != QSettings::NoError)
            Logger() << "[Network][EndpointPool]: unable to migrate legacy endpoint preference";
    }
    // Failure marks are readings of this timer, in ms since the pool was built.
    m_timer.start();
    setEndpoints(endpoints);
}

QString EndpointPool::endpointDigest(const QString &endpoint)
{
    return QLatin1String(kDigestPrefix)
        + QString::fromLatin1(
            QCryptographicHash::hash(endpoint.toUtf8(), QCryptographicHash::Sha256).toHex());
}

void EndpointPool::setEndpoints(const QStringList &endpoints)
{
    QStringList list;
    for (const QString &entry : endpoints) {
        const QString trimmed = entry.trimmed();
        if (!trimmed.isEmpty() && !list.contains(trimmed))
            list.append(trimmed);
    }
    m_endpoints = list;

    // The pin is found only by hashing each listed endpoint; with no match it is unset in memory
    // while its digest is kept.
    m_pinnedEndpoint.clear();
    if (!m_pinnedDigest.isEmpty()) {
        for (const QString &endpoint : std::as_const(m_endpoints)) {
            if (endpointDigest(endpoint) == m_pinnedDigest) {
                m_pinnedEndpoint = endpoint;
                break;
            }
        }
    }

    // Marks of endpoints no longer listed are dropped, so a re-added endpoint starts unmarked.
    for (auto it = m_failureMarks.begin(); it != m_failureMarks.end();) {
        if (m_endpoints.contains(it.key()))
            ++it;
        else
            it = m_failureMarks.erase(it);
    }
}

QStringList EndpointPool::orderedEndpoints() const
{
    QStringList healthy;
    QStringList failed;
    for (const QString &endpoint : m_endpoints)
        (m_failureMarks.contains(endpoint) ? failed : healthy).append(endpoint);

    const qsizetype pinnedIndex = healthy.indexOf(m_pinnedEndpoint);
    if (!m_pinnedEndpoint.isEmpty() && pinnedIndex > 0)
        healthy.move(pinnedIndex, 0);

    // For example, endpoints a, b, c, d with a failed at 200 ms, c failed at 500 ms and b pinned
    // come out as b, d, a, c.
    std::stable_sort(failed.begin(), failed.end(), [this](const QString &a, const QString &b) {
        return m_failureMarks.value(a) < m_failureMarks.value(b);
    });
    return healthy + failed;
}

void EndpointPool::markSuccess(const QString &endpoint)
{
    if (!m_endpoints.contains(endpoint))
        return;
    m_failureMarks.remove(endpoint);
    // An endpoint that is already pinned only has its mark cleared, and settings are not written
    // again.
    if (endpoint == m_pinnedEndpoint)
        return;
    m_pinnedEndpoint = endpoint;
    m_pinnedDigest = endpointDigest(endpoint);
    QSettings settings = appSettings();
    settings.setValue(m_settingsKey, m_pinnedDigest);
}

void EndpointPool::markFailure(const QString &endpoint)
{
    if (!m_endpoints.contains(endpoint))
        return;
    m_failureMarks.insert(endpoint, m_timer.elapsed());
}
