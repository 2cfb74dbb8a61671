#pragma once

#include <QJsonObject>
#include <QString>

// What the pinned proxy core accepts of a proxy outbound made from a share
// link. All of a subscription's outbounds go into one configuration, and the
// core refuses a configuration with a single outbound it cannot create, so a
// link the core would refuse must be refused on its own, before it can take
// the subscription's good routes down with it.
//
// Returns a short reason word (snake_case, safe to log: it never quotes the
// link) when the core would refuse the outbound or it could never connect,
// and an empty text when it is fine. The rules follow the core's own checks:
// cipher methods and their key lengths, uTLS fingerprints, REALITY key and id
// forms, flows, transports and their paths, obfuscation, Shadowsocks plugins
// and their options, and the server address and port.
QString outboundRefusal(const QJsonObject &outbound);
