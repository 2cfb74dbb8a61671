// The elevated restart between two real processes. The client's back end
// runs as an unprivileged user (nobody) from a throw-away install of the
// launcher, the client and the core process in a folder root owns, inside
// network namespaces made for the run, with a D-Bus session and secret
// service of its own. A
// fake pkexec hands the setcap command to this test, which runs it as root on
// the installed launcher only. Checked: TUN mode is refused without the
// capability; while others may write to the install, the request is refused
// with words for the user before anything asks for a password; a failing
// pkexec leaves the client as it was; a successful one restarts the client
// through the launcher, which gives the capability to the new client's core
// process and none to the client; the old process hands over and ends, and
// the new process resumes the pending connection in TUN mode and connects.
// The same through the demo (scripts/try-client.sh) with a typed password
// and a stand-in sudo: the demo follows the new process, which reaches the
// demo's panel and peers and connects, and says so.
#include "clientTree.h"
#include "e2eSupport.h"
#include "processState.h"
#include "singBoxPeer.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QScopeGuard>
#include <QTest>

#include <csignal>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;
using namespace ProcessState;

namespace {

const QString kTag = u"Zurich VIP 1"_s;
constexpr char kNobody[] = "65534";

} // namespace

class TestE2eElevation : public QObject {
    Q_OBJECT

    NetworkNamespaces m_namespaces;
    QTemporaryDir m_work {QDir::tempPath() + u"/korvanta-e2e-elevation-XXXXXX"_s};
    QTemporaryDir m_prefix {QDir::tempPath() + u"/korvanta-e2e-install-XXXXXX"_s};
    QString m_installed; // the folder of the installed launcher and client
    QString m_copy; // the installed launcher, the only file setcap may touch
    QString m_client;
    QString m_tools;
    QStringList m_setcapRuns;

    // Plays the root side of the stand-in pkexec or sudo in `tools`: runs
    // setcap, and only setcap on the copy, with the capabilities the client
    // asks for.
    void answerElevation(const QString &tools)
    {
        QFile request(tools + u"/request"_s);
        if (!request.open(QIODevice::ReadOnly))
            return;
        const QStringList command = QString::fromUtf8(request.readAll()).split(u'\n', Qt::SkipEmptyParts);
        request.remove();
        int code = 126;
        if (command.size() == 3 && QFileInfo(command.at(0)).fileName() == u"setcap"_s
            && command.at(2) == m_copy) {
            m_setcapRuns << command.join(u' ');
            code = runProgram({u"/usr/sbin/setcap"_s, command.at(1), m_copy});
        }
        QFile answer(tools + u"/answer.tmp"_s);
        if (answer.open(QIODevice::WriteOnly)) {
            answer.write(QByteArray::number(code));
            answer.close();
            QFile::rename(answer.fileName(), tools + u"/answer"_s);
        }
    }

    // Opens the install to others' writes, or closes it again.
    bool setInstallWritableByGroup(bool writable)
    {
        QFileDevice::Permissions permissions = QFileDevice::ReadOwner | QFileDevice::WriteOwner
            | QFileDevice::ExeOwner | QFileDevice::ReadGroup | QFileDevice::ExeGroup
            | QFileDevice::ReadOther | QFileDevice::ExeOther;
        if (writable)
            permissions |= QFileDevice::WriteGroup;
        return QFile::setPermissions(m_installed, permissions);
    }

