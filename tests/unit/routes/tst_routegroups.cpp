/*
 * Table-driven checks of route tags and route-group keys. parseRouteTag splits a tag such as
 * "HK-VIP-01" into cluster name, tier, label and translation key. routeGroupKey and
 * routeGroupKeyForTag write a key that parseRouteGroupKey and routeGroupNameForKey must read back
 * to the same group. The vip and standard tiers are written as readable "name::tier" keys, while
 * tiers such as free and the "group:" ones use a versioned prefix followed by unpadded URL-safe
 * Base64 of a two-element JSON array; the reader accepts that form only in its exact canonical
 * spelling. Later tests cover the tag predicates, filtering tags by group, building and ordering
 * group maps, and the country and region tables.
 */
#include "backend/countries.h"
#include "backend/routeGroup.h"
#include "backend/routeGroupList.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

#include <algorithm>
#include <limits>

namespace {

// Builds the expected versioned key for a JSON payload: the v1 prefix, then Base64url with the
// trailing '=' dropped. The code under test must produce this byte for byte.
QString v1Key(const QByteArray &json)
{
    return QStringLiteral("[[route-group:v1]]")
        + QString::fromLatin1(
            json.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

// "a|b|c" as a list; the empty text as the empty list.
QStringList list(const char *items)
{
    const QString text = QString::fromUtf8(items);
    return text.isEmpty() ? QStringList() : text.split(u'|');
}

// Flattens each group map to "cluster tier count groupOrder", so an entire ordering compares as
// one string list. A missing key reads as an empty field.
QStringList describe(const QVariantList &groups)
{
    QStringList out;
    for (const QVariant &entry : groups) {
        const QVariantMap map = entry.toMap();
        out.append(map.value(QStringLiteral("cluster")).toString() + u' '
            + map.value(QStringLiteral("routeTier")).toString() + u' '
            + map.value(QStringLiteral("count")).toString() + u' '
            + map.value(QStringLiteral("groupOrder")).toString());
    }
    return out;
}

} // namespace

class TestRouteGroups : public QObject {
    Q_OBJECT

private slots:
    void parsesTags_data()
    {
        QTest::addColumn<QString>("tag");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("tier");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("translationKey");

        const QString vipKey = QStringLiteral("vip_premium_route");
        const QString standardKey = QStringLiteral("vip_standard_route");
        const QString freeKey = QStringLiteral("auto_free_route");
        QTest::newRow("vip") << "HK-VIP-01" << "HK" << "vip" << "VIP" << vipKey;
        // Blanks around the parts are trimmed and case is ignored: " vip " still gives tier vip
        // with the fixed label VIP and cluster HK.
        QTest::newRow("vip spaced lower") << " HK - vip - 01 " << "HK" << "vip" << "VIP" << vipKey;
        QTest::newRow("numbered") << "HK-01" << "HK" << "standard" << "Standard" << standardKey;
        // A trailing hyphen, a bare cluster or a spaced number all give the standard tier, just
        // like a numbered tag.
        QTest::newRow("trailing hyphen") << "HK-" << "HK" << "standard" << "Standard" << standardKey;
        QTest::newRow("bare") << "HK" << "HK" << "standard" << "Standard" << standardKey;
        QTest::newRow("spaced number") << "HK - 7" << "HK" << "standard" << "Standard" << standardKey;
        QTest::newRow("free suffix") << "US-Free-1" << "US" << "free" << "Free Route" << freeKey;
        // Free is recognised anywhere in the tag, even when it is the cluster itself or the start
        // of a longer cluster name such as "Freeport", and the cluster is kept as written.
        QTest::newRow("free cluster") << "Free-US" << "Free" << "free" << "Free Route" << freeKey;
        QTest::newRow("free inside name") << "Freeport-01" << "Freeport" << "free"
                                          << "Free Route" << freeKey;
        // Any other suffix becomes a "group:" tier. The tier is the lowercased suffix with its
        // trailing number removed, the label keeps the tag's spelling, and there is no translation
        // key. For example, "JP-SVIP 3" gives group:svip labelled SVIP, and "SG-PREMIUM" gives
        // group:premium labelled PREMIUM.
        QTest::newRow("svip") << "JP-SVIP 3" << "JP" << "group:svip" << "SVIP" << QString();
        QTest::newRow("inner hyphens") << "HK-Netflix-VIP-2" << "HK" << "group:netflix-vip"
                                       << "Netflix-VIP" << QString();
        QTest::newRow("premium") << "JP-Premium" << "JP" << "group:premium" << "Premium"
                                 << QString();
        QTest::newRow("PREMIUM") << "SG-PREMIUM" << "SG" << "group:premium" << "PREMIUM"
                                 << QString();
        QTest::newRow("premium numbered") << "SG-Premium 3" << "SG" << "group:premium"
                                          << "Premium" << QString();
        // Only trailing digits are stripped. "VIP-1a" does not end in digits, so the whole suffix
        // stays in the tier as group:vip-1a.
        QTest::newRow("digits not at end") << "HK-VIP-1a" << "HK" << "group:vip-1a" << "VIP-1a"
                                           << QString();
        // Tags with nothing before the first hyphen, and blank tags, give all-empty fields and
        // therefore no key.
        QTest::newRow("leading hyphen") << "-VIP-01" << "" << "" << "" << "";
        QTest::newRow("empty") << "" << "" << "" << "" << "";
        QTest::newRow("spaces") << "   " << "" << "" << "" << "";
        QTest::newRow("space then number") << " -01" << "" << "" << "" << "";
    }

    void parsesTags()
    {
        QFETCH(QString, tag);
        const RouteGroup group = parseRouteTag(tag);
        QTEST(group.name, "name");
        QTEST(group.tier, "tier");
        QTEST(group.label, "label");
        QTEST(group.translationKey, "translationKey");
        // The key of every group reads back as the group, and a tag without a
        // cluster has no key.
        const QString key = routeGroupKey(group);
        QCOMPARE(key.isEmpty(), group.name.isEmpty());
        QCOMPARE(routeGroupKeyForTag(tag), key);
        if (!key.isEmpty()) {
            // Keys written from a parsed tag must read back as a full name and tier, never as a
            // bare name.
            const ParsedRouteGroupKey parsed = parseRouteGroupKey(key);
            QVERIFY2(parsed.valid, qPrintable(key));
            QCOMPARE(parsed.name, group.name);
            QCOMPARE(parsed.tier, group.tier);
            QVERIFY(!parsed.nameOnly);
            QCOMPARE(routeGroupNameForKey(key), group.name);
        }
    }

    void writesKeys_data()
    {
        QTest::addColumn<QString>("tag");
        QTest::addColumn<QString>("key");
        QTest::newRow("vip") << "HK-VIP-01" << "HK::vip";
        QTest::newRow("standard") << "HK-01" << "HK::standard";
        // Free and group tiers take the versioned Base64 form, while vip and standard stay
        // readable as name::tier.
        QTest::newRow("free") << "US-Free-1" << v1Key(R"(["US","free"])");
        // The literal pins the encoder's exact output independently of v1Key, so a fault shared by
        // both helpers cannot hide.
        QTest::newRow("example") << "HK-free" << QStringLiteral("[[route-group:v1]]WyJISyIsImZyZWUiXQ");
        QTest::newRow("svip") << "JP-SVIP 3" << v1Key(R"(["JP","group:svip"])");
        // A non-ASCII cluster goes into the JSON payload as UTF-8 before encoding, since the raw
        // literal here is UTF-8 bytes.
        QTest::newRow("unicode name") << "日本-Premium" << v1Key(R"(["日本","group:premium"])");
        QTest::newRow("no cluster") << "-01" << "";
    }

    void writesKeys()
    {
        QFETCH(QString, tag);
        QTEST(routeGroupKeyForTag(tag), "key");
    }

    void readsKeys_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("tier");
        QTest::addColumn<bool>("nameOnly");

        QTest::newRow("vip") << "HK::vip" << true << "HK" << "vip" << false;
        QTest::newRow("standard") << "HK::standard" << true << "HK" << "standard" << false;
        // A key without "::" is read as a bare cluster name: valid, flagged nameOnly, with no
        // tier.
        QTest::newRow("plain") << "HK" << true << "HK" << "" << true;
        // Plain keys are not trimmed, so the leading space stays in the name.
        QTest::newRow("plain spaced name kept") << " HK::vip" << true << " HK" << "vip" << false;
        QTest::newRow("v1 of vip") << v1Key(R"(["HK","vip"])") << true << "HK" << "vip" << false;
        // An empty or blank name before "::" makes the key invalid, but the split parts are still
        // reported. readsKeys checks them because these keys do not start with '['.
        QTest::newRow("bare vip suffix") << "::vip" << false << "" << "vip" << false;
        QTest::newRow("spaced vip suffix") << "  ::vip" << false << "  " << "vip" << false;
        QTest::newRow("bare standard suffix") << "::standard" << false << "" << "standard" << false;
        QTest::newRow("spaced standard") << " ::standard" << false << " " << "standard" << false;
        // The empty key is invalid, yet it is still flagged nameOnly.
        QTest::newRow("empty") << "" << false << "" << "" << true;

        const QString v1 = QStringLiteral("[[route-group:v1]]");
        // Builds rows for versioned keys that must be refused. Their name and tier are never
        // compared, because readsKeys skips invalid keys that start with '['.
        const auto invalid = [](const char *row, const QString &key) {
            QTest::newRow(row) << key << false << QString() << QString() << false;
        };
        // Anything after the canonical payload invalidates the key: a padding '=', a space or a
        // newline.
        invalid("padding", v1Key(R"(["HK","free"])") + u'=');
        invalid("trailing space", v1Key(R"(["HK","free"])") + u' ');
        invalid("trailing newline", v1Key(R"(["HK","free"])") + u'\n');
        // Only v1 is known. Another version, or the prefix without a version, is refused.
        invalid("other version", QStringLiteral("[[route-group:v2]]WyJISyIsImZyZWUiXQ"));
        invalid("unversioned prefix", QStringLiteral("[[route-group:"));
        invalid("empty payload", v1);
        // "WyJISyIsImZyZWUiXQ" ends in Q (low bits 0); R decodes alike.
        invalid("non-canonical final char", v1 + QStringLiteral("WyJISyIsImZyZWUiXR"));
        // Characters from the standard Base64 alphabet are refused; only the URL-safe one is read.
        invalid("standard alphabet", v1 + QStringLiteral("WyJISyIsImZyZWUiXQ+/"));
        invalid("not json", v1 + QStringLiteral("bm90IGpzb24"));
        // The payload must decode to a JSON array of exactly two strings.
        invalid("object", v1Key(R"({"a":"b"})"));
        invalid("three elements", v1Key(R"(["HK","free","x"])"));
        invalid("one element", v1Key(R"(["HK"])"));
        invalid("number", v1Key(R"(["HK",1])"));
        // A group tier needs a non-empty suffix after "group:", in lower case and without spaces.
        // An unknown plain tier such as "gift", or an empty name, is refused too.
        invalid("group tier alone", v1Key(R"(["HK","group:"])"));
        invalid("group tier not folded", v1Key(R"(["HK","group:Premium"])"));
        invalid("group tier spaced", v1Key(R"(["HK","group: x"])"));
        invalid("gift tier", v1Key(R"(["HK","gift"])"));
        invalid("empty name", v1Key(R"(["","free"])"));
    }

    void readsKeys()
    {
        QFETCH(QString, key);
        QFETCH(bool, valid);
        const ParsedRouteGroupKey parsed = parseRouteGroupKey(key);
        QCOMPARE(parsed.valid, valid);
        // Failed versioned keys need not report any fields, so name, tier and nameOnly are
        // compared only for valid keys or for plain ones.
        if (valid || !key.startsWith(u'[')) {
            QTEST(parsed.name, "name");
            QTEST(parsed.tier, "tier");
            QTEST(parsed.nameOnly, "nameOnly");
        }
        // The name is returned only for valid keys. For example, "::vip" yields an empty name
        // although its parsed name is empty too.
        QCOMPARE(routeGroupNameForKey(key), valid ? parsed.name : QString());
    }

    void refusesNonCanonicalJsonAndNames_data()
    {
        QTest::addColumn<QByteArray>("json");
        // Each payload parses as a two-string array, but it is not what the writer emits: extra
        // whitespace, an untrimmed name, or an escaped slash.
        QTest::newRow("space after comma") << QByteArray(R"(["HK", "free"])");
        QTest::newRow("name with spaces") << QByteArray(R"([" HK ","free"])");
        QTest::newRow("escaped slash") << QByteArray(R"(["H\/K","free"])");
    }

    void refusesNonCanonicalJsonAndNames()
    {
        QFETCH(QByteArray, json);
        // Each such key must be refused even though its JSON parses.
        QVERIFY(!parseRouteGroupKey(v1Key(json)).valid);
    }

    void clusterNamedLikeTheVersionedPrefixIsNotReadBack()
    {
        // No tag gives such a name (it holds a hyphen), but a key written for
        // one reads as another version: refused, like every unknown one.
        const RouteGroup group {QStringLiteral("[[route-group:x"), QStringLiteral("vip"),
            QStringLiteral("VIP"), QStringLiteral("vip_premium_route")};
        // The plain key begins with the versioned prefix, so the reader takes it for an unknown
        // version.
        QCOMPARE(routeGroupKey(group), QStringLiteral("[[route-group:x::vip"));
        QVERIFY(!parseRouteGroupKey(routeGroupKey(group)).valid);
        // Parsing the name as a tag stops at its first hyphen and gives "[[route", so no tag can
        // produce this cluster.
        QCOMPARE(parseRouteTag(group.name).name, QStringLiteral("[[route"));
    }

    void testsTags_data()
    {
        QTest::addColumn<QString>("tag");
        QTest::addColumn<bool>("vip");
        QTest::addColumn<bool>("usable");
        QTest::newRow("vip lower") << "HK-vip" << true << true;
        QTest::newRow("svip") << "HK-SVIP" << true << true;
        // A tag that also says FREE is not counted as VIP, but it stays usable.
        QTest::newRow("vip and free") << "HK-VIP-FREE" << false << true;
        QTest::newRow("plain") << "HK-01" << false << true;
        // Control characters such as tab, line feed and DEL make a tag unusable, even when it
        // parses and reads as VIP.
        QTest::newRow("tab") << "HK-VIP\t01" << true << false;
        QTest::newRow("line feed") << "HK-01\n" << false << false;
        QTest::newRow("delete") << "HK-\x7f" "01" << false << false;
        // A tag without a cluster can still read as VIP by its text, but it is not usable.
        QTest::newRow("no cluster") << "-VIP" << true << false;
    }

    void testsTags()
    {
        QFETCH(QString, tag);
        QTEST(isVipTag(tag), "vip");
        QTEST(isUsableRouteGroup(tag, parseRouteTag(tag)), "usable");
    }

    void filtersTagsByGroup()
    {
        const QStringList tags {QStringLiteral("HK-VIP-02"), QStringLiteral("HK-01"),
            QStringLiteral("HK-VIP-02"), QStringLiteral("US-VIP-1"), QStringLiteral("-VIP")};
        // "HK-VIP-01" selects its group-mate "HK-VIP-02", which appears once although it is listed
        // twice. The standard HK tag, the US tag and the clusterless tag are left out.
        QCOMPARE(filterTagsByGroupKeys({QStringLiteral("HK-VIP-01")}, tags),
            QStringList {QStringLiteral("HK-VIP-02")});
        QCOMPARE(filterTagsByGroupKeys({}, tags), QStringList());
        // A selector without a cluster matches nothing, not even the clusterless "-VIP" in the
        // list.
        QCOMPARE(filterTagsByGroupKeys({QStringLiteral("-VIP-01")}, tags), QStringList());
    }

    void ordersRouteGroups_data()
    {
        QTest::addColumn<QStringList>("tags");
        QTest::addColumn<QStringList>("groups");
        // Standard groups carry groupOrder INT_MAX, which places them after every other tier.
        const int last = std::numeric_limits<int>::max();
        // Formats a row in the same layout as describe.
        const auto row = [](const char *cluster, const char *tier, int count, int order) {
            return QStringLiteral("%1 %2 %3 %4")
                .arg(QString::fromUtf8(cluster), QLatin1String(tier))
                .arg(count)
                .arg(order);
        };
        // Vip groups come first with order 0, in the order their tags appear (JP-VIP-1 before
        // HK-VIP-2). Other tiers follow, numbered 1, 2 by appearance. Standard comes last, with
        // both numbered HK tags merged into one group of count 2.
        QTest::newRow("example")
            << list("HK-01|JP-VIP-1|US-Premium|SG-Free-1|HK-VIP-2|HK-02")
            << QStringList {row("JP", "vip", 1, 0), row("HK", "vip", 1, 0),
                   row("US", "group:premium", 1, 1), row("SG", "free", 1, 2),
                   row("HK", "standard", 2, last)};
        // Without vip groups the numbering still starts at 1 in order of appearance, so free comes
        // before premium here.
        QTest::newRow("free first")
            << list("SG-Free-1|US-Premium")
            << QStringList {row("SG", "free", 1, 1), row("US", "group:premium", 1, 2)};
        // A repeated tag is counted again (count 2), and the clusterless "-x" is skipped.
        QTest::newRow("repeated tag") << list("HK-01|-x|HK-01")
                                      << QStringList {row("HK", "standard", 2, last)};
        // Empty, clusterless and blank tags give no group at all.
        QTest::newRow("nothing usable") << list("|-1|  ") << QStringList();
        QTest::newRow("empty") << QStringList() << QStringList();
    }

    void ordersRouteGroups()
    {
        QFETCH(QStringList, tags);
        QTEST(describe(buildRouteGroups(tags)), "groups");
    }

    void routeGroupMapsCarryEveryKey()
    {
        const QVariantList groups = buildRouteGroups({QStringLiteral("US-Premium 1"),
            QStringLiteral("VIPLAND-01"), QStringLiteral("JP-PREMIUM-2")});
        QCOMPARE(groups.size(), 3);
        const QVariantMap us = groups.at(0).toMap();
        // Each group map holds 11 entries.
        QCOMPARE(us.size(), 11);
        // The name field holds the group key, not the cluster. For US premium that is the
        // versioned key of "US-Premium".
        QCOMPARE(us.value(QStringLiteral("name")).toString(),
            routeGroupKeyForTag(QStringLiteral("US-Premium")));
        QCOMPARE(us.value(QStringLiteral("section")), us.value(QStringLiteral("routeTier")));
        QCOMPARE(us.value(QStringLiteral("groupId")), us.value(QStringLiteral("routeTier")));
        // Group tiers have no translation key in the map.
        QCOMPARE(us.value(QStringLiteral("groupTranslationKey")).toString(), QString());
        QCOMPARE(us.value(QStringLiteral("enabled")).toBool(), true);
        // Both premium clusters carry the label of the first premium tag.
        const QVariantMap jp = groups.at(1).toMap();
        QCOMPARE(jp.value(QStringLiteral("cluster")).toString(), QStringLiteral("JP"));
        QCOMPARE(jp.value(QStringLiteral("groupLabel")).toString(), QStringLiteral("Premium"));
        // A standard group whose cluster says VIP is marked as holding VIP tags.
        const QVariantMap vipland = groups.at(2).toMap();
        QCOMPARE(vipland.value(QStringLiteral("routeTier")).toString(), QStringLiteral("standard"));
        QCOMPARE(vipland.value(QStringLiteral("hasVip")).toBool(), true);
        QCOMPARE(vipland.value(QStringLiteral("groupTranslationKey")).toString(),
            QStringLiteral("vip_standard_route"));
    }

    void sortsEntriesByRegion()
    {
        QVariantList groups = buildRouteGroups({QStringLiteral("DE-VIP-1"),
            QStringLiteral("JP-VIP-1"), QStringLiteral("US-VIP-1"), QStringLiteral("BR-VIP-1"),
            QStringLiteral("日本-VIP-2"), QStringLiteral("CA-VIP-1")});
        // buildRouteGroups keeps the vip groups in tag order; sorting by region is left to
        // compareNodeEntries.
        QCOMPARE(describe(groups).join(u','),
            QStringLiteral("DE vip 1 0,JP vip 1 0,US vip 1 0,BR vip 1 0,日本 vip 1 0,CA vip 1 0"));
        // stable_sort keeps tag order within a region. The result is US and CA (North America),
        // then JP and 日本 (Asia), then DE (Europe), then BR (other).
        std::stable_sort(groups.begin(), groups.end(), compareNodeEntries);
        QCOMPARE(describe(groups).join(u','),
            QStringLiteral("US vip 1 0,CA vip 1 0,JP vip 1 0,日本 vip 1 0,DE vip 1 0,BR vip 1 0"));
        // Tiers still come first; a missing order reads as 0.
        QVERIFY(compareNodeEntries(QVariantMap {}, buildRouteGroups({QStringLiteral("US-1")}).at(0)));
        QVERIFY(!compareNodeEntries(QVariantMap {}, QVariantMap {}));
    }

    void recognisesCountries_data()
    {
        QTest::addColumn<QString>("cluster");
        QTest::addColumn<QString>("code");
        QTest::addColumn<int>("region");
        // Codes are trimmed and lowercased. Chinese names, including short forms, map to the same
        // code.
        QTest::newRow("spaced") << " HK " << "hk" << kRegionAsia;
        QTest::newRow("mixed case") << "hK" << "hk" << kRegionAsia;
        QTest::newRow("chinese") << "日本" << "jp" << kRegionAsia;
        QTest::newRow("short saudi") << "沙特" << "sa" << kRegionAsia;
        QTest::newRow("saudi") << "沙特阿拉伯" << "sa" << kRegionAsia;
        QTest::newRow("short indonesia") << "印尼" << "id" << kRegionAsia;
        QTest::newRow("hong kong") << "香港" << "hk" << kRegionAsia;
        QTest::newRow("us") << "US" << "us" << kRegionNorthAmerica;
        // TR counts as Asia and RU as Europe, while BR, AU and UK fall into the other region.
        QTest::newRow("turkey") << "TR" << "tr" << kRegionAsia;
        QTest::newRow("russia") << "RU" << "ru" << kRegionEurope;
        QTest::newRow("brazil") << "BR" << "br" << kRegionOther;
        QTest::newRow("australia") << "AU" << "au" << kRegionOther;
        QTest::newRow("uk") << "UK" << "uk" << kRegionOther;
        // An unknown two-letter pair still comes back lowercased. English names, three letters,
        // one letter, digits and unlisted Chinese names give no code and the other region.
        QTest::newRow("unknown pair") << "ZZ" << "zz" << kRegionOther;
        QTest::newRow("english name") << "Japan" << "" << kRegionOther;
        QTest::newRow("longer chinese") << "日本国" << "" << kRegionOther;
        QTest::newRow("traditional") << "臺灣" << "" << kRegionOther;
        QTest::newRow("three letters") << "HKG" << "" << kRegionOther;
        QTest::newRow("one letter") << "H" << "" << kRegionOther;
        QTest::newRow("digits") << "12" << "" << kRegionOther;
        QTest::newRow("empty") << "" << "" << kRegionOther;
    }

    void recognisesCountries()
    {
        QFETCH(QString, cluster);
        QTEST(normalizeCountryCode(cluster), "code");
        QTEST(clusterRegionGroup(cluster), "region");
    }

    void namesCountries()
    {
        // Only "gb" has an English name; "uk" has none, although normalizeCountryCode accepts it.
        QCOMPARE(countryEnglishName(QStringLiteral("gb")), QStringLiteral("United Kingdom"));
        QCOMPARE(countryEnglishName(QStringLiteral("uk")), QString());
        // Lookups trim their input. The Chinese-name lookup returns an upper-case code, and
        // nothing for English text.
        QCOMPARE(countryChineseName(QStringLiteral(" us ")), QStringLiteral("美国"));
        QCOMPARE(countryCodeForChineseName(QStringLiteral(" 新西兰 ")), QStringLiteral("NZ"));
        QCOMPARE(countryCodeForChineseName(QStringLiteral("Japan")), QString());
    }

    void regionListsHoldTheirCounts()
    {
        const QString codes = QStringLiteral(
            "US CA MX BR AR CL GB DE FR IT ES PT NL BE CH AT SE NO DK FI IS IE PL CZ HU GR RO UA "
            "RU TR IL AE SA ZA EG JP KR KP CN HK MO TW SG MY TH VN ID PH KH LA MM IN PK BD AU NZ");
        // counts is indexed by the region value, so each kRegion constant must lie in 0..3.
        int counts[4] = {};
        const QStringList list = codes.split(u' ');
        QCOMPARE(list.size(), 56);
        for (const QString &code : list) {
            QVERIFY2(!countryEnglishName(code).isEmpty(), qPrintable(code));
            // Every listed code must round-trip through its Chinese name back to the same
            // upper-case code.
            QCOMPARE(countryCodeForChineseName(countryChineseName(code)), code);
            ++counts[clusterRegionGroup(code)];
        }
        // 3 + 23 + 23 + 7 = 56, so each listed code lands in exactly one of the four regions.
        QCOMPARE(counts[kRegionNorthAmerica], 3);
        QCOMPARE(counts[kRegionAsia], 23);
        QCOMPARE(counts[kRegionEurope], 23);
        QCOMPARE(counts[kRegionOther], 7);
    }
};

// No application object is created, since nothing in these tests waits on an event loop.
QTEST_APPLESS_MAIN(TestRouteGroups)
#include "tst_routegroups.moc"
