#include "privilege_linux.h"

#include "capableInstall.h"
#include "capableLaunch.h"
#include "logger/logStream.h"
#include "coreProcess/coreLaunch.h"
#include "processIdentity.h"
#include "service/coreConnection.h"
#include "singleInstance.h"
#include "trustedTool.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QScopeGuard>
#include <QTimer>
#include <QVariant>

#include <pwd.h>
#include <unistd.h>

#include <vector>

namespace Privilege {

namespace {

constexpr char kCapEffPrefix[] = "CapEff:";
constexpr quint64 kNetAdminBit = quint64(1) << 12;

constexpr auto kServerNameProperty = "singleInstanceServerName";

constexpr auto kSetcap = "setcap";
constexpr auto kPkexec = "pkexec";
constexpr auto kSudo = "sudo";

// A killed tool is gone at once; the bound only keeps a stuck kernel from
// holding the window.
constexpr int kKilledToolWaitMs = 2000;

QString tool(const char *name)
{
    return findTrustedTool(QLatin1String(name));
}

// What sudo says when it will not run a command for this account, whatever
// the password: not in the sudoers file, not on this host, not this
// command. sudo 1.9 ends each with a full stop, older ones add "  This
// incident will be reported."; the account's name comes before.
constexpr const char *kSudoAccountRefusals[] = {
    " is not in the sudoers file",
    " is not allowed to run sudo on ",
    " is not allowed to execute ",
};

// sudo translates its messages by the locale (into Chinese, say); in the C
// locale they are the ones above. LANGUAGE would outrank any locale but C,
// so it goes as well.
QProcessEnvironment passwordSudoEnvironment()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("LANGUAGE"));
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
    return environment;
}

// The wait of the tool run under way: one at a time, so that no second
// request starts while the window waits for the first.
QEventLoop *g_toolWait = nullptr;

enum class RunEnd { Finished, NotStarted, TimedOut, Abandoned };

struct ToolRun {
    RunEnd end = RunEnd::NotStarted;
    bool succeeded = false;
    int exitCode = -1;
    QString standardError;
};

// Runs a tool directly (no shell) with pipes for its input and output, hands
// it `input` and closes its input once it runs, and waits for it in an event
// loop of its own: the window goes on drawing and answering while sudo
// checks a password (about two seconds for a wrong one) or a person answers
// an authentication prompt. A limit of -1 waits without one. The wait is
// abandoned when the application quits (its exit ends every event loop, and
// the connection service lets it pass at once while nothing is connected,
// which a privilege request needs); a tool still running then is killed.
ToolRun runTool(const QString &program, const QStringList &arguments,
    const QProcessEnvironment &environment, QByteArray input = {}, int startLimitMs = -1,
    int finishLimitMs = -1)
{
    QEventLoop wait;
    g_toolWait = &wait;
    const auto waited = qScopeGuard([] { g_toolWait = nullptr; });

    QProcess process;
    process.setProcessEnvironment(environment);
    QTimer limit;
    limit.setSingleShot(true);
    bool started = false;
    bool ended = false;
    bool timedOut = false;
    QObject::connect(&process, &QProcess::started, &wait, [&] {
        started = true;
        limit.stop();
        if (finishLimitMs >= 0)
            limit.start(finishLimitMs);
        if (!input.isEmpty())
            process.write(input);
        input.fill('\0');
        process.closeWriteChannel();
    });
    QObject::connect(&process, &QProcess::finished, &wait, [&] {
        ended = true;
        wait.quit();
    });
    QObject::connect(&process, &QProcess::errorOccurred, &wait, [&](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart) {
            ended = true;
            wait.quit();
        }
    });
    QObject::connect(&limit, &QTimer::timeout, &wait, [&] {
        timedOut = true;
        wait.quit();
    });
    if (startLimitMs >= 0)
        limit.start(startLimitMs);
    process.start(program, arguments);
    if (!ended)
        wait.exec();

    ToolRun run;
    if (ended && started) {
        run.end = RunEnd::Finished;
        run.exitCode = process.exitCode();
        run.succeeded = process.exitStatus() == QProcess::NormalExit && run.exitCode == 0;
    } else if (!started && (ended || timedOut)) {
        run.end = RunEnd::NotStarted;
    } else {
        run.end = timedOut ? RunEnd::TimedOut : RunEnd::Abandoned;
    }
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished(kKilledToolWaitMs);
    }
    run.standardError = QString::fromLocal8Bit(process.readAllStandardError());
    return run;
}

