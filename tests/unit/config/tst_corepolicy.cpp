// The core process starts only what the configuration builder writes. Every
// configuration the builder makes for the client's modes is accepted, as is
// every outbound that a share link of the tests becomes (see
// tst_sharelinks); every change to one of them that the builder never makes
// is refused, with a reason a person can read.
#include "config/config.h"
#include "configCases.h"
#include "coreProcess/coreJson.h"
#include "coreProcess/corePolicy.h"
#include "coreProcess/outboundRules.h"
#include "jsonPaths.h"
#include "largeSubscription.h"
#include "pathTransports.h"
#include "service/nativeCore.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <functional>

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

// The outbound tagged `tag` in `config`, as a path part.
QString outboundTagged(const QJsonObject &config, const QString &tag)
{
    const QJsonArray outbounds = config.value(u"outbounds"_s).toArray();
    for (int i = 0; i < outbounds.size(); ++i) {
        if (outbounds.at(i).toObject().value(u"tag"_s) == tag)
            return u"outbounds[%1]"_s.arg(i);
    }
    return u"outbounds[-1]"_s;
}

// One step into a JSON value: a member by its name, or a list item by its
// index (the name empty).
struct Step {
    QString name;
    qsizetype index = -1;
};
using Path = QList<Step>;

// "outbounds[3].tls.server_name"
QString pathText(const Path &path)
{
    QString text;
    for (const Step &step : path) {
        if (step.index >= 0)
            text += u"[%1]"_s.arg(step.index);
        else
            text += (text.isEmpty() ? QString() : u"."_s) + step.name;
    }
    return text;
}

// `root` with the value at `path` set to `value`, or left out when `value`
// is undefined.
QJsonValue replaced(
    const QJsonValue &root, const Path &path, const QJsonValue &value, qsizetype at = 0)
{
    const Step &step = path.at(at);
    const bool last = at == path.size() - 1;
    if (step.index >= 0) {
        QJsonArray array = root.toArray();
        if (!last)
            array[step.index] = replaced(array.at(step.index), path, value, at + 1);
        else if (value.isUndefined())
            array.removeAt(step.index);
        else
            array[step.index] = value;
        return array;
    }
    QJsonObject object = root.toObject();
    if (!last)
        object.insert(step.name, replaced(object.value(step.name), path, value, at + 1));
    else if (value.isUndefined())
        object.remove(step.name);
    else
        object.insert(step.name, value);
    return object;
}

// Calls `visit` for every member and list item below `value`, outermost
// first.
void walk(const QJsonValue &value, Path &path,
    const std::function<void(const Path &, const QJsonValue &)> &visit)
{
    const auto step = [&](Step next, const QJsonValue &inner) {
        path.append(next);
        visit(path, inner);
        walk(inner, path, visit);
        path.removeLast();
    };
    if (value.isObject()) {
        const QJsonObject object = value.toObject();
        for (auto it = object.begin(); it != object.end(); ++it)
            step(Step {it.key()}, it.value());
    } else if (value.isArray()) {
        const QJsonArray array = value.toArray();
        for (qsizetype i = 0; i < array.size(); ++i)
            step(Step {QString(), i}, array.at(i));
    }
}

// Values next to `value` that the builder never writes in its place: other
// text around it, no text, the numbers beside it, the other truth value.
QList<QJsonValue> nearValues(const QJsonValue &value)
{
    if (value.isString()) {
        const QString text = value.toString();
        QList<QJsonValue> near {text + u'x', u'x' + text};
        if (!text.isEmpty())
            near.append(QString());
        return near;
    }
    if (value.isDouble())
        return {value.toInteger() + 1, value.toInteger() - 1};
    if (value.isBool())
        return {!value.toBool()};
    return {};
}

// The path of a member with each outbound named by its type
// ("outbounds<vless>.tls.alpn[0]"), for the patterns below.
QString typedPath(const QJsonObject &config, const Path &path)
{
    QString text = pathText(path);
    if (path.size() >= 2 && path.at(0).name == u"outbounds"_s) {
        const QString type = config.value(u"outbounds"_s)
                                 .toArray()
                                 .at(path.at(1).index)
                                 .toObject()
                                 .value(u"type"_s)
                                 .toString();
        text.replace(0, text.indexOf(u']') + 1, u"outbounds<%1>"_s.arg(type));
    }
    return text;
}

