// The log upload of the connection service against the test panel: failover
// over the log-upload endpoints, the answers that end it, the account named
// in the headers, and the archive that arrives; and the core's last lines in
// the sealed log at quit and in the archive.
#include "childScenario.h"
#include "fakeCoreControl.h"
#include "logTestKey.h"
#include "serviceFixture.h"

#include "logger/encryptedLogStore.h"
#include "logger/logStream.h"
#include "logger/nativeLogCapture.h"
#include "network/endpointPool.h"
#include "network/remoteConfig.h"
#include "service/nativeCore.h"
#include "utils/logArchive.h"

#include <QDir>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <algorithm>

using namespace Qt::Literals::StringLiterals;

namespace {

constexpr int kUploadWaitMs = 20000;
const QStringList kLogFiles = {u"log.txt.enc"_s, u"kernel.log.enc"_s, u"stdout.log.enc"_s,
    u"stderr.log.enc"_s};

QByteArray gunzip(const QByteArray &gz)
{
    QProcess process;
    process.start(u"gzip"_s, {u"-dc"_s});
    process.write(gz);
    process.closeWriteChannel();
    process.waitForFinished(30000);
    return process.readAllStandardOutput();
}

// The members of an uncompressed ustar archive, names and contents in order.
QList<QPair<QString, QByteArray>> tarEntries(const QByteArray &tar)
{
    QList<QPair<QString, QByteArray>> entries;
    for (qsizetype at = 0; at + 512 <= tar.size();) {
        const QByteArray header = tar.mid(at, 512);
        if (header == QByteArray(512, '\0'))
            break;
        const qint64 size = header.mid(124, 11).toLongLong(nullptr, 8);
        entries.append({QString::fromUtf8(header.left(100).constData()), tar.mid(at + 512, size)});
        at += 512 + (size + 511) / 512 * 512;
    }
    return entries;
}

QStringList tarMembers(const QByteArray &tar)
{
    QStringList names;
    for (const auto &entry : tarEntries(tar))
        names << entry.first;
    return names;
}

// The encrypted log files (and their rotated copies) now in the log folder.
QStringList logFilesOnDisk()
{
    QStringList present;
    for (const QString &name : kLogFiles)
        for (const QString &candidate : {name + u".1"_s, name})
            if (QFile::exists(logStore().directory + u'/' + candidate))
                present << candidate;
    present.sort();
    return present;
}

const QString kCoreWarning = u"WARN the core writes this as it stops"_s;

// A client whose core writes a warning while it stops, right before the quit
// flush ("quit") or the log archive ("archive", written to the file named
// second). The capture takes over descriptors 1 and 2 for good, hence a child
// process.
int coreWarnsAt(int argc, char **argv, const QStringList &arguments)
{
    QCoreApplication::setOrganizationName(u"korvanta"_s);
    QCoreApplication::setApplicationName(u"korvanta"_s);
    QCoreApplication app(argc, argv);
    installLogging();
    redirectStdioToLogFile();
    fakecore_reset();
    fakecore_set_stop_output(kCoreWarning.toUtf8().constData());
    const DesktopNativeApi &api = desktopNativeApi();
    if (!api.loadError.isEmpty() || !api.stop)
        return 50;
    // The stop has been answered; its warning may still be on its way, and
    // the event loop does not run before the flush.
    if (!takeNativeString(api.stop(), u"null"_s).isEmpty())
        return 51;
    if (arguments.value(0) == u"quit") {
        flushLogsAtQuit();
        return 0;
    }
    const QByteArray archive = buildLogArchive();
    QFile out(arguments.value(1));
    if (archive.isEmpty() || !out.open(QIODevice::WriteOnly) || out.write(archive) != archive.size())
        return 52;
    return 0;
}

struct Outcome {
    bool succeeded = false;
    QString reason;
    int retryAfter = -1;
};

} // namespace

class TestServiceLogUpload : public QObject {
    Q_OBJECT

    std::unique_ptr<ServiceFixture> m_fixture;

    QString endpoint(const char *path) const
    {
        return m_fixture->session->panel.origin() + QLatin1String(path);
    }

    // Two log-upload endpoints, the first pinned as the one that last worked.
    service *withEndpoints(bool byTelephone = false)
    {
        m_fixture = std::make_unique<ServiceFixture>();
        const bool signedIn = byTelephone
            ? AuthHandler::instance()->loginWithPhonePassword(
                  SessionPanel::kTelephone, SessionPanel::kPassword)
            : m_fixture->signIn();
        if (!signedIn)
            return nullptr;
        EndpointPool &pool = RemoteConfig::instance()->logUploadUrls();
        pool.setEndpoints({endpoint("/upload/a"), endpoint("/upload/b")});
        pool.markSuccess(endpoint("/upload/a"));
        return m_fixture->createService();
    }

