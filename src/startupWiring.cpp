/*
 * Links the back-end singletons and start-up objects to the QML layer and to one another, as free
 * functions that main calls in its own order. The launcher's socket argument is read by
 * coreSocketArgument, which both beginCoreConnection and coreConnectionNeededBeforeWindow rely on.
 * Most functions only make Qt connections, many of them queued or deferred by timers, so their
 * effects come on later passes of the event loop rather than during the call.
 * installTunAutoConnect hands back its handler, so the version-checker overload can add one more
 * trigger without a second once-only flag.
 */
#include "startupWiring.h"

#include "appConfig.h"
#include "appSettings.h"
#include "backend/announcementHandler.h"
#include "backend/authHandler.h"
#include "backend/qrCodeHandler.h"
#include "backend/storeHandler.h"
#include "backend/subscribeHandler.h"
#include "buildConfig.h"
#include "coreProcess/coreLaunch.h"
#include "logger/logStream.h"
#include "platform/privilege_linux.h"
#include "platform/quitSignals.h"
#include "service/coreConnection.h"
#include "service/service.h"
#include "service/subscriptionRoutes.h"
#include "singleInstance.h"
#include "subscription/subscriptionHandler.h"
#include "subscription/subscriptionPresentation.h"
#include "trayHandler.h"
#include "version/appUpdater.h"
#include "version/versionChecker.h"
#include "windowFitting.h"

#include <QCoreApplication>
#include <QLocalServer>
#include <QLocalSocket>
#include <QQmlContext>
#include <QQuickWindow>
#include <QSysInfo>
#include <QTimer>
#include <QUrl>
#include <QWindow>

#include <algorithm>
#include <functional>
#include <memory>
#include <utility>

namespace StartupWiring {

// The loop does not stop at a match, so the last option decides, and a bad later value clears an
// earlier good one. Example: "--core-socket=5" then "--core-socket=x" gives nothing.
std::optional<int> coreSocketArgument(const QStringList &arguments)
{
    const QLatin1String option(CoreLaunch::kClientSocketOption);
    std::optional<int> socket;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        if (!arguments.at(i).startsWith(option))
            continue;
        const QString number = arguments.at(i).mid(option.size());
        bool ok = false;
        const int fd = number.toInt(&ok);
        // toInt accepts a leading '+' or white space; the first-digit test refuses those, so "+7"
        // and " 7" give nothing.
        const bool plain = ok && !number.isEmpty() && number.at(0).isDigit();
        socket = plain && fd > 2 ? std::optional<int>(fd) : std::nullopt;
    }
    return socket;
}

void beginCoreConnection(const QStringList &arguments)
{
    QString error;
    if (!CoreConnection::instance().begin(coreSocketArgument(arguments), &error))
        AppDebugStream() << "[Main] No core process:" << error;
}

bool coreConnectionNeededBeforeWindow(const QStringList &arguments)
{
    // Unlike parseHandoffArguments this also looks at the program name and does not check the
    // value; it only decides when the core is reached, not whether a hand-off is valid.
    if (coreSocketArgument(arguments))
        return true;
    return std::any_of(arguments.cbegin(), arguments.cend(), [](const QString &argument) {
        return argument.startsWith(QLatin1String(SingleInstance::kHandoffArgument));
    });
}

void runAfterFirstFrame(QObject *root, std::function<void()> work, int fallbackMs)
{
    // Owned by the window, so that nothing runs after it is gone; the first
    // of the frame and the fallback deletes it, and with it the other.
    auto *once = new QObject(root ? root : QCoreApplication::instance());
    // The frame connection and the timer each hold a copy of this lambda, so the flag is shared
    // rather than captured by value; a queued frame event may already be posted when the timer
    // runs, and only the first call gets past the exchange.
    const auto run = [once, done = std::make_shared<bool>(false), work = std::move(work)] {
        if (std::exchange(*done, true))
            return;
        // deleteLater only acts on a later event-loop pass, so `once` stays alive while work runs.
        once->deleteLater();
        work();
    };
    // Sent from the render thread; the work belongs to the main thread.
    if (auto *window = qobject_cast<QQuickWindow *>(root))
        QObject::connect(window, &QQuickWindow::frameSwapped, once, run, Qt::QueuedConnection);
    // With no root, `once` hangs under the application object and only the timer can run the work.
    QTimer::singleShot(fallbackMs, once, run);
}

