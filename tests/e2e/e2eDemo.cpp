// korvanta-demo: tries the whole client by hand. Starts the local demo
// provider (three sing-box server peers on loopback: vless, shadowsocks,
// hysteria2; a file server; the test panel with a demo account whose
// subscription points at the peers); then starts the test build of the
// client against it, in a home folder of its own, and stops everything when
// the client ends, or when the demo itself is told to stop (SIGINT, SIGTERM
// or SIGHUP).
//
//   korvanta-demo <client executable> <home folder>
#include "e2eSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QSocketNotifier>
#include <QTextStream>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

int stopPipe[2] = {-1, -1};
volatile std::sig_atomic_t stopSignal = 0;

void noteStopSignal(int number)
{
    stopSignal = number;
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(stopPipe[1], &byte, 1);
}

// Ctrl+C reaches every process of the terminal's group, but a SIGTERM or
// SIGHUP may reach the demo alone: each of them ends the demo the same way,
// through the destructors, which stop the peers, the file server and the
// panel. The event loop hears of a signal through a pipe.
bool catchStopSignals()
{
    if (::pipe2(stopPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    struct sigaction action {};
    action.sa_handler = noteStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int number : {SIGINT, SIGTERM, SIGHUP}) {
        if (::sigaction(number, &action, nullptr) != 0)
            return false;
    }
    return true;
}

int stoppedExitCode()
{
    return 128 + int(stopSignal);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (!catchStopSignals()) {
        QTextStream(stderr) << "Cannot catch the stop signals" << Qt::endl;
        return 1;
    }
    QTextStream out(stdout);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() != 3) {
        out << "usage: korvanta-demo <client executable> <home folder>" << Qt::endl;
        return 2;
    }
    DemoProvider provider;
    const QString problem = provider.start();
    if (!problem.isEmpty()) {
        out << problem << Qt::endl;
        return 1;
    }
    if (stopSignal)
        return stoppedExitCode();

    const QString home = QDir(arguments.at(2)).absolutePath();
    QProcessEnvironment environment =
        clientEnvironment(QProcessEnvironment::systemEnvironment(), home);
    provider.panel().applyTo(environment);

    // Whoever wants TUN mode turns it on in the settings.
    chooseLocalProxyMode(home);

    out << "Test panel: https://" << provider.panel().hostPort() << Qt::endl;
    out << "Sign in as ann@example.com with the password e2e-password." << Qt::endl;
    out << "A new account can be registered too; the e-mail code is "
        << DemoProvider::verificationCode() << '.' << Qt::endl;
    out << "Routes: " << DemoProvider::routeNames().join(QStringLiteral(", "))
        << " (vless, shadowsocks, hysteria2)" << Qt::endl;
    out << "The demo starts in local-proxy mode; once connected, try:" << Qt::endl;
    out << "  curl --proxy http://127.0.0.1:<local proxy port> http://localhost:"
        << provider.filePort() << "/bytes/1000000 | wc -c" << Qt::endl;
    out << "The store renews the VIP plan; its payment page (/pay on the panel) pays the order"
        << " when it is opened." << Qt::endl;
    out << "The client's settings and logs are in " << home << Qt::endl;

    QProcess client;
    client.setProcessEnvironment(environment);
    client.setProcessChannelMode(QProcess::ForwardedChannels);
    client.setInputChannelMode(QProcess::ForwardedInputChannel);
    client.start(arguments.at(1), {});
    if (!client.waitForStarted()) {
        out << "Cannot start " << arguments.at(1) << ": " << client.errorString() << Qt::endl;
        return 1;
    }
    QObject::connect(&client, &QProcess::finished, &app, [](int code) { QCoreApplication::exit(code); });
    // The client first, given time to take its VPN down; the rest follows
    // in the destructors.
    QSocketNotifier stopNotifier(stopPipe[0], QSocketNotifier::Read);
    const auto stop = [&client] {
        client.disconnect();
        client.terminate();
        if (!client.waitForFinished(15000))
            client.kill();
        QCoreApplication::exit(stoppedExitCode());
    };
    QObject::connect(&stopNotifier, &QSocketNotifier::activated, &app, stop);
    if (stopSignal)
        return stoppedExitCode();
    return QCoreApplication::exec();
}
