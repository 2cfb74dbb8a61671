/*
 * Tests how the store handler loads and keeps its data against the fixture's test panel. The areas
 * covered are the single load of site config, catalogue and payment methods and its reuse, and the
 * checks that refuse a catalogue answer while earlier plans stay. They also cover back-off after
 * failed fetches, one silent token recovery per refused request, data per account, sign-out during
 * a load, the order of the reset's signals, and payment names by stored language. Each test builds
 * its own StoreFixture, signs in, and scripts panel answers with scriptAnswers or setRoute before
 * calling the handler. It reads the outcome from StoreSignals events, signal spies, the panel's
 * request records and the catalogue records in AppLog.
 */
#include "storeFixture.h"

#include <QSignalSpy>
#include <QTest>
#include <QTimer>

namespace {

// The error the store reports when a catalogue request is refused again after the session was
// already recovered once.
const QString kRecoveryUnavailable =
    QStringLiteral("Session verification temporarily unavailable. Please try again.");
// What operationFailed carries when a catalogue answer fails its checks. During the back-off after
// some failures, it is also what every refused call reports.
const QString kCatalogIncomplete = QStringLiteral("store_catalog_incomplete");
const QString kTooManyRequests = QStringLiteral("Too many requests");

// Built through the panel's own converter, so the JSON has the shape of a real catalogue entry
// with only the id and name chosen.
QJsonObject planJson(qint64 id, const QString &name = QStringLiteral("Plan"))
{
    PanelStore::Plan plan;
    plan.id = id;
    plan.name = name;
    return PanelStore::planObject(plan);
}

// total is a JSON value, so a test can send it as text instead of a number.
QJsonObject catalogData(const QJsonArray &list, const QJsonValue &total)
{
    return {{QStringLiteral("list"), list}, {QStringLiteral("total"), total}};
}

// Joins each id with its name, such as "1:VIP". Comparing these lists checks ids and names
// together, in catalogue order.
QStringList names(const std::vector<API::SubscribePlan> &plans)
{
    QStringList result;
    for (const API::SubscribePlan &plan : plans)
        result.append(QStringLiteral("%1:%2").arg(plan.id).arg(plan.name));
    return result;
}

} // namespace

