/*
 * Checks that buildLogArchive packs the encrypted log files into a gzip-compressed ustar archive,
 * and checks which files and record lines end up in it. Before each test, init empties the log
 * store directory. A test then fills the store with writeFile or appendLogRecord and calls
 * buildLogArchive. It unpacks the result with the external gzip and tar tools and with parseTar,
 * and compares each member byte for byte. A data table drives isArchivableRecordLine directly. The
 * scenario that logs while the archive is built runs in a child process: main hands control to
 * ChildScenario before QTest starts.
 */
#include "childScenario.h"
#include "logTestKey.h"
#include "logger/encryptedLogStore.h"
#include "logger/logRedaction.h"
#include "logger/logStream.h"
#include "utils/logArchive.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Copies encryptedLogHeader into a QByteArray, so tests can put it in front of file contents or
// change one of its bytes.
const QByteArray kHeader(encryptedLogHeader.data(), qsizetype(encryptedLogHeader.size()));

QByteArray record(const char *source, const QString &message)
{
    // Gives one complete record line for the named source, which the tests use as a known-good
    // input.
    return makeEncryptedLogRecord(QString::fromLatin1(source), message);
}

// A well-formed record line with chosen fields.
QByteArray recordLine(const QString &data, const QString &keyId, const QString &source)
{
    // The fields are passed through unchecked, so callers can build lines that are well formed as
    // JSON but invalid as records; the trailing newline makes each one a complete line.
    return QJsonDocument(QJsonObject {{QStringLiteral("data"), data},
                             {QStringLiteral("key_id"), keyId}, {QStringLiteral("source"), source}})
               .toJson(QJsonDocument::Compact)
        + '\n';
}

// exitCode stays -1 when the tool times out or crashes, so a comparison against 0 fails instead of
// passing.
struct Tool {
    int exitCode = -1;
    QByteArray output;
};

Tool runTool(const QString &program, const QStringList &arguments, const QByteArray &input)
{
    QProcess process;
    // All input is written and stdin is closed before waiting; without closeWriteChannel, gzip and
    // tar would block on stdin until the 30-second timeout.
    process.start(program, arguments);
    process.write(input);
    process.closeWriteChannel();
    Tool tool;
    if (process.waitForFinished(30000) && process.exitStatus() == QProcess::NormalExit)
        tool.exitCode = process.exitCode();
    // Output is read even after a failure, so on timeout the caller gets whatever the tool
    // printed.
    tool.output = process.readAllStandardOutput();
    return tool;
}

// header is the raw 512-byte block; content is exactly the number of bytes its size field states,
// without padding.
struct Member {
    QByteArray header;
    QByteArray content;
};

// Splits an uncompressed ustar archive; fails on anything out of shape.
bool parseTar(const QByteArray &tar, QList<Member> &members)
{
    // Each pass reads one 512-byte header block followed by its padded content.
    qsizetype at = 0;
    while (at + 512 <= tar.size()) {
        const QByteArray header = tar.mid(at, 512);
        // An all-zero block ends the archive, and everything from there on must be exactly two
        // zero blocks; one block, or extra bytes after them, fails.
        if (header == QByteArray(512, '\0'))
            return tar.mid(at) == QByteArray(1024, '\0');
        // The ustar size field is 11 octal digits at offset 124.
        const qint64 size = header.mid(124, 11).toLongLong(nullptr, 8);
        // Content is padded up to a whole block, for example 700 bytes to 1024.
        const qsizetype padded = (size + 511) / 512 * 512;
        members.append({header, tar.mid(at + 512, size)});
        // The padding must be all zeros, or the archive is rejected.
        if (tar.mid(at + 512 + size, padded - size) != QByteArray(padded - size, '\0'))
            return false;
        at += 512 + padded;
    }
    // Data that ends without the two zero blocks fails; so does empty input, such as gunzip's
    // output on an error.
    return false;
}

QByteArray gunzip(const QByteArray &gz)
{
    // Decompression goes through the external gzip tool, so a corrupt stream gives empty output
    // rather than an exception.
    return runTool(QStringLiteral("gzip"), {QStringLiteral("-dc")}, gz).output;
}

