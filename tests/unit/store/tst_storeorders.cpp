/*
 * Tests for the store handler, run against a local test panel through a shared fixture. Each slot
 * builds a fresh StoreFixture and checks that it listens. It then signs in, or starts with a given
 * list of subscriptions, and usually loads the store data before calling one handler slot. Each
 * slot checks the returned bool, the signals seen by a QSignalSpy or a StoreSignals log, and the
 * exact requests the panel recorded for each path. Panel answers are scripted per path and
 * consumed in order, sometimes with a delay, so a reply can land while other work runs. The timing
 * slots replace the handler's wall clock, or aim an expiry at a chosen monotonic instant, to pin
 * down when the eligibility timer fires.
 */
#include "storeFixture.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <time.h>

namespace {

// The text every signed-out slot reports through operationFailed in signedOutSlotsRefuse.
const QString kNotLoggedIn = QStringLiteral("Not logged in");

// Wraps data in the panel's success envelope: code 200, msg "success", and the object under
// "data".
PanelResponse successWith(const QJsonObject &data)
{
    return PanelResponse::json(QJsonObject {{QStringLiteral("code"), 200},
        {QStringLiteral("msg"), QStringLiteral("success")}, {QStringLiteral("data"), data}});
}

// QJsonDocument::fromJson gives a null document on malformed input, and its object() is empty, so
// a broken literal becomes an empty answer rather than an error here.
QJsonObject parsed(const char *json)
{
    return QJsonDocument::fromJson(QByteArray(json)).object();
}

// A wall-clock time in milliseconds at least `aheadMs` from now that falls
// 30 ms after a whole second of the monotonic clock that timers run on: a
// timer that may wake 5 % early likes such a second best, and would wake
// there, while the plan still runs.
qint64 expiryAfterAMonotonicSecond(qint64 aheadMs)
{
    // Worked example: with monotonicMs 12345 and aheadMs 5000, second is 17345 / 1000 * 1000 +
    // 1000 = 18000. The result is wallMs + 5685, which is monotonic 18030 on the wall clock. The
    // offset is always between aheadMs + 31 and aheadMs + 1030.
    timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // tv_nsec / 1000000 truncates to whole milliseconds, like the wall clock's millisecond count.
    const qint64 monotonicMs = qint64(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
    // Read right after the monotonic clock, so that both samples describe nearly the same instant;
    // any gap between the reads shifts the result by that much.
    const qint64 wallMs = QDateTime::currentMSecsSinceEpoch();
    const qint64 second = (monotonicMs + aheadMs) / 1000 * 1000 + 1000;
    return wallMs + (second + 30 - monotonicMs);
}

} // namespace

// What an account may buy, and buying it: quotes, purchases, renewals,
// traffic resets, the checkout and the order status.
class TestStoreOrders : public QObject {
    Q_OBJECT

private slots:
    // QTest runs initTestCase once, before any other slot, so the process-wide setup is in place
    // for every fixture below.
    void initTestCase() { StoreFixture::setUpProcess(); }

    void eligibilityFollowsTheAccountsSubscriptions()
    {
        StoreFixture fixture;
        QVERIFY(fixture.listening());
        fixture.subscriptions.addSubscription(StoreFixture::subscription(21, 1));
        // Signed in, but the subscription list has not been loaded into the handler yet.
        QVERIFY(fixture.signIn());
        StoreHandler &store = fixture.handler;
        // Until the subscription handler has listed the account's
        // subscriptions nothing may be bought.
        QVERIFY(!store.hasPurchaseEligibility());
        QVERIFY(store.purchasablePlans().isEmpty());
        QVERIFY(!store.canPurchasePlan(1));
        QVERIFY(!store.supportsPlanQuantity(1, 1));
        QSignalSpy refused(&store, &StoreHandler::operationFailed);
        QVERIFY(!store.preCreateOrder(1, 1, 2));
        // takeFirst removes this refusal from the spy, so the takeFirst further down sees the next
        // one.
        QCOMPARE(refused.takeFirst().first().toString(), StoreHandler::kPlanVerificationRequired);
        // The refusal happens before the quote path is ever requested.
        QCOMPARE(fixture.store.requestCount(PanelStore::kQuotePath), 0);

        const int revision = store.purchaseEligibilityRevision();
        QVERIFY(fixture.loadSnapshot());
        // Loading the subscription list raises the eligibility revision even when nothing else
        // changes.
        QVERIFY(store.purchaseEligibilityRevision() > revision);

        // The same list once more: the revision rises, the plan list is not
        // announced again.
        const int before = store.purchaseEligibilityRevision();
        StoreSignals log(&store);
        QVERIFY(fixture.loadSnapshot());
        // Exactly one signal is emitted: purchaseEligibilityChanged, with no plan-list or
        // store-data signal beside it.
        QCOMPARE(log.take(), QStringList {QStringLiteral("purchaseEligibilityChanged")});
        QCOMPARE(store.purchaseEligibilityRevision(), before + 1);

        // The catalogue comes after the account's subscriptions, so its
        // entries stand (a subscription's copy of its plan only wins ties
        // when it was read later).
        QVERIFY(fixture.loadStoreData());
        QVERIFY(store.hasActivePaidSubscription());
        // A running paid plan may only be renewed, hidden or not.
        QVERIFY(store.canPurchasePlan(1));
        // Plan 3 is refused because the account runs a paid subscription to plan 1.
        QVERIFY(!store.canPurchasePlan(3));
        const QVariantList plans = store.purchasablePlans();
        QCOMPARE(plans.size(), 1);
        // The single offered plan is the first catalogue entry.
        QCOMPARE(plans.first().toMap().value(QStringLiteral("catalog_index")).toInt(), 0);
        // Plan 1 offers quantities 1, 3 and 12, as firstRenewalAfterTheCatalogue shows. Quantities
        // 2 and 0, a plan that cannot be bought, and an unknown plan id are each refused.
        QVERIFY(store.supportsPlanQuantity(1, 3));
        QVERIFY(store.supportsPlanQuantity(1, 12));
        QVERIFY(!store.supportsPlanQuantity(1, 2));
        QVERIFY(!store.supportsPlanQuantity(1, 0));
        QVERIFY(!store.supportsPlanQuantity(3, 1));
        QVERIFY(!store.supportsPlanQuantity(99, 1));
        QVERIFY(!store.preCreateOrder(3, 1, 2));
        QCOMPARE(refused.takeFirst().first().toString(), StoreHandler::kPlanUnavailable);

        // An unknown plan id gives an empty map rather than a partial one.
        QCOMPARE(store.planSnapshot(99), QVariantMap());
        QVERIFY(!store.planSnapshot(1).contains(QStringLiteral("name")));
    }

