/*
 * Answers interface lookups from an accepted presentation document and orders subscriptions by it.
 * A lookup first resolves a group key through the parsed indexes, trying each index only when the
 * one before found nothing. entryMap then turns that group's object into a QVariantMap, choosing
 * each text with localizedText. planOrder reads the "order" member of such a map, or falls back to
 * a tier default. sortByPlanOrder computes that order once per item before a stable sort. No
 * lookup changes m_data.
 */
#include "presentationLookups.h"

#include "backend/planTier.h"

#include <algorithm>
#include <limits>

namespace {

const QString kGroupPrefix = QStringLiteral("group:");
const QString kName = QStringLiteral("name");
const QString kBadgeName = QStringLiteral("badge_name");
const QString kDescription = QStringLiteral("description");
const QString kEmoji = QStringLiteral("emoji");
const QString kColor = QStringLiteral("color");
const QString kOrder = QStringLiteral("order");
const QString kLabel = QStringLiteral("label");
const QString kId = QStringLiteral("id");
const QString kTrialTier = QStringLiteral("vip_trial");
const QString kTrialGroup = QStringLiteral("trial");

// Panel times as milliseconds for comparison; 0 or less stays as it is.
qint64 scaledPanelTime(qint64 value)
{
    // Positive values are converted with panelTimeToMsecs so they compare in one unit; zero and
    // negative values pass through unchanged, so in the newest-first comparison they sort after
    // any positive time.
    return value <= 0 ? value : panelTimeToMsecs(value);
}

// Used only when the group has no "order": lower sorts first, so VIP (20) comes before trial (25),
// which comes before free (40).
int defaultPlanOrder(int tier)
{
    switch (tier) {
    case kPlanTierFree:
        return 40;
    case kPlanTierTrial:
        return 25;
    default:
        return 20;
    }
}

} // namespace

QString localizedText(const QJsonObject &texts, const QString &locale)
{
    // Brought to the same form as the document's locales, e.g. " zh_CN" becomes "zh-cn".
    const QString loc = locale.trimmed().replace(u'_', u'-').toLower();
    QStringList candidates {loc};
    // Chinese locales also try a script or region fall-back: "zh" and "zh-hans…" try "zh-cn";
    // "zh-hant…", "zh-hk" and "zh-mo" try "zh-tw".
    if (loc == QLatin1String("zh") || loc.startsWith(QLatin1String("zh-hans")))
        candidates.append(QStringLiteral("zh-cn"));
    else if (loc.startsWith(QLatin1String("zh-hant")) || loc == QLatin1String("zh-hk")
        || loc == QLatin1String("zh-mo"))
        candidates.append(QStringLiteral("zh-tw"));
    // The language alone, e.g. "pt-br" adds "pt". For a locale without "-" this repeats the first
    // candidate, which costs one extra lookup. An empty locale ends up trying only "" and "en".
    candidates.append(loc.section(u'-', 0, 0));
    candidates.append(QStringLiteral("en"));
    for (const QString &candidate : std::as_const(candidates)) {
        const QString text = texts.value(candidate).toString();
        // A missing member, a non-string member and an empty string all give empty text and are
        // passed over.
        if (!text.isEmpty())
            return text;
    }
    return {};
}

QVariantMap PresentationLookups::entryMap(
    const QString &key, const QString &locale, const QString &labelMember) const
{
    // An unknown key gives an empty object, so every member below is absent and the map is empty.
    const QJsonObject entry = m_data.document.value(key).toObject();
    // A group without the preferred member (e.g. no "badge_name") uses its "name" instead.
    const QString nameMember = entry.contains(labelMember) ? labelMember : kName;
    QVariantMap map;
    const QString label = localizedText(entry.value(nameMember).toObject(), locale);
    if (!label.isEmpty())
        map.insert(kLabel, label);
    const QString description = localizedText(entry.value(kDescription).toObject(), locale);
    if (!description.isEmpty())
        map.insert(kDescription, description);
    if (entry.contains(kEmoji))
        map.insert(kEmoji, entry.value(kEmoji).toString());
    if (entry.contains(kColor))
        map.insert(kColor, entry.value(kColor).toObject().toVariantMap());
    if (entry.contains(kOrder))
        map.insert(kOrder, entry.value(kOrder).toInt());
    return map;
}

