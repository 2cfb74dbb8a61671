/*
 * Runs the connection to the proxy core, from choosing a route to tearing it down. A
 * subscription's outbounds are built into a sing-box configuration, which is kept in memory and
 * holds only the routes that may be chosen. A connect takes that configuration, sends it to the
 * core through desktopNativeApi(), and starts a ReadinessPoll. The poll waits for the core's
 * lifecycle status and puts the prepared route into force through the Clash API selector before
 * the service reports itself connected. A stop sends the core's stop and removes the cache files,
 * retrying on a fixed schedule. If those retries run out, the service is left in a
 * cleanup-required state that the next toggle resolves. Shared flags (connecting, connected,
 * disconnecting, cleanup required, selector pending) and two generation counters, which stale
 * timers and polls compare against, keep re-entrant signal handlers and nested event loops from
 * acting on an attempt that has already ended.
 */
#include "service.h"

#include "appConfig.h"
#include "appDataDir.h"
#include "appSettings.h"
#include "coreConnection.h"
#include "backend/authHandler.h"
#include "backend/routeGroup.h"
#include "config/config.h"
#include "config/listenPort.h"
#include "config/shareLink.h"
#include "logger/logRedaction.h"
#include "logger/logStream.h"
#include "nativeCore.h"
#include "pendingConnection.h"
#include "network/networkHandler.h"
#include "platform/privilege_linux.h"
#include "subscription/subscription.h"
#include "subscription/subscriptionHandler.h"
#include "subscriptionRoutes.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QStandardPaths>
#include <QTimer>

#include <algorithm>
#include <array>
#include <functional>
#include <memory>
#include <stdexcept>

namespace {

using namespace PendingConnection;

// Settings group "Service".
constexpr char kLegacySecretKey[] = "clashSecret";
constexpr char kLegacyRuntimeVersionKey[] = "runtimeVersion";
constexpr char kLegacyTunnelRecoveryKey[] = "tunnelRecoveryRequired";

// Only the ports asked for first: chooseCorePorts passes each to chooseListenPort before every
// attempt, and m_controller and m_mixedPort hold whatever ports it returned.
constexpr int kClashApiPreferredPort = 24601;
constexpr int kMixedPreferredPort = 1080;
// The tag of the selector outbound in the built configuration; pushProxySelection changes its
// choice with a PUT to "/proxies/" followed by this tag on the Clash API.
constexpr char kSelectorTag[] = "proxy";

// The pause before each stop retry, indexed by retry minus one: retry 1 waits 250 ms and retry 5
// waits 5000 ms. Retry 6 exceeds kMaxStopRetries (5) and ends in finishFailedDisconnect, after
// about 10.5 s of pauses in all.
constexpr std::array<int, 5> kStopRetryDelaysMs = {250, 750, 1500, 3000, 5000};
constexpr int kMaxStopRetries = int(kStopRetryDelaysMs.size());
// The pause after a readiness attempt that did not succeed, indexed by the attempt's retry number
// and held at the last entry: retry 0 waits 600 ms, retry 4 and every later one 8000 ms, each
// capped at what is left of the readiness budget.
constexpr std::array<int, 5> kReadinessPollDelaysMs = {600, 1400, 3000, 5000, 8000};
// Between two attempts, a core that is still starting is asked again and
// again, 10 ms after the attempt, then at doubling intervals of up to 80 ms:
// the next attempt follows as soon as it runs (or has failed).
constexpr int kStartingCheckFirstMs = 10;
constexpr int kStartingCheckLongestMs = 80;
// One deadline per ReadinessPoll, counted from its construction and shared by all of its retries;
// the failure text for a core that never got ready says "one minute" to match.
constexpr qint64 kReadinessBudgetMs = 60000;
// The longest one selector PUT may take during readiness, further cut to what is left of the
// budget.
constexpr int kSelectionRequestLimitMs = 5000;
// The transfer time limit of the blocking GET in LoadSubscription.
constexpr int kSubscriptionTimeoutMs = 15000;

// Reasons that failActiveConnection or finishFailedDisconnect pass on through connectionFailed, as
// the interface receives them.
constexpr char kFailedToStop[] = "Failed to stop VPN";
constexpr char kNoRoutes[] = "VPN service started without available routes";
constexpr char kRouteNotAccepted[] = "VPN service did not accept the selected route";
constexpr char kStoppedDuringStartup[] = "sing-box stopped before VPN startup completed";
constexpr char kStoppedWhileConnected[] = "sing-box stopped while the VPN was connected";
// How the connection ends when the core process does. In TUN mode only a new
// start of the client (through the launcher) brings back a core process that
// may open the TUN device: the interface says so under this code.
constexpr char kCoreProcessEnded[] = "The proxy core process ended";
constexpr char kCoreProcessEndedTun[] = "core_process_ended_tun";
// A subscription whose configuration is larger than the core process takes:
// the code, a colon and the number of its routes, which the interface shows.
constexpr char kTooManyRoutes[] = "subscription_too_many_routes:";
// Every diagnostic event is written as this prefix followed by one compact JSON object; the other
// prefixes mark plain debug lines of selection and subscription loading.
constexpr char kDiagnosticPrefix[] = "[Service][ConnectionDiagnostic]: ";
constexpr char kSelectProxyPrefix[] = "[Service][SelectProxy]: ";
constexpr char kSelectSubscriptionPrefix[] = "[Service][SelectSubscription]: ";
constexpr char kLoadSubscriptionPrefix[] = "[Service][LoadSubscription]: ";

// Names relative to the app data location that removeLegacyConfigurationFiles deletes; a
// connection attempt is refused while any of them cannot be removed.
const QStringList &legacyConfigurationFiles()
{
    static const QStringList files = {QStringLiteral("config.json"), QStringLiteral("db/app.db"),
        QStringLiteral("db/app.db-journal"), QStringLiteral("db/app.db-wal"),
        QStringLiteral("db/app.db-shm")};
    return files;
}

// Names in the app data directory that recordAttemptStarted pairs with each attempt, so that the
// record of an attempt that did not connect can point at them for its time window.
const QStringList &nativeLogFiles()
{
    static const QStringList files = {QStringLiteral("kernel.log.enc"),
        QStringLiteral("stderr.log.enc"), QStringLiteral("stdout.log.enc")};
    return files;
}

// Schemes that a refused subscription entry is reported under; any other is
// "other", so that nothing of the entry itself reaches the log.
const QStringList &reportedSchemes()
{
    static const QStringList schemes = {QStringLiteral("vless"), QStringLiteral("vmess"),
        QStringLiteral("trojan"), QStringLiteral("ss"), QStringLiteral("ssr"),
        QStringLiteral("hysteria"), QStringLiteral("hysteria2"), QStringLiteral("hy2"),
        QStringLiteral("tuic"), QStringLiteral("socks"), QStringLiteral("http"),
        QStringLiteral("https")};
    return schemes;
}

// May be empty when Qt knows no such location; every caller takes empty to mean no directory at
// all.
QString appDataLocation()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
}

// Used for startedAtUtc and finishedAtUtc, and therefore as the time window recorded by
// nativeLogReference.
QString utcNow()
{
    return QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
}

// Generations are logged as decimal strings: a JSON number is a double, and a quint64 above 2^53
// would lose digits.
QString decimal(quint64 value)
{
    return QString::number(value);
}

QString compact(const QJsonObject &object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

// Runs once, from the constructor. It deletes keys this code never reads and, when the URL-keyed
// pending record is present, that whole pending connection; a failed sync is only logged.
void removeLegacyServiceSettings()
{
    QSettings settings = appSettings();
    settings.beginGroup(QLatin1String(kServiceGroup));
    for (const char *key : {kLegacySecretKey, kLegacyRuntimeVersionKey, kLegacyTunnelRecoveryKey})
        settings.remove(QLatin1String(key));
    // A pending connection written by an older version names its
    // subscription by URL; this version stores the id and never writes that
    // key, so only such an old record is dropped here.
    if (settings.contains(QLatin1String(kPendingSubscriptionLegacyKey))) {
        for (const char *key : {kPendingSubscriptionLegacyKey, kPendingSubscriptionIdKey,
                 kPendingUserIdKey, kPendingOutboundKey, kPendingAutoKey})
            settings.remove(QLatin1String(key));
    }
    settings.endGroup();
    settings.sync();
    if (settings.status() != QSettings::NoError)
        AppDebugStream() << "[Service] Unable to remove legacy settings, status="
                         << int(settings.status());
}

// Both flags of the tunnel state change together with the network caches:
// a connection opened before the change may use the old route.
void flushNetworkCaches()
{
    NetworkHandler::clearConnectionCaches();
}

// exchange returns the previous value, so in-flight requests are aborted only when the flag really
// goes from set to clear; further calls on a clear flag do nothing.
void clearTunnelFlag()
{
    if (tunnelActive.exchange(false))
        NetworkHandler::abortInFlightRequests();
}

// The same as clearTunnelFlag in the other direction: requests are aborted only on the change from
// clear to set.
void setTunnelFlag()
{
    if (!tunnelActive.exchange(true))
        NetworkHandler::abortInFlightRequests();
}

// The error's own termination text wins; otherwise the Qt error code picks a fixed label, with
// "network_error" for every code not named here. The label is logged only.
QString selectorTermination(const NetworkError &error)
{
    if (!error.termination.isEmpty())
        return error.termination;
    if (error.qtErrorCode == 4)
        return QStringLiteral("qt_timeout");
    if (error.qtErrorCode == 5)
        return QStringLiteral("unattributed_cancellation");
    return QStringLiteral("network_error");
}

// Used only to add a hint line to the log; it changes no result.
bool isConnectionErrorCode(int qtErrorCode)
{
    return (qtErrorCode >= 1 && qtErrorCode <= 3) || qtErrorCode == 99;
}

// The state of a log file at the end of an attempt: its size and last change time when it exists,
// 0 and an empty time when it does not. "correlation" states that the file is tied to the attempt
// by time window alone.
QJsonObject nativeLogReference(const QString &path, const QString &fromUtc, const QString &toUtc)
{
    const QFileInfo info(path);
    const bool exists = info.exists();
    return {{QStringLiteral("file"), info.fileName()}, {QStringLiteral("path"), path},
        {QStringLiteral("fromUtc"), fromUtc}, {QStringLiteral("toUtc"), toUtc},
        {QStringLiteral("exists"), exists},
        {QStringLiteral("bytesAtEnd"), exists ? info.size() : 0},
        {QStringLiteral("lastModifiedUtc"),
            exists ? info.lastModified().toUTC().toString(Qt::ISODateWithMs) : QString()},
        {QStringLiteral("correlation"), QStringLiteral("time_window_only_not_native_attempt_id")}};
}

} // namespace