QString sessionBanner()
{
    // The arg calls fill %1 to %7 in order: two strings, the version code, then four strings.
    return QStringLiteral("[Main][Session]: app=%1 version=%2 versionCode=%3 revision=%4 "
                          "platform=%5 architecture=%6 Qt=%7")
        .arg(BuildConfig::displayName(), BuildConfig::version())
        .arg(BuildConfig::versionCode())
        .arg(BuildConfig::buildRevision(), QSysInfo::prettyProductName(),
            QSysInfo::currentCpuArchitecture(), QString::fromLatin1(qVersion()));
}

void logSessionBanner()
{
    Logger() << sessionBanner();
}

QVariantMap appInfo()
{
    // settingsFileUrl is the same path as settingsFilePath, turned into a file URL.
    const QString settingsFile = appSettings().fileName();
    return {
        {QStringLiteral("name"), BuildConfig::displayName()},
        {QStringLiteral("version"), BuildConfig::version()},
        {QStringLiteral("versionCode"), BuildConfig::versionCode()},
        {QStringLiteral("organization"), QCoreApplication::organizationName()},
        {QStringLiteral("package"), BuildConfig::packageId()},
        {QStringLiteral("settingsFilePath"), settingsFile},
        {QStringLiteral("settingsFileUrl"), QUrl::fromLocalFile(settingsFile)},
        {QStringLiteral("supportChatUrl"), BuildConfig::supportChatUrl()},
    };
}

QStringList publishContextProperties(QQmlContext *context, const MainObjects &objects)
{
    using Property = std::pair<const char *, std::function<QVariant()>>;
    // A null object gives an invalid QVariant, which the loop skips, so no property is set to
    // null.
    const auto object = [](QObject *value) {
        return value ? QVariant::fromValue(value) : QVariant();
    };
    // The fixed order of the interface's objects. Each subsystem takes its
    // place here as it is built: auth, appConfig, service, subscription,
    // subscribeHandler, store, announcement, versionChecker,
    // subscriptionPresentation, appUpdater, qrCode, trayHandler, appInfo.
    const Property properties[] = {
        {"auth", [&] { return object(AuthHandler::instance()); }},
        {"appConfig", [&] { return object(AppConfig::instance()); }},
        {"service", [&] { return object(objects.connection); }},
        {"subscription", [&] { return object(SubscriptionHandler::instance()); }},
        {"subscribeHandler", [&] { return object(SubscribeHandler::instance()); }},
        {"store", [&] { return object(StoreHandler::instance()); }},
        {"announcement", [&] { return object(objects.announcement); }},
        {"versionChecker", [&] { return object(VersionChecker::instance()); }},
        {"subscriptionPresentation", [&] { return object(SubscriptionPresentation::instance()); }},
        {"appUpdater", [&] { return object(objects.appUpdater); }},
        {"qrCode", [&] { return object(objects.qrCode); }},
        {"trayHandler", [&] { return object(objects.tray); }},
        {"appInfo", [] { return QVariant(appInfo()); }},
    };
    QStringList published;
    // appInfo always yields a valid map, so it is always published, and always last.
    for (const auto &[name, obtain] : properties) {
        const QVariant value = obtain();
        if (!value.isValid())
            continue;
        const QString propertyName = QLatin1String(name);
        context->setContextProperty(propertyName, value);
        published.append(propertyName);
    }
    return published;
}

void connectAnnouncements(AnnouncementHandler *announcement)
{
    AuthHandler *auth = AuthHandler::instance();
    // The connected lambda runs in the signal's call and only posts the real fetch, so the fetch
    // starts after the emitter has returned.
    const auto fetchPopups = [announcement] {
        QMetaObject::invokeMethod(
            announcement, [announcement] { announcement->fetchPopupAnnouncementsAsync(1, 10); },
            Qt::QueuedConnection);
    };
    QObject::connect(auth, &AuthHandler::loginSucceeded, announcement, fetchPopups);
    QObject::connect(auth, &AuthHandler::sessionRestored, announcement, fetchPopups);
    // Connected directly, so a clear emitted in the same call chain as a login runs before the
    // queued fetch.
    QObject::connect(auth, &AuthHandler::isLoggedInChanged, announcement,
        &AnnouncementHandler::clearAnnouncements);
}

