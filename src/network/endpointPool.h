#pragma once

#include <QElapsedTimer>
#include <QHash>
#include <QString>
#include <QStringList>

// The interchangeable endpoints of one remote service (host names, host:port
// or whole URLs; compared as exact texts) and the order in which to try them:
// endpoints without a failure mark first, the pinned one at their head, then
// the failed ones, the one whose latest failure lies furthest back first.
//
// The pinned endpoint is the one that last worked; it survives restarts as a
// SHA-256 digest under the pool's settings key, so the settings file never
// names an endpoint. Failure marks live only as long as the process.
class EndpointPool {
public:
    EndpointPool(const QString &settingsKey, const QStringList &endpoints);

    EndpointPool(const EndpointPool &) = delete;
    EndpointPool &operator=(const EndpointPool &) = delete;

    // "sha256:" and 64 lower-case hex digits of the endpoint's UTF-8 text.
    static QString endpointDigest(const QString &endpoint);

    // Replaces the list: entries trimmed, empty ones and repeats dropped.
    // A pin whose endpoint is not in the list stays stored and is found again
    // when a later list holds it.
    void setEndpoints(const QStringList &endpoints);

    QStringList orderedEndpoints() const;

    // Clears the endpoint's failure mark and pins it (stored at once).
    void markSuccess(const QString &endpoint);
    // Marks the endpoint as failed now; a failure never unpins.
    void markFailure(const QString &endpoint);

    QStringList endpoints() const { return m_endpoints; }
    QString pinnedEndpoint() const { return m_pinnedEndpoint; }
    bool hasFailureMark(const QString &endpoint) const { return m_failureMarks.contains(endpoint); }
    QString settingsKey() const { return m_settingsKey; }

private:
    QString m_settingsKey;
    QString m_pinnedEndpoint;
    QString m_pinnedDigest;
    QStringList m_endpoints;
    // Reading of m_timer, in ms, at each endpoint's latest failure.
    QHash<QString, qint64> m_failureMarks;
    QElapsedTimer m_timer;
};
