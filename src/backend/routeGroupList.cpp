/*
 * Turns a list of route tags into one route-picker entry per route-group key and puts the entries
 * in order. buildRouteGroups parses each tag and merges tags that share a key into one map, whose
 * count grows and whose hasVip is set if any merged tag is VIP. It stamps each map with its tier's
 * rank and then stable-sorts by that rank. compareNodeEntries reuses the same rank and breaks ties
 * by the cluster's region group.
 */
#include "backend/routeGroupList.h"

#include "backend/countries.h"
#include "backend/routeGroup.h"

#include <QHash>
#include <QVariantMap>

#include <algorithm>
#include <limits>

namespace {

const QString kName = QStringLiteral("name");
const QString kCluster = QStringLiteral("cluster");
const QString kRouteTier = QStringLiteral("routeTier");
const QString kSection = QStringLiteral("section");
const QString kGroupId = QStringLiteral("groupId");
const QString kGroupLabel = QStringLiteral("groupLabel");
const QString kGroupTranslationKey = QStringLiteral("groupTranslationKey");
const QString kCount = QStringLiteral("count");
const QString kHasVip = QStringLiteral("hasVip");
const QString kEnabled = QStringLiteral("enabled");
const QString kGroupOrder = QStringLiteral("groupOrder");

// A map without groupOrder reads as 0, which is the rank of vip.
int groupOrderOf(const QVariant &entry)
{
    return entry.toMap().value(kGroupOrder).toInt();
}

} // namespace

QVariantList buildRouteGroups(const QStringList &tags)
{
    // "vip" always leads and "standard" always closes; the others are ranked
    // by their first appearance.
    QHash<QString, int> rankByTier {
        {QStringLiteral("vip"), 0},
        {QStringLiteral("standard"), std::numeric_limits<int>::max()},
    };
    // Other tiers are ranked from 1 upward in the order they first appear, so they fall between
    // vip (0) and standard (the int maximum): the first new tier gets 1, the next gets 2.
    int nextRank = 1;
    // Every group of a tier shows the label of that tier's first tag, even when a later tag writes
    // the suffix differently.
    QHash<QString, QString> labelByTier;
    // Holds the index in result of each key's map, so a repeated tag updates its entry instead of
    // adding a new one.
    QHash<QString, qsizetype> positionByKey;
    QVariantList result;

    for (const QString &tag : tags) {
        const RouteGroup group = parseRouteTag(tag);
        // A tag without a cluster gives no entry and uses up no rank.
        if (group.name.isEmpty())
            continue;
        if (!rankByTier.contains(group.tier))
            rankByTier.insert(group.tier, nextRank++);
        if (!labelByTier.contains(group.tier))
            labelByTier.insert(group.tier, group.label);
        const QString key = routeGroupKey(group);
        const bool vip = isVipTag(tag);

        const auto known = positionByKey.constFind(key);
        if (known != positionByKey.cend()) {
            // QVariantList holds copies, so the map is read, changed and written back. Example: a
            // third tag for an existing key raises count from 2 to 3, and hasVip turns true if
            // this tag is VIP.
            QVariantMap entry = result.at(*known).toMap();
            entry.insert(kCount, entry.value(kCount).toInt() + 1);
            entry.insert(kHasVip, entry.value(kHasVip).toBool() || vip);
            result[*known] = entry;
            continue;
        }
        positionByKey.insert(key, result.size());
        result.append(QVariantMap {
            {kName, key},
            {kCluster, group.name},
            {kRouteTier, group.tier},
            {kSection, group.tier},
            {kGroupId, group.tier},
            {kGroupLabel, labelByTier.value(group.tier)},
            {kGroupTranslationKey, group.translationKey},
            {kCount, 1},
            {kHasVip, vip},
            {kEnabled, true},
            {kGroupOrder, rankByTier.value(group.tier)},
        });
    }
    // The sort is stable, so groups within one tier keep the order of their first tags.
    std::stable_sort(result.begin(), result.end(), compareRouteGroupOrder);
    return result;
}

bool compareRouteGroupOrder(const QVariant &first, const QVariant &second)
{
    return groupOrderOf(first) < groupOrderOf(second);
}

bool compareNodeEntries(const QVariant &first, const QVariant &second)
{
    const QVariantMap a = first.toMap();
    const QVariantMap b = second.toMap();
    const int orderA = a.value(kGroupOrder).toInt();
    const int orderB = b.value(kGroupOrder).toInt();
    if (orderA != orderB)
        return orderA < orderB;
    // A key that does not parse gives an empty cluster name to clusterRegionGroup.
    const int regionA = clusterRegionGroup(routeGroupNameForKey(a.value(kName).toString()));
    const int regionB = clusterRegionGroup(routeGroupNameForKey(b.value(kName).toString()));
    return regionA < regionB;
}