bool matchesOne(const QStringList &patterns, const QString &text)
{
    return std::any_of(patterns.begin(), patterns.end(), [&](const QString &pattern) {
        const QRegularExpression expression(QRegularExpression::anchoredPattern(pattern));
        return expression.match(text).hasMatch();
    });
}

// Members the builder leaves out in some configurations: leaving one out is
// not refused as such.
const QStringList kOptionalMembers {
    uR"(experimental\.clash_api)"_s,
    uR"(outbounds<vless>\.(flow|tls|transport))"_s,
    uR"(outbounds<vless>\.tls\.(server_name|alpn|utls|reality))"_s,
    uR"(outbounds<vless>\.tls\.reality\.short_id)"_s,
    uR"(outbounds<vless>\.transport\.(path|headers|host|service_name))"_s,
    uR"(outbounds<vless>\.transport\.(max_early_data|early_data_header_name))"_s,
    uR"(outbounds<shadowsocks>\.(plugin|plugin_opts))"_s,
    uR"(outbounds<hysteria2>\.(obfs|tls\.server_name|tls\.insecure))"_s,
    uR"(outbounds<selector>\.default)"_s,
};

// Values that come from the subscription, the user's files or the ports
// chosen, where any value of the kind will do; their bounds have rows of
// their own.
const QStringList kFreeValues {
    uR"(outbounds<(vless|shadowsocks|hysteria2)>\.(tag|server|server_port|uuid|password))"_s,
    uR"(outbounds<shadowsocks>\.plugin_opts)"_s,
    uR"(outbounds<(vless|hysteria2)>\.tls\.(server_name|alpn\[\d+\]))"_s,
    uR"(outbounds<vless>\.transport\.(path|headers\.Host|host|host\[0\]|service_name))"_s,
    uR"(outbounds<vless>\.transport\.max_early_data)"_s,
    uR"(outbounds<hysteria2>\.obfs\.password)"_s,
    uR"(outbounds<selector>\.(outbounds\[\d+\]|default))"_s,
    uR"(inbounds\[\d+\]\.listen_port)"_s,
    uR"(route\.rule_set\[\d+\]\.path)"_s,
};

