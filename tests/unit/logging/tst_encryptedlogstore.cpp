/*
 * Tests the encrypted log store on disk, opening every record with the test key to check its exact
 * plaintext. Most slots share the application data directory that the store resolves in
 * initTestCase, and init empties it before each slot. The checks cover rotation, damaged and
 * legacy files, dropped-record reports, locking and concurrent writers. Some cases need logging to
 * start before the application object exists, or need a different key in the environment. Those
 * run as named scenarios in a fresh child process through ChildScenario. main hands them off
 * before QTest parses the arguments.
 */
#include "childScenario.h"
#include "logTestKey.h"
#include "logger/encryptedLogStore.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QSet>
#include <QThread>

#include <sodium.h>
#include <sys/file.h>

namespace {

// The exact bytes every encrypted log file must start with, taken from the store's own constant.
const QByteArray kHeader(encryptedLogHeader.data(), qsizetype(encryptedLogHeader.size()));
// Start of the report line written ahead of the records once some were lost. The count follows it.
constexpr auto kDroppedPrefix = "[Logging]: dropped ";

// Returns empty when the file cannot be opened, so a missing file reads as no content.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A failed check here returns only from this helper. The failure is recorded, but the calling test
// carries on.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

// Drops the empty piece after the final newline and then the header line. For example, header, A,
// B, each ending in a newline, gives A and B.
QList<QByteArray> recordLines(const QByteArray &content)
{
    QList<QByteArray> lines = content.split('\n');
    if (!lines.isEmpty() && lines.constLast().isEmpty())
        lines.removeLast();
    if (!lines.isEmpty())
        lines.removeFirst(); // the header
    return lines;
}

// ---- child scenarios: each runs in a fresh process -------------------------

// Records logged before the application object exists wait in memory; the
// first flush afterwards writes them in order behind the dropped-records
// report. `count` records of about 600 bytes overflow the 1 MiB queue.
int queueBeforeDirectory(int argc, char **argv, const QStringList &arguments)
{
    // The first child argument. It becomes 0 if it is missing or not a number.
    const int count = arguments.value(0).toInt();
    appendLogRecord("app", QStringLiteral("early"));
    // Counted as dropped as soon as it is appended, since the source is unknown.
    appendLogRecord("nosuchsource", QStringLiteral("dropped at once"));
    appendLogRecord("stdout", QStringLiteral("to stdout"));
    const QString filler(400, u'f');
    // With count 3000 the queue overflows and the oldest entries fall off. With count 2 everything
    // fits, and only the unknown-source record is lost.
    for (int i = 0; i < count; ++i)
        appendLogRecord("app", QStringLiteral("queued %1 ").arg(i) + filler);

    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("korvanta"));
    QCoreApplication::setApplicationName(QStringLiteral("korvanta"));
    // Constructing the application must not resolve the directory by itself. Exit 3 tells the
    // parent that it did.
    if (!logStore().directory.isEmpty())
        return 3;
    appendLogRecord("app", QStringLiteral("still queued: directory not resolved by append"));
    // Nor may any log file exist yet. Exit 4 marks that.
    if (QFile::exists(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)
            + QStringLiteral("/log.txt.enc")))
        return 4;
    // The first flush resolves the directory and writes the queue. The next record must land after
    // everything queued.
    flushEncryptedLogs();
    appendLogRecord("app", QStringLiteral("after flush"));
    return 0;
}

int logWithoutUsableKey(int argc, char **argv, const QStringList &)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("korvanta"));
    QCoreApplication::setApplicationName(QStringLiteral("korvanta"));
    // Flushes with the key taken from the child's environment. Each of the three appends below
    // must then be counted as dropped.
    flushEncryptedLogs();
    for (int i = 0; i < 3; ++i)
        appendLogRecord("app", QStringLiteral("never written"));
    flushEncryptedLogs();
    // Exit 0 only if exactly three records were dropped, otherwise 5.
    return logStore().droppedRecords == 3 ? 0 : 5;
}

// Maps each name the parent passes to the child onto the function that runs that scenario.
const QHash<QString, ChildScenario::Scenario> &scenarios()
{
    static const QHash<QString, ChildScenario::Scenario> table {
        {QStringLiteral("queueBeforeDirectory"), queueBeforeDirectory},
        {QStringLiteral("logWithoutUsableKey"), logWithoutUsableKey},
    };
    return table;
}

} // namespace

