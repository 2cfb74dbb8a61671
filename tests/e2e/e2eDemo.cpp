// korvanta-demo: tries the whole client by hand. Starts the local demo
// provider (three sing-box server peers on loopback: vless, shadowsocks,
// hysteria2; a file server; the test panel with a demo account whose
// subscription points at the peers); then starts the test build of the
// client against it, in a home folder of its own, and stops everything when
// the client ends.
//
//   korvanta-demo <client executable> <home folder>
#include "e2eSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QTextStream>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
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

    const QString home = QDir(arguments.at(2)).absolutePath();
    QProcessEnvironment environment =
        clientEnvironment(QProcessEnvironment::systemEnvironment(), home);
    provider.panel().applyTo(environment);

    out << "Test panel: https://" << provider.panel().hostPort() << Qt::endl;
    out << "Sign in as ann@example.com with the password e2e-password." << Qt::endl;
    out << "A new account can be registered too; the e-mail code is "
        << DemoProvider::verificationCode() << '.' << Qt::endl;
    out << "Routes: " << DemoProvider::routeNames().join(QStringLiteral(", "))
        << " (vless, shadowsocks, hysteria2)" << Qt::endl;
    out << "Once connected (TUN mode off), try:" << Qt::endl;
    out << "  curl --proxy http://127.0.0.1:<local proxy port> http://localhost:"
        << provider.filePort() << "/bytes/1000000 | wc -c" << Qt::endl;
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
    return QCoreApplication::exec();
}