// The values of `value`, itself included, as the reader counts them.
qsizetype valuesOf(const CoreJson::Value &value)
{
    qsizetype count = 1;
    for (const CoreJson::Value &item : value.items)
        count += valuesOf(item);
    for (const CoreJson::Member &member : value.members)
        count += valuesOf(member.second);
    return count;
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
        return buildConfig(proxies.outbounds, proxies.tags, u"127.0.0.1:24601"_s,
            ConfigCases::clashSecret(), u"proxy"_s, true, u"US West"_s, 1081, options);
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

    // Rows derived from the builder's own output in every mode, so that no
    // member can turn optional and no constant widen unseen: each member
    // left out in turn is refused (but for those the builder itself leaves
    // out in some configuration), and so is each value changed to one beside
    // it (but for values any of whose kind will do; their bounds have rows
    // of their own).
    void refusesEveryChangeBesideTheBuilders_data() { ConfigCases::addMatrixRows(); }
    void refusesEveryChangeBesideTheBuilders()
    {
        const QJsonObject config = ConfigCases::buildCurrentRow(m_ipv6Switch);
        QCOMPARE(refusalOf(compact(config)), QString());

        QStringList accepted;
        int tried = 0;
        const auto expectRefused = [&](const Path &path, const QJsonValue &value,
                                       const QString &change) {
            ++tried;
            const QJsonObject changed = replaced(config, path, value).toObject();
            if (refusalOf(compact(changed)).isEmpty())
                accepted << pathText(path) + u" "_s + change;
        };
        Path path;
        walk(config, path, [&](const Path &at, const QJsonValue &value) {
            const QString typed = typedPath(config, at);
            if (at.last().index < 0 && !matchesOne(kOptionalMembers, typed))
                expectRefused(at, QJsonValue::Undefined, u"left out"_s);
            if (matchesOne(kFreeValues, typed))
                return;
            for (const QJsonValue &near : nearValues(value)) {
                expectRefused(at, near,
                    u"changed to "_s
                        + QString::fromUtf8(QJsonDocument(QJsonArray {near}).toJson(
                            QJsonDocument::Compact)));
            }
        });
        QVERIFY2(tried > 200, qPrintable(QString::number(tried)));
        QVERIFY2(accepted.isEmpty(),
            qPrintable(u"%1 of %2 changes the builder never makes were accepted:\n"_s
                           .arg(accepted.size())
                           .arg(tried)
                + accepted.join(u'\n')));
    }

    // The bounds of the numbers any of whose kind will do: listeners from
    // port 1024 up, servers on ports 1 to 65535.
    void holdsTheBoundsOfItsRanges_data()
    {
        QTest::addColumn<QStringList>("path");
        QTest::addColumn<QJsonValue>("value");
        QTest::addColumn<bool>("accepted");
        const QJsonObject good = fullConfig();
        const QString vless = outbound(good, u"vless"_s);
        const QStringList mixedPort {u"inbounds[1]"_s, u"listen_port"_s};
        const QStringList controller {u"experimental"_s, u"clash_api"_s, u"external_controller"_s};
        const QStringList serverPort {vless, u"server_port"_s};
        QTest::newRow("mixed proxy on port 1023") << mixedPort << QJsonValue(1023) << false;
        QTest::newRow("mixed proxy on port 1024") << mixedPort << QJsonValue(1024) << true;
        QTest::newRow("mixed proxy on port 65535") << mixedPort << QJsonValue(65535) << true;
        QTest::newRow("mixed proxy on port 65536") << mixedPort << QJsonValue(65536) << false;
        QTest::newRow("Clash API on port 1023")
            << controller << QJsonValue(u"127.0.0.1:1023"_s) << false;
        QTest::newRow("Clash API on port 1024")
            << controller << QJsonValue(u"127.0.0.1:1024"_s) << true;
        QTest::newRow("Clash API on port 65536")
            << controller << QJsonValue(u"127.0.0.1:65536"_s) << false;
        QTest::newRow("server on port 0") << serverPort << QJsonValue(0) << false;
        QTest::newRow("server on port 1") << serverPort << QJsonValue(1) << true;
        QTest::newRow("server on port 65535") << serverPort << QJsonValue(65535) << true;
        QTest::newRow("server on port 65536") << serverPort << QJsonValue(65536) << false;
        // As many ALPN protocols as a link may offer, and one more.
        const QStringList alpn {outboundTagged(good, u"US West"_s), u"tls"_s, u"alpn"_s};
        const auto protocols = [](qsizetype count) {
            return QJsonArray::fromStringList(QStringList(count, u"h2"_s));
        };
        const auto most = qsizetype(OutboundRules::kMaxAlpnProtocols);
        QTest::newRow("most ALPN protocols") << alpn << QJsonValue(protocols(most)) << true;
        QTest::newRow("one ALPN protocol more") << alpn << QJsonValue(protocols(most + 1))
                                                << false;
    }
    void holdsTheBoundsOfItsRanges()
    {
        QFETCH(QStringList, path);
        QFETCH(QJsonValue, value);
        QFETCH(bool, accepted);
        const QString refusal = refusalOf(compact(withMember(fullConfig(), path, value)));
        QVERIFY2(refusal.isEmpty() == accepted, qPrintable(refusal));
    }

    // Every transport that carries a URL path has it checked: a path the
    // core cannot set would make it refuse the whole start.
    void checksThePathOfEveryTransport_data()
    {
        QTest::addColumn<QByteArray>("config");
        QTest::addColumn<bool>("accepted");
        const QJsonObject good = fullConfig();
        const QStringList transport {outboundTagged(good, u"US West"_s), u"transport"_s};
        const auto row = [&](const QString &type, const QString &name, const QString &path,
                             bool accepted) {
            QTest::newRow(qPrintable(type + u": "_s + name))
                << compact(withMember(good, transport,
                       QJsonObject {{u"type"_s, type}, {u"path"_s, path}}))
                << accepted;
        };
        for (const QString &type : PathTransports::kTypes) {
            row(type, u"escaped path"_s, PathTransports::kGoodPath, true);
            for (const PathTransports::BadPath &bad : PathTransports::kBadPaths)
                row(type, QString::fromLatin1(bad.name), bad.path, false);
        }
    }
    void checksThePathOfEveryTransport()
    {
        QFETCH(QByteArray, config);
        QFETCH(bool, accepted);
        const QString refusal = refusalOf(config);
        if (accepted)
            QCOMPARE(refusal, QString());
        else
            QVERIFY2(refusal.endsWith(
                         u" is refused: its transport path is not escaped as a URL path"_s),
                qPrintable(refusal));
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
        row("mixed proxy without a listen address", {u"inbounds[1]"_s, u"listen"_s},
            QJsonValue(QJsonValue::Undefined), uR"("inbounds[1]" lacks "listen")"_s);
        // Every address, which the local-network guard would not know to guard.
        for (const QString &address :
            {u"::"_s, u"[::]"_s, u"0:0:0:0:0:0:0:0"_s, u"::ffff:0.0.0.0"_s})
            QTest::newRow(qPrintable(u"mixed proxy on "_s + address))
                << compact(withMember(good, {u"inbounds[1]"_s, u"listen"_s}, address))
                << u"\"inbounds[1].listen\" is \""_s + address + u"\", not a value"_s;
        // Traffic straight out while the selector names a server, and names
        // resolved outside the tunnel.
        row("route straight out", {u"route"_s, u"final"_s}, u"direct"_s,
            u"\"route.final\" is not the selector"_s);
        row("DNS outside the tunnel", {u"dns"_s, u"servers[1]"_s, u"detour"_s}, u"direct"_s,
            u"a DNS server's detour is not the selector"_s);
        row("Clash API without a secret", {u"experimental"_s, u"clash_api"_s, u"secret"_s},
            QString(), uR"("experimental.clash_api.secret" is "", not a value)"_s);
        row("Clash API secret of 63 digits", {u"experimental"_s, u"clash_api"_s, u"secret"_s},
            ConfigCases::clashSecret().chopped(1), u"secret\" is"_s);
        row("Clash API secret in capitals", {u"experimental"_s, u"clash_api"_s, u"secret"_s},
            ConfigCases::clashSecret().toUpper(), u"secret\" is"_s);
        row("Clash API secret that is no number", {u"experimental"_s, u"clash_api"_s, u"secret"_s},
            u"g"_s.repeated(64), u"secret\" is"_s);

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
        const auto withPlugin = [&](const QJsonValue &plugin, const QJsonValue &options) {
            return compact(withMember(withMember(good, {shadowsocks, u"plugin"_s}, plugin),
                {shadowsocks, u"plugin_opts"_s}, options));
        };
        QTest::newRow("plugin reading a certificate file")
            << withPlugin(
                   u"v2ray-plugin"_s, u"tls;host=example.com;cert=/etc/ssl/private/key.pem"_s)
            << u" is refused: its v2ray-plugin options name a certificate file"_s;
        row("plugin unknown", {shadowsocks, u"plugin"_s}, u"kcptun"_s,
            u"is refused: its plugin is not one the core has"_s);
        // Options the core would drop, dialling the server without them.
        QTest::newRow("plugin options without a plugin")
            << withPlugin(QJsonValue::Undefined, u"obfs=http"_s)
            << u"is refused: its plugin options name no plugin"_s;
        QTest::newRow("empty plugin options without a plugin")
            << withPlugin(QJsonValue::Undefined, QString())
            << u"is refused: its plugin options name no plugin"_s;
        QTest::newRow("plugin options for an unnamed plugin")
            << withPlugin(QString(), u"obfs=http"_s) << u"its plugin options name no plugin"_s;
        QTest::newRow("plugin options that cannot be read")
            << withPlugin(u"obfs-local"_s, u"obfs=http\\"_s)
            << u"is refused: its plugin options cannot be read"_s;
        QTest::newRow("v2ray-plugin over QUIC without TLS")
            << withPlugin(u"v2ray-plugin"_s, u"mode=quic"_s)
            << u"is refused: its v2ray-plugin over QUIC has no TLS"_s;
        row("QUIC transport without TLS", {outboundTagged(good, u"FR"_s), u"tls"_s},
            QJsonValue(QJsonValue::Undefined),
            u"is refused: its QUIC transport has no TLS"_s);
        row("server port 0", {hysteria, u"server_port"_s}, 0,
            u"is refused: its server port is not one from 1 to 65535"_s);
        row("unknown uTLS fingerprint", {vless, u"tls"_s, u"utls"_s},
            QJsonObject {{u"enabled"_s, true}, {u"fingerprint"_s, u"netscape"_s}},
            u"is refused: its uTLS fingerprint is not one the core knows"_s);
        row("Shadowsocks 2022 key too short", {shadowsocks, u"method"_s},
            u"2022-blake3-aes-256-gcm"_s, u"is refused: its Shadowsocks 2022 key"_s);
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

    // The subscription with the most routes that one start request holds
    // (the smallest routes a link can become) is taken whole: its values
    // and its text are within the core process's limits, and the policy
    // accepts it. One route more does not fit: the connection service says
    // so before it sends anything. So do the subscriptions of the most
    // values (routes that offer as many ALPN protocols as a link may, which
    // reach the value limit before the frame's) and of the longest routes
    // (as long as a link may be, a few hundred of them).
    void takesTheLargestSubscriptionThatFits_data()
    {
        QTest::addColumn<LargeSubscription::Kind>("kind");
        QTest::newRow("most routes") << LargeSubscription::Kind::Vless;
        QTest::newRow("smallest Hysteria 2 routes") << LargeSubscription::Kind::Hysteria2;
        QTest::newRow("most values") << LargeSubscription::Kind::ManyAlpn;
        QTest::newRow("longest routes") << LargeSubscription::Kind::Longest;
    }
    void takesTheLargestSubscriptionThatFits()
    {
        QFETCH(LargeSubscription::Kind, kind);
        const qsizetype count = LargeSubscription::largestFittingCount(kind);
        const LargeSubscription::Routes routes = LargeSubscription::smallestRoutes(count + 1, kind);
        const QJsonObject largest =
            LargeSubscription::configFor(LargeSubscription::first(routes, count));
        const QByteArray json = compact(largest);
        CoreJson::Value value;
        std::string error;
        QVERIFY2(CoreJson::parse(json.toStdString(), &value, &error), error.c_str());
        QCOMPARE(QString::fromStdString(CorePolicy::refusal(value)), QString());
        QVERIFY(coreTakesConfig(largest, json));
        const QJsonObject oneMore = LargeSubscription::configFor(routes);
        QVERIFY(!coreTakesConfig(oneMore, compact(oneMore)));
        qInfo("the largest subscription that fits: %lld routes, %lld bytes, %s values",
            qlonglong(count), qlonglong(json.size()), qPrintable(QString::number(valuesOf(value))));
    }

    // The core-policy fuzzer starts from configurations the policy takes
    // whole, so that its changes reach every check down to the outbound
    // rules rather than stopping at the first. Each is within the fuzzer's
    // longest input: a longer one would be cut short, and no longer JSON.
    // (korvanta_write_corepolicy_seeds writes them anew from the builder.)
    void fuzzSeedsAreAccepted_data()
    {
        QTest::addColumn<QString>("path");
        const QDir folder(QStringLiteral(KORVANTA_COREPOLICY_SEEDS));
        const QStringList files = folder.entryList(QDir::Files, QDir::Name);
        QVERIFY2(!files.isEmpty(), qPrintable(folder.path()));
        for (const QString &file : files)
            QTest::newRow(qPrintable(file)) << folder.filePath(file);
    }
    void fuzzSeedsAreAccepted()
    {
        QFETCH(QString, path);
        QFile file(path);
        QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(file.errorString()));
        const QByteArray seed = file.readAll();
        QVERIFY2(seed.size() <= KORVANTA_FUZZ_MAX_LEN, qPrintable(QString::number(seed.size())));
        QCOMPARE(refusalOf(seed), QString());
    }

    // The base of the rows above is itself accepted, so each row fails for
    // its own change alone.
    void fullConfigIsAccepted() { QCOMPARE(refusalOf(compact(fullConfig())), QString()); }
};

QTEST_GUILESS_MAIN(TestCorePolicy)
#include "tst_corepolicy.moc"
