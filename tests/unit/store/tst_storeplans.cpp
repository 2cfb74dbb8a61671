/*
 * Tests the store's pure helpers with Qt Test data-driven slots. The helpers cover choosing the
 * plan list an account sees, plan quantities and prices, request bodies, reading panel answers,
 * payment links and names, and the interface language. Each `_data` slot adds named rows of inputs
 * and expected results, and the slot of the same name fetches one row and compares it with the
 * free function's output. The anonymous-namespace builders give catalogue plans, sold-under copies
 * and subscriptions distinct fixed field values, so a result shows which source each field came
 * from. `summary` and `priceSummary` turn results into strings, so a failing QCOMPARE prints a
 * readable difference.
 */
#include "backend/storeOrders.h"
#include "backend/storePlans.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

#include <cmath>
#include <limits>

namespace {

// Every call under test gets this as "now". Subscription expiries are built in seconds as kNow /
// 1000 = 1750000000, and some rows use milliseconds on purpose to check that both units are read
// correctly.
constexpr qint64 kNow = 1750000000000; // milliseconds
// Seconds in a day, to be added to second-based expiry times: 30 * kDay = 2592000.
constexpr qint64 kDay = 86400;

// A catalogue plan: "id@time+" is for sale, "id@time-" is not; the name tells
// versions apart.
API::SubscribePlan plan(qint32 id, qint64 updatedAt, bool sell, const char *name = "cat")
{
    // unit_price 1000, replacement 500, sort 4 and nodes {1, 2} are the catalogue's markers.
    // rebuiltEntryFields checks that a rebuilt entry keeps replacement, sort and nodes from here.
    API::SubscribePlan plan;
    plan.id = id;
    plan.name = QString::fromUtf8(name);
    plan.unit_price = 1000;
    plan.unit_time = QStringLiteral("Month");
    plan.show = true;
    plan.sell = sell;
    plan.updated_at = updatedAt;
    plan.replacement = 500;
    plan.sort = 4;
    plan.nodes = {1, 2};
    return plan;
}

// The plan a subscription was sold under.
API::UserSubscribePlan embedded(
    qint32 id, std::optional<qint64> updatedAt, std::optional<bool> sell, const char *name = "emb")
{
    // Its values differ from the catalogue builder's (unit_price 2000, replacement 700, one
    // discount tier), so a result field shows whether it came from this copy. sell and updated_at
    // are optional so that rows can leave them absent.
    API::UserSubscribePlan plan;
    plan.id = id;
    plan.name = QString::fromUtf8(name);
    plan.unit_price = 2000;
    plan.unit_time = QStringLiteral("Month");
    plan.discount = {{3, 90}};
    plan.show = true;
    plan.sell = sell;
    plan.updated_at = updatedAt;
    plan.replacement = 700;
    plan.complete = true;
    return plan;
}

// An active VIP subscription of the account to plan `planId`.
API::UserSubscribeItem subscription(qint64 id, qint32 planId, const API::UserSubscribePlan &plan)
{
    // subscribe_id is set apart from the copy's own id, so a row can make the two disagree, as
    // otherPlan does.
    API::UserSubscribeItem item;
    item.id = id;
    item.subscribe_id = planId;
    item.subscribe = plan;
    // An empty copy name is replaced with "VIP". The isActivePaidSubscription rows show that the
    // name decides whether a subscription counts, since "Free" and "Trial" do not.
    item.subscribe.name = plan.name.isEmpty() ? QStringLiteral("VIP") : plan.name;
    // Status 1 is one of the statuses the isActivePaidSubscription rows accept as running.
    item.status = 1;
    // The expiry is in seconds, 30 days after kNow: 1750000000 + 2592000 = 1752592000.
    item.expire_time = kNow / 1000 + 30 * kDay;
    return item;
}

// "id name @time +" per entry: what the list shows and whether it sells.
QStringList summary(const std::vector<API::SubscribePlan> &plans)
{
    // For example, plan(3, 200, false, "b") becomes "3 b @200 -". The list order is kept, so rows
    // also check where appended plans go.
    QStringList lines;
    for (const API::SubscribePlan &entry : plans)
        lines.append(QStringLiteral("%1 %2 @%3 %4")
                         .arg(entry.id)
                         .arg(entry.name)
                         .arg(entry.updated_at)
                         .arg(entry.sell ? QStringLiteral("+") : QStringLiteral("-")));
    return lines;
}

// Splits the expected text on '|' and drops empty parts, so "a|b" gives two lines and "" gives an
// empty list.
QStringList lines(const char *text)
{
    return QString::fromUtf8(text).split(u'|', Qt::SkipEmptyParts);
}

// Turns the price options into "quantity:original:total" entries joined by '|'. The 'g' format
// with 16 significant digits prints a value like 45035996273704.95 in full instead of the default
// six digits.
QString priceSummary(const QVariantMap &map)
{
    QStringList options;
    // If "price_options" is missing, toList() gives an empty list and the summary is "". That is
    // what every rejected-price row expects.
    for (const QVariant &option : map.value(QStringLiteral("price_options")).toList()) {
        const QVariantMap values = option.toMap();
        options.append(
            QStringLiteral("%1:%2:%3")
                .arg(values.value(QStringLiteral("quantity")).toInt())
                .arg(values.value(QStringLiteral("original_price")).toDouble(), 0, 'g', 16)
                .arg(values.value(QStringLiteral("total_price")).toDouble(), 0, 'g', 16));
    }
    return options.join(u'|');
}

} // namespace

