#pragma once

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <optional>

class QObject;

// Points the machine's active wired and wireless NetworkManager connections
// at the application resolver's servers, and proves or undoes the change.
//
// All NetworkManager access goes through `nmcli`, and every command runs
// through an executor handed in by the caller, so the whole inspection,
// apply, verification and rollback logic runs without a real NetworkManager.
// The class has no state: every entry is a static function that runs to
// completion on the calling thread, except the asynchronous start-up entries
// at the end, which hand their work to threads of their own.
class SystemDns {
public:
    enum class Platform {
        Reserved = 0, // no caller passes it; treated as unsupported
        Linux = 1,
        Unsupported = 2,
    };

    enum class Family { IPv4, IPv6 };

    // One program run. `program` is a bare name, looked up only by
    // findTrustedExecutable; `environment` goes on top of the system
    // environment.
    struct Command {
        QString program;
        QStringList arguments;
        QMap<QString, QString> environment;
        qint32 timeoutMs = 0;
    };

    // exitCode is -1 whenever the program was not found, did not start,
    // crashed, was killed, was cancelled or wrote too much.
    struct CommandResult {
        qint32 exitCode = -1;
        QByteArray standardOutput;
        bool timedOut = false;

        bool succeeded() const { return exitCode == 0 && !timedOut; }
    };

    using Executor = std::function<CommandResult(const Command &)>;
    // The executor of the asynchronous inspection also receives the cancel
    // flag of the run, so that a quitting client can cut a command short.
    using CancellableExecutor =
        std::function<CommandResult(const Command &, const std::atomic_bool *cancel)>;

    // One inspected connection. Address lists hold QHostAddress's normalised
    // text form, in NetworkManager's order.
    struct Adapter {
        QString id;
        QString device;
        qint32 interfaceIndex = 0;
        bool ipv4 = false;
        bool ipv6 = false;
        bool defaultRoute4 = false;
        bool defaultRoute6 = false;
        QStringList dns4;
        QStringList dns6;
        QStringList activeDns4;
        QStringList activeDns6;
        bool ignoreAutoDns4 = false;
        bool ignoreAutoDns6 = false;
    };

    // Outcome of one run; see the status and reason words below. Results made
    // from a helper's exit code may carry -1 (unknown) in the counts.
    struct Result {
        QString status;
        QString reason;
        qint32 inspected = 0;
        qint32 changed = 0;
        bool needsConfiguration = false;
    };

    // The status words of a run.
    static constexpr QLatin1StringView kStatusUnsupported {"unsupported"};
    static constexpr QLatin1StringView kStatusFailed {"failed"};
    static constexpr QLatin1StringView kStatusNoActiveAdapter {"no_active_adapter"};
    static constexpr QLatin1StringView kStatusAlreadyConfigured {"already_configured"};
    static constexpr QLatin1StringView kStatusNeedsConfiguration {"needs_configuration"};
    static constexpr QLatin1StringView kStatusConfigured {"configured"};
    static constexpr QLatin1StringView kStatusPartialFailure {"partial_failure"};
    // The reason words of configure(); a helper's outcome adds its own.
    static constexpr QLatin1StringView kReasonUnavailable {"networkmanager_unavailable"};
    static constexpr QLatin1StringView kReasonInspectionFailed {"networkmanager_inspection_failed"};
    static constexpr QLatin1StringView kReasonInspectionInvalid {
        "networkmanager_inspection_invalid"};
    static constexpr QLatin1StringView kReasonRestored {"apply_failed_previous_settings_restored"};
    static constexpr QLatin1StringView kReasonRollbackIncomplete {
        "apply_failed_rollback_incomplete_or_external_change"};

    // The application resolver's IPv4 and IPv6 servers, primary first.
    static const QStringList &desiredDns4();
    static const QStringList &desiredDns6();

    static Result configure(Platform platform, const Executor &executor, bool apply);

    // Runs one command with a start limit of about 3 s, the command's own
    // time-out, 100 ms cancel checks and a 1 MiB cap on standard output.
    static CommandResult runCommand(
        const Command &command, const std::atomic_bool *cancel = nullptr);
    static QString findTrustedExecutable(const QString &name);
    static Command nmcliCommand(const QStringList &arguments);

    static bool inspectNetworkManager(
        const Executor &executor, QList<Adapter> &adapters, QString &reason);
    static bool readDeviceDns(
        const Executor &executor, const QString &device, Family family, QStringList &list);
    static bool parseAddressList(const QString &text, Family family, QStringList &list);
    static bool isAlreadyConfigured(const Adapter &adapter, Platform platform);
    static bool applyAdapter(
        Platform platform, const Executor &executor, const Adapter &adapter, bool restore);
    static std::optional<Adapter> findAdapter(const QList<Adapter> &list, const Adapter &adapter);
    static bool sameAddresses(const QStringList &a, const QStringList &b);

    // --- The root helper and the start-up check ---------------------------

    // The helper mode's body: root check, lock file, resolver probe, then
    // configure and apply. Returns the process exit code.
    static int runHelper();
    // The exit code the helper reports for a result of configure().
    static int helperExitCode(const Result &result);
    // How the client reads a helper's exit code.
    static Result resultFromHelperExit(int exitCode);

    // Inspects (never applies) on a worker thread; the callback runs on the
    // context's thread unless the context is destroyed or the application
    // quits first.
    static void inspectAsync(Platform platform, const CancellableExecutor &executor,
        QObject *context, const std::function<void(const Result &)> &callback);

    // An operation started on a detached thread; it returns an exit code and
    // should give up once `cancelled` is set.
    using HelperOperation = std::function<int(const std::atomic_bool &cancelled)>;
    // Runs the operation on a detached thread and polls for its code every
    // 100 ms on the context's thread; after `limitMs` the callback gets -2 and
    // the operation is left running.
    static void monitorHelperAsync(QObject *context, const HelperOperation &operation,
        const std::function<void(int)> &callback, int limitMs);

    // The whole start-up check; returns at once and runs once per process.
    static void configureOnStartup(QObject *context);
};

// Whether the application resolver answers for a public name within 5 s.
bool configuredResolversReachable();

// The operation that starts the helper (through pkexec unless already root)
// and waits for it. Must be made on the main thread.
SystemDns::HelperOperation nativeHelperOperation(const QString &applicationPath);

// Starts the helper under SystemDns::monitorHelperAsync and logs its outcome.
void monitorHelper(
    QObject *context, const QString &applicationPath, const SystemDns::Result &startupResult);

// The "startup_system_dns" diagnostic event.
QByteArray startupSystemDnsEvent(const SystemDns::Result &result, int helperExit,
    bool writeHelperExit, int preInspected, bool writePreInspected);
void logStartupSystemDns(const SystemDns::Result &result, int helperExit, bool writeHelperExit,
    int preInspected, bool writePreInspected);

// The helper mode of the process: true when the command line is exactly the
// program name and "--configure-system-dns".
bool isSystemDnsHelperCommandLine(int argc, char **argv);
// Makes the console application object, runs the helper and returns its
// exit code; start-up calls it first thing and exits with the code.
int runSystemDnsHelperProcess(int argc, char **argv);
