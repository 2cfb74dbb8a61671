// TUN mode, the privileges it needs, and the connection kept across the
// elevated restart that gains them.
#include "service.h"

#include "appSettings.h"
#include "backend/authHandler.h"
#include "logger/logStream.h"
#include "pendingConnection.h"
#include "platform/privilege_linux.h"
#include "subscription/subscriptionHandler.h"
#include "subscriptionRoutes.h"

#include <QCoreApplication>
#include <QRandomGenerator>

using namespace PendingConnection;

namespace {

constexpr char kSetTunnelMode[] = "set_tunnel_mode";
constexpr char kRequestPrivilegesPrefix[] = "[Service][RequestPrivileges]: ";
constexpr char kRequestPasswordPrefix[] = "[Service][RequestPrivilegesWithPassword]: ";
constexpr char kResumePrefix[] = "[Service][ResumePendingConnection]: ";
constexpr char kVerifyFailed[] = "subscription_verify_failed";
constexpr char kRoutePreparationFailed[] = "Failed to prepare VPN route";
constexpr char kToolNotInstalledSuffix[] = "_not_installed";
constexpr char kClientNotInstalled[] = "client_not_installed";
constexpr char kSudoNotPermitted[] = "sudo_not_permitted";

struct StoredPendingConnection {
    qint64 subscriptionId = 0;
    QString userId;
    QString outbound;
    bool automatic = false;
};

// Reads the record and removes it at once: it is used at most once,
// whatever follows.
StoredPendingConnection takePendingConnection()
{
    QSettings settings = appSettings();
    settings.beginGroup(QLatin1String(kServiceGroup));
    StoredPendingConnection stored {
        settings.value(QLatin1String(kPendingSubscriptionIdKey), 0).toLongLong(),
        settings.value(QLatin1String(kPendingUserIdKey)).toString(),
        settings.value(QLatin1String(kPendingOutboundKey)).toString(),
        settings.value(QLatin1String(kPendingAutoKey), false).toBool(),
    };
    settings.endGroup();
    clearPendingConnectionSettings();
    return stored;
}

// The reason code the window shows for a refused password request.
QString refusalCode(Privilege::Refusal refusal)
{
    switch (refusal) {
    case Privilege::Refusal::SudoMissing:
        return QStringLiteral("sudo") + QLatin1String(kToolNotInstalledSuffix);
    case Privilege::Refusal::SetcapMissing:
        return QStringLiteral("setcap") + QLatin1String(kToolNotInstalledSuffix);
    case Privilege::Refusal::AccountNotPermitted:
        return QLatin1String(kSudoNotPermitted);
    case Privilege::Refusal::None:
        break;
    }
    return {};
}

} // namespace

void service::setTunEnabled(bool enabled)
{
    if (enabled == m_tunEnabled)
        return;
    const QJsonObject requested {{QStringLiteral("requestedTun"), enabled}};
    if (m_exiting || m_elevationPending || m_connected || m_connecting || m_disconnecting
        || m_cleanupRequired || m_selectorPending) {
        AppDebugStream() << "[Service] Cannot change tunnel mode while the VPN is active or transitioning";
        reportOperationRejected(QLatin1String(kSetTunnelMode),
            QStringLiteral("connection_state_guard"), requested);
        return;
    }
    if (enabled && !Privilege::hasNetworkCapabilities()) {
        AppDebugStream() << "[Service] TUN mode requested but no privileges";
        reportOperationRejected(
            QLatin1String(kSetTunnelMode), QStringLiteral("privileges_required"), requested);
        return;
    }

    const bool previous = m_tunEnabled;
    m_tunEnabled = enabled;
    if (m_proxyTags.isEmpty()) {
        emit tunEnabledChanged();
        return;
    }

    // The prepared configuration is rebuilt for the new mode, with the route
    // the next start would take.
    QString route;
    bool automatic = false;
    if (m_autoRoute)
        route = SubscriptionRoutes::instance()->resolveRememberedSelection(
            m_selectedSubscription, m_proxyTags, &automatic);
    else if (m_proxyTags.contains(m_selectedProxy))
        route = m_selectedProxy;
    else if (m_proxyTags.contains(m_configuredDefault))
        route = m_configuredDefault;

    if (route.isEmpty() || !prepareCurrentConfig(route)) {
        m_tunEnabled = previous;
        AppDebugStream() << "[Service] Failed to update config for tunnel mode";
        reportOperationRejected(QLatin1String(kSetTunnelMode),
            route.isEmpty() ? QStringLiteral("no_selectable_default_route")
                            : QStringLiteral("config_update_failed"),
            requested);
        return;
    }
    if (m_selectedProxy != route) {
        m_selectedProxy = route;
        emit selectedProxyChanged();
    }
    if (m_autoRoute != automatic) {
        m_autoRoute = automatic;
        emit autoRouteChanged();
    }
    emit tunEnabledChanged();
}

