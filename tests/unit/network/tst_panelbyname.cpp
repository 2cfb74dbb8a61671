#include "dns/appDnsProxy.h"
#include "fakeDnsServer.h"
#include "network/apiClient.h"
#include "network/apiPaths.h"
#include "network/remoteConfig.h"
#include "testPanel.h"
#include "transportHandshake.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>

#include <optional>

// A start as the client makes it, with host names instead of addresses: the
// configuration host and the API endpoint are names that only the client's
// own resolver knows (a fake DNS server), reached through the local SOCKS5
// transport over TLS.
class TestPanelByName : public QObject {
    Q_OBJECT

private:
    FakeDnsServer m_dns;
    TestPanel m_configHost {TestPanel::Transport::Https, QHostAddress(QStringLiteral("127.0.0.2"))};
    TestPanel m_api {TestPanel::Transport::Https, QHostAddress(QStringLiteral("127.0.0.3"))};

    static NetworkRequest siteConfigRequest()
    {
        NetworkRequest request;
        request.method = "GET";
        request.url = QUrl(apiSiteConfigUrl);
        return request;
    }

private slots:
    void initTestCase()
    {
        QCoreApplication::setOrganizationName(QStringLiteral("korvanta"));
        QCoreApplication::setApplicationName(QStringLiteral("korvanta"));
        QVERIFY(m_dns.listen());
        FakeDnsServer::Answer config;
        config.records = {
            DnsTestRecord::a(QStringLiteral("config.panel.test"), QStringLiteral("127.0.0.2"))};
        m_dns.setAnswer(QStringLiteral("config.panel.test"), 1, config);
        FakeDnsServer::Answer api;
        api.records = {
            DnsTestRecord::a(QStringLiteral("api.panel.test"), QStringLiteral("127.0.0.3"))};
        m_dns.setAnswer(QStringLiteral("api.panel.test"), 1, api);

        QVERIFY2(m_configHost.listen(), qPrintable(m_configHost.errorText()));
        QVERIFY2(m_api.listen(), qPrintable(m_api.errorText()));
        const QString apiEndpoint = QStringLiteral("api.panel.test:%1").arg(m_api.port());
        m_configHost.setRoute("GET", "/korvanta.json",
            PanelResponse::json(
                QJsonObject {{QStringLiteral("api_domains"), QJsonArray {apiEndpoint}}}));
        m_api.setRoute("GET", "/v1/common/site/config",
            PanelResponse::json(QJsonObject {{QStringLiteral("code"), 200},
                {QStringLiteral("msg"), QStringLiteral("success")}}));

        qputenv("KORVANTA_TEST_DNS_SERVERS", m_dns.entry().toUtf8());
        qputenv("KORVANTA_TEST_CA_FILE", TestPanel::caFile().toUtf8());
        qputenv("KORVANTA_TEST_CONFIG_HOSTS",
            QStringLiteral("config.panel.test:%1").arg(m_configHost.port()).toUtf8());

        // Start-up order: the transport listens before the HTTP layer exists.
        AppDnsResolver::Options options = AppDnsResolver::defaultOptions();
        options.systemFallback = false;
        QTest::ignoreMessage(QtInfoMsg,
            "[Network][DNS]: app resolver initialized (primary/secondary IPv4 and IPv6)");
        AppDnsProxy *proxy =
            AppDnsProxy::startApplicationInstance(QCoreApplication::instance(), options);
        QVERIFY(proxy && proxy->isListening());
    }

    void cleanup()
    {
        tunnelActive = false;
        routeRecoveryDeadline = 0;
    }

    void panelRequestFindsItsEndpointsByName()
    {
        const NetworkResult result = ApiClient::sendBlocking(siteConfigRequest());
        QCOMPARE(result.json().object().value(QStringLiteral("msg")).toString(),
            QStringLiteral("success"));
        QCOMPARE(m_configHost.requestCount("/korvanta.json"), 1);
        QCOMPARE(m_api.requestCount("/v1/common/site/config"), 1);
        QCOMPARE(m_api.requests().first().header("Host"),
            QStringLiteral("api.panel.test:%1").arg(m_api.port()).toLatin1());
        QCOMPARE(m_dns.questionCount(QStringLiteral("config.panel.test"), 1), 1);
        QCOMPARE(m_dns.questionCount(QStringLiteral("api.panel.test"), 1), 1);
    }

    // A request on a manager of its own, made after a tunnel change, still
    // resolves through the transport, and the change emptied the cached
    // answers so the name is asked again.
    void requestAfterATunnelChangeResolvesAfresh()
    {
        QVERIFY(!tunnelActive.exchange(true));
        NetworkHandler::abortInFlightRequests();
        NetworkHandler::clearConnectionCaches();
        raiseRouteRecoveryDeadline();

        const NetworkResult result = ApiClient::sendBlocking(siteConfigRequest());
        QVERIFY(!result.error);
        QCOMPARE(m_api.requestCount("/v1/common/site/config"), 2);
        QCOMPARE(m_api.requests().last().header("Connection"), QByteArray("close"));
        QCOMPARE(m_dns.questionCount(QStringLiteral("api.panel.test"), 1), 2);
    }

    // Emptying the caches takes nothing away from a request under way: it
    // ends with its answer, whether the caches are emptied once it is out or
    // while its TLS handshake waits for this thread (where emptying them by
    // ending the manager's network thread would wait for that thread, which
    // waits for this one).
    void requestUnderWayOutlivesEmptiedCaches_data()
    {
        QTest::addColumn<bool>("atHandshake");
        QTest::newRow("request sent") << false;
        QTest::newRow("handshake waiting for this thread") << true;
    }
    void requestUnderWayOutlivesEmptiedCaches()
    {
        QFETCH(bool, atHandshake);
        // A new connection, whose handshake can be caught.
        NetworkHandler::clearConnectionCaches();
        m_api.setRoute("GET", "/slow", PanelResponse::text("slow answer").withDelay(300));
        NetworkRequest request;
        request.method = "GET";
        request.url = QUrl(QStringLiteral("https://api.panel.test:%1/slow").arg(m_api.port()));
        // Far beyond the answer's delay, and short enough that a dropped
        // request shows here as its time-out.
        request.transferTimeoutMs = 5000;
        std::optional<NetworkResult> result;
        QObject context;
        NetworkHandler::instance()->dispatch(
            request, &context, [&result](const NetworkResult &answer) { result = answer; });
        if (atHandshake) {
            QVERIFY(runAtTransportHandshake(AppDnsProxy::applicationInstance(),
                &NetworkHandler::clearConnectionCaches, 20000));
        } else {
            QSignalSpy received(&m_api, &TestPanel::requestReceived);
            QVERIFY(received.wait(20000));
            NetworkHandler::clearConnectionCaches();
        }
        QTRY_VERIFY_WITH_TIMEOUT(result.has_value(), 20000);
        QVERIFY2(!result->error, result->error ? result->error->message.constData() : "");
        QCOMPARE(result->body, QByteArray("slow answer"));
    }
};

QTEST_GUILESS_MAIN(TestPanelByName)
#include "tst_panelbyname.moc"
