// korvanta-test-panel: the test panel as a process of its own, for trying a
// test build of the client by hand or for end-to-end runs.
//
//   korvanta-test-panel [--scenario FILE] [--listen ADDRESS] [--port N] [--http] [--ca-out FILE]
//
// Without --scenario it serves scenarios/default.json. It prints the
// environment that points a test build at it, then one line per request.

#include "panelAccounts.h"
#include "panelAnnouncements.h"
#include "panelReleases.h"
#include "panelStore.h"
#include "panelSubscriptions.h"
#include "stopSignals.h"
#include "testPanel.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QTextStream>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("korvanta-test-panel"));
    // The certificate authority's and the server's keys sit in a temporary
    // folder until the process ends; a stop signal ends it the ordinary way,
    // so that the folder goes too.
    if (!StopSignals::catchOnEventLoop([](int signal) { QCoreApplication::exit(128 + signal); })) {
        QTextStream(stderr) << "Cannot catch the stop signals" << Qt::endl;
        return 1;
    }

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Local HTTPS panel for test builds of the client"));
    parser.addHelpOption();
    const QCommandLineOption scenarioOption(QStringLiteral("scenario"),
        QStringLiteral("Scenario file (JSON)."), QStringLiteral("file"),
        QStringLiteral(KORVANTA_TEST_PANEL_DEFAULT_SCENARIO));
    const QCommandLineOption listenOption(QStringLiteral("listen"),
        QStringLiteral("Address to listen on."), QStringLiteral("address"),
        QStringLiteral("127.0.0.1"));
    const QCommandLineOption portOption(QStringLiteral("port"),
        QStringLiteral("Port (0: any free port)."), QStringLiteral("port"), QStringLiteral("0"));
    const QCommandLineOption httpOption(
        QStringLiteral("http"), QStringLiteral("Serve plain HTTP, not HTTPS."));
    const QCommandLineOption caOutOption(QStringLiteral("ca-out"),
        QStringLiteral("Also write the CA certificate to this file."), QStringLiteral("file"));
    parser.addOptions({scenarioOption, listenOption, portOption, httpOption, caOutOption});
    parser.process(app);

    QTextStream out(stdout);
    QTextStream err(stderr);

    const QHostAddress address(parser.value(listenOption));
    if (address.isNull() || !address.isLoopback()) {
        err << "Only loopback addresses are served: " << parser.value(listenOption) << Qt::endl;
        return 2;
    }
    bool portOk = false;
    const uint port = parser.value(portOption).toUInt(&portOk);
    if (!portOk || port > 65535) {
        err << "Not a port: " << parser.value(portOption) << Qt::endl;
        return 2;
    }

    TestPanel panel(
        parser.isSet(httpOption) ? TestPanel::Transport::Http : TestPanel::Transport::Https,
        address);
    if (!panel.listen(quint16(port))) {
        err << "Cannot listen: " << panel.errorText() << Qt::endl;
        return 1;
    }

    QFile scenarioFile(parser.value(scenarioOption));
    if (!scenarioFile.open(QIODevice::ReadOnly)) {
        err << "Cannot read " << scenarioFile.fileName() << Qt::endl;
        return 2;
    }
    QJsonParseError parseError;
    const QJsonDocument scenario = QJsonDocument::fromJson(scenarioFile.readAll(), &parseError);
    QString scenarioError;
    // The account routes come first, so that a scenario's own routes of the
    // same paths replace them.
    PanelAccounts accounts(&panel);
    PanelSubscriptions subscriptions(&panel, &accounts);
    PanelAnnouncements announcements(&panel);
    PanelReleases releases(&panel);
    PanelStore store(&panel, &accounts, &subscriptions);
    if (!scenario.isObject() || !accounts.loadScenario(scenario.object(), &scenarioError)
        || !subscriptions.loadScenario(scenario.object(), &scenarioError)
        || !announcements.loadScenario(scenario.object(), &scenarioError)
        || !releases.loadScenario(scenario.object(), &scenarioError)
        || !store.loadScenario(scenario.object(), &scenarioError)
        || !panel.loadScenario(scenario.object(), &scenarioError)) {
        err << "Bad scenario " << scenarioFile.fileName() << ": "
            << (scenario.isObject() ? scenarioError : parseError.errorString()) << Qt::endl;
        return 2;
    }

    QString caFile = TestPanel::caFile();
    if (parser.isSet(caOutOption) && !parser.isSet(httpOption)) {
        const QString target = parser.value(caOutOption);
        QFile::remove(target);
        if (!QFile::copy(caFile, target)) {
            err << "Cannot write " << target << Qt::endl;
            return 1;
        }
        caFile = target;
    }

    out << "Test panel listening on " << panel.origin() << Qt::endl;
    out << "Scenario: " << scenarioFile.fileName() << Qt::endl;
    if (!parser.isSet(httpOption))
        out << "CA certificate: " << caFile << Qt::endl;
    out << "Start a test build of the client with:" << Qt::endl;
    out << "  KORVANTA_TEST_CONFIG_HOSTS=" << panel.hostPort();
    if (!parser.isSet(httpOption))
        out << " KORVANTA_TEST_CA_FILE=" << caFile;
    out << " build/test/src/korvanta" << Qt::endl;

    QObject::connect(
        &panel, &TestPanel::requestReceived, &panel, [&out](const PanelRequest &request) {
            out << request.method << ' ' << request.path;
            if (!request.query.isEmpty())
                out << '?' << request.query;
            out << " (connection " << request.connectionId << ", " << request.body.size()
                << " body bytes)" << Qt::endl;
        });

    // Whoever tries the client by hand reads the codes here, as no mail
    // leaves this machine.
    QObject::connect(&accounts, &PanelAccounts::codeSent, &panel,
        [&out](bool telephone, const QString &account, const QString &code) {
            out << (telephone ? "SMS" : "E-mail") << " code for " << account << ": " << code
                << Qt::endl;
        });

    return app.exec();
}
