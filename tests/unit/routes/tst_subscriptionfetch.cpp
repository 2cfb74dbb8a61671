/*
 * Drives SubscribeHandler through whole fetch batches against a TestPanel set up by RoutesFixture.
 * A batch makes one authorised list request, downloads the documents in parallel without
 * authorization, makes one silent re-login when the list is refused, and can be run in the
 * background to update only the validation snapshot; claiming the free plan is also covered. Each
 * test builds its own fixture and signs in where needed. It then watches the handler through
 * SignalLog, which records signal names with any message after a colon, and through AppLog, whose
 * take() returns the lines written since the last take. Published routes are read back from the
 * SubscriptionHandler singleton, keyed by subscription URL. The diagnostic log lines carry JSON
 * events that refreshEvents reduces to comparable strings.
 */
#include "appLog.h"
#include "routesFixture.h"

#include <QDeadlineTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QUrl>

namespace {

// The failure text reported when the re-login after a refused token ends with the list refused
// again.
const QString kRecoveryUnavailable =
    QStringLiteral("Session verification temporarily unavailable. Please try again.");

// A panel JSON envelope with a numeric code and msg, used here to script refusals such as 40002
// and 40005.
QJsonObject envelope(int code, const char *message)
{
    return {{QStringLiteral("code"), code}, {QStringLiteral("msg"), QString::fromUtf8(message)}};
}

// The diagnostic events of the subscription fetch among the log lines, as
// "event" or "event/reason".
QStringList refreshEvents(const QStringList &lines)
{
    // Only lines starting with exactly this tag are parsed. If the rest is not a JSON object, an
    // empty event is recorded.
    static const QString tag = QStringLiteral("[Subscribe][RefreshDiagnostic]: ");
    QStringList events;
    for (const QString &line : lines) {
        if (!line.startsWith(tag))
            continue;
        const QJsonObject event = QJsonDocument::fromJson(line.mid(tag.size()).toUtf8()).object();
        const QString reason = event.value(QStringLiteral("reason")).toString();
        // For example, event "config_request_failed" with reason "network_failure" becomes
        // "config_request_failed/network_failure". Without a reason, only the event name is kept.
        events.append(event.value(QStringLiteral("event")).toString()
            + (reason.isEmpty() ? QString() : u'/' + reason));
    }
    return events;
}

// The log lines written since the last take, read until one of them is the
// event (a busy machine may seal them late); all of them when it never comes.
QStringList takeLinesUntil(AppLog &appLog, const QString &event)
{
    QStringList lines = appLog.take();
    // The wait is capped at 10 s. New lines are polled every 50 ms and appended, so earlier lines
    // are never lost.
    QDeadlineTimer deadline(10000);
    while (!refreshEvents(lines).contains(event) && !deadline.hasExpired()) {
        QTest::qWait(50);
        lines += appLog.take();
    }
    if (!refreshEvents(lines).contains(event))
        qWarning("never logged: %s", qPrintable(event));
    return lines;
}

} // namespace

// A fetch batch against the test panel: the list, the silent re-login, the
// parallel document downloads, the free-plan claim, and what reaches the log.
class TestSubscriptionFetch : public QObject {
    Q_OBJECT

private slots:
    // Process-wide setup that every RoutesFixture relies on runs once, before any test.
    void initTestCase() { RoutesFixture::setUpProcess(); }