    // The command that runs the shell words `tail` inside the client's
    // namespace, in a mount namespace of its own whose /dev/net/tun everyone
    // may open (as on a desktop), as nobody, with a session bus and keyring
    // of its own.
    QStringList asNobodyInClient(const QString &tail) const
    {
        // The demo and the peers it starts run from the build and source
        // trees, which may lie where others cannot go.
        const QString inside = OtherUser::reachCommands({QStringLiteral(KORVANTA_SOURCE_DIR),
                                   QStringLiteral(KORVANTA_BUILD_DIR)}, m_work.filePath(u"stage"_s))
            + u"mount -t tmpfs tmpfs /dev/net && mknod -m 666 /dev/net/tun c 10 200"
                               u" && exec setpriv --reuid=%1 --regid=%1 --clear-groups"
                               u" sh %2 "_s.arg(QLatin1String(kNobody), m_tools + u"/withSecretService.sh"_s)
            + tail;
        return m_namespaces.inClient() + QStringList {u"unshare"_s, u"-m"_s, u"sh"_s, u"-c"_s, inside};
    }

private slots:
    void initTestCase()
    {
        if (geteuid() != 0)
            QSKIP("the elevated restart needs root to play pkexec and to make namespaces");
        const QString unavailable = OtherUser::unavailable(m_namespaces);
        if (!unavailable.isEmpty())
            QSKIP(qPrintable(unavailable));

        QVERIFY(m_work.isValid());
        // Installed where only root can change it: the launcher that gets the
        // capabilities, and beside it the client (here the driver) that it
        // starts with them.
        QVERIFY(m_prefix.isValid());
        QString errors;
        m_installed = installClientTree(m_prefix.path(), &errors);
        QVERIFY2(!m_installed.isEmpty(), qPrintable(errors));
        m_copy = m_installed + u"/korvanta"_s;
        m_client = m_installed + u"/korvanta-client"_s;
        QVERIFY(QFile::remove(m_client));
        QVERIFY(QFile::copy(DriverProcess::path(), m_client));
        m_tools = m_work.filePath(u"tools"_s);
        QVERIFY(QDir().mkpath(m_tools));
        QVERIFY(OtherUser::makeOpen(m_tools));
        QVERIFY(QFile::copy(QStringLiteral(KORVANTA_FAKE_ELEVATION), m_tools + u"/pkexec"_s));
        QVERIFY(OtherUser::makeOpen(m_tools + u"/pkexec"_s));
        QVERIFY(QFile::link(u"/usr/sbin/setcap"_s, m_tools + u"/setcap"_s));
        // Nothing the other user runs or reads stays in this tree, which it
        // may not enter.
        const QString prepared = OtherUser::prepare(m_work.path(), m_tools + u"/withSecretService.sh"_s);
        QVERIFY2(prepared.isEmpty(), qPrintable(prepared));
    }

    // The demo of scripts/try-client.sh as a person with sudo uses it, with
    // the install's launcher as its client: TUN mode's password (as the
    // connect page's Submit sends it) restarts the client through the
    // launcher, the demo follows the new process and says so, and that
    // process reaches the demo's panel and peers with the demo's settings,
    // restores the session and connects the pending connection in TUN mode.
    // Before that, a copy that others may change is named as the reason no
    // password is asked for, and a wrong password changes nothing.
    // Each row starts from an install without the capabilities, which the
    // row before may have given it.
    void init()
    {
        if (QFileInfo::exists(m_copy))
            runProgram({u"/usr/sbin/setcap"_s, u"-r"_s, m_copy});
        m_setcapRuns.clear();
    }