// The store's data: the catalogue with its checks, back-off and session
// recovery, the store data load, the payment methods and the reset.
class TestStoreData : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { StoreFixture::setUpProcess(); }

    // One load must fetch everything exactly once and end with a single storeDataChanged. After
    // that, fresh data must answer every call without any request.
    void loadFetchesEverythingOnceAndReusesIt()
    {
        StoreFixture fixture;
        QVERIFY(fixture.listening());
        QVERIFY(fixture.signIn());
        StoreSignals log(&fixture.handler);

        QVERIFY(!fixture.handler.hasStoreData());
        // The default symbol before any data arrives. It changes only once the site config is
        // loaded, as the failed site config test confirms.
        QCOMPARE(fixture.handler.currencySymbol(), QStringLiteral("$"));
        QVERIFY(fixture.handler.ensureStoreData());
        // The load runs asynchronously: the call returns at once with loading already on.
        QVERIFY(fixture.handler.isLoading());
        QTRY_VERIFY(log.events.contains(QStringLiteral("storeDataChanged")));
        // Gives any late or repeated signal time to arrive, so the count of one below also proves
        // that none came twice.
        QTest::qWait(50);
        const QStringList events = log.take();
        QCOMPARE(events.count(QStringLiteral("storeDataChanged")), 1);
        // The load is framed by loading changes. The last two events show that loading ends before
        // storeDataChanged.
        QCOMPARE(events.first(), QStringLiteral("isLoadingChanged"));
        QCOMPARE(events.mid(events.size() - 2),
            (QStringList {QStringLiteral("isLoadingChanged"), QStringLiteral("storeDataChanged")}));
        for (const char *signal :
            {"siteConfigChanged", "subscriptionsChanged", "paymentMethodsChanged"})
            QVERIFY2(events.contains(QLatin1String(signal)), signal);

        StoreHandler &store = fixture.handler;
        QVERIFY(store.hasStoreData());
        QVERIFY(!store.isLoading());
        QCOMPARE(store.currencySymbol(), QStringLiteral("¥"));
        // Eligibility is not known yet: the catalogue as it came.
        QCOMPARE(store.subscriptionNames(),
            (QStringList {QStringLiteral("VIP"), QStringLiteral("VIP Plus")}));
        // Nothing is purchasable until eligibility arrives from a subscription snapshot, and this
        // test never loads one.
        QVERIFY(store.purchasablePlans().isEmpty());
        // Lookups are by position, not by plan id. Position 1 is plan 3, whose 3000 is shown as
        // 30.0. Position 2 is past the end and gives an empty map.
        QCOMPARE(store.getSubscription(1).value(QStringLiteral("unit_price")).toDouble(), 30.0);
        QCOMPARE(store.getSubscription(2), QVariantMap());
        // The balance is not one of the listed methods.
        QCOMPARE(store.paymentMethodNames(),
            (QStringList {QStringLiteral("Alipay"), QStringLiteral("WeChat Pay")}));
        QVERIFY(store.hasBalancePaymentMethod());
        // Position 0 is method 2. Its name stays the raw JSON text, while the names list resolves
        // it for the stored language.
        const QVariantMap alipay = store.getPaymentMethod(0);
        QCOMPARE(alipay.value(QStringLiteral("id")).toInt(), 2);
        QCOMPARE(alipay.value(QStringLiteral("name")).toString(),
            QString::fromUtf8(R"({"zh-CN":"支付宝","en-US":"Alipay"})"));
        QCOMPARE(alipay.value(QStringLiteral("icon_url")).toString(),
            QStringLiteral("qrc:/payment/alipay.png"));
        // Method 4 has no icon, so no URL is made up for it. Position 2 is past the two listed
        // methods.
        QCOMPARE(store.getPaymentMethod(1).value(QStringLiteral("icon_url")).toString(), QString());
        QCOMPARE(store.getPaymentMethod(2), QVariantMap());

        // The catalogue is asked for in zh-CN even though the stored language is "en". Catalogue
        // and payment methods carry the session token.
        const PanelRequest catalog = fixture.panel.requests(PanelStore::kCatalogPath).first();
        QCOMPARE(catalog.query, QByteArray("language=zh-CN"));
        QCOMPARE(catalog.header("authorization"), fixture.auth.token().toUtf8());
        QCOMPARE(
            fixture.panel.requests(PanelStore::kPaymentMethodPath).first().header("authorization"),
            fixture.auth.token().toUtf8());
        // The site config is public and goes out without any token.
        QVERIFY(fixture.panel.requests("/v1/common/site/config")
                    .first()
                    .header("authorization")
                    .isEmpty());

        // Fresh data for the same account: nothing is asked for again.
        const int requests = fixture.panel.requestCount();
        // Fresh data for the same account makes ensureStoreData report storeDataChanged at once,
        // with no loading signals.
        QVERIFY(store.ensureStoreData());
        QCOMPARE(log.take(), QStringList {QStringLiteral("storeDataChanged")});
        // With data held, the three fetches succeed from memory, emit nothing and send no request.
        // The request count is checked after a short wait.
        QVERIFY(store.fetchSubscriptions());
        QVERIFY(store.fetchPaymentMethods());
        QVERIFY(store.fetchSiteConfig());
        QVERIFY(log.take().isEmpty());
        QTest::qWait(50);
        QCOMPARE(fixture.panel.requestCount(), requests);
    }

    void catalogueRefusalKeepsThePreviousPlans_data()
    {
        QTest::addColumn<QJsonObject>("data");
        const QJsonArray two {planJson(1), planJson(2)};
        // Each row breaks one check while keeping the refusal easy to recognise. Here two entries
        // claim a total of 3.
        QTest::newRow("total mismatch") << catalogData(two, 3);
        // The count is right, but it comes as text instead of a number.
        QTest::newRow("total as text") << catalogData(two, QStringLiteral("2"));
        QTest::newRow("id 0") << catalogData({planJson(1), planJson(0)}, 2);
        // 2147483648 is one past the largest 32-bit signed int, so it falls outside the accepted
        // id range.
        QTest::newRow("id 2^31") << catalogData({planJson(1), planJson(2147483648)}, 2);
        // Two entries share id 1.
        QTest::newRow("duplicate ids") << catalogData({planJson(1), planJson(1)}, 2);
        QTest::newRow("blank name")
            << catalogData({planJson(1), planJson(2, QStringLiteral("  "))}, 2);
        // show must be a boolean. The number 1 is refused even though it would read as true.
        QJsonObject shownAsNumber = planJson(2);
        shownAsNumber.insert(QStringLiteral("show"), 1);
        QTest::newRow("show not boolean") << catalogData({planJson(1), shownAsNumber}, 2);
    }

    // A refused catalogue still ends the load with storeDataChanged and reports
    // kCatalogIncomplete. The plans from the earlier load stay, and the refusal starts a 30000 ms
    // back-off that is recorded in the log.
    void catalogueRefusalKeepsThePreviousPlans()
    {
        QFETCH(QJsonObject, data);
        StoreFixture fixture;
        QVERIFY(fixture.listening());
        QVERIFY(fixture.signIn());
        QVERIFY(fixture.loadStoreData());
        const QStringList before = names(fixture.handler.catalog());
        // Created after the first load. Its first take() drops the earlier lines, so only the
        // refresh's lines are examined.
        AppLog appLog;
        appLog.take();

        fixture.store.scriptAnswers(
            PanelStore::kCatalogPath, {PanelResponse::json(StoreFixture::catalogAnswer(data))});
        StoreSignals log(&fixture.handler);
        QVERIFY(fixture.handler.refreshStoreData());
        QTRY_VERIFY(log.events.contains(QStringLiteral("storeDataChanged")));
        QVERIFY(log.events.contains(QStringLiteral("operationFailed:") + kCatalogIncomplete));
        QCOMPARE(names(fixture.handler.catalog()), before);
        QCOMPARE(fixture.handler.subscriptionNames().size(), 2);

        const QStringList lines = appLog.take();
        QVERIFY(lines.contains(QStringLiteral(
            "[Store][Catalog]: rejected incomplete catalog; retained previous plans")));
        // Exactly one JSON record, because the human-readable line about retaining the plans is
        // not JSON.
        const QList<QJsonObject> records = catalogRecords(lines);
        QCOMPARE(records.size(), 1);
        QCOMPARE(records.first().value(QStringLiteral("reason")).toString(),
            QStringLiteral("incomplete_catalog"));
        QCOMPARE(records.first().value(QStringLiteral("retryAfterMs")).toInteger(), 30000);
    }

    // An empty list with a total of 0 passes the checks. The store then holds a catalogue with no
    // names, which is different from having no catalogue.
    void emptyCatalogueIsAccepted()
    {
        StoreFixture fixture;
        QVERIFY(fixture.listening());
        QVERIFY(fixture.signIn());
        fixture.store.scriptAnswers(PanelStore::kCatalogPath,
            {PanelResponse::json(StoreFixture::catalogAnswer(catalogData({}, 0)))});
        QVERIFY(fixture.handler.fetchSubscriptions());
        QVERIFY(fixture.handler.hasStoreSubscriptions());
        QVERIFY(fixture.handler.subscriptionNames().isEmpty());
        // No back-off: the next forced load asks again.
        QVERIFY(fixture.handler.refreshStoreData());
    }

    // Each row gives the first answer, the error it reports, the back-off in the log and the error
    // that later calls report during the back-off.
    void backOffAfterFailures_data()
    {
        QTest::addColumn<PanelResponse>("answer");
        QTest::addColumn<QString>("error");
        QTest::addColumn<qint64>("backoffMs");
        QTest::addColumn<QString>("laterError");

        // A Retry-After of 120 s becomes 120 × 1000 = 120000 ms, which is above 30000, so the
        // panel's value is used.
        QTest::newRow("429 with Retry-After 120")
            << PanelResponse::empty(429).withHeader("Retry-After", "120") << kTooManyRequests
            << qint64(120000) << kTooManyRequests;
        // A Retry-After of 5 s would be 5000 ms, but the record shows 30000. No back-off in these
        // rows is shorter than 30000.
        QTest::newRow("429 with Retry-After 5")
            << PanelResponse::empty(429).withHeader("Retry-After", "5") << kTooManyRequests
            << qint64(30000) << kTooManyRequests;
        QTest::newRow("429 without Retry-After")
            << PanelResponse::empty(429) << kTooManyRequests << qint64(30000) << kTooManyRequests;
        // A refusing envelope with code 401 is treated like a 429 and reported as too many
        // requests, not as an expired token.
        QTest::newRow("refusal with code 401") << PanelResponse::json(QJsonObject {
            {QStringLiteral("code"), 401}, {QStringLiteral("msg"), QStringLiteral("slow down")}})
                                               << kTooManyRequests << qint64(30000)
                                               << kTooManyRequests;
        // The panel's own message is reported first. Later calls during the back-off report
        // kCatalogIncomplete instead.
        QTest::newRow("refusal with a message")
            << PanelResponse::json(QJsonObject {{QStringLiteral("code"), 500},
                   {QStringLiteral("msg"), QStringLiteral("catalog offline")}})
            << QStringLiteral("catalog offline") << qint64(30000) << kCatalogIncomplete;
        QTest::newRow("server error")
            << PanelResponse::empty(500) << QStringLiteral("Server error, please try again later")
            << qint64(30000) << kCatalogIncomplete;
        QTest::newRow("connection closed")
            << PanelResponse::closeConnection() << QStringLiteral("Unable to connect to server")
            << qint64(30000) << kCatalogIncomplete;
    }

    // The first failure reports its error and ends the load. It writes one catalog_fetch_failed
    // record with the language and the back-off. Until the back-off ends, every fetch, refresh or
    // ensure fails at once and sends nothing.
    void backOffAfterFailures()
    {
        QFETCH(PanelResponse, answer);
        QFETCH(QString, error);
        QFETCH(qint64, backoffMs);
        QFETCH(QString, laterError);
        StoreFixture fixture;
        QVERIFY(fixture.listening());
        QVERIFY(fixture.signIn());
        AppLog appLog;
        appLog.take();
        // The network layer may send a request that never got an answer once
        // more; it gets the same answer.
        fixture.store.scriptAnswers(PanelStore::kCatalogPath, {answer, answer});
        StoreSignals log(&fixture.handler);

        // The fetch waits for its answer before returning, so the failure and the end of the load
        // are already recorded.
        QVERIFY(!fixture.handler.fetchSubscriptions());
        QCOMPARE(log.take(),
            (QStringList {QStringLiteral("isLoadingChanged"),
                QStringLiteral("operationFailed:") + error, QStringLiteral("isLoadingChanged"),
                QStringLiteral("storeDataChanged")}));
        const QList<QJsonObject> records = catalogRecords(appLog.take());
        QCOMPARE(records.size(), 1);
        QCOMPARE(records.first().value(QStringLiteral("event")).toString(),
            QStringLiteral("catalog_fetch_failed"));
        QCOMPARE(
            records.first().value(QStringLiteral("language")).toString(), QStringLiteral("zh-CN"));
        QCOMPARE(records.first().value(QStringLiteral("retryAfterMs")).toInteger(), backoffMs);

        // During the back-off nothing is asked for, whatever is missing.
        const int requests = fixture.panel.requestCount();
        // Each of the three calls fails with laterError. Three identical events show that the
        // back-off does not depend on what is missing.
        QVERIFY(!fixture.handler.fetchSubscriptions());
        QVERIFY(!fixture.handler.refreshStoreData());
        QVERIFY(!fixture.handler.ensureStoreData());
        QCOMPARE(log.take(), QStringList(3, QStringLiteral("operationFailed:") + laterError));
        QTest::qWait(50);
        QCOMPARE(fixture.panel.requestCount(), requests);
    }

    // answers are scripted for the catalogue. signInDown makes the silent sign-in get 503. error
    // is empty for success, and "*" only marks an expected failure whose text is checked
    // elsewhere. catalogRequests counts the catalogue requests that reach the panel.
    void refusedTokenIsRecoveredOnce_data()
    {
        QTest::addColumn<QList<PanelResponse>>("answers");
        QTest::addColumn<bool>("signInDown");
        QTest::addColumn<QString>("error");
        QTest::addColumn<int>("catalogRequests");
        // An empty 401 answer. The second row shows that a refusing envelope with code 40004 also
        // triggers recovery.
        const PanelResponse unauthorized = PanelResponse::empty(401);
        QTest::newRow("recovered")
            << QList<PanelResponse> {unauthorized} << false << QString() << 2;
        QTest::newRow("refused envelope, recovered") << QList<PanelResponse> {PanelResponse::json(
            QJsonObject {{QStringLiteral("code"), 40004},
                {QStringLiteral("msg"), QStringLiteral("invalid token")}})}
                                                     << false << QString() << 2;
        // Refused again after the recovery: there is no second recovery and no third request, and
        // the store reports kRecoveryUnavailable.
        QTest::newRow("refused again") << QList<PanelResponse> {unauthorized, unauthorized} << false
                                       << kRecoveryUnavailable << 2;
        // When the recovery itself fails, the refused request is not sent again, so one catalogue
        // request reaches the panel.
        QTest::newRow("recovery fails")
            << QList<PanelResponse> {unauthorized} << true << QStringLiteral("*") << 1;
    }

    // Every row signs in silently exactly once. On success, the retry carries the new token and
    // leaves no record. On failure, one error and one record with a 30000 ms back-off remain.
    void refusedTokenIsRecoveredOnce()
    {
        QFETCH(QList<PanelResponse>, answers);
        QFETCH(bool, signInDown);
        QFETCH(QString, error);
        QFETCH(int, catalogRequests);
        StoreFixture fixture;
        QVERIFY(fixture.listening());
        QVERIFY(fixture.signIn());
        const QString firstToken = fixture.auth.token();
        // The silent sign-in gets no answer it can use.
        if (signInDown)
            fixture.panel.setRoute("POST", "/v1/auth/login", PanelResponse::empty(503));
        AppLog appLog;
        appLog.take();
        fixture.store.scriptAnswers(PanelStore::kCatalogPath, answers);
        QSignalSpy failed(&fixture.handler, &StoreHandler::operationFailed);

        const int logins = fixture.accounts.loginCount();
        const bool ok = fixture.handler.fetchSubscriptions();
        QCOMPARE(ok, error.isEmpty());
        // Exactly one login, whether the recovery works or not.
        QCOMPARE(fixture.accounts.loginCount(), logins + 1);
        const QList<PanelRequest> requests = fixture.panel.requests(PanelStore::kCatalogPath);
        QCOMPARE(requests.size(), catalogRequests);
        // The first request always carries the token from the test's own sign-in.
        QCOMPARE(requests.first().header("authorization"), firstToken.toUtf8());
        const QList<QJsonObject> records = catalogRecords(appLog.take());
        if (error.isEmpty()) {
            QCOMPARE(requests.last().header("authorization"), fixture.auth.token().toUtf8());
            QVERIFY(requests.last().header("authorization") != firstToken.toUtf8());
            QVERIFY(records.isEmpty());
            // The scripted answers are used up by the first request, so the retry gets the panel's
            // regular catalogue with its two plans.
            QCOMPARE(fixture.handler.catalog().size(), size_t(2));
            QCOMPARE(failed.count(), 0);
            return;
        }
        QCOMPARE(failed.count(), 1);
        QCOMPARE(records.size(), 1);
        QCOMPARE(records.first().value(QStringLiteral("retryAfterMs")).toInteger(), 30000);
        // A failed recovery is recorded with reason auth_recovery_failed and the session's error
        // text. It has no HTTP status, because no catalogue answer caused it.
        if (signInDown) {
            // Whatever the session reported, also in the record.
            QCOMPARE(records.first().value(QStringLiteral("reason")).toString(),
                QStringLiteral("auth_recovery_failed"));
            QCOMPARE(records.first().value(QStringLiteral("error")).toString(),
                failed.first().first().toString());
            QVERIFY(!records.first().contains(QStringLiteral("httpStatus")));
        } else {
            QCOMPARE(failed.first().first().toString(), error);
        }
    }

    // A token refusal on the payment methods request is recovered inside the running load. The
    // load sees one extra login and two payment method requests, and still ends once, with data
    // and without any error.
    void paymentMethodsRecoverWithinALoad()
    {
        StoreFixture fixture;
        QVERIFY(fixture.listening());
        QVERIFY(fixture.signIn());
        fixture.store.scriptAnswers(PanelStore::kPaymentMethodPath,
            {PanelResponse::json(QJsonObject {{QStringLiteral("code"), 40003},
                {QStringLiteral("msg"), QStringLiteral("user token is expired")}})});
        const int logins = fixture.accounts.loginCount();
        StoreSignals log(&fixture.handler);
        QVERIFY(fixture.loadStoreData());
        QCOMPARE(fixture.accounts.loginCount(), logins + 1);
        QCOMPARE(fixture.panel.requestCount(PanelStore::kPaymentMethodPath), 2);
        QVERIFY(fixture.handler.hasStoreData());
        QCOMPARE(log.events.count(QStringLiteral("storeDataChanged")), 1);
        QVERIFY(!log.events.join(u',').contains(QStringLiteral("operationFailed")));
    }

    // Data is kept per account: another account loads catalogue and payment
    // methods again, but not the public site configuration.
    void anotherAccountLoadsItsOwnData()
    {
        StoreFixture fixture;
        QVERIFY(fixture.listening());
        QVERIFY(fixture.signIn());
        QVERIFY(fixture.loadStoreData());
        // Signing out drops the account's store data but keeps the public site config.
        fixture.auth.logout();
        QVERIFY(!fixture.handler.hasStoreData());
        QVERIFY(fixture.handler.hasSiteConfig());
        QVERIFY(fixture.signIn(StoreFixture::kBobEmail));
        // The request counts below then cover only kBob's load.
        fixture.panel.clearRecords();

        QVERIFY(fixture.loadStoreData());
        QCOMPARE(fixture.panel.requestCount("/v1/common/site/config"), 0);
        QCOMPARE(fixture.panel.requestCount(PanelStore::kCatalogPath), 1);
        QCOMPARE(fixture.panel.requestCount(PanelStore::kPaymentMethodPath), 1);
        QVERIFY(fixture.handler.hasStoreData());
    }

    // A site config answer with code 200 but without data still counts as a failure. It is
    // reported with the panel's message, and the load still ends in the usual order.
    void failedSiteConfigStillEndsTheLoad()
    {
        StoreFixture fixture;
        QVERIFY(fixture.listening());
        QVERIFY(fixture.signIn());
        fixture.panel.setRoute("GET", "/v1/common/site/config",
            PanelResponse::json(QJsonObject {{QStringLiteral("code"), 200},
                {QStringLiteral("msg"), QStringLiteral("Success")}}));
        StoreSignals log(&fixture.handler);
        QVERIFY(fixture.loadStoreData());
        QTest::qWait(50);
        const QStringList events = log.take();
        QCOMPARE(events.count(QStringLiteral("operationFailed:Success")), 1);
        QCOMPARE(events.mid(events.size() - 2),
            (QStringList {QStringLiteral("isLoadingChanged"), QStringLiteral("storeDataChanged")}));
        // Without a site config there is no complete store data, although the catalogue itself
        // arrived. The currency keeps its default.
        QVERIFY(!fixture.handler.hasStoreData());
        QVERIFY(fixture.handler.hasStoreSubscriptions());
        QCOMPARE(fixture.handler.currencySymbol(), QStringLiteral("$"));
    }

    // Delays the catalogue answer by 300 ms and signs out once the request has reached the panel.
    // Loading must stop at once, and the late answer must change nothing.
    void signOutDuringALoadSilencesIt()
    {
        StoreFixture fixture;
        QVERIFY(fixture.listening());
        QVERIFY(fixture.signIn());
        fixture.store.scriptAnswers(PanelStore::kCatalogPath,
            {PanelResponse::json(StoreFixture::catalogAnswer(catalogData({planJson(1)}, 1)))
                    .withDelay(300)});
        StoreSignals log(&fixture.handler);
        QVERIFY(fixture.handler.ensureStoreData());
        QTRY_COMPARE(fixture.panel.requestCount(PanelStore::kCatalogPath), 1);
        // Reset signals from the sign-out are dropped next, so only signals caused by the late
        // answer would remain.
        fixture.auth.logout();
        QVERIFY(!fixture.handler.isLoading());
        log.take();
        // Waits well past the 300 ms delay, so the answer has arrived and been discarded.
        QTest::qWait(600);
        QCOMPARE(log.take(), QStringList());
        QVERIFY(fixture.handler.catalog().empty());
    }

    // The sign-out happens while fetchSubscriptions is waiting for its delayed answer. The fetch
    // must return false without any error of its own, and leave nothing that blocks a later load.
    void signOutDuringABlockingFetchEndsIt()
    {
        StoreFixture fixture;
        QVERIFY(fixture.listening());
        QVERIFY(fixture.signIn());
        fixture.store.scriptAnswers(PanelStore::kCatalogPath,
            {PanelResponse::json(StoreFixture::catalogAnswer(catalogData({planJson(1)}, 1)))
                    .withDelay(400)});
        // The panel reports the request before it answers. Scheduling the sign-out with a zero
        // timer makes it run from the event loop in which the blocking fetch waits, not from
        // inside the panel's signal.
        connect(&fixture.panel, &TestPanel::requestReceived, &fixture.auth,
            [&fixture](const PanelRequest &request) {
                if (request.path == PanelStore::kCatalogPath)
                    QTimer::singleShot(0, &fixture.auth, [&fixture] { fixture.auth.logout(); });
            });
        StoreSignals log(&fixture.handler);
        QVERIFY(!fixture.handler.fetchSubscriptions());
        // Only the reset spoke; the fetch itself ends without a word.
        QVERIFY(!log.events.join(u',').contains(QStringLiteral("operationFailed")));
        log.take();
        QTest::qWait(600);
        QCOMPARE(log.take(), QStringList());
        // A later load may run again.
        QVERIFY(fixture.signIn());
        QVERIFY(fixture.loadStoreData());
    }

    // A sign-out resets the store in a fixed signal order and clears the prepared order, the data
    // and eligibility. It keeps the currency of the site config, and after the sign-out any load
    // is refused.
    void resetOnSignOut()
    {
        StoreFixture fixture;
        QVERIFY(fixture.listening());
        QVERIFY(fixture.start());
        QVERIFY(fixture.loadStoreData());
        // Prepares an order so that the reset has a price to clear.
        QVERIFY(fixture.handler.preCreateOrder(1, 3, 2));
        QCOMPARE(fixture.handler.calculatedPrice(), 45.0);
        StoreSignals log(&fixture.handler);

        fixture.auth.logout();
        // In this order, whatever the subscription handler's own reset adds.
        qsizetype position = -1;
        // Each signal is searched for after the position of the previous one. Other signals may
        // come between them, but these five must appear in this order.
        for (const char *signal : {"paymentMethodsChanged", "preOrderChanged",
                 "purchaseEligibilityChanged", "subscriptionsChanged", "storeDataChanged"}) {
            const qsizetype next = log.events.indexOf(QLatin1String(signal), position + 1);
            QVERIFY2(next > position, qPrintable(log.events.join(u',')));
            position = next;
        }
        // The prepared order is cleared with a single notification.
        QCOMPARE(log.events.count(QStringLiteral("preOrderChanged")), 1);
        QCOMPARE(fixture.handler.calculatedPrice(), 0.0);
        // The currency comes from the site config, which survives the sign-out.
        QCOMPARE(fixture.handler.currencySymbol(), QStringLiteral("¥"));
        QVERIFY(!fixture.handler.hasStoreData());
        QVERIFY(!fixture.handler.hasPurchaseEligibility());
        QVERIFY(fixture.handler.subscriptionNames().isEmpty());
        QVERIFY(fixture.handler.paymentMethodNames().isEmpty());
        // Without a session, the load is refused before any request and reports why.
        QVERIFY(!fixture.handler.ensureStoreData());
        QCOMPARE(log.events.last(), QStringLiteral("operationFailed:Not logged in"));
    }

    // Each row stores a language and whether it was chosen. expected is the name shown for method
    // 2, taken from its name map.
    void paymentNamesFollowTheStoredLanguage_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<bool>("saved");
        QTest::addColumn<QString>("expected");
        // Both Chinese settings show the zh-CN entry of method 2's name map, whether the language
        // was saved or not.
        QTest::newRow("traditional Chinese, saved")
            << "zh-Hant" << true << QStringLiteral("支付宝");
        QTest::newRow("Chinese, not saved") << "zh" << false << QStringLiteral("支付宝");
        QTest::newRow("English, saved") << "en" << true << "Alipay";
    }

    void paymentNamesFollowTheStoredLanguage()
    {
        QFETCH(QString, language);
        QFETCH(bool, saved);
        QFETCH(QString, expected);
        StoreFixture fixture;
        QVERIFY(fixture.listening());
        QVERIFY(fixture.signIn());
        QVERIFY(fixture.loadStoreData());
        // The language changes after the data is loaded. The names therefore follow the stored
        // language each time they are read, not the language at load time.
        StoreFixture::setLanguage(language, saved);
        QCOMPARE(fixture.handler.paymentMethodNames(),
            (QStringList {expected, QStringLiteral("WeChat Pay")}));
    }

    // Methods whose platform is a balance, in any letter case, are left out of the names list.
    // They still count as payment methods and as a balance method. A refusing code also wins over
    // a message that reads as success.
    void balanceMethodsOnly()
    {
        StoreFixture fixture;
        QVERIFY(fixture.listening());
        QVERIFY(fixture.signIn());
        const QJsonArray methods {
            PanelStore::paymentMethodObject(StoreFixture::paymentMethod(
                5, QStringLiteral("Balance"), QStringLiteral("BALANCE"))),
            PanelStore::paymentMethodObject(StoreFixture::paymentMethod(
                6, QStringLiteral("Balance"), QStringLiteral("balance"))),
        };
        fixture.store.scriptAnswers(PanelStore::kPaymentMethodPath,
            {PanelResponse::json(QJsonObject {{QStringLiteral("code"), 200},
                {QStringLiteral("msg"), QStringLiteral("success")},
                {QStringLiteral("data"), QJsonObject {{QStringLiteral("list"), methods}}}})});
        // The two methods differ only in the case of their platform, and both are taken as balance
        // methods.
        QVERIFY(fixture.handler.fetchPaymentMethods());
        QVERIFY(fixture.handler.paymentMethodNames().isEmpty());
        QVERIFY(fixture.handler.hasPaymentMethods());
        QVERIFY(fixture.handler.hasBalancePaymentMethod());

        // A success word with a failing code is a refusal.
        fixture.auth.logout();
        // Signing out and in again drops the held methods. Otherwise the next fetch would be
        // answered from memory without a request.
        QVERIFY(fixture.signIn());
        fixture.store.scriptAnswers(PanelStore::kPaymentMethodPath,
            {PanelResponse::json(QJsonObject {{QStringLiteral("code"), 500},
                {QStringLiteral("msg"), QStringLiteral("success")}})});
        QSignalSpy failed(&fixture.handler, &StoreHandler::operationFailed);
        QVERIFY(!fixture.handler.fetchPaymentMethods());
        // The error is the store's own fixed text, not the panel's message, which here would read
        // as success.
        QCOMPARE(failed.takeFirst().first().toString(),
            QStringLiteral("Failed to fetch payment methods"));
    }
};

QTEST_GUILESS_MAIN(TestStoreData)
#include "tst_storedata.moc"