    void fetchPublishesTheListWithEveryConfiguration()
    {
        RoutesFixture fixture;
        QVERIFY2(fixture.listening(), qPrintable(fixture.panel.errorText()));
        // Listed out of plan order; the expired one is not displayed.
        fixture.subscriptions.addSubscription(
            RoutesFixture::subscription(12, QStringLiteral("Free"), tagList("HK-FREE-01")));
        fixture.subscriptions.addSubscription(RoutesFixture::subscription(
            11, QStringLiteral("VIP"), tagList("HK-VIP-01|HK-VIP-02|JP-01")));
        PanelSubscriptions::Subscription expired =
            RoutesFixture::subscription(13, QStringLiteral("VIP"), tagList("US-01"));
        // An expire time in the past marks this one as expired.
        expired.expireTime = 1600000000;
        fixture.subscriptions.addSubscription(expired);
        // Documents are answered after 300 ms, which leaves time to see both requests in flight.
        fixture.subscriptions.setDocumentDelayMs(300);
        QVERIFY(fixture.signIn());
        SubscribeHandler &handler = fixture.handler();
        SignalLog log(&handler);

        // A started batch returns true and turns loading on before returning.
        QVERIFY(handler.fetchNodes());
        QVERIFY(handler.isLoading());
        // Both documents are asked for before either answer has come back.
        QTRY_COMPARE(fixture.subscriptions.documentCount(), 2);
        QVERIFY(!handler.hasFetchedNodes());
        // The snapshot is taken from the list before any document arrives, and it holds all three
        // subscriptions, the expired one included.
        QCOMPARE(handler.connectionValidationSnapshot().size(), std::size_t(3));
        QTRY_VERIFY(handler.hasFetchedNodes());
        QCOMPARE(fixture.subscriptions.listCount(), 1);
        // The signal order of a successful foreground batch: loading on, snapshot, subscriptions,
        // loading off, then nodesFetched.
        QCOMPARE(log.take(),
            tagList("isLoadingChanged|snapshotUpdated|subscriptionsChanged|isLoadingChanged|"
                 "nodesFetched"));
        QVERIFY(!handler.isLoading());

        // VIP before free, whatever the panel's order.
        QCOMPARE(handler.subscriptionCount(), 2);
        QCOMPARE(handler.currentTier(), QStringLiteral("vip"));
        QVERIFY(!handler.currentTierIsFree());
        const QString vipUrl = RoutesFixture::urlOf(QStringLiteral("token-11"));
        const QString freeUrl = RoutesFixture::urlOf(QStringLiteral("token-12"));
        QCOMPARE(handler.subscriptionUrlAt(0), vipUrl);
        // Routes are published under each subscription's URL, VIP first, and the expired one is
        // absent.
        QCOMPARE(SubscriptionHandler::instance()->subscriptionNames(),
            (QStringList {vipUrl, freeUrl}));
        QCOMPARE(SubscriptionHandler::instance()->outboundsFor(vipUrl).tags,
            tagList("HK-VIP-01|HK-VIP-02|JP-01"));

        const PanelRequest listRequest =
            fixture.panel.requests(PanelSubscriptions::kListPath).first();
        // The list request carries the session token. Document downloads carry none and name the
        // client in the user agent.
        QCOMPARE(listRequest.header("authorization"), fixture.auth.token().toUtf8());
        for (const PanelRequest &request :
            fixture.panel.requests(PanelSubscriptions::kDocumentPath)) {
            QVERIFY(request.header("authorization").isEmpty());
            QVERIFY(request.header("user-agent").startsWith("Korvanta VPN/"));
        }

        const QVariantMap vip = handler.getSubscription(0);
        QCOMPARE(vip.size(), 21);
        QCOMPARE(vip.value(QStringLiteral("url")).toString(), vipUrl);
        QCOMPARE(vip.value(QStringLiteral("id_string")).toString(), QStringLiteral("11"));
        QCOMPARE(vip.value(QStringLiteral("tier")).toString(), QStringLiteral("vip"));
        QCOMPARE(vip.value(QStringLiteral("node_count")).toInt(), 2);
        // expire_time is in milliseconds: the panel's seconds multiplied by 1000.
        QCOMPARE(vip.value(QStringLiteral("expire_time")).toDouble(),
            double(fixture.subscriptions.subscriptions().at(1).expireTime) * 1000);
        // Indexes outside 0..count-1 give an empty map rather than failing.
        QCOMPARE(handler.getSubscription(2), QVariantMap());
        QCOMPARE(handler.getSubscription(-1), QVariantMap());

        // A second request for the same thing while nothing runs: already
        // loaded.
        QVERIFY(handler.ensureNodesLoaded());
        QTest::qWait(100);
        QCOMPARE(fixture.subscriptions.listCount(), 1);
    }