class TestEncryptedLogStore : public QObject {
    Q_OBJECT

private:
    // The directory the store resolved, set once in initTestCase and used by every
    // shared-directory slot.
    QString m_dir;

    QString path(const char *name) const { return m_dir + u'/' + QLatin1StringView(name); }

    // The record line the store would write for `message` has a fixed size.
    static qsizetype recordSize(const QString &message)
    {
        // The record is built but not written, so rotation arithmetic can use its exact length.
        return makeEncryptedLogRecord(QStringLiteral("app"), message).size();
    }

private slots:
    void initTestCase()
    {
        // Set before the first flush, because the store's directory is the application data
        // location these names lead to.
        QCoreApplication::setOrganizationName(QStringLiteral("korvanta"));
        QCoreApplication::setApplicationName(QStringLiteral("korvanta"));
        // The key the tests open records with must be the one the environment hands to the store.
        QCOMPARE(LogTestKey::keyId(), qEnvironmentVariable("KORVANTA_TEST_LOG_KEY_ID"));
        flushEncryptedLogs();
        m_dir = logStore().directory;
        QCOMPARE(m_dir, QStandardPaths::writableLocation(QStandardPaths::AppDataLocation));
    }

    // Removes every file, rotated copies and the lock file included, so each slot starts from an
    // empty directory.
    void init()
    {
        QDir dir(m_dir);
        for (const QString &name : dir.entryList(QDir::Files))
            QVERIFY(dir.remove(name));
    }

