/*
 * Table-driven tests check the record types read from panel answers (subscription lists and items,
 * plans, user info and store answers) and the helpers for item usability, tokens in subscription
 * URLs, panel timestamps and plan tiers. Rows are built by parsing JSON, by patching one member of
 * a complete base object, or by wrapping a single item in a success answer. Where both a
 * completeness predicate and fromJson().complete are checked on the same input, they must agree.
 * The fixed clock kNowMsecs makes the expiry rows give the same result on every run.
 */
#include "backend/accountRecords.h"
#include "backend/planTier.h"
#include "backend/storeRecords.h"
#include "backend/subscriptionRecords.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

namespace {

// An invalid literal, or one whose top level is not an object, stops the run through qFatal
// instead of becoming an empty object.
QJsonObject parse(const QByteArray &json)
{
    QJsonParseError error {};
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        qFatal("bad test JSON: %s", json.constData());
    return document.object();
}

// A base object with the members of `patch` set over it and `removed` taken
// out, so that each row of a table states only what it changes.
QJsonObject patched(const QByteArray &base, const QByteArray &patch, const QString &removed = {})
{
    // Members of patch overwrite those of the base. Removal runs afterwards, so it wins if a key
    // appears in both patch and removed, and an empty removed removes nothing.
    QJsonObject object = parse(base);
    const QJsonObject changes = parse(patch);
    for (auto it = changes.begin(); it != changes.end(); ++it)
        object.insert(it.key(), it.value());
    if (!removed.isEmpty())
        object.remove(removed);
    return object;
}

// The "base" row expects isCompleteSubscribePlan to accept this object unchanged. Each
// planCompleteness row then breaks or relaxes one member of it.
const QByteArray kCompletePlan = R"({"id":7,"name":"Premium","unit_price":1500,"unit_time":"Month",
    "show":true,"sell":true,"discount":[{"quantity":3,"discount":90}],"language":"en"})";

// The "base" row expects this item to be complete. This shows that order_id 0 and expire_time 0
// are accepted, while id and subscribe_id must be positive.
const QByteArray kCompleteItem =
    R"({"id":11,"order_id":0,"subscribe_id":7,"expire_time":0,"status":1,
    "token":"tok","subscribe":{"name":"Premium"}})";

QJsonObject answerWithItem(const QJsonObject &item)
{
    // The item is wrapped as {"msg":"success","data":{"list":[item]}}, so item rules are tested
    // through isCompleteUserSubscribeList.
    return QJsonObject {{QStringLiteral("msg"), QStringLiteral("success")},
        {QStringLiteral("data"), QJsonObject {{QStringLiteral("list"), QJsonArray {item}}}}};
}

// The clock is given in milliseconds. usableItem_data divides it by 1000 for the rows that give
// expire_time in seconds.
constexpr qint64 kNowMsecs = 1700000000000;

} // namespace

class TestApiRecords : public QObject {
    Q_OBJECT

private slots:
    void subscribeListAnswer_data()
    {
        // complete is the expected result of the list predicate, and items is how many entries
        // fromJson keeps.
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<bool>("complete");
        QTest::addColumn<int>("items");

        // An empty list is complete. A missing data object, or data or list of the wrong JSON
        // type, is not complete.
        QTest::newRow("empty list")
            << QByteArray(R"({"msg":"success","data":{"list":[]}})") << true << 0;
        QTest::newRow("no data") << QByteArray(R"({"msg":"success"})") << false << 0;
        QTest::newRow("list is an object") << QByteArray(R"({"data":{"list":{}}})") << false << 0;
        QTest::newRow("data is an array") << QByteArray(R"({"data":[]})") << false << 0;
        // A non-object element makes the answer incomplete, yet fromJson still keeps it as one
        // default item. Reading is tolerant where the completeness check is strict.
        QTest::newRow("element not an object")
            << QByteArray(R"({"data":{"list":[5]}})") << false << 1;
    }