    // A download that fails costs only its own subscription: it keeps the
    // routes it had, the others take their new ones, and the fetch ends well.
    void failedDownloadKeepsItsOwnRoutesAndNoTokenIsLogged()
    {
        RoutesFixture fixture;
        QVERIFY2(fixture.listening(), qPrintable(fixture.panel.errorText()));
        // Tokens with characters that a URL spells differently.
        PanelSubscriptions::Subscription first =
            RoutesFixture::subscription(11, QStringLiteral("VIP"), tagList("HK-VIP-01"));
        // These tokens hold +, /, =, space and &, which a URL spells differently, so the log check
        // below looks for both spellings.
        first.token = QStringLiteral("tok+en/one=");
        PanelSubscriptions::Subscription second =
            RoutesFixture::subscription(12, QStringLiteral("VIP"), tagList("JP-VIP-01"));
        second.token = QStringLiteral("token two&x");
        fixture.subscriptions.addSubscription(first);
        fixture.subscriptions.addSubscription(second);
        QVERIFY(fixture.signIn());
        SubscribeHandler &handler = fixture.handler();
        AppLog appLog;
        // Earlier lines are discarded, so only this test's batches are inspected.
        appLog.take();
        QVERIFY(handler.fetchNodes());
        QTRY_VERIFY(handler.hasFetchedNodes());
        const QString firstUrl = RoutesFixture::urlOf(first.token);
        const QString secondUrl = RoutesFixture::urlOf(second.token);
        QCOMPARE(SubscriptionHandler::instance()->outboundsFor(firstUrl).tags, tagList("HK-VIP-01"));

        // For the second fetch, the first subscription gets a new route list and the second's
        // download fails with HTTP 502.
        first.nodeTags = tagList("HK-VIP-01|SG-VIP-01");
        fixture.subscriptions.updateSubscription(first);
        fixture.subscriptions.setDocumentResponse(second.token, PanelResponse::empty(502));
        SignalLog log(&handler);
        QVERIFY(handler.fetchNodes());
        // Five signals mark the end of the batch, and the partial failure still ends in
        // nodesFetched.
        QTRY_COMPARE(log.events.size(), 5);
        QCOMPARE(log.take(),
            tagList("isLoadingChanged|snapshotUpdated|subscriptionsChanged|isLoadingChanged|"
                    "nodesFetched"));
        QCOMPARE(SubscriptionHandler::instance()->outboundsFor(firstUrl).tags,
            tagList("HK-VIP-01|SG-VIP-01"));
        // The subscription whose download failed keeps its earlier tags.
        QCOMPARE(SubscriptionHandler::instance()->outboundsFor(secondUrl).tags, tagList("JP-VIP-01"));
        QCOMPARE(handler.subscriptionCount(), 2);
        QVERIFY(handler.hasFetchedNodes());

        const QStringList lines = takeLinesUntil(appLog, QStringLiteral("batch_finished"));
        // An HTTP 502 on a document is logged as a network failure.
        QVERIFY(refreshEvents(lines).contains(QStringLiteral("config_request_failed/network_failure")));
        // Neither the raw token nor its percent-encoded form may appear in any line logged during
        // the batch.
        for (const QString &token : {first.token, second.token}) {
            const QString encoded = QString::fromLatin1(QUrl::toPercentEncoding(token));
            for (const QString &line : lines) {
                QVERIFY2(!line.contains(token) && !line.contains(encoded), qPrintable(line));
            }
        }
    }

