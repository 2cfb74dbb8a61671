/*
 * Holds share-link parsing against the core executable itself. Most cases turn links into outbound
 * JSON, write a configuration into a temporary directory and run the core's check command on it;
 * the WebSocket case instead starts the core with a local mixed inbound and inspects the request
 * it sends to a loopback listener. Two cases share the refused-link table: one proves that the
 * core rejects the raw outbound with the expected message, the other that a subscription mixing
 * that link with good ones keeps the good ones and still yields a configuration the core accepts.
 */
#include "appConfig.h"
#include "appLog.h"
#include "config/config.h"
#include "config/shareLink.h"
#include "loopbackHttpServer.h"
#include "refusedLinks.h"
#include "singBoxPeer.h"
#include "subscription/subscription.h"
#include "subscription/subscriptionHandler.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

namespace {
// User id of the WebSocket case; its bytes are compared later with the start of what the core
// sends.
const QString kUuid = QStringLiteral("bf000d23-0752-40b4-affe-68f7707a9661");
}

// Share links held against the pinned core itself: what the parser refuses,
// the core refuses too, and what the parser accepts, the core runs.
class TestShareLinkCore : public QObject {
    Q_OBJECT

private:
    // Holds config.json, which every check call overwrites.
    QTemporaryDir m_dir;
    AppLog m_log;

    // `sing-box check` of one configuration; its exit code, with its output
    // in *output.
    int check(const QJsonObject &config, QByteArray *output)
    {
        // The same file on every call, Truncate dropping the previous configuration; a write
        // failure ends the whole run with qFatal rather than failing one case.
        const QString path = m_dir.filePath(QStringLiteral("config.json"));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)
            || file.write(QJsonDocument(config).toJson()) < 0)
            qFatal("cannot write %s", qPrintable(path));
        file.close();
        // Returns the exit code of the core's check command; nonzero means the configuration was
        // refused.
        return SingBoxPeer::runCommand({QStringLiteral("check"), QStringLiteral("-c"), path}, output);
    }

    // Text before ://, e.g. vless for a vless link; without :// indexOf gives -1 and left(-1)
    // returns the whole string.
    static QString schemeOf(const QString &link)
    {
        return link.left(link.indexOf(QStringLiteral("://")));
    }

    // One of each kind a provider serves that the core can run, each with the
    // forms this client had to learn: early data in a WebSocket path, 2022
    // keys, the plugin's old name, a Hysteria 2 link without a port.
    static QStringList goodLinks()
    {
        // The order fixes the tags checked later: reality, ws, ss2022, obfs, hy2.
        return {
            QStringLiteral("vless://bf000d23-0752-40b4-affe-68f7707a9661@198.51.100.1:443"
                           "?security=reality&sni=www.example.org"
                           "&pbk=jNXHt1yRo0vDuchQlIP6Z0ZvjT3KtzVI-T4E7RoLJS0&sid=6ba85179"
                           "&flow=xtls-rprx-vision&type=tcp#reality"),
            QStringLiteral("vless://bf000d23-0752-40b4-affe-68f7707a9662@198.51.100.2:443"
                           "?security=tls&sni=cdn.example.com&fp=firefox&type=ws"
                           "&path=%2Fws%3Fed%3D2048&host=cdn.example.com#ws"),
            QStringLiteral("ss://2022-blake3-aes-128-gcm:MTIzNDU2Nzg5MGFiY2RlZg%3D%3D"
                           "@198.51.100.3:8388#ss2022"),
            QStringLiteral("ss://YWVzLTI1Ni1nY206c2VjcmV0@198.51.100.4:8388/"
                           "?plugin=simple-obfs%3Bobfs%3Dhttp%3Bobfs-host%3Dexample.com#obfs"),
            QStringLiteral("hy2://p4ss@198.51.100.5/?sni=h.example&obfs=salamander"
                           "&obfs-password=ob#hy2"),
        };
    }

