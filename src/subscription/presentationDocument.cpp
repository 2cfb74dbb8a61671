/*
 * Parses and checks a JSON document that describes plan groups: per group an order, localized
 * names, badge names and descriptions, colours, an emoji and the plans that belong to it.
 * parsePresentation checks size and shape, then readGroup reads each group into one
 * ParsedPresentation, which holds a normalised copy of every group and indexes from plan names,
 * plan ids and names-or-keys to the group key. Any refused value anywhere refuses the whole
 * document, so a caller gets all of it or nothing. Keys and names are trimmed and case-folded,
 * colours upper-cased and catalog ids kept in plain decimal, so lookups must normalise the same
 * way.
 */
#include "presentationDocument.h"

#include "utils/controlCharacters.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSet>

#include <cmath>
#include <functional>
#include <limits>

namespace {

constexpr qsizetype kMaxGroups = 256;
constexpr qsizetype kMaxListEntries = 256;
constexpr qsizetype kMaxLocales = 64;
constexpr qsizetype kGroupKeyLimit = 96;
constexpr qsizetype kNameLimit = 120;
constexpr qsizetype kDescriptionLimit = 600;
constexpr qsizetype kEmojiLimit = 32;
// The combining enclosing keycap: with it, a digit or '#' counts as an emoji although neither is
// an Other Symbol.
constexpr char32_t kCombiningKeycap = 0x20E3;

const QString kGroups = QStringLiteral("groups");
const QString kOrder = QStringLiteral("order");
const QString kName = QStringLiteral("name");
const QString kBadgeName = QStringLiteral("badge_name");
const QString kDescription = QStringLiteral("description");
const QString kColor = QStringLiteral("color");
const QString kColorLight = QStringLiteral("color_light");
const QString kColorDark = QStringLiteral("color_dark");
const QString kLight = QStringLiteral("light");
const QString kDark = QStringLiteral("dark");
const QString kEmoji = QStringLiteral("emoji");
const QString kPlanNames = QStringLiteral("plan_names");
const QString kPlanIds = QStringLiteral("plan_ids");
const QString kPlanNameTranslations = QStringLiteral("plan_name_translations");
const QString kGroupPrefix = QStringLiteral("group:");

struct Patterns {
    // One to 19 decimal digits with no leading zero.
    QRegularExpression catalogId {QStringLiteral("\\A[1-9][0-9]{0,18}\\z")};
    // Checked after readTranslations lower-cases the key and turns '_' into '-': a language of 2
    // to 8 letters and optional subtags, e.g. "en" or "pt-br".
    QRegularExpression locale {QStringLiteral("\\A[a-z]{2,8}(-[a-z0-9]{1,8})*\\z")};
    QRegularExpression color {QStringLiteral("\\A#[0-9a-fA-F]{6}\\z")};
    // Letters, markup and URL characters and white space never belong in an
    // emoji; a text made of them is a name, a tag or a link.
    QRegularExpression emojiForbidden {QStringLiteral("[A-Za-z<>:/\\\\\\s]")};
};

const Patterns &patterns()
{
    // Compiled once on first use; C++ initialises a function-local static only once, even across
    // threads.
    static const Patterns compiled;
    return compiled;
}

// "#" and six hex digits, upper-cased; nothing for any other value.
std::optional<QString> colorValue(const QJsonValue &value)
{
    // A non-string becomes an empty text, which the pattern refuses. Example: "#a1b2c3" gives
    // "#A1B2C3".
    const QString text = value.toString();
    if (!patterns().color.match(text).hasMatch())
        return std::nullopt;
    return text.toUpper();
}

// Merges three forms into one {light, dark} object: a string color sets both, then color_light and
// color_dark override their slot, then an object color overrides last. Example: color "#000000"
// and color_dark "#ffffff" give light "#000000" and dark "#FFFFFF".
bool readColors(const QJsonObject &group, QJsonObject *normalised)
{
    QJsonObject colors;
    const QJsonValue color = group.value(kColor);
    // A missing color is undefined and allowed; null, a number or an array refuses the group.
    if (!color.isUndefined() && !color.isObject()) {
        const std::optional<QString> both = color.isString() ? colorValue(color) : std::nullopt;
        if (!both)
            return false;
        colors.insert(kLight, *both);
        colors.insert(kDark, *both);
    }
    for (const auto &[member, slot] : {std::pair(kColorLight, kLight), std::pair(kColorDark, kDark)}) {
        if (!group.contains(member))
            continue;
        const std::optional<QString> value = colorValue(group.value(member));
        if (!value)
            return false;
        colors.insert(slot, *value);
    }
    if (color.isObject()) {
        const QJsonObject object = color.toObject();
        // An object with neither light nor dark is refused rather than ignored.
        if (!object.contains(kLight) && !object.contains(kDark))
            return false;
        for (const QString &slot : {kLight, kDark}) {
            if (!object.contains(slot))
                continue;
            const std::optional<QString> value = colorValue(object.value(slot));
            if (!value)
                return false;
            colors.insert(slot, *value);
        }
    }
    // A group that sets no colour simply gets no color member; that is not an error.
    if (!colors.isEmpty())
        normalised->insert(kColor, colors);
    return true;
}

bool isEmoji(const QString &text)
{
    // Up to 32 UTF-16 units, none of the forbidden characters, and at least one Other Symbol or
    // keycap code point. Example: "ok" fails on its letters, and "123" passes the character check
    // but has no symbol.
    if (!isSafeText(text, kEmojiLimit) || text.contains(patterns().emojiForbidden))
        return false;
    const QList<uint> codePoints = text.toUcs4();
    return std::any_of(codePoints.cbegin(), codePoints.cend(), [](uint codePoint) {
        return codePoint == kCombiningKeycap || QChar::category(codePoint) == QChar::Symbol_Other;
    });
}

std::optional<int> orderValue(const QJsonValue &value)
{
    if (!value.isDouble())
        return std::nullopt;
    const double number = value.toDouble();
    // Only a whole, finite number within int range: 3.0 gives 3, while 2.5, 1e10 and the string
    // "3" are refused.
    if (!std::isfinite(number) || std::floor(number) != number
        || number < double(std::numeric_limits<int>::min())
        || number > double(std::numeric_limits<int>::max()))
        return std::nullopt;
    return int(number);
}

// An object of plan names to localized texts, read member by member; `take`
// judges and records each entry. Nothing when any entry is refused.
std::optional<QJsonObject> readPlanTexts(const QJsonObject &object,
    const std::function<bool(const QString &name, const QJsonObject &texts)> &take)
{
    if (object.size() > kMaxListEntries)
        return std::nullopt;
    QJsonObject stored;
    for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
        // Names are case-folded before the duplicate check, so "Pro" and " pro " in one object are
        // the same plan and refuse the object.
        const QString name = normalizeKey(it.key());
        const std::optional<QJsonObject> texts = readTranslations(it.value(), kNameLimit);
        if (stored.contains(name) || !texts || !take(name, *texts))
            return std::nullopt;
        stored.insert(name, *texts);
    }
    return stored;
}

