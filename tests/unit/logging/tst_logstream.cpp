/*
 * Checks the application log that installLogging sets up. Each case clears log.txt.enc in the
 * store's directory, logs through AppDebugStream, Logger or the Qt message handler, then decrypts
 * the file with LogTestKey and compares each record after its time and pid prefix. Two cases run a
 * scenario in a child process with its own data home, because they cover logging before the
 * application object exists and after main returns. main hands those scenarios off before QTest
 * starts. The last case registers a value that stays for the rest of the process, so it has to run
 * after the others.
 */
#include "childScenario.h"
#include "logTestKey.h"
#include "logger/encryptedLogStore.h"
#include "logger/logRedaction.h"
#include "logger/logStream.h"

#include <QCoreApplication>
#include <QDir>
#include <QJsonObject>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <source_location>

namespace {

// "[<UTC ISO time with ms> pid=<pid>] " and the rest of a line.
const QRegularExpression kPrefixed(
    QStringLiteral("^\\[(\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z) "
                   "pid=(\\d+)\\] (.*)$"),
    QRegularExpression::DotMatchesEverythingOption);

QStringList appMessages()
{
    // Decrypts and splits the application log. init removes the file before each case, so only the
    // current case's records come back.
    return LogTestKey::messagesOf(logStore().directory + QStringLiteral("/log.txt.enc"));
}

// Everything after the time and process id, checking both.
QString afterPrefix(const QString &line)
{
    const QRegularExpressionMatch match = kPrefixed.match(line);
    // A missing match or a foreign pid marks the line instead of failing here, so the QCOMPARE
    // that follows prints the whole line.
    if (!match.hasMatch() || match.captured(2).toLongLong() != QCoreApplication::applicationPid())
        return QStringLiteral("<bad prefix> ") + line;
    const QDateTime time = QDateTime::fromString(match.captured(1), Qt::ISODateWithMs);
    // The pattern only checks digit shapes, so a date with month 13 matches it but fails here. The
    // parsed time must also be in UTC, not just end in Z.
    if (!time.isValid() || time.timeSpec() != Qt::UTC)
        return QStringLiteral("<bad time> ") + line;
    return match.captured(3);
}

// Lines logged before the application object exists are queued and written
// by the second installLogging, as at start-up.
int loggingBeforeApplication(int argc, char **argv, const QStringList &)
{
    QCoreApplication::setOrganizationName(QStringLiteral("korvanta"));
    QCoreApplication::setApplicationName(QStringLiteral("korvanta"));
    // This first call runs with no application object. The test expects three lines in this order,
    // with the qWarning between the two stream lines.
    installLogging();
    AppDebugStream() << "[Main] Starting application";
    qWarning("before the application object");
    QCoreApplication app(argc, argv);
    // The second call now has an application object. The test expects the queued lines in the file
    // ahead of the line logged next.
    installLogging();
    AppDebugStream() << "[Main] QApplication created";
    return 0;
}

// Qt may still log from its own clean-up after main has returned. An object
// made before anything logged is destroyed after every static the logging
// layer could have made, so its destructor's lines exercise that order.
struct LateLogger {
    ~LateLogger()
    {
        qWarning("late qt message");
        AppDebugStream() << "late stream line";
    }
};

int loggingAfterMain(int argc, char **argv, const QStringList &)
{
    // This function-local static is built before installLogging, so it is destroyed after main
    // returns. The test expects its two lines at index 1 and 2, after "in main".
    static LateLogger late;
    QCoreApplication::setOrganizationName(QStringLiteral("korvanta"));
    QCoreApplication::setApplicationName(QStringLiteral("korvanta"));
    QCoreApplication app(argc, argv);
    installLogging();
    AppDebugStream() << "in main";
    return 0;
}

} // namespace