// One readiness poll per started attempt. A pending retry timer holds the
// only strong reference, so a poll that schedules nothing ends with its run.
class service::ReadinessPoll {
public:
    // m_deadline starts counting here, so the whole poll, with all of its retries, shares
    // kReadinessBudgetMs.
    ReadinessPoll(service *owner, QString tag, bool automatic, quint64 generation)
        : m_owner(owner)
        , m_tag(std::move(tag))
        , m_automatic(automatic)
        , m_generation(generation)
        , m_deadline(kReadinessBudgetMs)
    {
    }

    // The caller keeps no reference. Once start returns, `poll` is gone, and the poll lives on
    // only if run scheduled a timer through later(), whose lambda holds the strong pointer until
    // it fires.
    static void start(service *owner, const QString &tag, bool automatic, quint64 generation)
    {
        auto poll = std::make_shared<ReadinessPoll>(owner, tag, automatic, generation);
        poll->m_self = poll;
        poll->run(0);
    }

    void run(int retry);

private:
    // Until `nextAttempt`, asks the core every `delayMs` (doubling) whether
    // it still starts; the attempt after `retry` comes when it no longer
    // does, or at `nextAttempt`.
    void awaitStart(int retry, QDeadlineTimer nextAttempt, int delayMs);
    // Lambdas run with the raw pointer while `self` keeps the poll alive. The timer's context is
    // the service, so a destroyed service drops the pending step, and a negative delay is made 0.
    void later(int delayMs, std::function<void(ReadinessPoll *)> step)
    {
        if (std::shared_ptr<ReadinessPoll> self = m_self.lock())
            QTimer::singleShot(std::max(delayMs, 0), m_owner,
                [self, step = std::move(step)] { step(self.get()); });
    }

    // forceDisconnect, applyDisconnectedState, resetRouteSelection and each fresh attempt raise
    // m_generation, so a poll left over from an earlier attempt fails this check.
    bool stillCurrent() const
    {
        return m_owner->m_connecting && !m_owner->m_disconnecting
            && m_owner->m_generation == m_generation;
    }
    // Only logs: whatever changed the state, or the queued handling of the core process's end,
    // decides the connection's outcome, so abandoning must not fail it a second time.
    void abandon(int retry, const char *reason) const
    {
        m_owner->logConnectionEvent(QStringLiteral("readiness_abandoned"),
            {{QStringLiteral("callbackGeneration"), decimal(m_generation)},
                {QStringLiteral("retry"), retry},
                {QStringLiteral("reason"), QLatin1String(reason)}},
            ConnectionDiagnosticDetail::Full);
    }
    // The end of the core process ends the attempt with a failure of its own
    // (handleCoreProcessEnded, queued when the end was seen); until then the
    // core reads as stopped, which is not this attempt's failure to report.
    static bool coreProcessEnded() { return !CoreConnection::instance().isConnected(); }
    // Asks the core anew whether it is still starting; the attempt that may
    // follow reads this answer.
    bool stillStarting() const
    {
        // ask() bypasses the memo and stores the fresh answer, which the next run reads back
        // through nativeReady's recent().
        QString error;
        return m_owner->m_nativeStatus.ask(error) == NativeStarting;
    }
    // The core's state as readiness reads it: ready, and the error that ends
    // the attempt (empty while it may still come up). Taken from an answer of
    // this very moment (the start's, a check's, the selection's), else asked.
    bool nativeReady(QString &error) const
    {
        // NativeUnavailable counts as ready because such a library cannot report its lifecycle;
        // readiness then rests on the selector accepting the route. Examples: 1 (starting) gives
        // false with no error, 0 or 3 give false with kStoppedDuringStartup, and 4 gives false
        // with the core's own text.
        const int code = m_owner->m_nativeStatus.recent(error);
        if (code == NativeStopped || code == NativeStopping)
            error = QLatin1String(kStoppedDuringStartup);
        return code == NativeRunning || code == NativeUnavailable;
    }

    service *m_owner;
    QString m_tag;
    bool m_automatic;
    quint64 m_generation;
    QDeadlineTimer m_deadline;
    std::weak_ptr<ReadinessPoll> m_self;
};

// One attempt: check that the attempt is current, read the core's state, push the route when the
// core is ready, check again, then either complete the startup, fail the connection or schedule
// the next attempt.
void service::ReadinessPoll::run(int retry)
{
    service *owner = m_owner;
    // The tag leaves m_proxyTags when the route selection is reset or the disconnected state is
    // applied; a route that is no longer offered cannot be put into force.
    if (!stillCurrent() || !owner->m_proxyTags.contains(m_tag)) {
        abandon(retry, "state_or_generation_changed");
        return;
    }
    // Checked before the status, since an ended process reads as stopped and would otherwise be
    // reported as kStoppedDuringStartup instead of the failure handleCoreProcessEnded raises.
    if (coreProcessEnded()) {
        abandon(retry, "core_process_ended");
        return;
    }

    QString error;
    const bool ready = nativeReady(error);
    // A core that failed, stopped or is stopping ends the attempt at once rather than waiting out
    // the budget.
    if (!error.isEmpty()) {
        owner->failActiveConnection(error);
        return;
    }

    qint64 remainingMs = m_deadline.remainingTime();
    // After the budget: a ready core whose selector never took the route fails with
    // kRouteNotAccepted, a core still starting with the one-minute text.
    if (remainingMs <= 0) {
        owner->failActiveConnection(ready ? QLatin1String(kRouteNotAccepted)
                                          : QStringLiteral("sing-box did not finish startup "
                                                           "within one minute"));
        return;
    }
    // For example, 3200 ms left gives a 3200 ms request and 40000 ms left gives 5000 ms, so one
    // request never outlasts the budget.
    const int requestTimeoutMs = int(std::min<qint64>(remainingMs, kSelectionRequestLimitMs));
    owner->logConnectionEvent(QStringLiteral("readiness_attempt"),
        {{QStringLiteral("retry"), retry}, {QStringLiteral("remainingMs"), remainingMs},
            {QStringLiteral("requestTimeoutMs"), requestTimeoutMs},
            {QStringLiteral("nativeReady"), ready}});

    bool accepted = false;
    if (ready) {
        // The blocking request can run the event loop, and this run may itself happen inside
        // another selection's wait; the outer value is restored so that the outer selection still
        // owns the deferred flag reset.
        const bool outerSelectorPending = owner->m_selectorPending;
        owner->m_selectorPending = true;
        accepted = owner->pushProxySelection(m_tag, true, requestTimeoutMs);
        owner->m_selectorPending = outerSelectorPending;
        // The deferred reset of a stop that ended during the request belongs
        // to the outermost selection; the state check below then abandons.
        if (owner->m_transitionResetDeferred && !owner->m_selectorPending)
            owner->finishDeferredTransitionReset(false);
    }

    // During the request a stop, a new attempt or a sign-out may have run, so the checks are
    // repeated before anything is read from or done to the core.
    if (!stillCurrent()) {
        abandon(retry, "state_changed_during_selector_request");
        return;
    }
    if (coreProcessEnded()) {
        abandon(retry, "core_process_ended");
        return;
    }

    // The selection's own event has just asked the core after the request.
    const bool readyNow = nativeReady(error);
    if (!error.isEmpty()) {
        owner->failActiveConnection(error);
        return;
    }

    // Success needs all three at once: the core is still ready after the request, the selector
    // accepted the route, and the budget has not run out.
    if (!(readyNow && accepted && !m_deadline.hasExpired())) {
        if (m_deadline.hasExpired()) {
            Logger() << "[Service][Connected]: Failed to apply default outbound after startup:"
                     << m_tag;
            owner->failActiveConnection(QLatin1String(kRouteNotAccepted));
            return;
        }
        // For example, retry 2 waits min(3000 ms, remaining) and retry 7 waits min(8000 ms,
        // remaining).
        const int delayMs = int(std::min<qint64>(
            kReadinessPollDelaysMs.at(std::min<size_t>(size_t(retry), kReadinessPollDelaysMs.size() - 1)),
            m_deadline.remainingTime()));
        // A core that runs and did not take the route gets the whole pause;
        // one that is still starting is watched meanwhile.
        if (readyNow)
            later(delayMs, [retry](ReadinessPoll *poll) { poll->run(retry + 1); });
        else
            awaitStart(retry, QDeadlineTimer(std::max(delayMs, 0), Qt::PreciseTimer),
                kStartingCheckFirstMs);
        return;
    }

    // Shown before completion; the emit runs connected slots at once, and they may stop or replace
    // the attempt.
    if (owner->m_selectedProxy != m_tag) {
        owner->m_selectedProxy = m_tag;
        emit owner->selectedProxyChanged();
    }
    // The checks are repeated after that emit. m_routePrepared must still hold, because
    // completeConnectionStartup moves the prepared subscription into the connected one.
    if (owner->m_generation != m_generation || !owner->m_connecting || owner->m_disconnecting
        || !owner->m_routePrepared)
        return;
    owner->completeConnectionStartup(m_automatic);
}

