#include "subscription/subscriptionHandler.h"

#include <QJsonDocument>
#include <QSignalSpy>
#include <QTest>

// The per-subscription store of proxy outbounds and the extraction of the
// proxies from a configuration.
class TestSubscriptionHandler : public QObject {
    Q_OBJECT

private:
    static SubscriptionOutbounds record(const QString &tag)
    {
        return {QJsonArray {QJsonObject {{u"type"_qs, u"vless"_qs}, {u"tag"_qs, tag}}}, {tag}};
    }

private slots:
    void init() { SubscriptionHandler::instance()->clear(); }

    void extractProxyOutbounds_data()
    {
        QTest::addColumn<QByteArray>("config");
        QTest::addColumn<QByteArray>("outbounds");
        QTest::addColumn<QStringList>("tags");

        QTest::newRow("configuration of a document")
            << QByteArray(
                   R"({"outbounds":[{"type":"vless","tag":"A"},{"type":"hysteria2","tag":"B"},
                {"type":"selector","tag":"","outbounds":["A","B"],"default":"A"},{"type":"direct","tag":"direct"}]})")
            << QByteArray(R"([{"type":"vless","tag":"A"},{"type":"hysteria2","tag":"B"}])")
            << QStringList {u"A"_qs, u"B"_qs};
        QTest::newRow("non-proxy types in any case")
            << QByteArray(R"({"outbounds":[{"type":"Direct","tag":"d"},{"type":"DNS","tag":"n"},
                {"type":"URLTest","tag":"u"},{"type":"block","tag":"b"},{"type":"shadowsocks","tag":"S"}]})")
            << QByteArray(R"([{"type":"shadowsocks","tag":"S"}])") << QStringList {u"S"_qs};
        QTest::newRow("repeated and empty tags kept as outbounds only once as tags")
            << QByteArray(
                   R"({"outbounds":[{"type":"vless","tag":"A"},{"type":"vless"},{"type":"vless","tag":"A"},
                7,"text",{"tag":"T"}]})")
            << QByteArray(
                   R"([{"type":"vless","tag":"A"},{"type":"vless"},{"type":"vless","tag":"A"},{"tag":"T"}])")
            << QStringList {u"A"_qs, u"T"_qs};
        QTest::newRow("no outbounds")
            << QByteArray(R"({"route":{}})") << QByteArray("[]") << QStringList();
        QTest::newRow("outbounds not an array")
            << QByteArray(R"({"outbounds":{"type":"vless","tag":"A"}})") << QByteArray("[]")
            << QStringList();
    }

    void extractProxyOutbounds()
    {
        QFETCH(QByteArray, config);
        QFETCH(QByteArray, outbounds);
        QFETCH(QStringList, tags);
        const SubscriptionOutbounds result =
            ::extractProxyOutbounds(QJsonDocument::fromJson(config).object());
        QCOMPARE(result.outbounds, QJsonDocument::fromJson(outbounds).array());
        QCOMPARE(result.tags, tags);
    }

    void lookupIsExact()
    {
        SubscriptionHandler *store = SubscriptionHandler::instance();
        const QString url = QStringLiteral("https://panel.example/api/subscribe?token=abc");
        store->setOutbounds(url, record(u"A"_qs));
        QCOMPARE(store->outboundsFor(url).tags, QStringList {u"A"_qs});
        const SubscriptionOutbounds other = store->outboundsFor(url.toUpper());
        QVERIFY(other.outbounds.isEmpty() && other.tags.isEmpty());
        QVERIFY(store->outboundsFor(QString()).tags.isEmpty());
    }

    void writesAndSignals()
    {
        SubscriptionHandler *store = SubscriptionHandler::instance();
        QSignalSpy changed(store, &SubscriptionHandler::subscriptionNamesChanged);

        store->clear();
        QCOMPARE(changed.count(), 0);

        store->setOutbounds(u"b"_qs, record(u"B"_qs));
        store->setOutbounds(u"a"_qs, record(u"A"_qs));
        QCOMPARE(changed.count(), 2);
        QCOMPARE(store->subscriptionNames(), (QStringList {u"a"_qs, u"b"_qs}));
        QCOMPARE(store->property("subscriptionNames").toStringList(), store->subscriptionNames());

        store->setOutbounds(u"a"_qs, record(u"A2"_qs));
        QCOMPARE(changed.count(), 3);
        QCOMPARE(store->outboundsFor(u"a"_qs).tags, QStringList {u"A2"_qs});

        store->replaceAll({{u"c"_qs, record(u"C"_qs)}});
        QCOMPARE(changed.count(), 4);
        QCOMPARE(store->subscriptionNames(), QStringList {u"c"_qs});
        QVERIFY(store->outboundsFor(u"a"_qs).tags.isEmpty());

        store->replaceAll({});
        QCOMPARE(changed.count(), 5);
        QVERIFY(store->subscriptionNames().isEmpty());

        store->setOutbounds(u"x"_qs, record(u"X"_qs));
        store->clear();
        QCOMPARE(changed.count(), 7);
        QVERIFY(store->subscriptionNames().isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestSubscriptionHandler)
#include "tst_subscriptionhandler.moc"
