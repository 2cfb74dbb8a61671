#pragma once

#include "config/configOptions.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

// The whole sing-box configuration for one subscription: log, DNS over HTTPS,
// inbounds (TUN and/or the local mixed HTTP/SOCKS proxy), outbounds, route and
// the Clash API controller. Held in memory only. Returns an empty object,
// after one log line naming the cause, when no outbound is usable, the
// selector cannot be made or the rule sets cannot be published. Every secret
// of the result is registered for log redaction.
//
// `controller` is "host:port" of the Clash API, empty for none; `selectorTag`
// names the selector, the DNS detour and the route's final outbound;
// `defaultTag` is the route the selector starts on (empty: the first one).
QJsonObject buildConfig(const QJsonArray &outbounds, const QStringList &tags,
    const QString &controller, const QString &secret, const QString &selectorTag, bool tun,
    const QString &defaultTag, int mixedPort, const ProxyConfigOptions &options);

// The configuration buildConfig makes, with nothing registered for log
// redaction: for checks that only hold it against the core process's policy,
// and never log, keep or send it.
QJsonObject composeConfig(const QJsonArray &outbounds, const QStringList &tags,
    const QString &controller, const QString &secret, const QString &selectorTag, bool tun,
    const QString &defaultTag, int mixedPort, const ProxyConfigOptions &options);

// The same with the user's current preferences, rule-set files published.
// This is what the connection service calls before a start.
QJsonObject buildConfig(const QJsonArray &outbounds, const QStringList &tags,
    const QString &controller, const QString &secret, const QString &selectorTag, bool tun,
    const QString &defaultTag, int mixedPort);

// A new bearer secret for the Clash API: 32 bytes of the system's secure
// random source as 64 lower-case hex digits, the only form the core process
// accepts. Lives only in memory, and is known to the log redaction before it
// is returned.
QString makeClashSecret();

// Rule use and the local-network proxy as the user set them now.
ProxyConfigOptions currentProxyConfigOptions();

// IPv6 counts as available when the kernel switch reads exactly "0".
bool ipv6Available();
