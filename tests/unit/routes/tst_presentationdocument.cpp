/*
 * Tests the reader of the presentation document and the lookups and ordering built on it. The
 * data-driven judgesDocuments slot only checks whether parsePresentation returns a result for each
 * body. The other slots check three things: the normalised document and its lookup maps, the
 * locale fallback of localizedText, and the queries and sorting that PresentationLookups,
 * sortByPlanOrder and planOrder answer. Helpers in the anonymous namespace build bodies
 * byte-exactly, and lookupsOf stops the whole run if a fixture document is refused, so later
 * checks never run against empty lookups.
 */
#include "backend/planTier.h"
#include "subscription/presentationLookups.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

namespace {

// Compact output has no indentation, so the bytes and their count are exactly what the test built.
QByteArray compact(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// A document of one group "g" made of `group`.
QByteArray oneGroup(const QJsonObject &group)
{
    // Every group-level row uses this wrapper, so "g" is the only key and only the group's own
    // members decide acceptance.
    return compact({{QStringLiteral("groups"), QJsonObject {{QStringLiteral("g"), group}}}});
}

// QJsonDocument::fromJson gives a null document on malformed text, and its object() is then empty,
// so a broken fixture string turns into {} here instead of failing.
QJsonObject object(const char *json)
{
    return QJsonDocument::fromJson(json).object();
}

// For literal group text; the QByteArray overload below takes bodies assembled at run time, such
// as the plan_ids rows.
QByteArray group(const char *json)
{
    return oneGroup(object(json));
}

QByteArray group(const QByteArray &json)
{
    return oneGroup(QJsonDocument::fromJson(json).object());
}

// Name and description members are locale objects, so a bare string is wrapped under "en".
QJsonObject named(const QString &text)
{
    return {{QStringLiteral("en"), text}};
}

// qFatal ends the process, so a refused fixture cannot silently turn into lookups with no groups.
PresentationLookups lookupsOf(const QByteArray &body)
{
    std::optional<ParsedPresentation> parsed = parsePresentation(body);
    if (!parsed)
        qFatal("fixture document refused: %s", body.constData());
    return PresentationLookups(std::move(*parsed));
}

// Padding of the right size inside a valid document: a top-level member the
// reader ignores.
QByteArray documentOfSize(qsizetype size)
{
    // The padding length is size minus the 35-byte head and the 2-byte tail, so the whole body is
    // exactly `size` bytes; for a size of 100 that is 63 'x' bytes.
    const QByteArray head = R"({"groups":{"g":{"order":1}},"pad":")";
    const QByteArray tail = R"("})";
    return head + QByteArray(size - head.size() - tail.size(), 'x') + tail;
}

// Only the id, plan name and expiry are set; the tie-break test sets the other fields it needs on
// copies.
API::UserSubscribeItem subscription(qint64 id, const QString &planName, qint64 expireTime = 0)
{
    API::UserSubscribeItem item;
    item.id = id;
    item.subscribe.name = planName;
    item.expire_time = expireTime;
    return item;
}

// Keeps the vector's order, so comparing the result checks the order the sort produced.
QList<qint64> idsOf(const std::vector<API::UserSubscribeItem> &items)
{
    QList<qint64> ids;
    for (const API::UserSubscribeItem &item : items)
        ids.append(item.id);
    return ids;
}

} // namespace

// Each slot calls the free parsing and lookup functions directly; no client objects or network are
// involved.
class TestPresentationDocument : public QObject {
    Q_OBJECT

private slots:
    // Each row pairs a raw body with whether parsePresentation must return a value for it.
    void judgesDocuments_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("accepted");