    // The store wakes up when the last paid plan runs out and offers every
    // plan again, without asking the panel.
    void expiryOfThePaidPlanOpensTheStore()
    {
        StoreFixture fixture;
        QVERIFY(fixture.listening());
        PanelSubscriptions::Subscription running = StoreFixture::subscription(21, 1);
        // Five seconds ahead leaves room for start and loadStoreData to finish before the expiry.
        // The 30 ms past a whole monotonic second keeps an early-waking timer from landing after
        // it.
        running.expireTime = expiryAfterAMonotonicSecond(5000);
        QVERIFY(fixture.start({running}));
        QVERIFY(fixture.loadStoreData());
        QVERIFY(fixture.handler.hasActivePaidSubscription());
        QVERIFY(!fixture.handler.canPurchasePlan(3));
        // Recorded so that the final check can show the expiry was handled without any panel
        // request.
        const int requests = fixture.panel.requestCount();
        QSignalSpy changed(&fixture.handler, &StoreHandler::purchaseEligibilityChanged);
        // One expiry, one change: a timer that woke early would find the plan
        // still running and change again a moment later.
        QTRY_COMPARE_WITH_TIMEOUT(changed.count(), 1, 20000);
        QVERIFY(fixture.handler.canPurchasePlan(3));
        QVERIFY(!fixture.handler.hasActivePaidSubscription());
        // Both catalogue plans are offered once no paid plan runs.
        QCOMPARE(fixture.handler.purchasablePlans().size(), 2);
        QCOMPARE(fixture.panel.requestCount(), requests);
    }

    // A method with a fee: the quote's total includes it, and the fee is
    // published so that the checkout can name it.
    void quoteCarriesTheMethodsFee()
    {
        StoreFixture fixture;
        QVERIFY(fixture.listening());
        QVERIFY(fixture.start());
        QVERIFY(fixture.loadStoreData());

        QVERIFY(fixture.handler.preCreateOrder(1, 1, 4));
        // Payment method 4 adds 0.15 to the 15.00 quote. Method 2 adds nothing, and the published
        // fee returns to zero. QCOMPARE compares doubles fuzzily, so 15.15 matches despite
        // rounding.
        QCOMPARE(fixture.handler.calculatedAmount(), 15.15);
        QCOMPARE(fixture.handler.feeAmount(), 0.15);
        QVERIFY(fixture.handler.preCreateOrder(1, 1, 2));
        QCOMPARE(fixture.handler.calculatedAmount(), 15.0);
        QCOMPARE(fixture.handler.feeAmount(), 0.0);
    }

    // A wall clock that runs at 0.99 of the monotonic one (as slewing makes
    // it over a long wait) wakes the timer before the expiry: the plan still
    // runs, and the timer is armed again without a word. The one change comes
    // when the plan has really run out.
    void earlyWakeChangesNothing()
    {
        StoreFixture fixture;
        QVERIFY(fixture.listening());
        QElapsedTimer monotonic;
        monotonic.start();
        const qint64 wallStart = QDateTime::currentMSecsSinceEpoch();
        // The injected clock advances 0.99 ms of wall time per monotonic millisecond from
        // wallStart, so the handler reads this clock and not the system one.
        fixture.handler.setWallClock(
            [&] { return wallStart + qint64(double(monotonic.elapsed()) * 0.99); });
        PanelSubscriptions::Subscription running = StoreFixture::subscription(21, 1);
        // Three seconds on: 0.99 of the wait misses the expiry by 30 ms, more
        // than the margin the timer keeps past it.
        running.expireTime = wallStart + 3000 + qint64(double(monotonic.elapsed()) * 0.99);
        QVERIFY(fixture.start({running}));
        QVERIFY(fixture.loadStoreData());
        QVERIFY(fixture.handler.hasActivePaidSubscription());
        // Whether the plan still ran at each change.
        QList<bool> stillRunning;
        // The handler belongs to the fixture, so this connection ends with it and never outlives
        // the references the lambda captures.
        connect(&fixture.handler, &StoreHandler::purchaseEligibilityChanged, this,
            [&] { stillRunning << fixture.handler.hasActivePaidSubscription(); });
        QTRY_VERIFY_WITH_TIMEOUT(stillRunning.contains(false), 20000);
        // Exactly one change, and it saw the plan already expired.
        QCOMPARE(stillRunning, QList<bool>({false}));
        QCOMPARE(fixture.handler.purchasablePlans().size(), 2);
        QVERIFY(fixture.handler.canPurchasePlan(3));
    }

