/*
 * Tests ApiClient against local HTTPS test panels, one endpoint each, and asserts which panel got
 * each request, what the callback received and which events were logged. Servers starts the panels
 * and records the order in which they saw requests. Outcome counts callbacks and keeps the last
 * result. factory builds a request for whatever endpoint the client picks. The tests run in the
 * order written: the first needs a process where no configuration fetch has begun, and the third
 * relies on the document the second fetched.
 */
#include "appLog.h"
#include "appSettings.h"
#include "network/apiClient.h"
#include "network/apiPaths.h"
#include "network/endpointPool.h"
#include "network/remoteConfig.h"
#include "testPanel.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkReply>
#include <QTcpServer>
#include <QTest>

#include <memory>
#include <optional>

namespace {

// Counting calls lets a test show that the callback ran exactly once, or never, not merely that a
// result exists.
struct Outcome {
    int calls = 0;
    std::optional<NetworkResult> result;

    // The lambda captures this, so the Outcome must stay alive for as long as the request can
    // still call back.
    ApiClient::Callback recorder()
    {
        return [this](const NetworkResult &r) {
            ++calls;
            result = r;
        };
    }
};

// The server closes when it goes out of scope on return, so the returned port has just been
// released and connecting to it is expected to be refused.
quint16 closedPort()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost);
    return server.serverPort();
}

ApiClient::RequestFactory factory(
    const QByteArray &method, const QByteArray &path, const QByteArray &body = {})
{
    return [method, path, body](const QString &endpoint) {
        NetworkRequest request;
        request.method = method;
        request.url = QUrl(QStringLiteral("https://") + endpoint + QString::fromLatin1(path));
        request.body = body;
        return request;
    };
}

// Several panels, one endpoint each, that record the order in which all of
// them saw requests.
class Servers {
public:
    // A panel that cannot listen aborts the whole process through qFatal, because no later
    // assertion would mean anything. Each panel's signal appends its index to the shared seen
    // list, so arrival order across all panels is kept.
    explicit Servers(
        int count, const QHostAddress &address = QHostAddress(QStringLiteral("127.0.0.1")))
    {
        for (int i = 0; i < count; ++i) {
            auto panel = std::make_unique<TestPanel>(TestPanel::Transport::Https, address);
            if (!panel->listen())
                qFatal("test panel cannot listen: %s", qPrintable(panel->errorText()));
            // The panel itself is the context object, so the connection ends when the panel is
            // destroyed. The lambda captures this, so a Servers object must not be copied or moved
            // after construction.
            QObject::connect(panel.get(), &TestPanel::requestReceived, panel.get(),
                [this, i](const PanelRequest &request) {
                    seen.append({i, request});
                });
            panels.push_back(std::move(panel));
        }
    }

    // at() throws on an index past the number of panels instead of reading out of range.
    TestPanel &operator[](int i) { return *panels.at(size_t(i)); }
    QString endpoint(int i) const { return panels.at(size_t(i))->hostPort(); }
    // The list follows panel index order, so position i in a pool built from it is panels[i].
    QStringList endpoints() const
    {
        QStringList list;
        for (const auto &panel : panels)
            list.append(panel->hostPort());
        return list;
    }
    // Requests of one method in arrival order, as panel indexes.
    QList<int> order(const QByteArray &method) const
    {
        // If panel 1 and then panel 0 saw a PUT, order("PUT") gives {1, 0}.
        QList<int> indexes;
        for (const auto &entry : seen) {
            if (entry.second.method == method)
                indexes.append(entry.first);
        }
        return indexes;
    }

    std::vector<std::unique_ptr<TestPanel>> panels;
    QList<QPair<int, PanelRequest>> seen;
};

// Each pool gets its own settings key, so an endpoint pinned and stored by one test never preloads
// the pool of another. The counter is static, so keys stay distinct across the whole run.
QString uniqueKey()
{
    static int counter = 0;
    return QStringLiteral("network/preferred/test%1").arg(++counter);
}

// Prefix that marks the API client's log lines; the rest of such a line is parsed as JSON.
constexpr auto kApiClientTag = "[Network][ApiClient]: ";

