#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

// What the connection service asks of the account's subscriptions: whether
// they are known, whether one may carry a connection, which of its routes
// its tier may use, and the route choice remembered for it. The service
// reaches the subscription handler only through this class, so that tests
// can put subscriptions of their own in its place.
//
// The default source forwards every question to SubscribeHandler::instance()
// and repeats its connectionValidationSnapshotUpdated and
// connectionValidationRefreshFailed; a test installs a
// subclass before it creates the service.
class SubscriptionRoutes : public QObject {
    Q_OBJECT

public:
    // The installed source, or the default one.
    static SubscriptionRoutes *instance();
    // Makes `routes` the source (nullptr: the default again). Only before the
    // connection service is created: the service connects to the source's
    // signal once.
    static void install(SubscriptionRoutes *routes);

    // The routes of the account's subscriptions have been fetched.
    virtual bool hasFetchedNodes() const;
    // "subscription_expired" or "no_remaining_traffic" when the last
    // complete subscription list shows that the subscription (by id when it
    // is 1 or more, else by the token of the URL) must not go on; else empty.
    virtual QString connectionTerminationIssueForSubscription(
        const QString &subscriptionUrl, qint64 subscriptionId) const;
    // Empty when a connection may use the subscription, else one of
    // "subscription_unavailable", "subscription_verify_failed",
    // "subscription_expired", "no_remaining_traffic".
    virtual QString connectionUsabilityIssueForSubscription(
        const QString &subscriptionUrl, qint64 subscriptionId) const;
    // The id of the account's subscription with the URL's token; 0 when none.
    virtual qint64 subscriptionIdForUrl(const QString &subscriptionUrl) const;
    // The URL of the account's subscription with that id (decimal); empty
    // when the account has none.
    virtual QString subscriptionUrlForIdString(const QString &subscriptionId) const;
    // The tags that the subscription's tier may pick.
    virtual QStringList selectableTagsForSubscription(
        const QString &subscriptionUrl, const QStringList &tags) const;
    // Those of `tags` that may be chosen automatically for the tier.
    virtual QStringList autoRouteTagsForSubscription(
        const QString &subscriptionUrl, const QStringList &tags) const;
    // The automatically eligible tags of the subscription's stored
    // outbounds, or of `tags` when nothing is stored.
    virtual QStringList routeTagsForSubscription(
        const QString &subscriptionUrl, const QStringList &tags) const;
    // The route of the remembered choice among `tags`; `*automatic` tells
    // whether it was picked automatically. Empty when none can be used.
    virtual QString resolveRememberedSelection(
        const QString &subscriptionUrl, const QStringList &tags, bool *automatic);
    virtual void rememberAutoSelection(const QString &subscriptionUrl);
    virtual void rememberTagSelection(const QString &subscriptionUrl, const QString &tag);

signals:
    // After every complete subscription list of the account.
    void connectionValidationSnapshotUpdated();
    // A background refresh of that list failed.
    void connectionValidationRefreshFailed();

protected:
    SubscriptionRoutes() = default;

private:
    static SubscriptionRoutes *makeDefault();
};