QString service::elevationUnavailableReason() const
{
    // Even the right password would only end in refusesUninstalledClient:
    // the user learns before any is asked for. It comes first, as the
    // requests check it first: a copy outside a system folder gains nothing
    // from sudo or setcap once they are installed.
    if (!Privilege::capabilityInstallProblem().isEmpty())
        return QLatin1String(kClientNotInstalled);
    const QString tool = Privilege::missingPasswordTool();
    if (!tool.isEmpty())
        return tool + QLatin1String(kToolNotInstalledSuffix);
    return {};
}

QString service::systemUserName() const
{
    return Privilege::accountName();
}

void service::setPrivilegeRequestFailure(const QString &failure)
{
    if (failure == m_privilegeRequestFailure)
        return;
    m_privilegeRequestFailure = failure;
    emit privilegeRequestFailureChanged();
}

bool service::isBusyForPrivileges() const
{
    return m_exiting || m_updateInstalling || m_elevationPending || m_connected || m_connecting
        || m_disconnecting || m_cleanupRequired || m_selectorPending;
}

// The capabilities go only to a copy that only root can change; anywhere
// else the launcher would not pass them on, and the user learns why before
// any password is asked for.
bool service::refusesUninstalledClient(const char *logPrefix)
{
    const QString problem = Privilege::capabilityInstallProblem();
    if (problem.isEmpty())
        return false;
    setPrivilegeRequestFailure(QLatin1String(kClientNotInstalled));
    AppDebugStream() << logPrefix
                     << "Refused, the client is not installed for TUN mode:" << problem;
    emit connectionFailed(tr("TUN mode needs Korvanta VPN installed in a system folder that only "
                             "the administrator can change. Install it there and start it from "
                             "the application menu, or turn TUN mode off to use the local proxy."));
    return true;
}

bool service::requestPrivileges()
{
    setPrivilegeRequestFailure({});
    if (isBusyForPrivileges())
        return false;
    if (Privilege::hasNetworkCapabilities()) {
        AppDebugStream() << kRequestPrivilegesPrefix << "Already have elevated privileges";
        return true;
    }
    if (refusesUninstalledClient(kRequestPrivilegesPrefix))
        return false;
    if (!Privilege::canElevate()) {
        AppDebugStream() << kRequestPrivilegesPrefix << "Cannot request elevation on this platform";
        return false;
    }
    AppDebugStream() << kRequestPrivilegesPrefix << "Requesting privilege elevation";
    const bool granted = runElevationRequest([] {
        return Privilege::runSetcapElevated(Privilege::capableExecutablePath())
            && Privilege::restartForCapabilities();
    });
    if (!granted)
        return false;
    emit hasPrivilegesChanged();
    return true;
}

bool service::requestPrivilegesWithPassword(const QString &password)
{
    setPrivilegeRequestFailure({});
    if (isBusyForPrivileges())
        return false;
    if (Privilege::hasNetworkCapabilities()) {
        AppDebugStream() << kRequestPasswordPrefix << "Already have elevated privileges";
        return true;
    }
    if (refusesUninstalledClient(kRequestPasswordPrefix))
        return false;
    AppDebugStream() << kRequestPasswordPrefix << "Requesting privilege elevation with password";
    const QString reason = tr("Enable TUN mode for VPN connection");
    Privilege::Refusal refusal = Privilege::Refusal::None;
    if (!runElevationRequest([&password, &reason, &refusal] {
            return Privilege::requestElevationWithPassword(password, reason, &refusal);
        })) {
        setPrivilegeRequestFailure(refusalCode(refusal));
        return false;
    }
    emit hasPrivilegesChanged();
    return true;
}

// The window goes on while the tools run and while the elevated copy takes
// over: meanwhile the service counts as starting a connection, so that
// nothing else starts one, changes the mode or asks for privileges again.
// The hand-off's own mark (the application property, followed in
// serviceExit.cpp) decides once the request has ended: it stays set while an
// acknowledged copy takes over and this process winds down.
bool service::runElevationRequest(const std::function<bool()> &request)
{
    setElevationPending(true);
    const bool granted = request();
    const QCoreApplication *application = QCoreApplication::instance();
    setElevationPending(application && application->property(Privilege::kHandoffPendingProperty).toBool());
    return granted;
}