    // A subscription whose new document gives no route keeps the routes it
    // had, whatever the reason, while the others take their new ones.
    void subscriptionKeepsItsRoutesWhenTheNewDocumentGivesNone_data()
    {
        // Reuses the three rows below: an empty document, a document with only unsupported links,
        // and a failed download.
        subscriptionWithoutRoutesHidesNoOther_data();
    }
    void subscriptionKeepsItsRoutesWhenTheNewDocumentGivesNone()
    {
        QFETCH(PanelResponse, document);
        QFETCH(QString, event);
        RoutesFixture fixture;
        QVERIFY2(fixture.listening(), qPrintable(fixture.panel.errorText()));
        PanelSubscriptions::Subscription first =
            RoutesFixture::subscription(11, QStringLiteral("VIP"), tagList("HK-VIP-01"));
        fixture.subscriptions.addSubscription(first);
        fixture.subscriptions.addSubscription(
            RoutesFixture::subscription(12, QStringLiteral("VIP"), tagList("JP-VIP-01|SG-VIP-01")));
        QVERIFY(fixture.signIn());
        SubscribeHandler &handler = fixture.handler();
        QVERIFY(handler.fetchNodes());
        QTRY_VERIFY(handler.hasFetchedNodes());
        QTRY_VERIFY(!handler.isLoading());
        const QString firstUrl = RoutesFixture::urlOf(QStringLiteral("token-11"));
        const QString keptUrl = RoutesFixture::urlOf(QStringLiteral("token-12"));
        QCOMPARE(SubscriptionHandler::instance()->outboundsFor(keptUrl).tags,
            tagList("JP-VIP-01|SG-VIP-01"));

        first.nodeTags = tagList("HK-VIP-01|HK-VIP-02");
        fixture.subscriptions.updateSubscription(first);
        // Only token-12's document is replaced by the row's answer; token-11 gets its new tag
        // list.
        fixture.subscriptions.setDocumentResponse(QStringLiteral("token-12"), document);
        AppLog appLog;
        appLog.take();
        QVERIFY(handler.fetchNodes());
        QTRY_VERIFY(!handler.isLoading());
        QCOMPARE(SubscriptionHandler::instance()->outboundsFor(firstUrl).tags,
            tagList("HK-VIP-01|HK-VIP-02"));
        QCOMPARE(SubscriptionHandler::instance()->outboundsFor(keptUrl).tags,
            tagList("JP-VIP-01|SG-VIP-01"));
        // Two outbounds are still held for the kept subscription, not only its two tag names.
        QCOMPARE(SubscriptionHandler::instance()->outboundsFor(keptUrl).outbounds.size(), 2);
        QCOMPARE(SubscriptionHandler::instance()->subscriptionNames(), (QStringList {firstUrl, keptUrl}));
        // Both subscriptions still offer a route, unlike a first fetch whose document yields none.
        for (int index = 0; index < 2; ++index)
            QVERIFY(handler.hasAvailableRouteForSubscription(index));
        const QStringList events =
            refreshEvents(takeLinesUntil(appLog, QStringLiteral("batch_finished")));
        // Exactly one config_ event is logged, and it names the row's cause.
        QCOMPARE(events.filter(QRegularExpression(QStringLiteral("^config_"))), QStringList {event});
    }

    // A subscription that yields no route (a new plan whose document is
    // empty, a plan served only as links the client does not take, a
    // download that fails) is listed without routes; the healthy one can be
    // used, and only the broken one is reported.
    void subscriptionWithoutRoutesHidesNoOther_data()
    {
        QTest::addColumn<PanelResponse>("document");
        QTest::addColumn<QString>("event");
        QTest::newRow("empty document")
            << PanelResponse::text(PanelSubscriptions::documentFor({}))
            << QStringLiteral("config_document_unusable/no_valid_proxy_entries");
        // A Base64 body holding only a link type the client does not take yields no proxy entries,
        // just like an empty document.
        QTest::newRow("unsupported links only")
            << PanelResponse::text(QByteArray("vmess://eyJhZGQiOiJleGFtcGxlIn0=\n").toBase64())
            << QStringLiteral("config_document_unusable/no_valid_proxy_entries");
        // A failed download is reported as a request failure, which is distinct from an unusable
        // document.
        QTest::newRow("download fails") << PanelResponse::empty(500)
                                        << QStringLiteral("config_request_failed/network_failure");
    }

