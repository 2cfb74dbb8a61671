// The real client's own handling of the signals that ask it to end: SIGTERM,
// SIGINT and SIGHUP each quit it the way the tray's exit entry does (which
// holds the quit back until a connection is down), so it returns from main
// with 0; it catches no other signal that comes from outside (a SIGQUIT
// keeps its default action).
#include "clientProcess.h"
#include "logTestKey.h"
#include "processState.h"

#include <QTemporaryDir>
#include <QTest>

#include <csignal>

using namespace Qt::Literals::StringLiterals;

class TestQuitSignals : public QObject {
    Q_OBJECT

private slots:
    void quitsOnEachTerminationSignal_data()
    {
        QTest::addColumn<int>("signal");
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("SIGINT") << int(SIGINT);
        QTest::newRow("SIGHUP") << int(SIGHUP);
    }
    void quitsOnEachTerminationSignal()
    {
        QFETCH(int, signal);
        ClientRun run;
        QTemporaryDir data;
        QVERIFY(data.isValid());
        run.environment().insert(u"XDG_DATA_HOME"_s, data.path());
        QProcess *client = run.start();
        const qint64 pid = client->processId();
        QVERIFY(pid > 0);
        // Set up once the connection service is made, well after start, one
        // signal after the other, SIGTERM first.
        QTRY_VERIFY_WITH_TIMEOUT(ProcessState::caughtOutsideSignals(pid).contains(SIGTERM), 30000);
        QTRY_COMPARE_WITH_TIMEOUT(ProcessState::caughtOutsideSignals(pid),
            (QList<int> {SIGHUP, SIGINT, SIGTERM}), 5000);

        QCOMPARE(::kill(pid_t(pid), signal), 0);
        QVERIFY2(ClientRun::waitForExit(client, 30000), "the client did not end");
        QVERIFY2(client->exitStatus() == QProcess::NormalExit, "the signal ended the client at once");
        QCOMPARE(client->exitCode(), 0);
        const QStringList messages =
            LogTestKey::messagesOf(data.filePath(u"korvanta/korvanta/log.txt.enc"_s));
        const QString asked = u"[Main] Signal %1 asks the application to exit"_s.arg(signal);
        QVERIFY2(!messages.filter(asked).isEmpty(),
            qPrintable(messages.filter(u"[Main]"_s).join(u'\n')));
    }
};

QTEST_GUILESS_MAIN(TestQuitSignals)
#include "tst_quitsignals.moc"
