#include "appConfig.h"
#include "subscription/subscription.h"
#include "subscription/subscriptionHandler.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QStandardPaths>
#include <QTest>

// Subscription documents: the lenient Base64 decoder and the reading of a
// whole document into a configuration.
class TestSubscriptionDocuments : public QObject {
    Q_OBJECT

private:
    QString m_dataRoot;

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
        QTest::newRow("carriage returns and blank lines") << QStringLiteral("\r\n\r\n");
    }

    void documentWithRefusedAndSkippedLines()
    {
        QFETCH(QString, separator);
        QStringList lines = threeGoodLinks();
        lines.insert(1, QStringLiteral("vmess://eyJhZGQiOiIxLjIuMy40In0="));
        lines.append(QStringLiteral("Remaining traffic: 10 GB"));

        QJsonObject config;
        QVERIFY(configFromSubscriptionContent(
            document(lines, separator.toLatin1().constData()), &config));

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
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("plain links, not Base64") << threeGoodLinks().join(u'\n').toUtf8();
        QTest::newRow("only refused links") << document({u"trojan://pw@198.51.100.1:443"_qs,
            u"socks5://198.51.100.1:1080"_qs, u"://198.51.100.1"_qs, u"VMESS://abc"_qs});
    }

    void documentsWithoutUsableLinks()
    {
        QFETCH(QByteArray, content);
        QJsonObject config {{u"kept"_qs, true}};
        QVERIFY(!configFromSubscriptionContent(content, &config));
        QCOMPARE(config, (QJsonObject {{u"kept"_qs, true}}));
    }

    void refreshDoesNotNeedWritableRuleSets()
    {
        // A data directory where the rule sets cannot be written must not
        // fail a subscription refresh; only a connection start publishes them.
        AppConfig::instance()->setNoRules(false);
        QDir(m_dataRoot).removeRecursively();
        QVERIFY(QDir().mkpath(m_dataRoot));
        QFile blocker(m_dataRoot + QStringLiteral("/rules"));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();

        QJsonObject config;
        QVERIFY(configFromSubscriptionContent(document(threeGoodLinks()), &config));
        QCOMPARE(config.value(u"route").toObject().value(u"rule_set").toArray().size(), 4);
        QVERIFY(QFileInfo(blocker.fileName()).isFile());
        QCOMPARE(extractProxyOutbounds(config).tags.size(), 3);

        QVERIFY(blocker.remove());
        AppConfig::instance()->setNoRules(true);
    }
};

QTEST_GUILESS_MAIN(TestSubscriptionDocuments)
#include "tst_subscriptiondocuments.moc"