QVariantMap PresentationLookups::group(const QString &groupId, const QString &locale) const
{
    // "Group:RES " is trimmed and case-folded, then loses its prefix, giving "res".
    QString key = normalizeKey(groupId);
    if (key.startsWith(kGroupPrefix))
        key.remove(0, kGroupPrefix.size());
    return entryMap(key, locale, kName);
}

QVariantMap PresentationLookups::plan(const QString &name, const QString &catalogId,
    const QString &tier, const QString &locale) const
{
    QString key = m_data.groupByPlanId.value(normalizeCatalogId(catalogId.trimmed()));
    if (key.isEmpty())
        key = m_data.groupByNameOrKey.value(normalizeKey(name));
    if (key.isEmpty())
        key = normalizeKey(tier);
    // The tier text "vip_trial" is used as a key only when the document has a group by that key;
    // otherwise the "trial" group answers for it.
    if (key == kTrialTier && !m_data.document.contains(kTrialTier))
        key = kTrialGroup;
    return entryMap(key, locale, kBadgeName);
}

QString PresentationLookups::storePlanName(
    const QString &backendName, const QString &locale) const
{
    // An unlisted name gives an empty object, so the name as passed is returned.
    const QString text = localizedText(m_data.planNameTexts.value(normalizeKey(backendName)), locale);
    return text.isEmpty() ? backendName : text;
}

QVariantMap PresentationLookups::storeGroup(
    const QString &backendName, const QString &catalogId, const QString &locale) const
{
    // Unlike plan(), there is no fall-back to group keys or tier text: only catalogue ids and
    // listed plan names lead to a group.
    QString key = m_data.groupByPlanId.value(normalizeCatalogId(catalogId.trimmed()));
    if (key.isEmpty())
        key = m_data.groupByPlanName.value(normalizeKey(backendName));
    if (key.isEmpty())
        return {};
    QVariantMap map = entryMap(key, locale, kBadgeName);
    map.insert(kId, key);
    // A group without any name text is labelled with its key, so the store always has a label to
    // show.
    if (!map.contains(kLabel))
        map.insert(kLabel, key);
    return map;
}

int planOrder(const PresentationLookups &presentation, const API::UserSubscribeItem &item)
{
    const int tier = planTier(item);
    const QVariantMap map = presentation.plan(
        item.subscribe.name, item.subscribe_id_string, planTierName(tier), QString());
    const auto order = map.constFind(kOrder);
    // Only an absent "order" selects the default; an explicit 0 is kept and sorts before every
    // default.
    return order == map.cend() ? defaultPlanOrder(tier) : order->toInt();
}

void sortByPlanOrder(
    const PresentationLookups &presentation, std::vector<API::UserSubscribeItem> &items)
{
    struct Keyed {
        int order;
        qint64 expiry;
        API::UserSubscribeItem item;
    };
    // Order and expiry are computed once per item rather than in every comparison. The items are
    // moved into keyed and moved back after sorting.
    std::vector<Keyed> keyed;
    keyed.reserve(items.size());
    for (API::UserSubscribeItem &item : items) {
        // No expiry (0 or less) counts as the largest time, so under the later-expiry rule it
        // sorts first.
        const qint64 expiry = item.expire_time <= 0 ? std::numeric_limits<qint64>::max()
                                                    : panelTimeToMsecs(item.expire_time);
        keyed.push_back({planOrder(presentation, item), expiry, std::move(item)});
    }
    std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed &a, const Keyed &b) {
        if (a.order != b.order)
            return a.order < b.order;
        if (a.expiry != b.expiry)
            return a.expiry > b.expiry;
        const bool activeA = a.item.status == 1;
        const bool activeB = b.item.status == 1;
        if (activeA != activeB)
            return activeA;
        const bool paidA = a.item.order_id > 0;
        const bool paidB = b.item.order_id > 0;
        if (paidA != paidB)
            return paidA;
        const qint64 createdA = scaledPanelTime(a.item.created_at);
        const qint64 createdB = scaledPanelTime(b.item.created_at);
        if (createdA != createdB)
            return createdA > createdB;
        // Last tie-break is the larger id; full ties keep their input order because the sort is
        // stable.
        return a.item.id > b.item.id;
    });
    // keyed holds exactly one entry per item, so every index i is valid in both vectors.
    for (std::size_t i = 0; i < items.size(); ++i)
        items[i] = std::move(keyed[i].item);
}