    // Each row gives a message and the exact JSON it must decrypt to: sorted keys, compact form,
    // escaped strings, and redaction applied before sealing.
    void recordDecryptsToExactPlaintext_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QByteArray>("plaintext");
        const QByteArray prefix = "{\"key_id\":\"622ab4b9c278e028\",\"message\":\"";
        const QByteArray suffix = "\",\"source\":\"app\",\"version\":1}";
        QTest::newRow("plain") << QStringLiteral("[Main] Starting application")
                               << prefix + "[Main] Starting application" + suffix;
        QTest::newRow("empty") << QString() << prefix + suffix;
        // Tab, quote and backslash are escaped, non-ASCII characters are stored as UTF-8, and %1
        // stays literal.
        QTest::newRow("escapes and UTF-8")
            << QStringLiteral("tab\t \"q\" back\\ \u00e9\u4e2d %1")
            << prefix + "tab\\t \\\"q\\\" back\\\\ \xc3\xa9\xe4\xb8\xad %1" + suffix;
        QTest::newRow("redacted before sealing")
            << QStringLiteral("password=hunter22 from 203.0.113.7")
            << prefix + "password=[redacted] from [redacted address]" + suffix;
    }

    void recordDecryptsToExactPlaintext()
    {
        QFETCH(QString, message);
        QFETCH(QByteArray, plaintext);
        appendLogRecord("app", message);

        const QByteArray content = readAll(path("log.txt.enc"));
        QVERIFY(content.startsWith(kHeader));
        const QList<QByteArray> lines = recordLines(content);
        QCOMPARE(lines.size(), 1);
        const QByteArray &line = lines.first();
        // The outer line must have this exact compact form, not just equivalent JSON: data first,
        // then key_id, then source.
        QVERIFY2(line.startsWith("{\"data\":\"")
                && line.endsWith("\",\"key_id\":\"622ab4b9c278e028\",\"source\":\"app\"}"),
            line.constData());
        const QJsonObject outer = QJsonDocument::fromJson(line).object();
        // Only data, key_id and source appear, so nothing of the message is readable outside the
        // sealed box.
        QCOMPARE(outer.size(), 3);
        // A libsodium sealed box is 48 bytes longer than its plaintext: a 32-byte ephemeral public
        // key plus a 16-byte authentication tag.
        QCOMPARE(QByteArray::fromBase64(outer.value(u"data").toString().toLatin1()).size(),
            plaintext.size() + 48);
        // A marker stands in for a record that would not open, so the comparison output shows the
        // failure.
        QCOMPARE(LogTestKey::openRecordPlaintext(line).value_or("<unopenable>"), plaintext);
    }

    void messageLengthLimit_data()
    {
        QTest::addColumn<int>("length");
        QTest::addColumn<QString>("expectedTail");
        QTest::newRow("65536 units unchanged") << 65536 << QStringLiteral("yz");
        QTest::newRow("65537 units cut") << 65537 << QStringLiteral("y [record truncated]");
    }

    void messageLengthLimit()
    {
        QFETCH(int, length);
        QFETCH(QString, expectedTail);
        // The message is all y with a final z, so losing the z shows where the cut fell.
        appendLogRecord("app", QString(length - 1, u'y') + u'z');
        const QStringList messages = LogTestKey::messagesOf(path("log.txt.enc"));
        QCOMPARE(messages.size(), 1);
        const QString stored = messages.first();
        // A cut message keeps 65536 units and gains " [record truncated]", which is 19 units. So a
        // 65537-unit message is stored as 65555 units.
        QCOMPARE(stored.size(), 65536 + (length > 65536 ? 19 : 0));
        QVERIFY2(stored.endsWith(expectedTail), qPrintable(stored.right(24)));
    }

    // A record that brings the file to exactly 2 MiB is appended; the next
    // one moves the file to ".1" (replacing an older copy) and starts anew.
    void rotationAtTwoMebibytes()
    {
        const QString message = QStringLiteral("rotation probe");
        const qsizetype record = recordSize(message);
        // Header, filler and one record add up to exactly maxLogFileSize. The filler is max minus
        // header minus record bytes, ending in a newline so the file holds only whole lines.
        const QByteArray filler =
            QByteArray(maxLogFileSize - kHeader.size() - record - 1, 'x') + '\n';
        writeFile(path("log.txt.enc"), kHeader + filler);
        // The .1 copy is pre-filled so the test can see it kept at the first append and replaced
        // at the second.
        writeFile(path("log.txt.enc.1"), "older copy\n");

        appendLogRecord("app", message);
        // Reaching the limit exactly does not rotate.
        QCOMPARE(QFileInfo(path("log.txt.enc")).size(), maxLogFileSize);
        QCOMPARE(readAll(path("log.txt.enc.1")), QByteArray("older copy\n"));

        // This record would pass the limit, so the full file becomes .1 and the record starts a
        // new file behind a fresh header.
        appendLogRecord("app", message);
        QCOMPARE(QFileInfo(path("log.txt.enc.1")).size(), maxLogFileSize);
        const QByteArray current = readAll(path("log.txt.enc"));
        QCOMPARE(current.size(), kHeader.size() + record);
        QCOMPARE(LogTestKey::messagesOf(path("log.txt.enc")), QStringList {message});
    }

    // A wrong header, an unterminated last line, too few bytes or a foreign file gets the file
    // moved aside. An empty or header-only file is reused in place.
    void damagedFileIsRotatedAway_data()
    {
        QTest::addColumn<QByteArray>("existing");
        QTest::addColumn<bool>("rotated");
        QByteArray oneByteOff = kHeader;
        oneByteOff[10] = 'K';
        QTest::newRow("header differs in one byte") << oneByteOff + "line\n" << true;
        QTest::newRow("no final line feed") << kHeader + "half a rec" << true;
        QTest::newRow("shorter than the header") << kHeader.left(20) << true;
        QTest::newRow("foreign file") << QByteArray("plain text log\n").repeated(4) << true;
        QTest::newRow("empty file") << QByteArray() << false;
        QTest::newRow("header only") << kHeader << false;
    }

    void damagedFileIsRotatedAway()
    {
        QFETCH(QByteArray, existing);
        QFETCH(bool, rotated);
        writeFile(path("stderr.log.enc"), existing);

        appendLogRecord("stderr", QStringLiteral("fresh"));
        QCOMPARE(QFile::exists(path("stderr.log.enc.1")), rotated);
        // The damaged file is kept byte for byte as .1, and the new file holds just the fresh
        // record.
        if (rotated)
            QCOMPARE(readAll(path("stderr.log.enc.1")), existing);
        const LogTestKey::OpenedLog log = LogTestKey::readLogFile(path("stderr.log.enc"));
        QVERIFY(log.headerOk);
        QCOMPARE(log.unreadableLines, 0);
        QCOMPARE(log.records.size(), 1);
        QCOMPARE(log.records.first().value(u"source").toString(), QStringLiteral("stderr"));
    }

    void legacyPlainFilesAreRemoved()
    {
        const QStringList legacy = {QStringLiteral("log.txt"), QStringLiteral("kernel.log"),
            QStringLiteral("stdout.log"), QStringLiteral("stderr.log")};
        for (const QString &name : legacy)
            writeFile(m_dir + u'/' + name, "readable secrets\n");
        writeFile(path("other.log"), "not ours\n");

        // Any write pass removes the four legacy plain-text names and leaves other files alone.
        appendLogRecord("app", QStringLiteral("trigger a write pass"));
        for (const QString &name : legacy)
            QVERIFY2(!QFile::exists(m_dir + u'/' + name), qPrintable(name));
        QVERIFY(QFile::exists(path("other.log")));
    }

    // A record that cannot be built is counted, and the next write pass puts
    // the count into the log ahead of anything else.
    void droppedRecordsAreReported()
    {
        const QString report =
            QStringLiteral("[Logging]: dropped 1 records while encrypted storage was unavailable");
        // The record is lost, yet the pass still writes the report with a count of 1.
        appendLogRecord("unknown", QStringLiteral("not a source"));
        QCOMPARE(LogTestKey::messagesOf(path("log.txt.enc")), QStringList {report});
        // Source names match case-sensitively, so this is dropped too. The next pass reports 1
        // again, because the count was reset after the first report.
        appendLogRecord("App", QStringLiteral("sources are case-sensitive"));
        appendLogRecord("app", QStringLiteral("next"));
        QCOMPARE(LogTestKey::messagesOf(path("log.txt.enc")),
            QStringList({report, report, QStringLiteral("next")}));
        // A written report resets the counter.
        QCOMPARE(logStore().droppedRecords, 0);
    }

    // While the log file cannot be opened every append's pass fails and the
    // queue overflows again and again; the report written after recovery
    // still counts every record that was lost, however many passes failed.
    void droppedCountSurvivesFailedPasses()
    {
        // A directory in place of the file makes every open fail, so passes keep failing while
        // records pile up.
        QVERIFY(QDir(m_dir).mkdir(QStringLiteral("log.txt.enc"))); // opening it fails
        constexpr int kLogged = 5000;
        const QString filler(400, u'f');
        for (int i = 0; i < kLogged; ++i)
            appendLogRecord("app", QStringLiteral("queued %1 ").arg(i) + filler);
        // Even across failed passes the queue stays capped at 1 MiB by discarding its oldest
        // records.
        QVERIFY(logStore().pendingBytes <= 1048576);

        QVERIFY(QDir(m_dir).rmdir(QStringLiteral("log.txt.enc")));
        appendLogRecord("app", QStringLiteral("recovered"));
        const QStringList messages = LogTestKey::messagesOf(path("log.txt.enc"));
        QVERIFY(messages.size() > 2);
        // The messages are the report, the surviving queued records, and recovered. For example,
        // if 1700 survive, the report says 3300 and the first survivor is queued 3300.
        const qsizetype kept = messages.size() - 2;
        QCOMPARE(messages.first(),
            QStringLiteral("[Logging]: dropped %1 records while encrypted storage was unavailable")
                .arg(kLogged - kept));
        QVERIFY2(messages.at(1).startsWith(QStringLiteral("queued %1 ").arg(kLogged - kept)),
            qPrintable(messages.at(1).left(40)));
        QCOMPARE(messages.constLast(), QStringLiteral("recovered"));
        // After recovery the counters and the queue are all empty.
        QCOMPARE(logStore().droppedRecords, 0);
        QCOMPARE(logStore().queuedDropReport, 0);
        QCOMPARE(logStore().pending.size(), 0);
    }

    // Another writer holding the lock file only delays the records; they are
    // written, in order, once it lets go.
    void lockHeldByAnotherProcessDelaysWriting()
    {
        QProcess holder;
        // The flock tool takes the store's lock file, prints held once it has the lock, and keeps
        // it until its stdin reaches end of file.
        holder.start(QStringLiteral("flock"),
            {path("encrypted-logs.lock"), QStringLiteral("-c"),
                QStringLiteral("echo held; read x || true")});
        QVERIFY(holder.waitForReadyRead(10000));
        QCOMPARE(holder.readAllStandardOutput(), QByteArray("held\n"));

        appendLogRecord("app", QStringLiteral("one"));
        appendLogRecord("app", QStringLiteral("two"));
        // The records wait in memory instead of failing or blocking the caller.
        QVERIFY(!QFile::exists(path("log.txt.enc")));
        QCOMPARE(logStore().pending.size(), 2);

        // End of input ends read, so flock exits and releases the lock.
        holder.closeWriteChannel();
        QVERIFY(holder.waitForFinished());
        QCOMPARE(holder.exitCode(), 0);
        // The explicit flush then writes both queued records in their original order.
        flushEncryptedLogs();
        QCOMPARE(LogTestKey::messagesOf(path("log.txt.enc")),
            QStringList({QStringLiteral("one"), QStringLiteral("two")}));
        QCOMPARE(logStore().pending.size(), 0);
        QCOMPARE(logStore().pendingBytes, 0);
    }

    // Four threads log at once, far more records than the ephemeral keys
    // made ahead: every line is whole, opens, and keeps its thread's order,
    // and no ephemeral key seals two records, whether it was made ahead or
    // on the spot.
    void concurrentWritersGiveWholeLines()
    {
        constexpr int kThreads = 4;
        constexpr int kRecords = 150;
        std::vector<std::unique_ptr<QThread>> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back(QThread::create([t] {
                for (int i = 0; i < kRecords; ++i)
                    appendLogRecord("app", QStringLiteral("thread %1 record %2").arg(t).arg(i));
            }));
            threads.back()->start();
        }
        for (auto &thread : threads)
            QVERIFY(thread->wait());

        const LogTestKey::OpenedLog log = LogTestKey::readLogFile(path("log.txt.enc"));
        QVERIFY(log.headerOk);
        QCOMPARE(log.unreadableLines, 0);
        QCOMPARE(log.records.size(), kThreads * kRecords);
        // Tracks the next expected number per thread. A message splits into thread, t, record and
        // i, so part 1 names the thread and part 3 is its counter.
        QList<int> next(kThreads, 0);
        for (const QJsonObject &record : log.records) {
            const QStringList parts = record.value(u"message").toString().split(u' ');
            const int t = parts.at(1).toInt();
            QCOMPARE(parts.at(3).toInt(), next[t]++);
        }
        QSet<QByteArray> ephemeralKeys;
        for (const QByteArray &line : recordLines(readAll(path("log.txt.enc")))) {
            const QByteArray box = QByteArray::fromBase64(
                QJsonDocument::fromJson(line).object().value(u"data").toString().toLatin1());
            // The leading crypto_box_PUBLICKEYBYTES of each box are its ephemeral public key. 600
            // distinct keys for 600 records means no key sealed twice.
            ephemeralKeys.insert(box.left(crypto_box_PUBLICKEYBYTES));
        }
        QCOMPARE(ephemeralKeys.size(), kThreads * kRecords);
    }

    void recordsQueuedBeforeDirectoryIsKnown()
    {
        QTemporaryDir data;
        QVERIFY(data.isValid());
        QProcessEnvironment env = ChildScenario::withDataHome(data.path());
        // Enough records, at roughly 600 bytes each, to overflow the child's queue.
        constexpr int kQueued = 3000;
        const auto result = ChildScenario::run(
            QStringLiteral("queueBeforeDirectory"), {QString::number(kQueued)}, env);
        QVERIFY2(result.finished && result.exitCode == 0, result.standardError.constData());

        const QString dir = data.path() + QStringLiteral("/korvanta/korvanta");
        const QStringList app = LogTestKey::messagesOf(dir + QStringLiteral("/log.txt.enc"));
        QVERIFY(app.size() > 3);
        QVERIFY2(
            app.first().startsWith(QLatin1StringView(kDroppedPrefix)), qPrintable(app.first()));
        // The third space-separated word of the report is the count.
        const int dropped = app.first().section(u' ', 2, 2).toInt();
        // The queue keeps the newest records: the oldest fell off, together
        // with the record of the unknown source.
        const QStringList kept = app.mid(1, app.size() - 3);
        // kept holds only filler records, so early, the unknown-source record and the stdout
        // record must all be among the dropped. That makes 3000 fillers plus 3.
        QCOMPARE(dropped + kept.size(), kQueued + 3);
        QVERIFY2(kept.first().startsWith(QStringLiteral("queued %1 ").arg(kQueued - kept.size())),
            qPrintable(kept.first().left(20)));
        for (int i = 0; i < kept.size(); ++i)
            QVERIFY(
                kept.at(i).startsWith(QStringLiteral("queued %1 ").arg(kQueued - kept.size() + i)));
        QCOMPARE(app.at(app.size() - 2),
            QStringLiteral("still queued: directory not resolved by append"));
        QCOMPARE(app.last(), QStringLiteral("after flush"));
        // A write pass leaves the lock file in the resolved directory.
        QVERIFY(QFile::exists(dir + QStringLiteral("/encrypted-logs.lock")));
    }

    void recordsQueuedBeforeDirectoryKeepOrder()
    {
        QTemporaryDir data;
        QVERIFY(data.isValid());
        QProcessEnvironment env = ChildScenario::withDataHome(data.path());
        const auto result =
            ChildScenario::run(QStringLiteral("queueBeforeDirectory"), {QStringLiteral("2")}, env);
        QVERIFY2(result.finished && result.exitCode == 0, result.standardError.constData());

        const QString dir = data.path() + QStringLiteral("/korvanta/korvanta");
        const QString filler(400, u'f');
        // With only 2 fillers nothing overflows. The one drop is the unknown source, and early
        // keeps its place ahead of the fillers.
        QCOMPARE(LogTestKey::messagesOf(dir + QStringLiteral("/log.txt.enc")),
            QStringList({QStringLiteral("[Logging]: dropped 1 records while encrypted storage was "
                                        "unavailable"),
                QStringLiteral("early"), QStringLiteral("queued 0 ") + filler,
                QStringLiteral("queued 1 ") + filler,
                QStringLiteral("still queued: directory not resolved by append"),
                QStringLiteral("after flush")}));
        // The stdout record was written to its own file.
        QCOMPARE(LogTestKey::messagesOf(dir + QStringLiteral("/stdout.log.enc")),
            QStringList {QStringLiteral("to stdout")});
        // The log file must not be readable by group or others.
        QCOMPARE(QFileInfo(dir + QStringLiteral("/log.txt.enc")).permissions()
                & (QFile::ReadGroup | QFile::ReadOther),
            QFile::Permissions());
    }

    // A key nobody can open records for drops every record instead of
    // writing unreadable files.
    void unusableKeyWritesNothing_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("keyId");
        const QString testKey = qEnvironmentVariable("KORVANTA_TEST_LOG_PUBLIC_KEY");
        const QByteArray zeroPoint(32, '\0');
        // The real key paired with an id that does not match it.
        QTest::newRow("wrong id") << testKey << QStringLiteral("0000000000000000");
        QTest::newRow("small-order point")
            << QString::fromLatin1(zeroPoint.toBase64()) << logKeyId(zeroPoint);
        // The first character is replaced, so the text is no longer valid Base64.
        QTest::newRow("not Base64")
            << QStringLiteral("!") + testKey.mid(1) << QStringLiteral("622ab4b9c278e028");
        // The last character is removed, breaking the Base64 length.
        QTest::newRow("missing padding")
            << testKey.chopped(1) << QStringLiteral("622ab4b9c278e028");
        // One byte short of a 32-byte key, with an id computed from those same bytes, so only the
        // length is wrong.
        const QByteArray shortKey(31, '\x07');
        QTest::newRow("31 bytes") << QString::fromLatin1(shortKey.toBase64()) << logKeyId(shortKey);
        QTest::newRow("empty") << QString() << QString();
    }

    void unusableKeyWritesNothing()
    {
        QFETCH(QString, key);
        QFETCH(QString, keyId);
        QTemporaryDir data;
        QVERIFY(data.isValid());
        QProcessEnvironment env = ChildScenario::withDataHome(data.path());
        env.insert(QStringLiteral("KORVANTA_TEST_LOG_PUBLIC_KEY"), key);
        env.insert(QStringLiteral("KORVANTA_TEST_LOG_KEY_ID"), keyId);
        const auto result = ChildScenario::run(QStringLiteral("logWithoutUsableKey"), {}, env);
        QVERIFY2(result.finished && result.exitCode == 0, result.standardError.constData());
        const QDir dir(data.path() + QStringLiteral("/korvanta/korvanta"));
        // The pattern also matches rotated copies, so no encrypted file of any kind may exist.
        QCOMPARE(dir.entryList({QStringLiteral("*.enc*")}, QDir::Files), QStringList());
    }
};

int main(int argc, char *argv[])
{
    // In a child started by ChildScenario, the requested scenario runs and its exit code is
    // returned before any test setup happens here.
    if (const auto code = ChildScenario::runIfRequested(argc, argv, scenarios()))
        return *code;
    QCoreApplication app(argc, argv);
    TestEncryptedLogStore test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_encryptedlogstore.moc"
