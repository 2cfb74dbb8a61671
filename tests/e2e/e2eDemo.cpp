// korvanta-demo: tries the whole client by hand. Starts the local demo
// provider (three sing-box server peers on loopback: vless, shadowsocks,
// hysteria2; a file server; the test panel with a demo account whose
// subscription points at the peers); then starts the test build of the
// client against it, in a home folder of its own, and stops everything when
// the client ends, or when the demo itself is told to stop (SIGINT, SIGTERM
// or SIGHUP). When the client hands over to an elevated copy of itself (the
// administrator's password for TUN mode), the demo goes on with that copy,
// which it did not start, and says so. The client seals its logs to the test
// key, so that korvanta-logdecrypt reads them. While a client of this user
// already runs, the demo starts nothing: it shows that client's window and
// says so.
//
//   korvanta-demo <client executable> <home folder>
#include "e2eSupport.h"

#include "logTestKey.h"
#include "singleInstance.h"
#include "stopSignals.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTest>
#include <QTextStream>
#include <QTimer>

#include <csignal>
#include <unistd.h>

namespace {

constexpr int kFollowIntervalMs = 250;
constexpr int kClientStopMs = 15000;

int stoppedExitCode()
{
    return 128 + StopSignals::received();
}

// The real user of a process, from its status; -1 when it cannot be read.
qint64 realUserOf(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("Uid:")) {
            const QList<QByteArray> ids = line.mid(4).simplified().split(' ');
            bool ok = false;
            const qint64 id = ids.value(0).toLongLong(&ok);
            return ok ? id : -1;
        }
    }
    return -1;
}

// The elevated copy that took over from the client: a running process of
// this user whose command line names a hand-off endpoint of this client's
// single instance (see singleInstance.h). It was started by the client,
// through the launcher, and is no child of the demo. 0 when none runs.
qint64 handoffSuccessor()
{
    const QByteArray endpoint = QByteArray(SingleInstance::kHandoffArgument)
        + QFile::encodeName(SingleInstance::instancePath(
            SingleInstance::instanceBaseName() + QLatin1String(SingleInstance::kHandoffInfix)));
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        bool numeric = false;
        const qint64 pid = entry.toLongLong(&numeric);
        if (!numeric || realUserOf(pid) != qint64(::getuid()) || processEnded(pid))
            continue;
        QFile commandLine(QStringLiteral("/proc/%1/cmdline").arg(pid));
        if (!commandLine.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray &argument : commandLine.readAll().split('\0')) {
            if (argument.startsWith(endpoint))
                return pid;
        }
    }
    return 0;
}