// The API client's lines logged since the last call, parsed.
QList<QJsonObject> apiClientEvents(AppLog &log)
{
    // take() drains the log, so each call sees only lines written since the previous take,
    // including the one in init(). A tagged line that is not valid JSON yields an empty object.
    QList<QJsonObject> events;
    for (const QString &line : log.take()) {
        if (line.startsWith(QLatin1String(kApiClientTag)))
            events.append(QJsonDocument::fromJson(
                line.mid(qsizetype(strlen(kApiClientTag))).toUtf8()).object());
    }
    return events;
}

// Their event names; a probe's line also names what it pinned.
QStringList apiClientEventNames(AppLog &log)
{
    QStringList names;
    for (const QJsonObject &event : apiClientEvents(log)) {
        QString name = event.value(u"event").toString();
        if (event.contains(u"pinned"))
            name += u' ' + event.value(u"pinned").toString();
        names.append(name);
    }
    return names;
}

void cutRoute()
{
    // Toggling rather than setting makes every call a change of state. Aborting the requests in
    // flight then hands them to the client as route changes. cleanup() puts the flag back to
    // false.
    tunnelActive = !tunnelActive.load();
    NetworkHandler::abortInFlightRequests();
}

} // namespace

// Sending one request over interchangeable endpoints: which endpoint gets it,
// when it moves on, and when it must not send a request a second time.
class TestApiClient : public QObject {
    Q_OBJECT

private:
    // Serves the remote configuration document. Its host and port go into the environment in
    // initTestCase, so it must be listening before that.
    TestPanel m_configHost;
    AppLog m_log;

private slots:
    // Organisation and application names are set first, because they decide the settings file that
    // is then removed, so pins stored by an earlier run are not read. Both environment variables
    // are set here, before any test sends a request.
    void initTestCase()
    {
        QCoreApplication::setOrganizationName(QStringLiteral("korvanta"));
        QCoreApplication::setApplicationName(QStringLiteral("korvanta"));
        QFile::remove(appSettings().fileName());
        qputenv("KORVANTA_TEST_CA_FILE", TestPanel::caFile().toUtf8());
        QVERIFY2(m_configHost.listen(), qPrintable(m_configHost.errorText()));
        qputenv("KORVANTA_TEST_CONFIG_HOSTS", m_configHost.hostPort().toUtf8());
    }

    // Drains the log so each test's event assertions see only its own lines.
    void init() { m_log.take(); }

    // Undoes what cutRoute changes, so the next test starts with the tunnel flag off and no
    // recovery deadline.
    void cleanup()
    {
        tunnelActive = false;
        routeRecoveryDeadline = 0;
    }

    // The refresh trigger needs a process in which no configuration fetch
    // has begun, so these two run first.
    void routeChangedFailureDoesNotRefreshTheConfiguration()
    {
        Servers api(1, QHostAddress(QStringLiteral("127.0.0.2")));
        // The hanging answer keeps the request in flight until cutRoute aborts it.
        api[0].setRoute("GET", "/v1/common/site/config", PanelResponse::hang());
        EndpointPool &pool = RemoteConfig::instance()->apiDomains();
        pool.setEndpoints({api.endpoint(0)});
        // The mark is set in advance. The check below shows that ending with route_changed leaves
        // it in place and does not count as a new failure that would fetch the configuration.
        pool.markFailure(api.endpoint(0));

        Outcome outcome;
        NetworkRequest request;
        request.method = "GET";
        request.url = QUrl(apiSiteConfigUrl);
        ApiClient::send(request, this, outcome.recorder());
        // The first cut causes one repeat, which is the second request. The second cut ends the
        // request with termination "route_changed".
        QTRY_COMPARE(api[0].requestCount(), 1);
        cutRoute();
        QTRY_COMPARE(api[0].requestCount(), 2);
        cutRoute();
        QTRY_COMPARE(outcome.calls, 1);
        QCOMPARE(outcome.result->error->termination, QStringLiteral("route_changed"));
        QVERIFY(pool.hasFailureMark(api.endpoint(0)));
        // The 100 ms pause gives any configuration refresh time to start before the config host's
        // count is checked.
        QTest::qWait(100);
        QCOMPARE(m_configHost.requestCount(), 0);
        QVERIFY(!RemoteConfig::instance()->lastFetch().isValid());
    }