    void demoFollowsTheElevatedRestart_data()
    {
        QTest::addColumn<bool>("stopDemo");
        QTest::newRow("the new window quits") << false;
        // Told to stop, the demo ends the new window too, which is no child
        // of its own.
        QTest::newRow("the demo is stopped") << true;
    }
    void demoFollowsTheElevatedRestart()
    {
        QFETCH(bool, stopDemo);
        // A folder of the row's own, which the other user may enter.
        const QString row = m_work.filePath(stopDemo ? u"demo-stopped"_s : u"demo-quit"_s);
        QVERIFY(QDir().mkpath(row) && OtherUser::makeOpen(row));
        const QString tools = row + u"/tools"_s;
        QVERIFY(QDir().mkpath(tools) && OtherUser::makeOpen(tools));
        QVERIFY(QFile::copy(QStringLiteral(KORVANTA_FAKE_ELEVATION), tools + u"/sudo"_s));
        QVERIFY(OtherUser::makeOpen(tools + u"/sudo"_s));
        QVERIFY(QFile::link(u"/usr/sbin/setcap"_s, tools + u"/setcap"_s));
        QFile password(tools + u"/password"_s);
        QVERIFY(password.open(QIODevice::WriteOnly));
        password.write("right password\n");
        password.close();
        QVERIFY(OtherUser::makeOpen(password.fileName()));
        const QString home = row + u"/home"_s;
        QVERIFY(QDir().mkpath(home) && OtherUser::makeOpen(home));
        const QString events = row + u"/events"_s;
        QFile eventFile(events);
        QVERIFY(eventFile.open(QIODevice::WriteOnly));
        eventFile.close();
        QVERIFY(OtherUser::makeOpen(events));

        QProcessEnvironment environment = clientEnvironment(QProcessEnvironment::systemEnvironment(), home);
        environment.insert(u"KORVANTA_TEST_TRUSTED_TOOL_DIRS"_s, tools);
        environment.insert(u"KORVANTA_TEST_PACKAGE_ID"_s, uniquePackageId());
        environment.remove(u"DBUS_SESSION_BUS_ADDRESS"_s);
        // The session bus and its keyring end with the command they serve,
        // and the new window (as the driver standing in for it) with them.
        // Where the demo is stopped, they outlive it while this file exists:
        // the new window then stays until it is told to stop, as a window
        // does, and the demo must stop it itself.
        const QString alive = row + u"/alive"_s;
        QString command = u"\"$0\" \"$@\""_s;
        if (stopDemo) {
            QFile aliveFile(alive);
            QVERIFY(aliveFile.open(QIODevice::WriteOnly));
            aliveFile.close();
            command = u"sh -c '\"$0\" \"$@\"; code=$?; while [ -e %1 ]; do sleep 0.2; done; "
                      u"exit $code' \"$0\" \"$@\""_s.arg(alive);
        }
        qint64 successorPid = 0;
        DriverProcess demo;
        // Before the demo's own end: nothing of the row outlives it.
        const auto endSession = qScopeGuard([alive, &successorPid] {
            QFile::remove(alive);
            if (successorPid > 0 && !processEnded(successorPid))
                ::kill(pid_t(successorPid), SIGKILL);
        });
        demo.setProgram(QStringLiteral(KORVANTA_DEMO));
        demo.setEventFile(events);
        QVERIFY2(demo.start(environment, {m_copy, home}, asNobodyInClient(command)),
            qPrintable(demo.output() + QString::fromUtf8(demo.errors())));
        QVERIFY(demo.output().contains(u"Sign in as ann@example.com"_s));
        demo.send(u"login ann@example.com e2e-password"_s);
        QVERIFY2(demo.waitFor(u"login"_s).value(u"ok"_s).toBool(), demo.errors().constData());
        const QString url =
            demo.waitFor(u"fetched"_s).value(u"subscriptions"_s).toArray().at(0).toString();
        QVERIFY(!url.isEmpty());
        const QString route = DemoProvider::routeNames().at(1);

        // Others may change the install: the reason the window gives
        // instead of asking for a password, and the service's own refusal
        // runs no sudo. It comes before a missing sudo, which installing
        // would not mend; once the install is right, sudo is named.
        const auto unavailable = [&demo] {
            demo.send(u"state"_s);
            return demo.waitFor(u"state"_s).value(u"unavailable"_s).toString();
        };
        QVERIFY(setInstallWritableByGroup(true));
        QCOMPARE(unavailable(), u"client_not_installed"_s);
        QVERIFY(QFile::rename(tools + u"/sudo"_s, tools + u"/sudo.away"_s));
        QCOMPARE(unavailable(), u"client_not_installed"_s);
        QVERIFY(QFile::rename(tools + u"/sudo.away"_s, tools + u"/sudo"_s));
        demo.send(u"password right password"_s);
        const QJsonObject refusedInstall = demo.waitFor(u"password"_s);
        QCOMPARE(refusedInstall.value(u"ok"_s).toBool(), false);
        QCOMPARE(refusedInstall.value(u"failure"_s).toString(), u"client_not_installed"_s);
        QVERIFY(!QFile::exists(tools + u"/runs"_s));
        QVERIFY(setInstallWritableByGroup(false));
        QVERIFY(QFile::rename(tools + u"/sudo"_s, tools + u"/sudo.away"_s));
        QCOMPARE(unavailable(), u"sudo_not_installed"_s);
        QVERIFY(QFile::rename(tools + u"/sudo.away"_s, tools + u"/sudo"_s));
        QCOMPARE(unavailable(), QString());

        // What the connect page does on Submit: the pending connection, then
        // the password. A wrong one is refused by sudo and changes nothing.
        demo.send(u"pending "_s + url + u' ' + route);
        QVERIFY(!demo.waitFor(u"pending"_s).isEmpty());
        // While sudo checks it, the window goes on: the service counts as
        // starting a connection, and a second request is refused at once.
        demo.send(u"password wrong password"_s);
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(tools + u"/runs"_s), 30000);
        demo.send(u"state"_s);
        const QJsonObject checking = demo.waitFor(u"state"_s);
        QCOMPARE(checking.value(u"transition"_s).toBool(), true);
        QCOMPARE(checking.value(u"privileged"_s).toBool(), false);
        demo.send(u"password right password"_s);
        QCOMPARE(demo.waitFor(u"password"_s).value(u"ok"_s).toBool(), false);
        // A wrong password may be typed again.
        const QJsonObject wrong = demo.waitFor(u"password"_s);
        QCOMPARE(wrong.value(u"ok"_s).toBool(), false);
        QCOMPARE(wrong.value(u"failure"_s).toString(), QString());
        QCOMPARE(QFile::exists(tools + u"/request"_s), false);
        QFile runs(tools + u"/runs"_s);
        QVERIFY(runs.open(QIODevice::ReadOnly));
        QCOMPARE(runs.readAll().count('\n'), 1);
        demo.send(u"state"_s);
        const QJsonObject refused = demo.waitFor(u"state"_s);
        QCOMPARE(refused.value(u"transition"_s).toBool(), false);
        QCOMPARE(refused.value(u"privileged"_s).toBool(), false);