// With the lock file held elsewhere, a dropped record stays counted until the
// archive's own write pass reports it. That pass redacts the report while the
// archive holds the store; the registered value below makes the redaction
// raise a Qt warning there, which goes back into the log on the same thread.
int archiveWhileLogging(int argc, char **argv, const QStringList &arguments)
{
    // These names must be set before logging is installed, because the parent reads log.txt.enc
    // from the store directory they select.
    QCoreApplication::setOrganizationName(QStringLiteral("korvanta"));
    QCoreApplication::setApplicationName(QStringLiteral("korvanta"));
    QCoreApplication app(argc, argv);
    installLogging();
    // QChar 0xD800 is an unpaired UTF-16 surrogate.
    registerSensitiveValues(QJsonObject {{QStringLiteral("secret"), QString(QChar(0xD800))}});
    AppDebugStream() << "before the archive";

    // flock prints "held" only after it has taken the lock, and then waits on stdin, so the store
    // cannot write while the child is reading.
    QProcess holder;
    holder.start(QStringLiteral("flock"),
        {logStore().directory + QStringLiteral("/encrypted-logs.lock"), QStringLiteral("-c"),
            QStringLiteral("echo held; read x || true")});
    // The exit codes 40 to 44 each mark which step failed; the parent only accepts 0.
    if (!holder.waitForReadyRead(10000))
        return 40;
    // The source name is unknown and the lock is held, so this record has to be counted as
    // dropped.
    appendLogRecord("nosuchsource", QStringLiteral("counted as dropped"));
    // Closing stdin ends the read, which lets flock exit and release the lock before the archive
    // is built.
    holder.closeWriteChannel();
    if (!holder.waitForFinished())
        return 41;
    if (logStore().droppedRecords != 1)
        return 42;

    const QByteArray archive = buildLogArchive();
    QFile out(arguments.value(0));
    if (!out.open(QIODevice::WriteOnly))
        return 43;
    out.write(archive);
    // An empty archive means buildLogArchive refused to build, so that counts as a failure too.
    return archive.isEmpty() ? 44 : 0;
}

} // namespace

class TestLogArchive : public QObject {
    Q_OBJECT

private:
    // The log store directory, taken once in initTestCase and emptied before every test.
    QString m_dir;

    QString path(const QString &name) const { return m_dir + u'/' + name; }

    // A failed QVERIFY here returns only from this helper; the failure is still recorded and the
    // test is marked failed.
    void writeFile(const QString &name, const QByteArray &bytes)
    {
        QFile file(path(name));
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(file.write(bytes), bytes.size());
    }

private slots:
    void initTestCase()
    {
        QCoreApplication::setOrganizationName(QStringLiteral("korvanta"));
        QCoreApplication::setApplicationName(QStringLiteral("korvanta"));
        // Pending records are flushed before the directory is read, so no earlier output is left
        // waiting to be written.
        flushEncryptedLogs();
        m_dir = logStore().directory;
        // If the directory were empty, path() would produce paths at the filesystem root, and init
        // would delete there.
        QVERIFY(!m_dir.isEmpty());
    }

