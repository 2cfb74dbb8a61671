// korvanta-demo: tries the whole client by hand. Starts the local demo
// provider (three sing-box server peers on loopback: vless, shadowsocks,
// hysteria2; a file server; the test panel with a demo account whose
// subscription points at the peers); then starts the test build of the
// client against it, in a home folder of its own, and stops everything when
// the client ends, or when the demo itself is told to stop (SIGINT, SIGTERM
// or SIGHUP). The client seals its logs to the test key, so that
// korvanta-logdecrypt reads them. While a client of this user already runs,
// the demo starts nothing: it shows that client's window and says so.
//
//   korvanta-demo <client executable> <home folder>
#include "e2eSupport.h"

#include "logTestKey.h"
#include "singleInstance.h"
#include "stopSignals.h"

#include <QCoreApplication>
#include <QDir>
#include <QTextStream>

namespace {

int stoppedExitCode()
{
    return 128 + StopSignals::received();
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    // Ctrl+C reaches every process of the terminal's group, but a SIGTERM or
    // SIGHUP may reach the demo alone: each of them ends the demo the same
    // way, the client first, given time to take its VPN down; the peers, the
    // file server and the panel follow in the destructors.
    QProcess client;
    const bool caught = StopSignals::catchOnEventLoop([&client](int) {
        client.disconnect();
        if (client.state() != QProcess::NotRunning) {
            client.terminate();
            if (!client.waitForFinished(15000))
                client.kill();
        }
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
    QObject::connect(&client, &QProcess::finished, &app, [&provider](int code) {
        // The last lines the panel printed (a code it sent) still show.
        provider.panel().requestLog();
        QCoreApplication::exit(code);
    });
    return QCoreApplication::exec();
}
