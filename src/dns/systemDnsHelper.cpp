// The root helper mode and the start-up check of the system-DNS
// configuration: the client inspects on a worker thread and, when a
// connection needs the change, runs itself again as root to apply it.
#include "buildConfig.h"
#include "dns/systemDns.h"
#include "platform/childProcess.h"
#include "platform/exclusiveFileLock.h"
#include "platform/processIdentity.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QThread>
#include <QTimer>

#include <memory>
#include <thread>

namespace {

// The one argument that switches the program into helper mode: nativeHelperOperation passes it to
// the re-run executable, and isSystemDnsHelperCommandLine accepts it only as the sole argument.
const QString kHelperArgument = QStringLiteral("--configure-system-dns");
const QString kDnsTag = QStringLiteral("[Network][DNS]:");
// Written as the "event" field of every JSON line that logStartupSystemDns prints.
const QString kEventName = QStringLiteral("startup_system_dns");

// Outcome words that only a helper run, or the client's view of one, gives.
constexpr QLatin1StringView kStatusFallback {"app_dns_fallback"};
// Set by runHelper when the probe fails; helperExitCode tests this reason before the
// partial-failure and restored cases, so its fallback status becomes exit 10 rather than
// ExitFailed.
constexpr QLatin1StringView kReasonResolversUnreachable {"configured_resolvers_unreachable"};
constexpr QLatin1StringView kReasonHelperInspectionFailed {"system_dns_inspection_failed"};
constexpr QLatin1StringView kReasonAuthorizationCancelled {"authorization_cancelled"};
constexpr QLatin1StringView kReasonHelperAlreadyRunning {"helper_already_running"};
constexpr QLatin1StringView kReasonHelperStillRunning {"helper_still_running"};
constexpr QLatin1StringView kReasonHelperFailed {"helper_failed"};

// Process exit codes of the helper.
enum HelperExit {
    // helperExitCode produces these in the root process and resultFromHelperExit reads them back
    // in the client, so a value must change in both switches together.
    ExitConfigured = 0,
    ExitUnsupported = 2,
    ExitFailed = 3,
    ExitPartialFailure = 4,
    ExitNotRoot = 5,
    ExitLockUnavailable = 6,
    ExitRestored = 7,
    ExitAlreadyConfigured = 8,
    ExitNoActiveAdapter = 9,
    ExitResolversUnreachable = 10,
    // runHelper never returns this; the client reads it as an authorization cancel, the same
    // outcome as ExitNotRoot.
    ExitPkexecDismissed = 126,
};

// The client's own code for a helper it stopped waiting for.
constexpr int kHelperStillRunning = -2;
// Two minutes. After this, monitorHelper logs helper_still_running with no helperExit field, and
// it stops waiting for the helper.
constexpr int kHelperWaitLimitMs = 120000;
// The polling tick of monitorHelperAsync. The callback fires at most about this long after the
// helper thread stores its code.
constexpr int kPollIntervalMs = 100;

// Owner read and write only, for a lock file created by a root process.
constexpr mode_t kLockFileMode = 0600;

// Results built here are final outcomes, so needsConfiguration is always false. A count of -1
// means unknown and is logged as null.
SystemDns::Result makeResult(
    QLatin1StringView status, QLatin1StringView reason, int inspected, int changed)
{
    SystemDns::Result result;
    result.status = status;
    result.reason = reason;
    result.inspected = inspected;
    result.changed = changed;
    result.needsConfiguration = false;
    return result;
}

// Turns makeResult's "unknown" count into JSON null. For example, exit 0 gives inspected -1 and
// changed -1, which are logged as "inspected":null,"changed":null.
QJsonValue countOrNull(int count)
{
    return count < 0 ? QJsonValue(QJsonValue::Null) : QJsonValue(count);
}

} // namespace