using Plans = std::vector<API::SubscribePlan>;
using Tiers = QList<QPair<int, double>>;
using Subscriptions = std::vector<API::UserSubscribeItem>;

// The plan arithmetic of the store: the plan list an account is shown, the
// quantities and prices of a plan, and the pure readings of panel answers.
class TestStorePlans : public QObject {
    Q_OBJECT

private slots:
    // The rows show these rules. Per plan id, the version with the later updated_at wins whatever
    // its sell flag. Seconds and milliseconds for the same instant count as equal. Ids below 1 are
    // dropped. A qualifying subscription's copy can replace or append an entry, and on equal times
    // only when synced is true.
    void computePurchasablePlans_data()
    {
        QTest::addColumn<Plans>("catalog");
        QTest::addColumn<Subscriptions>("subscriptions");
        QTest::addColumn<bool>("synced");
        QTest::addColumn<QStringList>("expected");

        // The same instant in both units. Rows use the pair to show that times are compared after
        // the units are matched, not by raw value.
        const qint64 seconds = 1700000000;
        const qint64 milliseconds = seconds * 1000;

        QTest::newRow("newer version off sale wins")
            << Plans {plan(3, 100, true, "a"), plan(3, 200, false, "b")} << Subscriptions {}
            << false << lines("3 b @200 -");
        QTest::newRow("older version arriving later is ignored") << Plans {plan(3, 200, false, "a"),
            plan(3, 100, true, "b")} << Subscriptions {} << false << lines("3 a @200 -");
        // A first version with time 0 is kept even though a later version has time 200, so a
        // version without a time is not replaced by id order alone.
        QTest::newRow("first version without a time stays")
            << Plans {plan(3, 0, true, "a"), plan(3, 200, true, "b")} << Subscriptions {} << false
            << lines("3 a @0 +");
        // 1700000000 s and 1700000000000 ms are the same instant, so the first version "a" stays.
        QTest::newRow("same instant in seconds and milliseconds does not replace")
            << Plans {plan(3, seconds, true, "a"), plan(3, milliseconds, true, "b")}
            << Subscriptions {} << false
            << lines(qPrintable(QStringLiteral("3 a @%1 +").arg(seconds)));
        QTest::newRow("ids below 1 are left out")
            << Plans {plan(0, 100, true), plan(-2, 100, true), plan(5, 100, true)}
            << Subscriptions {} << false << lines("5 cat @100 +");

        // The held plan 9 is not in the catalogue, so it is appended after the catalogue entries,
        // built from the copy.
        QTest::newRow("held plan missing from the catalogue is appended")
            << Plans {plan(1, 100, true)}
            << Subscriptions {subscription(11, 9, embedded(9, seconds, true))} << false
            << lines(qPrintable(QStringLiteral("1 cat @100 +|9 emb @%1 +").arg(seconds)));
        // Without a sell flag the copy cannot say whether the plan is on sale, so no entry is made
        // from it.
        QTest::newRow("held plan without a sell flag is not added")
            << Plans {plan(1, 100, true)}
            << Subscriptions {subscription(11, 9, embedded(9, seconds, std::nullopt))} << false
            << lines("1 cat @100 +");
        QTest::newRow("equal times keep the catalogue entry unless synced")
            << Plans {plan(9, seconds, true)}
            << Subscriptions {subscription(11, 9, embedded(9, milliseconds, true))} << false
            << lines(qPrintable(QStringLiteral("9 cat @%1 +").arg(seconds)));
        // Once synced, an equal time lets the copy win. The shown time is the copy's raw
        // millisecond value, so updated_at is copied unchanged, not converted.
        QTest::newRow("equal times take the subscription's copy once synced")
            << Plans {plan(9, seconds, true)}
            << Subscriptions {subscription(11, 9, embedded(9, milliseconds, true))} << true
            << lines(qPrintable(QStringLiteral("9 emb @%1 +").arg(milliseconds)));
        // The copy's time of 1800000000 beats the catalogue's 1700000000, so the entry is rebuilt
        // from the copy and goes back on sale.
        QTest::newRow("newer copy rebuilds an entry that was off sale")
            << Plans {plan(9, 1700000000, false)}
            << Subscriptions {subscription(11, 9, embedded(9, 1800000000, true))} << false
            << lines("9 emb @1800000000 +");
        QTest::newRow("older copy leaves a newer catalogue entry alone")
            << Plans {plan(9, 1800000000, true)}
            << Subscriptions {subscription(11, 9, embedded(9, 1700000000, false))} << true
            << lines("9 cat @1800000000 +");
        // Two subscriptions to plan 9. Only the newest copy (1800000000, off sale) applies, and it
        // takes the plan off sale.
        QTest::newRow("a newest copy off sale takes the plan off sale")
            << Plans {plan(9, 100, true)}
            << Subscriptions {subscription(11, 9, embedded(9, 1700000000, true)),
                   subscription(12, 9, embedded(9, 1800000000, false))}
            << false << lines("9 emb @1800000000 -");

        // subscribe_id 9 disagrees with the copy's id 8. The expected list shows neither a change
        // to plan 9 nor an appended plan 8.
        API::UserSubscribeItem otherPlan = subscription(11, 9, embedded(8, 1800000000, true));
        API::UserSubscribeItem cancelled = subscription(12, 9, embedded(9, 1800000000, true));
        // Status 4 makes a subscription not count, as the isActivePaidSubscription rows also show.
        cancelled.status = 4;
        API::UserSubscribeItem trial = subscription(13, 9, embedded(9, 1800000000, true));
        trial.is_try_out = true;
        API::UserSubscribeItem expiredSeconds = subscription(14, 9, embedded(9, 1800000000, true));
        // One second before kNow in seconds: 1749999999.
        expiredSeconds.expire_time = kNow / 1000 - 1;
        API::UserSubscribeItem expiredMs = subscription(15, 9, embedded(9, 1800000000, true));
        // One millisecond before kNow: 1749999999999. This only counts as expired if large values
        // are read as milliseconds; read as seconds it would lie far in the future.
        expiredMs.expire_time = kNow - 1;
        QTest::newRow("subscriptions that do not qualify are ignored")
            << Plans {plan(9, 1700000000, true)}
            << Subscriptions {otherPlan, cancelled, trial, expiredSeconds, expiredMs} << true
            << lines("9 cat @1700000000 +");
        API::UserSubscribeItem neverExpires = subscription(16, 9, embedded(9, 1800000000, true));
        // An expire_time of 0 means no expiry, so this subscription qualifies and its newer copy
        // wins.
        neverExpires.expire_time = 0;
        QTest::newRow("no expiry time never expires")
            << Plans {plan(9, 1700000000, true)} << Subscriptions {neverExpires} << false
            << lines("9 emb @1800000000 +");
    }

