#include "childScenario.h"
#include "logTestKey.h"
#include "logger/encryptedLogStore.h"
#include "logger/logStream.h"
#include "logger/nativeLogCapture.h"
#include "platform/childProcess.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <limits>
#include <mutex>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// Capture takes over descriptors 1 and 2 for the rest of a process, so every
// case runs in a child process; the parent reads the log files it left.
namespace {

constexpr int kMaxLine = 65536;

void startApplication(int &argc, char **argv, std::unique_ptr<QCoreApplication> &app)
{
    QCoreApplication::setOrganizationName(QStringLiteral("korvanta"));
    QCoreApplication::setApplicationName(QStringLiteral("korvanta"));
    app = std::make_unique<QCoreApplication>(argc, argv);
    installLogging();
}

bool writeAll(int fd, const QByteArray &bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

QString logPath(const char *name)
{
    return logStore().directory + u'/' + QLatin1StringView(name);
}

// Closes every write end of the pipe behind descriptor 1, so that its capture
// thread reads end of file.
void closeStdoutPipe()
{
    struct stat target { };
    if (::fstat(STDOUT_FILENO, &target) != 0)
        return;
    const QStringList fds = QDir(QStringLiteral("/proc/self/fd"))
                                .entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System);
    for (const QString &entry : fds) {
        const int fd = entry.toInt();
        struct stat info { };
        if (::fstat(fd, &info) == 0 && info.st_ino == target.st_ino && info.st_dev == target.st_dev
            && (::fcntl(fd, F_GETFL) & O_ACCMODE) == O_WRONLY)
            ::close(fd);
    }
}

int captureLines(int argc, char **argv, const QStringList &arguments)
{
    std::unique_ptr<QCoreApplication> app;
    startApplication(argc, argv, app);
    redirectStdioToLogFile();
    redirectStdioToLogFile(); // no second session
    if (nativeCaptureState() != 2)
        return 10;

    QByteArray out;
    out += QByteArray(kMaxLine, 'a') + '\n';
    out += QByteArray(kMaxLine + 1, 'b') + '\n';
    out += "after the oversized line\n";
    out += "one\n\nthree\n";
    out += "bad \xff\xfe utf-8 \xc3\n";
    out += "marker %1 stays\r\n";
    if (!writeAll(STDOUT_FILENO, out) || !writeAll(STDERR_FILENO, "to stderr\n"))
        return 11;
    std::printf("through stdio %d\n", 42);

    // The handshake: once the flush returns, the lines are in the store.
    flushNativeCaptures();
    QFile count(arguments.value(0));
    if (!count.open(QIODevice::WriteOnly))
        return 12;
    count.write(QByteArray::number(LogTestKey::messagesOf(logPath("stdout.log.enc")).size()) + ' '
        + QByteArray::number(LogTestKey::messagesOf(logPath("stderr.log.enc")).size()));
    count.close();

    if (!writeAll(STDOUT_FILENO, "no final line feed"))
        return 13;
    closeStdoutPipe();
    flushNativeCaptures();
    return 0;
}

// What the capture threads ("log stdout", "log stderr") have done so far,
// summed over both, from /proc/self/task: the processor time they used and
// the times they left the processor, whether they gave it up (to sleep) or
// had it taken. A thread that spins without sleeping never gives it up, so
// its time shows what the switches miss.
struct CaptureActivity {
    int threads = 0;
    int asleep = 0; // in state S
    qint64 runtimeNs = 0;
    qint64 switches = 0;

    bool sameWorkAs(const CaptureActivity &other) const
    {
        return threads == other.threads && runtimeNs == other.runtimeNs
            && switches == other.switches;
    }
    QString describe() const
    {
        return QStringLiteral("%1 threads, %2 asleep, %3 ns on a processor, %4 switches")
            .arg(threads)
            .arg(asleep)
            .arg(runtimeNs)
            .arg(switches);
    }
};

QByteArray readProcFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

CaptureActivity captureActivity()
{
    CaptureActivity activity;
    const QStringList tasks =
        QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &task : tasks) {
        const QString dir = QStringLiteral("/proc/self/task/") + task;
        const QByteArray name = readProcFile(dir + QStringLiteral("/comm")).trimmed();
        if (name != "log stdout" && name != "log stderr")
            continue;
        ++activity.threads;
        // The state follows the name, which ends with ")".
        const QByteArray stat = readProcFile(dir + QStringLiteral("/stat"));
        const qsizetype nameEnd = stat.lastIndexOf(')');
        if (nameEnd >= 0 && stat.mid(nameEnd + 2, 1) == "S")
            ++activity.asleep;
        const QByteArray schedstat = readProcFile(dir + QStringLiteral("/schedstat"));
        activity.runtimeNs += schedstat.split(' ').value(0).toLongLong();
        for (const QByteArray &line : readProcFile(dir + QStringLiteral("/status")).split('\n')) {
            if (line.startsWith("voluntary_ctxt_switches:")
                || line.startsWith("nonvoluntary_ctxt_switches:"))
                activity.switches += line.mid(line.indexOf(':') + 1).trimmed().toLongLong();
        }
    }
    return activity;
}