private slots:
    void initTestCase()
    {
        QCoreApplication::setOrganizationName(QStringLiteral("korvanta"));
        QCoreApplication::setApplicationName(QStringLiteral("korvanta"));
        QVERIFY(m_dir.isValid());
        AppConfig::instance()->setNoRules(true);
    }

    // Rows from the shared table; the columns link, reason and coreSays fetched below come from
    // it.
    void coreRefusesWhatTheParserRefuses_data() { RefusedLinks::addRows(); }

    void coreRefusesWhatTheParserRefuses()
    {
        QFETCH(QString, link);
        QFETCH(QString, coreSays);
        // An empty coreSays marks a link the core takes, so there is no refusal to prove.
        if (coreSays.isEmpty())
            QSKIP("the core takes this outbound: it can just never connect, or it carries more "
                  "than one link may");

        // The outbound the link translates to, before the parser holds it
        // against the core.
        const ProxyProtocol protocol = protocolByScheme().value(schemeOf(link).toLower());
        const ShareLinkBuilder builder = shareLinkBuilders().value(protocol);
        QVERIFY(builder);
        QJsonArray outbounds;
        QStringList tags;
        QString refusal;
        QVERIFY2(builder(shareLinkUrl(link), outbounds, tags, &refusal), qPrintable(refusal));

        QByteArray output;
        // A configuration holding only these outbounds, so any refusal comes from them.
        const int exitCode = check({{QStringLiteral("outbounds"), outbounds}}, &output);
        const QString context = QStringLiteral("%1\n%2\n%3").arg(link,
            QString::fromUtf8(QJsonDocument(outbounds).toJson(QJsonDocument::Compact)),
            QString::fromUtf8(output));
        QVERIFY2(exitCode != 0, qPrintable(context));
        // The core must both fail and print the expected text, so a refusal for an unrelated cause
        // does not pass.
        QVERIFY2(output.contains(coreSays.toUtf8()), qPrintable(context));
    }

    void documentKeepsItsGoodLinks_data() { RefusedLinks::addRows(); }

    void documentKeepsItsGoodLinks()
    {
        QFETCH(QString, link);
        QFETCH(QString, reason);

        // The bad link goes in third, among the good ones, and the whole text is base64-encoded as
        // a subscription body.
        QStringList lines = goodLinks();
        lines.insert(2, link);
        m_log.take();
        QJsonObject document;
        QVERIFY(configFromSubscriptionContent(lines.join(u'\n').toUtf8().toBase64(), &document));
        // The parser logs one refusal line per dropped link, with the scheme lowercased.
        const QString refusedLine =
            QStringLiteral("[Subscription][Parse]: code=invalid_proxy_uri scheme=%1 reason=%2")
                .arg(schemeOf(link).toLower(), reason);
        QVERIFY2(m_log.take().contains(refusedLine), qPrintable(refusedLine));

        const SubscriptionOutbounds proxies = extractProxyOutbounds(document);
        // Only the five good tags remain, in their original order, so dropping the bad link left
        // its neighbours intact.
        QCOMPARE(proxies.tags,
            (QStringList {u"reality"_qs, u"ws"_qs, u"ss2022"_qs, u"obfs"_qs, u"hy2"_qs}));

        // The configuration the connection service would run on them.
        ProxyConfigOptions options;
        // The full configuration built on the five remaining outbounds must pass check with exit
        // code 0, not only the outbounds themselves.
        const QJsonObject config = buildConfig(proxies.outbounds, proxies.tags,
            QStringLiteral("127.0.0.1:24601"), QStringLiteral("s3cret"), QStringLiteral("proxy"),
            false, QStringLiteral("ws"), 1081, options);
        QVERIFY(!config.isEmpty());
        QByteArray output;
        QVERIFY2(check(config, &output) == 0, output.constData());
    }

    // Links at the edges of what the parser accepts, each as the core
    // takes it: its outbound is created (the plugin and its options read).
    void coreTakesTheEdgesTheParserAccepts_data()
    {
        QTest::addColumn<QString>("link");
        // Every row is the same ss link with another plugin value, percent-encoded: %3B is ;, %3D
        // is = and %25 is %.
        const auto row = [](const char *name, const char *plugin) {
            QTest::newRow(name) << QStringLiteral("ss://YWVzLTI1Ni1nY206c2VjcmV0@198.51.100.4:8388"
                                                  "?plugin=%1#edge")
                                       .arg(QString::fromLatin1(plugin));
        };
        row("v2ray-plugin over QUIC, a bare % in the path it ignores",
            "v2ray-plugin%3Bmode%3Dquic%3Btls%3Bpath%3D%25zz");
        // Nineteen characters whose value is just 8.
        row("v2ray-plugin mux zero-padded to 19 digits",
            "v2ray-plugin%3Bmux%3D0000000000000000008");
        // The signed 64-bit limits, 2^63-1 here and -2^63 below.
        row("v2ray-plugin mux, the largest", "v2ray-plugin%3Bmux%3D9223372036854775807");
        row("v2ray-plugin mux, the smallest", "v2ray-plugin%3Bmux%3D-9223372036854775808");
        // A plugin value of a single ; gives an empty plugin name and no options.
        row("no plugin named, no options", ";");
    }
    void coreTakesTheEdgesTheParserAccepts()
    {
        QFETCH(QString, link);
        QJsonArray outbounds;
        QStringList tags;
        QString refusal;
        // The full parser, refusal checks included, unlike the bare builder above; the link must
        // pass it and then the check.
        QVERIFY2(parseShareLink(shareLinkUrl(link), outbounds, tags, schemeOf(link), &refusal),
            qPrintable(refusal));
        QByteArray output;
        QVERIFY2(check({{QStringLiteral("outbounds"), outbounds}}, &output) == 0,
            qPrintable(link + u'\n'
                + QString::fromUtf8(QJsonDocument(outbounds).toJson(QJsonDocument::Compact))
                + u'\n' + QString::fromUtf8(output)));
    }

    void webSocketEarlyData_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("requestLine");
        QTest::addColumn<bool>("early");
        // ed=2048 in the path's query turns early data on; the request line must show the path
        // without that query, a bare / included.
        QTest::newRow("early data") << QStringLiteral("%2Fws%3Fed%3D2048")
                                    << QByteArray("GET /ws HTTP/1.1") << true;
        QTest::newRow("early data on the root path")
            << QStringLiteral("%2F%3Fed%3D2048") << QByteArray("GET / HTTP/1.1") << true;
        QTest::newRow("no early data") << QStringLiteral("%2Fws") << QByteArray("GET /ws HTTP/1.1")
                                       << false;
    }

    // What the core really sends for a WebSocket link: the request line and
    // the headers, as a listener on loopback receives them.
    void webSocketEarlyData()
    {
        QFETCH(QString, path);
        QFETCH(QByteArray, requestLine);
        QFETCH(bool, early);

        // Plays the WebSocket server on loopback and records each request head it receives.
        LoopbackHttpServer listener;
        QVERIFY(listener.listen());
        // The link points at the listener's port, so the core's upgrade request reaches it.
        const QString link =
            QStringLiteral("vless://%1@127.0.0.1:%2?type=ws&path=%3&host=ws.example#ws")
                .arg(kUuid)
                .arg(listener.port())
                .arg(path);
        QJsonArray outbounds;
        QStringList tags;
        QVERIFY(parseShareLink(shareLinkUrl(link), outbounds, tags, schemeOf(link)));

        // The core's mixed inbound listens here; the test speaks to it as an HTTP proxy.
        const quint16 mixedPort = freeLoopbackPort();
        QVERIFY(mixedPort != 0);
        const QJsonObject config {
            {QStringLiteral("log"), QJsonObject {{QStringLiteral("level"), QStringLiteral("info")}}},
            {QStringLiteral("inbounds"),
                QJsonArray {QJsonObject {{QStringLiteral("type"), QStringLiteral("mixed")},
                    {QStringLiteral("tag"), QStringLiteral("mixed-in")},
                    {QStringLiteral("listen"), QStringLiteral("127.0.0.1")},
                    {QStringLiteral("listen_port"), mixedPort}}}},
            {QStringLiteral("outbounds"), outbounds},
        };
        SingBoxPeer core;
        QString error;
        QVERIFY2(core.run(config, &error), qPrintable(error));

        // A tunnel through the core to anywhere; the first bytes written
        // into it are what early data carries.
        QTcpSocket client;
        client.connectToHost(QHostAddress::LocalHost, mixedPort);
        QVERIFY2(client.waitForConnected(10000), qPrintable(client.errorString()));
        // The target in the documentation range is never reached itself; the outbound carries the
        // tunnel to the listener.
        client.write("CONNECT 192.0.2.1:80 HTTP/1.1\r\nHost: 192.0.2.1:80\r\n\r\n");
        // Waits until the proxy answers or the upgrade has already arrived before writing payload,
        // since with early data the upgrade may wait for the first bytes.
        QTRY_VERIFY_WITH_TIMEOUT(
            client.bytesAvailable() > 0 || !listener.requestHeads().isEmpty(), 10000);
        // With early data, these bytes and the request header travel inside the upgrade's protocol
        // header.
        client.write("hello");
        QTRY_VERIFY_WITH_TIMEOUT(!listener.requestHeads().isEmpty(), 10000);

        const QByteArrayList lines = listener.requestHeads().first().split('\n');
        QCOMPARE(lines.first().trimmed(), requestLine);
        QByteArray protocolHeader;
        bool hostSeen = false;
        // Header lines after the request line; a line without a colon gives index -1, so name and
        // value both become the whole line.
        for (const QByteArray &line : lines.mid(1)) {
            const qsizetype colon = line.indexOf(':');
            const QByteArray name = line.left(colon).trimmed().toLower();
            const QByteArray value = line.mid(colon + 1).trimmed();
            if (name == "sec-websocket-protocol")
                protocolHeader = value;
            // The host parameter of the link must come back as the Host header.
            hostSeen = hostSeen || (name == "host" && value == "ws.example");
        }
        QVERIFY(hostSeen);
        // Without ed in the path, no protocol header may be sent.
        if (!early) {
            QVERIFY2(protocolHeader.isEmpty(), protocolHeader.constData());
            return;
        }
        // The VLESS request (version 0, then the user id) rides with the upgrade.
        const QByteArray carried = QByteArray::fromBase64(protocolHeader,
            QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
        QVERIFY2(carried.startsWith(QByteArray(1, '\0') + QUuid(kUuid).toRfc4122()),
            protocolHeader.constData());
    }
};

QTEST_GUILESS_MAIN(TestShareLinkCore)
#include "tst_sharelinkcore.moc"