    void failureOfEveryApiEndpointRefreshesTheConfiguration()
    {
        // The document names only a version URL and no API endpoint, which is why the next test
        // finds the pool empty.
        m_configHost.setRoute("GET", "/korvanta.json",
            PanelResponse::json(QJsonObject {{QStringLiteral("version_url"),
                QStringLiteral("https://v.example.invalid/v.json")}}));
        const QString deadEndpoint = QStringLiteral("127.0.0.1:%1").arg(closedPort());
        RemoteConfig::instance()->apiDomains().setEndpoints({deadEndpoint});

        bool configFetchedBeforeCallback = false;
        NetworkRequest request;
        request.method = "GET";
        request.url = QUrl(apiSiteConfigUrl);
        Outcome outcome;
        // The callback samples lastFetch at the moment it runs. This proves the configuration
        // fetch completed before the failed result was delivered, not merely at some later point.
        ApiClient::send(request, this, [&](const NetworkResult &result) {
            configFetchedBeforeCallback = RemoteConfig::instance()->lastFetch().isValid();
            outcome.recorder()(result);
        });
        QTRY_COMPARE(outcome.calls, 1);
        // Only endpoint is the closed port, so the result carries a refused connection.
        QCOMPARE(outcome.result->error->qtErrorCode, int(QNetworkReply::ConnectionRefusedError));
        QVERIFY(configFetchedBeforeCallback);
        // The config host is asked exactly once for the document.
        QTRY_COMPARE(m_configHost.requestCount("/korvanta.json"), 1);

        // A second failure so soon after that fetch asks for none.
        Outcome again;
        // Same failing request again; the config host's count must stay at one even after the
        // pause.
        ApiClient::send(request, this, again.recorder());
        QTRY_COMPARE(again.calls, 1);
        QTest::qWait(100);
        QCOMPARE(m_configHost.requestCount("/korvanta.json"), 1);
    }

    // The document applied above named no API endpoint.
    void emptyApiPoolReportsNoEndpointsFromTheEventLoop()
    {
        RemoteConfig::instance()->apiDomains().setEndpoints({});
        // Waits until the fetch started by the previous test has been recorded, so this test
        // depends on running after it.
        QTRY_VERIFY(RemoteConfig::instance()->lastFetch().isValid());
        NetworkRequest request;
        request.method = "GET";
        request.url = QUrl(apiSiteConfigUrl);
        Outcome outcome;
        ApiClient::send(request, this, outcome.recorder());
        // Zero straight after send shows the callback is never run from inside send; it arrives
        // later from the event loop.
        QCOMPARE(outcome.calls, 0);
        QTRY_COMPARE(outcome.calls, 1);
        QVERIFY(outcome.result->error);
        // The code, message, empty request id and false requestSent together describe a request
        // that never went out.
        QCOMPARE(outcome.result->error->qtErrorCode, 99);
        QCOMPARE(QByteArray(outcome.result->error->what()), QByteArray("No endpoints configured"));
        QVERIFY(outcome.result->requestId.isEmpty());
        QVERIFY(!outcome.result->requestSent);

        // The blocking form reports the same condition by throwing NetworkError. Its user message
        // is checked here, not its internal text.
        try {
            ApiClient::sendBlocking(request);
            QFAIL("no exception");
        } catch (const NetworkError &error) {
            QCOMPARE(error.userMessage(), QStringLiteral("Unable to connect to server"));
        }
    }

    // Rows cover an endpoint with its own port and an endpoint that is only a host.
    void sendPutsTheEndpointIntoThePanelUrl_data()
    {
        QTest::addColumn<bool>("endpointHasPort");
        QTest::newRow("host and port") << true;
        QTest::newRow("host only keeps the URL's port") << false;
    }

