// The proxy core's entry points as the service reaches them through the core
// process, run once per build of the fake core (KORVANTA_FAKE_CORE_VARIANT
// names the build that the core process loads): the full set of exports,
// and builds without singbox_status, singbox_free_string or
// singbox_start_config.
#include "childScenario.h"
#include "fakeClashApi.h"
#include "fakeCoreControl.h"
#include "serviceFixture.h"

#include "service/coreConnection.h"
#include "service/nativeCore.h"

#include <QCryptographicHash>
#include <QFile>

using namespace Qt::Literals::StringLiterals;

namespace {

QString variant()
{
    return qEnvironmentVariable("KORVANTA_FAKE_CORE_VARIANT", u"full"_s);
}

// The build of the fake core that the core process loads.
QString loadedCorePath()
{
    return qEnvironmentVariable("KORVANTA_TEST_CORE_LIBRARY");
}

QString sha256Of(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromLatin1(QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256).toHex());
}

// No core process can be started at first, then one can (as the service
// starts a new one for the next connection): exit 0 when the record said why
// it had none, offered a stop all along that had nothing to stop, and was
// built from the core process once one answered.
int recordWithoutCoreProcess(int argc, char **argv, const QStringList &)
{
    QCoreApplication app(argc, argv);
    const QByteArray program = qgetenv("KORVANTA_TEST_CORE_PROGRAM");
    qputenv("KORVANTA_TEST_CORE_PROGRAM", "/nonexistent/korvanta-core");
    {
        const DesktopNativeApi &api = desktopNativeApi();
        if (!api.loadError.contains(u"cannot be started"_s) || api.startConfig || api.status)
            return 10;
        if (!api.stop || !takeNativeString(api.stop(), u"null"_s).isEmpty())
            return 11;
        QString error;
        if (queryNativeStatus(error) != NativeFailed || error != api.loadError)
            return 12;
    }
    qputenv("KORVANTA_TEST_CORE_PROGRAM", program);
    QString error;
    if (!CoreConnection::instance().begin(std::nullopt, &error))
        return 13;
    const DesktopNativeApi &api = desktopNativeApi();
    return api.loadError.isEmpty() && api.startConfig && api.status && api.stop ? 0 : 14;
}

} // namespace

class TestServiceNative : public QObject {
    Q_OBJECT

    FakeCore m_core;
    AppLog m_log;

private slots:
    void initTestCase() { ServiceFixture::setUpProcess(); }
    void init() { m_core.reset(); }

    // The first use describes the library file once, with the hash of the
    // very file that was loaded and the exports found in it.
    void describesTheLibraryOnce()
    {
        m_log.take();
        const DesktopNativeApi &api = desktopNativeApi();
        desktopNativeApi();
        // The line comes once the library's hash is taken, off this thread.
        QStringList lines;
        QStringList artifacts;
        const auto collect = [&] {
            for (const QString &line : m_log.take()) {
                lines << line;
                if (line.startsWith(u"[Service][NativeArtifact]: "_s))
                    artifacts << line;
            }
            return artifacts.size();
        };
        QTRY_COMPARE(collect(), 1);
        desktopNativeApi();
        QTest::qWait(50);
        QCOMPARE(collect(), 1);
        const QJsonObject described =
            QJsonDocument::fromJson(artifacts.first().section(u": "_s, 1).toUtf8()).object();
        const QString path = loadedCorePath();
        QVERIFY2(path.contains(u"/fakeCore/"_s + variant() + u"/"_s), qPrintable(path));
        QCOMPARE(described.value(u"path"_s).toString(), path);
        QCOMPARE(described.value(u"exists"_s).toBool(), true);
        QCOMPARE(described.value(u"sha256"_s).toString(), sha256Of(path));
        QCOMPARE(described.value(u"startExport"_s).toBool(), variant() != u"nostartconfig"_s);
        QCOMPARE(described.value(u"stopExport"_s).toBool(), true);
        QCOMPARE(described.value(u"statusExport"_s).toBool(), variant() != u"nostatus"_s);
        QCOMPARE(described.value(u"freeStringExport"_s).toBool(), variant() != u"nofree"_s);
        QCOMPARE(described.contains(u"loadError"_s), variant() == u"nostartconfig"_s);
        QCOMPARE(api.loadError.isEmpty(), variant() != u"nostartconfig"_s);
        const bool legacyLine = lines.contains(
            u"[Service][Native]: Loaded sing-box has no lifecycle status export; using legacy "
            "Clash-only readiness. Asynchronous startup errors may be available only in native "
            "files. Empty start return or empty kernel/stderr logs are not proof of native startup "
            "success."_s);
        QCOMPARE(legacyLine, variant() == u"nostatus"_s);
    }