// Each check waits min(delayMs, time left before nextAttempt). With a 1400 ms pause the checks
// come about 10, 30, 70, 150 and 230 ms after the attempt, then every 80 ms. The next run follows
// as soon as the core is no longer starting, the pause is over, or the attempt is no longer
// current (run then abandons it).
void service::ReadinessPoll::awaitStart(int retry, QDeadlineTimer nextAttempt, int delayMs)
{
    const qint64 remainingMs = nextAttempt.remainingTime();
    later(int(std::min<qint64>(delayMs, remainingMs)), [retry, nextAttempt, delayMs](ReadinessPoll *poll) {
        if (!nextAttempt.hasExpired() && poll->stillCurrent() && poll->stillStarting())
            poll->awaitStart(retry, nextAttempt, std::min(delayMs * 2, kStartingCheckLongestMs));
        else
            poll->run(retry + 1);
    });
}

// ---------------------------------------------------------------------------
// Construction

service::service(QObject *parent)
    : QObject(parent)
    , m_controller(QStringLiteral("127.0.0.1:%1").arg(kClashApiPreferredPort))
    , m_clashSecret(makeClashSecret())
    , m_mixedPort(kMixedPreferredPort)
    , m_selectorTag(QLatin1String(kSelectorTag))
{
    // Done first, before anything reads the Service group.
    removeLegacyServiceSettings();
    // Every emitted failure, from any path, also leaves a failure_signal diagnostic event.
    connect(this, &service::connectionFailed, this, &service::logConnectionFailureSignal);
    // coreEnded comes once per core process on the main thread; see handleCoreProcessEnded for
    // what that ends.
    connect(&CoreConnection::instance(), &CoreConnection::coreEnded, this,
        &service::handleCoreProcessEnded);
    installExitHoldBack();

    // While an elevation handoff is pending, toggles and selections are refused.
    if (const QCoreApplication *application = QCoreApplication::instance())
        m_elevationPending = application->property(Privilege::kHandoffPendingProperty).toBool();

    // An exception here is only logged; the signal connections below and the rest of the service
    // still come up.
    try {
        ensureAppDataDir();
        removeLegacyConfigurationFiles();
        // Read once: every configuration this service builds, and the choice made when the core
        // process ends, use this value.
        m_tunEnabled = AppConfig::instance()->tunEnabled();
        m_cleanupRequired = false;
    } catch (const std::exception &error) {
        Logger() << "[Service][Constructor]: " << error.what();
    }
    // Made whatever happened above: without them a connection would outlive
    // an expired subscription or a sign-out.
    connect(SubscriptionRoutes::instance(), &SubscriptionRoutes::connectionValidationSnapshotUpdated,
        this, &service::handleConnectionValidationSnapshotUpdated);
    connect(SubscriptionRoutes::instance(), &SubscriptionRoutes::connectionValidationRefreshFailed,
        this, &service::endConnectionOfStoppedCore);
    connect(AuthHandler::instance(), &AuthHandler::sessionGenerationChanged, this,
        &service::resetRouteSelection);
    connect(AuthHandler::instance(), &AuthHandler::isLoggedInChanged, this,
        &service::handleLoginStateChanged);
}

service::~service() = default;

// Empty for an id of 0 or below, which is what applyDisconnectedState leaves.
QString service::connectedSubscriptionIdString() const
{
    return m_connectedSubscriptionId > 0 ? QString::number(m_connectedSubscriptionId) : QString();
}

bool service::hasPrivileges() const
{
    return Privilege::hasNetworkCapabilities();
}

bool service::canRequestPrivileges() const
{
    return Privilege::canElevate();
}

QString service::elevationExplanation() const
{
    return tr("TUN mode requires network administrator privileges to create a virtual network "
              "interface.\n\nThis is a one-time setup. You will be asked to authenticate, and "
              "then the app will have permission to manage VPN connections without further "
              "prompts.");
}

void service::moveApplicationToBackground() { }

// ---------------------------------------------------------------------------
// Files and settings

void clearPendingConnectionSettings()
{
    // Drops every key of the pending connection, the URL-keyed one included; called when the
    // session's token is gone.
    QSettings settings = appSettings();
    settings.beginGroup(QLatin1String(kServiceGroup));
    for (const char *key : {kPendingSubscriptionLegacyKey, kPendingSubscriptionIdKey,
             kPendingUserIdKey, kPendingOutboundKey, kPendingAutoKey})
        settings.remove(QLatin1String(key));
    settings.endGroup();
    settings.sync();
}

// Files that do not exist count as removed. The result is false when any existing file could not
// be deleted, and each such file is logged.
bool removeLegacyConfigurationFiles()
{
    const QString directory = appDataLocation();
    // Without a data location there is no directory those files could be
    // in; the names must not be taken relative to the root.
    if (directory.isEmpty())
        return true;
    bool allGone = true;
    for (const QString &name : legacyConfigurationFiles()) {
        QFile file(directory + QLatin1Char('/') + name);
        if (!file.exists())
            continue;
        if (!file.remove()) {
            AppDebugStream() << "[Service][Config]: Cannot remove legacy configuration file:"
                             << file.fileName() << file.errorString();
            allGone = false;
        }
    }
    return allGone;
}

// Removes cache.db and its "-shm" and "-wal" companions in `directory`. It returns false when any
// of them exists and cannot be removed, and an empty directory means nothing to remove.
bool removeSingBoxCacheFilesIn(const QString &directory)
{
    if (directory.isEmpty())
        return true;
    const QString database = directory + QStringLiteral("/cache.db");
    bool allGone = true;
    for (const QString &path :
        {database, database + QStringLiteral("-shm"), database + QStringLiteral("-wal")}) {
        QFile file(path);
        if (file.exists() && !file.remove()) {
            AppDebugStream() << "[Service] Failed to remove sing-box cache file:" << path;
            allGone = false;
        }
    }
    return allGone;
}

namespace {
bool removeSingBoxCacheFiles()
{
    return removeSingBoxCacheFilesIn(appDataLocation());
}
} // namespace

// ---------------------------------------------------------------------------
// Start

void service::ToggleConnection()
{
    // Logged before any check, so ignored and refused toggles also leave a trace.
    logConnectionEvent(QStringLiteral("toggle_requested"), {});
    // Ignored entirely while the application exits, installs an update or hands off to an elevated
    // instance.
    if (m_exiting || m_updateInstalling || m_elevationPending)
        return;
    // These states lead to a stop or a cleanup retry, which the gate below must not block.
    if (m_connected || m_connecting || m_disconnecting || m_cleanupRequired) {
        toggleConnectionDesktop();
        return;
    }
    // A refused start drops the prepared route, so the next attempt rebuilds it from the current
    // selection.
    const QString reason = connectionGateReason();
    if (!reason.isEmpty()) {
        clearPreparedRoute();
        emit connectionFailed(reason);
        return;
    }
    toggleConnectionDesktop();
}

// A start runs in this order: cache check, route preparation, attempt record, transition signal,
// gate, configuration, core process, loader check, start call, readiness. Each emit may run
// handlers that stop or replace the attempt, hence the generation checks.
void service::toggleConnectionDesktop()
{
    if (m_disconnecting)
        return;
    if (m_cleanupRequired) {
        forceDisconnect(QStringLiteral("cleanup_retry"));
        return;
    }
    if (m_connecting || m_connected) {
        forceDisconnect(QStringLiteral("toggle_stop"));
        return;
    }
    // Cache files that cannot be removed suggest that a previous core still holds them.
    if (!removeSingBoxCacheFiles()) {
        AppDebugStream()
            << "[Service][ToggleConnection][Desktop]: Previous sing-box cleanup is still in progress";
        emit connectionFailed(QStringLiteral("VPN cleanup is still in progress"));
        return;
    }
    // On success m_currentConfig holds the configuration to send and m_prepared* describe the
    // route.
    if (!beginConnectionAttempt(0)) {
        AppDebugStream() << "[Service][ToggleConnection][Desktop]: Failed to prepare connection attempt";
        emit connectionFailed(QStringLiteral("Failed to prepare VPN route"));
        return;
    }
    // Must come before takeCurrentConfig, which clears m_currentConfig: the record reads the
    // configuration's size, controller and rule files.
    recordAttemptStarted(QStringLiteral("desktop_start"));

    // The slots of connectionTransitionChanged run synchronously and may already have stopped or
    // replaced this attempt; the flags and the generation are checked again afterwards.
    const quint64 startGeneration = m_generation;
    if (!m_connecting || m_disconnecting) {
        m_connecting = true;
        m_disconnecting = false;
        emit connectionTransitionChanged();
        if (!m_connecting || m_disconnecting)
            return;
    }
    if (!m_routePrepared || m_generation != startGeneration)
        return;

    // Checked again because the handlers that just ran may have signed out or changed the
    // subscription's usability.
    const QString reason = connectionGateReason();
    if (!reason.isEmpty()) {
        failActiveConnection(reason);
        return;
    }

    // takeCurrentConfig clears m_currentConfig whether or not the configuration fits.
    QString tooLarge;
    const QByteArray configJson = takeCurrentConfig(&tooLarge);
    if (!tooLarge.isEmpty()) {
        failActiveConnection(tooLarge);
        return;
    }

    // On false the connection has already been failed inside ensureCoreProcess.
    if (!ensureCoreProcess())
        return;
    // The first call sends a hello to the core process and may wait for its answer.
    const DesktopNativeApi &api = desktopNativeApi();
    if (!api.loadError.isEmpty()) {
        failActiveConnection(api.loadError);
        return;
    }

    // Set before the call, so that a stop after a failed or half-finished start still sends the
    // core its stop; a new start also forgets any earlier stop confirmation.
    m_coreStartIssued = true;
    m_coreStopConfirmed = false;
    // An empty result means the core accepted the configuration.
    const QString error = startCoreOnFreePorts(configJson);
    if (!error.isEmpty()) {
        AppDebugStream() << "[Service][ToggleConnection][Desktop]: Start reported an error:"
                         << error;
        failActiveConnection(error);
        return;
    }
    applyConnectedState();
}