    // The timer wakes past the expiry, not at it: read on a wall clock a
    // hair behind, the plan would still run at the instant itself.
    void timerWakesPastTheExpiry()
    {
        StoreFixture fixture;
        QVERIFY(fixture.listening());
        const qint64 wallNow = QDateTime::currentMSecsSinceEpoch();
        // A frozen wall clock makes the armed interval depend only on expireTime minus this
        // instant.
        fixture.handler.setWallClock([wallNow] { return wallNow; });
        PanelSubscriptions::Subscription running = StoreFixture::subscription(21, 1);
        // Ten minutes, long enough that the timer never fires during the test.
        constexpr qint64 kExpiresInMs = 600000;
        running.expireTime = wallNow + kExpiresInMs;
        QVERIFY(fixture.start({running}));
        QVERIFY(fixture.loadStoreData());
        // The timer is found by its object name among the handler's children.
        auto *timer = fixture.handler.findChild<QTimer *>(QStringLiteral("eligibilityTimer"));
        QVERIFY(timer);
        QVERIFY(timer->isActive());
        // Strictly greater: the interval carries a margin past the expiry. On failure the message
        // prints the actual interval.
        QVERIFY2(timer->interval() > kExpiresInMs, qPrintable(QString::number(timer->interval())));
        // Qt::CoarseTimer may fire up to 5 % of its interval early, which on ten minutes is half a
        // minute; PreciseTimer keeps millisecond accuracy.
        QCOMPARE(timer->timerType(), Qt::PreciseTimer);
    }

    void quoteAndPurchaseSendTheirBodiesExactly()
    {
        StoreFixture fixture;
        QVERIFY(fixture.listening());
        QVERIFY(fixture.start());
        QVERIFY(fixture.loadStoreData());
        StoreSignals log(&fixture.handler);

        // Plan 3, quantity 6, payment method 2, coupon WELCOME.
        QVERIFY(fixture.handler.preCreateOrder(3, 6, 2, QStringLiteral("WELCOME")));
        // isLoadingChanged comes twice, once when the request starts and once when it ends, and
        // preOrderChanged follows the result.
        QCOMPARE(log.take(),
            (QStringList {QStringLiteral("isLoadingChanged"), QStringLiteral("isLoadingChanged"),
                QStringLiteral("preOrderChanged")}));
        // 6 x 30.00 at 90 percent, less 3.00.
        QCOMPARE(fixture.handler.calculatedPrice(), 180.0);
        QCOMPARE(fixture.handler.calculatedAmount(), 159.0);
        QCOMPARE(fixture.handler.couponDiscount(), 3.0);
        const PanelRequest quote = fixture.panel.requests(PanelStore::kQuotePath).last();
        // The byte compare relies on QJsonObject keeping its keys sorted, so the compact JSON
        // lists them alphabetically.
        const QByteArray quoteBody =
            R"({"coupon":"WELCOME","payment":2,"quantity":6,"subscribe_id":3})";
        QCOMPARE(quote.body, quoteBody);
        QCOMPARE(quote.header("content-type"), QByteArray("application/json"));
        QCOMPARE(quote.header("authorization"), fixture.auth.token().toUtf8());

        QVERIFY(fixture.handler.preCreateOrder(3, 1, 4));
        // Without a coupon the key is left out, rather than sent empty.
        const QByteArray withoutCoupon = R"({"payment":4,"quantity":1,"subscribe_id":3})";
        QCOMPARE(fixture.panel.requests(PanelStore::kQuotePath).last().body, withoutCoupon);
        log.take();

        // The same plan and quantity as the first quote, but the purchase body carries no coupon
        // because none was passed.
        QVERIFY(fixture.handler.createOrder(3, 6, 2));
        const PanelRequest purchase = fixture.panel.requests(PanelStore::kPurchasePath).last();
        const QByteArray purchaseBody = R"({"payment":2,"quantity":6,"subscribe_id":3})";
        QCOMPARE(purchase.body, purchaseBody);
        QCOMPARE(purchase.header("content-type"), QByteArray("application/json"));
        // The order number the panel's store assigned, which orderCreated must carry.
        const QString orderNo = fixture.store.orders().last().orderNo;
        const QStringList events = log.take();
        // Only the last two events are pinned: store data is dropped, then orderCreated names the
        // new order.
        QCOMPARE(events.mid(events.size() - 2),
            (QStringList {QStringLiteral("storeDataChanged"), u"orderCreated:"_qs + orderNo}));
        // The order changes the account: catalogue and payment methods are
        // loaded again next time.
        QVERIFY(!fixture.handler.hasStoreData());
        fixture.panel.clearRecords();
        QVERIFY(fixture.loadStoreData());
        // The site configuration is not fetched again; only the catalogue is, once.
        QCOMPARE(fixture.panel.requestCount("/v1/common/site/config"), 0);
        QCOMPARE(fixture.panel.requestCount(PanelStore::kCatalogPath), 1);
    }

