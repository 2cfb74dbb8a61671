/*
 * Tests SystemDns::runCommand and SystemDns::findTrustedExecutable with small runs of sh, sleep
 * and head. The runCommand rows check the exit code, the captured standard output and its size
 * against a byte cap, and refusals that all come back as exit code -1 with no output. The time-out
 * and cancel tests hand runCommand an atomic flag that another thread sets once the script has
 * marked its start in a temporary file. findTrustedExecutable is pointed at temporary directories
 * through an environment variable and PATH, and both are restored after the calls.
 */
#include "dns/systemDns.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <thread>

// The command runner of the system-DNS configuration, driven with harmless
// system tools: sh, sleep and head.

namespace {

using Environment = QMap<QString, QString>;

// The output cap in bytes, 1024 × 1024. The rows at kCap and kCap + 1 expect exactly this much to
// be kept, and one byte more to give exit -1 with the whole output dropped rather than cut short.
constexpr qint64 kCap = 1048576;

// The program is a bare name, because the rows expect an absolute path to be refused. The
// environment holds only the entries that add to or override the inherited one.
SystemDns::Command command(const char *program, const QStringList &arguments, int timeoutMs = 10000,
    const Environment &environment = {})
{
    SystemDns::Command c;
    c.program = QString::fromLatin1(program);
    c.arguments = arguments;
    c.environment = environment;
    c.timeoutMs = timeoutMs;
    return c;
}

// Builds the arguments of `sh -c script`, so each row can give its program inline.
QStringList shell(const char *script)
{
    return {QStringLiteral("-c"), QString::fromLatin1(script)};
}

// With executable false, only owner read and write are set, so the file exists but must be passed
// over by the lookup. Returns false if open or setPermissions fails; a short write goes unnoticed.
bool writeExecutable(const QString &path, const QByteArray &content, bool executable = true)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(content);
    file.close();
    QFile::Permissions permissions = QFile::ReadOwner | QFile::WriteOwner;
    if (executable)
        permissions |= QFile::ExeOwner;
    return file.setPermissions(permissions);
}

} // namespace

// Lets Command be a QTest data column.
Q_DECLARE_METATYPE(SystemDns::Command)

class TestSystemDnsCommand : public QObject {
    Q_OBJECT

private slots:
    void runCommand_data()
    {
        QTest::addColumn<SystemDns::Command>("command");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QByteArray>("output");
        QTest::addColumn<qint64>("outputSize");

        QTest::newRow("exit code and output")
            << command("sh", shell("printf hello; exit 3")) << 3 << QByteArray("hello") << 5LL;
        QTest::newRow("program that ends at once")
            << command("sh", shell("exit 0")) << 0 << QByteArray() << 0LL;
        QTest::newRow("standard error is not output")
            << command("sh", shell("echo noise >&2; printf out")) << 0 << QByteArray("out") << 3LL;
        QTest::newRow("environment added and replaced")
            << command("sh", shell("printf '%s/%s' \"$LC_ALL\" \"$KORVANTA_EXTRA\""), 10000,
                   Environment {{QStringLiteral("LC_ALL"), QStringLiteral("C")},
                       {QStringLiteral("KORVANTA_EXTRA"), QStringLiteral("x")}})
            << 0 << QByteArray("C/x") << 3LL;
        // head copies kCap zero bytes from /dev/zero. The output column stays empty, and
        // runCommand then checks the count of '\0' instead.
        QTest::newRow("output exactly at the cap") << command(
            "head", {QStringLiteral("-c"), QString::number(kCap), QStringLiteral("/dev/zero")})
                                                   << 0 << QByteArray() << kCap;
        QTest::newRow("one byte over the cap") << command(
            "head", {QStringLiteral("-c"), QString::number(kCap + 1), QStringLiteral("/dev/zero")})
                                               << -1 << QByteArray() << 0LL;
        // The "x" written before the signal is not reported: a program killed by a signal yields
        // -1 and no output.
        QTest::newRow("crash") << command("sh", shell("printf x; kill -SEGV $$")) << -1
                               << QByteArray() << 0LL;
        QTest::newRow("not in a trusted directory")
            << command("korvanta-no-such-tool", {}) << -1 << QByteArray() << 0LL;
        // An absolute path is refused even though the file may exist.
        QTest::newRow("path instead of a name")
            << command("/usr/bin/sh", shell("exit 0")) << -1 << QByteArray() << 0LL;
    }

