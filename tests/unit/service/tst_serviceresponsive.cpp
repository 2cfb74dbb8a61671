// The window keeps running while the connection service works: connecting,
// switching the route and disconnecting empty the network caches, and none
// of them may hold the event loop while a panel request through the local
// SOCKS5 transport needs it. The request is caught at the moment its TLS
// handshake waits for the main thread, which is when waiting for Qt's network
// thread used to freeze the window for five seconds.
#include "fakeClashApi.h"
#include "dnsTestHelpers.h"
#include "fakeCoreControl.h"
#include "fakeDnsServer.h"
#include "serviceFixture.h"
#include "transportHandshake.h"

#include "dns/appDnsProxy.h"
#include "network/networkHandler.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTimer>

#include <optional>

using namespace Qt::Literals::StringLiterals;

namespace {

const QStringList kTags = {u"Tokyo VIP 1"_s, u"Osaka VIP 2"_s};
constexpr int kConnectWaitMs = 65000;
// What the window must keep to: no pause of the event loop longer than this
// while a connection changes. The sanitizer build does the same work several
// times slower; the frozen window this guards against stood still for 5 s.
#ifdef __SANITIZE_ADDRESS__
constexpr qint64 kLongestPauseMs = 300;
#else
constexpr qint64 kLongestPauseMs = 100;
#endif
constexpr int kTickMs = 10;
// The panel's answer comes after the step, so that the request is still
// under way while the step runs.
constexpr int kPanelAnswerDelayMs = 3000;
const QString kPanelHost = u"api.panel.test"_s;

// How long the calling thread has waited for a processor while it could
// run, in nanoseconds, from the kernel's scheduler statistics; 0 where the
// kernel keeps none.
qint64 processorWaitNs()
{
    QFile file(u"/proc/thread-self/schedstat"_s);
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = file.readAll().simplified().split(' ');
    return fields.size() >= 2 ? fields.at(1).toLongLong() : 0;
}

// The longest pause between the ticks of a precise timer, measured from
// start() to stop(). Time the main thread spent ready to run but waiting for
// a processor is not counted: on a busy machine that is the machine's
// doing; a wait of the event loop for something (a thread, a lock) is not.
class PauseMeter {
public:
    PauseMeter()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(kTickMs);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { tick(); });
    }
    void start()
    {
        m_clock.start();
        m_last = 0;
        m_lastWait = processorWaitNs();
        m_longest = 0;
        m_timer.start();
    }
    qint64 stop()
    {
        tick();
        m_timer.stop();
        return m_longest / 1000000;
    }

private:
    void tick()
    {
        const qint64 now = m_clock.nsecsElapsed();
        const qint64 wait = processorWaitNs();
        m_longest = std::max(m_longest, now - m_last - (wait - m_lastWait));
        m_last = now;
        m_lastWait = wait;
    }

    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    qint64 m_lastWait = 0;
    qint64 m_longest = 0;
};

} // namespace

class TestServiceResponsive : public QObject {
    Q_OBJECT

    FakeDnsServer m_dns;
    FakeCore m_core;
    std::unique_ptr<ServiceFixture> m_fixture;

private slots:
    void initTestCase()
    {
        ServiceFixture::setUpProcess();
        // The panel by name, as the client reaches it: the name is known only
        // to the client's own resolver, so the request goes through the
        // transport. The transport listens before the HTTP layer exists, as
        // at start-up.
        QVERIFY(m_dns.listen());
        FakeDnsServer::Answer panel;
        panel.records = {DnsTestRecord::a(kPanelHost, u"127.0.0.1"_s)};
        m_dns.setAnswer(kPanelHost, 1, panel);
        QTest::ignoreMessage(QtInfoMsg,
            "[Network][DNS]: app resolver initialized (primary/secondary IPv4 and IPv6)");
        AppDnsProxy *proxy = AppDnsProxy::startApplicationInstance(
            QCoreApplication::instance(), fakeServerOptions({&m_dns}));
        QVERIFY(proxy && proxy->isListening());
    }

    void init()
    {
        m_core.reset();
        // Each step starts from an idle client whose requests share the
        // shared manager again.
        tunnelActive = false;
        routeRecoveryDeadline = 0;
    }

    void cleanup()
    {
        if (m_fixture && m_fixture->connection) {
            m_fixture->connection->forceDisconnect(u"test_cleanup"_s);
            QVERIFY(QTest::qWaitFor(
                [&] { return !m_fixture->connection->connectionTransitionActive(); }, 15000));
        }
        m_fixture.reset();
    }

    void eventLoopKeepsRunning_data()
    {
        QTest::addColumn<QString>("step");
        QTest::newRow("connect") << u"connect"_s;
        QTest::newRow("switch") << u"switch"_s;
        QTest::newRow("disconnect") << u"disconnect"_s;
    }
    void eventLoopKeepsRunning()
    {
        QFETCH(QString, step);
        m_fixture = std::make_unique<ServiceFixture>();
        service *connection = m_fixture->createSelectedService(kTags);
        QVERIFY(connection);
        if (step != u"connect") {
            connection->ToggleConnection();
            QTRY_VERIFY_WITH_TIMEOUT(connection->isConnected(), kConnectWaitMs);
        }

        TestPanel &panel = m_fixture->session->panel;
        panel.setRoute("GET", "/refresh", PanelResponse::text("fresh").withDelay(kPanelAnswerDelayMs));
        NetworkRequest request;
        request.method = "GET";
        request.url = QUrl(u"https://%1:%2/refresh"_s.arg(kPanelHost).arg(panel.port()));
        std::optional<NetworkResult> result;
        NetworkHandler::instance()->dispatch(
            request, this, [&result](const NetworkResult &answer) { result = answer; });

        PauseMeter meter;
        const auto runStep = [&] {
            meter.start();
            if (step == u"connect")
                connection->ToggleConnection();
            else if (step == u"switch")
                QVERIFY(connection->selectProxy(kTags.at(1)));
            else
                connection->ToggleConnection();
        };
        QVERIFY2(runAtTransportHandshake(AppDnsProxy::applicationInstance(), runStep, 20000),
            "the panel request never reached its TLS handshake through the transport");

        if (step == u"connect")
            QTRY_VERIFY_WITH_TIMEOUT(connection->isConnected(), kConnectWaitMs);
        else if (step == u"switch")
            QCOMPARE(connection->selectedProxy(), kTags.at(1));
        else
            QTRY_VERIFY_WITH_TIMEOUT(
                !connection->isConnected() && !connection->connectionTransitionActive(), 15000);
        // The request is not lost: it ends, with its answer or cut off by the
        // route change, well before its own time limit.
        QTRY_VERIFY_WITH_TIMEOUT(result.has_value(), 2 * kPanelAnswerDelayMs);
        const qint64 longestPause = meter.stop();
        QVERIFY2(longestPause <= kLongestPauseMs,
            qPrintable(u"the event loop stood still for %1 ms during the %2 step with a panel "
                       u"request in flight through the transport; at most %3 ms are allowed"_s
                           .arg(longestPause)
                           .arg(step)
                           .arg(kLongestPauseMs)));
    }
};

QTEST_GUILESS_MAIN(TestServiceResponsive)
#include "tst_serviceresponsive.moc"