// Asks a process that is not the demo's child to end, as the stop signals
// ask the client, and waits for it; killed when it does not end in time.
void stopProcess(qint64 pid)
{
    if (pid <= 0 || processEnded(pid))
        return;
    ::kill(pid_t(pid), SIGTERM);
    if (!QTest::qWaitFor([pid] { return processEnded(pid); }, kClientStopMs))
        ::kill(pid_t(pid), SIGKILL);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    // Ctrl+C reaches every process of the terminal's group (but not the
    // client's elevated copy, which runs in a session of its own), and a
    // SIGTERM or SIGHUP may reach the demo alone: each of them ends the demo
    // the same way, the client first, given time to take its VPN down; the
    // peers, the file server and the panel follow in the destructors.
    QProcess client;
    // The elevated copy the client handed over to, once there is one.
    qint64 successor = 0;
    QTimer followSuccessor;
    const bool caught = StopSignals::catchOnEventLoop([&client, &successor, &followSuccessor](int) {
        client.disconnect();
        followSuccessor.stop();
        if (client.state() != QProcess::NotRunning) {
            client.terminate();
            if (!client.waitForFinished(kClientStopMs))
                client.kill();
        }
        // A copy may be taking over just now, before the demo noticed.
        stopProcess(successor != 0 ? successor : handoffSuccessor());
        QCoreApplication::exit(stoppedExitCode());
    });
    if (!caught) {
        QTextStream(stderr) << "Cannot catch the stop signals" << Qt::endl;
        return 1;
    }
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() != 3) {
        out << "usage: korvanta-demo <client executable> <home folder>" << Qt::endl;
        return 2;
    }
    // A second client would only show the first one's window and end: a
    // second set of peers and a panel, with a banner of new ports, would be
    // gone as soon as they were printed.
    if (SingleInstance::notifyRunningInstance(SingleInstance::instanceBaseName())
        == SingleInstance::ProbeResult::Reached) {
        out << "Korvanta VPN already runs for this user (started by an earlier "
               "scripts/run.sh, perhaps): its window is shown again. Use that window, or quit "
               "it first to start the demo afresh."
            << Qt::endl;
        return 0;
    }

    DemoProvider provider;
    const QString problem = provider.start();
    if (!problem.isEmpty()) {
        out << problem << Qt::endl;
        return 1;
    }
    // The start waits without the event loop; a signal meanwhile ends here.
    if (StopSignals::received())
        return stoppedExitCode();

    const QString home = QDir(arguments.at(2)).absolutePath();
    QProcessEnvironment environment =
        clientEnvironment(QProcessEnvironment::systemEnvironment(), home);
    provider.panel().applyTo(environment);
    // Sealed to the test key, the client's logs can be read here.
    environment.insert(QStringLiteral("KORVANTA_TEST_LOG_PUBLIC_KEY"),
        QString::fromLatin1(LogTestKey::publicKey().toBase64()));
    environment.insert(QStringLiteral("KORVANTA_TEST_LOG_KEY_ID"), LogTestKey::keyId());

    // Every run starts in local-proxy mode, whatever an earlier run chose;
    // whoever wants TUN mode turns it on in the window, for this run.
    chooseLocalProxyMode(home);

    // No mail leaves this machine: each code the panel sends shows here.
    provider.panel().onOutputLine([&out](const QByteArray &line) {
        if (line.startsWith("E-mail code for ") || line.startsWith("SMS code for "))
            out << QString::fromUtf8(line) << Qt::endl;
    });

    out << "Test panel: https://" << provider.panel().hostPort() << Qt::endl;
    out << "Sign in as ann@example.com with the password e2e-password." << Qt::endl;
    out << "A new account can be registered too, and claim the free plan (route "
        << DemoProvider::freeRouteName()
        << "); the e-mail codes the panel sends show here. Accounts registered now are kept"
        << " until the demo stops." << Qt::endl;
    out << "Routes: " << DemoProvider::routeNames().join(QStringLiteral(", "))
        << " (vless, shadowsocks, hysteria2)" << Qt::endl;
    out << "The demo starts in local-proxy mode; once connected, try:" << Qt::endl;
    out << "  curl --proxy http://127.0.0.1:<local proxy port> http://localhost:"
        << provider.filePort() << "/bytes/1000000 | wc -c" << Qt::endl;
    out << "The store renews the VIP plan; its payment page (/pay on the panel) pays the order"
        << " when it is opened." << Qt::endl;
    out << "The client's settings are in " << home << "; its logs, sealed to the test key, in "
        << home << "/data/korvanta/korvanta (read them with korvanta-logdecrypt, see the README)."
        << Qt::endl;

    client.setProcessEnvironment(environment);
    client.setProcessChannelMode(QProcess::ForwardedChannels);
    client.setInputChannelMode(QProcess::ForwardedInputChannel);
    client.start(arguments.at(1), {});
    if (!client.waitForStarted()) {
        out << "Cannot start " << arguments.at(1) << ": " << client.errorString() << Qt::endl;
        return 1;
    }
    // The last lines the panel printed (a code it sent) still show.
    const auto stopDemo = [&provider, &out](int code) {
        provider.panel().requestLog();
        out << "The client has ended; the demo provider stops." << Qt::endl;
        QCoreApplication::exit(code);
    };
    // TUN mode's password gives the launcher the network capabilities and
    // restarts the client through it: the client ends once its elevated copy
    // has taken over the window and the connection asked for, and the demo
    // goes on for that copy.
    QObject::connect(&client, &QProcess::finished, &app,
        [&out, &successor, &followSuccessor, &stopDemo](int code) {
            successor = handoffSuccessor();
            if (successor == 0) {
                stopDemo(code);
                return;
            }
            out << "The client restarted with the network capabilities for TUN mode: the new "
                   "window (process "
                << successor << ") goes on with this demo provider, and the demo waits for it."
                << Qt::endl;
            followSuccessor.start(kFollowIntervalMs);
        });
    QObject::connect(&followSuccessor, &QTimer::timeout, &app, [&successor, &stopDemo] {
        if (processEnded(successor))
            stopDemo(0);
    });
    return QCoreApplication::exec();
}
