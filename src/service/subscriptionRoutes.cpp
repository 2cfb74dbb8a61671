/*
 * Implements the default subscription source, which forwards each question to the SubscribeHandler
 * singleton. A source installed with install() takes precedence on every call to instance(). The
 * default is built once, on the first call that finds nothing installed, and relays the handler's
 * two validation signals as its own.
 */
#include "subscriptionRoutes.h"

#include "backend/subscribeHandler.h"

#include <QPointer>

namespace {

QPointer<SubscriptionRoutes> &installedRoutes()
{
    // A QPointer reads back as null once the installed object is destroyed, so instance() then
    // falls back to the default instead of returning a dangling pointer.
    static QPointer<SubscriptionRoutes> routes;
    return routes;
}

SubscribeHandler *handler()
{
    return SubscribeHandler::instance();
}

} // namespace

SubscriptionRoutes *SubscriptionRoutes::makeDefault()
{
    static SubscriptionRoutes routes;
    QObject::connect(handler(), &SubscribeHandler::connectionValidationSnapshotUpdated, &routes,
        &SubscriptionRoutes::connectionValidationSnapshotUpdated);
    QObject::connect(handler(), &SubscribeHandler::connectionValidationRefreshFailed, &routes,
        &SubscriptionRoutes::connectionValidationRefreshFailed);
    return &routes;
}

SubscriptionRoutes *SubscriptionRoutes::instance()
{
    if (SubscriptionRoutes *routes = installedRoutes())
        return routes;
    // makeDefault runs only inside this static initialiser, so the handler's signals are connected
    // to the default once; a second call would connect them again and relay every signal twice.
    static SubscriptionRoutes *const fallback = makeDefault();
    return fallback;
}

void SubscriptionRoutes::install(SubscriptionRoutes *routes)
{
    // The pointer is not owned here: the caller keeps the installed object alive for as long as it
    // stays installed.
    installedRoutes() = routes;
}

bool SubscriptionRoutes::hasFetchedNodes() const
{
    return handler()->hasFetchedNodes();
}

QString SubscriptionRoutes::connectionTerminationIssueForSubscription(
    const QString &subscriptionUrl, qint64 subscriptionId) const
{
    return handler()->connectionTerminationIssueForSubscription(subscriptionUrl, subscriptionId);
}

QString SubscriptionRoutes::connectionUsabilityIssueForSubscription(
    const QString &subscriptionUrl, qint64 subscriptionId) const
{
    return handler()->connectionUsabilityIssueForSubscription(subscriptionUrl, subscriptionId);
}

qint64 SubscriptionRoutes::subscriptionIdForUrl(const QString &subscriptionUrl) const
{
    return handler()->subscriptionIdForUrl(subscriptionUrl);
}

QString SubscriptionRoutes::subscriptionUrlForIdString(const QString &subscriptionId) const
{
    return handler()->subscriptionUrlForIdString(subscriptionId);
}

QStringList SubscriptionRoutes::selectableTagsForSubscription(
    const QString &subscriptionUrl, const QStringList &tags) const
{
    return handler()->selectableTagsForSubscription(subscriptionUrl, tags);
}

QStringList SubscriptionRoutes::autoRouteTagsForSubscription(
    const QString &subscriptionUrl, const QStringList &tags) const
{
    return handler()->autoRouteTagsForSubscription(subscriptionUrl, tags);
}

QStringList SubscriptionRoutes::routeTagsForSubscription(
    const QString &subscriptionUrl, const QStringList &tags) const
{
    return handler()->routeTagsForSubscription(subscriptionUrl, tags);
}

QString SubscriptionRoutes::resolveRememberedSelection(
    const QString &subscriptionUrl, const QStringList &tags, bool *automatic)
{
    // The automatic flag's pointer is handed on unchanged; this layer gives it no value of its
    // own.
    return handler()->resolveRememberedSelection(subscriptionUrl, tags, automatic);
}

void SubscriptionRoutes::rememberAutoSelection(const QString &subscriptionUrl)
{
    handler()->rememberAutoSelection(subscriptionUrl);
}

void SubscriptionRoutes::rememberTagSelection(const QString &subscriptionUrl, const QString &tag)
{
    handler()->rememberTagSelection(subscriptionUrl, tag);
}