// Polls `done` until it holds or `limit` has passed.
template<typename Condition>
bool waitUntil(Condition done, std::chrono::milliseconds limit = std::chrono::seconds(10))
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

bool writeReport(const QString &path, const QString &text)
{
    QFile report(path);
    return report.open(QIODevice::WriteOnly) && report.write(text.toUtf8()) >= 0;
}

// While nothing is written and nothing flushed, the capture threads sleep:
// a client hidden in the tray wakes for nothing and uses no processor time.
int idleCaptureSleeps(int argc, char **argv, const QStringList &arguments)
{
    std::unique_ptr<QCoreApplication> app;
    startApplication(argc, argv, app);
    redirectStdioToLogFile();
    if (nativeCaptureState() != 2)
        return 40;
    if (!writeAll(STDOUT_FILENO, "before the quiet\n"))
        return 41;
    flushNativeCaptures();
    // The flush returns on the threads' acknowledgement; they go back to
    // sleep a moment later. A thread that never sleeps fails below.
    waitUntil([] { return captureActivity().asleep == 2; });
    const CaptureActivity before = captureActivity();
    // Long enough for a thread that polls on a clock to wake a dozen times,
    // or for a spinning one to use a processor for a while.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const CaptureActivity after = captureActivity();
    if (before.threads != 2 || !after.sameWorkAs(before)) {
        writeReport(arguments.value(0),
            QStringLiteral("before the quiet: %1\nafter 300 ms: %2")
                .arg(before.describe(), after.describe()));
        return 43;
    }
    // A flush still reaches them.
    if (!writeAll(STDOUT_FILENO, "after the quiet\n"))
        return 44;
    flushNativeCaptures();
    return LogTestKey::messagesOf(logPath("stdout.log.enc")).size() == 3 ? 0 : 45;
}

// A flush wakes the capture threads rather than waiting for them to notice:
// an idle capture answers at once, far inside the flush's 2 s limit. The
// fastest of a few flushes counts, so that a loaded machine that holds one
// of them back does not decide.
int flushWakesCaptureThreads(int argc, char **argv, const QStringList &arguments)
{
    std::unique_ptr<QCoreApplication> app;
    startApplication(argc, argv, app);
    redirectStdioToLogFile();
    if (nativeCaptureState() != 2)
        return 60;
    QStringList times;
    qint64 fastestMs = std::numeric_limits<qint64>::max();
    for (int i = 0; i < 5; ++i) {
        if (!writeAll(STDOUT_FILENO, QByteArray("line ") + QByteArray::number(i) + '\n'))
            return 61;
        const auto start = std::chrono::steady_clock::now();
        flushNativeCaptures();
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - start)
                              .count();
        fastestMs = std::min<qint64>(fastestMs, took);
        times.append(QString::number(took));
    }
    writeReport(arguments.value(0), times.join(u' '));
    if (LogTestKey::messagesOf(logPath("stdout.log.enc")).size() != 6)
        return 62;
    return fastestMs < 1000 ? 0 : 63;
}

// The eventfd descriptors of this process.
QList<int> eventDescriptors()
{
    QList<int> found;
    const QStringList fds = QDir(QStringLiteral("/proc/self/fd"))
                                .entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System);
    for (const QString &entry : fds) {
        char target[64] = {};
        const QByteArray link = QByteArrayLiteral("/proc/self/fd/") + entry.toLatin1();
        const ssize_t length = ::readlink(link.constData(), target, sizeof target - 1);
        if (length > 0 && QByteArrayView(target, length) == "anon_inode:[eventfd]")
            found.append(entry.toInt());
    }
    return found;
}

// How many wake-ups an eventfd holds that nobody has read yet.
quint64 pendingEvents(int fd)
{
    const QByteArray info = readProcFile(QStringLiteral("/proc/self/fdinfo/%1").arg(fd));
    for (const QByteArray &line : info.split('\n')) {
        if (line.startsWith("eventfd-count:"))
            return line.mid(14).trimmed().toULongLong(nullptr, 16);
    }
    return 0;
}

