// The demo provider of scripts/try-client.sh (korvanta-demo) leaves nothing
// running when it is told to stop: its sing-box peers, file server, test
// panel and the client all end, whichever stop signal reached it. Nor does
// the test panel, run on its own, leave its private keys behind. It starts
// in local-proxy mode every time, and starts nothing while a client of this
// user runs.
#include "e2eSupport.h"
#include "singleInstance.h"

#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QProcessEnvironment>
#include <QScopeGuard>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// The processes whose parent is `pid`.
QList<qint64> childrenOf(qint64 pid)
{
    QList<qint64> children;
    const QStringList entries = QDir(u"/proc"_s).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        bool numeric = false;
        const qint64 candidate = entry.toLongLong(&numeric);
        if (!numeric)
            continue;
        QFile stat(u"/proc/%1/stat"_s.arg(candidate));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        // "pid (name) state ppid ...": the name may hold spaces.
        const QByteArray line = stat.readAll();
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 1 && fields.at(1).toLongLong() == pid)
            children << candidate;
    }
    return children;
}

// Gone, or ended and waiting to be reaped (by this process, the subreaper
// of the demo's orphans; reaped here).
bool ended(qint64 pid)
{
    if (!processEnded(pid))
        return false;
    ::waitpid(pid_t(pid), nullptr, WNOHANG);
    return true;
}

// The test panel's folders (with its certificate authority's and server's
// private keys) in a temporary folder.
QStringList panelFolders(const QString &temporary)
{
    return QDir(temporary).entryList({u"korvanta-test-panel-*"_s}, QDir::Dirs | QDir::Hidden);
}

QProcessEnvironment withTemporaryFolder(const QString &temporary)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"TMPDIR"_s, temporary);
    return environment;
}

// The demo's environment: a package id of its own, so that no client of
// this user that runs meanwhile (another test's, or a person's) counts as
// the demo's client already running.
QProcessEnvironment demoEnvironment(const QProcessEnvironment &base)
{
    QProcessEnvironment environment = base;
    environment.insert(u"KORVANTA_TEST_PACKAGE_ID"_s, uniquePackageId());
    return environment;
}

// A stand-in for the client: the shell script `body` in `dir`.
QString writeClientScript(const QTemporaryDir &dir, const QByteArray &body)
{
    const QString client = dir.filePath(u"client.sh"_s);
    QFile script(client);
    if (!script.open(QIODevice::WriteOnly) || script.write("#!/bin/sh\n" + body) < 0)
        return {};
    script.close();
    if (!script.setPermissions(QFileDevice::ReadOwner | QFileDevice::ExeOwner))
        return {};
    return client;
}

// Starts the demo with `client` standing in for the client of `home`.
bool startDemo(QProcess &demo, const QProcessEnvironment &environment, const QString &client,
    const QString &home)
{
    demo.setProcessEnvironment(environment);
    demo.setProcessChannelMode(QProcess::MergedChannels);
    demo.start(QStringLiteral(KORVANTA_DEMO), {client, home});
    return demo.waitForStarted();
}

void addStopSignalRows()
{
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGTERM") << SIGTERM;
    QTest::newRow("SIGHUP") << SIGHUP;
    QTest::newRow("SIGINT") << SIGINT;
}

} // namespace