// A privilege request refuses to start while another one runs: its tool,
// or the hand-off to the successor that follows it.
bool refusesSecondRequest()
{
    const QCoreApplication *app = QCoreApplication::instance();
    if (!g_toolWait && !(app && app->property(kHandoffPendingProperty).toBool()))
        return false;
    AppDebugStream() << "[Privilege] Another privilege request is still running";
    return true;
}

// Answers one connection of the successor with "accepted\n". The connection
// counts only when every byte left this process.
bool acknowledgeSuccessor(QLocalSocket *socket)
{
    if (!socket)
        return false;
    const qint64 length = qint64(qstrlen(SingleInstance::kAcceptedMessage));
    bool acknowledged = false;
    if (socket->write(SingleInstance::kAcceptedMessage, length) == length) {
        socket->flush();
        if (socket->bytesToWrite() > 0)
            socket->waitForBytesWritten(kAcceptedWriteMs);
        acknowledged = socket->bytesToWrite() == 0;
    }
    socket->deleteLater();
    return acknowledged;
}

bool waitForAcknowledgement(QLocalServer &server)
{
    while (server.hasPendingConnections()) {
        if (acknowledgeSuccessor(server.nextPendingConnection()))
            return true;
    }
    QEventLoop loop;
    bool acknowledged = false;
    QObject::connect(&server, &QLocalServer::newConnection, &loop, [&] {
        while (!acknowledged && server.hasPendingConnections()) {
            if (acknowledgeSuccessor(server.nextPendingConnection())) {
                acknowledged = true;
                loop.quit();
            }
        }
    });
    QTimer::singleShot(kHandoffAcknowledgeMs, &loop, &QEventLoop::quit);
    loop.exec();
    return acknowledged;
}

} // namespace

bool sudoRefusesAccount(const QString &standardError)
{
    for (const char *refusal : kSudoAccountRefusals) {
        if (standardError.contains(QLatin1String(refusal)))
            return true;
    }
    return false;
}

QString accountName()
{
    const uid_t user = ::getuid();
    const long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size_t(size > 0 ? size : 16384));
    passwd entry {};
    passwd *found = nullptr;
    if (::getpwuid_r(user, &entry, buffer.data(), buffer.size(), &found) == 0 && found
        && found->pw_name && found->pw_name[0] != '\0')
        return QString::fromLocal8Bit(found->pw_name);
    return QString::number(user);
}

bool statusGrantsNetworkAdmin(const QByteArray &statusText)
{
    const QList<QByteArray> lines = statusText.split('\n');
    for (const QByteArray &line : lines) {
        if (!line.startsWith(kCapEffPrefix))
            continue;
        bool ok = false;
        const quint64 mask = line.mid(qstrlen(kCapEffPrefix)).trimmed().toULongLong(&ok, 16);
        return ok && (mask & kNetAdminBit) != 0;
    }
    return false;
}

bool hasNetworkCapabilities()
{
    // A core process that root's client started is root's too.
    if (ProcessIdentity::effectiveUserId() == 0)
        return true;
    return CoreConnection::instance().coreHoldsNetworkAdmin();
}

bool canElevate()
{
    return !tool(kPkexec).isEmpty() || !tool(kSudo).isEmpty();
}

QString missingPasswordTool()
{
    for (const char *name : {kSudo, kSetcap}) {
        if (tool(name).isEmpty())
            return QLatin1String(name);
    }
    return {};
}

QString findAskpassHelper()
{
    static const char *const helpers[] = {"ksshaskpass", "ssh-askpass-gnome",
        "lxqt-openssh-askpass", "x11-ssh-askpass", "ssh-askpass"};
    for (const char *helper : helpers) {
        const QString path = tool(helper);
        if (!path.isEmpty())
            return path;
    }
    return {};
}

