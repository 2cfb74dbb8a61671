/*
 * Supplies the fixtures shared by the configuration tests: parsed sample proxies, a controller
 * secret, the rows of the option matrix, an IPv6 switch backed by a temporary file, and a short
 * text summary of a built configuration. A data-driven test calls addMatrixRows from its _data
 * slot. In the test body it calls buildCurrentRow, which reads the row with QFETCH, writes the
 * IPv6 switch file, reparses the sample links and calls buildConfig. shapeOf reduces the result so
 * it can be compared with the row's shape column. The coreRefusal overloads pass a configuration
 * through the core process's own JSON parser and policy.
 */
#include "configCases.h"

#include "coreProcess/coreJson.h"
#include "coreProcess/corePolicy.h"

#include <QFile>
#include <QJsonDocument>
#include <QTest>
#include <QUrl>

namespace ConfigCases {

Proxies sampleProxies()
{
    // Seven links covering reality, TLS over WebSocket, gRPC, plain Shadowsocks, hy2 with
    // salamander, QUIC and a v2ray-plugin over QUIC; the fragment of each becomes its tag, so
    // "US%20West" yields the "US West" tag that buildCurrentRow uses as the selector default.
    const QStringList links {
        QStringLiteral(
            "vless://bf000d23-0752-40b4-affe-68f7707a9661@198.51.100.1:443"
            "?security=reality&sni=www.example.org&pbk=jNXHt1yRo0vDuchQlIP6Z0ZvjT3KtzVI-T4E7RoLJS0"
            "&sid=6ba85179&flow=xtls-rprx-vision&type=tcp&tfo=1#JP%20Tokyo"),
        QStringLiteral("vless://bf000d23-0752-40b4-affe-68f7707a9662@198.51.100.2:443"
                       "?security=tls&sni=cdn.example.com&alpn=h2,http/1.1&fp=chrome&type=ws"
                       "&path=%2Fws&host=cdn.example.com#US%20West"),
        QStringLiteral("vless://bf000d23-0752-40b4-affe-68f7707a9663@198.51.100.3:443"
                       "?security=tls&type=grpc&serviceName=tunnel#SG"),
        QStringLiteral("ss://YWVzLTI1Ni1nY206c2VjcmV0@198.51.100.4:8388#HK"),
        QStringLiteral(
            "hy2://p4ss@198.51.100.5:8443?sni=h.example&obfs=salamander&obfs-password=ob#DE"),
        QStringLiteral("vless://bf000d23-0752-40b4-affe-68f7707a9664@198.51.100.6:443"
                       "?security=tls&sni=q.example&type=quic#FR"),
        QStringLiteral("ss://YWVzLTI1Ni1nY206c2VjcmV0@198.51.100.7:8388/"
                       "?plugin=v2ray-plugin%3Bmode%3Dquic%3Btls%3Bhost%3Dv.example#NL"),
    };
    Proxies proxies;
    for (const QString &link : links) {
        // The scheme is the text before "://", e.g. "hy2" for the fifth link; it is passed
        // separately so the parser can tell hy2 from other spellings.
        const QString scheme = link.left(link.indexOf(QStringLiteral("://")));
        // Each accepted link appends one outbound and one tag, keeping the two lists
        // index-aligned; a refusal aborts the whole run, so no test ever works on a partial proxy
        // set.
        if (!parseShareLink(
                QUrl(link, QUrl::TolerantMode), proxies.outbounds, proxies.tags, scheme))
            qFatal("sample link refused: %s", qPrintable(link));
    }
    return proxies;
}

QString clashSecret()
{
    // Sixteen hexadecimal characters repeated four times give 64 characters, i.e. 32 bytes in
    // lower-case hex.
    return QStringLiteral("0123456789abcdef").repeated(4);
}

void addMatrixRows()
{
    QTest::addColumn<bool>("tun");
    QTest::addColumn<bool>("lanProxy");
    QTest::addColumn<bool>("useRules");
    QTest::addColumn<bool>("ipv6");
    QTest::addColumn<QString>("shape");

    // Six base rules, two for the rule sets, one guard in front when the
    // mixed proxy listens on every address.
    const auto row = [](const char *name, bool tun, bool lan, bool rules, bool ipv6,
                         const char *shape) {
        QTest::newRow(name) << tun << lan << rules << ipv6 << QString::fromLatin1(shape);
    };
    // Worked example of the counts: "proxy, lan, rules" below has 6 base rules plus 2 for rule
    // sets plus 1 guard, which gives rules=9; ruleSets and dnsRules stay 0 whenever useRules is
    // false.
    row("proxy", false, false, false, true,
        "mixed@127.0.0.1:1081 guard=0 rules=6 ruleSets=0 dnsRules=0");
    row("proxy, rules", false, false, true, true,
        "mixed@127.0.0.1:1081 guard=0 rules=8 ruleSets=4 dnsRules=1");
    row("proxy, lan", false, true, false, true,
        "mixed@0.0.0.0:1081 guard=1 rules=7 ruleSets=0 dnsRules=0");
    row("proxy, lan, rules", false, true, true, false,
        "mixed@0.0.0.0:1081 guard=1 rules=9 ruleSets=4 dnsRules=1");
    row("proxy, no ipv6", false, false, false, false,
        "mixed@127.0.0.1:1081 guard=0 rules=6 ruleSets=0 dnsRules=0");
    // With TUN on, the inbound summary lists its addresses; the IPv6 /126 appears only in rows
    // whose ipv6 column is true.
    row("tun, ipv6", true, false, false, true,
        "tun[172.19.0.1/30,fdfe:dcba:9876::1/126] guard=0 rules=6 ruleSets=0 dnsRules=0");
    row("tun, no ipv6", true, false, false, false,
        "tun[172.19.0.1/30] guard=0 rules=6 ruleSets=0 dnsRules=0");
    row("tun, rules, ipv6", true, false, true, true,
        "tun[172.19.0.1/30,fdfe:dcba:9876::1/126] guard=0 rules=8 ruleSets=4 dnsRules=1");
    row("tun, rules, no ipv6", true, false, true, false,
        "tun[172.19.0.1/30] guard=0 rules=8 ruleSets=4 dnsRules=1");
    row("tun, lan, ipv6", true, true, false, true,
        "tun[172.19.0.1/30,fdfe:dcba:9876::1/126]+mixed@0.0.0.0:1081 guard=1 rules=7 ruleSets=0 "
        "dnsRules=0");
    row("tun, lan, no ipv6", true, true, false, false,
        "tun[172.19.0.1/30]+mixed@0.0.0.0:1081 guard=1 rules=7 ruleSets=0 dnsRules=0");
    row("tun, lan, rules, ipv6", true, true, true, true,
        "tun[172.19.0.1/30,fdfe:dcba:9876::1/126]+mixed@0.0.0.0:1081 guard=1 rules=9 ruleSets=4 "
        "dnsRules=1");
    row("tun, lan, rules, no ipv6", true, true, true, false,
        "tun[172.19.0.1/30]+mixed@0.0.0.0:1081 guard=1 rules=9 ruleSets=4 dnsRules=1");
}

void setIpv6Switch(const QTemporaryDir &dir, const QByteArray &content)
{
    // The file is always named disable_ipv6 inside dir, so repeated calls overwrite the same
    // fixture; Truncate ensures shorter content leaves no tail from an earlier write.
    const QString path = dir.filePath(QStringLiteral("disable_ipv6"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)
        || file.write(content) != content.size())
        qFatal("cannot write %s", qPrintable(path));
    // The builder finds the switch through this environment variable, so the setting holds for the
    // rest of the process until the next call replaces the file content.
    qputenv("KORVANTA_TEST_IPV6_DISABLE_FILE", QFile::encodeName(path));
}

QString shapeOf(const QJsonObject &config)
{
    QStringList inbounds;
    for (const QJsonValue &value : config.value(u"inbounds").toArray()) {
        const QJsonObject inbound = value.toObject();
        // A tun inbound is summarised by its address list, since it has no listen address or port;
        // every other inbound becomes type@listen:port.
        if (inbound.value(u"type").toString() == u"tun") {
            QStringList addresses;
            for (const QJsonValue &address : inbound.value(u"address").toArray())
                addresses.append(address.toString());
            inbounds.append(QStringLiteral("tun[%1]").arg(addresses.join(u',')));
        } else {
            inbounds.append(
                QStringLiteral("%1@%2:%3")
                    .arg(inbound.value(u"type").toString(), inbound.value(u"listen").toString())
                    .arg(inbound.value(u"listen_port").toInt()));
        }
    }
    const QJsonObject route = config.value(u"route").toObject();
    const QJsonArray rules = route.value(u"rules").toArray();
    // The guard counts only when it is the first route rule, a reject whose first sub-rule matches
    // exactly the inbound list ["mixed-in"].
    const QJsonObject first = rules.first().toObject();
    const bool guard = first.value(u"action").toString() == u"reject"
        && first.value(u"rules").toArray().first().toObject().value(u"inbound")
            == QJsonArray {u"mixed-in"_qs};
    return QStringLiteral("%1 guard=%2 rules=%3 ruleSets=%4 dnsRules=%5")
        .arg(inbounds.join(u'+'))
        .arg(int(guard))
        .arg(rules.size())
        .arg(route.value(u"rule_set").toArray().size())
        .arg(config.value(u"dns").toObject().value(u"rules").toArray().size());
}

QJsonObject buildCurrentRow(const QTemporaryDir &dir)
{
    QFETCH(bool, tun);
    QFETCH(bool, lanProxy);
    QFETCH(bool, useRules);
    QFETCH(bool, ipv6);

    // The file disables IPv6, so an ipv6 row writes "0" (not disabled) and a non-ipv6 row writes
    // "1".
    setIpv6Switch(dir, ipv6 ? QByteArray("0\n") : QByteArray("1\n"));
    ProxyConfigOptions options;
    options.noRules = !useRules;
    options.lanProxy = lanProxy;
    const Proxies proxies = sampleProxies();
    // The controller address, the secret and port 1081 match what the shape strings and the core
    // check expect; "US West" must be one of the sample tags, or the builder refuses the default.
    return buildConfig(proxies.outbounds, proxies.tags, QStringLiteral("127.0.0.1:24601"),
        clashSecret(), QStringLiteral("proxy"), tun,
        QStringLiteral("US West"), 1081, options);
}

QString coreRefusal(const QJsonObject &config)
{
    // The configuration is serialised to compact JSON and reparsed by the core's own parser, so
    // the policy sees exactly the text the core would read.
    const QByteArray json = QJsonDocument(config).toJson(QJsonDocument::Compact);
    CoreJson::Value value;
    std::string error;
    // A parse failure is reported in angle brackets, keeping it distinct from a policy refusal and
    // from the empty string that means acceptance.
    if (!CoreJson::parse(json.toStdString(), &value, &error))
        return QStringLiteral("<not JSON: %1>").arg(QString::fromStdString(error));
    return QString::fromStdString(CorePolicy::refusal(value));
}

QString coreRefusal(const QJsonArray &outbounds, const QStringList &tags)
{
    ProxyConfigOptions options;
    options.noRules = true;
    // A local-proxy-only build: no rules, no TUN, no selector default and port 1080, so only the
    // outbounds decide the verdict.
    const QJsonObject config = buildConfig(outbounds, tags, QStringLiteral("127.0.0.1:24601"),
        clashSecret(), QStringLiteral("proxy"), false, QString(), 1080, options);
    // An empty object means buildConfig itself failed, so there is nothing to hand to the core's
    // policy.
    if (config.isEmpty())
        return QStringLiteral("<the builder made nothing>");
    return coreRefusal(config);
}

} // namespace ConfigCases