    void subscriptionWithoutRoutesHidesNoOther()
    {
        QFETCH(PanelResponse, document);
        QFETCH(QString, event);
        RoutesFixture fixture;
        QVERIFY2(fixture.listening(), qPrintable(fixture.panel.errorText()));
        fixture.subscriptions.addSubscription(
            RoutesFixture::subscription(11, QStringLiteral("VIP"), tagList("HK-VIP-01")));
        fixture.subscriptions.addSubscription(
            RoutesFixture::subscription(12, QStringLiteral("VIP"), tagList("JP-VIP-01")));
        // The broken answer is set before the first fetch, so token-12 has no earlier routes to
        // fall back on.
        fixture.subscriptions.setDocumentResponse(QStringLiteral("token-12"), document);
        QVERIFY(fixture.signIn());
        SubscribeHandler &handler = fixture.handler();
        AppLog appLog;
        appLog.take();
        SignalLog log(&handler);

        QVERIFY(handler.fetchNodes());
        QTRY_VERIFY(!handler.isLoading());
        QCOMPARE(log.take(),
            tagList("isLoadingChanged|snapshotUpdated|subscriptionsChanged|isLoadingChanged|"
                    "nodesFetched"));
        QVERIFY(handler.hasFetchedNodes());
        QCOMPARE(handler.subscriptionCount(), 2);
        const QString healthyUrl = RoutesFixture::urlOf(QStringLiteral("token-11"));
        const QString brokenUrl = RoutesFixture::urlOf(QStringLiteral("token-12"));
        // Only the healthy subscription is published, while the handler still lists both.
        QCOMPARE(SubscriptionHandler::instance()->subscriptionNames(), QStringList {healthyUrl});
        QCOMPARE(SubscriptionHandler::instance()->outboundsFor(healthyUrl).tags, tagList("HK-VIP-01"));
        QVERIFY(handler.isSubscriptionUsableForConnection(healthyUrl));
        // Availability is asked by index, so each index is matched to its URL to find the broken
        // one whatever the order.
        for (int index = 0; index < 2; ++index)
            QCOMPARE(handler.hasAvailableRouteForSubscription(index),
                handler.subscriptionUrlAt(index) != brokenUrl);

        const QStringList events =
            refreshEvents(takeLinesUntil(appLog, QStringLiteral("batch_finished")));
        QCOMPARE(events.filter(QRegularExpression(QStringLiteral("^config_"))), QStringList {event});
        QVERIFY(events.contains(QStringLiteral("batch_finished")));
    }

    void refusedTokenIsRecoveredOnce_data()
    {
        QTest::addColumn<PanelResponse>("refusal");
        QTest::addColumn<bool>("refusedAgain");
        // A refusal is either HTTP 401 or HTTP 200 carrying envelope code 40002. Each is tried
        // alone and then twice in a row.
        const PanelResponse http401 = PanelResponse::json(envelope(401, "unauthorized"), 401);
        const PanelResponse code40002 = PanelResponse::json(envelope(40002, "请先登录"));
        QTest::newRow("HTTP 401") << http401 << false;
        QTest::newRow("HTTP 401 twice") << http401 << true;
        QTest::newRow("code 40002") << code40002 << false;
        QTest::newRow("code 40002 twice") << code40002 << true;
    }

    void refusedTokenIsRecoveredOnce()
    {
        QFETCH(PanelResponse, refusal);
        QFETCH(bool, refusedAgain);
        RoutesFixture fixture;
        QVERIFY(fixture.start({RoutesFixture::subscription(11, QStringLiteral("VIP"), tagList("HK-VIP-01"))}));
        SubscribeHandler &handler = fixture.handler();
        const QString refusedToken = fixture.auth.token();
        // The next list requests are answered with these refusals. With two of them, the retry
        // after the re-login is refused as well.
        fixture.subscriptions.refuseListRequests(
            refusedAgain ? QList<PanelResponse> {refusal, refusal} : QList<PanelResponse> {refusal});
        SignalLog log(&handler);

        QVERIFY(handler.fetchNodes());
        QTRY_VERIFY(!handler.isLoading());
        // Two logins (the fixture's sign-in plus one re-login) and two list requests in both rows:
        // a second refusal is not retried again.
        QCOMPARE(fixture.accounts.loginCount(), 2);
        QCOMPARE(fixture.subscriptions.listCount(), 2);
        const QList<PanelRequest> requests = fixture.panel.requests(PanelSubscriptions::kListPath);
        QCOMPARE(requests.at(0).header("authorization"), refusedToken.toUtf8());
        // The retry carries the new token, which differs from the refused one.
        QCOMPARE(requests.at(1).header("authorization"), fixture.auth.token().toUtf8());
        QVERIFY(fixture.auth.token() != refusedToken);
        if (refusedAgain) {
            // A second refusal ends the fetch with only the loading toggle and the recovery
            // failure; no snapshot or list signal is emitted.
            QCOMPARE(log.take(),
                QStringList({QStringLiteral("isLoadingChanged"), QStringLiteral("isLoadingChanged"),
                    QStringLiteral("fetchFailed:") + kRecoveryUnavailable}));
            QVERIFY(!handler.hasFetchedNodes());
        } else {
            QTRY_VERIFY(handler.hasFetchedNodes());
            QCOMPARE(log.take().last(), QStringLiteral("nodesFetched"));
        }
    }