    void runCommand()
    {
        QFETCH(SystemDns::Command, command);
        QFETCH(int, exitCode);
        QFETCH(QByteArray, output);
        QFETCH(qint64, outputSize);

        // The inherited value "inherited" lets the environment row prove that the command's "x"
        // replaces it. It is unset afterwards so that later rows never see it.
        qputenv("KORVANTA_EXTRA", "inherited");
        const SystemDns::CommandResult result = SystemDns::runCommand(command);
        qunsetenv("KORVANTA_EXTRA");

        QCOMPARE(result.exitCode, exitCode);
        // Every row's program ends well within 10 s, so even the refused ones must not report a
        // time-out.
        QCOMPARE(result.timedOut, false);
        QCOMPARE(qint64(result.standardOutput.size()), outputSize);
        if (!output.isEmpty())
            QCOMPARE(result.standardOutput, output);
        // The only row with a size but no expected bytes is the /dev/zero row, so every byte must
        // be zero.
        if (outputSize > 0 && output.isEmpty())
            QVERIFY(result.standardOutput.count('\0') == outputSize);
    }

    // A time-out and a cancel both kill the program; only the time-out says so.
    void timeOutAndCancel_data()
    {
        QTest::addColumn<int>("timeoutMs");
        QTest::addColumn<int>("cancelAfterMs");
        QTest::addColumn<bool>("timedOut");

        QTest::newRow("time-out") << 300 << -1 << true;
        QTest::newRow("cancel while running") << 60000 << 300 << false;
    }

    // Both rows run a program that would sleep 60 s, and expect it killed long before.
    void timeOutAndCancel()
    {
        QFETCH(int, timeoutMs);
        QFETCH(int, cancelAfterMs);
        QFETCH(bool, timedOut);

        // The cancel comes a given time after the program has started.
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString started = dir.filePath(QStringLiteral("started"));
        // exec makes sleep take over the shell's process, so the process runCommand started is the
        // one that sleeps.
        const QString script = QStringLiteral("touch '%1'; exec sleep 60").arg(started);
        std::atomic_bool cancel {false};
        std::thread canceller;
        if (cancelAfterMs >= 0) {
            canceller = std::thread([&cancel, cancelAfterMs, started] {
                // Waits up to 1000 × 10 ms for the marker, so the delay counts from the program's
                // start and not from the thread's. If the marker never appears, the flag is still
                // set after that.
                for (int i = 0; i < 1000 && !QFile::exists(started); ++i)
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                std::this_thread::sleep_for(std::chrono::milliseconds(cancelAfterMs));
                cancel.store(true);
            });
        }

        QElapsedTimer clock;
        clock.start();
        SystemDns::Command c = command("sh", {QStringLiteral("-c"), script}, timeoutMs);
        // Blocks until the program ends or is killed, while the canceller sets the flag from its
        // own thread.
        const SystemDns::CommandResult result = SystemDns::runCommand(c, &cancel);
        // No thread exists in the time-out row, so joinable is false there.
        if (canceller.joinable())
            canceller.join();

        QCOMPARE(result.exitCode, -1);
        QCOMPARE(result.timedOut, timedOut);
        QVERIFY(result.standardOutput.isEmpty());
        QVERIFY(QFile::exists(started));
        // The program was killed, not waited for.
        QVERIFY2(clock.elapsed() < 30000, qPrintable(QString::number(clock.elapsed())));
    }

    // A program that floods its output is stopped just past the cap: it gets
    // to write little more than the cap and the pipe's worth, instead of
    // whatever it manages between two checks of the runner.
    void floodIsStoppedAtTheCap()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString counter = dir.filePath(QStringLiteral("blocks"));
        // One line per block written, appended, so that a kill between two
        // writes leaves the count whole.
        const QString script =
            QStringLiteral("exec 3>'%1'; while printf '%65536s' ''; do echo >&3; done").arg(counter);
        const SystemDns::CommandResult result =
            SystemDns::runCommand(command("sh", {QStringLiteral("-c"), script}));
        // The flood ends in a kill for the cap, not for the 10 s time-out, and the output is
        // dropped.
        QCOMPARE(result.exitCode, -1);
        QCOMPARE(result.timedOut, false);
        QVERIFY(result.standardOutput.isEmpty());