        // The right password of an account that sudo does not serve: told
        // apart from a wrong one, so that the window says what the
        // administrator can do instead of asking again.
        QFile notPermitted(tools + u"/not-permitted"_s);
        QVERIFY(notPermitted.open(QIODevice::WriteOnly));
        notPermitted.close();
        demo.send(u"password right password"_s);
        const QJsonObject refusedAccount = demo.waitFor(u"password"_s);
        QCOMPARE(refusedAccount.value(u"ok"_s).toBool(), false);
        QCOMPARE(refusedAccount.value(u"failure"_s).toString(), u"sudo_not_permitted"_s);
        QVERIFY(notPermitted.remove());
        QCOMPARE(m_setcapRuns.size(), 0);

        demo.send(u"password right password"_s);
        const auto playSudo = [this, &tools] { answerElevation(tools); };
        QCOMPARE(demo.waitFor(u"password"_s, 60000, playSudo).value(u"ok"_s).toBool(), true);
        QCOMPARE(m_setcapRuns.size(), 1);
        QCOMPARE(demo.waitFor(u"exiting"_s, 60000).value(u"code"_s).toInt(), 0);

        // The new process, which the demo did not start, with the demo's
        // panel and session: it resumes the connection asked for, in TUN
        // mode, over the demo's peer.
        const QJsonObject session = demo.waitFor(u"session"_s, 60000);
        const QJsonObject successor = demo.waitFor(u"ready"_s, 60000);
        QVERIFY2(successor.value(u"privileged"_s).toBool(), demo.errors().constData());
        QVERIFY(session.value(u"loggedIn"_s).toBool());
        QCOMPARE(demo.waitFor(u"resume_started"_s, 60000).value(u"url"_s).toString(), url);
        QJsonObject connected;
        const QString problem = demo.waitForConnected(&connected);
        QVERIFY2(problem.isEmpty(), qPrintable(problem + demo.output()));
        QCOMPARE(connected.value(u"tun"_s).toBool(), true);
        QCOMPARE(connected.value(u"proxy"_s).toString(), route);
        // The demo goes on for it, and says so.
        QVERIFY(demo.running());
        successorPid = qint64(successor.value(u"pid"_s).toDouble());
        QVERIFY2(demo.output().contains(
                     u"The client restarted with the network capabilities for TUN mode: the new "
                     u"window (process %1)"_s.arg(successorPid)),
            qPrintable(demo.output()));

