#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

// The subscription with the most routes that the core process takes whole:
// the smallest route a share link can become (a VLESS route to a one-letter
// host on port 1, with no user, TLS or transport), each with the shortest
// tag not yet taken, as many as one start request to the core process holds.
// The smallest Hysteria 2 routes are a little larger but hold more values
// each, and VLESS routes that offer as many empty ALPN protocols as a link
// may name hold the most values for their size: theirs is the subscription
// of the most values, which reaches the core process's value limit before
// the frame's. The longest routes are as long as a link may be: some five
// hundred of them fill a start request. Building any of their
// configurations registers the host "a" for log redaction.
namespace LargeSubscription {

enum class Kind {
    Vless, // "vless://@a:1#<tag>": 8 values
    Hysteria2, // "hy2://a@a:1#<tag>": 9 values
    ManyAlpn, // "vless://@a:1?security=tls&alpn=,,...#<tag>": 27 values
    Longest, // "vless://@a:1?type=ws&path=%2Faaa...#<tag>", kMaxShareLinkLength long
};

// The link of the `index`-th smallest route, from 0.
QString smallestRouteLink(qsizetype index, Kind kind = Kind::Vless);

struct Routes {
    QJsonArray outbounds;
    QStringList tags;
};

// The first `count` smallest routes, as the share-link parser makes them.
Routes smallestRoutes(qsizetype count, Kind kind = Kind::Vless);

// The first `count` of `routes`.
Routes first(const Routes &routes, qsizetype count);

// The local-proxy configuration the connection service builds for `routes`,
// on the widest ports (so that it is the largest on any ports).
QJsonObject configFor(const Routes &routes);

// The most smallest routes whose configuration the core process takes.
qsizetype largestFittingCount(Kind kind = Kind::Vless);

} // namespace LargeSubscription