// Bytes written to the pipe behind `fd` and not read yet.
int unreadBytes(int fd)
{
    int pending = -1;
    return ::ioctl(fd, FIONREAD, &pending) == 0 ? pending : -1;
}

// A flush returns only once its capture thread has read the whole pipe, not
// just the first block. Each thread is held in its first record (the store's
// mutex is taken here) while twelve blocks of lines wait in the pipe and the
// flush asks; only then is the store let go. Right after the flush returns,
// the store is taken again, so that the stdout records are counted before a
// thread that left lines behind could catch up.
int flushReadsWholePipe(int argc, char **argv, const QStringList &arguments)
{
    std::unique_ptr<QCoreApplication> app;
    startApplication(argc, argv, app);
    const QList<int> before = eventDescriptors();
    redirectStdioToLogFile();
    if (nativeCaptureState() != 2)
        return 50;
    QList<int> wakes;
    for (int fd : eventDescriptors())
        if (!before.contains(fd))
            wakes.append(fd);
    if (wakes.size() != 2)
        return 51;

    QByteArray backlog;
    for (int i = 0; backlog.size() < 12 * 4096; ++i)
        backlog += QByteArray("line ") + QByteArray::number(i).rightJustified(3, '0') + ' '
            + QByteArray(246, char('a' + i % 26)) + '\n';

    LogStoreState &store = logStore();
    std::unique_lock hold(store.mutex);
    if (!writeAll(STDOUT_FILENO, "held\n") || !writeAll(STDERR_FILENO, "held\n"))
        return 52;
    const auto bothTaken = [] {
        return unreadBytes(STDOUT_FILENO) == 0 && unreadBytes(STDERR_FILENO) == 0;
    };
    if (!waitUntil(bothTaken))
        return 53;
    if (!writeAll(STDOUT_FILENO, backlog))
        return 54;

    QStringList stdoutRecords;
    int pendingRecords = -1;
    std::thread flusher([&] {
        flushNativeCaptures();
        const std::lock_guard counted(store.mutex);
        pendingRecords = int(std::count_if(store.pending.cbegin(), store.pending.cend(),
            [](const PendingLogRecord &record) { return record.source == u"stdout"; }));
        stdoutRecords = LogTestKey::messagesOf(logPath("stdout.log.enc"));
    });
    // Both threads are asked while they are held: their wake-ups wait unread.
    const bool asked = waitUntil([&] {
        return std::all_of(
            wakes.cbegin(), wakes.cend(), [](int fd) { return pendingEvents(fd) > 0; });
    });
    hold.unlock();
    flusher.join();
    if (!asked) {
        writeReport(arguments.value(0), QStringLiteral("the flush never woke the held threads"));
        return 55;
    }

    QStringList texts;
    for (const QString &record : std::as_const(stdoutRecords))
        texts.append(record.mid(record.indexOf(QStringLiteral("]: ")) + 3));
    const QStringList expected =
        QStringList {QStringLiteral("app=Korvanta VPN version=1.6.2"), QStringLiteral("held")}
        + QString::fromLatin1(backlog.chopped(1)).split(u'\n');
    if (texts == expected && pendingRecords == 0)
        return 0;
    writeReport(arguments.value(0),
        QStringLiteral("%1 of %2 stdout records in the file, %3 queued, at the flush's return; "
                       "the last one: %4")
            .arg(texts.size())
            .arg(expected.size())
            .arg(pendingRecords)
            .arg(texts.value(texts.size() - 1).left(40)));
    return 56;
}

// Descriptor 1 is kept as it was when /dev/null cannot even be opened, so no
// file opened later can take its number.
int captureWithoutDescriptors(int argc, char **argv, const QStringList &arguments)
{
    std::unique_ptr<QCoreApplication> app;
    startApplication(argc, argv, app);
    struct stat before { };
    if (::fstat(STDOUT_FILENO, &before) != 0)
        return 20;

    // Log once while descriptors are still free: a sanitizer build checks a
    // stream's dynamic type the first time it sees it, and needs a pipe then.
    Logger() << "[Test] descriptors before the test: " << ::getdtablesize();

    rlimit limit {};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = 64;
    ::setrlimit(RLIMIT_NOFILE, &limit);
    QList<int> fillers;
    for (int fd = ::open("/dev/zero", O_RDONLY | O_CLOEXEC); fd >= 0;
         fd = ::open("/dev/zero", O_RDONLY | O_CLOEXEC))
        fillers.append(fd);
    redirectStdioToLogFile();
    for (int fd : fillers)
        ::close(fd);

    struct stat after { };
    if (::fstat(STDOUT_FILENO, &after) != 0 || after.st_ino != before.st_ino)
        return 21;
    if (::fstat(STDERR_FILENO, &after) != 0)
        return 22;
    const QByteArray path = QFile::encodeName(arguments.value(0));
    const int file = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (file == STDOUT_FILENO || file == STDERR_FILENO)
        return 23;
    ::close(file);
    std::printf("stray output\n");
    std::fflush(stdout);
    return nativeCaptureState() == 1 ? 0 : 24;
}

