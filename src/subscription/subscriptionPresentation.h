#pragma once

#include "subscription/presentationLookups.h"

#include <QElapsedTimer>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

class RemoteConfig;
struct NetworkResult;

// "subscriptionPresentation/" and the SHA-256 of the configuration document's
// path and the sorted endpoint URLs: the same set of endpoints in any order
// gives the same key; an empty list gives an empty key.
QString presentationCacheKey(const QStringList &urls, const QString &configPath);

// The process-wide holder of the plan presentation document: fetched from
// the endpoints that the remote configuration names, kept in memory only for
// as long as that endpoint list stays the same, and read through the
// lookups of PresentationLookups. While no document is held the lookups give
// empty results and the interface uses its own texts.
//
// Attempts are at least 30 s apart; a document once applied is kept without
// another fetch until the endpoint list changes. Main thread only.
class SubscriptionPresentation : public QObject {
    Q_OBJECT
    Q_PROPERTY(int revision READ revision NOTIFY changed)

public:
    static constexpr qint64 kRetryIntervalMs = 30000;
    // The remote configuration is fetched again for us when its last fetch
    // started longer ago than this.
    static constexpr qint64 kRemoteConfigStaleMs = 299999;

    static SubscriptionPresentation *instance();

    // The process uses instance(); tests give a configuration of their own.
    explicit SubscriptionPresentation(RemoteConfig *remoteConfig, QObject *parent = nullptr);

    // Raised by one at every change of the data shown.
    int revision() const { return m_revision; }
    const PresentationLookups &lookups() const { return m_lookups; }

    Q_INVOKABLE QVariantMap group(const QString &groupId, const QString &locale) const
    {
        return m_lookups.group(groupId, locale);
    }
    Q_INVOKABLE QVariantMap plan(const QString &name, const QString &catalogId,
        const QString &tier, const QString &locale) const
    {
        return m_lookups.plan(name, catalogId, tier, locale);
    }
    Q_INVOKABLE QString storePlanName(const QString &backendName, const QString &locale) const
    {
        return m_lookups.storePlanName(backendName, locale);
    }
    Q_INVOKABLE QVariantMap storeGroup(
        const QString &backendName, const QString &catalogId, const QString &locale) const
    {
        return m_lookups.storeGroup(backendName, catalogId, locale);
    }

    // Starts a fetch when one is due, or waits for the endpoints.
    Q_INVOKABLE void ensureLoaded();

signals:
    void changed();

protected:
    // Tests shorten the interval between attempts.
    qint64 m_retryIntervalMs = kRetryIntervalMs;

private:
    // Adopts the cache key of the current endpoint list.
    void sync();
    QString currentCacheKey() const;
    void applyResult(quint64 generation, const QString &cacheKey, const NetworkResult &result);

    RemoteConfig *m_remoteConfig;
    // The accepted document and its indexes, replaced together.
    PresentationLookups m_lookups;
    QString m_cacheKey;
    QElapsedTimer m_lastFetch;
    quint64 m_generation = 0;
    int m_revision = 0;
    bool m_fetchInFlight = false;
    bool m_waitingForRemoteConfig = false;
    bool m_loaded = false;
};

int planOrder(const SubscriptionPresentation &presentation, const API::UserSubscribeItem &item);
void sortByPlanOrder(
    const SubscriptionPresentation &presentation, std::vector<API::UserSubscribeItem> &items);
