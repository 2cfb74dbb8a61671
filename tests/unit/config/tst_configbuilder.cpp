/*
 * Checks the configuration builder from outside: the summary shape of each matrix row, the
 * local-network guard rule, the fixed log, DNS and experimental sections, the IPv6 switch, failure
 * paths with their log lines, secret registration for log redaction, and building from stored
 * preferences. Every slot builds from the same parsed sample proxies, mostly through buildWith,
 * and inspects the resulting JSON. m_log collects what the builder logs, and init drains it before
 * each test function and data row, so every m_log.take() comparison sees only that test's lines.
 */
#include "appConfig.h"
#include "appLog.h"
#include "buildConfig.h"
#include "configCases.h"
#include "logger/logRedaction.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTest>

// The whole configuration: its shape over every combination of TUN, the
// local-network proxy, rule use and IPv6, its fixed sections and its failures.
class TestConfigBuilder : public QObject {
    Q_OBJECT

private:
    // Holds the IPv6 switch file; whichever test needs a particular setting rewrites it, so no
    // test may assume the state a previous one left.
    QTemporaryDir m_fixtures;
    AppLog m_log;

    // Uses a fixed secret "s3cret", no selector default and port 1080; tags and outbounds come
    // freshly parsed on each call.
    static QJsonObject buildWith(
        const ProxyConfigOptions &options, const QString &controller, bool tun = false)
    {
        const ConfigCases::Proxies proxies = ConfigCases::sampleProxies();
        return buildConfig(proxies.outbounds, proxies.tags, controller, QStringLiteral("s3cret"),
            QStringLiteral("proxy"), tun, QString(), 1080, options);
    }

private slots:
    void initTestCase()
    {
        // AppDataLocation is derived from these names, so the rule-directory path that failures()
        // blocks is the one the builder uses.
        QCoreApplication::setOrganizationName(QStringLiteral("korvanta"));
        QCoreApplication::setApplicationName(QStringLiteral("korvanta"));
        QVERIFY(m_fixtures.isValid());
    }

    // The returned lines are discarded; a later take() therefore returns only what the current
    // test logged.
    void init() { m_log.take(); }

    void shape_data() { ConfigCases::addMatrixRows(); }

    void shape()
    {
        QFETCH(QString, shape);
        const QJsonObject config = ConfigCases::buildCurrentRow(m_fixtures);
        QVERIFY(!config.isEmpty());
        QCOMPARE(ConfigCases::shapeOf(config), shape);

        const QJsonArray outbounds = config.value(u"outbounds").toArray();
        // Seven sample outbounds plus two more; the outbound at index 7, the first after the
        // samples, carries the selector default that buildCurrentRow passed.
        QCOMPARE(outbounds.size(), 9);
        QCOMPARE(
            outbounds.at(7).toObject().value(u"default").toString(), QStringLiteral("US West"));
        QCOMPARE(
            config.value(u"route").toObject().value(u"final").toString(), QStringLiteral("proxy"));
    }

