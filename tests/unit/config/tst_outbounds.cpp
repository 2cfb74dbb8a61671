/*
 * Table-driven checks of the outbound-list builder: each createOutbounds row feeds a JSON proxy
 * array, a separate tag list, a selector tag and a default tag, then compares the whole returned
 * array and the captured log lines with expected values. Expected arrays are parsed from raw JSON
 * text and compared as QJsonArray equality, so whitespace and key order inside objects do not
 * matter, but element order does. A separate case calls the selector builder directly for a tag
 * list holding an empty tag. init drains the log before every case, so each comparison sees only
 * the lines that case produced.
 */
#include "appLog.h"
#include "config/outbounds.h"
#include "logger/logRedaction.h"

#include <QJsonDocument>
#include <QTest>

// The outbound list: proxies, then the selector, then "direct"; duplicates by
// tag replaced in place; TLS normalised; fast open dropped.
class TestOutbounds : public QObject {
    Q_OBJECT

private:
    // init discards earlier lines with take(), and each case compares a later take() with exactly
    // the lines it expects, so an extra or missing log line fails the case.
    AppLog m_log;

    static QJsonArray jsonArray(const char *text)
    {
        return QJsonDocument::fromJson(QByteArray(text)).array();
    }

    // Single-line JSON text, used only to show got and wanted next to each other when the
    // comparison fails.
    static QString compact(const QJsonArray &array)
    {
        return QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Compact));
    }