        QTest::newRow("empty body") << QByteArray() << false;
        // The size limit counts raw bytes and includes its bound: the body of exactly
        // kPresentationMaxBytes passes, and one byte more fails.
        QTest::newRow("exactly the limit") << documentOfSize(kPresentationMaxBytes) << true;
        QTest::newRow("one byte over") << documentOfSize(kPresentationMaxBytes + 1) << false;
        QTest::newRow("top-level array") << QByteArray(R"([{"groups":{}}])") << false;
        QTest::newRow("not json") << QByteArray("{groups") << false;
        // "groups" must be a non-empty object; an empty object and an array are both refused.
        QTest::newRow("no groups") << QByteArray(R"({"groups":{}})") << false;
        QTest::newRow("groups array") << QByteArray(R"({"groups":[]})") << false;
        // The keys g0 to g256 make 257 groups, which is refused; removing g0 leaves 256, which is
        // accepted.
        QJsonObject many;
        for (int i = 0; i < 257; ++i)
            many.insert(QStringLiteral("g%1").arg(i), QJsonObject {{QStringLiteral("order"), i}});
        QTest::newRow("257 groups") << compact({{QStringLiteral("groups"), many}}) << false;
        many.remove(QStringLiteral("g0"));
        QTest::newRow("256 groups") << compact({{QStringLiteral("groups"), many}}) << true;
        // " VIP " and "vip" are refused together, so group keys are compared after trimming and
        // case folding.
        QTest::newRow("keys collide") << QByteArray(R"({"groups":{" VIP ":{"order":1},"vip":{"order":2}}})")
                                      << false;
        // Keys beginning with "group:" are refused in any case, matching the prefix that
        // lookups.group strips off in looksUpGroupsAndPlans.
        QTest::newRow("group prefix") << QByteArray(R"({"groups":{"group:vip":{"order":1}}})") << false;
        QTest::newRow("group prefix upper") << QByteArray(R"({"groups":{"GROUP:VIP":{"order":1}}})")
                                            << false;
        // A key of 97 characters is refused, as is a key holding a tab.
        QTest::newRow("key too long")
            << compact({{QStringLiteral("groups"),
                   QJsonObject {{QString(97, u'k'), QJsonObject {{QStringLiteral("order"), 1}}}}}})
            << false;
        QTest::newRow("key with tab") << QByteArray(R"({"groups":{"a\tb":{"order":1}}})") << false;
        QTest::newRow("group not object") << QByteArray(R"({"groups":{"g":1}})") << false;

        // Groups must show something of their own.
        QTest::newRow("only plans") << group(R"({"plan_names":["Pro"],"plan_ids":["7"]})")
                                    << false;
        // Plan lists alone do not count as showing something, but adding an order makes the group
        // acceptable.
        QTest::newRow("plans and order") << group(R"({"order":1,"plan_names":["Pro"],"plan_ids":["7"]})")
                                         << true;
        QTest::newRow("empty group") << oneGroup({}) << false;
        // Unknown members do not make a group acceptable; the normalising test shows they are also
        // dropped.
        QTest::newRow("only unknown members") << group(R"({"x":1})") << false;

        // Order must be a whole number in the signed 32-bit range: 3.0 counts as 3, 2.5 does not,
        // 2147483648 is one past the top, -2147483648 is the bottom, and a numeric string is not
        // converted.
        QTest::newRow("order 3.0") << QByteArray(R"({"groups":{"g":{"order":3.0}}})") << true;
        QTest::newRow("order 2.5") << QByteArray(R"({"groups":{"g":{"order":2.5}}})") << false;
        QTest::newRow("order too big") << QByteArray(R"({"groups":{"g":{"order":2147483648}}})") << false;
        QTest::newRow("order smallest") << QByteArray(R"({"groups":{"g":{"order":-2147483648}}})") << true;
        QTest::newRow("order string") << QByteArray(R"({"groups":{"g":{"order":"1"}}})") << false;

        // A colour string must match in full as six hex digits: the three-digit form, null, a
        // number and a trailing newline all fail.
        QTest::newRow("color short") << group("{\"color\":\"#abc\"}") << false;
        QTest::newRow("color null") << QByteArray(R"({"groups":{"g":{"color":null}}})") << false;
        QTest::newRow("color number") << group(R"({"color":1})") << false;
        QTest::newRow("color trailing newline") << group("{\"color\":\"#abcdef\\n\"}")
                                                << false;
        // The object form needs a light or dark member, and each one present must itself be a
        // valid colour.
        QTest::newRow("color object empty") << group("{\"color\":{\"x\":\"#000000\"}}")
                                            << false;
        QTest::newRow("color object bad dark")
            << group("{\"color\":{\"light\":\"#000000\",\"dark\":\"red\"}}")
            << false;
        QTest::newRow("color_light not string") << group(R"({"color_light":1})") << false;