    void quoteRefusals_data()
    {
        QTest::addColumn<QJsonObject>("answer");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("loggedField");
        // Each row scripts one quote answer. "error" is the expected operationFailed text, and
        // "loggedField" is the field the application log must name, or empty when no log line is
        // checked.
        QTest::newRow("price as text") << parsed(
            R"({"msg":"success","data":{"price":"100","amount":100,"coupon_discount":0}})")
                                       << "Failed to calculate order"
                                       << "price";
        // A price must be a whole number; 100.5 is rejected.
        QTest::newRow("price with a fraction") << parsed(
            R"({"msg":"success","data":{"price":100.5,"amount":100,"coupon_discount":0}})")
                                               << "Failed to calculate order"
                                               << "price";
        QTest::newRow("negative amount")
            << parsed(R"({"msg":"success","data":{"price":100,"amount":-1,"coupon_discount":0}})")
            << "Failed to calculate order"
            << "amount";
        // 4503599627370496 is 2^52, one past the largest accepted value.
        QTest::newRow("coupon discount beyond 2^52-1") << parsed(
            R"({"msg":"success","data":{"price":100,"amount":1,"coupon_discount":4503599627370496}})")
                                                       << "Failed to calculate order"
                                                       << "coupon_discount";
        // msg is compared case-sensitively, so "Success" counts as a refusal and its text becomes
        // the error.
        QTest::newRow("success in other letter case")
            << parsed(R"({"msg":"Success","data":{"price":100,"amount":100,"coupon_discount":0}})")
            << "Success"
            << "";
        // With no msg at all, the handler falls back to its own default text.
        QTest::newRow("no message") << parsed(R"({"code":500})") << "Failed to calculate order"
                                    << "";
    }

    void quoteRefusals()
    {
        QFETCH(QJsonObject, answer);
        QFETCH(QString, error);
        QFETCH(QString, loggedField);
        StoreFixture fixture;
        QVERIFY(fixture.listening());
        QVERIFY(fixture.start());
        QVERIFY(fixture.loadStoreData());
        // A first successful quote sets the baseline, calculatedPrice 15.0, which the refused one
        // must leave untouched.
        QVERIFY(fixture.handler.preCreateOrder(1, 1, 2));
        AppLog appLog;
        // Drops the log lines of the setup, so only the refused quote's lines are inspected.
        appLog.take();

        fixture.store.scriptAnswers(PanelStore::kQuotePath, {PanelResponse::json(answer)});
        QSignalSpy failed(&fixture.handler, &StoreHandler::operationFailed);
        // Quantity 3 makes this a distinct request, and it receives the scripted answer.
        QVERIFY(!fixture.handler.preCreateOrder(1, 3, 2));
        QCOMPARE(failed.count(), 1);
        QCOMPARE(failed.first().first().toString(), error);
        QVERIFY(!fixture.handler.isLoading());
        // The previous quote stays.
        QCOMPARE(fixture.handler.calculatedPrice(), 15.0);
        const QStringList lines = appLog.take();
        // Only rows naming a field check the log; on failure the message prints every captured
        // line.
        if (!loggedField.isEmpty())
            QVERIFY2(lines.contains(
                         u"[Store][Checkout]: rejected invalid quote field "_qs + loggedField),
                qPrintable(lines.join(u'\n')));
    }

    // A catalogue reload while the quote waits: a changed price ends it, a
    // changed name does not.
    void planChangeDuringTheQuote_data()
    {
        QTest::addColumn<bool>("priceChanges");
        QTest::newRow("price") << true;
        QTest::newRow("name only") << false;
    }

    void planChangeDuringTheQuote()
    {
        QFETCH(bool, priceChanges);
        StoreFixture fixture;
        QVERIFY(fixture.listening());
        QVERIFY(fixture.start());
        QVERIFY(fixture.loadStoreData());
        // The changed plan 1 keeps the price of 1500 unless the row changes it to 1600.
        PanelStore::Plan changed = StoreFixture::plan(
            1, QStringLiteral("VIP renamed"), priceChanges ? 1600 : 1500, {{3, 95}, {12, 80}});
        // A 500 ms delay keeps the quote pending while the catalogue reload happens.
        fixture.store.scriptAnswers(PanelStore::kQuotePath,
            {successWith(
                QJsonObject {{QStringLiteral("price"), 4500}, {QStringLiteral("amount"), 4275},
                    {QStringLiteral("coupon_discount"), 0}})
                    .withDelay(500)});
        // As soon as the panel sees the quote request, the catalogue entry changes. The reload is
        // queued with a zero-delay single shot, so it runs from the event loop while the quote
        // waits, not inside this signal.
        connect(&fixture.panel, &TestPanel::requestReceived, &fixture.handler,
            [&fixture, changed](const PanelRequest &request) {
                if (request.path != PanelStore::kQuotePath)
                    return;
                fixture.store.updatePlan(changed);
                QTimer::singleShot(
                    0, &fixture.handler, [&fixture] { fixture.handler.refreshStoreData(); });
            });
        QSignalSpy failed(&fixture.handler, &StoreHandler::operationFailed);
        const bool ok = fixture.handler.preCreateOrder(1, 3, 2);
        // Two catalogue requests, the initial load and the queued reload, are already recorded
        // when preCreateOrder returns.
        QCOMPARE(fixture.panel.requestCount(PanelStore::kCatalogPath), 2);
        QCOMPARE(ok, !priceChanges);
        if (priceChanges) {
            QCOMPARE(failed.count(), 1);
            QCOMPARE(failed.first().first().toString(), StoreHandler::kPlanUnavailable);
        } else {
            QCOMPARE(failed.count(), 0);
            // Panel amounts are in hundredths: 4275 becomes 42.75, just as a price of 1500 shows
            // as 15.0.
            QCOMPARE(fixture.handler.calculatedAmount(), 42.75);
        }
    }