// A program started after the capture gets /dev/null on 1 and 2 from its
// launcher, not closed descriptors, and QProcess keeps its own channels.
int childDescriptors(int argc, char **argv, const QStringList &arguments)
{
    std::unique_ptr<QCoreApplication> app;
    startApplication(argc, argv, app);
    redirectStdioToLogFile();
    const QString dir = arguments.value(0);
    // The shell's own descriptors, read while none of them is redirected.
    const QString probe = QStringLiteral("x=$(readlink /proc/$$/fd/1 /proc/$$/fd/2 2>&1); printf "
                                         "'%s\\n' \"$x\" > '%1'; echo to-stdout");

    const QByteArray forkProbe = probe.arg(dir + QStringLiteral("/fork")).toLocal8Bit();
    const pid_t pid = ::fork();
    if (pid == 0) {
        openStdioForChild();
        ::execl("/bin/sh", "sh", "-c", forkProbe.constData(), static_cast<char *>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return 30;

    const QByteArray helperProbe = probe.arg(dir + QStringLiteral("/helper")).toLocal8Bit();
    if (runChildAndWait({QByteArrayLiteral("/bin/sh"), QByteArrayLiteral("-c"), helperProbe}) != 0)
        return 34;

    QProcess forwarded;
    forwarded.setProcessChannelMode(QProcess::ForwardedChannels);
    keepChildStdioOpen(forwarded);
    forwarded.start(QStringLiteral("/bin/sh"),
        {QStringLiteral("-c"), probe.arg(dir + QStringLiteral("/forwarded"))});
    if (!forwarded.waitForFinished())
        return 31;

    QProcess separate;
    keepChildStdioOpen(separate);
    separate.start(QStringLiteral("/bin/sh"),
        {QStringLiteral("-c"), probe.arg(dir + QStringLiteral("/separate"))});
    if (!separate.waitForFinished())
        return 32;
    return separate.readAllStandardOutput() == "to-stdout\n" ? 0 : 33;
}

QString readText(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

} // namespace

class TestNativeLogCapture : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_data;
    QProcessEnvironment m_env;

    QString logFile(const char *name) const
    {
        return m_data.path() + QStringLiteral("/korvanta/korvanta/") + QLatin1StringView(name);
    }

    static QString text(const QString &line, const char *name)
    {
        const QString tag = QStringLiteral("] [%1]: ").arg(QLatin1StringView(name));
        const qsizetype at = line.indexOf(tag);
        return at < 0 ? QStringLiteral("<no tag> ") + line : line.mid(at + tag.size());
    }

private slots:
    void init()
    {
        QVERIFY(m_data.isValid());
        QDir(m_data.path()).removeRecursively();
        QDir().mkpath(m_data.path());
        m_env = ChildScenario::withDataHome(m_data.path());
    }

    void linesBecomeRecords()
    {
        const QString countFile = m_data.path() + QStringLiteral("/count");
        const auto result = ChildScenario::run(QStringLiteral("captureLines"), {countFile}, m_env);
        QVERIFY2(result.finished && result.exitCode == 0,
            qPrintable(QStringLiteral("exit %1").arg(result.exitCode)));
        // Nothing reached the real descriptors.
        QCOMPARE(result.standardOutput, QByteArray());
        QCOMPARE(result.standardError, QByteArray());

        const QStringList out = LogTestKey::messagesOf(logFile("stdout.log.enc"));
        QStringList texts;
        for (const QString &line : out)
            texts.append(text(line, "stdout"));
        const QStringList expected = {
            QStringLiteral("app=Korvanta VPN version=1.6.2"),
            QString(kMaxLine, u'a'),
            QStringLiteral("[Logging]: oversized or unavailable native record omitted"),
            QStringLiteral("after the oversized line"),
            QStringLiteral("one"),
            QString(),
            QStringLiteral("three"),
            QStringLiteral("bad \ufffd\ufffd utf-8 \ufffd"),
            QStringLiteral("marker %1 stays\r"),
            QStringLiteral("through stdio 42"),
            QStringLiteral("no final line feed"),
        };
        QCOMPARE(texts.size(), expected.size());
        QVERIFY(out.first().contains(QStringLiteral("] [StdioSession]: ")));
        texts[0] = text(out.first(), "StdioSession");
        for (int i = 0; i < expected.size(); ++i)
            QCOMPARE(texts.at(i).left(80), expected.at(i).left(80));
        // A line at the capture's limit is an ordinary record; the store then
        // cuts the whole record line to its own limit.
        QCOMPARE(out.at(1).size(), 65536 + 19);
        QVERIFY(out.at(1).endsWith(QStringLiteral("aaa [record truncated]")));
        QVERIFY(out.at(1).startsWith(u'[') && out.at(1).contains(QStringLiteral(" pid=")));

        const QStringList err = LogTestKey::messagesOf(logFile("stderr.log.enc"));
        QCOMPARE(err.size(), 2);
        QCOMPARE(text(err.at(0), "StdioSession"), QStringLiteral("app=Korvanta VPN version=1.6.2"));
        QCOMPARE(text(err.at(1), "stderr"), QStringLiteral("to stderr"));

        // The flush returned only after every line written before it was in
        // the store: all but the unterminated tail.
        QCOMPARE(readText(countFile), QStringLiteral("%1 2").arg(expected.size() - 1));

        const QStringList app = LogTestKey::messagesOf(logFile("log.txt.enc"));
        QCOMPARE(
            app.filter(QStringLiteral("[Logging]: native encrypted capture ready=1")).size(), 1);
    }

    // The flush's promises: it wakes the threads rather than waiting out its
    // limit, it returns only once the whole pipe is read, and between flushes
    // the threads neither wake nor spin.
    void flushHandshake_data()
    {
        QTest::addColumn<QString>("scenario");
        QTest::newRow("a flush wakes the threads") << QStringLiteral("flushWakesCaptureThreads");
        QTest::newRow("a flush reads the whole pipe") << QStringLiteral("flushReadsWholePipe");
        QTest::newRow("idle threads sleep") << QStringLiteral("idleCaptureSleeps");
    }

    void flushHandshake()
    {
        QFETCH(QString, scenario);
        const QString report = m_data.path() + QStringLiteral("/report");
        const auto result = ChildScenario::run(scenario, {report}, m_env);
        QVERIFY2(result.finished && result.exitCode == 0,
            qPrintable(QStringLiteral("exit %1: %2")
                           .arg(result.exitCode)
                           .arg(readText(report))));
    }

    void failedStartKeepsDescriptorsOpen()
    {
        const QString stray = m_data.path() + QStringLiteral("/opened-later");
        const auto result =
            ChildScenario::run(QStringLiteral("captureWithoutDescriptors"), {stray}, m_env);
        QVERIFY2(result.finished && result.exitCode == 0,
            qPrintable(QStringLiteral("exit %1: %2")
                           .arg(result.exitCode)
                           .arg(QString::fromUtf8(result.standardError))));
        QCOMPARE(readText(stray), QString());
        QCOMPARE(result.standardOutput, QByteArray("stray output\n"));
    }

    void childProcessesGetOpenDescriptors()
    {
        const auto result =
            ChildScenario::run(QStringLiteral("childDescriptors"), {m_data.path()}, m_env);
        QVERIFY2(result.finished && result.exitCode == 0,
            qPrintable(QStringLiteral("exit %1").arg(result.exitCode)));
        const QString devNull = QStringLiteral("/dev/null\n/dev/null\n");
        QCOMPARE(readText(m_data.path() + QStringLiteral("/fork")), devNull);
        QCOMPARE(readText(m_data.path() + QStringLiteral("/forwarded")), devNull);
        QCOMPARE(readText(m_data.path() + QStringLiteral("/helper")), devNull);
        const QString separate = readText(m_data.path() + QStringLiteral("/separate"));
        QVERIFY2(separate.startsWith(QStringLiteral("pipe:[")), qPrintable(separate));
    }
};

int main(int argc, char *argv[])
{
    static const QHash<QString, ChildScenario::Scenario> scenarios {
        {QStringLiteral("captureLines"), captureLines},
        {QStringLiteral("idleCaptureSleeps"), idleCaptureSleeps},
        {QStringLiteral("flushWakesCaptureThreads"), flushWakesCaptureThreads},
        {QStringLiteral("flushReadsWholePipe"), flushReadsWholePipe},
        {QStringLiteral("captureWithoutDescriptors"), captureWithoutDescriptors},
        {QStringLiteral("childDescriptors"), childDescriptors},
    };
    if (const auto code = ChildScenario::runIfRequested(argc, argv, scenarios))
        return *code;
    QCoreApplication app(argc, argv);
    TestNativeLogCapture test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_nativelogcapture.moc"