    void subscribeListAnswer()
    {
        QFETCH(QByteArray, answer);
        QFETCH(bool, complete);
        QFETCH(int, items);
        const QJsonObject object = parse(answer);
        QCOMPARE(isCompleteUserSubscribeList(object), complete);
        const API::UserSubscribeListResponse response =
            API::UserSubscribeListResponse::fromJson(object);
        QCOMPARE(int(response.list.size()), items);
        // msg must match toString() of the member, which is empty when msg is absent.
        QCOMPARE(response.msg, object.value(QStringLiteral("msg")).toString());
    }

    // One changed member of an otherwise complete list item.
    void subscribeListItemCompleteness_data()
    {
        QTest::addColumn<QByteArray>("patch");
        QTest::addColumn<QString>("removed");
        QTest::addColumn<bool>("complete");

        QTest::newRow("base") << QByteArray("{}") << QString() << true;
        // Whole doubles such as 11.0 pass, as does the int32 minimum for status. An empty plan
        // name is allowed.
        QTest::newRow("whole values as 11.0")
            << QByteArray(R"({"id":11.0,"status":-2147483648})") << QString() << true;
        QTest::newRow("empty plan name")
            << QByteArray(R"({"subscribe":{"name":""}})") << QString() << true;
        // id must be a positive number. Zero and the digits string "11" both fail.
        QTest::newRow("id 0") << QByteArray(R"({"id":0})") << QString() << false;
        QTest::newRow("id as digits") << QByteArray(R"({"id":"11"})") << QString() << false;
        // 2147483648 is beyond the int32 range and fails, as does 0.
        QTest::newRow("subscribe_id 2147483648")
            << QByteArray(R"({"subscribe_id":2147483648})") << QString() << false;
        QTest::newRow("subscribe_id 0")
            << QByteArray(R"({"subscribe_id":0})") << QString() << false;
        // order_id may be 0, as in the base, but -1 fails.
        QTest::newRow("order_id -1") << QByteArray(R"({"order_id":-1})") << QString() << false;
        // expire_time must be present and a whole JSON number. A string, 1.5, null or a missing
        // key all fail.
        QTest::newRow("expire_time string")
            << QByteArray(R"({"expire_time":"1700000000"})") << QString() << false;
        QTest::newRow("expire_time 1.5")
            << QByteArray(R"({"expire_time":1.5})") << QString() << false;
        QTest::newRow("expire_time null")
            << QByteArray(R"({"expire_time":null})") << QString() << false;
        QTest::newRow("expire_time missing")
            << QByteArray("{}") << QStringLiteral("expire_time") << false;
        QTest::newRow("status beyond 32 bits")
            << QByteArray(R"({"status":2147483648})") << QString() << false;
        // The plan name must be a string, and the nested subscribe object must be present.
        QTest::newRow("plan name a number")
            << QByteArray(R"({"subscribe":{"name":5}})") << QString() << false;
        QTest::newRow("plan missing") << QByteArray("{}") << QStringLiteral("subscribe") << false;
    }

    void subscribeListItemCompleteness()
    {
        QFETCH(QByteArray, patch);
        QFETCH(QString, removed);
        QFETCH(bool, complete);
        // The patched item is judged through a full list answer, not on its own.
        QCOMPARE(
            isCompleteUserSubscribeList(answerWithItem(patched(kCompleteItem, patch, removed))),
            complete);
    }