bool runSetcapElevated(const QString &executablePath)
{
    if (refusesSecondRequest())
        return false;
    const QString setcap = tool(kSetcap);
    if (setcap.isEmpty()) {
        AppDebugStream() << "[Privilege] setcap not found. Install libcap2-bin package.";
        return false;
    }
    const QStringList setcapCommand = {setcap, QLatin1String(kCapabilities), executablePath};
    // Each way is tried until one succeeds; a quit meanwhile ends the chain.
    bool abandoned = false;
    const auto tryWay = [&abandoned](const QString &program, const QStringList &arguments,
                            const QProcessEnvironment &environment, const char *granted,
                            const char *failed) {
        if (abandoned)
            return false;
        const ToolRun run = runTool(program, arguments, environment);
        if (run.succeeded) {
            AppDebugStream() << granted;
            return true;
        }
        abandoned = run.end == RunEnd::Abandoned;
        if (abandoned)
            AppDebugStream() << "[Privilege]" << QFileInfo(program).fileName()
                             << "stopped: the application is quitting";
        else
            AppDebugStream() << failed << run.standardError;
        return false;
    };
    const QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();

    const QString pkexec = tool(kPkexec);
    if (!pkexec.isEmpty()) {
        AppDebugStream() << "[Privilege] Using pkexec for elevation";
        if (tryWay(pkexec, setcapCommand, environment, "[Privilege] Capabilities granted via pkexec",
                "[Privilege] pkexec failed:"))
            return true;
    }

    const QString sudo = tool(kSudo);
    if (sudo.isEmpty() || abandoned)
        return false;

    const QString askpass = findAskpassHelper();
    if (!askpass.isEmpty()) {
        AppDebugStream() << "[Privilege] Using sudo with askpass:" << askpass;
        QProcessEnvironment withAskpass = environment;
        withAskpass.insert(QStringLiteral("SUDO_ASKPASS"), askpass);
        if (tryWay(sudo, QStringList {QStringLiteral("-A")} + setcapCommand, withAskpass,
                "[Privilege] Capabilities granted via sudo", "[Privilege] sudo failed:"))
            return true;
        if (abandoned)
            return false;
    }

    AppDebugStream() << "[Privilege] Trying sudo without askpass (requires terminal)";
    return tryWay(sudo, setcapCommand, environment,
        "[Privilege] Capabilities granted via sudo (terminal)", "[Privilege] sudo (terminal) failed:");
}

bool requestElevationWithPassword(
    const QString &password, const QString &reason, Refusal *refusal, SudoLimits limits)
{
    Q_UNUSED(reason);
    Refusal unread = Refusal::None;
    Refusal &why = refusal ? *refusal : unread;
    why = Refusal::None;
    if (refusesSecondRequest())
        return false;
    const QString sudo = tool(kSudo);
    if (sudo.isEmpty()) {
        AppDebugStream() << "[Privilege] sudo not found";
        why = Refusal::SudoMissing;
        return false;
    }
    const QString setcap = tool(kSetcap);
    if (setcap.isEmpty()) {
        AppDebugStream() << "[Privilege] setcap not found. Install libcap2-bin package.";
        why = Refusal::SetcapMissing;
        return false;
    }

    QByteArray line = password.toUtf8();
    line.append('\n');
    const ToolRun run = runTool(sudo,
        {QStringLiteral("-kS"), setcap, QLatin1String(kCapabilities), capableExecutablePath()},
        passwordSudoEnvironment(), line, limits.startMs, limits.finishMs);
    line.fill('\0');
    switch (run.end) {
    case RunEnd::NotStarted:
        AppDebugStream() << "[Privilege] Failed to start sudo process";
        return false;
    case RunEnd::TimedOut:
        AppDebugStream() << "[Privilege] sudo process timed out";
        return false;
    case RunEnd::Abandoned:
        AppDebugStream() << "[Privilege] sudo process stopped: the application is quitting";
        return false;
    case RunEnd::Finished:
        break;
    }
    if (run.succeeded) {
        AppDebugStream() << "[Privilege] Capabilities granted via sudo, restarting app";
        return restartForCapabilities();
    }
    AppDebugStream() << "[Privilege] sudo failed with exit code:" << run.exitCode;
    AppDebugStream() << "[Privilege] stderr:" << run.standardError;
    if (sudoRefusesAccount(run.standardError)) {
        AppDebugStream() << "[Privilege] sudo does not let this account run setcap";
        why = Refusal::AccountNotPermitted;
    }
    return false;
}