    void renewalTarget_data()
    {
        QTest::addColumn<bool>("runningOneToo");
        QTest::addColumn<qint64>("target");
        QTest::newRow("only an expired one") << false << qint64(21);
        QTest::newRow("the running one, though listed second") << true << qint64(22);
    }

    void renewalTarget()
    {
        QFETCH(bool, runningOneToo);
        QFETCH(qint64, target);
        StoreFixture fixture;
        QVERIFY(fixture.listening());
        PanelSubscriptions::Subscription expired = StoreFixture::subscription(21, 1);
        // Expired a day ago; expireTime is in milliseconds, hence seconds times 1000.
        expired.expireTime = (QDateTime::currentSecsSinceEpoch() - 86400) * 1000;
        QList<PanelSubscriptions::Subscription> held {expired};
        // Subscription 22 to the same plan 1 is still running.
        if (runningOneToo)
            held.append(StoreFixture::subscription(22, 1));
        QVERIFY(fixture.start(held));
        QVERIFY(fixture.loadStoreData());

        // Buying a held plan becomes a renewal: nothing goes to the purchase path, and the renewal
        // body names the held subscription instead of the plan.
        QVERIFY(fixture.handler.createOrder(1, 1, 2, QStringLiteral("WELCOME")));
        QCOMPARE(fixture.store.requestCount(PanelStore::kPurchasePath), 0);
        const QString renewal = QString::fromLatin1(
            R"({"coupon":"WELCOME","payment":2,"quantity":1,"user_subscribe_id":%1})");
        QCOMPARE(fixture.panel.requests(PanelStore::kRenewalPath).last().body,
            renewal.arg(target).toUtf8());
    }

    // The order re-reads the account's subscriptions, whose copy of the held
    // plan then stands for the catalogue entry: a renewal or a balance
    // redemption of a discounted quantity goes through at the first try, and
    // the plan keeps its quantities.
    void firstRenewalAfterTheCatalogue_data()
    {
        QTest::addColumn<bool>("fromBalance");
        QTest::addColumn<int>("quantity");
        QTest::newRow("renewal for 3 months") << false << 3;
        QTest::newRow("redemption of 12 months from the balance") << true << 12;
    }

    void firstRenewalAfterTheCatalogue()
    {
        QFETCH(bool, fromBalance);
        QFETCH(int, quantity);
        StoreFixture fixture;
        QVERIFY(fixture.listening());
        QVERIFY(fixture.start({StoreFixture::subscription(21, 1)}));
        QVERIFY(fixture.loadStoreData());
        // Reads the quantities of the first offered plan, before and after the order.
        const auto quantities = [&fixture] {
            return fixture.handler.purchasablePlans().value(0).toMap().value(
                QStringLiteral("quantities"));
        };
        const QVariantList offered {1, 3, 12};
        QCOMPARE(quantities(), offered);

        QSignalSpy failed(&fixture.handler, &StoreHandler::operationFailed);
        const bool created = fromBalance ? fixture.handler.createBalanceOrder(1, quantity)
                                         : fixture.handler.createOrder(1, quantity, 2);
        // On failure the message shows the first operationFailed text. An empty spy gives an empty
        // list here, so the message is blank.
        QVERIFY2(created, qPrintable(failed.value(0).value(0).toString()));
        QCOMPARE(fixture.store.orders().last().quantity, quantity);
        // Both the renewal and the redemption apply to the held subscription 21.
        QCOMPARE(fixture.store.orders().last().userSubscribeId, qint64(21));
        QCOMPARE(quantities(), offered);
    }

    // The store's copy of the account's subscriptions is older than the
    // panel's: the fresh list refuses the order. Once the store knows, the
    // order is refused before anything is sent.
    void ordersForAnotherPlanWhilePaying()
    {
        StoreFixture fixture;
        QVERIFY(fixture.listening());
        QVERIFY(fixture.start());
        QVERIFY(fixture.loadStoreData());
        QVERIFY(fixture.handler.canPurchasePlan(3));
        // The panel now holds a subscription to plan 1, but the handler's copy of the list does
        // not.
        fixture.subscriptions.addSubscription(StoreFixture::subscription(21, 1));

        QSignalSpy failed(&fixture.handler, &StoreHandler::operationFailed);
        QVERIFY(!fixture.handler.createOrder(3, 1, 2));
        QCOMPARE(failed.takeFirst().first().toString(), StoreHandler::kPlanRestricted);
        QCOMPARE(fixture.store.requestCount(PanelStore::kPurchasePath), 0);
        QVERIFY(!fixture.handler.isLoading());

        // The second attempt is refused from the handler's updated copy, without listing the
        // subscriptions again.
        const int listRequests = fixture.subscriptions.listCount();
        QVERIFY(!fixture.handler.createOrder(3, 1, 2));
        QCOMPARE(failed.takeFirst().first().toString(), StoreHandler::kPlanUnavailable);
        QCOMPARE(fixture.subscriptions.listCount(), listRequests);
    }