// Serializes and then drops the configuration. For example, 1200 routes that do not fit give
// tooLarge "subscription_too_many_routes:1200" and an empty result.
QByteArray service::takeCurrentConfig(QString *tooLarge)
{
    // The configuration exists in memory only, and only for the start call.
    QByteArray json = QJsonDocument(m_currentConfig).toJson(QJsonDocument::Compact);
    const bool fits = coreTakesConfig(m_currentConfig, json);
    // Cleared even when it fits, so the configuration lives only until the start call.
    m_currentConfig = QJsonObject();
    if (fits)
        return json;
    // Said before anything is sent, with the number of routes, rather than
    // refused by the core process for its size.
    Logger() << "[Service][ToggleConnection][Desktop]: The configuration of "
             << m_proxyTags.size() << " routes (" << json.size()
             << " bytes) is larger than the proxy core process takes";
    *tooLarge = QLatin1String(kTooManyRoutes) + QString::number(m_proxyTags.size());
    return {};
}

// Sends the start, blocking until the core process answers or its request time limit passes, and
// logs how long it took and what came back.
QString service::callNativeStart(const QByteArray &configJson)
{
    const DesktopNativeApi &api = desktopNativeApi();
    logConnectionEvent(QStringLiteral("native_start_call"), {});

    QElapsedTimer timer;
    timer.start();
    char *returned = api.startConfig(configJson.constData());
    // A start changes the core's state, so any remembered status is stale.
    m_nativeStatus.forget();
    const bool returnedNull = returned == nullptr;
    // Null is reported with a fixed text as the error, an empty string means success, and any
    // other text is the core's error.
    const bool returnedEmpty = returned && returned[0] == '\0';
    const QString error =
        takeNativeString(returned, QStringLiteral("sing-box start returned a null result"));
    logConnectionEvent(QStringLiteral("native_start_returned"),
        {{QStringLiteral("durationMs"), timer.elapsed()}, {QStringLiteral("error"), error},
            {QStringLiteral("returnKind"),
                returnedNull ? QStringLiteral("null")
                             : (returnedEmpty ? QStringLiteral("empty") : QStringLiteral("error"))}});
    return error;
}

// The mixed proxy listens on all interfaces when the LAN proxy setting is on, else on loopback;
// the Clash API always stays on loopback. The port change is signalled on every call, even when
// the ports are unchanged.
void service::chooseCorePorts()
{
    const QString mixedAddress = AppConfig::instance()->lanProxy() ? QStringLiteral("0.0.0.0")
                                                                   : QStringLiteral("127.0.0.1");
    m_mixedPort = chooseListenPort(mixedAddress, kMixedPreferredPort, "mixed proxy");
    m_controller = QStringLiteral("127.0.0.1:%1")
                       .arg(chooseListenPort(
                           QStringLiteral("127.0.0.1"), kClashApiPreferredPort, "Clash API"));
    emit localProxyPortChanged();
}

// Returns false, after logging the reason, when no usable route can be prepared; otherwise
// m_currentConfig holds the configuration for the route in m_preparedOutbound.
bool service::beginConnectionAttempt(qint64 subscriptionId)
{
    if (!removeLegacyConfigurationFiles())
        return reportOperationRejected(
            QStringLiteral("prepare_config"), QStringLiteral("legacy_config_cleanup_failed"));
    if (m_exiting || m_updateInstalling)
        return false;

    chooseCorePorts();

    // A route prepared earlier for the same subscription is reused only while it is offered, is
    // the configured default, and matches the current auto mode (auto needs a tier group tag).
    if (m_routePrepared && m_selectedSubscription == m_preparedSubscription) {
        if (!m_preparedOutbound.isEmpty() && m_proxyTags.contains(m_preparedOutbound)
            && m_preparedOutbound == m_configuredDefault && m_preparedAuto == m_autoRoute
            && (!m_preparedAuto || isTierGroupTag(m_preparedOutbound)))
            return prepareCurrentConfig(m_preparedOutbound);
        // A prepared route that no longer matches still lends its subscription id, which saves the
        // lookup by URL below.
        if (subscriptionId <= 0)
            subscriptionId = m_preparedSubscriptionId;
        clearPreparedRoute();
    }

    // In auto mode only tier group tags may be the start route.
    if (!m_selectedProxy.isEmpty() && m_proxyTags.contains(m_selectedProxy)
        && (!m_autoRoute || isTierGroupTag(m_selectedProxy))) {
        if (!prepareCurrentConfig(m_selectedProxy)) {
            AppDebugStream() << "[Service][ConnectionAttempt]: Failed to prepare selector default:"
                             << m_selectedProxy;
            logConnectionEvent(QStringLiteral("startup_preparation_failed"),
                {{QStringLiteral("reason"), QStringLiteral("config_build_failed")}},
                ConnectionDiagnosticDetail::Full);
            return false;
        }
        // A freshly prepared route is a new attempt: polls and selection results of the previous
        // one become stale.
        ++m_generation;
        m_preparedSubscription = m_selectedSubscription;
        if (subscriptionId <= 0)
            subscriptionId = SubscriptionRoutes::instance()->subscriptionIdForUrl(m_selectedSubscription);
        m_preparedSubscriptionId = subscriptionId;
        m_preparedOutbound = m_selectedProxy;
        m_routePrepared = true;
        m_preparedAuto = m_autoRoute;
        return true;
    }

    AppDebugStream() << "[Service][ConnectionAttempt]: No prepared outbound route";
    logConnectionEvent(QStringLiteral("startup_preparation_failed"),
        {{QStringLiteral("reason"), QStringLiteral("no_prepared_outbound")},
            {QStringLiteral("auto"), m_autoRoute},
            {QStringLiteral("routeCount"), int(m_proxyTags.size())}},
        ConnectionDiagnosticDetail::Full);
    return false;
}

// Builds the configuration from the outbounds and tags already loaded, with `tag` as the
// selector's default, and records that default in m_configuredDefault, which applyConnectedState
// compares against.
bool service::prepareCurrentConfig(const QString &tag)
{
    if (tag.isEmpty() || !m_proxyTags.contains(tag)) {
        AppDebugStream() << "[Service][Config]: Refusing invalid selector default:" << tag;
        return reportOperationRejected(QStringLiteral("prepare_config"),
            QStringLiteral("invalid_selector_default"), {{QStringLiteral("requestedRoute"), tag}});
    }
    const QJsonObject config = buildConfig(m_outbounds, m_proxyTags, m_controller, m_clashSecret,
        m_selectorTag, m_tunEnabled, tag, m_mixedPort);
    if (config.isEmpty())
        return reportOperationRejected(
            QStringLiteral("prepare_config"), QStringLiteral("config_build_failed"));
    m_currentConfig = config;
    m_configuredDefault = tag;
    return true;
}

// The tunnel flag and network caches change before readiness, because the core may carry traffic
// as soon as it starts.
void service::applyConnectedState()
{
    setTunnelFlag();
    flushNetworkCaches();
    raiseRouteRecoveryDeadline();

    if (m_proxyTags.isEmpty()) {
        AppDebugStream() << "[Service][Connected]: proxy list is empty.";
        failActiveConnection(QLatin1String(kNoRoutes));
        return;
    }
    const QString tag = m_preparedOutbound;
    const bool automatic = m_preparedAuto;
    // The prepared route must still be the configuration's default and, in auto mode, a tier group
    // tag; otherwise the core runs a route other than the one the poll would put into force.
    if (tag.isEmpty() || !m_proxyTags.contains(tag) || tag != m_configuredDefault
        || (automatic && !isTierGroupTag(tag))) {
        failActiveConnection(QLatin1String(kNoRoutes));
        return;
    }
    chooseDefaultOutboundAfterConnect(m_generation);
}

// ---------------------------------------------------------------------------
// Readiness

void service::chooseDefaultOutboundAfterConnect(quint64 startGeneration)
{
    // The poll keeps `startGeneration` and gives up as soon as m_generation moves on.
    logConnectionEvent(
        QStringLiteral("readiness_begin"), {{QStringLiteral("budgetMs"), kReadinessBudgetMs}});
    ReadinessPoll::start(this, m_preparedOutbound, m_preparedAuto, startGeneration);
}

void service::completeConnectionStartup(bool automatic)
{
    // The reason notes whether the core's lifecycle was confirmed or, for a library without
    // status, only the selector.
    recordAttemptFinished(QStringLiteral("connected"),
        desktopNativeApi().status ? QStringLiteral("native_and_selector_ready")
                                  : QStringLiteral("selector_ready_legacy_native_status_unavailable"));

    // Compared before the prepared route is moved into the connected one, so that the change is
    // signalled only when it happened.
    const bool subscriptionChanged = m_preparedSubscription != m_connectedSubscription
        || m_preparedSubscriptionId != m_connectedSubscriptionId;
    m_connectedSubscription = m_preparedSubscription;
    m_connectedSubscriptionId = m_preparedSubscriptionId;
    clearPreparedRoute();

    const bool wasConnected = m_connected;
    const bool autoChanged = m_autoRoute != automatic;
    // The states are taken before they change, so that each signal below fires only for a real
    // change.
    const bool wasInTransition = m_connecting || m_disconnecting;
    m_connected = true;
    m_connecting = false;
    m_disconnecting = false;
    m_autoRoute = automatic;

    if (subscriptionChanged)
        emit connectedSubscriptionChanged();
    if (!wasConnected)
        emit isConnectedChanged();
    if (autoChanged)
        emit autoRouteChanged();
    if (wasInTransition)
        emit connectionTransitionChanged();

    // The slots of the signals above run synchronously and may already have started a stop.
    if (m_connected && !m_disconnecting) {
        AppDebugStream() << "[Service][Connected]: default outbound:" << m_selectedProxy
                         << "auto:" << (m_autoRoute ? 1 : 0);
        AppDebugStream() << "[Service][Connected]: Connected";
    }
}

// ---------------------------------------------------------------------------
// Stop

void service::forceDisconnect()
{
    forceDisconnect(QStringLiteral("unspecified"));
}