    void subscribeItemReading()
    {
        // Reading is lenient. id "99" gives 99, but user_id "5" and subscribe_id "12" give 0,
        // while subscribe_id_string keeps "12". is_try_out 1 gives false, and traffic 1024.4 gives
        // 1024.
        const QJsonObject json = parse(R"({"id":"99","user_id":"5","subscribe_id":"12",
            "nodes":[{"id":1,"tags":["a",2]},3],"is_try_out":1,"traffic":1024.4})");
        const API::UserSubscribeItem item = API::UserSubscribeItem::fromJson(json);
        QCOMPARE(item.id, 99);
        QCOMPARE(item.user_id, 0);
        QCOMPARE(item.subscribe_id, 0);
        QCOMPARE(item.subscribe_id_string, QStringLiteral("12"));
        QCOMPARE(item.is_try_out, false);
        QCOMPARE(item.traffic, 1024);
        // The non-object 3 in nodes stays as a default node at index 1. The tag 2 becomes a null
        // string in its slot.
        QCOMPARE(int(item.nodes.size()), 2);
        QCOMPARE(item.nodes[0].tags, QStringList({QStringLiteral("a"), QString()}));
        QCOMPARE(item.nodes[1].id, 0);
        // Without a plan object every plan field is at its default.
        QCOMPARE(item.subscribe.name, QString());
        QCOMPARE(item.subscribe.id, 0);
        QVERIFY(!item.subscribe.sell.has_value());
        QVERIFY(!item.subscribe.complete);

