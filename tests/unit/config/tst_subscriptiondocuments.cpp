#include "appConfig.h"
#include "appLog.h"
#include "coreProcess/coreJson.h"
#include "coreProcess/corePolicy.h"
#include "largeSubscription.h"
#include "service/nativeCore.h"
#include "subscription/subscription.h"
#include "subscription/subscriptionHandler.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTest>

// Subscription documents: the lenient Base64 decoder and the reading of a
// whole document into a configuration.
class TestSubscriptionDocuments : public QObject {
    Q_OBJECT

private:
    QString m_dataRoot;
    AppLog m_log;

    static QByteArray document(const QStringList &lines, const char *separator = "\n")
    {
        return lines.join(QString::fromLatin1(separator)).toUtf8().toBase64();
    }

    static QStringList threeGoodLinks()
    {
        return {
            QStringLiteral("vless://id-1@198.51.100.1:443?security=tls&sni=a.example#JP%20Tokyo"),
            QStringLiteral("ss://YWVzLTI1Ni1nY206c2VjcmV0@198.51.100.2:8388#HK"),
            QStringLiteral("hy2://p4ss@198.51.100.3:443#DE"),
        };
    }

private slots:
    void initTestCase()
    {
        QCoreApplication::setOrganizationName(QStringLiteral("korvanta"));
        QCoreApplication::setApplicationName(QStringLiteral("korvanta"));
        m_dataRoot = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    }

    void init() { m_log.take(); }

