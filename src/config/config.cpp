/*
 * Builds the proxy core's JSON configuration. composeConfig() returns an empty object if there are
 * no tags, or if createOutbounds or buildRoute returns an empty result. Otherwise it picks
 * inbounds from the tun flag and the LAN option, puts a source guard first in the route rules when
 * the mixed proxy listens on every address, and adds the Clash API only for a non-empty
 * controller. buildConfig() wraps it and passes the links and the experimental section to
 * registerSensitiveValues, even when the result is empty. makeClashSecret() makes the controller's
 * secret, and currentProxyConfigOptions() reads the user's settings at the time of the call.
 */
#include "config.h"

#include "appConfig.h"
#include "buildConfig.h"
#include "config/outbounds.h"
#include "config/route.h"
#include "logger/logRedaction.h"
#include "logger/logStream.h"

#include <QFile>
#include <QRandomGenerator>

#include <array>

namespace {

constexpr QLatin1StringView kTunTag("tun-in");
constexpr QLatin1StringView kMixedTag("mixed-in");
constexpr QLatin1StringView kTunAddressV4("172.19.0.1/30");
constexpr QLatin1StringView kTunAddressV6("fdfe:dcba:9876::1/126");
constexpr int kTunMtu = 1400;
constexpr size_t kClashSecretBytes = 32;
constexpr QLatin1StringView kListenAll("0.0.0.0");
constexpr QLatin1StringView kListenLoopback("127.0.0.1");

// A null detour leaves the key out, so that resolver is queried directly instead of through
// another outbound.
QJsonObject dohServer(const char *tag, const QString &address, const QString *detour)
{
    QJsonObject server {
        {QStringLiteral("tag"), QString::fromLatin1(tag)},
        {QStringLiteral("type"), QStringLiteral("https")},
        {QStringLiteral("server"), address},
    };
    if (detour)
        server.insert(QStringLiteral("detour"), *detour);
    return server;
}

// The first two resolvers go out through the selector and the third has no detour. Queries that
// match no rule use "google". With noRules the rules array is omitted, so every query takes that
// final resolver.
QJsonObject dnsSection(const QString &selectorTag, bool noRules)
{
    QJsonObject dns {
        {QStringLiteral("servers"),
            QJsonArray {
                dohServer("google", BuildConfig::dohResolverGoogle(), &selectorTag),
                dohServer("cloudflare", BuildConfig::dohResolverCloudflare(), &selectorTag),
                dohServer("alibaba", BuildConfig::dohResolverAlibaba(), nullptr),
            }},
        {QStringLiteral("strategy"), QStringLiteral("ipv4_only")},
        {QStringLiteral("independent_cache"), true},
        {QStringLiteral("final"), QStringLiteral("google")},
    };
    if (!noRules) {
        dns.insert(QStringLiteral("rules"),
            QJsonArray {QJsonObject {
                {QStringLiteral("rule_set"),
                    QJsonArray {
                        QStringLiteral("geosite-cn"), QStringLiteral("geosite-geolocation-cn")}},
                {QStringLiteral("server"), QStringLiteral("alibaba")},
            }});
    }
    return dns;
}

QJsonObject tunInbound()
{
    // The IPv6 address is added only when the kernel switch reads "0"; otherwise the TUN interface
    // carries IPv4 only.
    QJsonArray addresses {kTunAddressV4};
    if (ipv6Available())
        addresses.append(kTunAddressV6);
    else
        AppDebugStream() << "[Config] IPv6 is disabled on this system; TUN is IPv4-only";
    return QJsonObject {
        {QStringLiteral("type"), QStringLiteral("tun")},
        {QStringLiteral("tag"), kTunTag},
        {QStringLiteral("address"), addresses},
        {QStringLiteral("auto_route"), true},
        {QStringLiteral("stack"), QStringLiteral("system")},
        {QStringLiteral("mtu"), kTunMtu},
    };
}

QJsonObject mixedInbound(bool lanProxy, int port)
{
    return QJsonObject {
        {QStringLiteral("type"), QStringLiteral("mixed")},
        {QStringLiteral("tag"), kMixedTag},
        {QStringLiteral("listen"), lanProxy ? kListenAll : kListenLoopback},
        {QStringLiteral("listen_port"), port},
    };
}

// A proxy listening on every address would serve anyone who can reach the
// machine, on every network it joins. Connections from the local network and
// the machine itself keep working; any other source is refused before any
// other rule sees it.
QJsonObject localNetworkGuard()
{
    // The "and" rule matches only connections that arrive on the mixed inbound and whose source is
    // not a private address. TUN traffic never matches its first condition.
    return QJsonObject {
        {QStringLiteral("type"), QStringLiteral("logical")},
        {QStringLiteral("mode"), QStringLiteral("and")},
        {QStringLiteral("rules"),
            QJsonArray {
                QJsonObject {{QStringLiteral("inbound"), QJsonArray {kMixedTag}}},
                QJsonObject {
                    {QStringLiteral("source_ip_is_private"), true},
                    {QStringLiteral("invert"), true},
                },
            }},
        {QStringLiteral("action"), QStringLiteral("reject")},
    };
}

} // namespace