// Order matters: status checks come first and reason checks after them. A fallback with the
// unreachable reason gives 10, a failed status with the restored reason gives 7, and anything
// unmatched gives 3.
int SystemDns::helperExitCode(const Result &result)
{
    if (result.status == kStatusConfigured)
        return ExitConfigured;
    if (result.status == kStatusAlreadyConfigured)
        return ExitAlreadyConfigured;
    if (result.status == kStatusNoActiveAdapter)
        return ExitNoActiveAdapter;
    if (result.status == kStatusUnsupported)
        return ExitUnsupported;
    if (result.reason == kReasonResolversUnreachable)
        return ExitResolversUnreachable;
    if (result.status == kStatusPartialFailure)
        return ExitPartialFailure;
    if (result.reason == kReasonRestored)
        return ExitRestored;
    return ExitFailed;
}

// The helper reports only its exit code, so most counts here are -1 (unknown). Changed is 0 only
// where the code implies nothing was written. Any unlisted code, including -1 from a launch that
// never ran, becomes helper_failed.
SystemDns::Result SystemDns::resultFromHelperExit(int exitCode)
{
    switch (exitCode) {
    case ExitConfigured:
        return makeResult(kStatusConfigured, {}, -1, -1);
    case ExitUnsupported:
        return makeResult(kStatusUnsupported, {}, -1, 0);
    case ExitFailed:
        return makeResult(kStatusFailed, kReasonHelperInspectionFailed, -1, 0);
    case ExitPartialFailure:
        return makeResult(kStatusPartialFailure, kReasonRollbackIncomplete, -1, -1);
    case ExitNotRoot:
        return makeResult(kStatusFallback, kReasonAuthorizationCancelled, -1, 0);
    case ExitLockUnavailable:
        return makeResult(kStatusFallback, kReasonHelperAlreadyRunning, -1, -1);
    case ExitRestored:
        return makeResult(kStatusFailed, kReasonRestored, -1, 0);
    case ExitAlreadyConfigured:
        return makeResult(kStatusAlreadyConfigured, {}, -1, 0);
    case ExitNoActiveAdapter:
        return makeResult(kStatusNoActiveAdapter, {}, 0, 0);
    case ExitResolversUnreachable:
        return makeResult(kStatusFallback, kReasonResolversUnreachable, 0, 0);
    case ExitPkexecDismissed:
        return makeResult(kStatusFallback, kReasonAuthorizationCancelled, -1, 0);
    case kHelperStillRunning:
        return makeResult(kStatusFallback, kReasonHelperStillRunning, -1, -1);
    default:
        return makeResult(kStatusFallback, kReasonHelperFailed, -1, -1);
    }
}

// The steps run in this order: root check, exclusive lock, probe, then configure with its last
// argument true. Without root it exits 5, and while another helper holds the lock it exits 6, so
// nothing is touched in either case.
int SystemDns::runHelper()
{
    if (ProcessIdentity::effectiveUserId() != 0)
        return ExitNotRoot;

    // Held until the end of this function; two helpers must never change the
    // same connections at once.
    const UniqueFd lock = tryLockExclusiveFile(BuildConfig::systemDnsLockFile(), kLockFileMode);
    if (!lock.isValid())
        return ExitLockUnavailable;

    Result result;
    bool reachable = false;
    // A probe that throws counts as unreachable, so servers are written only after a successful
    // answer.
    try {
        reachable = configuredResolversReachable();
    } catch (...) {
        reachable = false;
    }
    if (!reachable) {
        result = makeResult(kStatusFallback, kReasonResolversUnreachable, 0, 0);
    } else {
        result = configure(
            Platform::Linux, [](const Command &command) { return runCommand(command); }, true);
    }
    return helperExitCode(result);
}

