/*
 * Maps route-group clusters to country codes, names and world regions through four hash tables,
 * which tables() builds from kCountries on its first call. Lookups by code trim and upper-case
 * their input, while a Chinese name is trimmed and then matched exactly. normalizeCountryCode
 * takes any two ASCII letters as a code before it tries the Chinese-name table. clusterRegionGroup
 * looks up that result in upper case, so an unknown cluster, or a code outside the table, falls to
 * kRegionOther.
 */
#include "backend/countries.h"

#include <QHash>

namespace {

// One table row: the ASCII code, the two names as UTF-16 literals that convert without a text
// codec, and a region constant.
struct Country {
    const char *code;
    const char16_t *english;
    const char16_t *chinese;
    int region;
};

// clang-format off
constexpr Country kCountries[] = {
    {"US", u"United States", u"美国", kRegionNorthAmerica},
    {"CA", u"Canada", u"加拿大", kRegionNorthAmerica},
    {"MX", u"Mexico", u"墨西哥", kRegionNorthAmerica},
    {"BR", u"Brazil", u"巴西", kRegionOther},
    {"AR", u"Argentina", u"阿根廷", kRegionOther},
    {"CL", u"Chile", u"智利", kRegionOther},
    {"GB", u"United Kingdom", u"英国", kRegionEurope},
    {"DE", u"Germany", u"德国", kRegionEurope},
    {"FR", u"France", u"法国", kRegionEurope},
    {"IT", u"Italy", u"意大利", kRegionEurope},
    {"ES", u"Spain", u"西班牙", kRegionEurope},
    {"PT", u"Portugal", u"葡萄牙", kRegionEurope},
    {"NL", u"Netherlands", u"荷兰", kRegionEurope},
    {"BE", u"Belgium", u"比利时", kRegionEurope},
    {"CH", u"Switzerland", u"瑞士", kRegionEurope},
    {"AT", u"Austria", u"奥地利", kRegionEurope},
    {"SE", u"Sweden", u"瑞典", kRegionEurope},
    {"NO", u"Norway", u"挪威", kRegionEurope},
    {"DK", u"Denmark", u"丹麦", kRegionEurope},
    {"FI", u"Finland", u"芬兰", kRegionEurope},
    {"IS", u"Iceland", u"冰岛", kRegionEurope},
    {"IE", u"Ireland", u"爱尔兰", kRegionEurope},
    {"PL", u"Poland", u"波兰", kRegionEurope},
    {"CZ", u"Czechia", u"捷克", kRegionEurope},
    {"HU", u"Hungary", u"匈牙利", kRegionEurope},
    {"GR", u"Greece", u"希腊", kRegionEurope},
    {"RO", u"Romania", u"罗马尼亚", kRegionEurope},
    {"UA", u"Ukraine", u"乌克兰", kRegionEurope},
    {"RU", u"Russia", u"俄罗斯", kRegionEurope},
    {"TR", u"Turkey", u"土耳其", kRegionAsia},
    {"IL", u"Israel", u"以色列", kRegionAsia},
    {"AE", u"UAE", u"阿联酋", kRegionAsia},
    {"SA", u"Saudi Arabia", u"沙特阿拉伯", kRegionAsia},
    {"ZA", u"South Africa", u"南非", kRegionOther},
    {"EG", u"Egypt", u"埃及", kRegionOther},
    {"JP", u"Japan", u"日本", kRegionAsia},
    {"KR", u"South Korea", u"韩国", kRegionAsia},
    {"KP", u"North Korea", u"朝鲜", kRegionAsia},
    {"CN", u"China", u"中国", kRegionAsia},
    {"HK", u"Hong Kong", u"香港", kRegionAsia},
    {"MO", u"Macao", u"澳门", kRegionAsia},
    {"TW", u"Taiwan", u"台湾", kRegionAsia},
    {"SG", u"Singapore", u"新加坡", kRegionAsia},
    {"MY", u"Malaysia", u"马来西亚", kRegionAsia},
    {"TH", u"Thailand", u"泰国", kRegionAsia},
    {"VN", u"Vietnam", u"越南", kRegionAsia},
    {"ID", u"Indonesia", u"印度尼西亚", kRegionAsia},
    {"PH", u"Philippines", u"菲律宾", kRegionAsia},
    {"KH", u"Cambodia", u"柬埔寨", kRegionAsia},
    {"LA", u"Laos", u"老挝", kRegionAsia},
    {"MM", u"Myanmar", u"缅甸", kRegionAsia},
    {"IN", u"India", u"印度", kRegionAsia},
    {"PK", u"Pakistan", u"巴基斯坦", kRegionAsia},
    {"BD", u"Bangladesh", u"孟加拉国", kRegionAsia},
    {"AU", u"Australia", u"澳大利亚", kRegionOther},
    {"NZ", u"New Zealand", u"新西兰", kRegionOther},
};
// clang-format on

struct CountryTables {
    QHash<QString, QString> englishByCode;
    QHash<QString, QString> chineseByCode;
    // Reverse of chineseByCode plus two short forms; insert replaces, so a name listed twice would
    // keep the later row's code.
    QHash<QString, QString> codeByChinese;
    // Holds only the rows outside kRegionOther; the default given to value() supplies 3 for the
    // rest.
    QHash<QString, int> regionByCode;
};

const CountryTables &tables()
{
    // A function-local static: the language runs this initialisation once, on the first call, and
    // the tables are only read afterwards.
    static const CountryTables built = [] {
        CountryTables t;
        for (const Country &country : kCountries) {
            const QString code = QLatin1String(country.code);
            const QString chinese = QString::fromUtf16(country.chinese);
            t.englishByCode.insert(code, QString::fromUtf16(country.english));
            t.chineseByCode.insert(code, chinese);
            t.codeByChinese.insert(chinese, code);
            // Other countries are region 3 like every unknown cluster.
            if (country.region != kRegionOther)
                t.regionByCode.insert(code, country.region);
        }
        // Added after the loop, these short forms lead to the same codes as the full names in the
        // table.
        t.codeByChinese.insert(QStringLiteral("沙特"), QStringLiteral("SA"));
        t.codeByChinese.insert(QStringLiteral("印尼"), QStringLiteral("ID"));
        return t;
    }();
    return built;
}

bool isAsciiLetter(QChar c)
{
    // Only a–z and A–Z count; QChar::isLetter would also accept Chinese characters.
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

} // namespace

QString countryCodeForChineseName(const QString &name)
{
    return tables().codeByChinese.value(name.trimmed());
}

QString normalizeCountryCode(const QString &cluster)
{
    const QString trimmed = cluster.trimmed();
    // Example: " hk " becomes "hk" even if unknown, "日本" goes through the Chinese table to "jp",
    // and "HKG" is neither two letters nor a listed name, so it yields an empty text.
    if (trimmed.size() == 2 && isAsciiLetter(trimmed.at(0)) && isAsciiLetter(trimmed.at(1)))
        return trimmed.toLower();
    return countryCodeForChineseName(trimmed).toLower();
}

QString countryEnglishName(const QString &code)
{
    return tables().englishByCode.value(code.trimmed().toUpper());
}

QString countryChineseName(const QString &code)
{
    return tables().chineseByCode.value(code.trimmed().toUpper());
}

int clusterRegionGroup(const QString &cluster)
{
    // Example: "香港" normalises to "hk", upper-cases to "HK" and gives kRegionAsia (1); "BR" is
    // absent from regionByCode and gives 3.
    return tables().regionByCode.value(normalizeCountryCode(cluster).toUpper(), kRegionOther);
}