class TestLogStream : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QCoreApplication::setOrganizationName(QStringLiteral("korvanta"));
        QCoreApplication::setApplicationName(QStringLiteral("korvanta"));
        installLogging();
        // Later cases build file paths from this directory, so an empty one would make them read
        // and remove the wrong file.
        QVERIFY(!logStore().directory.isEmpty());
    }

    // Removing the file gives each case an empty log, which lets every check count records from
    // zero.
    void init() { QFile::remove(logStore().directory + QStringLiteral("/log.txt.enc")); }

    void streamLineCarriesLocation()
    {
        const auto here = std::source_location::current();
        // The source location above is taken one line earlier, hence line() + 1 in the check. The
        // record must name the caller's file, line and function.
        Logger() << "[Main][Session]: app=" << QStringLiteral("x");
        const QStringList messages = appMessages();
        QCOMPARE(messages.size(), 1);
        QCOMPARE(afterPrefix(messages.first()),
            QStringLiteral("[%1:%2] [%3]: [Main][Session]: app=x")
                .arg(QString::fromUtf8(here.file_name()))
                .arg(here.line() + 1)
                .arg(QString::fromUtf8(here.function_name())));
    }

    void streamText_data()
    {
        QTest::addColumn<int>("row");
        QTest::addColumn<QString>("expected");
        QTest::newRow("nothing inserted") << 0 << QString();
        QTest::newRow("place markers stay") << 1 << QStringLiteral("[Service] %1 %2 %L3 done");
        QTest::newRow("booleans as digits") << 2 << QStringLiteral("on=1 off=0");
        QTest::newRow("numbers") << 3 << QStringLiteral("n=-42 u=7 d=0.25");
        QTest::newRow("QString as UTF-8") << 4 << QStringLiteral("\u4e2d\u6587 \u00e9 \U0001F600");
        QTest::newRow("newlines stay in one record") << 5 << QStringLiteral("first\nsecond");
    }

    void streamText()
    {
        QFETCH(int, row);
        QFETCH(QString, expected);
        // Each row selects a statement by number, because a stream expression cannot be stored in
        // a data column.
        switch (row) {
        case 0:
            // An empty stream still yields one record, with nothing after the location.
            AppDebugStream();
            break;
        case 1:
            // The %1, %2 and %L3 are expected unchanged in the record, so the streamed text must
            // not pass through arg.
            AppDebugStream() << "[Service] %1 " << QStringLiteral("%2") << " %L3 done";
            break;
        case 2:
            // Booleans are expected as digits, giving "on=1 off=0".
            AppDebugStream() << "on=" << true << " off=" << false;
            break;
        case 3:
            AppDebugStream() << "n=" << -42 << " u=" << 7u << " d=" << 0.25;
            break;
        case 4:
            AppDebugStream() << QStringLiteral("\u4e2d\u6587 \u00e9 \U0001F600");
            break;
        case 5:
            AppDebugStream() << "first\nsecond";
            break;
        }
        const QStringList messages = appMessages();
        QCOMPARE(messages.size(), 1);
        const QString line = afterPrefix(messages.first());
        // The location ends with this function's name, and the streamed text follows it. For row 2
        // the record ends with "::streamText()]: on=1 off=0".
        const QString marker = QStringLiteral("::streamText()]: ");
        const qsizetype at = line.indexOf(marker);
        // at must be above zero because the file and line come before the marker.
        QVERIFY2(at > 0, qPrintable(line));
        QCOMPARE(line.mid(at + marker.size()), expected);
    }

    void qtMessageLine_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<int>("line");
        QTest::addColumn<QByteArray>("function");
        QTest::addColumn<QByteArray>("category");
        QTest::addColumn<QString>("expected");
        QTest::newRow("debug with context")
            << int(QtDebugMsg) << QByteArray("/src/a.cpp") << 12 << QByteArray("void f(int)")
            << QByteArray("qt.qpa")
            << QStringLiteral(
                   "[Qt type=debug category=qt.qpa] [/src/a.cpp:12] [void f(int)]: msg %1");
        QTest::newRow("warning without context")
            << int(QtWarningMsg) << QByteArray() << 0 << QByteArray() << QByteArray()
            << QStringLiteral(
                   "[Qt type=warning category=default] [<unknown>:0] [<unknown>]: msg %1");
        QTest::newRow("critical") << int(QtCriticalMsg) << QByteArray("f") << -1 << QByteArray("g")
                                  << QByteArray("c")
                                  << QStringLiteral(
                                         "[Qt type=critical category=c] [f:-1] [g]: msg %1");
        QTest::newRow("fatal")
            << int(QtFatalMsg) << QByteArray() << 0 << QByteArray() << QByteArray()
            << QStringLiteral("[Qt type=fatal category=default] [<unknown>:0] [<unknown>]: msg %1");
        QTest::newRow("info")
            << int(QtInfoMsg) << QByteArray() << 0 << QByteArray() << QByteArray()
            << QStringLiteral("[Qt type=info category=default] [<unknown>:0] [<unknown>]: msg %1");
        // 77 is no QtMsgType value, and the handler is expected to print type=unknown for it.
        QTest::newRow("unknown type")
            << 77 << QByteArray() << 0 << QByteArray() << QByteArray()
            << QStringLiteral(
                   "[Qt type=unknown category=default] [<unknown>:0] [<unknown>]: msg %1");
    }

    void qtMessageLine()
    {
        QFETCH(int, type);
        QFETCH(QByteArray, file);
        QFETCH(int, line);
        QFETCH(QByteArray, function);
        QFETCH(QByteArray, category);
        QFETCH(QString, expected);
        // Empty columns become null pointers, as in a context without file, function or category.
        // The expected rows then show <unknown> and category=default.
        const auto orNull = [](const QByteArray &text) {
            return text.isEmpty() ? nullptr : text.constData();
        };
        const QMessageLogContext context(orNull(file), line, orNull(function), orNull(category));
        // The handler is called directly rather than through qWarning. The fatal row expects one
        // record like the others, so the handler has to return for it. The text "msg %1" must come
        // out unchanged.
        qtMessageHandler(QtMsgType(type), context, QStringLiteral("msg %1"));
        const QStringList messages = appMessages();
        QCOMPARE(messages.size(), 1);
        QCOMPARE(afterPrefix(messages.first()), expected);
    }

    void qtMessagesReachTheLogAfterInstall()
    {
        // qWarning fills in %s before the installed handler sees the text, so the record ends with
        // "ok".
        qWarning("through the handler %s", "ok");
        const QStringList messages = appMessages();
        QCOMPARE(messages.size(), 1);
        QVERIFY2(messages.first().contains(QStringLiteral("[Qt type=warning category=default] ")),
            qPrintable(messages.first()));
        QVERIFY(messages.first().endsWith(QStringLiteral("]: through the handler ok")));
    }

    void linesBeforeTheApplicationAreWrittenLater()
    {
        QTemporaryDir data;
        QVERIFY(data.isValid());
        // The child gets its own data home, so its log lands under data/korvanta/korvanta, from
        // the organization and application names.
        QProcessEnvironment env = ChildScenario::withDataHome(data.path());
        const auto result = ChildScenario::run(QStringLiteral("loggingBeforeApplication"), {}, env);
        QVERIFY2(result.finished && result.exitCode == 0, result.standardError.constData());
        const QStringList messages =
            LogTestKey::messagesOf(data.path() + QStringLiteral("/korvanta/korvanta/log.txt.enc"));
        // Exactly three records: the queued stream line, the queued warning and the line logged
        // after the application exists.
        QCOMPARE(messages.size(), 3);
        QVERIFY(messages.at(0).endsWith(QStringLiteral("]: [Main] Starting application")));
        QVERIFY(messages.at(1).endsWith(QStringLiteral("]: before the application object")));
        QVERIFY(messages.at(2).endsWith(QStringLiteral("]: [Main] QApplication created")));
    }

    void linesAfterMainReturnsAreSafe()
    {
        QTemporaryDir data;
        QVERIFY(data.isValid());
        QProcessEnvironment env = ChildScenario::withDataHome(data.path());
        const auto result = ChildScenario::run(QStringLiteral("loggingAfterMain"), {}, env);
        QVERIFY2(result.finished && result.exitCode == 0, result.standardError.constData());
        const QStringList messages =
            LogTestKey::messagesOf(data.path() + QStringLiteral("/korvanta/korvanta/log.txt.enc"));
        // Record 0 is "in main"; the other two come from LateLogger's destructor.
        QCOMPARE(messages.size(), 3);
        QVERIFY(messages.at(1).endsWith(QStringLiteral("]: late qt message")));
        QVERIFY(messages.at(2).endsWith(QStringLiteral("]: late stream line")));
    }

    // Runs last: the registered value stays for the rest of the process.
    // A value that cannot be put into a pattern makes every redaction raise
    // a Qt warning from inside the store, that is, a message logged while a
    // line is being formatted and written on the same thread.
    void nestedLoggingGivesNoLineAndNoDeadlock()
    {
        // The lone surrogate 0xD800 is the value that cannot be put into a pattern. Every later
        // redaction then raises a Qt warning.
        registerSensitiveValues(QJsonObject {{QStringLiteral("secret"), QString(QChar(0xD800))}});
        AppDebugStream() << "outer stream line";
        qWarning("outer qt message");
        installLogging();
        const QStringList messages = appMessages();
        // Only the two outer lines: the warnings raised while they were being written must leave
        // no record of their own.
        QCOMPARE(messages.size(), 2);
        QVERIFY(messages.at(0).endsWith(QStringLiteral("]: outer stream line")));
        QVERIFY(messages.at(1).endsWith(QStringLiteral("]: outer qt message")));
    }
};

int main(int argc, char *argv[])
{
    // These names must match the strings the test cases pass to ChildScenario::run.
    static const QHash<QString, ChildScenario::Scenario> scenarios {
        {QStringLiteral("loggingBeforeApplication"), loggingBeforeApplication},
        {QStringLiteral("loggingAfterMain"), loggingAfterMain},
    };
    // In a child started by ChildScenario::run, this runs the named scenario and returns its exit
    // code instead of running the tests.
    if (const auto code = ChildScenario::runIfRequested(argc, argv, scenarios))
        return *code;
    // The test process gets its own application object before initTestCase calls installLogging.
    QCoreApplication app(argc, argv);
    TestLogStream test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_logstream.moc"
