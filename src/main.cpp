#include "backend/announcementHandler.h"
#include "backend/authHandler.h"
#include "backend/qrCodeHandler.h"
#include "backend/storeHandler.h"
#include "buildConfig.h"
#include "bundledFonts.h"
#include "dns/appDnsProxy.h"
#include "dns/appDnsQmlFactory.h"
#include "dns/systemDns.h"
#include "logger/encryptedLogStore.h"
#include "logger/logStream.h"
#include "logger/nativeLogCapture.h"
#include "network/remoteConfig.h"
#include "platform/capableLaunch.h"
#include "platform/processIdentity.h"
#include "platform/secureExecution.h"
#include "platform/uniqueFd.h"
#include "qmlJit.h"
#include "service/service.h"
#include "singleInstance.h"
#include "startupWiring.h"
#include "subscription/subscriptionPresentation.h"
#include "tintedIconProvider.h"
#include "trayHandler.h"
#include "windowProbe.h"
#include "version/appUpdater.h"
#include "version/versionChecker.h"

#include <QApplication>
#include <QIcon>
#include <QLocalServer>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QtQml/qqmlextensionplugin.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <unistd.h>
#include <vector>

Q_IMPORT_QML_PLUGIN(appclientPlugin)

namespace {

// The errno of a failed attempt to empty the capability sets; 0 when they
// were emptied, or when root kept them.
int g_capabilityDropError = 0;

// The window process holds no capability, whatever it was started with (a
// capability set on this file, or ambient ones handed down): the network
// capabilities belong to the core process alone (see
// platform/capableLaunch.h). The sets are per thread and copied into every
// new thread, so they are emptied in the executable's pre-initialisation
// functions, which run before any library's constructor, while the main
// thread is the only one. Root keeps what root has: its helper mode needs it.
void dropCapabilitiesBeforeAnyThread(int, char **, char **)
{
    if (::geteuid() != 0 && !CapableLaunch::dropAllCapabilities()) {
        g_capabilityDropError = errno != 0 ? errno : EPERM;
        static constexpr char kMessage[] = "korvanta: cannot drop the capabilities it holds\n";
        [[maybe_unused]] const ssize_t written = ::write(2, kMessage, sizeof(kMessage) - 1);
    }
}

[[gnu::section(".preinit_array"), gnu::used]] void (*dropCapabilitiesEntry)(
    int, char **, char **) = &dropCapabilitiesBeforeAnyThread;

// The names that the settings, the log directory and the desktop know the
// client by.
void nameApplication()
{
    QCoreApplication::setOrganizationName(QStringLiteral("korvanta"));
    QCoreApplication::setApplicationName(QStringLiteral("korvanta"));
    QCoreApplication::setApplicationVersion(BuildConfig::version());
    // The installed desktop entry: the window is shown as that menu entry's.
    QGuiApplication::setDesktopFileName(QStringLiteral("korvanta"));
}

// A client that still holds capabilities does nothing of its work: it only
// records why in its log (a console application object, which the log
// directory needs; no window, plugin or thread of its own) and ends.
int endHoldingCapabilities(int argc, char *argv[])
{
    nameApplication();
    const QCoreApplication app(argc, argv);
    installLogging();
    AppDebugStream() << "[Main] Cannot drop the capabilities this process holds ("
                     << std::strerror(g_capabilityDropError) << "); exiting";
    flushEncryptedLogs();
    return 1;
}

} // namespace