void installRaiseHandler(QLocalServer *server, TrayHandler *tray)
{
    if (!server || !tray)
        return;
    // A zero timer in the tray's context makes the connection on the first event-loop pass and
    // drops it if the tray is deleted first.
    QTimer::singleShot(0, tray, [server, tray] {
        const auto raise = [server, tray] {
            // One show request per pending connection; the sockets are never read.
            while (server->hasPendingConnections()) {
                // Whatever the connection sends, it only asks for the window.
                server->nextPendingConnection()->deleteLater();
                tray->requestShowWindow();
            }
        };
        QObject::connect(server, &QLocalServer::newConnection, tray, raise);
        // Run once at once to drain the connections that were queued before newConnection was
        // connected, for which that signal has already been emitted.
        raise();
    });
}

void handleApplicationExitBlocked(TrayHandler *tray)
{
    // The hand-off is abandoned even when there is no tray to restore.
    Privilege::abandonElevationHandoff();
    if (!tray)
        return;
    tray->clearExitRequest();
    tray->requestShowWindow();
}

void connectApplicationExitBlocked(service *connection, TrayHandler *tray)
{
    // The tray is the context, so the connection goes away with the tray.
    QObject::connect(connection, &service::applicationExitBlocked, tray,
        [tray] { handleApplicationExitBlocked(tray); });
}

void installQuitSignals(TrayHandler *tray)
{
    QuitSignals::install(tray, [tray](int signalNumber) {
        AppDebugStream() << "[Main] Signal " << signalNumber << " asks the application to exit";
        tray->exitApplication();
    });
}

std::function<void()> installTunAutoConnect(service *connection, std::function<bool()> versionUsable)
{
    // One flag for every signal's call and for every copy of the returned handler, so the work is
    // done at most once in the process.
    auto done = std::make_shared<bool>(false);
    const auto run = [connection, done, versionUsable] {
        // A condition that is not met yet returns without setting the flag, so a later signal
        // tries again; only the two outcomes below set it. Example: signed in but no nodes fetched
        // yet returns here, and nodesFetched runs it again.
        if (*done || (versionUsable && !versionUsable()))
            return;
        AuthHandler *auth = AuthHandler::instance();
        if (auth->isInitializing())
            return;
        if (!auth->isLoggedIn()) {
            *done = true;
            clearPendingConnectionSettings();
            return;
        }
        if (!SubscriptionRoutes::instance()->hasFetchedNodes())
            return;
        *done = true;
        connection->setTunEnabled(true);
        // Without the capability TUN mode stays off, and the connection
        // that was meant for it is forgotten.
        if (connection->tunEnabled())
            connection->resumePendingConnection();
        else
            clearPendingConnectionSettings();
    };
    AuthHandler *auth = AuthHandler::instance();
    // All triggers are queued in the connection's context, so run never executes inside the
    // emitting handler and stops when the connection object is gone.
    QObject::connect(auth, &AuthHandler::isInitializingChanged, connection, run, Qt::QueuedConnection);
    QObject::connect(auth, &AuthHandler::isLoggedInChanged, connection, run, Qt::QueuedConnection);
    QObject::connect(SubscribeHandler::instance(), &SubscribeHandler::nodesFetched, connection, run,
        Qt::QueuedConnection);
    return run;
}

void installTunAutoConnect(service *connection, VersionChecker *versionChecker)
{
    const auto run = installTunAutoConnect(
        connection, [versionChecker] { return versionChecker->canUseApp(); });
    // canUseAppChanged is the last trigger; the check reads canUseApp on each call, so a verdict
    // that turns true lets the waiting work through.
    QObject::connect(versionChecker, &VersionChecker::canUseAppChanged, connection, run,
        Qt::QueuedConnection);
}

void installRootWindowFitting(QObject *root)
{
    if (auto *window = qobject_cast<QWindow *>(root))
        WindowFitting::installWindowFitting(window);
}

} // namespace StartupWiring