void service::forceDisconnect(const QString &source)
{
    logConnectionEvent(QStringLiteral("disconnect_requested"), {{QStringLiteral("source"), source}});
    // A stop in progress absorbs further requests; its retries decide the outcome.
    if (m_disconnecting)
        return;
    // With nothing started, prepared or pending there is nothing to undo.
    if (!m_connected && !m_connecting && !m_routePrepared && !m_cleanupRequired
        && !m_coreStartIssued)
        return;

    recordAttemptFinished(QStringLiteral("cancelled"), source);
    // m_generation makes readiness polls and selection results stale; m_disconnectGeneration makes
    // the pending stop retry timers stale.
    ++m_generation;
    ++m_disconnectGeneration;
    m_disconnectRetryScheduled = false;
    m_connecting = false;
    m_disconnecting = true;
    emit connectionTransitionChanged();

    flushNetworkCaches();
    raiseRouteRecoveryDeadline();
    // The core is told to stop only when a start was sent, a connection is up or a cleanup is
    // pending; a route that was merely prepared is simply cleared.
    if (m_coreStartIssued || m_connected || m_cleanupRequired)
        attemptNativeStop(m_disconnectGeneration, 0);
    else
        applyDisconnectedState();
}

void service::attemptNativeStop(quint64 stopGeneration, int attempt)
{
    if (!m_disconnecting || stopGeneration != m_disconnectGeneration)
        return;
    m_disconnectRetryScheduled = false;
    logConnectionEvent(QStringLiteral("stop_attempt"), {{QStringLiteral("retry"), attempt}});

    // Without a start and without a connection only the cache and state cleanup remain.
    if (!m_coreStartIssued && !m_connected) {
        applyDisconnectedState();
        return;
    }

    QString reason;
    // Once a stop is confirmed it is not sent again; later retries only try to remove the cache
    // files.
    if (!m_coreStopConfirmed) {
        reason = stopNativeCore();
        m_coreStopConfirmed = reason.isEmpty();
    }
    if (m_coreStopConfirmed) {
        if (removeSingBoxCacheFiles()) {
            applyDisconnectedState();
            return;
        }
        reason = QStringLiteral("sing-box cache files are still in use");
    }
    // Each failure moves the retry count up by one; see scheduleDisconnectRetry.
    scheduleDisconnectRetry(stopGeneration, attempt + 1, reason);
}

// Empty when the core stopped. A text from the stop call is returned as it stands. Otherwise the
// core's status decides: stopped or unavailable is success, while starting, running or stopping
// with no error give "teardown is still pending", which the caller retries.
QString service::stopNativeCore()
{
    QElapsedTimer timer;
    timer.start();
    const QString reason = takeNativeString(
        desktopNativeApi().stop(), QStringLiteral("sing-box stop returned a null result"));
    m_nativeStatus.forget();
    logConnectionEvent(QStringLiteral("native_stop_returned"),
        {{QStringLiteral("durationMs"), timer.elapsed()}, {QStringLiteral("error"), reason}});
    if (!reason.isEmpty())
        return reason;
    // The event above has just asked the core, after the stop.
    QString statusError;
    const int code = m_nativeStatus.recent(statusError);
    if (code == NativeUnavailable || code == NativeStopped)
        return {};
    return statusError.isEmpty() ? QStringLiteral("sing-box native teardown is still pending")
                                 : statusError;
}

// At most one retry is pending per stop generation. For example, retry 3 waits 1500 ms and retry 6
// ends the stop as failed.
void service::scheduleDisconnectRetry(quint64 stopGeneration, int retry, const QString &reason)
{
    if (!m_disconnecting || stopGeneration != m_disconnectGeneration || m_disconnectRetryScheduled)
        return;
    if (retry > kMaxStopRetries) {
        finishFailedDisconnect(stopGeneration, reason);
        return;
    }
    m_disconnectRetryScheduled = true;
    const int delayMs = kStopRetryDelaysMs.at(size_t(std::max(retry - 1, 0)));
    if (!reason.isEmpty())
        AppDebugStream() << "[Service][Disconnect]: Stop attempt failed; retrying in" << delayMs
                         << "ms:" << reason;
    // The timer checks again whether this stop is still the current one, since a new stop may have
    // begun meanwhile.
    QTimer::singleShot(delayMs, this, [this, stopGeneration, retry] {
        if (!m_disconnecting || stopGeneration != m_disconnectGeneration)
            return;
        m_disconnectRetryScheduled = false;
        attemptNativeStop(stopGeneration, retry);
    });
}

// Leaves m_cleanupRequired set, so that the next toggle runs a cleanup retry and selections stay
// refused.
void service::finishFailedDisconnect(quint64, const QString &reason)
{
    logConnectionEvent(QStringLiteral("cleanup_unconfirmed"), {{QStringLiteral("reason"), reason}},
        ConnectionDiagnosticDetail::Full);
    if (!m_cleanupRequired) {
        m_cleanupRequired = true;
        emit connectionCleanupRequiredChanged();
    }
    if (m_coreStopConfirmed) {
        // The core is down; only its cache files are in the way.
        clearTunnelFlag();
        flushNetworkCaches();
        raiseRouteRecoveryDeadline();
        if (m_connected) {
            m_connected = false;
            emit isConnectedChanged();
        }
    } else if (m_coreStartIssued) {
        // The core may still carry traffic: keep treating the route as
        // changed.
        setTunnelFlag();
    }
    AppDebugStream() << "[Service][Disconnect]: Cleanup remains unconfirmed after retries:"
                     << (reason.isEmpty() ? QStringLiteral("no native stop acknowledgement")
                                          : reason);
    endTransition();

    // The exit is called off, so that the application stays open and the user can retry the stop.
    if (m_exiting) {
        logConnectionEvent(QStringLiteral("application_exit_blocked"),
            {{QStringLiteral("reason"), reason}}, ConnectionDiagnosticDetail::Full);
        m_exiting = false;
        emit applicationExitStateChanged();
        emit connectionTransitionChanged();
        emit applicationExitBlocked();
    }
    emit connectionFailed(QLatin1String(kFailedToStop));
}

// Clears the transition flags unless a selection waits in a nested event loop; in that case
// runSelectionGuard or the readiness poll clears them through finishDeferredTransitionReset once
// its request returns.
void service::endTransition()
{
    if (m_selectorPending) {
        // The selection that waits in a nested loop clears the flags when
        // its request returns.
        m_transitionResetDeferred = true;
        return;
    }
    m_transitionResetDeferred = false;
    if (m_connecting || m_disconnecting) {
        m_connecting = false;
        m_disconnecting = false;
        emit connectionTransitionChanged();
    }
}

// Runs only for the outermost selection, and clears the flags only while a stop is still shown, so
// a start that began meanwhile keeps its flags.
void service::finishDeferredTransitionReset(bool outerSelectorPending)
{
    if (!m_transitionResetDeferred || outerSelectorPending)
        return;
    m_transitionResetDeferred = false;
    if (m_disconnecting) {
        m_connecting = false;
        m_disconnecting = false;
        emit connectionTransitionChanged();
    }
}

// Can be reached without forceDisconnect, so it first shows a disconnecting transition, then
// clears the core, the route and the selection, and ends the transition. A following connect needs
// a subscription to be selected again.
void service::applyDisconnectedState()
{
    recordAttemptFinished(QStringLiteral("disconnected"), QStringLiteral("native_disconnected_state"));
    logConnectionEvent(QStringLiteral("disconnected_state_applying"), {});
    // Any poll, selection or stop retry still pending becomes stale.
    ++m_generation;
    ++m_disconnectGeneration;
    m_disconnectRetryScheduled = false;
    if (m_connecting || !m_disconnecting) {
        m_connecting = false;
        m_disconnecting = true;
        emit connectionTransitionChanged();
    }
    m_coreStartIssued = false;
    m_coreStopConfirmed = false;
    if (m_cleanupRequired) {
        m_cleanupRequired = false;
        emit connectionCleanupRequiredChanged();
    }
    clearTunnelFlag();
    flushNetworkCaches();
    raiseRouteRecoveryDeadline();

    m_outbounds = QJsonArray();
    m_configuredDefault.clear();
    if (m_connected) {
        m_connected = false;
        emit isConnectedChanged();
    }
    clearPreparedRoute();
    if (!m_connectedSubscription.isEmpty() || m_connectedSubscriptionId != 0) {
        m_connectedSubscription.clear();
        m_connectedSubscriptionId = 0;
        emit connectedSubscriptionChanged();
    }
    m_proxyTags.clear();
    emit proxyTagsChanged();
    if (!m_selectedProxy.isEmpty()) {
        m_selectedProxy.clear();
        emit selectedProxyChanged();
    }
    if (m_autoRoute) {
        m_autoRoute = false;
        emit autoRouteChanged();
    }
    // The result is ignored here; this path is reached only after the removal in attemptNativeStop
    // succeeded, or when no core was started.
    removeSingBoxCacheFiles();
    flushNetworkCaches();
    raiseRouteRecoveryDeadline();
    AppDebugStream() << "[Service][Disconnected]: Disconnected";
    endTransition();
}

// ---------------------------------------------------------------------------
// Failures and validity

void service::failActiveConnection(const QString &reason)
{
    // The failure is recorded, then the stop begins, and only then is the failure signalled, so
    // that the interface already sees the transition.
    const QString message = reason.isEmpty() ? QStringLiteral("VPN service failed") : reason;
    recordAttemptFinished(QStringLiteral("failed"), message);
    logConnectionEvent(QStringLiteral("active_failure"), {{QStringLiteral("reason"), message}},
        ConnectionDiagnosticDetail::Full);
    AppDebugStream() << "[Service][Failure]: generation=" << m_generation
                     << " connected=" << (m_connected ? 1 : 0)
                     << " coreStartIssued=" << (m_coreStartIssued ? 1 : 0) << " reason=" << message;
    forceDisconnect(QStringLiteral("failure_cleanup:") + message);
    emit connectionFailed(message);
}

// Connected to CoreConnection::coreEnded.
void service::handleCoreProcessEnded()
{
    // Whatever the core said before, no core runs now.
    m_nativeStatus.forget();
    AppDebugStream() << "[Service][CoreProcess]: The core process ended; connected="
                     << (m_connected ? 1 : 0) << " connecting=" << (m_connecting ? 1 : 0)
                     << " tun=" << (m_tunEnabled ? 1 : 0);
    // A stop in progress goes on: with no core process connected, the stop finds nothing to stop
    // and the stop retries complete.
    if ((m_connected || m_connecting) && !m_disconnecting)
        failActiveConnection(QLatin1String(m_tunEnabled ? kCoreProcessEndedTun : kCoreProcessEnded));
}