// Reads one group into `result`; false refuses the whole document.
bool readGroup(const QString &key, const QJsonObject &group, ParsedPresentation &result)
{
    // Only members read below are inserted, so a group's unknown members never reach the stored
    // document.
    QJsonObject normalised;
    // This group's plan names, so plan_name_translations can be limited to them.
    QSet<QString> planNames;

    if (group.contains(kOrder)) {
        const std::optional<int> order = orderValue(group.value(kOrder));
        if (!order)
            return false;
        normalised.insert(kOrder, *order);
    }
    for (const auto &[member, limit] : {std::pair(kName, kNameLimit),
             std::pair(kBadgeName, kNameLimit), std::pair(kDescription, kDescriptionLimit)}) {
        if (!group.contains(member))
            continue;
        const std::optional<QJsonObject> texts = readTranslations(group.value(member), limit);
        if (!texts)
            return false;
        normalised.insert(member, *texts);
    }
    if (!readColors(group, &normalised))
        return false;
    if (group.contains(kEmoji)) {
        // A non-string becomes an empty text, which isEmoji refuses.
        const QString emoji = group.value(kEmoji).toString();
        if (!isEmoji(emoji))
            return false;
        normalised.insert(kEmoji, emoji);
    }
    // A group must show something of its own; plan lists alone are not a group.
    if (normalised.isEmpty())
        return false;
    // The group key enters the same index as plan names, mapped to itself, so no plan name may
    // equal another group's key; a plan name equal to this group's own key still passes, because
    // it maps to the same value.
    if (!insertUnique(result.groupByNameOrKey, key, key))
        return false;

    for (const QString &member : {kPlanNames, kPlanIds}) {
        if (!group.contains(member))
            continue;
        const QJsonValue value = group.value(member);
        if (member == kPlanNames && value.isObject()) {
            const std::optional<QJsonObject> stored = readPlanTexts(
                value.toObject(), [&](const QString &name, const QJsonObject &texts) {
                    if (!isSafeText(name, kNameLimit)
                        || !insertUnique(result.groupByNameOrKey, name, key))
                        return false;
                    result.planNameTexts.insert(name, texts);
                    result.groupByPlanName.insert(name, key);
                    planNames.insert(name);
                    return true;
                });
            if (!stored)
                return false;
            normalised.insert(kPlanNames, *stored);
            continue;
        }
        // Besides the named-texts object for plan_names, both members take only an array of
        // strings.
        if (!value.isArray())
            return false;
        const QJsonArray array = value.toArray();
        if (array.size() > kMaxListEntries)
            return false;
        for (const QJsonValue &element : array) {
            if (!element.isString())
                return false;
            const QString trimmed = element.toString().trimmed();
            if (member == kPlanNames) {
                const QString name = normalizeKey(trimmed);
                if (!isSafeText(name, kNameLimit)
                    || !insertUnique(result.groupByNameOrKey, name, key))
                    return false;
                planNames.insert(name);
                result.groupByPlanName.insert(name, key);
            } else {
                // Example: " 42 " gives "42", while "042" gives an empty id, which isSafeText then
                // refuses.
                const QString id = normalizeCatalogId(trimmed);
                if (!isSafeText(id, kNameLimit) || !insertUnique(result.groupByPlanId, id, key))
                    return false;
            }
        }
        // The array is stored as sent; only the indexes hold the trimmed, normalised forms.
        normalised.insert(member, array);
    }

    // Read after both plan lists, because the check below needs planNames to be complete.
    if (group.contains(kPlanNameTranslations)) {
        const QJsonValue value = group.value(kPlanNameTranslations);
        if (!value.isObject())
            return false;
        // Translations only for the group's own plans, and never two texts
        // for one plan.
        const std::optional<QJsonObject> stored = readPlanTexts(
            value.toObject(), [&](const QString &name, const QJsonObject &texts) {
                const auto known = result.planNameTexts.constFind(name);
                if (!planNames.contains(name)
                    || (known != result.planNameTexts.cend() && *known != texts))
                    return false;
                result.planNameTexts.insert(name, texts);
                return true;
            });
        if (!stored)
            return false;
        normalised.insert(kPlanNameTranslations, *stored);
    }

    // Written only after every check has passed; the indexes above may already hold entries of a
    // group that then fails, but then the whole result is dropped.
    result.document.insert(key, normalised);
    return true;
}

} // namespace