    void computePurchasablePlans()
    {
        QFETCH(Plans, catalog);
        QFETCH(Subscriptions, subscriptions);
        QFETCH(bool, synced);
        QFETCH(QStringList, expected);
        // The chosen list is compared through summary, so the check covers id, name, time, sell
        // flag and order together.
        QCOMPARE(
            summary(::computePurchasablePlans(catalog, subscriptions, kNow, synced)), expected);
    }

    // What a rebuilt entry takes from the subscription's copy and what it
    // keeps of the catalogue.
    void rebuiltEntryFields()
    {
        // A replacement of 3000000000 is above the qint32 maximum of 2147483647. The rebuilt entry
        // keeps the catalogue's 500 instead.
        API::UserSubscribePlan copy = embedded(9, 1800000000, true);
        copy.replacement = 3000000000;
        const Plans result = ::computePurchasablePlans(
            {plan(9, 1700000000, true)}, {subscription(11, 9, copy)}, kNow, false);
        QCOMPARE(result.size(), size_t(1));
        // Price and discount come from the copy (2000 cents, one tier), while sort and nodes stay
        // the catalogue's 4 and {1, 2}.
        QCOMPARE(result[0].unit_price, 2000.0);
        QCOMPARE(result[0].discount.size(), size_t(1));
        QCOMPARE(result[0].replacement, 500); // out of range: the catalogue's stays
        QCOMPARE(result[0].sort, 4);
        QCOMPARE(result[0].nodes, (std::vector<qint32> {1, 2}));

        // With an empty catalogue the entry is built only from the copy. Replacement is the copy's
        // 700, and sort and nodes, which the copy lacks, come out as 0 and empty.
        const Plans added =
            ::computePurchasablePlans({}, {subscription(11, 9, embedded(9, 1, true))}, kNow, false);
        QCOMPARE(added.size(), size_t(1));
        QCOMPARE(added[0].replacement, 700);
        QCOMPARE(added[0].sort, 0);
        QVERIFY(added[0].nodes.empty());
    }

