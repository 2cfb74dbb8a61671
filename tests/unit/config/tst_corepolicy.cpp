// The core process starts only what the configuration builder writes. Every
// configuration the builder makes for the client's modes is accepted, as is
// every outbound that a share link of the tests becomes (see
// tst_sharelinks); every change to one of them that the builder never makes
// is refused, with a reason a person can read.
#include "config/config.h"
#include "configCases.h"
#include "coreProcess/coreJson.h"
#include "coreProcess/corePolicy.h"
#include "jsonPaths.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>


using namespace Qt::Literals::StringLiterals;

namespace {

// The reason the policy gives for the configuration text `json`;
// "<not JSON: ...>" when it does not parse.
QString refusalOf(const QByteArray &json)
{
    CoreJson::Value value;
    std::string error;
    if (!CoreJson::parse(json.toStdString(), &value, &error))
        return u"<not JSON: %1>"_s.arg(QString::fromStdString(error));
    return QString::fromStdString(CorePolicy::refusal(value));
}

QByteArray compact(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// The index of the first outbound of `type` in `config`.
int outboundIndex(const QJsonObject &config, const QString &type)
{
    const QJsonArray outbounds = config.value(u"outbounds"_s).toArray();
    for (int i = 0; i < outbounds.size(); ++i) {
        if (outbounds.at(i).toObject().value(u"type"_s) == type)
            return i;
    }
    return -1;
}

QString outbound(const QJsonObject &config, const QString &type)
{
    return u"outbounds[%1]"_s.arg(outboundIndex(config, type));
}

} // namespace

class TestCorePolicy : public QObject {
    Q_OBJECT

    QTemporaryDir m_ipv6Switch;
    // The data folder: the builder publishes the rule sets below it.
    QString m_home;

    // The builder's configuration for TUN mode with the local network shared
    // and rule use on: every section it can write.
    QJsonObject fullConfig()
    {
        ConfigCases::setIpv6Switch(m_ipv6Switch, "0\n");
        ProxyConfigOptions options;
        options.noRules = false;
        options.lanProxy = true;
        const ConfigCases::Proxies proxies = ConfigCases::sampleProxies();
        return buildConfig(proxies.outbounds, proxies.tags, u"127.0.0.1:24601"_s, u"s3cret"_s,
            u"proxy"_s, true, u"US West"_s, 1081, options);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_ipv6Switch.isValid());
        QVERIFY(QDir().mkpath(qEnvironmentVariable("XDG_DATA_HOME")));
        m_home = QDir(qEnvironmentVariable("XDG_DATA_HOME")).canonicalPath();
        QVERIFY(!m_home.isEmpty());
    }

    // Every configuration of the client's modes (TUN, local proxy, the local
    // network shared, rule use, with and without IPv6) is accepted as the
    // builder writes it.
    void builderOutputIsAccepted_data() { ConfigCases::addMatrixRows(); }
    void builderOutputIsAccepted()
    {
        const QJsonObject config = ConfigCases::buildCurrentRow(m_ipv6Switch);
        QVERIFY(!config.isEmpty());
        QCOMPARE(refusalOf(compact(config)), QString());
        // Without a controller the builder leaves the Clash API out.
        QCOMPARE(refusalOf(compact(withMember(config, {u"experimental"_s, u"clash_api"_s},
                                       QJsonValue(QJsonValue::Undefined)))),
            QString());
    }

