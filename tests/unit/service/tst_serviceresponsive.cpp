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
#include "pauseMeter.h"
#include "serviceFixture.h"
#include "transportHandshake.h"

#include "dns/appDnsProxy.h"
#include "network/networkHandler.h"

#include <optional>

using namespace Qt::Literals::StringLiterals;

namespace {

const QStringList kTags = {u"Tokyo VIP 1"_s, u"Osaka VIP 2"_s};
constexpr int kConnectWaitMs = 65000;
// The panel's answer comes after the step, so that the request is still
// under way while the step runs.
constexpr int kPanelAnswerDelayMs = 3000;
const QString kPanelHost = u"api.panel.test"_s;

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
        QVERIFY2(longestPause <= kLongestEventLoopPauseMs,
            qPrintable(u"the event loop stood still for %1 ms during the %2 step with a panel "
                       u"request in flight through the transport; at most %3 ms are allowed"_s
                           .arg(longestPause)
                           .arg(step)
                           .arg(kLongestEventLoopPauseMs)));
    }
};

QTEST_GUILESS_MAIN(TestServiceResponsive)
#include "tst_serviceresponsive.moc"