    void decodeBase64Lenient_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QByteArray>("output");
        QTest::newRow("empty") << QByteArray() << QByteArray();
        QTest::newRow("split over lines") << QByteArray("Y\r\nW\nJ j") << QByteArray("abc");
        QTest::newRow("padding ends decoding") << QByteArray("YQ==YWJj") << QByteArray("a");
        QTest::newRow("leftover bits dropped") << QByteArray("YWJjZA") << QByteArray("abcd");
        QTest::newRow("URL-safe letters skipped") << QByteArray("-_YWJj") << QByteArray("abc");
        QTest::newRow("nothing of the alphabet") << QByteArray("!!::..") << QByteArray();
        QTest::newRow("high bytes skipped") << QByteArray("\xff\x80YWJj") << QByteArray("abc");
    }

    void decodeBase64Lenient()
    {
        QFETCH(QByteArray, input);
        QFETCH(QByteArray, output);
        const std::string decoded = ::decodeBase64Lenient(input.toStdString());
        QCOMPARE(QByteArray::fromStdString(decoded), output);
    }

    void documentWithRefusedAndSkippedLines_data()
    {
        QTest::addColumn<QString>("separator");
        QTest::newRow("line feeds") << QStringLiteral("\n");
        QTest::newRow("carriage returns") << QStringLiteral("\r\n");
        QTest::newRow("empty lines are not counted") << QStringLiteral("\n\n");
    }

    void documentWithRefusedAndSkippedLines()
    {
        QFETCH(QString, separator);
        QStringList lines = threeGoodLinks();
        lines.insert(1, QStringLiteral("vmess://eyJhZGQiOiIxLjIuMy40In0="));
        lines.append(QStringLiteral("Remaining traffic: 10 GB"));
        const QByteArray content = document(lines, separator.toLatin1().constData());

        QJsonObject config;
        QVERIFY(configFromSubscriptionContent(content, &config));
        QCOMPARE(m_log.take(),
            (QStringList {
                u"[Subscription][Parse]: code=invalid_proxy_uri scheme=vmess "
                u"reason=unsupported_protocol"_qs,
                QStringLiteral("[Subscription][Parse]: inputBytes=%1 parsedEntries=3 "
                               "rejectedEntries=1 skippedEntries=1")
                    .arg(content.size()),
            }));

        const QJsonArray outbounds = config.value(u"outbounds").toArray();
        QCOMPARE(outbounds.size(), 5);
        const QJsonObject selector = outbounds.at(3).toObject();
        QCOMPARE(selector.value(u"type").toString(), QStringLiteral("selector"));
        QCOMPARE(selector.value(u"tag").toString(), QString());
        QCOMPARE(selector.value(u"default").toString(), QStringLiteral("JP Tokyo"));

        const SubscriptionOutbounds proxies = extractProxyOutbounds(config);
        QCOMPARE(proxies.tags, (QStringList {u"JP Tokyo"_qs, u"HK"_qs, u"DE"_qs}));
        QCOMPARE(proxies.outbounds.size(), 3);
    }

    void documentsWithoutUsableLinks_data()
    {
        QTest::addColumn<QByteArray>("content");
        // Each refused line's scheme name and reason word, as logged.
        QTest::addColumn<QStringList>("refusedSchemes");
        QTest::addColumn<int>("skipped");
        QTest::newRow("empty") << QByteArray() << QStringList() << 0;
        QTest::newRow("plain links, not Base64")
            << threeGoodLinks().join(u'\n').toUtf8() << QStringList() << 1;
        QTest::newRow("only refused links")
            << document({u"trojan://pw@198.51.100.1:443"_qs, u"socks5://198.51.100.1:1080"_qs,
                   u"://198.51.100.1"_qs, u"VMESS://abc"_qs, u"Hy2://@198.51.100.1:443"_qs})
            << QStringList {u"trojan reason=unsupported_protocol"_qs,
                   u"unsupported reason=unsupported_protocol"_qs,
                   u"unsupported reason=unsupported_protocol"_qs,
                   u"vmess reason=unsupported_protocol"_qs, u"hy2 reason=missing_credentials"_qs}
            << 0;
    }

    void documentsWithoutUsableLinks()
    {
        QFETCH(QByteArray, content);
        QFETCH(QStringList, refusedSchemes);
        QFETCH(int, skipped);

        QJsonObject config {{u"kept"_qs, true}};
        QVERIFY(!configFromSubscriptionContent(content, &config));
        QCOMPARE(config, (QJsonObject {{u"kept"_qs, true}}));

        QStringList expected;
        for (const QString &scheme : refusedSchemes)
            expected.append(u"[Subscription][Parse]: code=invalid_proxy_uri scheme="_qs + scheme);
        expected.append(QStringLiteral("[Subscription][Parse]: inputBytes=%1 parsedEntries=0 "
                                       "rejectedEntries=%2 skippedEntries=%3")
                            .arg(content.size())
                            .arg(refusedSchemes.size())
                            .arg(skipped));
        expected.append(u"[Subscription][Parse]: code=no_valid_proxy_entries"_qs);
        QCOMPARE(m_log.take(), expected);
    }

    // One link cannot stop every connect of its subscription: a link over
    // what one link may carry is left out like any bad link, and the core
    // process takes the rest whole. Only a subscription of really many
    // routes does not fit, and the connection service says so (too many
    // routes): hundreds of the longest routes a link can be.
    void aLinkOverTheBoundsLeavesTheRest_data()
    {
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<int>("refused");
        QTest::addColumn<int>("routes");
        QTest::addColumn<bool>("taken");
        const QString alpn = QStringLiteral("vless://u@a.example:443?security=tls&alpn=");
        QTest::newRow("a link of 319,900 ALPN commas")
            << threeGoodLinks() + QStringList {alpn + QString(319900, u',')} << 1 << 3 << true;
        QTest::newRow("two links of 200,000 ALPN commas")
            << threeGoodLinks() + QStringList(2, alpn + QString(200000, u',')) << 2 << 3 << true;

        using LargeSubscription::Kind;
        const qsizetype fitting = LargeSubscription::largestFittingCount(Kind::Longest);
        QStringList longest;
        for (qsizetype i = 0; i <= fitting; ++i)
            longest.append(LargeSubscription::smallestRouteLink(i, Kind::Longest));
        QTest::newRow("the most of the longest routes that fit")
            << longest.mid(0, fitting) << 0 << int(fitting) << true;
        QTest::newRow("one of the longest routes more")
            << longest << 0 << int(fitting + 1) << false;
    }
    void aLinkOverTheBoundsLeavesTheRest()
    {
        QFETCH(QStringList, lines);
        QFETCH(int, refused);
        QFETCH(int, routes);
        QFETCH(bool, taken);

        QJsonObject parsed;
        QVERIFY(configFromSubscriptionContent(document(lines), &parsed));
        QCOMPARE(m_log.take().count(u"[Subscription][Parse]: code=invalid_proxy_uri scheme=vless "
                                    u"reason=link_too_long"_qs),
            refused);
        const SubscriptionOutbounds proxies = extractProxyOutbounds(parsed);
        QCOMPARE(proxies.tags.size(), routes);

        // The configuration the connection service starts them with.
        const QJsonObject config = LargeSubscription::configFor({proxies.outbounds, proxies.tags});
        const QByteArray json = QJsonDocument(config).toJson(QJsonDocument::Compact);
        QCOMPARE(coreTakesConfig(config, json), taken);
        if (taken) {
            CoreJson::Value value;
            std::string error;
            QVERIFY2(CoreJson::parse(json.toStdString(), &value, &error), error.c_str());
            QCOMPARE(QString::fromStdString(CorePolicy::refusal(value)), QString());
        }
    }

    void refreshDoesNotNeedWritableRuleSets()
    {
        // A data directory where the rule sets cannot be written must not
        // fail a subscription refresh; only a connection start publishes them.
        QDir(m_dataRoot + QStringLiteral("/rules")).removeRecursively();
        QVERIFY(QDir().mkpath(m_dataRoot));
        QFile blocker(m_dataRoot + QStringLiteral("/rules"));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        AppConfig::instance()->setNoRules(false);
        const auto restore = qScopeGuard([&blocker] {
            blocker.remove();
            AppConfig::instance()->setNoRules(true);
        });

        QJsonObject config;
        QVERIFY(configFromSubscriptionContent(document(threeGoodLinks()), &config));
        QCOMPARE(config.value(u"route").toObject().value(u"rule_set").toArray().size(), 4);
        QVERIFY(QFileInfo(blocker.fileName()).isFile());
        QCOMPARE(extractProxyOutbounds(config).tags.size(), 3);
    }
};

QTEST_GUILESS_MAIN(TestSubscriptionDocuments)
#include "tst_subscriptiondocuments.moc"
