#include "appSettings.h"
#include "clientProcess.h"
#include "logTestKey.h"
#include "platform/processIdentity.h"
#include "startupWiring.h"
#include "testPanel.h"
#include "trayHandler.h"

#include <QApplication>
#include <QJsonObject>
#include <QLocalServer>
#include <QLocalSocket>
#include <QQmlContext>
#include <QQmlEngine>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

namespace {

// Every context property of the interface, in the order start-up sets them.
const QStringList kContextPropertyOrder = {QStringLiteral("auth"), QStringLiteral("appConfig"),
    QStringLiteral("service"), QStringLiteral("subscription"), QStringLiteral("subscribeHandler"),
    QStringLiteral("store"), QStringLiteral("announcement"), QStringLiteral("versionChecker"),
    QStringLiteral("subscriptionPresentation"), QStringLiteral("appUpdater"),
    QStringLiteral("qrCode"), QStringLiteral("trayHandler"), QStringLiteral("appInfo")};

QMap<QString, QString> runHelper(
    const QString &program, const QStringList &prefix, const QProcessEnvironment &environment)
{
    QProcess process;
    process.setProcessEnvironment(environment);
    if (prefix.isEmpty())
        process.start(program);
    else
        process.start(prefix.first(), prefix.mid(1) + QStringList {program});
    process.waitForFinished();
    QMap<QString, QString> values;
    const QStringList lines = QString::fromUtf8(process.readAllStandardOutput()).split(u'\n');
    for (const QString &line : lines) {
        const qsizetype equals = line.indexOf(u'=');
        if (equals > 0)
            values.insert(line.left(equals), line.mid(equals + 1));
    }
    return values;
}

} // namespace

// Each expected text appears in some message, in this order.
void verifyInOrder(const QStringList &messages, const QStringList &expected)
{
    qsizetype from = 0;
    for (const QString &text : expected) {
        qsizetype found = -1;
        for (qsizetype i = from; i < messages.size(); ++i) {
            if (messages.at(i).contains(text)) {
                found = i;
                break;
            }
        }
        QVERIFY2(found >= 0,
            qPrintable(QStringLiteral("\"%1\" not found after message %2 of:\n%3")
                           .arg(text)
                           .arg(from)
                           .arg(messages.join(u'\n'))));
        from = found + 1;
    }
}