int main(int argc, char *argv[])
{
    // Before anything reads the environment or the command line: a process
    // started in secure-execution mode (set-user-id, or a capability set on
    // this file, already dropped above) must not load code from places its
    // user chose. Started by the launcher, the client is not in that mode and
    // this does nothing: the launcher has already cut the environment and the
    // command line it handed on (capableLaunch.h). Qt keeps pointers into
    // the argument list for the life of the application object.
    const QStringList removedVariables = SecureExecution::restrictEnvironment();
    std::vector<char *> clientArguments = SecureExecution::clientArguments(argc, argv);
    argc = int(clientArguments.size()) - 1;
    argv = clientArguments.data();

    if (g_capabilityDropError != 0)
        return endHoldingCapabilities(argc, argv);

    // The root DNS helper: a console process that does its one job and exits.
    if (isSystemDnsHelperCommandLine(argc, argv))
        return runSystemDnsHelperProcess(argc, argv);

    nameApplication();
    installLogging();
    qputenv("QT_QUICK_CONTROLS_STYLE", "Basic");
    QmlJit::turnOff();
    AppDebugStream() << "[Main] Starting application";
    if (!removedVariables.isEmpty())
        AppDebugStream() << "[Main] Secure execution: environment cut to the session's, removed "
                         << removedVariables.size() << " variables";
    if (ProcessIdentity::effectiveUserDiffers())
        QCoreApplication::setSetuidAllowed(true);

    // Declared before the application object so that it is released last: the
    // owner lock marks this process as the primary instance to its very end.
    UniqueFd ownerLock;

    QApplication app(argc, argv);
    installLogging();
    AppDebugStream() << "[Main] QApplication created";
    StartupWiring::logSessionBanner();
    const QStringList arguments = QCoreApplication::arguments();

    // The launcher's core process is adopted at once, and a hand-off start
    // asks it for the capability before it goes on; one started here waits
    // until this process is known to be the primary instance (see below).
    const bool coreBeforeWindow = StartupWiring::coreConnectionNeededBeforeWindow(arguments);
    if (coreBeforeWindow)
        StartupWiring::beginCoreConnection(arguments);

    SingleInstance::Claim claim = SingleInstance::claimPrimaryInstance(arguments);
    if (claim.exitCode)
        return *claim.exitCode;
    ownerLock = std::move(claim.ownerLock);
    const std::unique_ptr<QLocalServer> instanceServer = std::move(claim.server);

    // From here on standard output and error go into the encrypted log.
    redirectStdioToLogFile();

    // The core process starts with the client, before the window's work, so
    // that the first connect finds it running; a second instance that only
    // raised the first one never starts one.
    if (!coreBeforeWindow)
        StartupWiring::beginCoreConnection(arguments);

    // The client's own resolver and its local transport, then the check of
    // the system's DNS on a worker thread; neither can fail the start.
    AppDnsProxy::startApplicationInstance(&app);
    SystemDns::configureOnStartup(&app);

    BundledFonts::registerBundledFonts();

    const QIcon windowIcon(QStringLiteral(":/branding/logo.svg"));
    QApplication::setWindowIcon(windowIcon);
    const auto tray = std::make_unique<TrayHandler>(windowIcon, &app);
    if (tray->available())
        QApplication::setQuitOnLastWindowClosed(false);

    // Made before the engine so that they outlive it.
    const auto announcement = std::make_unique<AnnouncementHandler>();
    StartupWiring::connectAnnouncements(announcement.get());
    const auto qrCode = std::make_unique<QrCodeHandler>();

    AppDebugStream() << "[Main] Creating QML engine";
    // Outlives the engine; every manager the engine makes resolves through
    // the local transport as it is now.
    AppDnsQmlFactory networkAccessManagerFactory(AppDnsProxy::applicationManagerConfigurer());
    QQmlApplicationEngine engine;
    engine.setNetworkAccessManagerFactory(&networkAccessManagerFactory);
    // The engine owns the provider.
    engine.addImageProvider(QLatin1String(TintedIconProvider::providerId), new TintedIconProvider);
    // Traditional Chinese is drawn in its own face (see bundledFonts.h).
    BundledFonts::followInterfaceLanguage(&engine);

    // The connection service lives as long as the application object; it
    // holds every quit back until the connection is down, and the updater
    // stops the VPN through it before an installer runs.
    AppDebugStream() << "[Main] Creating service";
    auto *connection = new service(&app);
    AppDebugStream() << "[Main] Service created";
    StartupWiring::connectApplicationExitBlocked(connection, tray.get());
    StartupWiring::installQuitSignals(tray.get());
    auto *appUpdater = new AppUpdater(connection, &app);

    AppDebugStream() << "[Main] Setting context properties";
    StartupWiring::publishContextProperties(engine.rootContext(),
        {tray.get(), connection, announcement.get(), appUpdater, qrCode.get()});
    AppDebugStream() << "[Main] Context properties set";
    // A checkout returns to the update page of the version check when it has one.
    StoreHandler::instance()->setUpdateUrlSource(
        [] { return VersionChecker::instance()->updateUrl(); });

    // After an elevated restart: resume the connection the old process kept.
    if (arguments.contains(QStringLiteral("--tun-enabled")))
        StartupWiring::installTunAutoConnect(connection, VersionChecker::instance());

    QObject::connect(
        &engine, &QQmlApplicationEngine::objectCreationFailed, &app,
        [] {
            AppDebugStream() << "[Main] QML object creation failed!";
            QCoreApplication::exit(-1);
        },
        Qt::QueuedConnection);

    AppDebugStream() << "[Main] Loading QML module 'appclient'";
    engine.load(QUrl(BuildConfig::rootQmlUrl()));
    AppDebugStream() << "[Main] QML module loaded, root objects:" << engine.rootObjects().size();
    if (engine.rootObjects().isEmpty()) {
        AppDebugStream() << "[Main] No root objects created - QML failed to load";
        return -1;
    }
    QObject *root = engine.rootObjects().constFirst();
    // What the first frame does not show waits for it: the first request
    // sets up the network stack.
    StartupWiring::runAfterFirstFrame(root, [] {
        // Each returns at once; requests waiting for endpoints continue when
        // the configuration document has been applied. The registration
        // methods are only asked for when no earlier run stored them.
        RemoteConfig::instance()->refresh();
        SubscriptionPresentation::instance()->ensureLoaded();
        AuthHandler::instance()->ensureRegistrationMethodsLoaded();
    });
    StartupWiring::installRootWindowFitting(root);
    StartupWiring::installRaiseHandler(instanceServer.get(), tray.get());
    WindowProbe::installWhenRequested(root);

    AppDebugStream() << "[Main] Entering event loop";
    return app.exec();
}