    // The rows show that a subscription counts only with a positive plan id, a name other than
    // "Free" or "Trial", a status of 0, 1 or 3, and an expiry of 0 or one after now. The expiry
    // may be in seconds or milliseconds.
    void isActivePaidSubscription_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<qint32>("subscribeId");
        QTest::addColumn<qint32>("status");
        QTest::addColumn<qint64>("expireTime");
        QTest::addColumn<bool>("expected");
        // One day after and one day before kNow in seconds: 1750086400 and 1749913600. The
        // millisecond rows multiply these by 1000.
        const qint64 later = kNow / 1000 + kDay;
        const qint64 earlier = kNow / 1000 - kDay;
        QTest::newRow("vip running, seconds") << "VIP" << 5 << 1 << later << true;
        QTest::newRow("vip running, milliseconds") << "VIP" << 5 << 3 << later * 1000 << true;
        QTest::newRow("vip expired, seconds") << "VIP" << 5 << 1 << earlier << false;
        QTest::newRow("vip expired, milliseconds") << "VIP" << 5 << 1 << earlier * 1000 << false;
        QTest::newRow("no expiry") << "VIP" << 5 << 0 << qint64(0) << true;
        QTest::newRow("status 4") << "VIP" << 5 << 4 << later << false;
        QTest::newRow("status -1") << "VIP" << 5 << -1 << later << false;
        QTest::newRow("free plan") << "Free" << 5 << 1 << later << false;
        QTest::newRow("trial plan") << "Trial" << 5 << 1 << later << false;
        QTest::newRow("no plan id") << "VIP" << 0 << 1 << later << false;
    }

    void isActivePaidSubscription()
    {
        QFETCH(QString, name);
        QFETCH(qint32, subscribeId);
        QFETCH(qint32, status);
        QFETCH(qint64, expireTime);
        QFETCH(bool, expected);
        // The item is filled directly, not through subscription(), so an empty name would stay
        // empty and each row's name is tested as given.
        API::UserSubscribeItem item;
        item.id = 1;
        item.subscribe_id = subscribeId;
        item.subscribe.name = name;
        item.status = status;
        item.expire_time = expireTime;
        QCOMPARE(::isActivePaidSubscription(item, kNow), expected);
    }

    // unit_price is in cents, and the map shows it divided by 100. In the worked example, 1000
    // cents is 10 a unit. Quantity 3 at 95% costs 30 * 0.95 = 28.5, and quantity 12 at 80% costs
    // 120 * 0.8 = 96. The allowed quantities are 1 plus the tier quantities.
    void planPrices_data()
    {
        QTest::addColumn<double>("unitPrice");
        QTest::addColumn<Tiers>("tiers");
        QTest::addColumn<QString>("quantities");
        QTest::addColumn<QString>("options");
        const double nan = std::numeric_limits<double>::quiet_NaN();
        const double inf = std::numeric_limits<double>::infinity();

        QTest::newRow("worked example") << 1000.0 << Tiers {{3, 95}, {12, 80}} << "1,3,12"
                                        << "1:10:10|3:30:28.5|12:120:96";
        QTest::newRow("no tiers") << 1000.0 << Tiers {} << "1"
                                  << "1:10:10";
        QTest::newRow("free plan") << 0.0 << Tiers {{3, 90}} << "1,3"
                                   << "1:0:0|3:0:0";
        // 999.5 is not a whole number of cents, so no price option is offered, although quantity 1
        // is still listed.
        QTest::newRow("fraction of a cent") << 999.5 << Tiers {} << "1"
                                            << "";
        QTest::newRow("negative") << -100.0 << Tiers {} << "1"
                                  << "";
        QTest::newRow("NaN") << nan << Tiers {} << "1"
                             << "";
        QTest::newRow("infinity") << inf << Tiers {} << "1"
                                  << "";
        // A tier quantity of 0 drops every price option. allowedQuantities still gives 1,3, and
        // the 0 tier is not listed.
        QTest::newRow("tier below quantity 1 spoils every price")
            << 1000.0 << Tiers {{0, 50}, {3, 90}} << "1,3"
            << "";
        QTest::newRow("tier above 100 percent spoils every price")
            << 1000.0 << Tiers {{3, 100.5}} << "1,3"
            << "";
        // 100% and 0% are both accepted. Quantity 3 may use either tier, and the smaller
        // percentage gives a total of 0.
        QTest::newRow("tiers of exactly 100 and 0 percent")
            << 1000.0 << Tiers {{2, 100}, {3, 0}} << "1,2,3"
            << "1:10:10|2:20:20|3:30:0";
        // A tier applies to every quantity at or above its own. For quantity 3 the tiers 95 and 85
        // apply, so 30 * 0.85 = 25.5. For quantity 6, 85 beats 90, so 60 * 0.85 = 51. The repeated
        // quantity 3 is listed once.
        QTest::newRow("smallest applicable percentage wins")
            << 1000.0 << Tiers {{3, 95}, {3, 85}, {6, 90}} << "1,3,6"
            << "1:10:10|3:30:25.5|6:60:51";
        // Exact arithmetic gives 30 * 0.57 = 17.10, but 17.09 is expected. The total is cut down
        // to whole cents, not rounded.
        QTest::newRow("cut off, not rounded") << 1000.0 << Tiers {{3, 57}} << "1,3"
                                              << "1:10:10|3:30:17.09";
        // 2^52-1 cents is 45035996273704.95. Quantity 2 is allowed but gets no price option; its
        // original price would be twice that amount.
        QTest::newRow("2^52-1 cents") << 4503599627370495.0 << Tiers {{2, 50}} << "1,2"
                                      << "1:45035996273704.95:45035996273704.95";
    }

    void planPrices()
    {
        QFETCH(double, unitPrice);
        QFETCH(Tiers, tiers);
        QFETCH(QString, quantities);
        QFETCH(QString, options);
        API::SubscribePlan subject = plan(4, 100, true);
        subject.unit_price = unitPrice;
        // The catalogue builder's tiers are cleared so that the row's tiers are the only ones.
        subject.discount.clear();
        for (const auto &[quantity, discount] : tiers)
            subject.discount.push_back({quantity, discount});

        QStringList allowed;
        for (const int quantity : allowedQuantities(subject))
            allowed.append(QString::number(quantity));
        QCOMPARE(allowed.join(u','), quantities);

        const QVariantMap map = planVariantMap(subject);
        // The map has the same 16 keys for every row, valid or not.
        QCOMPARE(map.size(), 16);
        QCOMPARE(priceSummary(map), options);
        // The map's "quantities" follows the price options, not allowedQuantities. In the rejected
        // rows both lists are empty, even though allowed quantities are reported.
        QCOMPARE(map.value(QStringLiteral("quantities")).toList().size(),
            map.value(QStringLiteral("price_options")).toList().size());
        // Every tier is shown as received, valid or not.
        QCOMPARE(map.value(QStringLiteral("discount")).toList().size(), tiers.size());
        const double shownUnitPrice = map.value(QStringLiteral("unit_price")).toDouble();
        // NaN never equals itself, so for that row the test only checks that the shown price is
        // also NaN.
        QVERIFY(
            std::isnan(unitPrice) ? std::isnan(shownUnitPrice) : shownUnitPrice == unitPrice / 100);
    }

    // The expected bodies are compact JSON with keys in alphabetical order. A coupon is sent with
    // its spaces kept and is left out when empty. 9007199254740991 (2^53-1) must come through as
    // an exact number. The traffic-reset body has no quantity.
    void requestBodies()
    {
        const QByteArray purchase = R"({"payment":2,"quantity":12,"subscribe_id":3})";
        const QByteArray withCoupon =
            R"({"coupon":" WELCOME ","payment":2,"quantity":1,"subscribe_id":3})";
        const QByteArray renewal =
            R"({"payment":4,"quantity":3,"user_subscribe_id":9007199254740991})";
        const QByteArray reset = R"({"payment":4,"user_subscribe_id":77})";
        const QByteArray checkoutBare = R"({"orderNo":" 2026 ","returnUrl":""})";
        const QByteArray checkoutDevice =
            R"({"device":"desktop","orderNo":"A1","returnUrl":"https://x.test"})";
        QCOMPARE(orderRequestBody(3, 12, 2, QString()), purchase);
        QCOMPARE(orderRequestBody(3, 1, 2, QStringLiteral(" WELCOME ")), withCoupon);
        QCOMPARE(renewalRequestBody(9007199254740991, 3, 4, QString()), renewal);
        QCOMPARE(resetTrafficRequestBody(77, 4), reset);
        // The order number keeps its spaces and an empty return URL is still sent as "". A device
        // made only of spaces is left out, while " desktop " is trimmed to "desktop".
        QCOMPARE(checkoutRequestBody(QStringLiteral(" 2026 "), QString(), QStringLiteral("   ")),
            checkoutBare);
        QCOMPARE(checkoutRequestBody(QStringLiteral("A1"), QStringLiteral("https://x.test"),
                     QStringLiteral(" desktop ")),
            checkoutDevice);
    }

    void checkoutReturnUrl_data()
    {
        QTest::addColumn<QString>("updateUrl");
        QTest::addColumn<QStringList>("paymentReturnUrls");
        QTest::addColumn<QString>("expected");
        const QStringList configured {
            QStringLiteral("https://pay.test/back/"), QStringLiteral("https://second.test")};
        QTest::newRow("query, fragment and slashes go")
            << " https://www.example.com/download//?from=app#top " << configured
            << "https://www.example.com/download";
        QTest::newRow("bare host name")
            << "www.example.com" << configured << "https://pay.test/back/";
        QTest::newRow("no host") << "file:///tmp/x" << configured << "https://pay.test/back/";
        QTest::newRow("nothing configured") << "" << QStringList() << "";
    }

    void checkoutReturnUrl()
    {
        QFETCH(QString, updateUrl);
        QFETCH(QStringList, paymentReturnUrls);
        QFETCH(QString, expected);
        QCOMPARE(::checkoutReturnUrl(updateUrl, paymentReturnUrls), expected);
    }

    // The rows show the conditions for a complete catalogue. total must be a JSON number equal to
    // the list length. Ids must be unique and between 1 and 2^31-1. Names must not be blank. show
    // must be a boolean, sell must be present and unit_price must be a number.
    void isCompleteCatalog_data()
    {
        QTest::addColumn<QByteArray>("patch");
        QTest::addColumn<QByteArray>("total");
        QTest::addColumn<bool>("expected");
        QTest::newRow("twelve plans, total 12") << QByteArray() << QByteArray("12") << true;
        QTest::newRow("total as text") << QByteArray() << QByteArray(R"("12")") << false;
        QTest::newRow("total 11 for 12 plans") << QByteArray() << QByteArray("11") << false;
        QTest::newRow("id 0") << QByteArray(R"({"id":0})") << QByteArray("12") << false;
        QTest::newRow("negative id") << QByteArray(R"({"id":-4})") << QByteArray("12") << false;
        QTest::newRow("id 2^31") << QByteArray(R"({"id":2147483648})") << QByteArray("12") << false;
        QTest::newRow("id 2^31-1")
            << QByteArray(R"({"id":2147483647})") << QByteArray("12") << true;
        QTest::newRow("repeated id") << QByteArray(R"({"id":2})") << QByteArray("12") << false;
        QTest::newRow("blank name") << QByteArray(R"({"name":"   "})") << QByteArray("12") << false;
        QTest::newRow("show as 1") << QByteArray(R"({"show":1})") << QByteArray("12") << false;
        QTest::newRow("sell missing")
            << QByteArray(R"({"sell":null})") << QByteArray("12") << false;
        QTest::newRow("incomplete plan")
            << QByteArray(R"({"unit_price":"1500"})") << QByteArray("12") << false;
    }

    void isCompleteCatalog()
    {
        QFETCH(QByteArray, patch);
        QFETCH(QByteArray, total);
        QFETCH(bool, expected);
        QJsonArray list;
        for (int id = 1; id <= 12; ++id) {
            QJsonObject object {{QStringLiteral("id"), id},
                {QStringLiteral("name"), QStringLiteral("Plan")},
                {QStringLiteral("unit_price"), 1500},
                {QStringLiteral("unit_time"), QStringLiteral("Month")},
                {QStringLiteral("discount"), QJsonArray()}, {QStringLiteral("show"), true},
                {QStringLiteral("sell"), true}};
            // The patch changes only the twelfth plan. A null value removes that key, and any
            // other value replaces it or adds it.
            if (id == 12 && !patch.isEmpty()) {
                const QJsonObject changes = QJsonDocument::fromJson(patch).object();
                for (auto it = changes.begin(); it != changes.end(); ++it) {
                    if (it.value().isNull())
                        object.remove(it.key());
                    else
                        object.insert(it.key(), it.value());
                }
            }
            list.append(object);
        }
        // The document is put together as text so that total can be raw JSON, either the number 12
        // or the string "12".
        const QJsonObject data = QJsonDocument::fromJson("{\"list\":"
            + QJsonDocument(list).toJson(QJsonDocument::Compact) + ",\"total\":" + total + "}")
                                     .object();
        QCOMPARE(::isCompleteCatalog(data), expected);
        // Run on every row: an empty list with total 0 counts as complete, and a value that is not
        // an object does not.
        QVERIFY(::isCompleteCatalog(
            QJsonObject {{QStringLiteral("list"), QJsonArray()}, {QStringLiteral("total"), 0}}));
        QVERIFY(!::isCompleteCatalog(QJsonValue(QStringLiteral("list"))));
    }

    // A valid amount is a JSON number that is whole, at least 0 and below 2^52. "100.0" passes
    // because it is a whole value, while strings and a missing key fail.
    void quoteAmounts_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<bool>("expected");
        QTest::newRow("whole") << QByteArray("100") << true;
        QTest::newRow("whole with .0") << QByteArray("100.0") << true;
        QTest::newRow("zero") << QByteArray("0") << true;
        QTest::newRow("2^52-1") << QByteArray("4503599627370495") << true;
        QTest::newRow("2^52") << QByteArray("4503599627370496") << false;
        QTest::newRow("fraction") << QByteArray("100.5") << false;
        QTest::newRow("negative") << QByteArray("-1") << false;
        QTest::newRow("text") << QByteArray(R"("100")") << false;
        QTest::newRow("missing") << QByteArray() << false;
    }

    void quoteAmounts()
    {
        QFETCH(QByteArray, value);
        QFETCH(bool, expected);
        // An empty row value leaves "price" absent, so the check receives an undefined value.
        const QJsonObject quote = QJsonDocument::fromJson(
            value.isEmpty() ? QByteArray("{}") : "{\"price\":" + value + "}")
                                      .object();
        QCOMPARE(isValidQuoteAmount(quote.value(QStringLiteral("price"))), expected);
    }

    // Only https links with a host are usable. Other schemes, relative paths, a missing host and
    // plain text all give an empty string.
    void paymentLinks_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<bool>("usable");
        QTest::newRow("https page") << "https://pay.example.com/c/1?x=2" << true;
        QTest::newRow("plain http") << "http://pay.example.com/c/1" << false;
        QTest::newRow("app scheme") << "alipays://platformapi/startapp?appId=1" << false;
        QTest::newRow("script") << "javascript:alert(1)" << false;
        QTest::newRow("local file") << "file:///etc/passwd" << false;
        QTest::newRow("relative") << "/pay/1" << false;
        QTest::newRow("no host") << "https:///pay" << false;
        QTest::newRow("text") << "scan me" << false;
    }

    void paymentLinks()
    {
        QFETCH(QString, link);
        QFETCH(bool, usable);
        // A usable link is returned exactly as given, not normalised.
        QCOMPARE(usablePaymentLink(link), usable ? link : QString());
    }

    // A saved "zh-Hant" or "en" is used as stored. An unsaved "en" gives way to the locale, while
    // an unsaved "zh" is still used. Otherwise Hong Kong and Hant-script locales give "zh-Hant",
    // other zh locales give "zh", and the rest give "en". The unknown saved "fr" ends as "en".
    void interfaceLanguage_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<bool>("saved");
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("expected");
        QTest::newRow("saved traditional") << "zh-Hant" << true << "en_US"
                                           << "zh-Hant";
        QTest::newRow("saved english") << "en" << true << "zh_CN"
                                       << "en";
        QTest::newRow("unsaved english falls to locale") << "en" << false << "zh_CN"
                                                         << "zh";
        QTest::newRow("unsaved chinese counts") << "zh" << false << "en_US"
                                                << "zh";
        QTest::newRow("unknown value") << "fr" << true << "en_GB"
                                       << "en";
        QTest::newRow("hong kong locale") << "" << false << "zh_HK"
                                          << "zh-Hant";
        QTest::newRow("traditional script locale") << "" << false << "zh_Hant_TW"
                                                   << "zh-Hant";
        QTest::newRow("mainland locale") << "" << false << "zh_CN"
                                         << "zh";
        QTest::newRow("other locale") << "" << false << "de_DE"
                                      << "en";
    }

    void interfaceLanguage()
    {
        QFETCH(QString, stored);
        QFETCH(bool, saved);
        QFETCH(QString, locale);
        QFETCH(QString, expected);
        QCOMPARE(storeInterfaceLanguage(stored, saved, locale), expected);
    }

    // A name may be a JSON object keyed by language. The rows check the requested key first, then
    // "en-US", then a lone other key. An empty object comes back as its text "{}", a non-string
    // value gives "", and plain text is returned unchanged.
    void paymentNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("expected");
        const char *both = R"({"zh-CN":"支付宝","en-US":"Alipay"})";
        QTest::newRow("chinese") << QString::fromUtf8(both) << "zh-CN" << QStringLiteral("支付宝");
        QTest::newRow("english") << QString::fromUtf8(both) << "en-US"
                                 << "Alipay";
        QTest::newRow("english fallback") << R"({"en-US":"Card","ja-JP":"カード"})"
                                          << "zh-CN"
                                          << "Card";
        QTest::newRow("empty object") << "{}"
                                      << "zh-CN"
                                      << "{}";
        QTest::newRow("one other key") << R"({"ja-JP":"カード"})"
                                       << "en-US" << QStringLiteral("カード");
        QTest::newRow("not text") << R"({"en-US":5})"
                                  << "en-US"
                                  << "";
        QTest::newRow("plain text") << "Stripe"
                                    << "zh-CN"
                                    << "Stripe";
    }

    void paymentNames()
    {
        QFETCH(QString, name);
        QFETCH(QString, key);
        QFETCH(QString, expected);
        QCOMPARE(paymentMethodDisplayName(name, key), expected);
    }

    // The icon URL is trimmed and loses its query, and its percent-encoded file name is decoded
    // (%70 is 'p'). The name is then mapped to a bundled qrc image when known. Unknown names,
    // "..", and empty input give "".
    void paymentIcons_data()
    {
        QTest::addColumn<QString>("icon");
        QTest::addColumn<QString>("expected");
        QTest::newRow("url") << "https://cdn.example.com/icons/alipay.png"
                             << "qrc:/payment/alipay.png";
        QTest::newRow("url with query") << " https://cdn.example.com/alipay.png?v=3 "
                                        << "qrc:/payment/alipay.png";
        QTest::newRow("encoded path") << "https://cdn.example.com/x/wechat%70ay.png"
                                      << "qrc:/payment/wechatpay.png";
        QTest::newRow("unknown logo") << "https://cdn.example.com/stripe.png"
                                      << "";
        QTest::newRow("directory climb") << "https://cdn.example.com/.."
                                         << "";
        QTest::newRow("empty") << ""
                               << "";
    }

    void paymentIcons()
    {
        QFETCH(QString, icon);
        QFETCH(QString, expected);
        QCOMPARE(paymentIconUrl(icon), expected);
    }
};

// Runs the tests under a QCoreApplication without a GUI. The moc include supplies the Q_OBJECT
// code for the class declared in this .cpp.
QTEST_GUILESS_MAIN(TestStorePlans)
#include "tst_storeplans.moc"
