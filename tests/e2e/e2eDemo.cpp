// korvanta-demo: tries the whole client by hand. Starts three sing-box
// server peers on loopback (vless, shadowsocks, hysteria2), a file server,
// and the test panel with a demo account whose subscription points at the
// peers; then starts the test build of the client against them, in a home
// folder of its own, and stops everything when the client ends.
//
//   korvanta-demo <client executable> <home folder>
#include "e2eSupport.h"
#include "singBoxPeer.h"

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
    const QStringList tags = {QStringLiteral("Tokyo VIP 1"), QStringLiteral("Osaka VIP 2"),
        QStringLiteral("Seoul VIP 3")};
    const SingBoxPeer::Protocol protocols[] = {SingBoxPeer::Protocol::PlainVless,
        SingBoxPeer::Protocol::Shadowsocks, SingBoxPeer::Protocol::Hysteria2};
    SingBoxPeer peers[3];
    QStringList links;
    for (int i = 0; i < 3; ++i) {
        QString error;
        if (!peers[i].start(protocols[i], &error)) {
            out << "Cannot start a sing-box peer: " << error << Qt::endl;
            return 1;
        }
        links << peers[i].shareLink(tags.at(i));
    }
    FileServerProcess files;
    const quint16 filePort = freeLoopbackPort();
    if (!files.start(QStringLiteral("127.0.0.1"), filePort)) {
        out << "Cannot start the file server" << Qt::endl;
        return 1;
    }
    PanelProcess panel;
    if (!panel.start(e2eScenario(links, tags))) {
        out << panel.errorText() << Qt::endl;
        return 1;
    }

    const QString home = QDir(arguments.at(2)).absolutePath();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    panel.applyTo(environment);
    environment.insert(QStringLiteral("HOME"), home);
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/config"));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/data"));
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/cache"));
    QDir().mkpath(home);

    out << "Test panel: https://" << panel.hostPort() << Qt::endl;
    out << "Sign in as ann@example.com with the password e2e-password." << Qt::endl;
    out << "Routes: " << tags.join(QStringLiteral(", ")) << " (vless, shadowsocks, hysteria2)"
        << Qt::endl;
    out << "Once connected (TUN mode off), try:" << Qt::endl;
    out << "  curl --proxy http://127.0.0.1:<local proxy port> http://localhost:" << filePort
        << "/bytes/1000000 | wc -c" << Qt::endl;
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