    void sendPutsTheEndpointIntoThePanelUrl()
    {
        QFETCH(bool, endpointHasPort);
        TestPanel panel;
        QVERIFY(panel.listen());
        panel.setRoute("POST", "/v1/auth/login",
            PanelResponse::json(QJsonObject {{QStringLiteral("code"), 200}}));
        // A host-only endpoint has no port, so the request URL's port, set below, must survive the
        // host substitution.
        RemoteConfig::instance()->apiDomains().setEndpoints(
            {endpointHasPort ? panel.hostPort() : QStringLiteral("127.0.0.1")});

        NetworkRequest request =
            makePostRequest(QUrl(apiLoginUrl + QStringLiteral("?lang=en#part")));
        // Body, content type and User-Agent must all reach the panel unchanged.
        request.body = R"({"email":"a@b.c"})";
        request.contentType = "application/json";
        request.headers.insert("User-Agent", "Korvanta VPN/1.6.2 (linux)");
        if (!endpointHasPort)
            request.url.setPort(panel.port());
        // Query and fragment are set on the URL; the panel sees query "lang=en" and no fragment,
        // and the Host header shows host and port.
        const NetworkResult result = ApiClient::sendBlocking(request);
        QCOMPARE(result.httpStatus, 200);
        QCOMPARE(panel.requestCount("/v1/auth/login"), 1);
        const PanelRequest seen = panel.requests().first();
        QCOMPARE(seen.query, QByteArray("lang=en"));
        QCOMPARE(seen.body, request.body);
        QCOMPARE(seen.header("Content-Type"), QByteArray("application/json"));
        QCOMPARE(seen.header("User-Agent"), QByteArray("Korvanta VPN/1.6.2 (linux)"));
        QCOMPARE(seen.header("Host"), QStringLiteral("127.0.0.1:%1").arg(panel.port()).toLatin1());
    }

    // With one endpoint there is nothing to choose between, so no probe is sent. The 503 is
    // returned as the result, and the endpoint gets a failure mark.
    void singleEndpointIsTriedOnceWithoutProbe()
    {
        Servers servers(1);
        servers[0].setRoute("GET", "/doc", PanelResponse::empty(503));
        EndpointPool pool(uniqueKey(), servers.endpoints());
        Outcome outcome;
        ApiClient::sendWithFailover(
            pool, factory("GET", "/doc"), ApiClient::isHealthy, this, outcome.recorder());
        QTRY_COMPARE(outcome.calls, 1);
        QCOMPARE(outcome.result->httpStatus, 503);
        QCOMPARE(servers[0].requestCount(), 1);
        QVERIFY(pool.hasFailureMark(servers.endpoint(0)));
    }

    // A probe asks every endpoint at once; the first answer that is not a
    // gateway failure wins, even a 404.
    void probePinsTheFirstHealthyAnswer()
    {
        // Panel 0 answers 503 at once, panel 1 answers 404 after 100 ms and panel 2 answers 200
        // after 600 ms. The 503 is a gateway failure, so panel 1's 404 is the first healthy answer
        // and wins.
        Servers servers(3);
        servers[0].setRoute("GET", "/v1/x", PanelResponse::empty(503));
        servers[1].setRoute("GET", "/v1/x", PanelResponse::empty(404).withDelay(100));
        servers[2].setRoute("GET", "/v1/x", PanelResponse::text("ok").withDelay(600));
        // Only panel 1 has a POST route, so "done" proves the POST went to the winner.
        servers[1].setRoute("POST", "/v1/x", PanelResponse::text("done"));
        const QString key = uniqueKey();
        EndpointPool pool(key, servers.endpoints());

        Outcome outcome;
        ApiClient::sendWithFailover(
            pool, factory("POST", "/v1/x", "body"), ApiClient::isHealthy, this, outcome.recorder());
        QTRY_COMPARE(outcome.calls, 1);
        QCOMPARE(outcome.result->body, QByteArray("done"));
        QCOMPARE(pool.pinnedEndpoint(), servers.endpoint(1));
        // A single event is logged: the probe, naming the endpoint it pinned.
        QCOMPARE(apiClientEventNames(m_log), QStringList {u"api_probe "_qs + servers.endpoint(1)});
        // The pin is persisted under the pool's key as the endpoint's digest, not its plain text.
        QCOMPARE(
            appSettings().value(key).toString(), EndpointPool::endpointDigest(servers.endpoint(1)));
        // Panel 0's 503 during the probe marks it as failed.
        QVERIFY(pool.hasFailureMark(servers.endpoint(0)));
        // The probe is a body-less GET to the built URL, one per endpoint.
        QCOMPARE(servers.order("GET").size(), 3);
        for (const auto &entry : std::as_const(servers.seen)) {
            if (entry.second.method == "GET")
                QVERIFY(entry.second.body.isEmpty() && entry.second.path == "/v1/x");
        }
        QCOMPARE(servers.order("POST"), QList<int> {1});

        // The pin is trusted from now on: no second probe.
        Outcome next;
        // Same pool, now pinned: the GET count stays at three, so no second probe was sent.
        ApiClient::sendWithFailover(
            pool, factory("POST", "/v1/x", "body"), ApiClient::isHealthy, this, next.recorder());
        QTRY_COMPARE(next.calls, 1);
        QCOMPARE(servers.order("GET").size(), 3);
    }