    Outcome upload(service *connection)
    {
        QSignalSpy succeeded(connection, &service::logUploadSucceeded);
        QSignalSpy failed(connection, &service::logUploadFailed);
        connection->uploadLogs();
        if (!QTest::qWaitFor([&] { return !connection->isUploadingLogs(); }, kUploadWaitMs))
            return {};
        Outcome outcome;
        outcome.succeeded = succeeded.size() == 1;
        if (failed.size() == 1) {
            outcome.reason = failed.first().at(0).toString();
            outcome.retryAfter = failed.first().at(1).toInt();
        }
        return outcome;
    }

private slots:
    void initTestCase() { ServiceFixture::setUpProcess(); }
    void cleanup() { m_fixture.reset(); }

    // The first endpoint's answer decides unless it is a gateway error.
    void answers_data()
    {
        QTest::addColumn<int>("firstStatus");
        QTest::addColumn<bool>("succeeded");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<int>("retryAfter");
        QTest::addColumn<int>("secondTried");
        QTest::newRow("accepted") << 200 << true << QString() << -1 << 0;
        QTest::newRow("503, then the second endpoint") << 503 << true << QString() << -1 << 1;
        QTest::newRow("rate limited") << 429 << false << u"rate_limited"_s << 120 << 0;
        QTest::newRow("unauthorised") << 401 << false << u"failed"_s << 0 << 0;
        QTest::newRow("too large") << 413 << false << u"failed"_s << 0 << 0;
    }
    void answers()
    {
        QFETCH(int, firstStatus);
        QFETCH(bool, succeeded);
        QFETCH(QString, reason);
        QFETCH(int, retryAfter);
        QFETCH(int, secondTried);
        service *connection = withEndpoints();
        QVERIFY(connection);
        TestPanel &panel = m_fixture->session->panel;
        panel.setRoute("PUT", "/upload/a",
            PanelResponse::empty(firstStatus).withHeader("Retry-After", "120"));
        panel.setRoute("PUT", "/upload/b", PanelResponse::empty(200));
        AppDebugStream() << "[Test] something to upload";

        QSignalSpy uploading(connection, &service::isUploadingLogsChanged);
        const Outcome outcome = upload(connection);
        QCOMPARE(outcome.succeeded, succeeded);
        QCOMPARE(outcome.reason, reason);
        QCOMPARE(outcome.retryAfter, retryAfter);
        QCOMPARE(uploading.size(), 2);
        QCOMPARE(panel.requests("/upload/a").size(), 1);
        QCOMPARE(panel.requests("/upload/b").size(), secondTried);

        // The archive as it arrived: no content type, the files on disk as
        // its members.
        const PanelRequest sent = panel.requests().last();
        QCOMPARE(sent.method, QByteArray("PUT"));
        QVERIFY(sent.header("content-type").isEmpty());
        const QStringList members = tarMembers(gunzip(sent.body));
        QVERIFY(members.contains(u"log.txt.enc"_s));
        QStringList sortedMembers = members;
        sortedMembers.sort();
        QCOMPARE(sortedMembers, logFilesOnDisk());
    }

    // Exactly one identity: the telephone when the account has one.
    void identityHeaders_data()
    {
        QTest::addColumn<bool>("byTelephone");
        QTest::newRow("e-mail account") << false;
        QTest::newRow("telephone account (also labelled by e-mail)") << true;
    }
    void identityHeaders()
    {
        QFETCH(bool, byTelephone);
        service *connection = withEndpoints(byTelephone);
        QVERIFY(connection);
        QVERIFY(!AuthHandler::instance()->userEmail().isEmpty());
        m_fixture->session->panel.setRoute("PUT", "/upload/a", PanelResponse::empty(200));
        QVERIFY(upload(connection).succeeded);
        const PanelRequest sent = m_fixture->session->panel.requests("/upload/a").last();
        if (byTelephone) {
            QCOMPARE(sent.header("X-Auth-Phone"), SessionPanel::kTelephone.toUtf8());
            QCOMPARE(sent.header("X-Auth-Phone-Area"), QByteArray("86"));
            QVERIFY(sent.header("X-Auth-Email").isEmpty());
        } else {
            QCOMPARE(sent.header("X-Auth-Email"), SessionPanel::kEmail.toUtf8());
            QVERIFY(sent.header("X-Auth-Phone").isEmpty());
            QVERIFY(sent.header("X-Auth-Phone-Area").isEmpty());
        }
    }

