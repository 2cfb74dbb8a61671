#pragma once

#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <optional>

class AnnouncementHandler;
class AppUpdater;
class QLocalServer;
class QObject;
class QQmlContext;
class QrCodeHandler;
class TrayHandler;
class VersionChecker;
class service;

// The pieces of start-up that connect the back end to the QML layer, kept out
// of main so that main reads as the start-up order and nothing else.
namespace StartupWiring {

// The descriptor named by the last "--core-socket=<n>" argument after the
// program name: the client's end of the socket pair to the core process that
// the launcher started. Nothing when there is none or it is not a plain
// descriptor number of 3 or more (0 to 2 are the standard streams).
std::optional<int> coreSocketArgument(const QStringList &arguments);

// Connects to the core process: the launcher's, when the arguments name its
// socket, else one started beside this program without capabilities. A
// failure is logged; the client starts all the same and a connect then fails
// with the reason.
void beginCoreConnection(const QStringList &arguments);

// Whether the core process must be reached before the single-instance
// control: the launcher's is already running and only adopted, and an
// elevated hand-off asks it for the capability before it goes on. A core
// process started beside the client is begun once this process is known to
// be the primary instance, before the window is made, so that a second
// instance that only raises the first one starts none.
bool coreConnectionNeededBeforeWindow(const QStringList &arguments);

// Runs `work` once on the main thread, as soon as `root` (the engine's
// window) has put its first frame on the screen, or after `fallbackMs` when
// it has shown none by then (a window that is not exposed renders nothing).
// Work that the first frame does not show waits here so that the window
// appears sooner.
inline constexpr int kFirstFrameFallbackMs = 1000;
void runAfterFirstFrame(QObject *root, std::function<void()> work,
    int fallbackMs = kFirstFrameFallbackMs);

// "[Main][Session]: app=... version=... versionCode=... revision=...
// platform=... architecture=... Qt=...".
QString sessionBanner();
void logSessionBanner();

// name, version, versionCode, organization, package, settingsFilePath,
// settingsFileUrl and supportChatUrl (the support chat's link with its site
// id, which the support page extends with the user's contact fields).
QVariantMap appInfo();

struct MainObjects {
    TrayHandler *tray = nullptr;
    // The connection service (published as `service`).
    QObject *connection = nullptr;
    AnnouncementHandler *announcement = nullptr;
    AppUpdater *appUpdater = nullptr;
    QrCodeHandler *qrCode = nullptr;
};

// Sets the context properties in their fixed order, each object obtained right
// before its property is set; objects that main did not make are left out.
// Returns the names in the order they were set.
QStringList publishContextProperties(QQmlContext *context, const MainObjects &objects);

// The announcement lists follow the session: cleared at every change of the
// sign-in state, and the pop-up list fetched (page 1, 10 items) after every
// sign-in and restored session, once the signalling code has returned.
void connectAnnouncements(AnnouncementHandler *announcement);

// Every connection to the single-instance server raises the window once,
// including those that arrived before the event loop started. Takes effect
// from the first pass of the event loop.
void installRaiseHandler(QLocalServer *server, TrayHandler *tray);

// The application's exit was called off because the connection could not be
// stopped: withdraw the exit request and any hand-off that waited on it, and
// bring the window back.
void handleApplicationExitBlocked(TrayHandler *tray);

// Connects the service's applicationExitBlocked to
// handleApplicationExitBlocked, in the tray's context.
void connectApplicationExitBlocked(service *connection, TrayHandler *tray);

// SIGTERM, SIGINT and SIGHUP (a session's end, kill, Ctrl-C in a terminal)
// quit the way the tray's exit entry does, so the connection service takes
// the VPN down before the process ends.
void installQuitSignals(TrayHandler *tray);

// Started with "--tun-enabled" (after an elevated restart): once the version
// may be used and the session has finished initialising, either forget the
// pending connection (nobody signed in) or wait for the routes, turn TUN
// mode on and resume the pending connection (cleared when TUN mode stays
// off). Runs on queued signals only, and acts once per process.
// `versionUsable` is the minimum-version check's verdict (left out, the
// version counts as usable). Returns the handler, so that the caller can
// also run it (queued) when that verdict changes.
std::function<void()> installTunAutoConnect(
    service *connection, std::function<bool()> versionUsable = {});
// The same, waiting for the minimum-version check to allow use.
void installTunAutoConnect(service *connection, VersionChecker *versionChecker);

// Window fitting for the first root object when it is a window.
void installRootWindowFitting(QObject *root);

} // namespace StartupWiring