// Returns true when a core process is connected, or when none was ever begun (desktopNativeApi
// begins one). After a core process ended, TUN mode cannot start a new one with capabilities from
// here; otherwise a new one is begun without a launcher socket.
bool service::ensureCoreProcess()
{
    CoreConnection &core = CoreConnection::instance();
    if (core.isConnected() || !core.hasBegun())
        return true;
    if (m_tunEnabled) {
        failActiveConnection(QLatin1String(kCoreProcessEndedTun));
        return false;
    }
    QString error;
    if (!core.begin(std::nullopt, &error)) {
        failActiveConnection(error);
        return false;
    }
    return true;
}

// The interface refreshes the subscription list every minute while
// connected; that tick also asks the core whether it still runs, since a core
// that stopped by itself while its process (korvanta-core) lives on would
// otherwise leave the connection shown as up: only the end of that process
// is seen at once, through its socket. One status call a minute, nothing
// more.
bool service::endConnectionOfStoppedCore()
{
    // Returns true only when it failed the connection; the caller then skips its own checks.
    if (!m_connected || m_connecting || m_disconnecting || m_cleanupRequired || m_exiting)
        return false;
    QString error;
    // ask() rather than recent(), so a remembered answer cannot hide a core that has stopped.
    const int code = m_nativeStatus.ask(error);
    // A library without status answers NativeUnavailable with no error, and such a connection is
    // left up.
    if (code == NativeStopped || code == NativeStopping)
        error = QLatin1String(kStoppedWhileConnected);
    if (error.isEmpty())
        return false;
    AppDebugStream() << "[Service][CoreHealth]: Core is no longer running: " << error;
    failActiveConnection(error);
    return true;
}

// Runs after each refresh of the subscription snapshot. Only an expired subscription or one
// without remaining traffic ends the connection; other issues wait for the next connect's gate.
void service::handleConnectionValidationSnapshotUpdated()
{
    if (m_disconnecting || endConnectionOfStoppedCore())
        return;
    QString url;
    qint64 id = 0;
    if (m_connected) {
        url = m_connectedSubscription;
        id = m_connectedSubscriptionId;
    } else if (m_connecting) {
        url = m_preparedSubscription;
        id = m_preparedSubscriptionId;
    } else {
        return;
    }
    const QString issue =
        SubscriptionRoutes::instance()->connectionTerminationIssueForSubscription(url, id);
    if (issue != QLatin1String("subscription_expired")
        && issue != QLatin1String("no_remaining_traffic"))
        return;
    AppDebugStream() << "[Service][SubscriptionHealth]: Disconnecting active tunnel:" << issue;
    forceDisconnect(QStringLiteral("subscription_health:") + issue);
    // The issue code reaches the interface once the connection is no longer up or is being torn
    // down.
    if (!m_connected || m_disconnecting)
        emit connectionFailed(issue);
}

// A lost token also drops the pending connection, so that an elevated restart does not reconnect a
// signed-out user; resetRouteSelection does nothing while a connection or stop runs.
void service::handleLoginStateChanged()
{
    if (AuthHandler::instance()->token().isEmpty()) {
        clearPendingConnectionSettings();
        forceDisconnect(QStringLiteral("auth_lost"));
    }
    resetRouteSelection();
}

void service::logConnectionFailureSignal(const QString &error)
{
    logConnectionEvent(QStringLiteral("failure_signal"), {{QStringLiteral("reason"), error}},
        ConnectionDiagnosticDetail::Full);
}

// ---------------------------------------------------------------------------
// Route selection

bool service::pushProxySelection(const QString &tag, bool startupVerification, int timeoutMs)
{
    // PUTs {"name": tag} to the Clash API selector with the bearer secret and blocks until the
    // network handler returns. Only the core's answer decides acceptance; the result is logged
    // and, for the current attempt, kept as m_lastSelectorResult.
    QElapsedTimer timer;
    timer.start();
    const quint64 requestGeneration = m_generation;
    QJsonObject details {{QStringLiteral("requestGeneration"), decimal(requestGeneration)},
        {QStringLiteral("outbound"), tag}, {QStringLiteral("timeoutMs"), timeoutMs},
        {QStringLiteral("startupVerification"), startupVerification}};

    const auto record = [&](const QString &result) {
        details.insert(QStringLiteral("result"), result);
        details.insert(QStringLiteral("requestElapsedMs"), timer.elapsed());
        details.insert(QStringLiteral("generationChanged"), m_generation != requestGeneration);
        // Kept only when the attempt record belongs to the generation in force when the request
        // began.
        if (m_attemptRecord.value(QStringLiteral("attemptGeneration")).toString()
            == decimal(requestGeneration))
            m_lastSelectorResult = details;
        logConnectionEvent(QStringLiteral("selector_result"), {{QStringLiteral("request"), details}},
            result == QLatin1String("accepted") ? ConnectionDiagnosticDetail::Basic
                                                : ConnectionDiagnosticDetail::Full);
    };

    if (!m_proxyTags.contains(tag)) {
        AppDebugStream() << "Proxy tags does not contain: " << tag;
        record(QStringLiteral("tag_not_in_snapshot"));
        return false;
    }
    // The application's DNS answers and the shared manager's connections may
    // belong to the previous route.
    flushNetworkCaches();

    const QUrl url(QStringLiteral("http://") + m_controller + QStringLiteral("/proxies/")
            + m_selectorTag,
        QUrl::TolerantMode);
    if (!url.isValid()) {
        AppDebugStream() << kSelectProxyPrefix << "Invalid URL constructed from clash_api:"
                         << m_controller;
        record(QStringLiteral("invalid_controller_url"));
        return false;
    }
    AppDebugStream() << kSelectProxyPrefix << url.toDisplayString();

    NetworkRequest request;
    request.method = "PUT";
    request.url = url;
    request.body = QJsonDocument(QJsonObject {{QStringLiteral("name"), tag}})
                       .toJson(QJsonDocument::Compact);
    request.contentType = "application/json";
    request.headers.insert("Authorization", "Bearer " + m_clashSecret.toUtf8());
    // A timeout of 0 leaves the network handler's own time limits in place.
    if (timeoutMs > 0) {
        request.transferTimeoutMs = 0;
        request.attemptTimeoutMs = timeoutMs;
    }

    try {
        const NetworkResult result = NetworkHandler::instance()->sendBlocking(request);
        flushNetworkCaches();
        // An error in the result counts as not accepted; a thrown NetworkError is logged with its
        // codes as "failed".
        const bool accepted = !result.error.has_value();
        record(accepted ? QStringLiteral("accepted") : QStringLiteral("not_accepted"));
        if (accepted)
            AppDebugStream() << kSelectProxyPrefix << "Proxy selected successfully:" << tag;
        else
            AppDebugStream() << kSelectProxyPrefix << "Failed to select " << tag;
        return accepted;
    } catch (const NetworkError &error) {
        details.insert(QStringLiteral("qtErrorCode"), error.qtErrorCode);
        details.insert(QStringLiteral("httpStatus"), error.httpStatus);
        details.insert(QStringLiteral("error"), QString::fromUtf8(error.message));
        details.insert(QStringLiteral("termination"), selectorTermination(error));
        record(QStringLiteral("failed"));
        flushNetworkCaches();
        AppDebugStream() << kSelectProxyPrefix << "Failed to select proxy: qtError="
                         << error.qtErrorCode << " httpStatus=" << error.httpStatus
                         << " detail=" << QString::fromUtf8(error.message);
        if (isConnectionErrorCode(error.qtErrorCode))
            AppDebugStream() << kSelectProxyPrefix << "Connection error - is sing-box running?";
        return false;
    }
}

// Marks a selection in flight, so that an endTransition during the blocking request is deferred,
// then restores the outer value and runs the deferred reset if this was the outermost selection.
bool service::runSelectionGuard(const QString &tag)
{
    const bool outerSelectorPending = m_selectorPending;
    m_selectorPending = true;
    const bool accepted = pushProxySelection(tag, true, 0);
    m_selectorPending = outerSelectorPending;
    finishDeferredTransitionReset(outerSelectorPending);
    return accepted;
}

// Selections are refused in every state in which the route set or the core may be changing.
bool service::isBusyForSelection() const
{
    return m_exiting || m_elevationPending || m_connecting || m_disconnecting || m_cleanupRequired
        || m_selectorPending;
}

// The subscription of the live connection when there is one, else the one selected for the next
// connect; route choices are remembered under it.
QString service::currentSubscription() const
{
    return m_connected && !m_connectedSubscription.isEmpty() ? m_connectedSubscription
                                                             : m_selectedSubscription;
}

bool service::selectProxy(const QString &tag)
{
    const QString operation = QStringLiteral("select_proxy");
    const bool known = m_proxyTags.contains(tag);
    if (isBusyForSelection() || !known)
        return reportOperationRejected(operation,
            known ? QStringLiteral("connection_state_guard") : QStringLiteral("tag_not_in_snapshot"),
            {{QStringLiteral("requestedRoute"), tag}});
    return applyProxyChoice("select_proxy", tag, false);
}

// Connected, any route of the connected subscription among m_proxyTags may be chosen as auto;
// idle, only the auto-eligible routes of the selected subscription.
bool service::selectProxyAuto(const QString &tag)
{
    const QString operation = QStringLiteral("select_proxy_auto");
    SubscriptionRoutes *routes = SubscriptionRoutes::instance();
    const QStringList eligible = m_connected
        ? routes->routeTagsForSubscription(
            m_connectedSubscription.isEmpty() ? m_selectedSubscription : m_connectedSubscription,
            m_proxyTags)
        : routes->autoRouteTagsForSubscription(m_selectedSubscription, m_proxyTags);
    const bool known = m_proxyTags.contains(tag);
    const bool isEligible = eligible.contains(tag);
    if (isBusyForSelection() || !known || !isEligible) {
        const QString reason = !known ? QStringLiteral("tag_not_in_snapshot")
            : !isEligible             ? QStringLiteral("route_not_auto_eligible")
                                      : QStringLiteral("connection_state_guard");
        return reportOperationRejected(operation, reason, {{QStringLiteral("requestedRoute"), tag}});
    }
    return applyProxyChoice("select_proxy_auto", tag, true);
}