void service::setElevationPending(bool pending)
{
    if (pending == m_elevationPending)
        return;
    m_elevationPending = pending;
    emit connectionTransitionChanged();
}

void service::preparePendingConnection(const QString &subUrl, const QString &tag, bool asAuto)
{
    if (m_exiting || m_updateInstalling)
        return;
    const AuthHandler *auth = AuthHandler::instance();
    const qint64 id = SubscriptionRoutes::instance()->subscriptionIdForUrl(subUrl);
    if (auth->token().isEmpty() || auth->userId().isEmpty() || id <= 0) {
        clearPendingConnectionSettings();
        AppDebugStream()
            << "[Service] Pending connection rejected: verified account and subscription required";
        return;
    }
    QSettings settings = appSettings();
    settings.beginGroup(QLatin1String(kServiceGroup));
    settings.remove(QLatin1String(kPendingSubscriptionLegacyKey));
    settings.setValue(QLatin1String(kPendingSubscriptionIdKey), id);
    settings.setValue(QLatin1String(kPendingUserIdKey), auth->userId());
    settings.setValue(QLatin1String(kPendingOutboundKey), tag);
    settings.setValue(QLatin1String(kPendingAutoKey), !tag.isEmpty() && asAuto);
    settings.endGroup();
    settings.sync();
}

void service::clearPendingConnection()
{
    clearPendingConnectionSettings();
}

bool service::resumePendingConnection()
{
    if (m_exiting || m_updateInstalling)
        return false;
    const StoredPendingConnection stored = takePendingConnection();

    const AuthHandler *auth = AuthHandler::instance();
    SubscriptionRoutes *routes = SubscriptionRoutes::instance();
    if (stored.subscriptionId <= 0 || stored.userId.isEmpty() || auth->token().isEmpty()
        || !routes->hasFetchedNodes() || m_connected || m_connecting || m_disconnecting
        || m_cleanupRequired)
        return false;
    if (auth->userId() != stored.userId) {
        AppDebugStream() << "[Service] Pending connection rejected: account changed";
        emit connectionFailed(QLatin1String(kVerifyFailed));
        return false;
    }
    const QString url = routes->subscriptionUrlForIdString(QString::number(stored.subscriptionId));
    if (url.isEmpty()) {
        emit connectionFailed(QLatin1String(kVerifyFailed));
        return false;
    }
    AppDebugStream() << kResumePrefix << "Resuming pending connection";

    const QString issue = routes->connectionUsabilityIssueForSubscription(url, stored.subscriptionId);
    if (!issue.isEmpty()) {
        AppDebugStream() << kResumePrefix << "Pending subscription is no longer usable:" << issue;
        emit connectionFailed(issue);
        return false;
    }

    // An automatic route that is no longer eligible gives way to another
    // automatic one.
    QString route = stored.outbound;
    if (stored.automatic && !route.isEmpty()) {
        const QStringList eligible = routes->autoRouteTagsForSubscription(
            url, SubscriptionHandler::instance()->outboundsFor(url).tags);
        if (!eligible.isEmpty() && !eligible.contains(route))
            route = eligible.at(qsizetype(QRandomGenerator::system()->bounded(quint32(eligible.size()))));
    }
    bool selected = !route.isEmpty() && selectSubscriptionRoute(url, route, stored.automatic);
    // A route picked by hand may have left the subscription during the
    // restart: the remembered or automatic choice takes its place, as it does
    // for an automatic route. The user asked to connect and typed a password,
    // so whatever still fails is reported.
    if (!selected) {
        if (!route.isEmpty())
            AppDebugStream() << kResumePrefix << "Pending route is no longer selectable";
        selected = selectSubscriptionImpl(url, QString(), false);
    }
    if (!selected) {
        AppDebugStream() << kResumePrefix << "Failed to restore subscription";
        emit connectionFailed(QLatin1String(kRoutePreparationFailed));
        return false;
    }
    if (!beginConnectionAttempt(stored.subscriptionId)) {
        AppDebugStream() << kResumePrefix << "Failed to prepare restored connection";
        emit connectionFailed(QLatin1String(kRoutePreparationFailed));
        return false;
    }

    const quint64 resumeGeneration = m_generation;
    emit pendingConnectionResumeStarted(url);
    if (!m_routePrepared || m_generation != resumeGeneration || m_connected || m_connecting
        || m_disconnecting || m_cleanupRequired)
        return false;
    ToggleConnection();
    return m_connected || m_connecting;
}
