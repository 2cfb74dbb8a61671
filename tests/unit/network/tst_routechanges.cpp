#include "network/networkHandler.h"
#include "testPanel.h"

#include <QDateTime>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTest>
#include <QTimer>

#include <optional>

namespace {

enum class RouteState { Idle, Recovering, RecoveryPassed, TunnelUp };

// tunnelActive is set only for TunnelUp. The deadline is set relative to the current time, so
// Recovering stays inside the window and RecoveryPassed stays outside it, whatever the clock
// reads.
void applyRouteState(RouteState state)
{
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    tunnelActive = state == RouteState::TunnelUp;
    switch (state) {
    case RouteState::Idle:
    case RouteState::TunnelUp:
        routeRecoveryDeadline = 0;
        break;
    case RouteState::Recovering:
        // One second left of the window, as 74 s after a change.
        routeRecoveryDeadline = now + 1000;
        break;
    case RouteState::RecoveryPassed:
        // One second past it, as 76 s after a change.
        routeRecoveryDeadline = now - 1000;
        break;
    }
}

NetworkRequest getRequest(const QUrl &url)
{
    NetworkRequest request;
    request.method = "GET";
    request.url = url;
    return request;
}

// Replies are parented to the manager that created them, so a count of 0 while a request is in
// flight means it was sent through another manager.
int unfinishedRepliesOfSharedManager()
{
    int count = 0;
    const auto replies =
        NetworkHandler::instance()->sharedManager()->findChildren<QNetworkReply *>();
    for (const QNetworkReply *reply : replies) {
        if (!reply->isFinished())
            ++count;
    }
    return count;
}

// calls counts callback invocations, so a second delivery after the double abort is detected;
// result holds the last one.
struct Outcome {
    int calls = 0;
    std::optional<NetworkResult> result;
};

} // namespace

// Declared as a metatype so RouteState can be a QTest data column.
Q_DECLARE_METATYPE(RouteState)

// The HTTP layer's side of tunnel changes: connections made on the old path
// are not reused, and requests caught in flight end with "route_changed" so
// that the API client can repeat them. Loopback traffic (the proxy core's
// own API) is never cut off.
class TestRouteChanges : public QObject {
    Q_OBJECT

private:
    // 127.0.0.2 reaches this machine but is not a loopback host to the HTTP
    // layer, so it stands in for a remote server.
    TestPanel m_remote {TestPanel::Transport::Https, QHostAddress(QStringLiteral("127.0.0.2"))};
    TestPanel m_loopback;

private slots:
    void initTestCase()
    {
        qputenv("KORVANTA_TEST_CA_FILE", TestPanel::caFile().toUtf8());
        // QVERIFY2 adds the server's error text to the failure message.
        QVERIFY2(m_remote.listen(), qPrintable(m_remote.errorText()));
        QVERIFY2(m_loopback.listen(), qPrintable(m_loopback.errorText()));
    }

    void init()
    {
        applyRouteState(RouteState::Idle);
        for (TestPanel *panel : {&m_remote, &m_loopback}) {
            panel->clearRoutes();
            panel->clearRecords();
            // /slow answers after 300 ms, so a reply stays unfinished long enough to inspect;
            // /hang never answers, so only an abort ends it.
            panel->setRoute("GET", "/slow", PanelResponse::text("ok").withDelay(300));
            panel->setRoute("GET", "/fast", PanelResponse::text("ok"));
            panel->setRoute("GET", "/hang", PanelResponse::hang());
        }
    }

    void cleanup() { applyRouteState(RouteState::Idle); }

    void requestSettingsFollowRouteState_data()
    {
        // Expected results: ownManager means the request leaves the shared manager;
        // connectionClose means the server sees "Connection: close".
        QTest::addColumn<RouteState>("state");
        QTest::addColumn<bool>("remote");
        QTest::addColumn<bool>("ownManager");
        QTest::addColumn<bool>("connectionClose");

        QTest::newRow("idle, remote") << RouteState::Idle << true << false << false;
        QTest::newRow("idle, loopback") << RouteState::Idle << false << false << false;
        // While recovering or while the tunnel is up, remote requests use their own manager and
        // close the connection; loopback requests stay on the shared manager but close too.
        QTest::newRow("recovering, remote") << RouteState::Recovering << true << true << true;
        QTest::newRow("recovering, loopback") << RouteState::Recovering << false << false << true;
        // Once the deadline has passed, remote requests behave as in Idle.
        QTest::newRow("recovery passed, remote")
            << RouteState::RecoveryPassed << true << false << false;
        QTest::newRow("tunnel up, remote") << RouteState::TunnelUp << true << true << true;
        QTest::newRow("tunnel up, loopback") << RouteState::TunnelUp << false << false << true;
    }

    void requestSettingsFollowRouteState()
    {
        QFETCH(RouteState, state);
        QFETCH(bool, remote);
        QFETCH(bool, ownManager);
        QFETCH(bool, connectionClose);

        TestPanel &panel = remote ? m_remote : m_loopback;
        applyRouteState(state);
        std::optional<NetworkResult> result;
        NetworkHandler::instance()->dispatch(getRequest(panel.url(QStringLiteral("/slow"))), this,
            [&result](const NetworkResult &r) { result = r; });
        // The server has seen the request but delays its answer, so the reply is still unfinished
        // when counted.
        QTRY_COMPARE(panel.requestCount("/slow"), 1);
        QCOMPARE(unfinishedRepliesOfSharedManager(), ownManager ? 0 : 1);
        QTRY_VERIFY(result.has_value());
        QVERIFY(!result->error);
        const QByteArray connection = panel.requests("/slow").first().header("Connection");
        // The header value is compared without regard to case.
        QCOMPARE(connection.compare("close", Qt::CaseInsensitive) == 0, connectionClose);
        if (state == RouteState::RecoveryPassed)
            QCOMPARE(routeRecoveryDeadline.load(), 0);
    }