// The common part of both route slots once their own checks passed: put the
// route in force (connected) or into the next configuration (idle), then
// show and remember it.
bool service::applyProxyChoice(const char *operation, const QString &tag, bool automatic)
{
    // Connected, the route is pushed to the core and must still make sense afterwards; idle, it
    // only becomes the default of the next configuration.
    if (m_connected) {
        const quint64 requestGeneration = m_generation;
        if (!runSelectionGuard(tag))
            return false;
        // The blocking request may have run a stop, a new attempt or a reset; such a result is
        // stale and nothing is shown or remembered.
        if (!m_connected || m_connecting || m_disconnecting || m_cleanupRequired
            || m_generation != requestGeneration || !m_proxyTags.contains(tag))
            return reportOperationRejected(QLatin1String(operation),
                QStringLiteral("selection_result_stale"),
                {{QStringLiteral("requestedRoute"), tag},
                    {QStringLiteral("requestGeneration"), decimal(requestGeneration)},
                    {QStringLiteral("tagInSnapshot"), m_proxyTags.contains(tag)}});
    } else if (!prepareCurrentConfig(tag)) {
        return false;
    }

    const bool autoChanged = m_autoRoute != automatic;
    const bool proxyChanged = m_selectedProxy != tag;
    m_autoRoute = automatic;
    m_selectedProxy = tag;
    if (automatic)
        SubscriptionRoutes::instance()->rememberAutoSelection(currentSubscription());
    else
        SubscriptionRoutes::instance()->rememberTagSelection(currentSubscription(), tag);
    if (autoChanged)
        emit autoRouteChanged();
    if (proxyChanged)
        emit selectedProxyChanged();
    return true;
}

// ---------------------------------------------------------------------------
// Subscription and route in use

bool service::selectSubscription(const QString &name)
{
    return selectSubscriptionImpl(name, QString(), false);
}

bool service::selectSubscriptionRoute(const QString &name, const QString &tag, bool asAuto)
{
    if (tag.isEmpty())
        return reportOperationRejected(
            QStringLiteral("select_subscription_route"), QStringLiteral("empty_requested_route"));
    return selectSubscriptionImpl(name, tag, asAuto);
}

// Only while idle: it builds the next configuration from the subscription's tier-eligible tags.
// With an empty `tag`, the remembered selection is resolved, and that may switch auto on.
bool service::selectSubscriptionImpl(const QString &name, const QString &tag, bool asAuto)
{
    const QString operation = QStringLiteral("select_subscription");
    const auto refuse = [&](const char *reason, const QString &line) {
        AppDebugStream() << kSelectSubscriptionPrefix << line;
        return reportOperationRejected(operation, QLatin1String(reason));
    };
    if (m_exiting || m_elevationPending || m_connecting || m_disconnecting || m_cleanupRequired
        || m_selectorPending)
        return refuse("connection_state_guard", QStringLiteral("Connection transition already in progress"));
    if (m_connected)
        return refuse("already_connected", QStringLiteral("Cannot replace subscription while connected"));

    SubscriptionHandler *store = SubscriptionHandler::instance();
    if (!store->subscriptionNames().contains(name))
        return refuse("subscription_config_not_loaded",
            QStringLiteral("Subscription config not loaded:") + name);
    const SubscriptionOutbounds entry = store->outboundsFor(name);
    if (entry.outbounds.isEmpty() || entry.tags.isEmpty())
        return refuse("subscription_has_no_outbounds",
            QStringLiteral("Subscription config has no outbounds:") + name);

    SubscriptionRoutes *routes = SubscriptionRoutes::instance();
    const QStringList eligible = routes->selectableTagsForSubscription(name, entry.tags);
    if (eligible.isEmpty())
        return refuse("no_tier_eligible_routes",
            QStringLiteral("Subscription has no tier-eligible tags:") + name);

    QString route = tag;
    bool automatic = asAuto;
    if (route.isEmpty())
        route = routes->resolveRememberedSelection(name, eligible, &automatic);
    // In auto mode the route must also be auto-eligible; for example, a remembered auto route that
    // is eligible but not auto-eligible is refused.
    if (route.isEmpty() || !eligible.contains(route)
        || (automatic && !routes->autoRouteTagsForSubscription(name, eligible).contains(route)))
        return refuse("no_selectable_default_route",
            QStringLiteral("Subscription has no selectable default route:") + name);

    const QJsonObject config = buildConfig(entry.outbounds, eligible, m_controller, m_clashSecret,
        m_selectorTag, m_tunEnabled, route, m_mixedPort);
    if (config.isEmpty())
        return refuse("config_build_failed", QStringLiteral("Refusing to prepare empty config:") + name);

    // Must come before m_currentConfig is set, because clearPreparedRoute also clears the
    // configuration.
    clearPreparedRoute();
    const bool tagsChanged = m_proxyTags != eligible;
    const bool subscriptionChanged = m_selectedSubscription != name;
    const bool proxyChanged = m_selectedProxy != route;
    const bool autoChanged = m_autoRoute != automatic;

    m_currentConfig = config;
    m_outbounds = entry.outbounds;
    m_configuredDefault = route;
    m_proxyTags = eligible;
    m_selectedSubscription = name;
    m_selectedProxy = route;
    m_autoRoute = automatic;

    // Only an explicit route is remembered; a resolved remembered one is left as it was stored.
    if (!tag.isEmpty()) {
        if (asAuto)
            routes->rememberAutoSelection(name);
        else
            routes->rememberTagSelection(name, tag);
    }
    if (tagsChanged)
        emit proxyTagsChanged();
    if (subscriptionChanged)
        emit selectedSubscriptionChanged();
    if (proxyChanged)
        emit selectedProxyChanged();
    if (autoChanged)
        emit autoRouteChanged();
    return true;
}

// Blocking GET of the subscription; failures are only logged and change no state.
void service::LoadSubscription(const QString &subUrl)
{
    NetworkRequest request;
    request.method = "GET";
    request.url = QUrl(subUrl, QUrl::TolerantMode);
    request.transferTimeoutMs = kSubscriptionTimeoutMs;

    QByteArray body;
    try {
        body = NetworkHandler::instance()->sendBlocking(request).body;
    } catch (const NetworkError &error) {
        AppDebugStream() << kLoadSubscriptionPrefix << "Failed to load subscription: qtError="
                         << error.qtErrorCode << " httpStatus=" << error.httpStatus
                         << " detail=" << QString::fromUtf8(error.message);
        if (error.qtErrorCode == 4 || error.qtErrorCode == 5)
            AppDebugStream() << kLoadSubscriptionPrefix << "Request timed out";
        else if (isConnectionErrorCode(error.qtErrorCode))
            AppDebugStream() << kLoadSubscriptionPrefix << "Connection error";
        return;
    }

    // The body is decoded leniently from Base64, then split into one share link per non-empty
    // line.
    const QString text =
        QString::fromUtf8(QByteArray::fromStdString(decodeBase64Lenient(body.toStdString())));
    const QStringList entries = text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    AppDebugStream() << kLoadSubscriptionPrefix << "Decoded subscription entries:"
                     << int(entries.size());

    // Each load starts from empty lists: the routes of one subscription must
    // never be stored under another.
    QJsonArray outbounds;
    QStringList tags;
    for (const QString &entry : entries) {
        const QString link = entry.trimmed();
        // Lines without "://" are skipped without a log line.
        const qsizetype separator = link.indexOf(QStringLiteral("://"));
        if (separator < 0)
            continue;
        const QString scheme = link.left(separator);
        // parseShareLink appends each accepted entry's outbound and tag to the lists; a refused
        // entry is logged by scheme only.
        if (parseShareLink(QUrl(link, QUrl::TolerantMode), outbounds, tags, scheme))
            continue;
        const QString lower = scheme.toLower();
        AppDebugStream() << kLoadSubscriptionPrefix << "Subscription entry rejected; scheme="
                         << (reportedSchemes().contains(lower) ? lower : QStringLiteral("other"));
    }

    // tags.value(0) gives an empty route when no entry was accepted; an empty configuration stops
    // here and stores nothing.
    const QString defaultRoute = tags.value(0);
    const QJsonObject config = buildConfig(outbounds, tags, m_controller, m_clashSecret,
        m_selectorTag, m_tunEnabled, defaultRoute, m_mixedPort);
    if (config.isEmpty())
        return;
    // Stored under the subscription's URL; a failed selection below leaves the stored outbounds in
    // place.
    SubscriptionHandler::instance()->setOutbounds(subUrl, extractProxyOutbounds(config));
    // Made current only where a choice of subscription is allowed at all.
    selectSubscriptionImpl(subUrl, QString(), false);
}

// Empty when a start may go ahead; otherwise a reason code, which the callers pass on as the
// failure.
QString service::connectionGateReason() const
{
    if (m_exiting || m_updateInstalling)
        return QStringLiteral("application_exiting");
    SubscriptionRoutes *routes = SubscriptionRoutes::instance();
    if (AuthHandler::instance()->token().isEmpty() || !routes->hasFetchedNodes())
        return QStringLiteral("subscription_verify_failed");
    // The id of a route prepared for the same subscription is preferred to a lookup by URL.
    const qint64 id = m_routePrepared && m_preparedSubscription == m_selectedSubscription
        ? m_preparedSubscriptionId
        : routes->subscriptionIdForUrl(m_selectedSubscription);
    return routes->connectionUsabilityIssueForSubscription(m_selectedSubscription, id);
}

// Also drops the in-memory configuration, so any caller that needs one must set it afterwards.
void service::clearPreparedRoute()
{
    m_currentConfig = QJsonObject();
    m_preparedSubscription.clear();
    m_preparedOutbound.clear();
    m_preparedSubscriptionId = 0;
    m_preparedAuto = false;
    m_routePrepared = false;
}