// Runs configure with false on a QThread. Shared carries the cancel flag and the result between
// threads. Receiver, a child of context, owns the worker and ends the run. With a null context
// nothing runs and the callback is never called.
void SystemDns::inspectAsync(Platform platform, const CancellableExecutor &executor,
    QObject *context, const std::function<void(const Result &)> &callback)
{
    if (!context)
        return;

    struct Shared {
        std::atomic_bool cancel {false};
        Result result;
    };
    const auto shared = std::make_shared<Shared>();
    auto *receiver = new QObject(context);

    QThread *worker = QThread::create([shared, platform, executor] {
        // Each command checks the flag first, so after a cancel the remaining commands return an
        // empty result without starting a process. The flag is also passed on so that a running
        // command can stop.
        const Executor wrapped = [shared, executor](const Command &command) {
            if (shared->cancel.load() || !executor)
                return CommandResult {};
            return executor(command, &shared->cancel);
        };
        shared->result = configure(platform, wrapped, false);
    });
    // Qt emits destroyed before it deletes the receiver's children. cancelAndWait therefore joins
    // the worker before the QThread object goes away.
    worker->setParent(receiver);

    // Whoever ends first, the client or the context, waits for the worker:
    // a running command sees the cancel within about 100 ms.
    const auto cancelAndWait = [shared, worker] {
        shared->cancel.store(true);
        worker->wait();
    };
    if (QCoreApplication *app = QCoreApplication::instance())
        QObject::connect(app, &QCoreApplication::aboutToQuit, receiver, cancelAndWait);
    QObject::connect(receiver, &QObject::destroyed, cancelAndWait);

    // Queued, so the callback runs on the receiver's thread. The deleteLater that follows triggers
    // cancelAndWait on a thread that has already finished, so its wait returns at once.
    QObject::connect(
        worker, &QThread::finished, receiver,
        [shared, callback, receiver] {
            // A run cancelled by quit or by the loss of the context delivers no result.
            if (!shared->cancel.load() && callback)
                callback(shared->result);
            receiver->deleteLater();
        },
        Qt::QueuedConnection);

    worker->start();
}

// Runs operation on a detached std::thread while a QTimer on the receiver's thread polls the
// atomics. The callback receives the exit code; it receives -1 if the operation is empty, throws
// or cannot be started, and kHelperStillRunning once limitMs passes.
void SystemDns::monitorHelperAsync(QObject *context, const HelperOperation &operation,
    const std::function<void(int)> &callback, int limitMs)
{
    if (!context)
        return;

    struct State {
        std::atomic_bool cancelled {false};
        std::atomic_bool finished {false};
        std::atomic_int exitCode {-1};
    };
    const auto state = std::make_shared<State>();
    auto *receiver = new QObject(context);

    // This only sets the flag. The detached thread stops early only if the operation reads the
    // flag.
    const auto cancel = [state] { state->cancelled.store(true); };
    QObject::connect(receiver, &QObject::destroyed, cancel);
    if (QCoreApplication *app = QCoreApplication::instance())
        QObject::connect(app, &QCoreApplication::aboutToQuit, receiver, cancel);

    try {
        // Nothing joins this thread. The shared pointer keeps the state alive for whichever side
        // ends last.
        std::thread([state, operation] {
            int code = -1;
            if (!state->cancelled.load() && operation) {
                try {
                    code = operation(state->cancelled);
                } catch (...) {
                    code = -1;
                }
            }
            // The code is stored before `finished`, so a tick that sees
            // `finished` reads the final code.
            state->exitCode.store(code);
            state->finished.store(true);
        }).detach();
    } catch (const std::system_error &) {
        state->exitCode.store(-1);
        state->finished.store(true);
    }

    auto clock = std::make_shared<QElapsedTimer>();
    clock->start();
    auto *timer = new QTimer(receiver);
    timer->setInterval(kPollIntervalMs);
    QObject::connect(
        timer, &QTimer::timeout, receiver, [state, clock, callback, receiver, timer, limitMs] {
            // Once cancelled, the timer stops and no callback is made.
            if (state->cancelled.load()) {
                timer->stop();
                receiver->deleteLater();
                return;
            }
            int code = 0;
            if (state->finished.load()) {
                code = state->exitCode.load();
            } else if (clock->elapsed() < limitMs) {
                return;
            } else {
                // The helper is left to run; nobody waits for it here any more.
                code = kHelperStillRunning;
            }
            timer->stop();
            if (callback)
                callback(code);
            receiver->deleteLater();
        });
    timer->start();
}