QString normalizeKey(const QString &text)
{
    // Case folding rather than lower-casing, for case-insensitive matches; e.g. " Premium " gives
    // "premium".
    return text.trimmed().toCaseFolded();
}

bool isSafeText(const QString &text, qsizetype limit)
{
    // size counts UTF-16 units, so a character outside the Basic Multilingual Plane uses two units
    // of the limit.
    return !text.isEmpty() && text.size() <= limit && !containsControlCharacter(text);
}

QString normalizeCatalogId(const QString &text)
{
    if (!patterns().catalogId.match(text).hasMatch())
        return {};
    // The pattern allows 19 digits, and some 19-digit values exceed qint64; toLongLong's ok flag
    // then refuses them, giving an empty id.
    bool ok = false;
    const qint64 value = text.toLongLong(&ok, 10);
    if (!ok || value <= 0)
        return {};
    return QString::number(value);
}

std::optional<QJsonObject> readTranslations(const QJsonValue &value, qsizetype limit)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();
    if (object.isEmpty() || object.size() > kMaxLocales)
        return std::nullopt;
    QJsonObject normalised;
    for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
        // Example: key " pt_BR " becomes "pt-br", so "pt_BR" and "pt-br" in one object collide and
        // refuse it.
        const QString locale = it.key().trimmed().replace(u'_', u'-').toLower();
        if (!patterns().locale.match(locale).hasMatch() || normalised.contains(locale))
            return std::nullopt;
        if (!it.value().isString())
            return std::nullopt;
        // Texts are trimmed first, so one made only of white space is refused as empty.
        const QString text = it.value().toString().trimmed();
        if (!isSafeText(text, limit))
            return std::nullopt;
        normalised.insert(locale, text);
    }
    return normalised;
}

bool insertUnique(QHash<QString, QString> &index, const QString &key, const QString &value)
{
    const auto known = index.constFind(key);
    // The same key with the same value succeeds again; only a different value fails, and then the
    // index is left unchanged.
    if (known != index.cend() && *known != value)
        return false;
    index.insert(key, value);
    return true;
}

std::optional<ParsedPresentation> parsePresentation(const QByteArray &body)
{
    // The size is checked before parsing, so an oversized body is never parsed.
    if (body.isEmpty() || body.size() > kPresentationMaxBytes)
        return std::nullopt;
    QJsonParseError error;
    const QJsonDocument json = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError || !json.isObject())
        return std::nullopt;
    const QJsonValue groups = json.object().value(kGroups);
    if (!groups.isObject())
        return std::nullopt;
    const QJsonObject groupObjects = groups.toObject();
    if (groupObjects.isEmpty() || groupObjects.size() > kMaxGroups)
        return std::nullopt;

    ParsedPresentation result;
    for (auto it = groupObjects.constBegin(); it != groupObjects.constEnd(); ++it) {
        const QString key = normalizeKey(it.key());
        // Keys are compared after normalisation, so two groups that differ only in case or
        // surrounding spaces collide in document and refuse the whole document; keys starting with
        // "group:" are refused outright.
        if (!isSafeText(key, kGroupKeyLimit) || key.startsWith(kGroupPrefix)
            || result.document.contains(key) || !it.value().isObject())
            return std::nullopt;
        if (!readGroup(key, it.value().toObject(), result))
            return std::nullopt;
    }
    return result;
}
