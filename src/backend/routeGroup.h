#pragma once

#include <QString>
#include <QStringList>

// Route groups: every route of a subscription is an outbound whose node tag
// ("HK-VIP-01") names a cluster before its first hyphen and the kind of route
// after it. The route picker lists groups (one per cluster and tier), and a
// group travels through the interface and the settings file as its key.
//
// All functions are pure; they never fail, and malformed input gives empty
// results (an empty group, an empty key, an invalid parse).

struct RouteGroup {
    // The cluster: the tag before its first "-", trimmed.
    QString name;
    // "free", "standard", "vip", or "group:" and the case-folded suffix.
    QString tier;
    // "Free Route", "Standard", "VIP", or the suffix as the tag writes it.
    QString label;
    // "auto_free_route", "vip_standard_route", "vip_premium_route", or empty.
    QString translationKey;
};

struct ParsedRouteGroupKey {
    QString name;
    QString tier;
    // A plain cluster name: every tier of that cluster.
    bool nameOnly = false;
    // Only a valid result may be used; an invalid one may still carry what
    // was read before a later check failed.
    bool valid = false;
};

RouteGroup parseRouteTag(const QString &tag);

// The tag says VIP and does not say FREE, both in any letter case.
bool isVipTag(const QString &tag);

// The group has a cluster and the tag holds no control character.
bool isUsableRouteGroup(const QString &tag, const RouteGroup &group);

// "<name>::vip", "<name>::standard", or "[[route-group:v1]]" followed by the
// unpadded Base64url text of the compact JSON array [name, tier]; empty for
// a group without a name.
QString routeGroupKey(const RouteGroup &group);

// Reads the three written forms strictly (only what routeGroupKey writes is
// accepted for the versioned form) and a plain cluster name.
ParsedRouteGroupKey parseRouteGroupKey(const QString &key);

// The cluster name of a valid key, else empty.
QString routeGroupNameForKey(const QString &key);

QString routeGroupKeyForTag(const QString &tag);

// The tags, in order and each once, whose route group occurs among the
// reference tags.
QStringList filterTagsByGroupKeys(const QStringList &referenceTags, const QStringList &tags);