// As a normal user it builds pkexec, the executable and the flag; as root it builds the executable
// and the flag. If pkexec is not found, or the executable path is empty under root, the list stays
// empty and the operation returns -1.
SystemDns::HelperOperation nativeHelperOperation(const QString &applicationPath)
{
    // Chosen here, on the main thread, so that the waiting thread touches no
    // Qt state.
    QByteArrayList arguments;
    const QByteArray executable = QFile::encodeName(applicationPath);
    if (ProcessIdentity::effectiveUserId() != 0) {
        const QByteArray pkexec =
            QFile::encodeName(SystemDns::findTrustedExecutable(QStringLiteral("pkexec")));
        if (!pkexec.isEmpty())
            arguments = {pkexec, executable, kHelperArgument.toLocal8Bit()};
    } else if (!executable.isEmpty()) {
        arguments = {executable, kHelperArgument.toLocal8Bit()};
    }

    return [arguments](const std::atomic_bool &cancelled) {
        if (arguments.isEmpty() || cancelled.load())
            return -1;
        return runChildAndWait(arguments);
    };
}

// Builds one compact JSON line. helperExit and preInspected are added only when their flags are
// set, so a result that needed no helper carries neither field.
QByteArray startupSystemDnsEvent(const SystemDns::Result &result, int helperExit,
    bool writeHelperExit, int preInspected, bool writePreInspected)
{
    QJsonObject event {
        {QStringLiteral("event"), kEventName},
        {QStringLiteral("outcome"), result.status},
        {QStringLiteral("detail"), result.reason},
        {QStringLiteral("inspected"), countOrNull(result.inspected)},
        {QStringLiteral("changed"), countOrNull(result.changed)},
    };
    if (writeHelperExit)
        event.insert(QStringLiteral("helperExit"), helperExit);
    if (writePreInspected)
        event.insert(QStringLiteral("preInspected"), preInspected);
    return QJsonDocument(event).toJson(QJsonDocument::Compact);
}

void logStartupSystemDns(const SystemDns::Result &result, int helperExit, bool writeHelperExit,
    int preInspected, bool writePreInspected)
{
    const QByteArray event =
        startupSystemDnsEvent(result, helperExit, writeHelperExit, preInspected, writePreInspected);
    // noquote keeps Qt from wrapping the JSON in quotes and escaping it.
    qInfo().noquote() << kDnsTag << QString::fromUtf8(event);
}

// preInspected is the count from the unprivileged inspection, and it is logged beside the helper's
// outcome because the helper reports no counts. helperExit is left out for -2, which is the
// client's own code and not an exit status.
void monitorHelper(
    QObject *context, const QString &applicationPath, const SystemDns::Result &startupResult)
{
    const int preInspected = startupResult.inspected;
    SystemDns::monitorHelperAsync(
        context, nativeHelperOperation(applicationPath),
        [preInspected](int code) {
            logStartupSystemDns(SystemDns::resultFromHelperExit(code), code,
                code != kHelperStillRunning, preInspected, true);
        },
        kHelperWaitLimitMs);
}

// Runs once per process: a second call finds the flag set and returns. If the inspection finds
// nothing to change, the result is logged at once; otherwise the helper is started.
void SystemDns::configureOnStartup(QObject *context)
{
    static std::atomic_flag started = ATOMIC_FLAG_INIT;
    if (started.test_and_set())
        return;

    const QString applicationPath = QCoreApplication::applicationFilePath();
    // The callback checks this guard, so monitorHelper is never handed a deleted context.
    const QPointer<QObject> guard(context);
    inspectAsync(
        Platform::Linux,
        [](const Command &command, const std::atomic_bool *cancel) {
            return runCommand(command, cancel);
        },
        context,
        [guard, applicationPath](const Result &result) {
            if (!guard)
                return;
            if (!result.needsConfiguration) {
                logStartupSystemDns(result, 0, false, 0, false);
                return;
            }
            monitorHelper(guard, applicationPath, result);
        });
}

bool isSystemDnsHelperCommandLine(int argc, char **argv)
{
    // Exactly one argument, equal to the flag. Null checks cover an empty argv.
    return argc == 2 && argv && argv[1] && QString::fromLocal8Bit(argv[1]) == kHelperArgument;
}

int runSystemDnsHelperProcess(int argc, char **argv)
{
    // Qt refuses to build QCoreApplication when the real and effective user differ unless this is
    // set, and under pkexec or setuid they can differ.
    if (ProcessIdentity::effectiveUserDiffers())
        QCoreApplication::setSetuidAllowed(true);
    // No names and no message handler: Qt's messages go to standard error.
    QCoreApplication app(argc, argv);
    return SystemDns::runHelper();
}
