#include "subscriptionRoutes.h"

#include <QPointer>

namespace {

QPointer<SubscriptionRoutes> &installedRoutes()
{
    static QPointer<SubscriptionRoutes> routes;
    return routes;
}

} // namespace

SubscriptionRoutes *SubscriptionRoutes::instance()
{
    if (SubscriptionRoutes *routes = installedRoutes())
        return routes;
    // Nothing installed: a source that knows no subscription.
    static SubscriptionRoutes fallback;
    return &fallback;
}

void SubscriptionRoutes::install(SubscriptionRoutes *routes)
{
    installedRoutes() = routes;
}

bool SubscriptionRoutes::hasFetchedNodes() const
{
    return false;
}

QString SubscriptionRoutes::connectionTerminationIssueForSubscription(const QString &, qint64) const
{
    return {};
}

QString SubscriptionRoutes::connectionUsabilityIssueForSubscription(const QString &, qint64) const
{
    return QStringLiteral("subscription_verify_failed");
}

qint64 SubscriptionRoutes::subscriptionIdForUrl(const QString &) const
{
    return 0;
}

QStringList SubscriptionRoutes::selectableTagsForSubscription(
    const QString &, const QStringList &) const
{
    return {};
}

QStringList SubscriptionRoutes::autoRouteTagsForSubscription(
    const QString &, const QStringList &) const
{
    return {};
}

QStringList SubscriptionRoutes::routeTagsForSubscription(const QString &, const QStringList &) const
{
    return {};
}

QString SubscriptionRoutes::resolveRememberedSelection(
    const QString &, const QStringList &, bool *automatic)
{
    if (automatic)
        *automatic = false;
    return {};
}

void SubscriptionRoutes::rememberAutoSelection(const QString &) { }

void SubscriptionRoutes::rememberTagSelection(const QString &, const QString &) { }

QString SubscriptionRoutes::usableRouteGroupTier(const QString &) const
{
    return {};
}