    void backgroundRefreshUpdatesOnlyTheSnapshot()
    {
        RoutesFixture fixture;
        QVERIFY(fixture.start({RoutesFixture::subscription(11, QStringLiteral("VIP"), tagList("HK-VIP-01"))}));
        SubscribeHandler &handler = fixture.handler();
        SignalLog log(&handler);
        AppLog appLog;
        appLog.take();

        // A background refresh starts without turning loading on.
        QVERIFY(handler.refreshNodesInBackground());
        QVERIFY(!handler.isLoading());
        // Asked again while it runs: nothing more is sent.
        QVERIFY(handler.refreshNodesInBackground());
        QTRY_COMPARE(log.events, QStringList {QStringLiteral("snapshotUpdated")});
        QVERIFY(refreshEvents(takeLinesUntil(appLog, QStringLiteral("batch_finished")))
                    .contains(QStringLiteral("batch_finished")));
        QCOMPARE(fixture.subscriptions.listCount(), 1);
        // No document is downloaded and nothing is published; only the snapshot is filled from the
        // list.
        QCOMPARE(fixture.subscriptions.documentCount(), 0);
        QVERIFY(handler.connectionValidationSnapshotLoaded());
        QCOMPARE(handler.connectionValidationSnapshot().size(), std::size_t(1));
        QCOMPARE(handler.subscriptionCount(), 0);
        QVERIFY(!handler.hasFetchedNodes());
        QVERIFY(SubscriptionHandler::instance()->subscriptionNames().isEmpty());

        log.take();
        // A 503 on the list is reported as refreshFailed with the server-error text, and the
        // previous snapshot is kept.
        fixture.subscriptions.refuseListRequests({PanelResponse::empty(503)});
        QVERIFY(handler.refreshNodesInBackground());
        QTRY_COMPARE(log.events,
            QStringList {QStringLiteral("refreshFailed:Server error, please try again later")});
        QCOMPARE(handler.connectionValidationSnapshot().size(), std::size_t(1));
    }

    void foregroundFetchOvertakesABackgroundOne()
    {
        RoutesFixture fixture;
        QVERIFY(fixture.start({RoutesFixture::subscription(11, QStringLiteral("VIP"), tagList("HK-VIP-01"))}));
        SubscribeHandler &handler = fixture.handler();
        AppLog appLog;
        appLog.take();
        // The background batch starts first. The foreground call then starts its own batch, and
        // the next foreground call joins that one.
        QVERIFY(handler.refreshNodesInBackground());
        QVERIFY(handler.fetchNodes());
        QVERIFY(handler.fetchNodes()); // joins the running batch
        QTRY_VERIFY(handler.hasFetchedNodes());
        // Only the foreground batch finishes; the background one went stale.
        QStringList lines = takeLinesUntil(appLog, QStringLiteral("batch_finished"));
        QTest::qWait(200);
        lines += appLog.take();
        const QStringList events = refreshEvents(lines);
        // Two batches started but only one finished, because the background batch never finishes
        // once overtaken.
        QCOMPARE(events.count(QStringLiteral("batch_started")), 2);
        QCOMPARE(events.count(QStringLiteral("batch_finished")), 1);
    }