private slots:
    // The organization and application names feed Qt's per-application paths; every test file here
    // sets the same pair.
    void initTestCase()
    {
        QCoreApplication::setOrganizationName(QStringLiteral("korvanta"));
        QCoreApplication::setApplicationName(QStringLiteral("korvanta"));
    }

    void init() { m_log.take(); }

    // Each row gives the proxies as raw JSON, the tag list passed alongside them (kept apart from
    // the tags inside the objects, so rows can make the two disagree), the selector tag, the
    // default tag, the expected array and the expected log lines.
    void createOutbounds_data()
    {
        QTest::addColumn<QByteArray>("proxies");
        QTest::addColumn<QStringList>("tags");
        QTest::addColumn<QString>("selectorTag");
        QTest::addColumn<QString>("defaultTag");
        QTest::addColumn<QByteArray>("expected");
        QTest::addColumn<QStringList>("logged");

        // With no default given, the selector's default is the first tag, A; the selector follows
        // the proxies and direct comes last.
        QTest::newRow("empty default starts on the first tag")
            << QByteArray(R"([{"type":"vless","tag":"A"},{"type":"shadowsocks","tag":"B"}])")
            << QStringList {u"A"_qs, u"B"_qs} << u"proxy"_qs << QString()
            << QByteArray(R"([{"type":"vless","tag":"A"},{"type":"shadowsocks","tag":"B"},
                {"type":"selector","tag":"proxy","outbounds":["A","B"],"default":"A"},
                {"type":"direct","tag":"direct"}])")
            << QStringList();
        QTest::newRow("chosen default")
            << QByteArray(R"([{"type":"vless","tag":"A"},{"type":"vless","tag":"B"}])")
            << QStringList {u"A"_qs, u"B"_qs} << u"proxy"_qs << u"B"_qs
            << QByteArray(R"([{"type":"vless","tag":"A"},{"type":"vless","tag":"B"},
                {"type":"selector","tag":"proxy","outbounds":["A","B"],"default":"B"},
                {"type":"direct","tag":"direct"}])")
            << QStringList();
        // A default missing from the tag list aborts the whole build: the result is an empty
        // array, not a list without the selector, and the reason is logged once.
        QTest::newRow("default not among the tags")
            << QByteArray(R"([{"type":"vless","tag":"A"}])") << QStringList {u"A"_qs} << u"proxy"_qs
            << u"Z"_qs << QByteArray("[]")
            << QStringList {u"Selector default is not present in outbound tags:Z"_qs};
        // An empty tag list also gives an empty result, even though the proxy array itself holds
        // an object.
        QTest::newRow("no tags") << QByteArray(R"([{"type":"vless","tag":"A"}])") << QStringList()
                                 << u"proxy"_qs << QString() << QByteArray("[]")
                                 << QStringList {
                                        u"Cannot create selector without outbound tags"_qs};
        // The second A object takes the first one's slot, so B stays second; the selector's
        // outbounds keep the tag list as given, duplicate A included.
        QTest::newRow("second duplicate replaces the first in place")
            << QByteArray(
                   R"([{"type":"vless","tag":"A","server":"first"},{"type":"vless","tag":"B"},
                {"type":"vless","tag":"A","server":"second"}])")
            << QStringList {u"A"_qs, u"B"_qs, u"A"_qs} << u"proxy"_qs << QString()
            << QByteArray(
                   R"([{"type":"vless","tag":"A","server":"second"},{"type":"vless","tag":"B"},
                {"type":"selector","tag":"proxy","outbounds":["A","B","A"],"default":"A"},
                {"type":"direct","tag":"direct"}])")
            << QStringList();
        // Proxies tagged direct and proxy are overwritten in place by the built-in direct and
        // selector objects, so the list shrinks to two entries with direct first; the selector
        // still lists both tags and defaults to the first, direct.
        QTest::newRow("proxies tagged like the selector and direct are replaced")
            << QByteArray(R"([{"type":"vless","tag":"direct"},{"type":"vless","tag":"proxy"}])")
            << QStringList {u"direct"_qs, u"proxy"_qs} << u"proxy"_qs << QString()
            << QByteArray(R"([{"type":"direct","tag":"direct"},
                {"type":"selector","tag":"proxy","outbounds":["direct","proxy"],"default":"direct"}])")
            << QStringList();
        // An empty selector tag still yields a selector object whose tag is the empty string; it
        // is not dropped.
        QTest::newRow("empty selector tag, as for documents")
            << QByteArray(R"([{"type":"vless","tag":"A"}])") << QStringList {u"A"_qs} << QString()
            << QString() << QByteArray(R"([{"type":"vless","tag":"A"},
                {"type":"selector","tag":"","outbounds":["A"],"default":"A"},
                {"type":"direct","tag":"direct"}])")
            << QStringList();
        // tcp_fast_open is removed whether true or false; only the TLS block carrying reality
        // gains a utls entry, while plain TLS in B and the TLS-less C stay as they are.
        QTest::newRow("fast open removed, reality gets utls, other tls untouched")
            << QByteArray(R"([{"type":"vless","tag":"A","tcp_fast_open":true,
                    "tls":{"enabled":true,"reality":{"enabled":true}}},
                {"type":"vless","tag":"B","tcp_fast_open":false,"tls":{"enabled":true,"server_name":"b"}},
                {"type":"shadowsocks","tag":"C"}])")
            << QStringList {u"A"_qs, u"B"_qs, u"C"_qs} << u"proxy"_qs << QString()
            << QByteArray(R"([{"type":"vless","tag":"A",
                    "tls":{"enabled":true,"reality":{"enabled":true},"utls":{"enabled":true,"fingerprint":"chrome"}}},
                {"type":"vless","tag":"B","tls":{"enabled":true,"server_name":"b"}},
                {"type":"shadowsocks","tag":"C"},
                {"type":"selector","tag":"proxy","outbounds":["A","B","C"],"default":"A"},
                {"type":"direct","tag":"direct"}])")
            << QStringList();
        // The 42 keeps its position and becomes {}, while the tag list, naming only A, still
        // decides the selector's outbounds.
        QTest::newRow("a non-object element becomes an empty object")
            << QByteArray(R"([42,{"type":"vless","tag":"A"}])") << QStringList {u"A"_qs}
            << u"proxy"_qs << QString() << QByteArray(R"([{},{"type":"vless","tag":"A"},
                {"type":"selector","tag":"proxy","outbounds":["A"],"default":"A"},
                {"type":"direct","tag":"direct"}])")
            << QStringList();
    }

    void createOutbounds()
    {
        QFETCH(QByteArray, proxies);
        QFETCH(QStringList, tags);
        QFETCH(QString, selectorTag);
        QFETCH(QString, defaultTag);
        QFETCH(QByteArray, expected);
        QFETCH(QStringList, logged);

        // The leading :: reaches the function under test; unqualified, the name would resolve to
        // this slot itself.
        const QJsonArray result = ::createOutbounds(
            QJsonDocument::fromJson(proxies).array(), tags, selectorTag, defaultTag);
        const QJsonArray wanted = QJsonDocument::fromJson(expected).array();
        // On a mismatch the message prints both arrays in compact form, one under the other.
        QVERIFY2(result == wanted,
            qPrintable(
                QStringLiteral("\n   got: %1\nwanted: %2").arg(compact(result), compact(wanted))));
        QCOMPARE(m_log.take(), logged);
    }

    // The default passed is empty, so the first tag would be the default, but that tag is empty
    // too; the outbounds keep the empty string in first place.
    void selectorWithEmptyTagAmongTags()
    {
        // A document link may carry an empty tag; the selector then has no default.
        const QJsonObject selector = createSelector({QString(), u"B"_qs}, u"proxy"_qs, QString());
        QCOMPARE(selector.value(u"outbounds").toArray(), (QJsonArray {QString(), u"B"_qs}));
        QVERIFY(!selector.contains(u"default"));
    }
};

// Runs the slots under a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestOutbounds)
#include "tst_outbounds.moc"