    void connectionsAreReusedOnlyOutsideRecovery_data()
    {
        QTest::addColumn<RouteState>("state");
        QTest::addColumn<bool>("reused");

        QTest::newRow("idle") << RouteState::Idle << true;
        QTest::newRow("recovering") << RouteState::Recovering << false;
        QTest::newRow("tunnel up") << RouteState::TunnelUp << false;
    }

    void connectionsAreReusedOnlyOutsideRecovery()
    {
        QFETCH(RouteState, state);
        QFETCH(bool, reused);

        applyRouteState(state);
        for (TestPanel *panel : {&m_remote, &m_loopback}) {
            const NetworkRequest request = getRequest(panel->url(QStringLiteral("/fast")));
            // Two sequential blocking requests per panel; equal connection ids mean the second
            // reused the first connection.
            NetworkHandler::instance()->sendBlocking(request);
            NetworkHandler::instance()->sendBlocking(request);
            const QList<PanelRequest> seen = panel->requests("/fast");
            QCOMPARE(seen.size(), 2);
            QCOMPARE(seen.at(0).connectionId == seen.at(1).connectionId, reused);
        }
    }

    void tunnelFlipAbortsRemoteRequestsOnly()
    {
        QList<Outcome> remote(3);
        Outcome loopback;
        for (Outcome &outcome : remote) {
            NetworkHandler::instance()->dispatch(getRequest(m_remote.url(QStringLiteral("/hang"))),
                this, [&outcome](const NetworkResult &r) {
                    ++outcome.calls;
                    outcome.result = r;
                });
        }
        NetworkHandler::instance()->dispatch(getRequest(m_loopback.url(QStringLiteral("/slow"))),
            this, [&loopback](const NetworkResult &r) {
                ++loopback.calls;
                loopback.result = r;
            });
        // Waits until every request has reached its server, so all four are in flight when the
        // abort runs.
        QTRY_COMPARE(m_remote.requestCount("/hang"), 3);
        QTRY_COMPARE(m_loopback.requestCount("/slow"), 1);

        // What the connection service does when the tunnel comes up; the
        // second call finds nothing left to abort.
        QVERIFY(!tunnelActive.exchange(true));
        NetworkHandler::abortInFlightRequests();
        NetworkHandler::abortInFlightRequests();
        // The aborts are queued: nothing ends inside the call.
        for (const Outcome &outcome : remote)
            QCOMPARE(outcome.calls, 0);

        // The loopback request ends normally after its delay.
        QTRY_COMPARE(loopback.calls, 1);
        QVERIFY(!loopback.result->error);
        for (const Outcome &outcome : remote) {
            // Exactly one callback each, despite the two abort calls.
            QCOMPARE(outcome.calls, 1);
            QVERIFY(outcome.result->error);
            QCOMPARE(
                outcome.result->error->qtErrorCode, int(QNetworkReply::OperationCanceledError));
            QCOMPARE(outcome.result->error->termination, QStringLiteral("route_changed"));
        }
    }

    void requestsAfterAnAbortAreTrackedAnew()
    {
        tunnelActive = true;
        // Nothing is in flight, so this call has nothing to abort.
        NetworkHandler::abortInFlightRequests();
        Outcome outcome;
        NetworkHandler::instance()->dispatch(getRequest(m_remote.url(QStringLiteral("/hang"))),
            this, [&outcome](const NetworkResult &r) {
                ++outcome.calls;
                outcome.result = r;
            });
        QTRY_COMPARE(m_remote.requestCount("/hang"), 1);
        // The earlier abort does not affect a request started after it.
        QCOMPARE(outcome.calls, 0);
        tunnelActive = false;
        // The abort also ends requests when tunnelActive goes back to false.
        NetworkHandler::abortInFlightRequests();
        QTRY_COMPARE(outcome.calls, 1);
        QCOMPARE(outcome.result->error->termination, QStringLiteral("route_changed"));
    }

    void blockingCallerGetsTheRouteChange()
    {
        // The timer fires 300 ms into the blocking call, so sendBlocking keeps processing events
        // while it waits.
        QTimer::singleShot(300, this, [] {
            tunnelActive = true;
            NetworkHandler::abortInFlightRequests();
        });
        try {
            NetworkHandler::instance()->sendBlocking(
                getRequest(m_remote.url(QStringLiteral("/hang"))));
            // Reached only if sendBlocking returns instead of throwing.
            QFAIL("no exception");
        } catch (const NetworkError &error) {
            QCOMPARE(error.termination, QStringLiteral("route_changed"));
            // route_changed is shown to the user as a timeout.
            QCOMPARE(error.userMessage(), QStringLiteral("Connection timed out"));
        }
    }

    void clearConnectionCachesDropsKeptConnections()
    {
        const NetworkRequest request = getRequest(m_loopback.url(QStringLiteral("/fast")));
        NetworkHandler::instance()->sendBlocking(request);
        // Called in Idle, where connections are normally reused, so a new connection id for the
        // second request shows the cache was dropped.
        NetworkHandler::clearConnectionCaches();
        NetworkHandler::instance()->sendBlocking(request);
        const QList<PanelRequest> seen = m_loopback.requests("/fast");
        QCOMPARE(seen.size(), 2);
        QVERIFY(seen.at(0).connectionId != seen.at(1).connectionId);
    }
};

QTEST_GUILESS_MAIN(TestRouteChanges)
#include "tst_routechanges.moc"
