#include "appSettings.h"
#include "buildConfig.h"
#include "clientProcess.h"
#include "logTestKey.h"
#include "platform/capableLaunch.h"
#include "startupWiring.h"
#include "testPanel.h"
#include "trayHandler.h"

#include <QApplication>
#include <QJsonObject>
#include <QLocalServer>
#include <QLocalSocket>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <cstddef>
#include <iterator>
#include <grp.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// Every context property of the interface, in the order start-up sets them.
const QStringList kContextPropertyOrder = {QStringLiteral("auth"), QStringLiteral("appConfig"),
    QStringLiteral("service"), QStringLiteral("subscription"), QStringLiteral("subscribeHandler"),
    QStringLiteral("store"), QStringLiteral("announcement"), QStringLiteral("versionChecker"),
    QStringLiteral("subscriptionPresentation"), QStringLiteral("appUpdater"),
    QStringLiteral("qrCode"), QStringLiteral("trayHandler"), QStringLiteral("appInfo")};

const QStringList kDropToNobody = {QStringLiteral("--reuid=65534"),
    QStringLiteral("--regid=65534"), QStringLiteral("--clear-groups")};

// What the helper reports: "secure", then the names of the variables left
// ("env") and the arguments kept ("arg"), each in order.
struct HelperReport {
    QString secure;
    QStringList variables;
    QStringList arguments;
};

HelperReport runHelper(const QString &program, const QStringList &prefix,
    const QProcessEnvironment &environment, const QStringList &arguments)
{
    QProcess process;
    process.setProcessEnvironment(environment);
    if (prefix.isEmpty())
        process.start(program, arguments);
    else
        process.start(prefix.first(), prefix.mid(1) + QStringList {program} + arguments);
    process.waitForFinished();
    HelperReport report;
    const QStringList lines = QString::fromUtf8(process.readAllStandardOutput()).split(u'\n');
    for (const QString &line : lines) {
        if (line.startsWith(QLatin1String("secure=")))
            report.secure = line.mid(7);
        else if (line.startsWith(QLatin1String("env:")))
            report.variables.append(line.mid(4));
        else if (line.startsWith(QLatin1String("arg:")))
            report.arguments.append(line.mid(4));
    }
    return report;
}

// A folder that the unprivileged user can enter, and one it can also write.
bool openFolder(const QString &path, bool writable)
{
    QFile::Permissions permissions = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
        | QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther;
    if (writable)
        permissions |= QFile::WriteGroup | QFile::WriteOther;
    return QDir().mkpath(path) && QFile::setPermissions(path, permissions);
}