    void resetTrafficOrder()
    {
        StoreFixture fixture;
        QVERIFY(fixture.listening());
        QVERIFY(fixture.start({StoreFixture::subscription(21, 1)}));
        QVERIFY(fixture.loadStoreData());
        StoreSignals log(&fixture.handler);
        QVERIFY(fixture.handler.createResetTrafficOrder(21, 4));
        // The body names the subscription and the payment method, but no plan or quantity.
        const QByteArray resetBody = R"({"payment":4,"user_subscribe_id":21})";
        QCOMPARE(fixture.panel.requests(PanelStore::kResetPath).last().body, resetBody);
        QCOMPARE(log.events.last(), u"orderCreated:"_qs + fixture.store.orders().last().orderNo);
        // Unlike a purchase, a traffic reset keeps the loaded store data.
        QVERIFY(fixture.handler.hasStoreData());

        // Subscription id 0 fails with the generic order error.
        QVERIFY(!fixture.handler.createResetTrafficOrder(0, 4));
        QCOMPARE(log.events.last(), QStringLiteral("operationFailed:Failed to create order"));
        fixture.store.scriptAnswers(PanelStore::kResetPath,
            {PanelResponse::json(parsed(R"({"code":400,"msg":"Subscription does not exist"})"))});
        QVERIFY(!fixture.handler.createResetTrafficOrder(99, 4));
        QCOMPARE(log.events.last(), QStringLiteral("operationFailed:Subscription does not exist"));
        // An empty 403 answer is reported as a session check to retry, not as a sign-out.
        fixture.store.scriptAnswers(PanelStore::kResetPath, {PanelResponse::empty(403)});
        QVERIFY(!fixture.handler.createResetTrafficOrder(21, 4));
        QCOMPARE(log.events.last(),
            QStringLiteral(
                "operationFailed:Session verification temporarily unavailable. Please try again."));
    }

    void balancePurchaseEndToEnd()
    {
        StoreFixture fixture;
        QVERIFY(fixture.listening());
        QVERIFY(fixture.start());
        // Lists the subscriptions without loading the catalogue or the payment methods.
        QVERIFY(fixture.handler.fetchSubscriptions());
        StoreSignals log(&fixture.handler);
        // Chains each created order into its checkout, as a caller would, so one
        // createBalanceOrder runs the whole flow.
        connect(&fixture.handler, &StoreHandler::orderCreated, &fixture.handler,
            [&fixture](const QString &orderNo) { fixture.handler.checkoutOrder(orderNo); });

        // The balance method is fetched first when it is not known yet.
        QVERIFY(fixture.handler.createBalanceOrder(1, 1));
        QCOMPARE(fixture.store.requestCount(PanelStore::kPaymentMethodPath), 1);
        const PanelStore::Order order = fixture.store.orders().last();
        // The order is placed with payment method 9.
        QCOMPARE(order.paymentId, qint64(9));
        QVERIFY(log.events.contains(u"balanceCheckoutCompleted:"_qs + order.orderNo));
        // The account's balance drops by 1500, the plan's price in hundredths.
        QCOMPARE(fixture.accounts.account(StoreFixture::kAnn).balance, 100000 - 1500);

        QVERIFY(fixture.handler.fetchOrderStatus(order.orderNo));
        // The status arrives asynchronously; 2 is the status the panel reports for this paid
        // order.
        QTRY_COMPARE(
            log.events.last(), QStringLiteral("orderStatusUpdated:%1:2").arg(order.orderNo));
        // The order number travels as the order_no query parameter, not in a body.
        QCOMPARE(fixture.panel.requests(PanelStore::kOrderDetailPath)
                     .last()
                     .queryItems()
                     .queryItemValue(QStringLiteral("order_no")),
            order.orderNo);
    }

    void balanceOrderWithoutABalanceMethod()
    {
        StoreFixture fixture;
        QVERIFY(fixture.listening());
        QVERIFY(fixture.start());
        // The only method offered is method 2, so no balance method can be found.
        fixture.store.scriptAnswers(PanelStore::kPaymentMethodPath,
            {successWith(QJsonObject {{QStringLiteral("list"),
                QJsonArray {PanelStore::paymentMethodObject(StoreFixture::paymentMethod(
                    2, QStringLiteral("Alipay"), QStringLiteral("alipay")))}}})});
        QSignalSpy failed(&fixture.handler, &StoreHandler::operationFailed);
        QVERIFY(!fixture.handler.createBalanceOrder(1, 1));
        QCOMPARE(failed.takeFirst().first().toString(),
            QStringLiteral("Balance payment method is unavailable"));
    }