class TestStartup : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // As start-up names the process before anything opens the settings.
        QCoreApplication::setOrganizationName(QStringLiteral("korvanta"));
        QCoreApplication::setApplicationName(QStringLiteral("korvanta"));
    }

    void bannerCarriesItsValuesInOrder()
    {
        const QString banner = StartupWiring::sessionBanner();
        static const QRegularExpression format(QStringLiteral(
            "^\\[Main\\]\\[Session\\]: app=Korvanta VPN version=1\\.6\\.2 versionCode=900 "
            "revision=[0-9a-f]{40} platform=.+ architecture=x86_64 Qt=6\\.\\d+\\.\\d+$"));
        QVERIFY2(format.match(banner).hasMatch(), qPrintable(banner));
    }

    void appInfoNamesTheSettingsFile()
    {
        const QVariantMap info = StartupWiring::appInfo();
        QCOMPARE(info.value(QStringLiteral("name")).toString(), QStringLiteral("Korvanta VPN"));
        QCOMPARE(info.value(QStringLiteral("version")).toString(), QStringLiteral("1.6.2"));
        QCOMPARE(info.value(QStringLiteral("versionCode")).toInt(), 900);
        QCOMPARE(info.value(QStringLiteral("versionCode")).typeId(), QMetaType::Int);
        QCOMPARE(info.value(QStringLiteral("organization")).toString(), QStringLiteral("korvanta"));
        QCOMPARE(
            info.value(QStringLiteral("package")).toString(), QStringLiteral("com.korvanta.app"));
        const QString path = appSettings().fileName();
        QVERIFY(QDir::isAbsolutePath(path));
        QCOMPARE(info.value(QStringLiteral("settingsFilePath")).toString(), path);
        QCOMPARE(info.value(QStringLiteral("settingsFileUrl")).toUrl(), QUrl::fromLocalFile(path));
        QCOMPARE(info.size(), 7);
    }

    // Whatever exists is published, and in the interface's fixed order.
    void contextPropertiesInOrder()
    {
        QQmlEngine engine;
        TrayHandler tray(QIcon(), nullptr);
        const QStringList published =
            StartupWiring::publishContextProperties(engine.rootContext(), {&tray});
        for (const char *required : {"auth", "appConfig", "trayHandler", "appInfo"})
            QVERIFY2(published.contains(QLatin1String(required)), required);
        qsizetype position = -1;
        for (const QString &name : published) {
            const qsizetype next = kContextPropertyOrder.indexOf(name);
            QVERIFY2(next > position, qPrintable(published.join(u',')));
            position = next;
            QVERIFY2(engine.rootContext()->contextProperty(name).isValid(), qPrintable(name));
        }
        QCOMPARE(
            engine.rootContext()->contextProperty(QStringLiteral("trayHandler")).value<QObject *>(),
            &tray);
    }

    // Connections that arrive before the event loop runs are served when it
    // starts; each raises the window once, whatever it sent.
    void everyConnectionRaisesTheWindow()
    {
        ClientRun names;
        QLocalServer server;
        QVERIFY(server.listen(names.path()));
        TrayHandler tray(QIcon(), nullptr);
        QSignalSpy shown(&tray, &TrayHandler::showWindowRequested);
        StartupWiring::installRaiseHandler(&server, &tray);

        QLocalSocket early[3];
        const QByteArray messages[] = {"show\n", "", "something else entirely"};
        for (int i = 0; i < 3; ++i) {
            early[i].connectToServer(server.fullServerName());
            QVERIFY(early[i].waitForConnected(1000));
            early[i].write(messages[i]);
            early[i].flush();
        }
        QCOMPARE(shown.size(), 0);
        QTRY_COMPARE(shown.size(), 3);

        QLocalSocket later;
        later.connectToServer(server.fullServerName());
        QVERIFY(later.waitForConnected(1000));
        QTRY_COMPARE(shown.size(), 4);
        QTest::qWait(50);
        QCOMPARE(shown.size(), 4);
    }

    void exitBlockedBringsTheWindowBack()
    {
        TrayHandler tray(QIcon(), nullptr);
        tray.exitApplication();
        QSignalSpy shown(&tray, &TrayHandler::showWindowRequested);
        QSignalSpy exitChanged(&tray, &TrayHandler::exitRequestedChanged);
        StartupWiring::handleApplicationExitBlocked(&tray);
        QVERIFY(!tray.exitRequested());
        QCOMPARE(exitChanged.size(), 1);
        QCOMPARE(shown.size(), 1);
    }

    // The real client, started offscreen with a stand-in root document that
    // checks what was published and then quits through the tray's exit. What
    // it logged is read back from its encrypted log with the test key.
    void clientStartsLogsAndQuitsWithZero()
    {
        ClientRun run(QStringLiteral("QuitAfterStart.qml"));
        QTemporaryDir data;
        run.environment().insert(QStringLiteral("XDG_DATA_HOME"), data.path());
        // An inherited style is replaced by the one the interface is made for.
        run.environment().insert(
            QStringLiteral("QT_QUICK_CONTROLS_STYLE"), QStringLiteral("Material"));
        QProcess *client = run.start();
        QVERIFY(ClientRun::waitForExit(client, 30000));
        QCOMPARE(client->exitStatus(), QProcess::NormalExit);
        QCOMPARE(client->exitCode(), 0);

        const QString logs = data.filePath(QStringLiteral("korvanta/korvanta/"));
        verifyInOrder(LogTestKey::messagesOf(logs + QStringLiteral("log.txt.enc")),
            {QStringLiteral("[Main] Starting application"),
                QStringLiteral("[Main] QApplication created"),
                QStringLiteral(
                    "[Main][Session]: app=Korvanta VPN version=1.6.2 versionCode=900 revision="),
                QStringLiteral("[Main] Creating QML engine"),
                QStringLiteral("[Main] Setting context properties"),
                QStringLiteral("[Main] Context properties set"),
                QStringLiteral("[Main] Loading QML module 'appclient'"),
                QStringLiteral("[Main] QML module loaded, root objects:1"),
                QStringLiteral("[Main] Entering event loop"),
                QStringLiteral("[Test] published appInfo=Korvanta VPN tray=false")});
        verifyInOrder(LogTestKey::messagesOf(logs + QStringLiteral("stdout.log.enc")),
            {QStringLiteral("[StdioSession]: app=Korvanta VPN version=1.6.2")});
    }

    // Once the interface's objects are published, start-up asks the first
    // configuration host for the remote configuration document.
    void startFetchesTheRemoteConfiguration()
    {
        TestPanel panel;
        QVERIFY(panel.listen());
        panel.setRoute("GET", "/korvanta.json",
            PanelResponse::json(QJsonObject {{QStringLiteral("api_domains"), panel.hostPort()}}));
        ClientRun run;
        QTemporaryDir data;
        run.environment().insert(QStringLiteral("XDG_DATA_HOME"), data.path());
        run.environment().insert(QStringLiteral("KORVANTA_TEST_CONFIG_HOSTS"), panel.hostPort());
        run.environment().insert(QStringLiteral("KORVANTA_TEST_CA_FILE"), TestPanel::caFile());
        QProcess *client = run.start();
        QTRY_VERIFY_WITH_TIMEOUT(panel.requestCount("/korvanta.json") >= 1, 30000);
        QCOMPARE(client->state(), QProcess::Running);
    }

    void rootDocumentWithoutObjectEndsWithMinusOne()
    {
        ClientRun run(QStringLiteral("NoRootObject.qml"));
        QTemporaryDir data;
        run.environment().insert(QStringLiteral("XDG_DATA_HOME"), data.path());
        QProcess *client = run.start();
        QVERIFY(ClientRun::waitForExit(client, 30000));
        QCOMPARE(client->exitStatus(), QProcess::NormalExit);
        QCOMPARE(client->exitCode(), 255);
        const QStringList messages =
            LogTestKey::messagesOf(data.filePath(QStringLiteral("korvanta/korvanta/log.txt.enc")));
        verifyInOrder(messages,
            {QStringLiteral("[Main] QML module loaded, root objects:0"),
                QStringLiteral("[Main] No root objects created - QML failed to load")});
        QVERIFY(!messages.last().contains(QStringLiteral("Entering event loop")));
    }

    void loaderVariablesSurviveNormalStarts()
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_PLUGIN_PATH"), QStringLiteral("/home/x/plugins"));
        const auto values = runHelper(QStringLiteral(KORVANTA_SECURE_ENV_HELPER), {}, environment);
        QCOMPARE(values.value(QStringLiteral("secure")), QStringLiteral("0"));
        QCOMPARE(values.value(QStringLiteral("QT_PLUGIN_PATH")), QStringLiteral("/home/x/plugins"));
    }

    // A copy with file capabilities, started by an ordinary user, runs in
    // secure-execution mode: the user's plugin and import paths must go.
    void loaderVariablesAreDroppedInSecureMode()
    {
        if (::geteuid() != 0)
            QSKIP("Needs root to set file capabilities and start another user");
        const QString setcap = QStandardPaths::findExecutable(
            QStringLiteral("setcap"), {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin")});
        const QString setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
        if (setcap.isEmpty() || setpriv.isEmpty())
            QSKIP("setcap (libcap2-bin) and setpriv are needed");
        QTemporaryDir directory;
        QVERIFY(QFile::setPermissions(directory.path(),
            QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther
                | QFile::ExeOther | QFile::ReadGroup | QFile::ExeGroup));
        const QString copy = directory.filePath(QStringLiteral("helper"));
        QVERIFY(QFile::copy(QStringLiteral(KORVANTA_SECURE_ENV_HELPER), copy));
        QCOMPARE(QProcess::execute(setcap, {QStringLiteral("cap_net_admin+ep"), copy}), 0);

        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        const QStringList loaderVariables = ProcessIdentity::loaderEnvironmentVariables();
        for (const QString &name : loaderVariables)
            environment.insert(name, QStringLiteral("/home/x/evil"));
        environment.insert(QStringLiteral("KORVANTA_APPTEST_UNRELATED"), QStringLiteral("kept"));
        const auto values = runHelper(copy,
            {setpriv, QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                QStringLiteral("--clear-groups")},
            environment);
        QCOMPARE(values.value(QStringLiteral("secure")), QStringLiteral("1"));
        for (const QString &name : loaderVariables)
            QCOMPARE(values.value(name), QStringLiteral("<unset>"));
        QCOMPARE(
            values.value(QStringLiteral("KORVANTA_APPTEST_UNRELATED")), QStringLiteral("kept"));
    }
};

QTEST_MAIN(TestStartup)
#include "tst_startup.moc"