    void signOutDuringRecoveryReportsNothing()
    {
        RoutesFixture fixture;
        QVERIFY(fixture.start({RoutesFixture::subscription(11, QStringLiteral("VIP"), tagList("HK-VIP-01"))}));
        SubscribeHandler &handler = fixture.handler();
        // A revoked-token refusal also triggers the silent re-login, as the login count below
        // shows.
        fixture.subscriptions.refuseListRequests(
            {PanelResponse::json(envelope(40005, "token revoked"))});
        // The user signs out while the silent sign-in waits for the panel.
        connect(&fixture.panel, &TestPanel::requestReceived, this,
            [&fixture](const PanelRequest &request) {
                if (request.path == "/v1/auth/login")
                    fixture.auth.logout();
            });
        SignalLog log(&handler);
        QVERIFY(handler.fetchNodes());
        QTRY_COMPARE(fixture.accounts.loginCount(), 2);
        // The wait gives any late failure or list retry time to appear.
        QTest::qWait(500);
        QVERIFY(!handler.isLoading());
        // No list retry is made after sign-out.
        QCOMPARE(fixture.subscriptions.listCount(), 1);
        QCOMPARE(log.events.count(QStringLiteral("isLoadingChanged")), 2);
        for (const QString &event : std::as_const(log.events))
            QVERIFY2(!event.startsWith(QLatin1String("fetchFailed")), qPrintable(event));
    }

    void signOutStopsARunningBatch()
    {
        RoutesFixture fixture;
        QVERIFY(fixture.start({RoutesFixture::subscription(11, QStringLiteral("VIP"), tagList("HK-VIP-01"))}));
        SubscribeHandler &handler = fixture.handler();
        QVERIFY(handler.fetchNodes());
        QTRY_VERIFY(handler.hasFetchedNodes());

        // Slow documents keep the second batch running when sign-out happens.
        fixture.subscriptions.setDocumentDelayMs(500);
        SignalLog log(&handler);
        QVERIFY(handler.fetchNodes());
        QTRY_COMPARE(fixture.subscriptions.documentCount(), 2);
        fixture.auth.logout();
        // Sign-out ends loading and clears the published subscriptions before logout returns,
        // since the signals are read without waiting.
        QCOMPARE(log.take(),
            tagList("isLoadingChanged|snapshotUpdated|isLoadingChanged|subscriptionsChanged"));
        QVERIFY(!handler.isLoading());
        QVERIFY(!handler.hasFetchedNodes());
        QVERIFY(SubscriptionHandler::instance()->subscriptionNames().isEmpty());
        // The late document is dropped; signing out again changes nothing.
        QTest::qWait(800);
        fixture.auth.logout();
        QCOMPARE(log.take(), QStringList());
        QVERIFY(SubscriptionHandler::instance()->subscriptionNames().isEmpty());
    }

    void notSignedIn()
    {
        RoutesFixture fixture;
        SubscribeHandler &handler = fixture.handler();
        SignalLog log(&handler);
        // Without sign-in, each entry point returns false and emits its own failure signal with
        // "Not logged in".
        QVERIFY(!handler.fetchNodes());
        QVERIFY(!handler.refreshNodesInBackground());
        QVERIFY(!handler.claimFreeSubscription());
        QCOMPARE(log.take(), tagList("fetchFailed:Not logged in|refreshFailed:Not logged in|"
                                  "claimFailed:Not logged in"));
    }

