#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>

// The proxy outbounds of one subscription. Both lists empty: nothing stored.
struct SubscriptionOutbounds {
    // Share-link outbounds in configuration order.
    QJsonArray outbounds;
    // Their distinct non-empty tags, in first-seen order.
    QStringList tags;
};

// The proxy outbounds of a configuration, without the selector, urltest,
// direct, block and dns outbounds (any letter case).
SubscriptionOutbounds extractProxyOutbounds(const QJsonObject &config);

// Process-wide store of the proxy outbounds of every known subscription,
// keyed by subscription URL (exact text). Kept in memory only; published to
// QML as `subscription`.
class SubscriptionHandler : public QObject {
    Q_OBJECT
    Q_PROPERTY(QStringList subscriptionNames READ subscriptionNames NOTIFY subscriptionNamesChanged)

public:
    static SubscriptionHandler *instance();

    // The stored URLs in ascending order.
    QStringList subscriptionNames() const { return m_subscriptionNames; }

    // A copy of the record stored under exactly `url`, or an empty record.
    SubscriptionOutbounds outboundsFor(const QString &url) const;

    void clear();
    void setOutbounds(const QString &url, const SubscriptionOutbounds &outbounds);
    // Drops every record, also those of subscriptions missing from `all`.
    void replaceAll(const QMap<QString, SubscriptionOutbounds> &all);

signals:
    void subscriptionNamesChanged();

private:
    SubscriptionHandler() = default;
    void publishNames();

    QMap<QString, SubscriptionOutbounds> m_outbounds;
    QStringList m_subscriptionNames;
};