    void localNetworkGuard()
    {
        ProxyConfigOptions options;
        options.lanProxy = true;
        // The guard must be the first route rule, since the guard check in shapeOf only looks
        // there.
        const QJsonObject guard = buildWith(options, QString())
                                      .value(u"route")
                                      .toObject()
                                      .value(u"rules")
                                      .toArray()
                                      .first()
                                      .toObject();
        // Rejects traffic arriving at mixed-in whose source address is not private, so the
        // LAN-facing proxy cannot be used from outside the local network.
        const QJsonObject expected = QJsonDocument::fromJson(R"({"type":"logical","mode":"and",
            "rules":[{"inbound":["mixed-in"]},{"source_ip_is_private":true,"invert":true}],
            "action":"reject"})")
                                         .object();
        QCOMPARE(guard, expected);
    }

    void fixedSections()
    {
        ProxyConfigOptions options;
        options.noRules = false;
        const QJsonObject config = buildWith(options, QStringLiteral("127.0.0.1:24601"));

        // QJsonObject keys come back sorted, so this compares the exact set of six top-level
        // sections.
        QCOMPARE(config.keys(),
            (QStringList {u"dns"_qs, u"experimental"_qs, u"inbounds"_qs, u"log"_qs, u"outbounds"_qs,
                u"route"_qs}));
        QCOMPARE(config.value(u"log").toObject(),
            (QJsonObject {
                {u"level"_qs, u"warn"_qs}, {u"timestamp"_qs, true}, {u"output"_qs, u"stdout"_qs}}));

        const QJsonObject dns = config.value(u"dns").toObject();
        // The first two resolvers reach their servers through the "proxy" selector; the third has
        // no detour and connects directly, matching the DNS rule that sends the two rule-set names
        // to it.
        const QJsonArray expectedServers {
            QJsonObject {{u"tag"_qs, u"google"_qs}, {u"type"_qs, u"https"_qs},
                {u"server"_qs, BuildConfig::dohResolverGoogle()}, {u"detour"_qs, u"proxy"_qs}},
            QJsonObject {{u"tag"_qs, u"cloudflare"_qs}, {u"type"_qs, u"https"_qs},
                {u"server"_qs, BuildConfig::dohResolverCloudflare()}, {u"detour"_qs, u"proxy"_qs}},
            QJsonObject {{u"tag"_qs, u"alibaba"_qs}, {u"type"_qs, u"https"_qs},
                {u"server"_qs, BuildConfig::dohResolverAlibaba()}},
        };
        QCOMPARE(dns.value(u"servers").toArray(), expectedServers);
        QCOMPARE(dns.value(u"strategy").toString(), QStringLiteral("ipv4_only"));
        QCOMPARE(dns.value(u"independent_cache"), QJsonValue(true));
        QCOMPARE(dns.value(u"final").toString(), QStringLiteral("google"));
        QCOMPARE(dns.value(u"rules").toArray(),
            (QJsonArray {QJsonObject {
                {u"rule_set"_qs, QJsonArray {u"geosite-cn"_qs, u"geosite-geolocation-cn"_qs}},
                {u"server"_qs, u"alibaba"_qs}}}));

        QCOMPARE(config.value(u"experimental").toObject(),
            (QJsonObject {{u"cache_file"_qs, QJsonObject {{u"enabled"_qs, false}}},
                {u"clash_api"_qs,
                    QJsonObject {{u"external_controller"_qs, u"127.0.0.1:24601"_qs},
                        {u"secret"_qs, u"s3cret"_qs}}}}));
        // Without a controller address there is no clash_api block at all, only the cache setting.
        QCOMPARE(buildWith(ProxyConfigOptions(), QString()).value(u"experimental").toObject(),
            (QJsonObject {{u"cache_file"_qs, QJsonObject {{u"enabled"_qs, false}}}}));
    }

    void emptySelectorTagStillDetours()
    {
        const ConfigCases::Proxies proxies = ConfigCases::sampleProxies();
        // An empty selector tag is passed through unchanged, so the detour key stays present with
        // an empty value rather than being dropped.
        const QJsonObject config = buildConfig(proxies.outbounds, proxies.tags, QString(),
            QString(), QString(), false, QString(), 1080, ProxyConfigOptions());
        const QJsonArray servers = config.value(u"dns").toObject().value(u"servers").toArray();
        QCOMPARE(servers.at(0).toObject().value(u"detour"), QJsonValue(QString()));
        QCOMPARE(servers.at(1).toObject().value(u"detour"), QJsonValue(QString()));
        QVERIFY(!servers.at(2).toObject().contains(u"detour"));
    }

    void ipv6Switch_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("missing");
        QTest::addColumn<bool>("available");
        // The file must hold 0, optionally surrounded by whitespace; "1", empty content, "00" and
        // a missing file all leave IPv6 unavailable.
        QTest::newRow("0 and a line break") << QByteArray("0\n") << false << true;
        QTest::newRow("0 between blanks") << QByteArray(" 0 \n") << false << true;
        QTest::newRow("1") << QByteArray("1\n") << false << false;
        QTest::newRow("empty") << QByteArray() << false << false;
        QTest::newRow("00") << QByteArray("00") << false << false;
        QTest::newRow("missing file") << QByteArray() << true << false;
    }

    void ipv6Switch()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, missing);
        QFETCH(bool, available);
        ConfigCases::setIpv6Switch(m_fixtures, content);
        // The file is written first and then removed, so the environment variable points at a path
        // that does not exist.
        if (missing)
            QVERIFY(QFile::remove(m_fixtures.filePath(QStringLiteral("disable_ipv6"))));
        QCOMPARE(ipv6Available(), available);

        // With TUN on, the first inbound is the tun one; its address list shows whether the IPv6
        // range was added.
        const QJsonArray addresses = buildWith(ProxyConfigOptions(), QString(), true)
                                         .value(u"inbounds")
                                         .toArray()
                                         .first()
                                         .toObject()
                                         .value(u"address")
                                         .toArray();
        QCOMPARE(addresses.size(), available ? 2 : 1);
        const QStringList expected = available
            ? QStringList()
            : QStringList {u"[Config] IPv6 is disabled on this system; TUN is IPv4-only"_qs};
        // Only the IPv4-only case logs, exactly one line.
        QCOMPARE(m_log.take(), expected);
    }

    void failures()
    {
        const ConfigCases::Proxies proxies = ConfigCases::sampleProxies();
        // An empty tag list makes the build fail with an empty object and the single log line
        // below.
        QCOMPARE(buildConfig(proxies.outbounds, {}, QString(), QString(), u"proxy"_qs, false,
                     QString(), 1080, ProxyConfigOptions()),
            QJsonObject());
        QCOMPARE(m_log.take(), QStringList {u"No valid configurations found"_qs});
        // A default route absent from the tags fails at the outbound stage, which logs both the
        // specific and the general message.
        QCOMPARE(buildConfig(proxies.outbounds, proxies.tags, QString(), QString(), u"proxy"_qs,
                     false, u"not a route"_qs, 1080, ProxyConfigOptions()),
            QJsonObject());
        QCOMPARE(m_log.take(),
            (QStringList {u"Selector default is not present in outbound tags:not a route"_qs,
                u"Failed to create outbounds"_qs}));

        // Rule use with a data directory where the rule sets cannot go.
        const QString dataRoot = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
        // Clears any rules directory left from an earlier run so that the file below can take its
        // place.
        QDir(dataRoot + QStringLiteral("/rules")).removeRecursively();
        QVERIFY(QDir().mkpath(dataRoot));
        // A plain file at the rules path prevents creating the directory, forcing the rule-set
        // step to fail.
        QFile blocker(dataRoot + QStringLiteral("/rules"));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        // Removes the file even when a QCOMPARE below returns early, so later runs and tests find
        // the path free.
        const auto unblock = qScopeGuard([&blocker] { blocker.remove(); });
        ProxyConfigOptions options;
        options.noRules = false;
        QCOMPARE(buildWith(options, QString()), QJsonObject());
        QCOMPARE(m_log.take(),
            (QStringList {u"[Config] Failed to create rule directory:"_qs + dataRoot + u"/rules"_qs,
                u"Failed to prepare routing rules"_qs}));
    }

    void secretsAreRegistered()
    {
        const ConfigCases::Proxies proxies = ConfigCases::sampleProxies();
        // The build must succeed, because registration of the secrets happens as a side effect of
        // it.
        QVERIFY(!buildConfig(proxies.outbounds, proxies.tags, u"127.0.0.1:24601"_qs,
            u"c0ntr0ller-s3cret"_qs, u"proxy"_qs, false, QString(), 1080, ProxyConfigOptions())
                     .isEmpty());
        // The controller secret, the second link's user id and the hy2 password must each be
        // masked by log redaction after one build.
        for (const char *secret :
            {"c0ntr0ller-s3cret", "bf000d23-0752-40b4-affe-68f7707a9662", "p4ss"}) {
            const QString line =
                QStringLiteral("value ") + QString::fromLatin1(secret) + u" end"_qs;
            QVERIFY2(!redactLogText(line).contains(QString::fromLatin1(secret)), secret);
        }
    }

    void followsThePreferences()
    {
        // The service's call reads the preferences anew every time.
        ConfigCases::setIpv6Switch(m_fixtures, "0");
        // The "0" written above keeps IPv6 available, so the TUN shapes below list both address
        // ranges.
        const ConfigCases::Proxies proxies = ConfigCases::sampleProxies();
        // No options argument is passed, so the builder takes lanProxy and noRules from AppConfig
        // on every call.
        const auto build = [&](bool tun) {
            return ConfigCases::shapeOf(buildConfig(proxies.outbounds, proxies.tags, QString(),
                QString(), u"proxy"_qs, tun, QString(), 1080));
        };
        AppConfig::instance()->setNoRules(true);
        AppConfig::instance()->setLanProxy(false);
        QCOMPARE(build(false), u"mixed@127.0.0.1:1080 guard=0 rules=6 ruleSets=0 dnsRules=0"_qs);
        QCOMPARE(build(true),
            u"tun[172.19.0.1/30,fdfe:dcba:9876::1/126] guard=0 rules=6 ruleSets=0 dnsRules=0"_qs);

        AppConfig::instance()->setLanProxy(true);
        AppConfig::instance()->setNoRules(false);
        // After the two setters the same call gives the LAN and rules shape: 6 + 2 + 1 = 9 rules
        // and the guard.
        QCOMPARE(build(false), u"mixed@0.0.0.0:1080 guard=1 rules=9 ruleSets=4 dnsRules=1"_qs);
        QCOMPARE(build(true),
            u"tun[172.19.0.1/30,fdfe:dcba:9876::1/126]+mixed@0.0.0.0:1080 guard=1 rules=9 ruleSets=4 dnsRules=1"_qs);
    }
};

QTEST_GUILESS_MAIN(TestConfigBuilder)
#include "tst_configbuilder.moc"