class TestE2eDemo : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // The demo's children that outlive it come to this process, which
        // can then see whether they still run.
        QVERIFY(::prctl(PR_SET_CHILD_SUBREAPER, 1) == 0);
    }

    void stopSignalStopsEverything_data() { addStopSignalRows(); }

    void stopSignalStopsEverything()
    {
        QFETCH(int, signal);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // Stands in for the client: notes that it runs, then waits.
        const QString client = writeClientScript(dir, ": > \"$HOME/started\"\nexec sleep 600\n");
        QVERIFY(!client.isEmpty());
        const QString home = dir.filePath(u"home"_s);

        const QString temporary = dir.filePath(u"tmp"_s);
        QVERIFY(QDir().mkpath(temporary));

        QProcess demo;
        QVERIFY2(startDemo(demo, demoEnvironment(withTemporaryFolder(temporary)), client, home),
            qPrintable(demo.errorString()));
        QTRY_VERIFY2_WITH_TIMEOUT(QFile::exists(home + u"/started"_s) || demo.state() != QProcess::Running,
            qPrintable(QString::fromLocal8Bit(demo.readAll())), 120000);
        QVERIFY2(demo.state() == QProcess::Running, qPrintable(QString::fromLocal8Bit(demo.readAll())));

        // Three peers, the file server, the panel and the client.
        const QList<qint64> children = childrenOf(demo.processId());
        // Whatever the outcome, nothing of this row outlives it.
        const auto stopLeftovers = qScopeGuard([&children] {
            for (const qint64 child : children) {
                if (!ended(child)) {
                    ::kill(pid_t(child), SIGKILL);
                    [[maybe_unused]] const bool gone =
                        QTest::qWaitFor([child] { return ended(child); }, 5000);
                }
            }
        });
        QVERIFY2(children.size() >= 6, qPrintable(QString::number(children.size())));

        QVERIFY(::kill(pid_t(demo.processId()), signal) == 0);
        QVERIFY(demo.waitForFinished(60000));
        QCOMPARE(demo.exitStatus(), QProcess::NormalExit);
        QCOMPARE(demo.exitCode(), 128 + signal);

        for (const qint64 child : children)
            QVERIFY2(QTest::qWaitFor([child] { return ended(child); }, 20000),
                qPrintable(u"process %1 of the demo outlived it"_s.arg(child)));
        QVERIFY2(panelFolders(temporary).isEmpty(), qPrintable(panelFolders(temporary).join(u' ')));
    }

    // Whoever tries the client reads each e-mail code the panel sends on the
    // demo's terminal, and the client seals its logs to the test key, which
    // korvanta-logdecrypt opens: the demo gives it that key itself.
    void demoShowsCodesAndSealsLogsToTheTestKey()
    {
        const QString publicKey = qEnvironmentVariable("KORVANTA_TEST_LOG_PUBLIC_KEY");
        const QString keyId = qEnvironmentVariable("KORVANTA_TEST_LOG_KEY_ID");
        if (publicKey.isEmpty() || keyId.isEmpty())
            QSKIP("run through CTest, which names the test key");
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // Stands in for the client: notes the log key it was given and asks
        // the panel for a registration code, as the registration page does.
        const QString client = writeClientScript(dir,
            "printf '%s %s' \"$KORVANTA_TEST_LOG_PUBLIC_KEY\" \"$KORVANTA_TEST_LOG_KEY_ID\" > \"$HOME/log-key\"\n"
            "exec curl -sS --cacert \"$KORVANTA_TEST_CA_FILE\" -H 'Content-Type: application/json' "
            "-H 'User-Agent:' -d '{\"email\":\"newcomer@example.com\",\"type\":1}' "
            "\"https://$KORVANTA_TEST_CONFIG_HOSTS/v1/common/send_code\" > \"$HOME/answer\"\n");
        QVERIFY(!client.isEmpty());
        const QString home = dir.filePath(u"home"_s);

        QProcess demo;
        QProcessEnvironment environment = demoEnvironment(QProcessEnvironment::systemEnvironment());
        environment.remove(u"KORVANTA_TEST_LOG_PUBLIC_KEY"_s);
        environment.remove(u"KORVANTA_TEST_LOG_KEY_ID"_s);
        QVERIFY2(startDemo(demo, environment, client, home), qPrintable(demo.errorString()));
        // The demo ends with its client.
        QVERIFY(demo.waitForFinished(120000));
        const QString output = QString::fromUtf8(demo.readAll());
        QCOMPARE(demo.exitCode(), 0);

        QFile answer(home + u"/answer"_s);
        QVERIFY(answer.open(QIODevice::ReadOnly));
        QVERIFY2(answer.readAll().contains("\"code\":200"), qPrintable(output));
        QVERIFY2(output.contains(u"E-mail code for newcomer@example.com: 135790\n"_s), qPrintable(output));
        QFile key(home + u"/log-key"_s);
        QVERIFY(key.open(QIODevice::ReadOnly));
        QCOMPARE(QString::fromUtf8(key.readAll()), publicKey + u' ' + keyId);
    }

    // An earlier run left TUN mode on (the person turned it on in the
    // window): this run starts in local-proxy mode all the same, as its
    // banner says.
    void everyRunStartsInLocalProxyMode()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // Notes the mode the client would start in.
        const QString client = writeClientScript(dir,
            "grep -i '^tunEnabled=' \"$XDG_CONFIG_HOME/korvanta/korvanta.ini\" > \"$HOME/mode\"\n");
        QVERIFY(!client.isEmpty());
        const QString home = dir.filePath(u"home"_s);
        {
            QSettings earlier(home + u"/config/korvanta/korvanta.ini"_s, QSettings::IniFormat);
            earlier.setValue(u"Preferences/tunEnabled"_s, true);
        }

        QProcess demo;
        QVERIFY2(startDemo(demo, demoEnvironment(withTemporaryFolder(dir.path())), client, home),
            qPrintable(demo.errorString()));
        QVERIFY(demo.waitForFinished(120000));
        const QString output = QString::fromUtf8(demo.readAll());
        QCOMPARE(demo.exitCode(), 0);
        QVERIFY2(output.contains(u"The demo starts in local-proxy mode"_s), qPrintable(output));
        QFile mode(home + u"/mode"_s);
        QVERIFY2(mode.open(QIODevice::ReadOnly), qPrintable(output));
        QCOMPARE(mode.readAll().trimmed(), QByteArray("tunEnabled=false"));
    }

    // While a client of this user runs, a second start shows its window
    // and says so, before it starts any peer, panel or client.
    void secondStartShowsTheRunningClient()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString client = writeClientScript(dir, ": > \"$HOME/started\"\n");
        QVERIFY(!client.isEmpty());
        const QString home = dir.filePath(u"home"_s);
        const QString temporary = dir.filePath(u"tmp"_s);
        QVERIFY(QDir().mkpath(temporary));

        // The running client's single-instance server.
        const QProcessEnvironment environment = demoEnvironment(withTemporaryFolder(temporary));
        QLocalServer running;
        running.setSocketOptions(QLocalServer::UserAccessOption);
        QVERIFY2(running.listen(SingleInstance::instancePath(SingleInstance::instanceBaseName(
                     environment.value(u"KORVANTA_TEST_PACKAGE_ID"_s), ::getuid()))),
            qPrintable(running.errorString()));

        QProcess demo;
        QVERIFY2(startDemo(demo, environment, client, home), qPrintable(demo.errorString()));
        QVERIFY(demo.waitForFinished(60000));
        const QString output = QString::fromUtf8(demo.readAll());
        QCOMPARE(demo.exitStatus(), QProcess::NormalExit);
        QCOMPARE(demo.exitCode(), 0);
        QVERIFY2(output.contains(u"Korvanta VPN already runs for this user"_s)
                && output.contains(u"its window is shown again"_s),
            qPrintable(output));
        QVERIFY2(!output.contains(u"Test panel:"_s), qPrintable(output));

        QVERIFY(running.waitForNewConnection(10000));
        QLocalSocket *shown = running.nextPendingConnection();
        QByteArray said;
        QTRY_COMPARE_WITH_TIMEOUT(
            said += shown->readAll(), QByteArray(SingleInstance::kShowMessage), 10000);
        QVERIFY(!QFile::exists(home + u"/started"_s));
        QCOMPARE(panelFolders(temporary), QStringList());
    }

    // Stopped by a signal, the panel on its own (scripts/test-panel.sh)
    // removes the folder that holds its keys, as it does when it ends
    // otherwise.
    void panelRemovesItsKeysOnStopSignal_data() { addStopSignalRows(); }

    void panelRemovesItsKeysOnStopSignal()
    {
        QFETCH(int, signal);
        QTemporaryDir temporary;
        QVERIFY(temporary.isValid());
        QProcess panel;
        panel.setProcessEnvironment(withTemporaryFolder(temporary.path()));
        panel.setProcessChannelMode(QProcess::MergedChannels);
        panel.start(QStringLiteral(KORVANTA_TEST_PANEL_PROGRAM), {});
        QVERIFY2(panel.waitForStarted(), qPrintable(panel.errorString()));
        QByteArray output;
        QTRY_VERIFY2_WITH_TIMEOUT((output += panel.readAll()).contains("Test panel listening on")
                || panel.state() != QProcess::Running,
            output.constData(), 60000);
        QVERIFY2(panel.state() == QProcess::Running, output.constData());
        const QStringList folders = panelFolders(temporary.path());
        QCOMPARE(folders.size(), 1);
        const QDir keys(temporary.filePath(folders.first()));
        QVERIFY(keys.exists(u"ca.key"_s) && keys.exists(u"server.key"_s));

        QVERIFY(::kill(pid_t(panel.processId()), signal) == 0);
        QVERIFY(panel.waitForFinished(30000));
        QCOMPARE(panel.exitStatus(), QProcess::NormalExit);
        QCOMPARE(panel.exitCode(), 128 + signal);
        QVERIFY2(panelFolders(temporary.path()).isEmpty(), qPrintable(keys.path()));
    }
};

QTEST_GUILESS_MAIN(TestE2eDemo)
#include "tst_e2edemo.moc"