bool ipv6Available()
{
    QFile file(BuildConfig::ipv6DisableFile());
    // An unreadable or missing file counts as IPv6 being unavailable.
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // Trimming accepts "0\n" as written by the kernel; "1" or any other text means unavailable.
    return file.readAll().trimmed() == "0";
}

QJsonObject composeConfig(const QJsonArray &outbounds, const QStringList &tags,
    const QString &controller, const QString &secret, const QString &selectorTag, bool tun,
    const QString &defaultTag, int mixedPort, const ProxyConfigOptions &options)
{
    // Checked first, so no outbounds are built for an empty tag list.
    if (tags.isEmpty()) {
        AppDebugStream() << "No valid configurations found";
        return {};
    }
    const QJsonArray outboundList = createOutbounds(outbounds, tags, selectorTag, defaultTag);
    if (outboundList.isEmpty()) {
        AppDebugStream() << "Failed to create outbounds";
        return {};
    }
    QJsonObject route = buildRoute(selectorTag, options);
    if (route.isEmpty()) {
        AppDebugStream() << "Failed to prepare routing rules";
        return {};
    }

    QJsonArray inbounds;
    bool mixedOnAllAddresses = false;
    // With tun, a mixed inbound exists only with the LAN option, and then it listens on every
    // address; without the option mixedPort is unused. Without tun, the mixed inbound is always
    // present and the LAN option only picks its listen address.
    if (tun) {
        inbounds.append(tunInbound());
        if (options.lanProxy) {
            inbounds.append(mixedInbound(true, mixedPort));
            mixedOnAllAddresses = true;
        }
    } else {
        inbounds.append(mixedInbound(options.lanProxy, mixedPort));
        mixedOnAllAddresses = options.lanProxy;
    }
    if (mixedOnAllAddresses) {
        // A route without a rules key yields an empty array here, so the guard becomes its only
        // rule.
        QJsonArray rules = route.value(QStringLiteral("rules")).toArray();
        // Prepended so the core evaluates the guard before any other rule can route the
        // connection.
        rules.prepend(localNetworkGuard());
        route.insert(QStringLiteral("rules"), rules);
    }

    QJsonObject experimental {
        {QStringLiteral("cache_file"), QJsonObject {{QStringLiteral("enabled"), false}}}};
    // With an empty controller the secret is not placed anywhere in the configuration.
    if (!controller.isEmpty()) {
        experimental.insert(QStringLiteral("clash_api"),
            QJsonObject {
                {QStringLiteral("external_controller"), controller},
                {QStringLiteral("secret"), secret},
            });
    }

    return QJsonObject {
        {QStringLiteral("log"),
            QJsonObject {
                {QStringLiteral("level"), QStringLiteral("warn")},
                {QStringLiteral("timestamp"), true},
                {QStringLiteral("output"), QStringLiteral("stdout")},
            }},
        {QStringLiteral("dns"), dnsSection(selectorTag, options.noRules)},
        {QStringLiteral("inbounds"), inbounds},
        {QStringLiteral("outbounds"), outboundList},
        {QStringLiteral("route"), route},
        {QStringLiteral("experimental"), experimental},
    };
}

QJsonObject buildConfig(const QJsonArray &outbounds, const QStringList &tags,
    const QString &controller, const QString &secret, const QString &selectorTag, bool tun,
    const QString &defaultTag, int mixedPort, const ProxyConfigOptions &options)
{
    const QJsonObject config = composeConfig(
        outbounds, tags, controller, secret, selectorTag, tun, defaultTag, mixedPort, options);
    // The links' servers and credentials, whether or not a configuration
    // came of them, and the Clash API's secret; the rest is the build's own.
    registerSensitiveValues(outbounds);
    // The experimental section holds the secret only when a controller was given.
    registerSensitiveValues(config.value(QStringLiteral("experimental")));
    return config;
}

QJsonObject buildConfig(const QJsonArray &outbounds, const QStringList &tags,
    const QString &controller, const QString &secret, const QString &selectorTag, bool tun,
    const QString &defaultTag, int mixedPort)
{
    return buildConfig(outbounds, tags, controller, secret, selectorTag, tun, defaultTag, mixedPort,
        currentProxyConfigOptions());
}

QString makeClashSecret()
{
    // The 32 bytes are drawn as eight 32-bit words, so the byte count must be a multiple of four.
    std::array<quint32, kClashSecretBytes / sizeof(quint32)> words {};
    QRandomGenerator::system()->fillRange(words.data(), qsizetype(words.size()));
    const QByteArray bytes(reinterpret_cast<const char *>(words.data()), qsizetype(kClashSecretBytes));
    // Hex encoding doubles the length: 32 bytes become 64 lower-case hex digits.
    const QString secret = QString::fromLatin1(bytes.toHex());
    // Registered before it is returned, so the secret is known to the redaction before any caller
    // can log it.
    registerSensitiveValues(QJsonObject {{QStringLiteral("secret"), secret}});
    return secret;
}

// Read from AppConfig on every call, so each start uses the settings as they are at that moment.
ProxyConfigOptions currentProxyConfigOptions()
{
    ProxyConfigOptions options;
    options.noRules = AppConfig::instance()->noRules();
    options.lanProxy = AppConfig::instance()->lanProxy();
    return options;
}