    void checkoutOutcomes_data()
    {
        QTest::addColumn<QJsonObject>("answer");
        QTest::addColumn<bool>("result");
        QTest::addColumn<QString>("event");
        // In the expected event, the fields after checkoutReady are, as the rows show, the
        // checkout link, the type, the pay link, the QR link and the app link. Each is empty when
        // absent.
        QTest::newRow("paid from the balance")
            << parsed(R"({"msg":"success","data":{"type":"balance"}})") << true
            << "balanceCheckoutCompleted:A-1";
        // The type is compared case-sensitively. "Balance" is taken as a link checkout with no
        // link, which fails.
        QTest::newRow("balance in other letter case")
            << parsed(R"({"msg":"success","data":{"type":"Balance"}})") << false
            << "operationFailed:No checkout URL in response";
        // An empty payurl counts as absent, so pay_url fills the pay link.
        QTest::newRow("empty payurl gives way to pay_url") << parsed(
            "{\"msg\":\"success\",\"data\":{\"type\":\"url\",\"payurl\":\"\",\"pay_url\":\"https://"
            "pay.test/2\"}}") << true << "checkoutReady::url:https://pay.test/2::";
        QTest::newRow("payurl before pay_url")
            << parsed("{\"msg\":\"success\",\"data\":{\"type\":\"url\",\"payurl\":\"https://"
                      "pay.test/1\",\"pay_url\":\"https://pay.test/2\"}}")
            << true << "checkoutReady::url:https://pay.test/1::";
        // A JSON null checkout_url is treated like a missing one; the QR link alone is enough.
        QTest::newRow("null checkout_url counts as absent") << parsed(
            "{\"msg\":\"success\",\"data\":{\"type\":\"qr\",\"checkout_url\":null,\"qrcode\":"
            "\"https://qr.pay.test/x\"}}") << true << "checkoutReady::qr::https://qr.pay.test/x:";
        QTest::newRow("only an app link") << parsed(
            "{\"msg\":\"success\",\"data\":{\"type\":\"app\",\"urlscheme\":\"https://app.pay.test/"
            "open\"}}") << true << "checkoutReady::app:::https://app.pay.test/open";
        // The javascript: link, the plain http link and the custom-scheme link are all dropped,
        // which leaves no link and fails the checkout.
        QTest::newRow("unsafe links count as none")
            << parsed(
                   "{\"msg\":\"success\",\"data\":{\"type\":\"url\",\"checkout_url\":\"javascript:"
                   "alert(1)\",\"payurl\":\"http://pay.test/1\",\"urlscheme\":\"alipays://pay\"}}")
            << false << "operationFailed:No checkout URL in response";
        // The file: link is dropped, while the https QR link beside it is kept.
        QTest::newRow("unsafe link beside a usable one")
            << parsed("{\"msg\":\"success\",\"data\":{\"type\":\"url\",\"checkout_url\":\"file:///"
                      "etc/passwd\",\"qrcode\":\"https://qr.pay.test/y\"}}")
            << true << "checkoutReady::url::https://qr.pay.test/y:";
        QTest::newRow("refused") << parsed(R"({"code":400,"msg":"Order does not exist"})") << false
                                 << "operationFailed:Order does not exist";
        // With no msg, the default "Failed to checkout" text is used.
        QTest::newRow("refused without a message")
            << parsed(R"({"code":500})") << false << "operationFailed:Failed to checkout";
    }

    void checkoutOutcomes()
    {
        QFETCH(QJsonObject, answer);
        QFETCH(bool, result);
        QFETCH(QString, event);
        StoreFixture fixture;
        QVERIFY(fixture.listening());
        // Checkout needs only a session, not loaded store data.
        QVERIFY(fixture.signIn());
        fixture.store.scriptAnswers(PanelStore::kCheckoutPath, {PanelResponse::json(answer)});
        StoreSignals log(&fixture.handler);
        QCOMPARE(fixture.handler.checkoutOrder(QStringLiteral("A-1")), result);
        // Besides the loading toggles, exactly one event is emitted.
        QCOMPARE(log.without({QStringLiteral("isLoadingChanged")}), QStringList {event});
        QVERIFY(!fixture.handler.isLoading());
    }

    void checkoutRequestBody()
    {
        StoreFixture fixture;
        QVERIFY(fixture.listening());
        QVERIFY(fixture.signIn());
        // Nothing names a return address: the key is still there.
        fixture.store.scriptAnswers(PanelStore::kCheckoutPath,
            {PanelResponse::json(parsed(R"({"msg":"success","data":{"type":"balance"}})"))});
        // The order number is sent untrimmed. A device of only spaces is left out, while returnUrl
        // is always present, here empty.
        QVERIFY(fixture.handler.checkoutOrder(QStringLiteral(" A-1 "), QStringLiteral("   ")));
        const QByteArray withoutReturnUrl = R"({"orderNo":" A-1 ","returnUrl":""})";
        QCOMPARE(fixture.panel.requests(PanelStore::kCheckoutPath).last().body, withoutReturnUrl);

        // The return address comes from this update URL source. The query, the fragment and the
        // trailing slashes are removed before it is sent.
        fixture.handler.setUpdateUrlSource(
            [] { return QStringLiteral("https://www.example.com/download//?from=app#top"); });
        fixture.store.scriptAnswers(PanelStore::kCheckoutPath,
            {PanelResponse::json(parsed(R"({"msg":"success","data":{"type":"balance"}})"))});
        // The device is trimmed to "desktop".
        QVERIFY(fixture.handler.checkoutOrder(QStringLiteral("A-2"), QStringLiteral(" desktop ")));
        const PanelRequest request = fixture.panel.requests(PanelStore::kCheckoutPath).last();
        const QByteArray withDevice = "{\"device\":\"desktop\",\"orderNo\":\"A-2\",\"returnUrl\":"
                                      "\"https://www.example.com/download\"}";
        QCOMPARE(request.body, withDevice);
        QCOMPARE(request.header("content-type"), QByteArray("application/json"));
        QCOMPARE(request.header("authorization"), fixture.auth.token().toUtf8());
    }

