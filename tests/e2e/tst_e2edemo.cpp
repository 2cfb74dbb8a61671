// The demo provider of scripts/try-client.sh (korvanta-demo) leaves nothing
// running when it is told to stop: its sing-box peers, file server, test
// panel and the client all end, whichever stop signal reached it.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <sys/prctl.h>
#include <sys/wait.h>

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
    QFile stat(u"/proc/%1/stat"_s.arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray line = stat.readAll();
    if (line.mid(line.lastIndexOf(')') + 2, 1) != "Z")
        return false;
    ::waitpid(pid_t(pid), nullptr, WNOHANG);
    return true;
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

    void stopSignalStopsEverything_data()
    {
        QTest::addColumn<int>("signal");
        QTest::newRow("SIGTERM") << SIGTERM;
        QTest::newRow("SIGHUP") << SIGHUP;
        QTest::newRow("SIGINT") << SIGINT;
    }

    void stopSignalStopsEverything()
    {
        QFETCH(int, signal);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // Stands in for the client: notes that it runs, then waits.
        const QString client = dir.filePath(u"client.sh"_s);
        QFile script(client);
        QVERIFY(script.open(QIODevice::WriteOnly));
        script.write("#!/bin/sh\n: > \"$HOME/started\"\nexec sleep 600\n");
        script.close();
        QVERIFY(script.setPermissions(QFileDevice::ReadOwner | QFileDevice::ExeOwner));
        const QString home = dir.filePath(u"home"_s);

        QProcess demo;
        demo.setProcessChannelMode(QProcess::MergedChannels);
        demo.start(QStringLiteral(KORVANTA_DEMO), {client, home});
        QVERIFY2(demo.waitForStarted(), qPrintable(demo.errorString()));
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
    }
};

QTEST_GUILESS_MAIN(TestE2eDemo)
#include "tst_e2edemo.moc"