    void init()
    {
        // Every file and subdirectory is removed, including the directory that
        // emptyWhileRecordsCannotBeWritten creates.
        QDir dir(m_dir);
        for (const QString &name : dir.entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot))
            QVERIFY(QFileInfo(path(name)).isDir() ? QDir(path(name)).removeRecursively()
                                                  : dir.remove(name));
    }

    // An empty store gives an empty byte array, not an archive holding only end blocks.
    void nothingToUpload() { QCOMPARE(buildLogArchive(), QByteArray()); }

    void singleFileArchive()
    {
        for (int i = 0; i < 3; ++i)
            appendLogRecord("app", QStringLiteral("record %1").arg(i));
        QFile file(path(QStringLiteral("log.txt.enc")));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray content = file.readAll();

        const QByteArray gz = buildLogArchive();
        // The archive must start with this exact ten-byte prefix.
        QVERIFY(gz.startsWith(QByteArray("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff", 10)));
        // gzip -t checks the whole compressed stream, including its trailer.
        QCOMPARE(runTool(QStringLiteral("gzip"), {QStringLiteral("-t")}, gz).exitCode, 0);

        const QByteArray tar = gunzip(gz);
        // One header block, the padded content and two end blocks; content of 1000 bytes gives 512
        // + 1024 + 1024 = 2560.
        const qsizetype padded = (content.size() + 511) / 512 * 512;
        QCOMPARE(tar.size(), 512 + padded + 1024);
        QList<Member> members;
        QVERIFY(parseTar(tar, members));
        QCOMPARE(members.size(), 1);
        QCOMPARE(members.first().content, content);

        const QByteArray &header = members.first().header;
        QCOMPARE(header.left(12), QByteArray("log.txt.enc\0", 12));
        // Mode, uid and gid fields, each seven octal digits followed by a NUL: mode 0644 and owner
        // 0.
        QCOMPARE(header.mid(100, 24), QByteArray("0000644\0000000000\0000000000\0", 24));
        QCOMPARE(header.mid(124, 12),
            QByteArray::number(content.size(), 8).rightJustified(11, '0') + '\0');
        // The mtime field is 11 octal digits at offset 136; an hour of slack allows for clock and
        // timezone differences.
        const qint64 mtime = header.mid(136, 11).toLongLong(nullptr, 8);
        QVERIFY(qAbs(mtime - QDateTime::currentSecsSinceEpoch()) < 3600);
        QCOMPARE(header.at(147), '\0');
        // Typeflag '0' marks a regular file.
        QCOMPARE(header.at(156), '0');
        QCOMPARE(header.mid(257, 8),
            QByteArray("ustar\0"
                       "00",
                8));
        // The user and group name fields, 32 bytes each, are empty.
        QCOMPARE(header.mid(265, 64), QByteArray(64, '\0'));
        // The stored checksum is six octal digits, then a NUL and a space.
        QCOMPARE(header.mid(154, 2), QByteArray("\0 ", 2));
        // The ustar checksum is the sum of all header bytes as unsigned values, counted with the
        // checksum field itself filled with eight spaces.
        QByteArray blanked = header;
        blanked.replace(148, 8, "        ");
        quint32 sum = 0;
        for (const char byte : std::as_const(blanked))
            sum += quint8(byte);
        QCOMPARE(header.mid(148, 6).toUInt(nullptr, 8), sum);
    }

    // Candidates in order (".1" copy before its file), each keeping only its
    // complete, well-formed lines of its own source.
    void membersAndLineSelection()
    {
        const QByteArray app1 = record("app", QStringLiteral("older app"));
        const QByteArray app2 = record("app", QStringLiteral("newer app"));
        const QByteArray out = record("stdout", QStringLiteral("out"));
        const QByteArray err1 = record("stderr", QStringLiteral("err one"));
        const QByteArray err2 = record("stderr", QStringLiteral("err two"));
        const QByteArray kernel = record("kernel", QStringLiteral("kernel"));
        // This JSON is well formed, but its data decodes to only three bytes, far below the 48
        // that the 47/48-byte rows in recordLineChecks accept.
        const QByteArray damaged = recordLine(
            QStringLiteral("AAAA"), QStringLiteral("0123456789abcdef"), QStringLiteral("app"));
        // Changing one byte makes the kernel file's header differ from kHeader.
        QByteArray foreign = kHeader;
        foreign[3] = 'F';

        writeFile(QStringLiteral("log.txt.enc.1"), kHeader + app1);
        // The damaged line and the blank line are dropped, but the two copies of app2 are both
        // kept.
        writeFile(QStringLiteral("log.txt.enc"), kHeader + damaged + app2 + "\n" + app2);
        writeFile(QStringLiteral("kernel.log.enc"), foreign + kernel);
        // This file is one byte over maxLogFileSize; like kernel.log.enc with its altered header,
        // it is left out of the archive.
        writeFile(QStringLiteral("kernel.log.enc.1"),
            kHeader + kernel
                + QByteArray(maxLogFileSize - kHeader.size() - kernel.size() + 1, '\n'));
        // A line from another source is dropped, so only the stdout line remains.
        writeFile(QStringLiteral("stdout.log.enc"), kHeader + app1 + out);
        // A file holding only the header gives no member.
        writeFile(QStringLiteral("stderr.log.enc.1"), kHeader);
        // The last 40 bytes have no closing newline, so this incomplete line is cut off.
        writeFile(QStringLiteral("stderr.log.enc"), kHeader + err1 + err2 + err2.left(40));

        const QByteArray gz = buildLogArchive();
        const Tool listing =
            runTool(QStringLiteral("tar"), {QStringLiteral("-tzvf"), QStringLiteral("-")}, gz);
        QCOMPARE(listing.exitCode, 0);
        // Each verbose row from tar starts with the mode and owner fields and ends with the name.
        const QList<QByteArray> rows = listing.output.trimmed().split('\n');
        QStringList names;
        for (const QByteArray &row : rows) {
            const QList<QByteArray> fields = row.simplified().split(' ');
            QCOMPARE(fields.value(0), QByteArray("-rw-r--r--"));
            QCOMPARE(fields.value(1), QByteArray("0/0"));
            names.append(QString::fromLatin1(fields.constLast()));
        }
        QCOMPARE(names,
            QStringList({QStringLiteral("log.txt.enc.1"), QStringLiteral("log.txt.enc"),
                QStringLiteral("stdout.log.enc"), QStringLiteral("stderr.log.enc")}));

        QList<Member> members;
        QVERIFY(parseTar(gunzip(gz), members));
        QCOMPARE(members.size(), 4);
        QCOMPARE(members.at(0).content, kHeader + app1);
        QCOMPARE(members.at(1).content, kHeader + app2 + app2);
        QCOMPARE(members.at(2).content, kHeader + out);
        QCOMPARE(members.at(3).content, kHeader + err1 + err2);
    }

    void recordLineChecks_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<QString>("source");
        QTest::addColumn<bool>("accepted");
        const QByteArray good = record("app", QStringLiteral("good"));
        // The data and key_id of a real record are reused so that each row changes just one thing.
        const QJsonObject object = QJsonDocument::fromJson(good).object();
        const QString data = object.value(u"data").toString();
        const QString keyId = object.value(u"key_id").toString();
        const QString app = QStringLiteral("app");

        QTest::newRow("good") << good << app << true;
        QTest::newRow("other source") << good << QStringLiteral("stdout") << false;
        // The key id need not be the local key's id; only its form is checked, as the
        // capital-letter, 15-digit and line-feed rows show.
        QTest::newRow("foreign key id is fine")
            << recordLine(data, QStringLiteral("fedcba9876543210"), app) << app << true;
        QTest::newRow("key id in capitals")
            << recordLine(data, keyId.toUpper(), app) << app << false;
        QTest::newRow("key id of 15 digits")
            << recordLine(data, keyId.left(15), app) << app << false;
        QTest::newRow("key id with a trailing line feed")
            << recordLine(data, keyId + u'\n', app) << app << false;
        // Data with no padding loses its last character instead, so this row always differs from
        // the good data.
        QString unpadded = data;
        while (unpadded.endsWith(u'='))
            unpadded.chop(1);
        if (unpadded == data)
            unpadded.chop(1);
        QTest::newRow("data without padding") << recordLine(unpadded, keyId, app) << app << false;
        // 47 and 48 bytes of data sit on either side of the smallest length that is accepted.
        QTest::newRow("47 bytes") << recordLine(QString::fromLatin1(QByteArray(47, 'x').toBase64()),
            keyId, app) << app << false;
        QTest::newRow("48 bytes") << recordLine(QString::fromLatin1(QByteArray(48, 'x').toBase64()),
            keyId, app) << app << true;
        QTest::newRow("bad Base64 character")
            << recordLine(QLatin1Char('*') + data.mid(1), keyId, app) << app << false;
        QTest::newRow("URL-safe alphabet") << recordLine(
            QString(data).replace(u'+', u'-').replace(u'/', u'_') + QStringLiteral("-_=="), keyId,
            app) << app << false;
        // One extra member is enough to reject a line that is otherwise valid.
        QJsonObject extra = object;
        extra.insert(QStringLiteral("note"), 1);
        QTest::newRow("four members") << QJsonDocument(extra).toJson(QJsonDocument::Compact) + '\n'
                                      << app << false;
        QTest::newRow("not JSON") << QByteArray("{\"data\":\n") << app << false;
        QTest::newRow("array") << QByteArray("[1,2,3]\n") << app << false;
    }

    void recordLineChecks()
    {
        QFETCH(QByteArray, line);
        QFETCH(QString, source);
        QFETCH(bool, accepted);
        QCOMPARE(isArchivableRecordLine(line, source), accepted);
    }

    // An archive is only built when everything logged so far is on disk.
    void emptyWhileRecordsCannotBeWritten()
    {
        // A directory in place of the log file makes the write fail, which keeps the record
        // pending.
        QVERIFY(QDir(m_dir).mkdir(QStringLiteral("log.txt.enc")));
        appendLogRecord("app", QStringLiteral("cannot be written"));
        QCOMPARE(logStore().pending.size(), 1);
        writeFile(
            QStringLiteral("stdout.log.enc"), kHeader + record("stdout", QStringLiteral("x")));
        // No archive is built while a record is pending, even though stdout.log.enc holds a valid
        // record.
        QCOMPARE(buildLogArchive(), QByteArray());

        QVERIFY(QDir(path(QStringLiteral("log.txt.enc"))).removeRecursively());
        // Once the directory is gone, the archive build writes the pending record first and
        // empties the queue.
        QVERIFY(!buildLogArchive().isEmpty());
        QCOMPARE(logStore().pending.size(), 0);
        QCOMPARE(LogTestKey::messagesOf(path(QStringLiteral("log.txt.enc"))),
            QStringList {QStringLiteral("cannot be written")});
    }

    void loggingDuringTheArchiveDoesNotDeadlock()
    {
        QTemporaryDir data;
        QVERIFY(data.isValid());
        // The child gets its own data home, so its store never touches the one this test process
        // uses.
        QProcessEnvironment env = ChildScenario::withDataHome(data.path());
        const QString output = data.path() + QStringLiteral("/archive.tar.gz");
        const auto result =
            ChildScenario::run(QStringLiteral("archiveWhileLogging"), {output}, env, 30000);
        // finished is false when the child outlives the 30-second limit, which here means a
        // deadlock.
        QVERIFY2(result.finished, "the archive build hung");
        QCOMPARE(result.exitCode, 0);

        QFile file(output);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QList<Member> members;
        QVERIFY(parseTar(gunzip(file.readAll()), members));
        QCOMPARE(members.size(), 1);
        const QStringList messages =
            LogTestKey::messagesOf(data.path() + QStringLiteral("/korvanta/korvanta/log.txt.enc"));
        // The child's log holds exactly two messages: the line logged before the archive, then the
        // dropped-record report.
        QCOMPARE(messages.size(), 2);
        QVERIFY(messages.at(0).endsWith(QStringLiteral("]: before the archive")));
        QCOMPARE(messages.at(1),
            QStringLiteral("[Logging]: dropped 1 records while encrypted storage was unavailable"));
    }
};

int main(int argc, char *argv[])
{
    // Maps the scenario names that a child process can be asked to run.
    static const QHash<QString, ChildScenario::Scenario> scenarios {
        {QStringLiteral("archiveWhileLogging"), archiveWhileLogging},
    };
    // When the arguments name a scenario, it runs in this process and its code is returned, so
    // QTest never starts in the child.
    if (const auto code = ChildScenario::runIfRequested(argc, argv, scenarios))
        return *code;
    QCoreApplication app(argc, argv);
    TestLogArchive test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_logarchive.moc"