        // The emoji member takes symbols and keycap sequences such as "1" with U+FE0F U+20E3, but
        // refuses letters, spaces, shortcodes, markup and bare digits.
        QTest::newRow("emoji symbol") << oneGroup({{QStringLiteral("emoji"), QStringLiteral("🚀")}}) << true;
        QTest::newRow("emoji keycap") << oneGroup({{QStringLiteral("emoji"), QStringLiteral("1\uFE0F\u20E3")}})
                                      << true;
        QTest::newRow("emoji letter") << oneGroup({{QStringLiteral("emoji"), QStringLiteral("🚀a")}}) << false;
        QTest::newRow("emoji space") << oneGroup({{QStringLiteral("emoji"), QStringLiteral("🚀 🚀")}}) << false;
        QTest::newRow("emoji colon") << oneGroup({{QStringLiteral("emoji"), QStringLiteral(":rocket:")}})
                                     << false;
        QTest::newRow("emoji markup") << oneGroup({{QStringLiteral("emoji"), QStringLiteral("<b>🚀</b>")}})
                                      << false;
        QTest::newRow("emoji digits only") << oneGroup({{QStringLiteral("emoji"), QStringLiteral("12")}})
                                           << false;
        QTest::newRow("emoji not string") << group(R"({"emoji":1})") << false;

        // Names may be up to 120 characters and descriptions up to 600; each is tested at the
        // bound and at one more.
        const auto textOf = [](qsizetype length) { return QString(length, u'a'); };
        QTest::newRow("name 120") << oneGroup({{QStringLiteral("name"), named(textOf(120))}}) << true;
        QTest::newRow("name 121") << oneGroup({{QStringLiteral("name"), named(textOf(121))}}) << false;
        QTest::newRow("description 600")
            << oneGroup({{QStringLiteral("description"), named(textOf(600))}}) << true;
        QTest::newRow("description 601")
            << oneGroup({{QStringLiteral("description"), named(textOf(601))}}) << false;
        // Texts are refused for a tab or a line feed, and for being blank once trimmed.
        QTest::newRow("text with tab") << oneGroup({{QStringLiteral("name"), named(QStringLiteral("a\tb"))}})
                                       << false;
        QTest::newRow("text with line feed")
            << oneGroup({{QStringLiteral("name"), named(QStringLiteral("a\nb"))}}) << false;
        QTest::newRow("blank text") << oneGroup({{QStringLiteral("name"), named(QStringLiteral("  "))}})
                                    << false;
        QTest::newRow("text not string") << group(R"({"name":{"en":1}})")
                                         << false;
        // A name must be a locale object with at least one entry.
        QTest::newRow("name not object") << group(R"({"name":"VIP"})") << false;
        QTest::newRow("no locale") << group(R"({"name":{}})") << false;
        // "zh_CN" and "zh-cn" collide because locale keys are folded to lower case with hyphens,
        // as the normalising test shows; for the same reason, capitals such as "EN" pass.
        QTest::newRow("locales collide")
            << group(R"({"name":{"zh_CN":"a","zh-cn":"b"}})") << false;
        QTest::newRow("locale one letter") << group(R"({"name":{"e":"a"}})")
                                           << false;
        QTest::newRow("locale capitals")
            << group(R"({"name":{"EN":"a","zh-Hant":"b"}})") << true;
        // Keys en-0 to en-63 are 64 locales and are accepted; adding en-64 makes 65, which is
        // refused.
        QJsonObject locales;
        for (int i = 0; i < 64; ++i)
            locales.insert(QStringLiteral("en-%1").arg(i), QStringLiteral("t"));
        QTest::newRow("64 locales") << oneGroup({{QStringLiteral("name"), locales}}) << true;
        locales.insert(QStringLiteral("en-64"), QStringLiteral("t"));
        QTest::newRow("65 locales") << oneGroup({{QStringLiteral("name"), locales}}) << false;