// Skips unless this process may set file capabilities and start another
// user; gives the setcap path.
QString requireCapabilityTools()
{
    if (::geteuid() != 0)
        return {};
    const QString setcap = QStandardPaths::findExecutable(
        QStringLiteral("setcap"), {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin")});
    if (setcap.isEmpty() || QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty())
        return {};
    return setcap;
}

} // namespace

// In the child before it executes the client: the kernel refuses every
// change of the capability sets (capset fails with EPERM), as a seccomp
// policy of the session might. Root keeps what it holds and never asks, so
// as root the child becomes nobody first. Only system calls: it runs between
// fork and exec.
void refuseCapabilityChanges()
{
    if (::geteuid() == 0
        && (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0
            || ::setresuid(65534, 65534, 65534) != 0))
        ::_exit(125);
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_capset, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    const sock_fprog program {static_cast<unsigned short>(std::size(filter)), filter};
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0
        || ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0)
        ::_exit(126);
}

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

    // The launcher names the client's end of the socket to its core process;
    // only a plain descriptor number past the standard streams is taken.
    void coreSocketFromArguments_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("socket"); // -1: none
        const QString program = QStringLiteral("/opt/korvanta-client");
        QTest::newRow("none") << QStringList {program, QStringLiteral("--tun-enabled")} << -1;
        QTest::newRow("given") << QStringList {program, QStringLiteral("--core-socket=5")} << 5;
        QTest::newRow("the last one counts")
            << QStringList {program, QStringLiteral("--core-socket=5"),
                   QStringLiteral("--core-socket=9")}
            << 9;
        QTest::newRow("a standard stream")
            << QStringList {program, QStringLiteral("--core-socket=2")} << -1;
        QTest::newRow("not a number")
            << QStringList {program, QStringLiteral("--core-socket=x5")} << -1;
        QTest::newRow("signed") << QStringList {program, QStringLiteral("--core-socket=+5")} << -1;
        QTest::newRow("empty") << QStringList {program, QStringLiteral("--core-socket=")} << -1;
        QTest::newRow("the program name is not an option")
            << QStringList {QStringLiteral("--core-socket=5")} << -1;
    }
    void coreSocketFromArguments()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, socket);
        QCOMPARE(StartupWiring::coreSocketArgument(arguments).value_or(-1), socket);
    }

    // Only a core process that is already running (the launcher's) or that a
    // hand-off needs at once is reached before the window.
    void coreBeforeWindow_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("before");
        const QString program = QStringLiteral("/opt/korvanta-client");
        QTest::newRow("started beside the client") << QStringList {program} << false;
        QTest::newRow("after an elevated restart")
            << QStringList {program, QStringLiteral("--tun-enabled")} << false;
        QTest::newRow("the launcher's") << QStringList {program, QStringLiteral("--core-socket=5")}
                                        << true;
        QTest::newRow("an unusable socket is none")
            << QStringList {program, QStringLiteral("--core-socket=2")} << false;
        QTest::newRow("a hand-off")
            << QStringList {program, QStringLiteral("--tun-enabled"),
                   QStringLiteral("--elevation-handoff=/tmp/x-handoff-1")}
            << true;
    }
    void coreBeforeWindow()
    {
        QFETCH(QStringList, arguments);
        QFETCH(bool, before);
        QCOMPARE(StartupWiring::coreConnectionNeededBeforeWindow(arguments), before);
    }

    // The work after the first frame runs once: after the frame of a shown
    // window, else after the fallback time, never twice.
    void workAfterTheFirstFrame_data()
    {
        QTest::addColumn<bool>("window");
        QTest::addColumn<bool>("shown");
        QTest::addColumn<int>("fallbackMs");
        QTest::newRow("shown window") << true << true << 600000;
        QTest::newRow("frame and fallback both") << true << true << 0;
        QTest::newRow("hidden window") << true << false << 10;
        QTest::newRow("no window") << false << false << 10;
    }
    void workAfterTheFirstFrame()
    {
        QFETCH(bool, window);
        QFETCH(bool, shown);
        QFETCH(int, fallbackMs);
        QQuickWindow quickWindow;
        quickWindow.resize(80, 60);
        QSignalSpy frames(&quickWindow, &QQuickWindow::frameSwapped);
        int runs = 0;
        int framesAtRun = -1;
        StartupWiring::runAfterFirstFrame(window ? &quickWindow : nullptr,
            [&] {
                ++runs;
                framesAtRun = int(frames.count());
            },
            fallbackMs);
        if (shown)
            quickWindow.show();
        QTRY_COMPARE(runs, 1);
        if (shown && fallbackMs > 0)
            QVERIFY(framesAtRun >= 1);
        if (shown)
            QTRY_VERIFY(frames.count() >= 1);
        // Let a pending frame signal or timer arrive.
        QCoreApplication::processEvents();
        QCOMPARE(runs, 1);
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
        QCOMPARE(info.value(QStringLiteral("supportChatUrl")).toString(),
            BuildConfig::supportChatUrl());
        QCOMPARE(info.size(), 8);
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

    // Start-up may run the event loop before the raise handler exists; the
    // connections the server took in then are still waiting, and each of
    // them raises the window once the handler is installed.
    void connectionsTakenBeforeTheHandlerRaiseTheWindow()
    {
        ClientRun names;
        QLocalServer server;
        QVERIFY(server.listen(names.path()));
        QLocalSocket early[2];
        for (QLocalSocket &socket : early) {
            socket.connectToServer(server.fullServerName());
            QVERIFY(socket.waitForConnected(1000));
            socket.write("show\n");
            socket.flush();
        }
        QTRY_VERIFY(server.hasPendingConnections());
        QTest::qWait(50);

        TrayHandler tray(QIcon(), nullptr);
        QSignalSpy shown(&tray, &TrayHandler::showWindowRequested);
        StartupWiring::installRaiseHandler(&server, &tray);
        QTRY_COMPARE(shown.size(), 2);
        QTest::qWait(50);
        QCOMPARE(shown.size(), 2);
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

    // A client that cannot empty its capability sets goes no further: it
    // says so on the terminal and in its encrypted log, and ends with 1.
    void clientThatCannotDropCapabilitiesLogsAndEnds()
    {
#if !defined(__x86_64__)
        QSKIP("the seccomp policy of this test is written for x86-64");
#endif
        ClientRun run;
        QTemporaryDir data;
        // The client may run as nobody (see refuseCapabilityChanges), who
        // may not enter the build folder (under root's home, say): it runs
        // from a copy in a folder open to all, and logs into another.
        QVERIFY(openFolder(data.path(), true));
        QTemporaryDir programs;
        QVERIFY(openFolder(programs.path(), false));
        const QString program = programs.filePath(QLatin1String(CapableLaunch::kClientFileName));
        QVERIFY(QFile::copy(QFileInfo(QStringLiteral(KORVANTA_CLIENT_EXECUTABLE)).dir().filePath(
                                QLatin1String(CapableLaunch::kClientFileName)),
            program));
        run.environment().insert(QStringLiteral("XDG_DATA_HOME"), data.path());
        QProcess client;
        client.setProcessEnvironment(run.environment());
        client.setChildProcessModifier(&refuseCapabilityChanges);
        client.start(program, {});
        QVERIFY2(client.waitForFinished(30000), qPrintable(client.errorString()));
        const QByteArray terminal = client.readAllStandardError();
        QCOMPARE(client.exitStatus(), QProcess::NormalExit);
        QCOMPARE(client.exitCode(), 1);
        QVERIFY2(terminal.contains("korvanta: cannot drop the capabilities it holds\n"),
            terminal.constData());

        const QStringList messages =
            LogTestKey::messagesOf(data.filePath(QStringLiteral("korvanta/korvanta/log.txt.enc")));
        verifyInOrder(messages,
            {QStringLiteral("[Main] Cannot drop the capabilities this process holds (Operation "
                            "not permitted); exiting")});
        // Nothing of the client's work ran, not even its single-instance step.
        QVERIFY2(!messages.join(u'\n').contains(QStringLiteral("[Main] Starting application")),
            qPrintable(messages.join(u'\n')));
        for (const unsigned user : {unsigned(::getuid()), 65534u})
            QVERIFY(!QFile::exists(QStringLiteral("/tmp/") + run.baseName(user) + QStringLiteral("-startup")));
    }

    void normalStartsKeepEnvironmentAndArguments()
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_PLUGIN_PATH"), QStringLiteral("/home/x/plugins"));
        const QStringList arguments = {QStringLiteral("-platform"), QStringLiteral("xcb"),
            QStringLiteral("--tun-enabled")};
        const HelperReport report =
            runHelper(QStringLiteral(KORVANTA_SECURE_ENV_HELPER), {}, environment, arguments);
        QCOMPARE(report.secure, QStringLiteral("0"));
        QVERIFY(report.variables.contains(QStringLiteral("QT_PLUGIN_PATH")));
        QCOMPARE(report.arguments, arguments);
    }

    // A copy with file capabilities, started by an ordinary user, runs in
    // secure-execution mode: only the session's variables and the client's
    // own options are left.
    void secureExecutionKeepsOnlyTheSession()
    {
        const QString setcap = requireCapabilityTools();
        if (setcap.isEmpty())
            QSKIP("Needs root, setcap (libcap2-bin) and setpriv");
        QTemporaryDir directory;
        QVERIFY(openFolder(directory.path(), false));
        const QString copy = directory.filePath(QStringLiteral("helper"));
        QVERIFY(QFile::copy(QStringLiteral(KORVANTA_SECURE_ENV_HELPER), copy));
        QCOMPARE(QProcess::execute(setcap, {QStringLiteral("cap_net_admin+ep"), copy}), 0);

        QProcessEnvironment environment;
        const QStringList session = {QStringLiteral("HOME"), QStringLiteral("DISPLAY"),
            QStringLiteral("LANG"), QStringLiteral("LC_TIME"),
            QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("XDG_RUNTIME_DIR")};
        for (const QString &name : session)
            environment.insert(name, QStringLiteral("/kept"));
        const QStringList offered = {QStringLiteral("QT_PLUGIN_PATH"),
            QStringLiteral("QT_QPA_PLATFORM_PLUGIN_PATH"), QStringLiteral("QML2_IMPORT_PATH"),
            QStringLiteral("QML_IMPORT_PATH"), QStringLiteral("LIBGL_DRIVERS_DIR"),
            QStringLiteral("LIBGL_DRIVERS_PATH"), QStringLiteral("GIO_MODULE_DIR"),
            QStringLiteral("GTK_MODULES"), QStringLiteral("GTK_PATH"),
            QStringLiteral("QT_QPA_PLATFORMTHEME"), QStringLiteral("LD_PRELOAD"),
            QStringLiteral("KORVANTA_APPTEST_UNRELATED")};
        for (const QString &name : offered)
            environment.insert(name, QStringLiteral("/home/x/evil"));
        const QStringList arguments = {QStringLiteral("-platformpluginpath"),
            QStringLiteral("/home/x"), QStringLiteral("-platform"), QStringLiteral("evil"),
            QStringLiteral("--tun-enabled"), QStringLiteral("-qmljsdebugger=port:3768"),
            QStringLiteral("--elevation-handoff=/tmp/x"), QStringLiteral("-style"),
            QStringLiteral("evil"), QStringLiteral("-plugin"), QStringLiteral("evil")};

        const HelperReport report = runHelper(copy,
            QStringList {QStandardPaths::findExecutable(QStringLiteral("setpriv"))} + kDropToNobody,
            environment, arguments);
        QCOMPARE(report.secure, QStringLiteral("1"));
        QStringList left = report.variables;
        left.sort();
        QStringList expected = session;
        expected.sort();
        QCOMPARE(left, expected);
        QCOMPARE(report.arguments,
            (QStringList {QStringLiteral("--tun-enabled"),
                QStringLiteral("--elevation-handoff=/tmp/x")}));
    }

    // The real client with file capabilities, started by an ordinary user,
    // is offered a plugin through one route after another. Where the route
    // works for an ordinary start (shown first, as a check of the route), the
    // capable start must load nothing from it and still start.
    void capableClientLoadsNothingOffered_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QStringList>("variables");
        QTest::addColumn<bool>("routeLive");
        // "@" is the folder that holds the plugin in every form. Mesa, GIO
        // and GTK load nothing under the offscreen platform, so those routes
        // cannot be shown to work here; the allow-list drops them all the same.
        const QStringList markerPlatform = {QStringLiteral("-platform"),
            QStringLiteral("korvantamarker")};
        QTest::newRow("command line")
            << QStringList {QStringLiteral("-platformpluginpath"), QStringLiteral("@/platforms")}
                + markerPlatform
            << QStringList {} << true;
        QTest::newRow("QT_QPA_PLATFORM_PLUGIN_PATH")
            << markerPlatform
            << QStringList {QStringLiteral("QT_QPA_PLATFORM_PLUGIN_PATH=@/platforms")} << true;
        QTest::newRow("QT_PLUGIN_PATH")
            << QStringList {} << QStringList {QStringLiteral("QT_PLUGIN_PATH=@")} << true;
        QTest::newRow("QML2_IMPORT_PATH")
            << QStringList {} << QStringList {QStringLiteral("QML2_IMPORT_PATH=@")} << true;
        QTest::newRow("QML_IMPORT_PATH")
            << QStringList {} << QStringList {QStringLiteral("QML_IMPORT_PATH=@")} << true;
        QTest::newRow("Mesa drivers")
            << QStringList {}
            << QStringList {QStringLiteral("LIBGL_DRIVERS_DIR=@"),
                   QStringLiteral("LIBGL_DRIVERS_PATH=@"),
                   QStringLiteral("MESA_LOADER_DRIVER_OVERRIDE=korvantamarker")}
            << false;
        QTest::newRow("GIO and GTK modules")
            << QStringList {}
            << QStringList {QStringLiteral("GIO_MODULE_DIR=@"), QStringLiteral("GTK_PATH=@"),
                   QStringLiteral("GTK_MODULES=korvantamarker")}
            << false;
        // The loader itself refuses such a path in secure-execution mode; a
        // sanitizer build's runtime refuses to come second in an ordinary start.
        QTest::newRow("dynamic loader")
            << QStringList {}
            << QStringList {QStringLiteral("LD_PRELOAD=@/libkorvantamarker.so")} << false;
    }
    void capableClientLoadsNothingOffered()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QStringList, variables);
        QFETCH(bool, routeLive);
        const QString setcap = requireCapabilityTools();
        if (setcap.isEmpty())
            QSKIP("Needs root, setcap (libcap2-bin) and setpriv");

        QTemporaryDir directory;
        const QString client =
            copyClientTree(QStringLiteral(KORVANTA_CLIENT_EXECUTABLE), directory.path(), setcap);
        QVERIFY(!client.isEmpty());
        // The plugin as a platform plugin, as the plugin of a QML module that
        // every root document imports (found in an import path before Qt's
        // own), and bare; each copy says when it was loaded.
        const QString plugins = directory.filePath(QStringLiteral("offered"));
        const QString module = QStringLiteral("/QtQml/WorkerScript");
        QStringList copies;
        for (const QString &folder : {QString(), QStringLiteral("/platforms"), module}) {
            QVERIFY(openFolder(plugins + folder, true));
            copies.append(plugins + folder + QStringLiteral("/libkorvantamarker.so"));
            QVERIFY(QFile::copy(QStringLiteral(KORVANTA_MARKER_PLUGIN), copies.last()));
        }
        QFile qmldir(plugins + module + QStringLiteral("/qmldir"));
        QVERIFY(qmldir.open(QIODevice::WriteOnly));
        qmldir.write("module QtQml.WorkerScript\nplugin korvantamarker\n");
        qmldir.close();
        const auto loaded = [&copies] {
            for (const QString &copy : std::as_const(copies)) {
                if (QFile::exists(copy + QStringLiteral(".loaded")))
                    return true;
            }
            return false;
        };
        arguments.replaceInStrings(QStringLiteral("@"), plugins);
        variables.replaceInStrings(QStringLiteral("@"), plugins);

        ClientRun run(QStringLiteral("QuitAfterStart.qml"));
        QVERIFY(run.copyRootDocumentTo(directory.path()));
        const QString home = directory.filePath(QStringLiteral("home"));
        QVERIFY(openFolder(home, true));
        for (const char *name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"})
            run.environment().insert(QLatin1String(name), home);
        // Through env(1), so that the variables reach the client and not
        // the program that starts it as another user.
        const QStringList withVariables =
            QStringList {QStandardPaths::findExecutable(QStringLiteral("env"))} + variables;

        if (routeLive) {
            QProcess *ordinary = run.start(
                arguments, QStringLiteral(KORVANTA_CLIENT_EXECUTABLE), withVariables);
            QVERIFY(ClientRun::waitForExit(ordinary, 30000));
            QVERIFY2(loaded(), "the route does not reach the plugin even without capabilities");
            for (const QString &copy : std::as_const(copies))
                QFile::remove(copy + QStringLiteral(".loaded"));
        }

        QProcess *capable = run.start(arguments, client,
            QStringList {QStandardPaths::findExecutable(QStringLiteral("setpriv"))} + kDropToNobody
                + withVariables);
        QVERIFY(ClientRun::waitForExit(capable, 30000));
        QVERIFY(!loaded());
        QCOMPARE(capable->exitStatus(), QProcess::NormalExit);
        QCOMPARE(capable->exitCode(), 0);
        const QString nobodyBase = QStringLiteral("/tmp/") + run.baseName(65534);
        for (const char *suffix : {"-startup", "-owner", ""})
            QFile::remove(nobodyBase + QLatin1String(suffix));
    }
};

QTEST_MAIN(TestStartup)
#include "tst_startup.moc"