    void oneOrderStatusQueryAtATime()
    {
        StoreFixture fixture;
        QVERIFY(fixture.listening());
        QVERIFY(fixture.signIn());
        const QJsonObject detail {
            {QStringLiteral("order_no"), QStringLiteral("A")}, {QStringLiteral("status"), 5}};
        // One answer, delayed 300 ms, so the later calls arrive while the first query is in
        // flight.
        fixture.store.scriptAnswers(
            PanelStore::kOrderDetailPath, {successWith(detail).withDelay(300)});
        StoreSignals log(&fixture.handler);
        QVERIFY(fixture.handler.fetchOrderStatus(QStringLiteral("A")));
        QVERIFY(fixture.handler.fetchOrderStatus(QStringLiteral("A")));
        // All three calls return true, yet only one request is sent and only A's status is
        // reported. Calls made while a query is in flight send nothing.
        QVERIFY(fixture.handler.fetchOrderStatus(QStringLiteral("B")));
        QTRY_COMPARE(log.events, QStringList {QStringLiteral("orderStatusUpdated:A:5")});
        QCOMPARE(fixture.store.requestCount(PanelStore::kOrderDetailPath), 1);
        log.take();

        // A cancelled query's answer says nothing; the next one goes at once.
        fixture.store.scriptAnswers(PanelStore::kOrderDetailPath,
            {successWith(detail).withDelay(300), PanelResponse::empty(401)});
        QVERIFY(fixture.handler.fetchOrderStatus(QStringLiteral("A")));
        // Waits until the A query is in flight before cancelling it.
        QTRY_COMPARE(fixture.store.requestCount(PanelStore::kOrderDetailPath), 2);
        fixture.handler.cancelOrderStatusPolling();
        QVERIFY(fixture.handler.fetchOrderStatus(QStringLiteral("C")));
        QTRY_COMPARE(log.events.size(), 1);
        // Waiting past the 300 ms delay shows that the cancelled A query's answer emits nothing.
        QTest::qWait(400);
        QCOMPARE(log.take(),
            QStringList {
                QStringLiteral("orderStatusFailed:C:Authentication expired, please log in again")});

        // Answers after a sign-out are dropped.
        fixture.store.scriptAnswers(
            PanelStore::kOrderDetailPath, {successWith(detail).withDelay(300)});
        QVERIFY(fixture.handler.fetchOrderStatus(QStringLiteral("A")));
        // Signing out while A is in flight; the wait outlasts its 300 ms answer.
        fixture.auth.logout();
        QTest::qWait(500);
        QVERIFY(!log.events.join(u',').contains(QStringLiteral("orderStatus")));

        // Once signed out, the refusal is immediate and comes as orderStatusFailed, not
        // operationFailed.
        QVERIFY(!fixture.handler.fetchOrderStatus(QStringLiteral("A")));
        QCOMPARE(log.events.last(), QStringLiteral("orderStatusFailed:A:Not logged in"));
    }

    void orderStatusAnswers()
    {
        StoreFixture fixture;
        QVERIFY(fixture.listening());
        QVERIFY(fixture.signIn());
        StoreSignals log(&fixture.handler);
        // An empty order number fails at once, and the event's order field is empty.
        QVERIFY(!fixture.handler.fetchOrderStatus(QString()));
        QCOMPARE(
            log.take(), QStringList {QStringLiteral("orderStatusFailed::Missing order number")});
        // The three answers are consumed in order, one per query below.
        fixture.store.scriptAnswers(PanelStore::kOrderDetailPath,
            {PanelResponse::json(parsed(R"({"msg":"success"})")),
                PanelResponse::json(parsed(R"({"code":404,"msg":"Order does not exist"})")),
                PanelResponse::json(parsed(R"({"code":500})"))});
        // A success without data reports status 0. A refusal passes its msg through, and a refusal
        // without msg gets the default text.
        for (const char *expected :
            {"orderStatusUpdated:X:0", "orderStatusFailed:X:Order does not exist",
                "orderStatusFailed:X:Failed to fetch order status"}) {
            QVERIFY(fixture.handler.fetchOrderStatus(QStringLiteral("X")));
            QTRY_COMPARE(log.events.size(), 1);
            QCOMPARE(log.take(), QStringList {QLatin1String(expected)});
        }
    }

    void signedOutSlotsRefuse()
    {
        StoreFixture fixture;
        QVERIFY(fixture.listening());
        StoreSignals log(&fixture.handler);
        QVERIFY(!fixture.handler.fetchSubscriptions());
        QVERIFY(!fixture.handler.fetchPaymentMethods());
        QVERIFY(!fixture.handler.ensureStoreData());
        QVERIFY(!fixture.handler.preCreateOrder(1, 1, 2));
        QVERIFY(!fixture.handler.createOrder(1, 1, 2));
        QVERIFY(!fixture.handler.createResetTrafficOrder(1, 2));
        QVERIFY(!fixture.handler.createBalanceOrder(1, 1));
        QVERIFY(!fixture.handler.checkoutOrder(QStringLiteral("A")));
        // Eight refused calls, eight identical events.
        QCOMPARE(log.take(), QStringList(8, u"operationFailed:"_qs + kNotLoggedIn));
        // No request at all reaches the panel while signed out.
        QCOMPARE(fixture.panel.requestCount(), 0);
    }
};

// QTEST_GUILESS_MAIN runs the tests under a QCoreApplication. The moc include is needed because
// the Q_OBJECT class lives in this .cpp file.
QTEST_GUILESS_MAIN(TestStoreOrders)
#include "tst_storeorders.moc"