    // Nothing to send or nobody to name: the flag goes up and down within
    // the call, then the failure; no request. A second call while an upload
    // runs does nothing.
    void endsBeforeSending()
    {
        service *connection = withEndpoints();
        QVERIFY(connection);
        TestPanel &panel = m_fixture->session->panel;
        panel.setRoute("PUT", "/upload/a", PanelResponse::empty(200).withDelay(500));

        QSignalSpy uploading(connection, &service::isUploadingLogsChanged);
        QSignalSpy failed(connection, &service::logUploadFailed);
        connection->uploadLogs();
        QVERIFY(connection->isUploadingLogs());
        connection->uploadLogs();
        QCOMPARE(uploading.size(), 1);
        QTRY_VERIFY_WITH_TIMEOUT(!connection->isUploadingLogs(), kUploadWaitMs);
        QCOMPARE(panel.requests("/upload/a").size(), 1);
        uploading.clear();

        AuthHandler::instance()->logout();
        connection->uploadLogs();
        QCOMPARE(uploading.size(), 2);
        QCOMPARE(failed.size(), 1);
        QCOMPARE(failed.last().at(0).toString(), u"not_logged_in"_s);

        // An empty log folder; nothing is logged between here and the check.
        for (const QString &name : logFilesOnDisk())
            QVERIFY(QFile::remove(logStore().directory + u'/' + name));
        connection->uploadLogs();
        QCOMPARE(uploading.size(), 4);
        QCOMPARE(failed.size(), 2);
        QCOMPARE(failed.last().at(0).toString(), u"no_logs"_s);
        QCOMPARE(failed.last().at(1).toInt(), 0);
        QCOMPARE(panel.requests("/upload/a").size(), 1);
    }

    // A warning the core writes just before the quit or the log archive is
    // in the sealed log: the flush takes the lines still on their way from
    // the core process.
    void coreLinesReachTheSealedLog_data()
    {
        QTest::addColumn<QString>("moment");
        QTest::newRow("quit") << u"quit"_s;
        QTest::newRow("log archive") << u"archive"_s;
    }
    void coreLinesReachTheSealedLog()
    {
        QFETCH(QString, moment);
        QTemporaryDir home;
        QVERIFY(home.isValid());
        const QString archivePath = home.filePath(u"archive.gz"_s);
        const ChildScenario::Result child = ChildScenario::run(u"coreWarnsAt"_s,
            {moment, archivePath}, ChildScenario::withDataHome(home.path()));
        QVERIFY2(child.finished && child.exitCode == 0,
            qPrintable(u"exit %1: %2"_s.arg(child.exitCode).arg(
                QString::fromLocal8Bit(child.standardError))));

        // The archive holds the log files as they were when it was packed.
        QString stderrLog = home.filePath(u"korvanta/korvanta/stderr.log.enc"_s);
        if (moment == u"archive") {
            QFile archive(archivePath);
            QVERIFY(archive.open(QIODevice::ReadOnly));
            QByteArray member;
            for (const auto &entry : tarEntries(gunzip(archive.readAll())))
                if (entry.first == u"stderr.log.enc")
                    member = entry.second;
            stderrLog = home.filePath(u"packed-stderr.log.enc"_s);
            QFile packed(stderrLog);
            QVERIFY(packed.open(QIODevice::WriteOnly) && packed.write(member) == member.size());
        }
        const QStringList messages = LogTestKey::messagesOf(stderrLog);
        QVERIFY2(std::any_of(messages.cbegin(), messages.cend(),
                     [](const QString &message) { return message.endsWith(kCoreWarning); }),
            qPrintable(u"no record ends with \"%1\" among:\n%2"_s.arg(kCoreWarning,
                messages.join(u'\n'))));
    }
};

int main(int argc, char *argv[])
{
    static const QHash<QString, ChildScenario::Scenario> scenarios {
        {u"coreWarnsAt"_s, coreWarnsAt},
    };
    if (const auto code = ChildScenario::runIfRequested(argc, argv, scenarios))
        return *code;
    QCoreApplication app(argc, argv);
    TestServiceLogUpload test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_servicelogupload.moc"