    void failover_data()
    {
        // firstAnswer is a status code, "close" for a connection dropped after the request
        // arrived, or "refused" for a port with nothing listening. movesOn says whether panel 1 is
        // asked, and logged lists the events expected.
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("firstAnswer");
        QTest::addColumn<bool>("movesOn");
        QTest::addColumn<int>("finalStatus");
        QTest::addColumn<QStringList>("logged");

        const QStringList movedOn {u"api_failover"_qs};
        const QStringList gaveUp {u"api_request_failed"_qs};
        QTest::newRow("GET 503") << QByteArray("GET") << QStringLiteral("503") << true << 200
                                 << movedOn;
        QTest::newRow("GET 504") << QByteArray("GET") << QStringLiteral("504") << true << 200
                                 << movedOn;
        QTest::newRow("PUT 502") << QByteArray("PUT") << QStringLiteral("502") << true << 200
                                 << movedOn;
        // A dropped GET can be sent again, so it moves on like a gateway status.
        QTest::newRow("GET dropped")
            << QByteArray("GET") << QStringLiteral("close") << true << 200 << movedOn;
        // A 500 counts as a real answer: no failover, no event and no failure mark.
        QTest::newRow("GET 500 is an answer")
            << QByteArray("GET") << QStringLiteral("500") << false << 500 << QStringList();
        // The server answered, so it had the POST: sending it elsewhere
        // could apply it twice.
        QTest::newRow("POST 503") << QByteArray("POST") << QStringLiteral("503") << false << 503
                                  << gaveUp;
        // A dropped POST may have been applied, so it is not resent; with no answer its status is
        // 0.
        QTest::newRow("POST dropped")
            << QByteArray("POST") << QStringLiteral("close") << false << 0 << gaveUp;
        // A refused connection means the POST never reached a server, so it is safe to move on.
        QTest::newRow("POST refused")
            << QByteArray("POST") << QStringLiteral("refused") << true << 200 << movedOn;
    }