    void claimOutcomes_data()
    {
        QTest::addColumn<bool>("scripted");
        QTest::addColumn<PanelResponse>("answer");
        QTest::addColumn<QString>("signal");
        QTest::addColumn<bool>("granted");

        // Unscripted, the panel's own claim route grants the plan.
        QTest::newRow("granted") << false << PanelResponse() << "claimed" << true;
        const auto json = [](const char *text) {
            return PanelResponse::text(text, 200, "application/json");
        };
        // A remaining_time in data, in seconds, becomes claimUnavailable with that value. success
        // false without it gives claimUnavailable:0.
        QTest::newRow("remaining time")
            << true << json(R"({"code":200,"msg":"success","data":{"success":false,"remaining_time":3600}})")
            << "claimUnavailable:3600" << false;
        QTest::newRow("not granted, no time")
            << true << json(R"({"code":200,"msg":"success","data":{"success":false}})")
            << "claimUnavailable:0" << false;
        // Without data, a number followed by "second" or "seconds" in msg, in any case, is taken
        // as the wait. A wait of 0 is reported as a failure carrying the message.
        QTest::newRow("seconds in message") << true
                                            << json(R"({"code":400,"msg":"Please wait 120 seconds"})")
                                            << "claimUnavailable:120" << false;
        QTest::newRow("one second") << true << json(R"({"code":400,"msg":"Retry in 1 SECOND"})")
                                    << "claimUnavailable:1" << false;
        QTest::newRow("zero seconds") << true << json(R"({"code":400,"msg":"Please wait 0 seconds"})")
                                      << "claimFailed:Please wait 0 seconds" << false;
        // remaining_time takes precedence over seconds named in the message: 45, not 9.
        QTest::newRow("remaining time wins")
            << true << json(R"({"code":400,"msg":"wait 9 seconds","data":{"remaining_time":45}})")
            << "claimUnavailable:45" << false;
        // An empty body, or a body without msg, falls back to the generic claim failure text.
        QTest::newRow("empty body") << true << PanelResponse::text("", 200)
                                    << "claimFailed:Failed to claim free plan" << false;
        QTest::newRow("no message") << true << json(R"({"code":500})")
                                    << "claimFailed:Failed to claim free plan" << false;
        // HTTP 403 maps to the session-expired text and 500 to the server-error text, whatever the
        // body says.
        QTest::newRow("HTTP 403") << true << PanelResponse::json(envelope(403, "forbidden"), 403)
                                  << "claimFailed:Authentication expired, please log in again"
                                  << false;
        QTest::newRow("server error") << true << PanelResponse::empty(500)
                                      << "claimFailed:Server error, please try again later"
                                      << false;
    }

    void claimOutcomes()
    {
        QFETCH(bool, scripted);
        QFETCH(PanelResponse, answer);
        QFETCH(QString, signal);
        QFETCH(bool, granted);
        RoutesFixture fixture;
        QVERIFY2(fixture.listening(), qPrintable(fixture.panel.errorText()));
        if (scripted)
            fixture.panel.setRoute("POST", PanelSubscriptions::kClaimPath, answer);
        QVERIFY(fixture.signIn());
        SubscribeHandler &handler = fixture.handler();
        SignalLog log(&handler);

        // The claim completes before this returns, so its signal is already in the log.
        QCOMPARE(handler.claimFreeSubscription(), granted);
        const PanelRequest request = fixture.panel.requests(PanelSubscriptions::kClaimPath).first();
        QCOMPARE(request.header("authorization"), fixture.auth.token().toUtf8());
        // The claim is posted as JSON with the session token.
        QCOMPARE(request.header("content-type"), QByteArray("application/json"));
        QCOMPARE(log.events.value(0), signal);
        if (!granted) {
            QCOMPARE(log.events.size(), 1);
            return;
        }
        // The new free subscription is fetched at once.
        QCOMPARE(log.events.value(1), QStringLiteral("isLoadingChanged"));
        QTRY_VERIFY(handler.hasFetchedNodes());
        QVERIFY(handler.currentTierIsFree());
        // A second claim after the granted one is refused with claimUnavailable.
        QVERIFY(!handler.claimFreeSubscription());
        QVERIFY(log.events.last().startsWith(QLatin1String("claimUnavailable:")));
    }

    void signOutDuringClaimReportsNothing()
    {
        RoutesFixture fixture;
        QVERIFY2(fixture.listening(), qPrintable(fixture.panel.errorText()));
        QVERIFY(fixture.signIn());
        SubscribeHandler &handler = fixture.handler();
        // Signing out when the panel receives the claim makes the claim return false, and no
        // signal is emitted at all.
        connect(&fixture.panel, &TestPanel::requestReceived, this,
            [&fixture](const PanelRequest &request) {
                if (request.path == PanelSubscriptions::kClaimPath)
                    fixture.auth.logout();
            });
        SignalLog log(&handler);
        QVERIFY(!handler.claimFreeSubscription());
        QVERIFY(log.events.isEmpty());
    }
};

// Runs with a QCoreApplication, which provides the event loop that network replies and the QTRY
// waits need.
QTEST_GUILESS_MAIN(TestSubscriptionFetch)
#include "tst_subscriptionfetch.moc"
