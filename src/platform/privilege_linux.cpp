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
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QTimer>
#include <QVariant>

namespace Privilege {

namespace {

constexpr char kCapEffPrefix[] = "CapEff:";
constexpr quint64 kNetAdminBit = quint64(1) << 12;

constexpr auto kServerNameProperty = "singleInstanceServerName";
constexpr auto kHandoffPendingProperty = "elevationHandoffPending";

constexpr auto kSetcap = "setcap";
constexpr auto kPkexec = "pkexec";
constexpr auto kSudo = "sudo";

QString tool(const char *name)
{
    return findTrustedTool(QLatin1String(name));
}

struct RunResult {
    bool succeeded = false;
    QString standardError;
};

// Runs a tool directly (no shell) with pipes for its input and output and
// waits for it without a time limit: an authentication prompt takes as long
// as the person in front of it.
RunResult runTool(const QString &program, const QStringList &arguments,
    const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment())
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    if (!process.waitForStarted(-1))
        return {};
    process.closeWriteChannel();
    process.waitForFinished(-1);
    RunResult result;
    result.succeeded = process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    result.standardError = QString::fromLocal8Bit(process.readAllStandardError());
    return result;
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
    const QString setcap = tool(kSetcap);
    if (setcap.isEmpty()) {
        AppDebugStream() << "[Privilege] setcap not found. Install libcap2-bin package.";
        return false;
    }
    const QStringList setcapCommand = {setcap, QLatin1String(kCapabilities), executablePath};

    const QString pkexec = tool(kPkexec);
    if (!pkexec.isEmpty()) {
        AppDebugStream() << "[Privilege] Using pkexec for elevation";
        const RunResult run = runTool(pkexec, setcapCommand);
        if (run.succeeded) {
            AppDebugStream() << "[Privilege] Capabilities granted via pkexec";
            return true;
        }
        AppDebugStream() << "[Privilege] pkexec failed:" << run.standardError;
    }

    const QString sudo = tool(kSudo);
    if (sudo.isEmpty())
        return false;

    const QString askpass = findAskpassHelper();
    if (!askpass.isEmpty()) {
        AppDebugStream() << "[Privilege] Using sudo with askpass:" << askpass;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("SUDO_ASKPASS"), askpass);
        const RunResult run =
            runTool(sudo, QStringList {QStringLiteral("-A")} + setcapCommand, environment);
        if (run.succeeded) {
            AppDebugStream() << "[Privilege] Capabilities granted via sudo";
            return true;
        }
        AppDebugStream() << "[Privilege] sudo failed:" << run.standardError;
    }

    AppDebugStream() << "[Privilege] Trying sudo without askpass (requires terminal)";
    const RunResult run = runTool(sudo, setcapCommand);
    if (run.succeeded) {
        AppDebugStream() << "[Privilege] Capabilities granted via sudo (terminal)";
        return true;
    }
    AppDebugStream() << "[Privilege] sudo (terminal) failed:" << run.standardError;
    return false;
}

bool requestElevationWithPassword(const QString &password, const QString &reason)
{
    Q_UNUSED(reason);
    const QString sudo = tool(kSudo);
    if (sudo.isEmpty()) {
        AppDebugStream() << "[Privilege] sudo not found";
        return false;
    }
    const QString setcap = tool(kSetcap);
    if (setcap.isEmpty()) {
        AppDebugStream() << "[Privilege] setcap not found. Install libcap2-bin package.";
        return false;
    }

    QProcess process;
    process.start(sudo,
        {QStringLiteral("-kS"), setcap, QLatin1String(kCapabilities), capableExecutablePath()});
    if (!process.waitForStarted(kPasswordSudoStartMs)) {
        AppDebugStream() << "[Privilege] Failed to start sudo process";
        return false;
    }
    {
        QByteArray line = password.toUtf8();
        line.append('\n');
        process.write(line);
        line.fill('\0');
    }
    process.closeWriteChannel();
    if (!process.waitForFinished(kPasswordSudoFinishMs)) {
        AppDebugStream() << "[Privilege] sudo process timed out";
        process.kill();
        process.waitForFinished();
        return false;
    }
    if (process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0) {
        AppDebugStream() << "[Privilege] Capabilities granted via sudo, restarting app";
        return restartForCapabilities();
    }
    AppDebugStream() << "[Privilege] sudo failed with exit code:" << process.exitCode();
    AppDebugStream() << "[Privilege] stderr:"
                     << QString::fromLocal8Bit(process.readAllStandardError());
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