// Refused while a connection, stop, cleanup, start or selection is under way; when nothing is
// selected it returns without any signal. Otherwise the generation moves on and only the changed
// properties are signalled.
void service::resetRouteSelection()
{
    if (m_connected || m_connecting || m_disconnecting || m_cleanupRequired || m_coreStartIssued
        || m_selectorPending)
        return;
    if (m_currentConfig.isEmpty() && m_outbounds.isEmpty() && m_proxyTags.isEmpty()
        && m_selectedSubscription.isEmpty() && m_selectedProxy.isEmpty() && !m_routePrepared
        && !m_autoRoute)
        return;

    const bool hadTags = !m_proxyTags.isEmpty();
    const bool hadSubscription = !m_selectedSubscription.isEmpty();
    const bool hadProxy = !m_selectedProxy.isEmpty();
    const bool hadAuto = m_autoRoute;
    ++m_generation;
    clearPreparedRoute();
    m_outbounds = QJsonArray();
    m_configuredDefault.clear();
    m_proxyTags.clear();
    m_selectedSubscription.clear();
    m_selectedProxy.clear();
    m_autoRoute = false;
    if (hadTags)
        emit proxyTagsChanged();
    if (hadSubscription)
        emit selectedSubscriptionChanged();
    if (hadProxy)
        emit selectedProxyChanged();
    if (hadAuto)
        emit autoRouteChanged();
}

// A usable route group of a listed tier qualifies; failing that, any tag containing "VIP" or
// "FREE" in any case does, so "Germany vip 2" counts.
bool service::isTierGroupTag(const QString &tag) const
{
    static const QStringList groupTiers = {QStringLiteral("free"), QStringLiteral("vip"),
        QStringLiteral("group:svip"), QStringLiteral("standard")};
    const RouteGroup group = parseRouteTag(tag);
    if (isUsableRouteGroup(tag, group) && groupTiers.contains(group.tier))
        return true;
    return tag.contains(QStringLiteral("VIP"), Qt::CaseInsensitive)
        || tag.contains(QStringLiteral("FREE"), Qt::CaseInsensitive);
}

// ---------------------------------------------------------------------------
// Diagnostics

void service::logConnectionEvent(
    const QString &event, QJsonObject fields, ConnectionDiagnosticDetail detail) const
{
    QString nativeError;
    const int code = m_nativeStatus.recent(nativeError);
    QJsonObject native {{QStringLiteral("state"), nativeLifecycleName(code)},
        {QStringLiteral("reporting"),
            !desktopNativeApi().loadError.isEmpty() ? QStringLiteral("native_loader")
                : code == NativeUnavailable         ? QStringLiteral("legacy_clash_only")
                                                    : QStringLiteral("singbox_status")}};
    if (!nativeError.isEmpty())
        native.insert(QStringLiteral("error"), nativeError);

    // Basic events are upgraded to full detail when the core or the fields report an error.
    const bool full = detail == ConnectionDiagnosticDetail::Full || !nativeError.isEmpty()
        || !fields.value(QStringLiteral("error")).toString().isEmpty();

    fields.insert(QStringLiteral("event"), event);
    fields.insert(QStringLiteral("generation"), decimal(m_generation));
    fields.insert(QStringLiteral("disconnectGeneration"), decimal(m_disconnectGeneration));
    if (!m_attemptRecord.isEmpty())
        fields.insert(QStringLiteral("startupAttemptGeneration"),
            m_attemptRecord.value(QStringLiteral("attemptGeneration")));
    fields.insert(QStringLiteral("startupActive"), m_startupActive);
    fields.insert(QStringLiteral("elapsedMs"), m_attemptTimer.isValid() ? m_attemptTimer.elapsed() : -1);
    fields.insert(QStringLiteral("connected"), m_connected);
    fields.insert(QStringLiteral("connecting"), m_connecting);
    fields.insert(QStringLiteral("disconnecting"), m_disconnecting);
    fields.insert(QStringLiteral("cleanupRequired"), m_cleanupRequired);
    fields.insert(QStringLiteral("coreStartIssued"), m_coreStartIssued);
    fields.insert(QStringLiteral("coreStopConfirmed"), m_coreStopConfirmed);
    fields.insert(QStringLiteral("selectorPending"), m_selectorPending);
    fields.insert(QStringLiteral("elevationPending"), m_elevationPending);
    if (m_exiting)
        fields.insert(QStringLiteral("exiting"), true);
    fields.insert(QStringLiteral("native"), native);
    if (full) {
        fields.insert(QStringLiteral("selectedOutbound"), m_selectedProxy);
        fields.insert(QStringLiteral("configuredDefault"), m_configuredDefault);
        fields.insert(QStringLiteral("authenticated"), !AuthHandler::instance()->token().isEmpty());
        fields.insert(QStringLiteral("subscriptionSnapshotLoaded"),
            SubscriptionRoutes::instance()->hasFetchedNodes());
        fields.insert(QStringLiteral("controller"), m_controller);
        if (!m_lastSelectorResult.isEmpty())
            fields.insert(QStringLiteral("lastSelector"), m_lastSelectorResult);
    }
    Logger() << kDiagnosticPrefix << compact(fields);
}

// Opens the attempt's record: it starts the timer and clears the last selector result. It records
// the configuration's size but not its content, and collects the paths of the log files.
void service::recordAttemptStarted(const QString &source)
{
    m_attemptTimer.start();
    m_startupActive = true;
    m_lastSelectorResult = QJsonObject();
    m_attemptLogFiles.clear();

    m_attemptRecord = QJsonObject {{QStringLiteral("startedAtUtc"), utcNow()},
        {QStringLiteral("attemptGeneration"), decimal(m_generation)},
        {QStringLiteral("source"), source},
        {QStringLiteral("subscriptionId"), QString::number(m_preparedSubscriptionId)},
        {QStringLiteral("outbound"), m_preparedOutbound}, {QStringLiteral("auto"), m_preparedAuto},
        {QStringLiteral("tun"), m_tunEnabled}, {QStringLiteral("localProxyPort"), m_mixedPort},
        {QStringLiteral("elevated"), Privilege::hasNetworkCapabilities()},
        {QStringLiteral("routeCount"), int(m_proxyTags.size())},
        {QStringLiteral("config"),
            QJsonObject {{QStringLiteral("storage"), QStringLiteral("memory")},
                {QStringLiteral("bytes"),
                    QJsonDocument(m_currentConfig).toJson(QJsonDocument::Compact).size()}}},
        {QStringLiteral("configSource"), QStringLiteral("startup_memory")}};

    // A failure to get the data directory is recorded as logPathError, and the attempt then goes
    // on without log references.
    try {
        QStringList files;
        for (const QString &name : nativeLogFiles())
            files.append(ensureAppDataDir() + QLatin1Char('/') + name);
        m_attemptLogFiles = files;
    } catch (const std::exception &error) {
        m_attemptRecord.insert(QStringLiteral("logPathError"), QString::fromUtf8(error.what()));
    }

    if (!m_currentConfig.isEmpty()) {
        // Rule files are described without a hash; the controller recorded is the one the
        // configuration names.
        const QJsonValue controller = m_currentConfig.value(QStringLiteral("experimental"))
                                          .toObject()
                                          .value(QStringLiteral("clash_api"))
                                          .toObject()
                                          .value(QStringLiteral("external_controller"));
        if (!controller.isUndefined())
            m_attemptRecord.insert(QStringLiteral("configController"), controller);
        QJsonArray ruleFiles;
        const QJsonArray ruleSets = m_currentConfig.value(QStringLiteral("route"))
                                        .toObject()
                                        .value(QStringLiteral("rule_set"))
                                        .toArray();
        for (const QJsonValue &ruleSet : ruleSets) {
            const QString path = ruleSet.toObject().value(QStringLiteral("path")).toString();
            if (!path.isEmpty())
                ruleFiles.append(nativeArtifactInfo(path, false));
        }
        m_attemptRecord.insert(QStringLiteral("ruleFiles"), ruleFiles);
    }
    logConnectionEvent(QStringLiteral("startup_begin"), {{QStringLiteral("startup"), m_attemptRecord}},
        ConnectionDiagnosticDetail::Full);
}

// Runs once per attempt (m_startupActive), whichever of connect, failure, cancel or disconnect
// comes first. Outcomes other than "connected" carry references to the log files for the attempt's
// time window.
void service::recordAttemptFinished(const QString &outcome, const QString &reason)
{
    if (!m_startupActive)
        return;
    m_startupActive = false;
    const QString finishedAt = utcNow();
    QJsonObject record {{QStringLiteral("outcome"), outcome}, {QStringLiteral("reason"), reason},
        {QStringLiteral("finishedAtUtc"), finishedAt}};
    const bool connected = outcome == QLatin1String("connected");
    if (!connected) {
        const QString startedAt = m_attemptRecord.value(QStringLiteral("startedAtUtc")).toString();
        QJsonArray references;
        for (const QString &path : std::as_const(m_attemptLogFiles))
            references.append(nativeLogReference(path, startedAt, finishedAt));
        record.insert(QStringLiteral("nativeLogReferences"), references);
    }
    logConnectionEvent(QStringLiteral("startup_finished"), record,
        connected ? ConnectionDiagnosticDetail::Basic : ConnectionDiagnosticDetail::Full);
}

// Always false, so that callers can return it directly as their own refusal.
bool service::reportOperationRejected(
    const QString &operation, const QString &reasonCode, QJsonObject details) const
{
    details.insert(QStringLiteral("operation"), operation);
    details.insert(QStringLiteral("reasonCode"), reasonCode);
    logConnectionEvent(QStringLiteral("operation_rejected"), details, ConnectionDiagnosticDetail::Full);
    return false;
}

// Records in the diagnostic log that a failure was shown to the user, with where it came from and
// its reason code.
void service::recordConnectionFailurePopup(const QString &source, const QString &reasonCode)
{
    logConnectionEvent(QStringLiteral("failure_popup"),
        {{QStringLiteral("source"), source}, {QStringLiteral("reasonCode"), reasonCode}},
        ConnectionDiagnosticDetail::Full);
}
