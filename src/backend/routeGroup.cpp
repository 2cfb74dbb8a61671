/*
 * Turns route tags into route groups (name, tier, label, translation key), and groups into string
 * keys and back. A VIP or standard key is the name followed by "::vip" or "::standard". Every
 * other tier becomes "[[route-group:v1]]" plus unpadded base64url of the compact JSON array [name,
 * tier]. parseRouteGroupKey reads both forms and also a bare name, while the versioned parser
 * takes only the exact text that routeGroupKey writes. filterTagsByGroupKeys compares these keys
 * to keep the tags whose group appears among reference tags.
 */
#include "backend/routeGroup.h"

#include "utils/controlCharacters.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSet>

namespace {

const QString kVipSuffix = QStringLiteral("::vip");
const QString kStandardSuffix = QStringLiteral("::standard");
const QString kKeyPrefix = QStringLiteral("[[route-group:");
const QString kKeyPrefixV1 = QStringLiteral("[[route-group:v1]]");
const QString kGroupTierPrefix = QStringLiteral("group:");

const QString kTierFree = QStringLiteral("free");
const QString kTierStandard = QStringLiteral("standard");
const QString kTierVip = QStringLiteral("vip");

constexpr auto kPayloadEncoding = QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals;

struct Patterns {
    // The final route number with the separators directly before it.
    QRegularExpression routeNumber {QStringLiteral("[-_\\s]*[0-9]+$")};
    // \A and \z anchor the whole payload; $ would also allow a trailing newline.
    QRegularExpression keyPayload {QStringLiteral("\\A[A-Za-z0-9_-]+\\z")};
};

const Patterns &patterns()
{
    static const Patterns compiled;
    return compiled;
}

bool isValidTier(const QString &tier)
{
    if (tier == kTierVip || tier == kTierStandard || tier == kTierFree)
        return true;
    if (!tier.startsWith(kGroupTierPrefix))
        return false;
    const QString suffix = tier.mid(kGroupTierPrefix.size());
    // A group tier needs a non-empty suffix that is already trimmed and case-folded, as
    // parseRouteTag makes it; "group:Pro" is refused.
    return !suffix.isEmpty() && suffix == suffix.trimmed() && suffix == suffix.toCaseFolded();
}

ParsedRouteGroupKey parseVersionedKey(const QString &key)
{
    ParsedRouteGroupKey parsed;
    if (!key.startsWith(kKeyPrefixV1))
        return parsed;
    const QString payload = key.mid(kKeyPrefixV1.size());
    if (!patterns().keyPayload.match(payload).hasMatch())
        return parsed;
    const QByteArray encoded = payload.toLatin1();
    const auto decoding = QByteArray::fromBase64Encoding(
        encoded, QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors);
    // Aborting on decoding errors makes stray characters fail instead of being skipped, and an
    // empty result is refused as well.
    if (!decoding || decoding.decoded.isEmpty())
        return parsed;
    const QByteArray &json = decoding.decoded;
    // Only the one text the writer produces is accepted: no other padding,
    // final bits or JSON spacing.
    if (json.toBase64(kPayloadEncoding) != encoded)
        return parsed;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !document.isArray())
        return parsed;
    // Compared again after parsing, so JSON escapes written differently from the compact form also
    // fail.
    if (document.toJson(QJsonDocument::Compact) != json)
        return parsed;
    const QJsonArray array = document.array();
    if (array.size() != 2 || !array.at(0).isString() || !array.at(1).isString())
        return parsed;
    parsed.name = array.at(0).toString();
    parsed.tier = array.at(1).toString();
    // A name with surrounding space is invalid because parseRouteTag always trims names.
    parsed.valid =
        !parsed.name.isEmpty() && parsed.name == parsed.name.trimmed() && isValidTier(parsed.tier);
    return parsed;
}

} // namespace