        if (stopDemo) {
            qint64 demoPid = 0;
            for (const qint64 pid : processTree(demo.pid())) {
                if (QFileInfo(u"/proc/%1/exe"_s.arg(pid)).symLinkTarget()
                    == QFileInfo(QStringLiteral(KORVANTA_DEMO)).canonicalFilePath())
                    demoPid = pid;
            }
            QVERIFY(demoPid > 0);
            // (The window would quit on the signal; the driver standing in
            // for it just ends.)
            QVERIFY(::kill(pid_t(demoPid), SIGTERM) == 0);
            QVERIFY(QTest::qWaitFor([demoPid] { return processEnded(demoPid); }, 60000));
            QVERIFY2(processEnded(successorPid),
                "the demo has ended, but the new window it followed still runs");
            QFile::remove(alive);
            QCOMPARE(demo.waitForExit(60000), 128 + SIGTERM);
            return;
        }
        // It ends like any other client, and the demo with it.
        demo.send(u"quit"_s);
        QVERIFY(!demo.waitFor(u"disconnected"_s).isEmpty());
        QCOMPARE(demo.waitFor(u"exiting"_s).value(u"code"_s).toInt(), 0);
        QCOMPARE(demo.waitForExit(60000), 0);
        QVERIFY2(demo.output().contains(u"The client has ended; the demo provider stops."_s),
            qPrintable(demo.output()));
    }

    void pendingConnectionSurvivesTheRestart()
    {
        SingBoxPeer peer;
        const QString peerProblem = startPeerInServer(peer, m_namespaces);
        QVERIFY2(peerProblem.isEmpty(), qPrintable(peerProblem));
        PanelProcess panel;
        QVERIFY2(panel.start(e2eScenario({peer.shareLink(kTag)}, {kTag}), m_namespaces.inClient()),
            qPrintable(panel.errorText()));
        QProcessEnvironment environment;
        const QString unready = OtherUser::environment(panel, m_work.path(), &environment);
        QVERIFY2(unready.isEmpty(), qPrintable(unready));
        environment.insert(u"KORVANTA_TEST_TRUSTED_TOOL_DIRS"_s, m_tools);

        // The session bus and its keyring live while this file exists, so
        // that they outlast the first process for its successor.
        const QString alive = m_work.filePath(u"alive"_s);
        QFile aliveFile(alive);
        QVERIFY(aliveFile.open(QIODevice::WriteOnly));
        aliveFile.close();
        const auto endSession = qScopeGuard([alive] { QFile::remove(alive); });

        // Inside the client's namespace, in a mount namespace of its own
        // whose /dev/net/tun everyone may open (as on a desktop), as nobody,
        // with a session bus and keyring that outlive the first process.
        QFile::remove(m_tools + u"/refuse"_s);
        QFile refuse(m_tools + u"/refuse"_s);
        QVERIFY(refuse.open(QIODevice::WriteOnly));
        refuse.close();

        DriverProcess driver;
        QString url;
        const QString signedOut = OtherUser::startAndSignIn(driver, environment, m_work.path(),
            asNobodyInClient(u"sh -c '\"$0\"; while [ -e %2 ]; do sleep 0.2; done' %1"_s.arg(m_client, alive)),
            &url);
        QVERIFY2(signedOut.isEmpty(), qPrintable(signedOut));
        driver.send(u"select "_s + url);
        QVERIFY(driver.waitFor(u"selected"_s).value(u"ok"_s).toBool());

        // Without the capability TUN mode is refused.
        driver.send(u"tun on"_s);
        QVERIFY(!driver.waitFor(u"tun"_s).value(u"enabled"_s).toBool());

        // Others may write to the install: refused in words for the user,
        // before anything asks for a password.
        driver.send(u"pending "_s + url + u' ' + kTag);
        QVERIFY(!driver.waitFor(u"pending"_s).isEmpty());
        QVERIFY(setInstallWritableByGroup(true));
        driver.send(u"elevate"_s);
        QVERIFY(driver.waitFor(u"connection_failed"_s)
                    .value(u"error"_s)
                    .toString()
                    .contains(u"installed in a system folder"_s));
        QCOMPARE(driver.waitFor(u"elevate"_s).value(u"ok"_s).toBool(), false);
        QVERIFY(!QFile::exists(m_tools + u"/runs"_s));
        QVERIFY(setInstallWritableByGroup(false));

        // A dismissed pkexec: nothing changes, the pending connection stays.
        driver.send(u"elevate"_s);
        QCOMPARE(driver.waitFor(u"elevate"_s).value(u"ok"_s).toBool(), false);
        driver.send(u"state"_s);
        const QJsonObject before = driver.waitFor(u"state"_s);
        QCOMPARE(before.value(u"privileged"_s).toBool(), false);
        QCOMPARE(before.value(u"tun"_s).toBool(), false);
        QCOMPARE(before.value(u"loggedIn"_s).toBool(), true);
        QVERIFY(m_setcapRuns.isEmpty());

        // Granted: the copy gets the capability, a new process takes over.
        QVERIFY(QFile::remove(m_tools + u"/refuse"_s));
        driver.send(u"elevate"_s);
        const auto playPkexec = [this] { answerElevation(m_tools); };
        QCOMPARE(driver.waitFor(u"elevate"_s, 60000, playPkexec).value(u"ok"_s).toBool(), true);
        QCOMPARE(m_setcapRuns.size(), 1);
        QVERIFY(m_setcapRuns.first().contains(u"cap_net_admin"_s));
        QCOMPARE(driver.waitFor(u"exiting"_s, 60000).value(u"code"_s).toInt(), 0);

        const QJsonObject session = driver.waitFor(u"session"_s, 60000);
        const QJsonObject successor = driver.waitFor(u"ready"_s, 60000);
        QVERIFY2(successor.value(u"privileged"_s).toBool(), driver.errors().constData());
        // The successor runs without any capability, on the session's own
        // environment, and so reaches its secret service: the session goes on.
        QVERIFY(session.value(u"loggedIn"_s).toBool());
        const qint64 successorPid = qint64(successor.value(u"pid"_s).toDouble());
        QStringList threads;
        const QStringList holding = threadsHoldingCapabilities(successorPid, &threads);
        QVERIFY2(!threads.isEmpty() && holding.isEmpty(), qPrintable(threads.join(u'\n')));
        // The predecessor's core process ends with the predecessor.
        QList<qint64> cores;
        QTRY_COMPARE_WITH_TIMEOUT(
            (cores = processesOf(m_installed + u"/korvanta-core"_s)).size(), 1, 10000);
        QVERIFY(capabilitySet(processSets(cores.first()), "CapEff") & kNetAdmin);
        QCOMPARE(driver.waitFor(u"resume_started"_s, 60000).value(u"url"_s).toString(), url);
        QJsonObject connected;
        const QString problem = driver.waitForConnected(&connected);
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        QCOMPARE(connected.value(u"tun"_s).toBool(), true);
        QCOMPARE(connected.value(u"proxy"_s).toString(), kTag);

        // The new process ends like any other.
        driver.send(u"quit"_s);
        QVERIFY(!driver.waitFor(u"disconnected"_s).isEmpty());
        QCOMPARE(driver.waitFor(u"exiting"_s).value(u"code"_s).toInt(), 0);
    }
};

QTEST_GUILESS_MAIN(TestE2eElevation)
#include "tst_e2eelevation.moc"
