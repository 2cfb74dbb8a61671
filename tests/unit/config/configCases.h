#pragma once

#include "config/config.h"
#include "config/shareLink.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// The configurations that the builder is checked over: TUN on or off, the
// local-network proxy on or off, rule use on or off and IPv6 on or off, each
// with a reviewed expectation of its shape.
namespace ConfigCases {

// One proxy of each kind the client builds, as subscriptions carry them.
struct Proxies {
    QJsonArray outbounds;
    QStringList tags;
};
Proxies sampleProxies();

// A Clash API secret of the form the connection service makes (32 bytes in
// lower-case hexadecimal), the only form the core process takes.
QString clashSecret();

// Adds the columns tun, lanProxy, useRules, ipv6 and shape, and one row per
// combination.
void addMatrixRows();

// Points the IPv6 switch at a fixture file in `dir` holding `content`.
void setIpv6Switch(const QTemporaryDir &dir, const QByteArray &content);

// A short text of what matters in a configuration: its inbounds, whether the
// local-network guard comes first, the number of route rules, rule sets and
// DNS rules.
QString shapeOf(const QJsonObject &config);

// Builds the configuration of the current matrix row the way the connection
// service does (controller, secret, selector "proxy", default route).
QJsonObject buildCurrentRow(const QTemporaryDir &dir);

// Why the core process would refuse `config` (empty: it would start it); a
// text in angle brackets when the configuration is not even JSON it reads.
QString coreRefusal(const QJsonObject &config);

// The same for the local-proxy configuration of `outbounds` alone.
QString coreRefusal(const QJsonArray &outbounds, const QStringList &tags);

} // namespace ConfigCases