RouteGroup parseRouteTag(const QString &tag)
{
    RouteGroup group;
    // The name is the text before the first hyphen; with no hyphen the whole tag is the name and
    // the suffix is empty, which gives the standard tier.
    const qsizetype hyphen = tag.indexOf(u'-');
    const QString name = (hyphen < 0 ? tag : tag.left(hyphen)).trimmed();
    if (name.isEmpty())
        return group;
    group.name = name;

    // FREE anywhere in the tag, in any case, wins over the suffix: "JP-VIP-free" is a free route.
    if (tag.contains(QLatin1String("FREE"), Qt::CaseInsensitive)) {
        group.tier = kTierFree;
        group.label = QStringLiteral("Free Route");
        group.translationKey = QStringLiteral("auto_free_route");
        return group;
    }

    QString suffix = hyphen < 0 ? QString() : tag.mid(hyphen + 1).trimmed();
    // Example: "HK-VIP 02" has suffix "VIP 02", and the pattern strips " 02", leaving "VIP";
    // "HK-3" strips to an empty suffix and is standard.
    const QRegularExpressionMatch number = patterns().routeNumber.match(suffix);
    if (number.hasMatch())
        suffix = suffix.left(number.capturedStart()).trimmed();

    if (suffix.isEmpty()) {
        group.tier = kTierStandard;
        group.label = QStringLiteral("Standard");
        group.translationKey = QStringLiteral("vip_standard_route");
    } else if (suffix.compare(QLatin1String("VIP"), Qt::CaseInsensitive) == 0) {
        group.tier = kTierVip;
        group.label = QStringLiteral("VIP");
        group.translationKey = QStringLiteral("vip_premium_route");
    } else {
        // Case folding merges "HK-Gold" and "HK-GOLD" into tier "group:gold", while each keeps its
        // own label and gets no translation key.
        group.tier = kGroupTierPrefix + suffix.toCaseFolded();
        group.label = suffix;
    }
    return group;
}

bool isVipTag(const QString &tag)
{
    // Tests the whole tag, separately from parseRouteTag's tiers: "VIP" anywhere counts unless
    // "FREE" also appears.
    return tag.contains(QLatin1String("VIP"), Qt::CaseInsensitive)
        && !tag.contains(QLatin1String("FREE"), Qt::CaseInsensitive);
}

bool isUsableRouteGroup(const QString &tag, const RouteGroup &group)
{
    // A tag with a control character is refused even when its group parses.
    return !group.name.isEmpty() && !containsControlCharacter(tag);
}

QString routeGroupKey(const RouteGroup &group)
{
    if (group.name.isEmpty())
        return {};
    // Free and group tiers both take the versioned form, since only vip and standard have short
    // suffixes.
    if (group.tier == kTierVip)
        return group.name + kVipSuffix;
    if (group.tier == kTierStandard)
        return group.name + kStandardSuffix;
    const QByteArray json =
        QJsonDocument(QJsonArray {group.name, group.tier}).toJson(QJsonDocument::Compact);
    return kKeyPrefixV1 + QString::fromLatin1(json.toBase64(kPayloadEncoding));
}

ParsedRouteGroupKey parseRouteGroupKey(const QString &key)
{
    // Any key starting "[[route-group:" goes to the v1 parser; a key with another version fails
    // there and is not read as a bare name.
    if (key.startsWith(kKeyPrefix))
        return parseVersionedKey(key);

    ParsedRouteGroupKey parsed;
    if (key.endsWith(kVipSuffix)) {
        parsed.name = key.chopped(kVipSuffix.size());
        parsed.tier = kTierVip;
    } else if (key.endsWith(kStandardSuffix)) {
        parsed.name = key.chopped(kStandardSuffix.size());
        parsed.tier = kTierStandard;
    } else {
        // A key with neither suffix is a bare name, kept as written; a blank or whitespace-only
        // one is invalid.
        parsed.name = key;
        parsed.nameOnly = true;
    }
    parsed.valid = !parsed.name.trimmed().isEmpty();
    return parsed;
}

QString routeGroupNameForKey(const QString &key)
{
    const ParsedRouteGroupKey parsed = parseRouteGroupKey(key);
    return parsed.valid ? parsed.name : QString();
}

QString routeGroupKeyForTag(const QString &tag)
{
    return routeGroupKey(parseRouteTag(tag));
}

QStringList filterTagsByGroupKeys(const QStringList &referenceTags, const QStringList &tags)
{
    // If no reference tag yields a key, for example when all of them are unnamed, the result is
    // empty.
    QSet<QString> keys;
    keys.reserve(referenceTags.size());
    for (const QString &tag : referenceTags) {
        const QString key = routeGroupKeyForTag(tag);
        if (!key.isEmpty())
            keys.insert(key);
    }
    QStringList result;
    if (keys.isEmpty())
        return result;
    result.reserve(tags.size());
    QSet<QString> taken;
    // Keeps the order of tags and drops repeats; a tag whose key is empty never matches, since
    // empty keys never enter the set.
    for (const QString &tag : tags) {
        if (taken.contains(tag))
            continue;
        if (keys.contains(routeGroupKeyForTag(tag))) {
            taken.insert(tag);
            result.append(tag);
        }
    }
    return result;
}