    // What a window that was taken over might ask the capable core for, one
    // change to the builder's configuration at a time, and the reason given.
    void refusesWhatTheBuilderNeverWrites_data()
    {
        QTest::addColumn<QByteArray>("config");
        QTest::addColumn<QString>("reason");
        const QJsonObject good = fullConfig();
        const QString vless = outbound(good, u"vless"_s);
        const QString shadowsocks = outbound(good, u"shadowsocks"_s);
        const QString hysteria = outbound(good, u"hysteria2"_s);
        const auto row = [&](const char *name, const QStringList &path, const QJsonValue &value,
                             const QString &reason) {
            QTest::newRow(name) << compact(withMember(good, path, value)) << reason;
        };
        const auto raw = [&](const char *name, const QByteArray &from, const QByteArray &to,
                             const QString &reason) {
            QByteArray json = compact(good);
            QVERIFY2(json.contains(from), from.constData());
            json.replace(from, to);
            QTest::newRow(name) << json << reason;
        };

        // Settings whose effect the capabilities make reach beyond the user.
        row("Clash API downloads a user interface",
            {u"experimental"_s, u"clash_api"_s, u"external_ui_download_url"_s},
            u"http://127.0.0.1:1/ui.zip"_s,
            uR"("experimental.clash_api.external_ui_download_url" is not a setting)"_s);
        row("Clash API serves a folder", {u"experimental"_s, u"clash_api"_s, u"external_ui"_s},
            u"/proc/sys/net"_s, uR"("experimental.clash_api.external_ui" is not a setting)"_s);
        row("policy rule index below zero", {u"inbounds[0]"_s, u"iproute2_rule_index"_s}, -5,
            uR"("inbounds[0].iproute2_rule_index" is not a setting)"_s);
        row("main routing table", {u"inbounds[0]"_s, u"iproute2_table_index"_s}, 254,
            uR"("inbounds[0].iproute2_table_index" is not a setting)"_s);
        row("another user's TUN device", {u"inbounds[0]"_s, u"interface_name"_s}, u"tun7"_s,
            uR"("inbounds[0].interface_name" is not a setting)"_s);
        row("firewall mark on an outbound", {vless, u"routing_mark"_s}, 255,
            u"routing_mark\" is not a setting"_s);
        row("firewall mark on an inbound", {u"inbounds[1]"_s, u"routing_mark"_s}, 255,
            uR"("inbounds[1].routing_mark" is not a setting)"_s);
        row("default firewall mark", {u"route"_s, u"default_mark"_s}, 255,
            uR"("route.default_mark" is not a setting)"_s);
        row("log into /proc/sys/net", {u"log"_s, u"output"_s}, u"/proc/sys/net/ipv4/ip_forward"_s,
            uR"("log.output" is "/proc/sys/net/ipv4/ip_forward", not a value the client writes)"_s);
        row("cache file", {u"experimental"_s, u"cache_file"_s},
            QJsonObject {{u"enabled"_s, true}, {u"path"_s, u"/proc/sys/net/x"_s}},
            uR"("experimental.cache_file" is not what the client writes)"_s);
        row("mixed proxy on port 80", {u"inbounds[1]"_s, u"listen_port"_s}, 80,
            uR"("inbounds[1].listen_port" is 80, outside 1024 to 65535)"_s);
        row("port written as text", {u"inbounds[1]"_s, u"listen_port"_s}, u"8080"_s,
            uR"("inbounds[1].listen_port" is not a whole number)"_s);
        row("Clash API on every address", {u"experimental"_s, u"clash_api"_s, u"external_controller"_s},
            u"0.0.0.0:24601"_s, u"not a value the client writes"_s);
        row("Clash API on port 90", {u"experimental"_s, u"clash_api"_s, u"external_controller"_s},
            u"127.0.0.1:90"_s, u"not a value the client writes"_s);
        row("TUN stack of its own", {u"inbounds[0]"_s, u"stack"_s}, u"gvisor"_s,
            uR"("inbounds[0].stack" is "gvisor")"_s);
        row("TUN routes left to the user", {u"inbounds[0]"_s, u"auto_route"_s}, false,
            uR"("inbounds[0].auto_route" is false)"_s);
        row("TUN address of its own", {u"inbounds[0]"_s, u"address"_s},
            QJsonArray {u"10.0.0.1/8"_s}, uR"("inbounds[0].address" is not one the client writes)"_s);
        row("TUN MTU", {u"inbounds[0]"_s, u"mtu"_s}, 65535,
            uR"("inbounds[0].mtu" is 65535, outside 1400 to 1400)"_s);
        row("log level", {u"log"_s, u"level"_s}, u"debug"_s, uR"("log.level" is "debug")"_s);

        // Names the core would read as others: folded, non-ASCII, another case.
        raw("long s folds into listen_port (U+017F)", "\"listen_port\":1081",
            "\"li\xc5\xbf" "ten_port\":80", u"is not a setting the client writes"_s);
        raw("Kelvin sign folds into a k (U+212A)", "\"stack\":\"system\"",
            "\"stack\":\"system\",\"routing_mar\xe2\x84\xaa\":255", u"is not a setting"_s);
        raw("non-ASCII name", "\"tag\":\"mixed-in\"", "\"tag\":\"mixed-in\",\"t\xc3\xa1g\":1",
            u"is not a setting the client writes"_s);
        row("member name in another case", {u"inbounds[1]"_s, u"Listen_Port"_s}, 443,
            uR"("inbounds[1].Listen_Port" is not a setting)"_s);
        row("second inbounds section in another case", {u"Inbounds"_s},
            QJsonArray {QJsonObject {{u"type"_s, u"socks"_s}, {u"tag"_s, u"s"_s},
                {u"listen"_s, u"0.0.0.0"_s}, {u"listen_port"_s, 1090}}},
            uR"("Inbounds" is not a setting the client writes)"_s);
        row("second outbounds section in capitals", {u"OUTBOUNDS"_s},
            QJsonArray {QJsonObject {{u"type"_s, u"block"_s}, {u"tag"_s, u"b"_s}}},
            uR"("OUTBOUNDS" is not a setting the client writes)"_s);
        QTest::newRow("duplicate member")
            << QByteArray(R"({"inbounds":[{"type":"mixed","listen_port":20000,"listen_port":80}]})")
            << u"duplicate member name"_s;

        // Kinds of inbounds and outbounds the builder never makes.
        row("socks inbound", {u"inbounds[1]"_s, u"type"_s}, u"socks"_s,
            uR"("inbounds[1]" is of the type "socks", not one the client writes)"_s);
        row("block outbound", {vless, u"type"_s}, u"block"_s, uR"(is of the type "block")"_s);
        row("outbound that runs a program", {vless, u"type"_s}, u"tor"_s,
            uR"(is of the type "tor")"_s);
        row("TUN and the proxy on loopback", {u"inbounds[1]"_s, u"listen"_s}, u"127.0.0.1"_s,
            u"the inbounds (tun, mixed) are not a combination the client writes"_s);
        row("proxy on every address without its guard", {u"route"_s, u"rules"_s},
            [&] {
                QJsonArray rules = good.value(u"route"_s).toObject().value(u"rules"_s).toArray();
                rules.removeFirst();
                return rules;
            }(),
            u"the route rules (sniff, own, dns, private, ipv6, leaks, sites, addresses) are not "
            u"the ones the client writes (guard, sniff"_s);
        row("a rule of its own", {u"route"_s, u"rules"_s},
            [&] {
                QJsonArray rules = good.value(u"route"_s).toObject().value(u"rules"_s).toArray();
                rules[3] = QJsonObject {{u"port"_s, QJsonArray {22}}, {u"outbound"_s, u"direct"_s}};
                return rules;
            }(),
            uR"("route.rules[3]" is not one the client writes)"_s);
        row("a DNS resolver of its own", {u"dns"_s, u"servers[0]"_s, u"server"_s}, u"192.0.2.53"_s,
            u"\"dns.servers[0]\" is not one the client writes"_s);
        row("V2Ray API", {u"experimental"_s, u"v2ray_api"_s},
            QJsonObject {{u"listen"_s, u"127.0.0.1:8080"_s}},
            uR"("experimental.v2ray_api" is not a setting)"_s);
        row("services section", {u"services"_s}, QJsonArray {},
            uR"("services" is not a setting the client writes)"_s);
        row("two selectors", {vless}, QJsonObject {{u"type"_s, u"selector"_s}, {u"tag"_s, u"x"_s},
                                          {u"outbounds"_s, QJsonArray {u"direct"_s}}},
            u"the outbounds do not hold one selector and one direct outbound"_s);

        // Files: only the rule sets, by absolute paths named after their
        // tags (the core process reads them with the user's own rights).
        row("rule set named after another", {u"route"_s, u"rule_set[3]"_s, u"path"_s},
            m_home + u"/rules/shadow"_s, u"is not named after its tag"_s);
        row("rule set named after another tag", {u"route"_s, u"rule_set[3]"_s, u"path"_s},
            m_home + u"/rules/geosite-cn.srs"_s, u"is not named after its tag"_s);
        row("relative rule set", {u"route"_s, u"rule_set[3]"_s, u"path"_s}, u"rules/geoip-cn.srs"_s,
            uR"(the rule set file "rules/geoip-cn.srs" is not an absolute path)"_s);
        // A NUL byte ends the path the system opens: /etc/passwd here.
        row("rule set path with a NUL byte", {u"route"_s, u"rule_set[3]"_s, u"path"_s},
            u"/etc/passwd"_s + QChar(0) + u"/geoip-cn.srs"_s, u"path holds a NUL byte"_s);

        // Outbounds no share link becomes.
        row("TLS certificate file", {vless, u"tls"_s, u"certificate_path"_s}, u"/root/ca.pem"_s,
            u"tls.certificate_path\" is not a setting"_s);
        row("outbound bound to an interface", {shadowsocks, u"bind_interface"_s}, u"eth0"_s,
            u"bind_interface\" is not a setting"_s);
        row("outbound through another", {hysteria, u"detour"_s}, u"direct"_s,
            u"detour\" is not a setting"_s);
        QTest::newRow("plugin reading a certificate file")
            << compact(withMember(withMember(good, {shadowsocks, u"plugin"_s}, u"v2ray-plugin"_s),
                   {shadowsocks, u"plugin_opts"_s},
                   u"tls;host=example.com;cert=/etc/ssl/private/key.pem"_s))
            << u"the v2ray-plugin options name a certificate file"_s;
        row("plugin unknown", {shadowsocks, u"plugin"_s}, u"kcptun"_s,
            uR"(plugin" is "kcptun", not a value the client writes)"_s);
        row("server port 0", {hysteria, u"server_port"_s}, 0, u"outside 1 to 65535"_s);
        row("unknown uTLS fingerprint", {vless, u"tls"_s, u"utls"_s},
            QJsonObject {{u"enabled"_s, true}, {u"fingerprint"_s, u"netscape"_s}},
            uR"(fingerprint" is "netscape")"_s);
        row("port as a fraction", {u"inbounds[1]"_s, u"listen_port"_s}, 1081.5,
            u"is not a whole number"_s);

        QTest::newRow("not JSON") << QByteArray("{\"inbounds\":[") << u"<not JSON"_s;
        QTest::newRow("not an object") << QByteArray("[]") << u"the configuration is not an object"_s;
        // 1.8 MB of empty lists: far under the size limit, far over the
        // number of values, refused before it is held in memory.
        QByteArray lists = "{\"route\":{\"rules\":[";
        for (int i = 0; i < 600000; ++i)
            lists += i ? ",[]" : "[]";
        lists += "]}}";
        QTest::newRow("600,000 empty lists") << lists << u"too many values"_s;
    }
    void refusesWhatTheBuilderNeverWrites()
    {
        QFETCH(QByteArray, config);
        QFETCH(QString, reason);
        const QString refusal = refusalOf(config);
        QVERIFY2(refusal.contains(reason),
            qPrintable(u"expected a reason holding: %1\n got: %2"_s.arg(reason, refusal)));
    }

    // The base of the rows above is itself accepted, so each row fails for
    // its own change alone.
    void fullConfigIsAccepted() { QCOMPARE(refusalOf(compact(fullConfig())), QString()); }
};

QTEST_GUILESS_MAIN(TestCorePolicy)
#include "tst_corepolicy.moc"