        // Each row has an order, so only plan_ids decides the outcome.
        const auto withIds = [](const char *ids) {
            return group(QByteArray(R"({"order":1,"plan_ids":[)") + ids + "]}");
        };
        // Ids must be strings holding a positive decimal qint64 without leading zeros; surrounding
        // spaces are trimmed, 9223372036854775807 is the qint64 maximum, and one more overflows.
        QTest::newRow("id number") << withIds("12") << false;
        QTest::newRow("id spaced") << withIds("\" 12 \"") << true;
        QTest::newRow("id leading zero") << withIds("\"012\"") << false;
        QTest::newRow("id zero") << withIds("\"0\"") << false;
        QTest::newRow("id negative") << withIds("\"-5\"") << false;
        QTest::newRow("id largest") << withIds("\"9223372036854775807\"") << true;
        QTest::newRow("id overflow") << withIds("\"9223372036854775808\"") << false;
        // A repeated id inside one group is accepted; across groups it is refused further down.
        QTest::newRow("id repeated in group") << withIds("\"7\",\"7\"") << true;
        QTest::newRow("ids object") << group(R"({"order":1,"plan_ids":{"7":{"en":"x"}}})")
                                    << false;

        // "Pro" and "pro " fold to the same name, so one plan would belong to two groups.
        QTest::newRow("plan in two groups")
            << QByteArray(R"({"groups":{"a":{"order":1,"plan_names":["Pro"]},"b":{"order":2,"plan_names":["pro "]}}})")
            << false;
        QTest::newRow("plan twice in one group")
            << QByteArray(R"({"groups":{"a":{"order":1,"plan_names":["Pro","Pro"]}}})") << true;
        // A plan name may not equal another group's key after folding, whichever group comes first
        // in the document; equalling its own group's key is allowed.
        QTest::newRow("plan named like other group")
            << QByteArray(R"({"groups":{"a":{"order":1,"plan_names":["B"]},"b":{"order":2}}})") << false;
        QTest::newRow("plan named like other later group")
            << QByteArray(R"({"groups":{"b":{"order":2},"a":{"order":1,"plan_names":["b"]}}})") << false;
        QTest::newRow("plan named like own group")
            << QByteArray(R"({"groups":{"a":{"order":1,"plan_names":["A"]}}})") << true;
        QTest::newRow("id in two groups")
            << QByteArray(R"({"groups":{"a":{"order":1,"plan_ids":["7"]},"b":{"order":2,"plan_ids":["7"]}}})")
            << false;
        QTest::newRow("plan name not string")
            << QByteArray(R"({"groups":{"a":{"order":1,"plan_names":[1]}}})") << false;
        // In the object form of plan_names, keys that fold to the same name are refused.
        QTest::newRow("plan names object repeated after folding")
            << QByteArray(R"({"groups":{"a":{"order":1,"plan_names":{"Pro":{"en":"x"},"PRO":{"en":"x"}}}}})")
            << false;
        // Translations may only name plans the group lists; where the names object already gives
        // texts for a plan, the translation must give the same texts.
        QTest::newRow("translation of foreign plan")
            << QByteArray(R"({"groups":{"a":{"order":1,"plan_names":["Pro"],"plan_name_translations":{"Max":{"en":"M"}}}}})")
            << false;
        QTest::newRow("translation equal to names object")
            << QByteArray(R"({"groups":{"a":{"order":1,"plan_names":{"Pro":{"en":"P"}},"plan_name_translations":{"pro":{"en":"P"}}}}})")
            << true;
        QTest::newRow("translation differs from names object")
            << QByteArray(R"({"groups":{"a":{"order":1,"plan_names":{"Pro":{"en":"P"}},"plan_name_translations":{"pro":{"en":"Q"}}}}})")
            << false;
        QTest::newRow("translations not object")
            << QByteArray(R"({"groups":{"a":{"order":1,"plan_names":["Pro"],"plan_name_translations":[]}}})")
            << false;
    }

    void judgesDocuments()
    {
        QFETCH(QByteArray, body);
        QFETCH(bool, accepted);
        // Only acceptance is compared, and the failure message shows the first 200 bytes of the
        // body.
        QVERIFY2(parsePresentation(body).has_value() == accepted, body.left(200).constData());
    }

    // The emoji limit counts UTF-16 units: 32 units pass, and adding U+2605 (one unit) makes 33,
    // which fails.
    void limitsEmojiLength()
    {
        // 16 symbols outside the BMP are 32 UTF-16 code units; one more is too long.
        const QString rockets = QString(QStringLiteral("🚀")).repeated(16);
        QCOMPARE(rockets.size(), 32);
        QVERIFY(parsePresentation(oneGroup({{QStringLiteral("emoji"), rockets}})));
        QVERIFY(!parsePresentation(
            oneGroup({{QStringLiteral("emoji"), rockets + QStringLiteral("\u2605")}})));
    }

    void normalisesAcceptedDocuments()
    {
        // '#' stays out of raw strings: moc misreads them.
        const QByteArray body = "{\"version\":3,\"groups\":{\" VIP \":{"
                                "\"order\":3.0,\"name\":{\" EN \":\" Premium \",\"zh_CN\":\"高级\"},"
                                "\"color\":\"#a1b2c3\",\"emoji\":\"🚀\",\"unknown\":true,"
                                "\"plan_names\":[\" Pro Plan \"],\"plan_ids\":[\" 12 \"]},"
                                "\"res\":{\"color\":{\"light\":\"#ffffff\"},\"color_dark\":\"#000000\"},"
                                "\"mixed\":{\"color\":\"#ffffff\",\"color_dark\":\"#000000\"}}}";
        // The single body checks every normalisation at once: a trimmed and folded key, an integer
        // order, folded locale keys with trimmed texts, a colour expanded to upper case, and
        // dropped unknown and top-level members.
        const std::optional<ParsedPresentation> parsed = parsePresentation(body);
        QVERIFY(parsed);
        const QJsonObject vip = parsed->document.value(QStringLiteral("vip")).toObject();
        QCOMPARE(vip.value(QStringLiteral("order")).toInt(), 3);
        QCOMPARE(vip.value(QStringLiteral("name")).toObject(),
            object(R"({"en":"Premium","zh-cn":"高级"})"));
        QCOMPARE(vip.value(QStringLiteral("color")).toObject(),
            object("{\"light\":\"#A1B2C3\",\"dark\":\"#A1B2C3\"}"));
        QVERIFY(!vip.contains(QStringLiteral("unknown")));
        // Plan names stay as written, spaces included; folding applies only to the lookup maps
        // checked below.
        QCOMPARE(vip.value(QStringLiteral("plan_names")).toArray(), QJsonArray {QStringLiteral(" Pro Plan ")});
        QVERIFY(!parsed->document.contains(QStringLiteral("version")));
        // An object colour overrides the single ones; without it they merge.
        QCOMPARE(parsed->document.value(QStringLiteral("res")).toObject().value(QStringLiteral("color")),
            QJsonValue(object("{\"light\":\"#FFFFFF\",\"dark\":\"#000000\"}")));
        QCOMPARE(parsed->document.value(QStringLiteral("mixed")).toObject().value(QStringLiteral("color")),
            QJsonValue(object("{\"light\":\"#FFFFFF\",\"dark\":\"#000000\"}")));
        // groupByNameOrKey holds both plan names and group keys, while groupByPlanName holds plan
        // names only, so "vip" appears only in the first.
        QCOMPARE(parsed->groupByNameOrKey.value(QStringLiteral("pro plan")), QStringLiteral("vip"));
        QCOMPARE(parsed->groupByNameOrKey.value(QStringLiteral("vip")), QStringLiteral("vip"));
        QCOMPARE(parsed->groupByPlanName.value(QStringLiteral("pro plan")), QStringLiteral("vip"));
        QVERIFY(!parsed->groupByPlanName.contains(QStringLiteral("vip")));
        QCOMPARE(parsed->groupByPlanId.value(QStringLiteral("12")), QStringLiteral("vip"));

        // An object colour with only light stays light-only; dark is not filled in from it, unlike
        // a single colour string.
        const std::optional<ParsedPresentation> onlyLight =
            parsePresentation(group("{\"color\":{\"light\":\"#010203\"}}"));
        QVERIFY(onlyLight);
        QCOMPARE(onlyLight->document.value(QStringLiteral("g")).toObject().value(QStringLiteral("color")),
            QJsonValue(object("{\"light\":\"#010203\"}")));
    }

    // Rows drop locales from the full set to walk each fallback chain one step at a time.
    void choosesLocales_data()
    {
        QTest::addColumn<QJsonObject>("texts");
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("text");
        const QJsonObject all = object(R"({"zh-hant":"hant","zh-tw":"tw","zh-cn":"cn","zh":"zh",
            "en":"en","en-us":"en-us","zh-hk":"hk","zh-hans-cn":"hans-cn"})");
        const auto without = [](QJsonObject texts, const char *locales) {
            for (const QString &locale : QString::fromLatin1(locales).split(u' '))
                texts.remove(locale);
            return texts;
        };
        // "zh-Hant" tries zh-hant, then zh-tw, then zh, then en; "zh_HK" tries zh-hk, then zh-tw;
        // "zh-Hans-CN" tries hans-cn, then zh-cn; "zh" without zh goes to zh-cn.
        QTest::newRow("hant exact") << all << "zh-Hant" << "hant";
        QTest::newRow("hant to tw") << without(all, "zh-hant") << "zh-Hant" << "tw";
        QTest::newRow("hant to zh") << without(all, "zh-hant zh-tw") << "zh-Hant" << "zh";
        QTest::newRow("hant to en") << without(all, "zh-hant zh-tw zh") << "zh-Hant" << "en";
        QTest::newRow("zh to cn") << without(all, "zh") << "zh" << "cn";
        QTest::newRow("hk underscore") << all << "zh_HK" << "hk";
        QTest::newRow("hk to tw") << without(all, "zh-hk") << "zh_HK" << "tw";
        QTest::newRow("hans region") << all << "zh-Hans-CN" << "hans-cn";
        QTest::newRow("hans to cn") << without(all, "zh-hans-cn") << "zh-Hans-CN" << "cn";
        QTest::newRow("en-US") << all << "en-US" << "en-us";
        // The requested locale is trimmed before matching, and an empty request takes "en".
        QTest::newRow("en-US to en") << without(all, "en-us") << " en-US " << "en";
        QTest::newRow("empty locale") << all << "" << "en";
        // When "en" is asked and only zh-tw exists, the result is empty rather than an arbitrary
        // locale; "zh-Hant" still reaches zh-tw.
        QTest::newRow("only tw for hant") << object(R"({"zh-tw":"tw"})") << "zh-Hant" << "tw";
        QTest::newRow("only tw for en") << object(R"({"zh-tw":"tw"})") << "en" << "";
    }

    void choosesLocales()
    {
        QFETCH(QJsonObject, texts);
        QFETCH(QString, locale);
        // QTEST compares the result with this row's "text" column.
        QTEST(localizedText(texts, locale), "text");
    }

    void looksUpGroupsAndPlans()
    {
        const PresentationLookups lookups = lookupsOf("{\"groups\":{\n"
            "            \"vip\":{\"order\":20,\"name\":{\"en\":\"VIP\",\"zh-cn\":\"会员\"},\"badge_name\":{\"zh-tw\":\"徽章\"},\n"
            "                   \"description\":{\"en\":\"Fast\"},\"emoji\":\"🚀\",\"color\":\"#102030\",\n"
            "                   \"plan_names\":[\"Pro\"],\"plan_ids\":[\"42\"]},\n"
            "            \"trial\":{\"order\":25,\"name\":{\"en\":\"Trial\"}},\n"
            "            \"res\":{\"order\":5,\"name\":{\"en\":\"Residential\"},\n"
            "                   \"plan_names\":{\"Home\":{\"en\":\"Home plan\",\"zh-cn\":\"家庭\"}}},\n"
            "            \"bare\":{\"order\":9}}}");

        // "group:VIP" is stripped and folded to "vip"; "zh" falls to the zh-cn name, the
        // description falls to en, and the single colour yields a dark value.
        const QVariantMap vip = lookups.group(QStringLiteral("group:VIP"), QStringLiteral("zh"));
        QCOMPARE(vip.value(QStringLiteral("label")).toString(), QStringLiteral("会员"));
        QCOMPARE(vip.value(QStringLiteral("description")).toString(), QStringLiteral("Fast"));
        QCOMPARE(vip.value(QStringLiteral("emoji")).toString(), QStringLiteral("🚀"));
        QCOMPARE(vip.value(QStringLiteral("order")).toInt(), 20);
        QCOMPARE(vip.value(QStringLiteral("color")).toMap().value(QStringLiteral("dark")).toString(),
            QStringLiteral("#102030"));
        QCOMPARE(lookups.group(QStringLiteral("GROUP:vip"), QString()), lookups.group(QStringLiteral("vip"), QString()));
        // Only the exact prefix is stripped, so "group: vip", with its space, matches nothing and
        // gives an empty map.
        QCOMPARE(lookups.group(QStringLiteral("group: vip"), QString()), QVariantMap());
        QCOMPARE(lookups.group(QStringLiteral("nothing"), QString()), QVariantMap());

        // The plan lookup prefers the badge name and has no label without a
        // badge text on the locale chain.
        QCOMPARE(lookups.plan(QStringLiteral("Other"), QStringLiteral("42"), QStringLiteral("free"),
                     QStringLiteral("zh-Hant"))
                     .value(QStringLiteral("label"))
                     .toString(),
            QStringLiteral("徽章"));
        // "pro" finds vip through its plan name, and the group order still comes through when
        // there is no badge label.
        const QVariantMap noBadge = lookups.plan(
            QStringLiteral("pro"), QString(), QStringLiteral("free"), QStringLiteral("en"));
        QVERIFY(!noBadge.contains(QStringLiteral("label")));
        QCOMPARE(noBadge.value(QStringLiteral("order")).toInt(), 20);
        // An id of 0 or none goes on to the name, then to the tier text.
        QCOMPARE(lookups.plan(QStringLiteral("Residential"), QStringLiteral("0"), QString(), QString())
                     .value(QStringLiteral("order")),
            QVariant());
        // "Residential" is only a display name, so it matches nothing, while "res" matches the
        // group key.
        QCOMPARE(lookups.plan(QStringLiteral("res"), QStringLiteral("0"), QString(), QString())
                     .value(QStringLiteral("order"))
                     .toInt(),
            5);
        // With no name match, the tier text decides: "vip" reaches the vip group, and "vip_trial"
        // reaches the label of the trial group.
        QCOMPARE(lookups.plan(QStringLiteral("?"), QString(), QStringLiteral("vip"), QString())
                     .value(QStringLiteral("order"))
                     .toInt(),
            20);
        QCOMPARE(lookups.plan(QStringLiteral("?"), QString(), QStringLiteral("vip_trial"), QString())
                     .value(QStringLiteral("label"))
                     .toString(),
            QStringLiteral("Trial"));

        // " HOME " folds to the Home entry and gets its zh-cn text; " Pro " has no translation and
        // comes back unchanged, spaces included.
        QCOMPARE(lookups.storePlanName(QStringLiteral(" HOME "), QStringLiteral("zh")), QStringLiteral("家庭"));
        QCOMPARE(lookups.storePlanName(QStringLiteral(" Pro "), QStringLiteral("zh")), QStringLiteral(" Pro "));

        // storeGroup finds a group by plan name, or by id, as with "42" giving vip.
        const QVariantMap home = lookups.storeGroup(QStringLiteral("Home"), QString(), QStringLiteral("en"));
        QCOMPARE(home.value(QStringLiteral("id")).toString(), QStringLiteral("res"));
        QCOMPARE(home.value(QStringLiteral("label")).toString(), QStringLiteral("Residential"));
        QCOMPARE(lookups.storeGroup(QStringLiteral("x"), QStringLiteral("42"), QString())
                     .value(QStringLiteral("id"))
                     .toString(),
            QStringLiteral("vip"));
        // A group key alone is no listed plan name.
        QCOMPARE(lookups.storeGroup(QStringLiteral("bare"), QString(), QString()), QVariantMap());
        // The same call also has no id member.
        QCOMPARE(lookups.storeGroup(QStringLiteral("bare"), QString(), QString()).value(QStringLiteral("id")),
            QVariant());
        // Without a name, the label falls back to the group key.
        const PresentationLookups unnamed =
            lookupsOf(R"({"groups":{"bare":{"order":9,"plan_names":["Solo"]}}})");
        QCOMPARE(unnamed.storeGroup(QStringLiteral("solo"), QString(), QString()).value(QStringLiteral("label")),
            QVariant(QStringLiteral("bare")));

        // Default-constructed lookups answer with an empty group and pass plan names through
        // unchanged.
        const PresentationLookups none;
        QCOMPARE(none.group(QStringLiteral("vip"), QString()), QVariantMap());
        QCOMPARE(none.storePlanName(QStringLiteral("Pro"), QString()), QStringLiteral("Pro"));
    }

    void ordersSubscriptionsByPlan()
    {
        const PresentationLookups none;
        API::UserSubscribeItem trial = subscription(1, QStringLiteral("Gift 30 days"));
        API::UserSubscribeItem free = subscription(2, QStringLiteral("Free"));
        API::UserSubscribeItem vip = subscription(3, QStringLiteral("Premium"));
        std::vector<API::UserSubscribeItem> items {trial, free, vip};
        // Without a document, Premium sorts before Gift 30 days and Free sorts last, giving ids 3,
        // 1, 2.
        sortByPlanOrder(none, items);
        QCOMPARE(idsOf(items), (QList<qint64> {3, 1, 2}));

        // A free plan ordered at 22 goes between VIP (20) and trial (25).
        const PresentationLookups ordered =
            lookupsOf(R"({"groups":{"f":{"order":22,"plan_names":["Free"]}}})");
        items = {trial, free, vip};
        sortByPlanOrder(ordered, items);
        QCOMPARE(idsOf(items), (QList<qint64> {3, 2, 1}));
        // planOrder reports the rank the sort uses: 22 from the document for Free, and 25 for the
        // trial plan, which the document does not list.
        QCOMPARE(planOrder(ordered, free), 22);
        QCOMPARE(planOrder(ordered, trial), 25);
    }

    void breaksTiesWithinAPlan()
    {
        const PresentationLookups none;
        const qint64 seconds = 1900000000;
        // Half a second later, written in milliseconds: expires later.
        API::UserSubscribeItem inSeconds = subscription(1, QStringLiteral("VIP"), seconds);
        API::UserSubscribeItem inMillis = subscription(2, QStringLiteral("VIP"), seconds * 1000 + 500);
        // An expiry of 0 sorts first. The millisecond value seconds*1000+500 is compared as later
        // than plain seconds, giving 3, 2, 1.
        API::UserSubscribeItem never = subscription(3, QStringLiteral("VIP"), 0);
        std::vector<API::UserSubscribeItem> items {inSeconds, inMillis, never};
        sortByPlanOrder(none, items);
        QCOMPARE(idsOf(items), (QList<qint64> {3, 2, 1}));

        // Same expiry: active status, then a paid order, then the later
        // creation, then the larger id; equal items keep their order.
        API::UserSubscribeItem plain = subscription(10, QStringLiteral("VIP"), seconds);
        API::UserSubscribeItem active = plain;
        active.id = 11;
        active.status = 1;
        API::UserSubscribeItem paid = plain;
        paid.id = 12;
        paid.order_id = 5;
        API::UserSubscribeItem newer = plain;
        newer.id = 13;
        newer.created_at = 1700000000;
        API::UserSubscribeItem larger = plain;
        larger.id = 14;
        // The input order is shuffled on purpose. The plain item has no distinguishing field and a
        // smaller id than larger, so it ends last.
        items = {plain, larger, newer, paid, active};
        sortByPlanOrder(none, items);
        QCOMPARE(idsOf(items), (QList<qint64> {11, 12, 13, 14, 10}));
    }
};

// The runner creates no QCoreApplication, which the tests here do not need; the moc include is
// required because the Q_OBJECT class lives in this .cpp file.
QTEST_APPLESS_MAIN(TestPresentationDocument)
#include "tst_presentationdocument.moc"