        // With a numeric subscribe_id, the string follows the integer: 12.0 gives "12", and an
        // empty object gives "0".
        const API::UserSubscribeItem whole =
            API::UserSubscribeItem::fromJson(parse(R"({"subscribe_id":12.0})"));
        QCOMPARE(whole.subscribe_id, 12);
        QCOMPARE(whole.subscribe_id_string, QStringLiteral("12"));
        QCOMPARE(API::UserSubscribeItem::fromJson({}).subscribe_id_string, QStringLiteral("0"));
    }

    void planCompleteness_data()
    {
        QTest::addColumn<QByteArray>("patch");
        QTest::addColumn<QString>("removed");
        QTest::addColumn<bool>("complete");

        QTest::newRow("base") << QByteArray("{}") << QString() << true;
        // A null or empty discount is accepted and language may be absent. A missing or object
        // discount, or a language that is present but not a string, fails.
        QTest::newRow("discount null, no language")
            << QByteArray(R"({"discount":null})") << QStringLiteral("language") << true;
        QTest::newRow("discount empty") << QByteArray(R"({"discount":[]})") << QString() << true;
        // A tier's discount may be anywhere from 0 to 100, both ends included.
        QTest::newRow("tier at 0 and 100 percent") << QByteArray(
            R"({"discount":[{"quantity":1,"discount":0},{"quantity":2,"discount":100}]})")
                                                   << QString() << true;
        // id must not be 0, and name must not be blank after trimming. unit_price must be whole
        // and non-negative, so 9.5 and -1 fail, and unit_time must not be empty.
        QTest::newRow("id 0") << QByteArray(R"({"id":0})") << QString() << false;
        QTest::newRow("name blanks only") << QByteArray(R"({"name":"   "})") << QString() << false;
        QTest::newRow("unit_price 9.5")
            << QByteArray(R"({"unit_price":9.5})") << QString() << false;
        QTest::newRow("unit_price -1") << QByteArray(R"({"unit_price":-1})") << QString() << false;
        QTest::newRow("unit_time empty") << QByteArray(R"({"unit_time":""})") << QString() << false;
        QTest::newRow("discount missing")
            << QByteArray("{}") << QStringLiteral("discount") << false;
        QTest::newRow("discount an object")
            << QByteArray(R"({"discount":{}})") << QString() << false;
        QTest::newRow("language a number") << QByteArray(R"({"language":1})") << QString() << false;
        QTest::newRow("language null") << QByteArray(R"({"language":null})") << QString() << false;
        // show must be a JSON boolean, and sell must be present.
        QTest::newRow("show a string") << QByteArray(R"({"show":"true"})") << QString() << false;
        QTest::newRow("sell missing") << QByteArray("{}") << QStringLiteral("sell") << false;
        // Each tier must be an object with a positive quantity and a discount of at most 100.
        QTest::newRow("tier discount 100.5")
            << QByteArray(R"({"discount":[{"quantity":1,"discount":100.5}]})") << QString()
            << false;
        QTest::newRow("tier quantity 0")
            << QByteArray(R"({"discount":[{"quantity":0,"discount":5}]})") << QString() << false;
        QTest::newRow("tier not an object")
            << QByteArray(R"({"discount":[5]})") << QString() << false;
    }

    void planCompleteness()
    {
        QFETCH(QByteArray, patch);
        QFETCH(QString, removed);
        QFETCH(bool, complete);
        const QJsonObject plan = patched(kCompletePlan, patch, removed);
        QCOMPARE(isCompleteSubscribePlan(plan), complete);
        // The predicate and the complete flag set by fromJson are held to the same column.
        QCOMPARE(API::UserSubscribePlan::fromJson(plan).complete, complete);
    }

    void planOptionalFields_data()
    {
        QTest::addColumn<QByteArray>("plan");
        // Both optional columns use -1 to mean that no value was read.
        QTest::addColumn<int>("sell"); // -1: no value
        QTest::addColumn<qint64>("updatedAt"); // -1: no value

        QTest::newRow("booleans and zero")
            << QByteArray(R"({"sell":false,"updated_at":0})") << 0 << qint64(0);
        // A whole double is accepted for updated_at: 1700000000.0 gives 1700000000.
        QTest::newRow("true and whole")
            << QByteArray(R"({"sell":true,"updated_at":1700000000.0})") << 1 << qint64(1700000000);
        // sell takes a value only from a JSON boolean. updated_at needs a whole, non-negative
        // number, so -1, 2.5 and "5" all leave it empty.
        QTest::newRow("sell number 1") << QByteArray(R"({"sell":1})") << -1 << qint64(-1);
        QTest::newRow("updated_at -1") << QByteArray(R"({"updated_at":-1})") << -1 << qint64(-1);
        QTest::newRow("updated_at 2.5") << QByteArray(R"({"updated_at":2.5})") << -1 << qint64(-1);
        QTest::newRow("updated_at string")
            << QByteArray(R"({"updated_at":"5"})") << -1 << qint64(-1);
    }

    void planOptionalFields()
    {
        QFETCH(QByteArray, plan);
        QFETCH(int, sell);
        QFETCH(qint64, updatedAt);
        const API::UserSubscribePlan read = API::UserSubscribePlan::fromJson(parse(plan));
        // The optional is mapped to -1 so that "no value" can sit in an int column.
        QCOMPARE(read.sell.has_value() ? int(*read.sell) : -1, sell);
        QCOMPARE(read.updated_at.value_or(-1), updatedAt);
    }

    void usableItem_data()
    {
        QTest::addColumn<QByteArray>("item");
        QTest::addColumn<bool>("usable");

        // The rows use now = 1700000000 seconds. An expire_time of now+1 is usable and exactly now
        // is not, so expiry at the current instant counts as expired.
        const qint64 now = kNowMsecs / 1000;
        // An expire_time of 0 means the item never expires. The row below shows that a negative
        // value is also treated as no expiry.
        QTest::newRow("never expires") << QByteArray(R"({"token":"t","expire_time":0})") << true;
        QTest::newRow("seconds ahead")
            << QString::fromLatin1(R"({"token":"t","expire_time":%1})").arg(now + 1).toLatin1()
            << true;
        QTest::newRow("seconds reached")
            << QString::fromLatin1(R"({"token":"t","expire_time":%1})").arg(now).toLatin1()
            << false;
        // The same rule holds when expire_time is given in milliseconds, which agrees with the
        // cutoff checked in panelTimes.
        QTest::newRow("milliseconds ahead")
            << QString::fromLatin1(R"({"token":"t","expire_time":%1})")
                   .arg(kNowMsecs + 1)
                   .toLatin1()
            << true;
        QTest::newRow("milliseconds equal")
            << QString::fromLatin1(R"({"token":"t","expire_time":%1})").arg(kNowMsecs).toLatin1()
            << false;
        QTest::newRow("negative expiry") << QByteArray(R"({"token":"t","expire_time":-5})") << true;
        // Used traffic is download plus upload. At 60 + 40 = 100 with a limit of 100, the item is
        // used up.
        QTest::newRow("traffic used up")
            << QByteArray(R"({"token":"t","traffic":100,"download":60,"upload":40})") << false;
        // The negative download is ignored, leaving 50 used of 60, so the item is still usable.
        QTest::newRow("negative download ignored")
            << QByteArray(R"({"token":"t","traffic":60,"download":-5,"upload":50})") << true;
        // A traffic limit of 0 means unlimited, however large the counters are.
        QTest::newRow("unlimited traffic")
            << QByteArray(R"({"token":"t","traffic":0,"download":9e15,"upload":9e15})") << true;
        // The two maximum counters would sum past the int64 range, yet the item is still reported
        // used up rather than wrapping to a small value.
        QTest::newRow("huge counters") << QByteArray(
            R"({"token":"t","traffic":100,"download":9223372036854775807,"upload":9223372036854775807})")
                                       << false;
        // Status 2 is usable, while 3 and -1 are not. Rows without status use the default and are
        // usable.
        QTest::newRow("status 2") << QByteArray(R"({"token":"t","status":2})") << true;
        QTest::newRow("status 3") << QByteArray(R"({"token":"t","status":3})") << false;
        QTest::newRow("status -1") << QByteArray(R"({"token":"t","status":-1})") << false;
        // An empty token alone makes the item unusable.
        QTest::newRow("empty token") << QByteArray(R"({"token":""})") << false;
    }

    void usableItem()
    {
        QFETCH(QByteArray, item);
        QFETCH(bool, usable);
        // The fixed clock is passed in, so results do not depend on when the test runs.
        QCOMPARE(isUsableSubscribeItem(API::UserSubscribeItem::fromJson(parse(item)), kNowMsecs),
            usable);
    }

    void tokenFromUrl_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("token");

        // The token is the first "token" query value, percent-decoded: %2B becomes "+", %3D
        // becomes "=" and %20 becomes a space. An empty string, a missing key or an unparsable URL
        // all give an empty token.
        QTest::newRow("empty") << QString() << QString();
        QTest::newRow("no token") << QStringLiteral("https://h.example/api/subscribe?x=1")
                                  << QString();
        QTest::newRow("plain") << QStringLiteral("https://h.example/api/subscribe?token=abc")
                               << QStringLiteral("abc");
        QTest::newRow("first of two")
            << QStringLiteral("https://h.example/s?token=one&token=two") << QStringLiteral("one");
        QTest::newRow("percent escapes")
            << QStringLiteral("https://h.example/s?a=1&token=a%2Bb%3D%20c")
            << QStringLiteral("a+b= c");
        QTest::newRow("invalid url") << QStringLiteral("http://[::1/s?token=abc") << QString();
    }

    void tokenFromUrl()
    {
        QFETCH(QString, url);
        QFETCH(QString, token);
        QCOMPARE(tokenFromSubscriptionUrl(url), token);
    }

    void panelTimes()
    {
        // Zero and negative times give 0. Values below 100000000000 are taken as seconds and
        // multiplied by 1000, so 1700000000 gives 1700000000000. From 100000000000 up, values are
        // returned unchanged as milliseconds.
        QCOMPARE(panelTimeToMsecs(0), 0);
        QCOMPARE(panelTimeToMsecs(-3), 0);
        QCOMPARE(panelTimeToMsecs(1700000000), 1700000000000);
        QCOMPARE(panelTimeToMsecs(99999999999), 99999999999000);
        QCOMPARE(panelTimeToMsecs(100000000000), 100000000000);
    }

    void tokenAndCodeAnswers_data()
    {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QString>("token");
        QTest::addColumn<bool>("status");
        QTest::addColumn<bool>("hasCode");
        QTest::addColumn<QString>("code");

        QTest::newRow("no data") << QByteArray(R"({"msg":"m"})") << QString() << false << false
                                 << QString();
        // AuthTokenResponse and SendCodeResponse both read the same answer, with token, status and
        // code taken from data.
        QTest::newRow("token and code")
            << QByteArray(R"({"msg":"m","data":{"token":"t","status":true,"code":"123"}})")
            << QStringLiteral("t") << true << true << QStringLiteral("123");
        // A null code leaves the optional empty. The number 123 makes it present but holds an
        // empty string, so presence and string value are tracked separately.
        QTest::newRow("code null") << QByteArray(R"({"msg":"m","data":{"code":null}})") << QString()
                                   << false << false << QString();
        QTest::newRow("code a number") << QByteArray(R"({"msg":"m","data":{"code":123}})")
                                       << QString() << false << true << QString();
        // status is true only for JSON true; "true" and 1 both give false. A numeric token reads
        // as empty.
        QTest::newRow("status string true") << QByteArray(R"({"msg":"m","data":{"status":"true"}})")
                                            << QString() << false << false << QString();
        QTest::newRow("status 1") << QByteArray(R"({"msg":"m","data":{"status":1}})") << QString()
                                  << false << false << QString();
        QTest::newRow("token a number") << QByteArray(R"({"msg":"m","data":{"token":5}})")
                                        << QString() << false << false << QString();
    }

    void tokenAndCodeAnswers()
    {
        QFETCH(QByteArray, answer);
        QFETCH(QString, token);
        QFETCH(bool, status);
        QFETCH(bool, hasCode);
        QFETCH(QString, code);
        const QJsonObject object = parse(answer);
        const API::AuthTokenResponse auth = API::AuthTokenResponse::fromJson(object);
        QCOMPARE(auth.msg, QStringLiteral("m"));
        QCOMPARE(auth.token, token);
        const API::SendCodeResponse sent = API::SendCodeResponse::fromJson(object);
        QCOMPARE(sent.msg, QStringLiteral("m"));
        QCOMPARE(sent.status, status);
        QCOMPARE(sent.code.has_value(), hasCode);
        QCOMPARE(sent.code.value_or(QString()), code);
    }

    void userInfo_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<qint64>("id");
        // The two optional columns use -1 to mean that no value was read.
        QTest::addColumn<int>("isAdmin"); // -1: no value
        QTest::addColumn<qint64>("deletedAt"); // -1: no value
        QTest::addColumn<qint32>("telegram");
        QTest::addColumn<qint32>("refererId");

        QTest::newRow("empty") << QByteArray("{}") << qint64(0) << -1 << qint64(-1) << 0 << 0;
        QTest::newRow("nulls") << QByteArray(R"({"is_admin":null,"deleted_at":null})") << qint64(0)
                               << -1 << qint64(-1) << 0 << 0;
        // Any non-null is_admin makes the optional present, but only JSON true reads as true. So 1
        // gives a present false, while null or absence gives no value.
        QTest::newRow("admin 1 is a present false")
            << QByteArray(R"({"is_admin":1})") << qint64(0) << 0 << qint64(-1) << 0 << 0;
        QTest::newRow("admin true, deleted 0") << QByteArray(R"({"is_admin":true,"deleted_at":0})")
                                               << qint64(0) << 1 << qint64(0) << 0 << 0;
        // id and deleted_at accept digit strings, but telegram and referer_id give 0 for strings.
        // They are read only in the numbers row.
        QTest::newRow("digit strings") << QByteArray(
            R"({"id":"42","deleted_at":"1700000000","telegram":"7","referer_id":"8"})")
                                       << qint64(42) << -1 << qint64(1700000000) << 0 << 0;
        QTest::newRow("numbers") << QByteArray(R"({"id":42,"telegram":7,"referer_id":8})")
                                 << qint64(42) << -1 << qint64(-1) << 7 << 8;
    }

    void userInfo()
    {
        QFETCH(QByteArray, data);
        QFETCH(qint64, id);
        QFETCH(int, isAdmin);
        QFETCH(qint64, deletedAt);
        QFETCH(qint32, telegram);
        QFETCH(qint32, refererId);
        const API::UserInfo info = API::UserInfo::fromJson(parse(data));
        QCOMPARE(info.id, id);
        QCOMPARE(info.is_admin.has_value() ? int(*info.is_admin) : -1, isAdmin);
        QCOMPARE(info.deleted_at.value_or(-1), deletedAt);
        QCOMPARE(info.telegram, telegram);
        QCOMPARE(info.referer_id, refererId);
    }

    void userInfoLists()
    {
        // The non-object entries "x" and 5 each stay in their lists as default records. The number
        // 1 in rules becomes a null string in its slot.
        const API::UserInfo info = API::UserInfo::fromJson(parse(R"({"balance":250,"gift_amount":0,
            "refer_code":"R1","auth_methods":[{"auth_type":"email","auth_identifier":"a@b","verified":true},"x"],
            "user_devices":[{"id":3,"ip":"1.2.3.4","online":true},5],"rules":["r",1]})"));
        QCOMPARE(info.balance, 250.0);
        QCOMPARE(info.refer_code, QStringLiteral("R1"));
        QCOMPARE(int(info.auth_methods.size()), 2);
        QCOMPARE(info.auth_methods[0].auth_identifier, QStringLiteral("a@b"));
        QVERIFY(info.auth_methods[0].verified);
        QCOMPARE(info.auth_methods[1].auth_type, QString());
        QCOMPARE(int(info.user_devices.size()), 2);
        QCOMPARE(info.user_devices[0].ip, QStringLiteral("1.2.3.4"));
        // A number in the device list stays in its place as an empty device.
        QCOMPARE(info.user_devices[1].id, 0);
        QCOMPARE(info.user_devices[1].ip, QString());
        QVERIFY(!info.user_devices[1].online);
        QCOMPARE(info.rules, QStringList({QStringLiteral("r"), QString()}));
    }

    void catalogPlan()
    {
        // replacement must be a whole JSON number, so 2.5 and "300" give 0. traffic reads the
        // digits string "1024" as 1024.
        const API::SubscribePlan plan =
            API::SubscribePlan::fromJson(parse(R"({"id":4,"replacement":2.5,
            "traffic":"1024","nodes":[3,"4",5.5,6],"node_tags":["hk",null],"discount":[{"quantity":2,"discount":95.5}]})"));
        QCOMPARE(plan.id, 4);
        QCOMPARE(plan.replacement, 0);
        QCOMPARE(plan.traffic, 1024);
        // Node ids keep their positions. "4" and 5.5 both become 0, unlike traffic, which accepts
        // a digits string.
        QCOMPARE(plan.nodes, std::vector<qint32>({3, 0, 0, 6}));
        QCOMPARE(plan.node_tags, QStringList({QStringLiteral("hk"), QString()}));
        // A missing sell reads as false, and a fractional tier discount such as 95.5 is kept.
        QCOMPARE(plan.sell, false);
        QCOMPARE(int(plan.discount.size()), 1);
        QCOMPARE(plan.discount[0].quantity, 2);
        QCOMPARE(plan.discount[0].discount, 95.5);
        QCOMPARE(API::SubscribePlan::fromJson(parse(R"({"replacement":"300"})")).replacement, 0);
        QCOMPARE(API::SubscribePlan::fromJson(parse(R"({"replacement":300})")).replacement, 300);
    }

    void storeAnswers()
    {
        const API::SiteConfig site =
            API::SiteConfig::fromJson(parse(R"({"site_name":"K","custom_data":{"a":1}})"));
        QCOMPARE(site.site_name, QStringLiteral("K"));
        QCOMPARE(site.custom_data, QString());
        QCOMPARE(site.currency_unit, QString());
        QCOMPARE(site.currency_symbol, QString());
        const API::SiteConfig priced = API::SiteConfig::fromJson(
            parse(R"({"currency":{"currency_unit":"CNY","currency_symbol":"¥"}})"));
        QCOMPARE(priced.currency_unit, QStringLiteral("CNY"));
        QCOMPARE(priced.currency_symbol, QStringLiteral("¥"));

        // order_no must be a string; the number 12345 reads as empty.
        QCOMPARE(API::CreateOrderResponse::fromJson(
                     parse(R"({"msg":"success","data":{"order_no":12345}})"))
                     .order_no,
            QString());
        QCOMPARE(
            API::CreateOrderResponse::fromJson(parse(R"({"data":{"order_no":"N1"}})")).order_no,
            QStringLiteral("N1"));

        // A data object without a list gives an empty list. The non-object element 7 stays as a
        // default method with id 0.
        const API::PaymentMethodListResponse none =
            API::PaymentMethodListResponse::fromJson(parse(R"({"msg":"ok","data":{}})"));
        QCOMPARE(none.msg, QStringLiteral("ok"));
        QVERIFY(none.list.empty());
        const API::PaymentMethodListResponse methods = API::PaymentMethodListResponse::fromJson(
            parse(R"({"data":{"list":[{"id":1,"name":"Card","fee_percent":1.5},7]}})"));
        QCOMPARE(int(methods.list.size()), 2);
        QCOMPARE(methods.list[0].name, QStringLiteral("Card"));
        QCOMPARE(methods.list[0].fee_percent, 1.5);
        QCOMPARE(methods.list[1].id, 0);
    }

    void tiers_data()
    {
        // tier is the expected number (1 for free, 2 for trial, 3 for paid), and word is the
        // expected name for that number.
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("tryOut");
        QTest::addColumn<int>("tier");
        QTest::addColumn<QString>("word");

        // Names are matched against free words without regard to case and as substrings, so
        // "Freedom Pack" counts as free. "Free Trial" shows that the free match is checked before
        // the trial words.
        QTest::newRow("FREE Plan") << QStringLiteral("FREE Plan") << false << 1 << "free";
        QTest::newRow("free") << QStringLiteral("free") << false << 1 << "free";
        QTest::newRow("traditional free") << QStringLiteral("免費線路") << false << 1 << "free";
        QTest::newRow("simplified free") << QStringLiteral("免费") << false << 1 << "free";
        QTest::newRow("Freedom Pack") << QStringLiteral("Freedom Pack") << false << 1 << "free";
        QTest::newRow("Free Trial") << QStringLiteral("Free Trial") << false << 1 << "free";
        // The try-out flag outranks a free name and gives tier 2.
        QTest::newRow("trial flag beats free")
            << QStringLiteral("Free") << true << 2 << "vip_trial";
        QTest::newRow("Gift 30 days")
            << QStringLiteral("Gift 30 days") << false << 2 << "vip_trial";
        QTest::newRow("VIP Trial") << QStringLiteral("VIP Trial") << false << 2 << "vip_trial";
        QTest::newRow("simplified trial")
            << QStringLiteral("新用户试用") << false << 2 << "vip_trial";
        QTest::newRow("traditional registration")
            << QStringLiteral("註冊禮") << false << 2 << "vip_trial";
        // A name with no matching word, including an empty name, falls back to tier 3.
        QTest::newRow("Premium") << QStringLiteral("Premium") << false << 3 << "vip";
        QTest::newRow("empty name") << QString() << false << 3 << "vip";
    }

    void tiers()
    {
        QFETCH(QString, name);
        QFETCH(bool, tryOut);
        QFETCH(int, tier);
        QFETCH(QString, word);
        // A default item is used, with only the plan name and try-out flag set.
        API::UserSubscribeItem item;
        item.subscribe.name = name;
        item.is_try_out = tryOut;
        QCOMPARE(planTier(item), tier);
        QCOMPARE(planTierName(planTier(item)), word);
    }

    void tierNamesOutsideTheRange()
    {
        // Tier numbers outside 1 to 3 have no name and give an empty string.
        QCOMPARE(planTierName(0), QString());
        QCOMPARE(planTierName(4), QString());
    }
};

QTEST_APPLESS_MAIN(TestApiRecords)
#include "tst_apirecords.moc"