    void failover()
    {
        QFETCH(QByteArray, method);
        QFETCH(QString, firstAnswer);
        QFETCH(bool, movesOn);
        QFETCH(int, finalStatus);
        QFETCH(QStringList, logged);

        Servers servers(2);
        QString first = servers.endpoint(0);
        // For "refused" the first endpoint is a closed port instead of panel 0; the other rows
        // configure panel 0's answer for every method on "/op".
        if (firstAnswer == QLatin1String("refused"))
            first = QStringLiteral("127.0.0.1:%1").arg(closedPort());
        else if (firstAnswer == QLatin1String("close"))
            servers[0].setRoute("*", "/op", PanelResponse::closeConnection());
        else
            servers[0].setRoute("*", "/op", PanelResponse::empty(firstAnswer.toInt()));
        servers[1].setRoute("*", "/op", PanelResponse::text("second"));

        EndpointPool pool(uniqueKey(), {first, servers.endpoint(1)});
        pool.markSuccess(first); // pinned and unmarked: no probe
        Outcome outcome;
        // GET carries no body; other methods send "x".
        ApiClient::sendWithFailover(pool,
            factory(method, "/op", method == "GET" ? QByteArray() : "x"), ApiClient::isHealthy,
            this, outcome.recorder());
        // The timeout is longer than QTRY's default so the slower failure paths have time to reach
        // the callback.
        QTRY_COMPARE_WITH_TIMEOUT(outcome.calls, 1, 15000);
        QCOMPARE(outcome.result->httpStatus, finalStatus);
        QCOMPARE(servers[1].requestCount(), movesOn ? 1 : 0);
        // Every row except the 500 leaves the first endpoint marked; for example, POST 503 returns
        // 503 and still marks it.
        QCOMPARE(pool.hasFailureMark(first), finalStatus != 500);
        if (movesOn)
            QCOMPARE(pool.pinnedEndpoint(), servers.endpoint(1));

        // One line for the attempt that did not simply succeed, naming it.
        const QList<QJsonObject> events = apiClientEvents(m_log);
        QStringList names;
        for (const QJsonObject &event : events)
            names.append(event.value(u"event").toString());
        QCOMPARE(names, logged);
        if (!events.isEmpty()) {
            const QJsonObject &event = events.first();
            // QJsonObject::keys() is sorted, so the expected list is in alphabetical order.
            QCOMPARE(event.keys(),
                (QStringList {u"elapsedMs"_qs, u"endpoint"_qs, u"event"_qs, u"httpStatus"_qs,
                    u"qtErrorCode"_qs, u"requestId"_qs, u"requestSent"_qs, u"round"_qs,
                    u"termination"_qs}));
            QCOMPARE(event.value(u"endpoint").toString(), first);
            QCOMPARE(event.value(u"round").toInt(), 1);
            QVERIFY(!event.value(u"requestId").toString().isEmpty());
            // "close" and "refused" have no status and log 0; numeric rows log their code.
            QCOMPARE(event.value(u"httpStatus").toInt(),
                firstAnswer.front().isDigit() ? firstAnswer.toInt() : 0);
            // Only a refused connection reports that the request was not sent.
            QCOMPARE(event.value(u"requestSent").toBool(), firstAnswer != QLatin1String("refused"));
        }
    }

    void routeChangeIsRepeatedOnce_data()
    {
        // cuts is how many times the route is cut; requests is how many reach panel 0 in total.
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<int>("cuts");
        QTest::addColumn<int>("requests");
        QTest::addColumn<bool>("succeeds");
        QTest::addColumn<QStringList>("logged");

        const QString retry = QStringLiteral("api_route_retry");
        const QString cancelled = QStringLiteral("api_request_cancelled");
        QTest::newRow("GET cut once") << QByteArray("GET") << 1 << 2 << true << QStringList {retry};
        // A second cut is not repeated: still two requests, and the request ends as cancelled.
        QTest::newRow("GET cut twice")
            << QByteArray("GET") << 2 << 2 << false << QStringList {retry, cancelled};
        QTest::newRow("PUT cut once") << QByteArray("PUT") << 1 << 2 << true << QStringList {retry};
        // A POST is never repeated after a route change, so one request arrives and it is
        // cancelled.
        QTest::newRow("POST cut once is not repeated")
            << QByteArray("POST") << 1 << 1 << false << QStringList {cancelled};
    }

    void routeChangeIsRepeatedOnce()
    {
        QFETCH(QByteArray, method);
        QFETCH(int, cuts);
        QFETCH(int, requests);
        QFETCH(bool, succeeds);
        QFETCH(QStringList, logged);

        // Not a loopback host, so a route change reaches it.
        Servers servers(2, QHostAddress(QStringLiteral("127.0.0.2")));
        // Panel 0 hangs once per cut and then answers "ok", so a repeat after the last cut can
        // succeed.
        QList<PanelResponse> answers;
        for (int i = 0; i < cuts; ++i)
            answers.append(PanelResponse::hang());
        answers.append(PanelResponse::text("ok"));
        servers[0].setRouteSequence("*", "/op", answers);
        servers[1].setRoute("*", "/op", PanelResponse::text("other"));
        EndpointPool pool(uniqueKey(), servers.endpoints());
        // Pinning panel 0 skips the probe, so every request goes to it.
        pool.markSuccess(servers.endpoint(0));

        Outcome outcome;
        ApiClient::sendWithFailover(pool,
            factory(method, "/op", method == "GET" ? QByteArray() : "x"), ApiClient::isHealthy,
            this, outcome.recorder());
        // Each cut waits until the expected request has arrived, capped at requests because a POST
        // is not repeated. GET cut twice: wait for 1, cut, wait for 2, cut.
        for (int i = 1; i <= cuts; ++i) {
            QTRY_COMPARE(servers[0].requestCount(), qMin(i, requests));
            cutRoute();
        }
        QTRY_COMPARE(outcome.calls, 1);
        QCOMPARE(servers[0].requestCount(), requests);
        // A route change never fails over: panel 1 is not asked.
        QCOMPARE(servers[1].requestCount(), 0);
        if (succeeds) {
            QCOMPARE(outcome.result->body, QByteArray("ok"));
        } else {
            QCOMPARE(outcome.result->error->termination, QStringLiteral("route_changed"));
        }
        // A route change is not blamed on the endpoint, so no failure mark is set.
        QVERIFY(!pool.hasFailureMark(servers.endpoint(0)));
        QCOMPARE(apiClientEventNames(m_log), logged);
    }

