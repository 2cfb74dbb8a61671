/*
 * Every slot first records itself through called(), and the bool methods return the configured
 * result, which defaults to true. With simulating set, ToggleConnection, stop, finishStart and
 * applyDisconnectedState run a state machine on the connection flags, and prepareRoute fills the
 * route state for selections. m_attempt goes up on each start and stop, so a completion queued by
 * an earlier attempt sees a newer number and does nothing.
 */
#include "serviceStub.h"

#include <QTimer>

bool ServiceStub::boolResult(const QString &method, const QVariantList &args)
{
    return called(method, args, true).toBool();
}

void ServiceStub::setTunEnabled(bool enabled)
{
    // The call is logged even when the value is unchanged. A configured false refuses the write
    // before any state is checked.
    const bool accepted = called(QStringLiteral("setTunEnabled"), {enabled}, true).toBool();
    if (!accepted || enabled == m_tunEnabled)
        return;
    // Only while simulating: enabling without privileges is refused, and so is any change while
    // connected, in transition or needing clean-up. Without simulating, every accepted change goes
    // through.
    if (simulating()
        && ((enabled && !m_hasPrivileges) || m_isConnected || m_connectionTransitionActive
            || m_connectionCleanupRequired))
        return;
    m_tunEnabled = enabled;
    emit tunEnabledChanged();
}

void ServiceStub::ToggleConnection()
{
    called(QStringLiteral("ToggleConnection"), {});
    // The call is still logged, but the state is left as it is when not simulating, already
    // disconnecting or exiting.
    if (!simulating() || m_isDisconnecting || m_isExiting)
        return;
    // A started, running or half-cleaned connection makes the toggle a stop.
    if (m_connectionCleanupRequired || m_isConnecting || m_isConnected) {
        stop();
        return;
    }
    // A start needs a prepared route, which selectSubscription or selectSubscriptionRoute fill in.
    if (m_selectedSubscription.isEmpty() || m_proxyTags.isEmpty()) {
        emit connectionFailed(QStringLiteral("Failed to prepare VPN route"));
        return;
    }
    m_isConnecting = true;
    m_connectionTransitionActive = true;
    emit connectionTransitionChanged();
    // A stop before the queued turn raises m_attempt, so finishStart sees a mismatch and returns.
    const quint64 attempt = ++m_attempt;
    QTimer::singleShot(0, this, [this, attempt] { finishStart(attempt); });
}

void ServiceStub::finishStart(quint64 attempt)
{
    if (attempt != m_attempt || !m_isConnecting)
        return;
    // Computed before the overwrite, so the signal fires only when the subscription actually
    // differs.
    const bool subscriptionChanged = m_connectedSubscription != m_selectedSubscription;
    m_isConnecting = false;
    m_connectionTransitionActive = false;
    m_isConnected = true;
    m_connectedSubscription = m_selectedSubscription;
    // The id comes from the configured "subscriptionIds" map keyed by the selected subscription. A
    // missing key gives an empty string and an id of 0.
    m_connectedSubscriptionIdString
        = configured(QStringLiteral("subscriptionIds")).toMap().value(m_selectedSubscription).toString();
    m_connectedSubscriptionId = m_connectedSubscriptionIdString.toLongLong();
    if (subscriptionChanged)
        emit connectedSubscriptionChanged();
    emit isConnectedChanged();
    emit connectionTransitionChanged();
}

void ServiceStub::forceDisconnect(const QString &source)
{
    called(QStringLiteral("forceDisconnect"), {source});
    if (simulating())
        stop();
}

// Logged as a forceDisconnect call with the source "unspecified".
void ServiceStub::forceDisconnect()
{
    forceDisconnect(QStringLiteral("unspecified"));
}

void ServiceStub::stop()
{
    // Nothing to stop when no connection, start, selection or clean-up exists. A stop already
    // under way is also ignored.
    if (m_isDisconnecting
        || (!m_isConnected && !m_isConnecting && m_selectedSubscription.isEmpty()
            && !m_connectionCleanupRequired))
        return;
    // Raising the counter invalidates any finishStart still queued.
    ++m_attempt;
    m_isConnecting = false;
    m_isDisconnecting = true;
    m_connectionTransitionActive = true;
    emit connectionTransitionChanged();
    // With "stopFails" set, the transition ends, clean-up becomes required and connectionFailed is
    // emitted. isConnected and the route state keep their values.
    if (configured(QStringLiteral("stopFails")).toBool()) {
        m_isDisconnecting = false;
        m_connectionTransitionActive = false;
        const bool cleanupChanged = !m_connectionCleanupRequired;
        m_connectionCleanupRequired = true;
        if (cleanupChanged)
            emit connectionCleanupRequiredChanged();
        emit connectionTransitionChanged();
        emit connectionFailed(QStringLiteral("Failed to stop VPN"));
        return;
    }
    if (configured(QStringLiteral("stopDeferred")).toBool()) {
        const quint64 attempt = m_attempt;
        QTimer::singleShot(0, this, [this, attempt] {
            // The queued completion applies only if no newer start or stop has run and the stop is
            // still pending.
            if (attempt == m_attempt && m_isDisconnecting)
                applyDisconnectedState();
        });
        return;
    }
    applyDisconnectedState();
}