        QFile file(counter);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const qsizetype blocks = file.readAll().count('\n');
        // 16 blocks are the cap; one more passes it, one more fits in the
        // pipe, and the next may be under way when the program is killed.
        QVERIFY2(blocks >= 16 && blocks <= 20, qPrintable(QString::number(blocks)));
    }

    // The flag is already set when runCommand is called, so it must return -1 without starting sh.
    // The absent marker shows that the script never ran.
    void cancelBeforeStartRunsNothing()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString marker = dir.filePath(QStringLiteral("ran"));
        std::atomic_bool cancel {true};
        const SystemDns::CommandResult result = SystemDns::runCommand(
            command("sh", {QStringLiteral("-c"), QStringLiteral("touch '%1'").arg(marker)}),
            &cancel);
        QCOMPARE(result.exitCode, -1);
        QCOMPARE(result.timedOut, false);
        QVERIFY(!QFile::exists(marker));
    }

    // Tools come only from the trusted directories, in their order, and
    // never from the search path.
    void findTrustedExecutable()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QDir root(dir.path());
        // first/tool-dir is a directory and first/plain lacks the execute bit, so both lookups
        // must skip the first directory and find the files in second.
        QVERIFY(root.mkpath(QStringLiteral("first/tool-dir")));
        QVERIFY(root.mkpath(QStringLiteral("second")));
        QVERIFY(root.mkpath(QStringLiteral("onpath")));
        QVERIFY(
            writeExecutable(root.filePath(QStringLiteral("first/plain")), "#!/bin/sh\n", false));
        QVERIFY(writeExecutable(root.filePath(QStringLiteral("second/plain")), "#!/bin/sh\n"));
        QVERIFY(writeExecutable(root.filePath(QStringLiteral("second/tool-dir")), "#!/bin/sh\n"));
        QVERIFY(writeExecutable(root.filePath(QStringLiteral("onpath/pathonly")), "#!/bin/sh\n"));

        const QByteArray oldPath = qgetenv("PATH");
        // Puts onpath at the front of PATH, so pathonly would be found if PATH were searched at
        // all.
        qputenv("PATH", QFile::encodeName(root.filePath(QStringLiteral("onpath"))) + ':' + oldPath);
        // The two tool directories are separated by ';' and searched in this order.
        qputenv("KORVANTA_TEST_SYSTEM_DNS_TOOL_DIRS",
            QFile::encodeName(root.filePath(QStringLiteral("first")) + u';'
                + root.filePath(QStringLiteral("second"))));
        const QString plain = SystemDns::findTrustedExecutable(QStringLiteral("plain"));
        const QString toolDir = SystemDns::findTrustedExecutable(QStringLiteral("tool-dir"));
        const QString pathOnly = SystemDns::findTrustedExecutable(QStringLiteral("pathonly"));
        // sh is in neither test directory, so it must not be found, although it is on PATH.
        const QString sh = SystemDns::findTrustedExecutable(QStringLiteral("sh"));
        qunsetenv("KORVANTA_TEST_SYSTEM_DNS_TOOL_DIRS");
        qputenv("PATH", oldPath);

        QCOMPARE(plain, root.filePath(QStringLiteral("second/plain")));
        QCOMPARE(toolDir, root.filePath(QStringLiteral("second/tool-dir")));
        QCOMPARE(pathOnly, QString());
        QCOMPARE(sh, QString());
        // With the variable unset, the default directories must give an absolute path for sh.
        QVERIFY(SystemDns::findTrustedExecutable(QStringLiteral("sh")).startsWith(u'/'));
    }
};

// Runs the tests under a QCoreApplication, without a GUI.
QTEST_GUILESS_MAIN(TestSystemDnsCommand)
#include "tst_systemdnscommand.moc"