    // Two PUTs over a pool with no pin share one probe: two GETs, one per panel, and then both
    // PUTs run.
    void requestsOverAnUnpinnedPoolShareOneProbe()
    {
        Servers servers(2);
        for (int i = 0; i < 2; ++i) {
            servers[i].setRoute("GET", "/op", PanelResponse::text("probe").withDelay(300));
            servers[i].setRoute("PUT", "/op", PanelResponse::text("put"));
        }
        EndpointPool pool(uniqueKey(), servers.endpoints());

        Outcome first;
        Outcome second;
        ApiClient::sendWithFailover(
            pool, factory("PUT", "/op"), ApiClient::isHealthy, this, first.recorder());
        ApiClient::sendWithFailover(
            pool, factory("PUT", "/op"), ApiClient::isHealthy, this, second.recorder());
        QTRY_COMPARE(first.calls, 1);
        QTRY_COMPARE(second.calls, 1);
        QCOMPARE(servers.order("GET").size(), 2);
        QCOMPARE(servers.order("PUT").size(), 2);
        QVERIFY(!pool.pinnedEndpoint().isEmpty());
    }

    // The first request starts a probe and is then declared unwanted. A later request must start
    // its own probe rather than join the abandoned one.
    void abandonedProbeIsNotJoined()
    {
        Servers servers(2);
        for (int i = 0; i < 2; ++i) {
            servers[i].setRoute("GET", "/op", PanelResponse::text("probe").withDelay(400));
            servers[i].setRoute("PUT", "/op", PanelResponse::text("put"));
        }
        EndpointPool pool(uniqueKey(), servers.endpoints());

        bool wanted = true;
        Outcome abandoned;
        ApiClient::sendWithFailover(pool, factory("PUT", "/op"), ApiClient::isHealthy, this,
            abandoned.recorder(), [&wanted] { return wanted; });
        // Both probe GETs must be in flight before the first request stops being wanted.
        QTRY_COMPARE(servers.order("GET").size(), 2);
        wanted = false;

        Outcome fresh;
        ApiClient::sendWithFailover(
            pool, factory("PUT", "/op"), ApiClient::isHealthy, this, fresh.recorder());
        QTRY_COMPARE(fresh.calls, 1);
        // Four GETs show that a second probe ran instead of the new request reusing the first.
        QCOMPARE(servers.order("GET").size(), 4);
        // The pause exceeds the 400 ms probe delay, so the abandoned probe has finished. Its
        // request then neither calls back nor sends its PUT.
        QTest::qWait(600);
        QCOMPARE(abandoned.calls, 0);
        QCOMPARE(servers.order("PUT").size(), 1);
    }