// The order in which the real service announces the disconnected state.
void ServiceStub::applyDisconnectedState()
{
    // Snapshots taken before clearing, so that most change signals fire only for values that
    // really changed. proxyTagsChanged and connectionTransitionChanged are emitted every time.
    const bool wasCleanup = m_connectionCleanupRequired;
    const bool wasConnected = m_isConnected;
    const bool hadSubscription = !m_connectedSubscription.isEmpty();
    const bool hadRoute = !m_selectedProxy.isEmpty();
    const bool wasAuto = m_autoRoute;
    m_connectionCleanupRequired = false;
    m_isConnected = false;
    m_isDisconnecting = false;
    m_connectionTransitionActive = false;
    m_connectedSubscription.clear();
    m_connectedSubscriptionIdString.clear();
    m_connectedSubscriptionId = 0;
    m_selectedSubscription.clear();
    m_proxyTags.clear();
    m_selectedProxy.clear();
    m_autoRoute = false;
    if (wasCleanup)
        emit connectionCleanupRequiredChanged();
    if (wasConnected)
        emit isConnectedChanged();
    if (hadSubscription)
        emit connectedSubscriptionChanged();
    emit proxyTagsChanged();
    if (hadRoute)
        emit selectedProxyChanged();
    if (wasAuto)
        emit autoRouteChanged();
    emit connectionTransitionChanged();
}

void ServiceStub::LoadSubscription(const QString &subUrl)
{
    called(QStringLiteral("LoadSubscription"), {subUrl});
}

bool ServiceStub::busyForSelection() const
{
    return m_isConnecting || m_isDisconnecting || m_connectionTransitionActive || m_isExiting;
}

bool ServiceStub::prepareRoute(const QString &subscription, const QString &tag, bool automatic)
{
    // Selections are refused during any transition, while exiting or while connected.
    if (busyForSelection() || m_isConnected)
        return false;
    // Without a configured "routeTags" value, two default tags are offered.
    const QStringList tags = configured(QStringLiteral("routeTags"),
        QStringList{QStringLiteral("HK-01 VIP"), QStringLiteral("JP-01 VIP")})
                                 .toStringList();
    // An empty tag picks the first route. For example, "JP-01 VIP" is accepted under the defaults,
    // while a tag not in the list, or an empty list, is refused.
    const QString route = tag.isEmpty() ? tags.value(0) : tag;
    if (route.isEmpty() || !tags.contains(route))
        return false;
    m_selectedSubscription = subscription;
    // Each signal is emitted even when the new value equals the old one.
    emit selectedSubscriptionChanged();
    m_proxyTags = tags;
    emit proxyTagsChanged();
    m_selectedProxy = route;
    emit selectedProxyChanged();
    m_autoRoute = automatic;
    emit autoRouteChanged();
    return true;
}

bool ServiceStub::selectProxy(const QString &tag)
{
    const bool result = boolResult(QStringLiteral("selectProxy"), {tag});
    // The state moves only for a tag in the current route list. The configured result is returned
    // either way.
    if (result && simulating() && m_proxyTags.contains(tag)) {
        m_selectedProxy = tag;
        m_autoRoute = false;
        emit selectedProxyChanged();
        emit autoRouteChanged();
    }
    return result;
}

bool ServiceStub::selectProxyAuto(const QString &tag)
{
    const bool result = boolResult(QStringLiteral("selectProxyAuto"), {tag});
    if (result && simulating() && m_proxyTags.contains(tag)) {
        m_selectedProxy = tag;
        m_autoRoute = true;
        emit selectedProxyChanged();
        emit autoRouteChanged();
    }
    return result;
}

bool ServiceStub::selectSubscription(const QString &name)
{
    const bool result = boolResult(QStringLiteral("selectSubscription"), {name});
    // Without simulating, the configured result alone decides.
    if (!simulating())
        return result;
    // A false result skips prepareRoute. A plain selection prepares the first route as automatic.
    return result && prepareRoute(name, QString(), true);
}

bool ServiceStub::selectSubscriptionRoute(const QString &name, const QString &tag, bool asAuto)
{
    const bool result = boolResult(QStringLiteral("selectSubscriptionRoute"), {name, tag, asAuto});
    if (!simulating())
        return result;
    // An empty tag is refused here, although prepareRoute on its own would pick the first route.
    return result && !tag.isEmpty() && prepareRoute(name, tag, asAuto);
}

bool ServiceStub::requestPrivileges()
{
    return boolResult(QStringLiteral("requestPrivileges"), {});
}

bool ServiceStub::requestPrivilegesWithPassword(const QString &password)
{
    return boolResult(QStringLiteral("requestPrivilegesWithPassword"), {password});
}

void ServiceStub::preparePendingConnection(const QString &subUrl, const QString &tag, bool asAuto)
{
    called(QStringLiteral("preparePendingConnection"), {subUrl, tag, asAuto});
}

void ServiceStub::preparePendingConnection(const QString &subUrl, const QString &tag)
{
    // The shorter overloads delegate to the full one, so the log always shows three arguments.
    preparePendingConnection(subUrl, tag, false);
}

void ServiceStub::preparePendingConnection(const QString &subUrl)
{
    preparePendingConnection(subUrl, QString(), false);
}

void ServiceStub::clearPendingConnection()
{
    called(QStringLiteral("clearPendingConnection"), {});
}

bool ServiceStub::resumePendingConnection()
{
    return boolResult(QStringLiteral("resumePendingConnection"), {});
}

void ServiceStub::moveApplicationToBackground()
{
    called(QStringLiteral("moveApplicationToBackground"), {});
}

void ServiceStub::uploadLogs()
{
    called(QStringLiteral("uploadLogs"), {});
}

void ServiceStub::recordConnectionFailurePopup(const QString &source, const QString &reasonCode)
{
    called(QStringLiteral("recordConnectionFailurePopup"), {source, reasonCode});
}