QString capableExecutablePath()
{
    return CapableLaunch::launcherPath();
}

QString capabilityInstallProblem()
{
    const CapableInstall::Check check = CapableInstall::checkFolder(
        QFile::encodeName(QCoreApplication::applicationDirPath()).toStdString(),
        CapableLaunch::kLauncherFileName);
    return QFile::decodeName(QByteArray::fromStdString(check.problem));
}

QStringList successorArguments(const QStringList &ownArguments, const QString &endpoint)
{
    QStringList arguments;
    for (qsizetype i = 1; i < ownArguments.size(); ++i) {
        const QString &argument = ownArguments.at(i);
        // The socket to this process's core is this process's alone; the
        // successor gets one of its own from the launcher.
        if (argument == QLatin1String(SingleInstance::kTunEnabledArgument)
            || argument.startsWith(QLatin1String(SingleInstance::kHandoffArgument))
            || argument.startsWith(QLatin1String(CoreLaunch::kClientSocketOption)))
            continue;
        arguments.append(argument);
    }
    arguments.append(QLatin1String(SingleInstance::kTunEnabledArgument));
    arguments.append(QLatin1String(SingleInstance::kHandoffArgument) + endpoint);
    return arguments;
}

bool restartForCapabilities()
{
    return restartForCapabilities(capableExecutablePath());
}

bool restartForCapabilities(const QString &executable)
{
    QCoreApplication *app = QCoreApplication::instance();
    if (!app)
        return false;
    QLocalServer server;

    const QString serverName = app->property(kServerNameProperty).toString();
    bool listening = false;
    if (!serverName.isEmpty() && !app->property(kHandoffPendingProperty).toBool()) {
        server.setSocketOptions(QLocalServer::UserAccessOption);
        if (server.listen(SingleInstance::newHandoffEndpointName(serverName))) {
            listening = true;
            app->setProperty(kHandoffPendingProperty, true);
        }
    }

    bool acknowledged = false;
    const auto finish = [&](bool result) {
        if (listening && !acknowledged)
            app->setProperty(kHandoffPendingProperty, false);
        server.close();
        return result;
    };

    if (!listening) {
        AppDebugStream() << "[Privilege] Could not prepare the elevated instance handoff";
        return finish(false);
    }

    QProcess successor;
    successor.setProgram(executable);
    successor.setArguments(
        successorArguments(QCoreApplication::arguments(), server.fullServerName()));
    // This process's descriptors 1 and 2 feed the log capture and are not
    // inherited; the successor gets the null device there, so that no file it
    // opens first can take their numbers and receive its stray output.
    successor.setStandardOutputFile(QProcess::nullDevice());
    successor.setStandardErrorFile(QProcess::nullDevice());
    qint64 pid = 0;
    if (!successor.startDetached(&pid)) {
        AppDebugStream() << "[Privilege] Failed to restart after granting capabilities";
        return finish(false);
    }

    acknowledged = waitForAcknowledgement(server);
    if (!acknowledged) {
        AppDebugStream() << "[Privilege] Elevated instance did not acknowledge the handoff";
        return finish(false);
    }
    AppDebugStream() << "[Privilege] Restarted with PID:" << pid;
    QCoreApplication::quit();
    return finish(true);
}

void abandonElevationHandoff()
{
    if (QCoreApplication *app = QCoreApplication::instance())
        app->setProperty(kHandoffPendingProperty, false);
}

} // namespace Privilege