    // When no endpoint answers the probe healthily, the waiting request
    // still runs, oldest failure first.
    void failedProbeStillStartsTheRequest()
    {
        // Neither answer is healthy. Panel 1 fails at once and panel 0 fails after 300 ms, so
        // panel 1 holds the older failure and is tried first: PUT order {1, 0}, and the final
        // result is panel 0's 503.
        Servers servers(2);
        servers[0].setRoute("*", "/op", PanelResponse::empty(503).withDelay(300));
        servers[1].setRoute("*", "/op", PanelResponse::empty(502));
        EndpointPool pool(uniqueKey(), servers.endpoints());

        Outcome outcome;
        ApiClient::sendWithFailover(
            pool, factory("PUT", "/op"), ApiClient::isHealthy, this, outcome.recorder());
        QTRY_COMPARE(outcome.calls, 1);
        QCOMPARE(outcome.result->httpStatus, 503);
        QCOMPARE(servers.order("PUT"), (QList<int> {1, 0}));
        QVERIFY(pool.pinnedEndpoint().isEmpty());
        // The probe pins nothing, hence "api_probe " with an empty endpoint, followed by one
        // failover and the final failure.
        QCOMPARE(apiClientEventNames(m_log),
            (QStringList {u"api_probe "_qs, u"api_failover"_qs, u"api_request_failed"_qs}));
    }

    void unwantedRequestGetsNoCallback_data()
    {
        // The two ways a caller can stop wanting a result: the still-wanted test returning false,
        // or the context object being deleted.
        QTest::addColumn<bool>("destroyContext");
        QTest::newRow("still-wanted test turns false") << false;
        QTest::newRow("context destroyed") << true;
    }

    void unwantedRequestGetsNoCallback()
    {
        QFETCH(bool, destroyContext);
        Servers servers(1);
        servers[0].setRoute("GET", "/op", PanelResponse::text("late").withDelay(300));
        EndpointPool pool(uniqueKey(), servers.endpoints());

        bool wanted = true;
        // The context is a child of the test object. In the still-wanted row it is deleted at the
        // end instead.
        auto *context = new QObject(this);
        Outcome outcome;
        ApiClient::sendWithFailover(pool, factory("GET", "/op"), ApiClient::isHealthy, context,
            outcome.recorder(), [&wanted] { return wanted; });
        QTRY_COMPARE(servers[0].requestCount(), 1);
        if (destroyContext)
            delete context;
        else
            wanted = false;
        // The pause exceeds the 300 ms answer delay, so a late callback would already have run.
        QTest::qWait(600);
        QCOMPARE(outcome.calls, 0);
        // The late answer to an unwanted request pins nothing.
        QVERIFY(pool.pinnedEndpoint().isEmpty());
        // A gone context ends the request in the network layer, silently.
        QCOMPARE(apiClientEventNames(m_log),
            destroyContext ? QStringList() : QStringList {u"api_request_superseded"_qs});
        if (!destroyContext)
            delete context;
    }

    // Failover stops 20 s after the first attempt: the late 503 is the result
    // and the next endpoint is never asked.
    void noFailoverAfterTheBudget()
    {
        Servers servers(2);
        // Panel 0's 503 arrives 300 ms after the failover budget has run out, measured from the
        // first attempt.
        servers[0].setRoute("GET", "/op",
            PanelResponse::empty(503).withDelay(int(ApiClient::kFailoverBudgetMs) + 300));
        servers[1].setRoute("GET", "/op", PanelResponse::text("ok"));
        EndpointPool pool(uniqueKey(), servers.endpoints());
        pool.markSuccess(servers.endpoint(0));

        auto slowFactory = [](const QString &endpoint) {
            NetworkRequest request = factory("GET", "/op")(endpoint);
            // The long transfer timeout keeps the request from timing out before the delayed 503
            // arrives.
            request.transferTimeoutMs = 60000;
            return request;
        };
        Outcome outcome;
        ApiClient::sendWithFailover(
            pool, slowFactory, ApiClient::isHealthy, this, outcome.recorder());
        // The wait allows for the budget plus the delay.
        QTRY_COMPARE_WITH_TIMEOUT(outcome.calls, 1, 40000);
        // On failure the message shows the error text, which helps when the result is some other
        // error.
        QVERIFY2(!outcome.result->error || outcome.result->error->httpStatus == 503,
            outcome.result->error ? outcome.result->error->what() : "");
        QCOMPARE(servers[0].requestCount(), 1);
        QCOMPARE(outcome.result->httpStatus, 503);
        QCOMPARE(servers[1].requestCount(), 0);
    }
};

QTEST_GUILESS_MAIN(TestApiClient)
#include "tst_apiclient.moc"
