#pragma once

#include <QStringList>
#include <QVariant>
#include <QVariantList>

// The route picker lists route groups, not servers: one map per cluster and
// tier with the number of servers behind it. Each map has the keys "name"
// (the route-group key), "cluster", "routeTier", "section", "groupId",
// "groupLabel", "groupTranslationKey", "count", "hasVip", "enabled" and
// "groupOrder".
//
// Order: VIP groups first, standard groups last, the other tiers in between
// in the order of their first tag; within one tier the order of the groups'
// first tags.
QVariantList buildRouteGroups(const QStringList &tags);

// Strict less-than predicates for a stable sort of route-group maps.
bool compareRouteGroupOrder(const QVariant &first, const QVariant &second);
// As compareRouteGroupOrder, then by the world region of the cluster.
bool compareNodeEntries(const QVariant &first, const QVariant &second);
