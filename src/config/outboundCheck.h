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
// and an empty text when it is fine. The rules are the core process's own
// (coreProcess/outboundRules.h), so that the core process starts every
// outbound accepted here; this side adds only the check of v2ray-plugin's
// inline certificate, which needs Qt's certificate parser.
QString outboundRefusal(const QJsonObject &outbound);