    void statusCodes_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("fill");
        QTest::addColumn<int>("expectedCode");
        QTest::addColumn<QString>("expectedError");
        QTest::newRow("stopped, stray text") << 0 << u"ignored"_s << false << 0 << QString();
        QTest::newRow("starting") << 1 << QString() << false << 1 << QString();
        QTest::newRow("running") << 2 << QString() << false << 2 << QString();
        QTest::newRow("stopping") << 3 << QString() << false << 3 << QString();
        QTest::newRow("failed with text") << 4 << u"tun: operation not permitted"_s << false << 4
                                          << u"tun: operation not permitted"_s;
        QTest::newRow("failed without text") << 4 << QString() << false << 4
                                             << u"sing-box failed to start"_s;
        QTest::newRow("code 7") << 7 << QString() << false << 4
                                << u"sing-box returned an unknown lifecycle state: 7"_s;
        QTest::newRow("code -2") << -2 << QString() << false << 4
                                 << u"sing-box returned an unknown lifecycle state: -2"_s;
        QTest::newRow("unterminated text") << 4 << QString() << true << 4 << QString(4095, u'x');
    }
    void statusCodes()
    {
        QFETCH(int, code);
        QFETCH(QString, text);
        QFETCH(bool, fill);
        QFETCH(int, expectedCode);
        QFETCH(QString, expectedError);
        fakecore_set_state(code);
        fakecore_set_status_error(text.toUtf8().constData());
        fakecore_set_status_fill(fill ? 1 : 0);
        QString error = u"left over"_s;
        const int result = queryNativeStatus(error);
        if (variant() == u"nostartconfig"_s) {
            QCOMPARE(result, 4);
            QCOMPARE(error, desktopNativeApi().loadError);
        } else if (variant() == u"nostatus"_s) {
            QCOMPARE(result, -1);
            QVERIFY(error.isEmpty());
        } else {
            QCOMPARE(result, expectedCode);
            QCOMPARE(error, expectedError);
        }
    }

    // Strings of the core are released through it when it can release
    // them; a null string is never handed to it.
    void returnedStrings()
    {
        QCOMPARE(takeNativeString(nullptr, u"nothing"_s), u"nothing"_s);
        QCOMPARE(fakecore_calls("free_string"), 0);

        fakecore_set_stop_return(FAKECORE_RETURN_TEXT, "still running");
        QCOMPARE(takeNativeString(desktopNativeApi().stop(), u"nothing"_s), u"still running"_s);
        const bool canRelease = variant() != u"nofree"_s;
        QCOMPARE(fakecore_calls("free_string"), canRelease ? 1 : 0);
        QCOMPARE(fakecore_live_strings(), canRelease ? 0 : 1);
    }

    // A connection with this build: what the diagnostics report, and how a
    // start ends.
    void connection()
    {
        ServiceFixture fixture;
        QVERIFY(fixture.signIn());
        service *connection = fixture.createService();
        const QString url = fixture.subscriptionUrl(u"alpha"_s);
        QVERIFY(fixture.selectRoutes(url, {u"Tokyo VIP 1"_s}));
        ServiceSignals seen(connection);
        fixture.log.take();
        connection->ToggleConnection();

        if (variant() == u"nostartconfig"_s) {
            QCOMPARE(seen.failures, QStringList({desktopNativeApi().loadError}));
            QVERIFY(!connection->connectionTransitionActive());
            const QList<QJsonObject> events = connectionEvents(fixture.log.take());
            QCOMPARE(events.first().value(u"native"_s).toObject().value(u"reporting"_s).toString(),
                u"native_loader"_s);
            QVERIFY(eventsNamed(events, u"native_start_call"_s).isEmpty());
            return;
        }
        QTRY_VERIFY_WITH_TIMEOUT(connection->isConnected(), 65000);
        connection->ToggleConnection();
        QVERIFY(!connection->isConnected());
        QVERIFY(!connection->connectionTransitionActive());
        const QList<QJsonObject> events = connectionEvents(fixture.log.take());
        QCOMPARE(eventsNamed(events, u"stop_attempt"_s).size(), 1);
        const QJsonObject finished = eventsNamed(events, u"startup_finished"_s).first();
        const QJsonObject native = events.first().value(u"native"_s).toObject();
        if (variant() == u"nostatus"_s) {
            QCOMPARE(finished.value(u"reason"_s).toString(),
                u"selector_ready_legacy_native_status_unavailable"_s);
            QCOMPARE(native,
                QJsonObject({{u"reporting"_s, u"legacy_clash_only"_s}, {u"state"_s, u"unavailable"_s}}));
        } else {
            QCOMPARE(finished.value(u"reason"_s).toString(), u"native_and_selector_ready"_s);
            QCOMPARE(native.value(u"reporting"_s).toString(), u"singbox_status"_s);
        }
    }

    // Without a core process the record says why, and is built from the
    // next one that answers; its stop is there throughout.
    void recordWithoutCoreProcess()
    {
        if (variant() != u"full"_s)
            QSKIP("the record of the full set of exports is the one checked");
        const ChildScenario::Result child = ChildScenario::run(u"recordWithoutCoreProcess"_s);
        QVERIFY2(child.finished && child.exitCode == 0,
            qPrintable(u"exit %1: %2"_s.arg(child.exitCode).arg(
                QString::fromLocal8Bit(child.standardError))));
    }
};

int main(int argc, char *argv[])
{
    static const QHash<QString, ChildScenario::Scenario> scenarios {
        {u"recordWithoutCoreProcess"_s, recordWithoutCoreProcess},
    };
    if (const auto code = ChildScenario::runIfRequested(argc, argv, scenarios))
        return *code;
    QCoreApplication app(argc, argv);
    TestServiceNative test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_servicenative.moc"
