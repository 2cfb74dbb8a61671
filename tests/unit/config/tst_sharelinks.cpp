#include "config/shareLink.h"
#include "configCases.h"
#include "coreProcess/outboundRules.h"
#include "pathTransports.h"
#include "refusedLinks.h"

#include <QJsonDocument>
#include <QRegularExpression>
#include <QTest>

// One table per scheme: each row is a link as a subscription carries it and
// the outbound the core will be given (which the core process accepts), or,
// for a refused link, an empty expectation and the reason word. A "*" tag
// stands for a generated default tag with the row's prefix.
class TestShareLinks : public QObject {
    Q_OBJECT

private:
    static void addColumns()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<QByteArray>("expected");
        QTest::addColumn<QString>("reason");
    }

    static void verifyRow()
    {
        QFETCH(QString, link);
        QFETCH(QByteArray, expected);
        QFETCH(QString, reason);

        // The caller cuts the scheme text off the raw link, as a document reader does.
        const QString scheme = link.left(link.indexOf(QStringLiteral("://")));
        QJsonArray outbounds;
        QStringList tags;
        QString refusal;
        const bool accepted =
            parseShareLink(shareLinkUrl(link), outbounds, tags, scheme, &refusal);

        if (expected.isEmpty()) {
            QVERIFY2(!accepted, qPrintable(link));
            QVERIFY(outbounds.isEmpty());
            QVERIFY(tags.isEmpty());
            QCOMPARE(refusal, reason);
            return;
        }
        QVERIFY2(accepted, qPrintable(link + QStringLiteral(" refused: ") + refusal));
        QCOMPARE(outbounds.size(), 1);
        QCOMPARE(tags.size(), 1);
        // What the parser accepts, the core process starts.
        const QString coreRefusal = ConfigCases::coreRefusal(outbounds, tags);
        QVERIFY2(coreRefusal.isEmpty(),
            qPrintable(link + QStringLiteral("\n refused by the core process: ") + coreRefusal));

        QJsonObject actual = outbounds.first().toObject();
        QCOMPARE(tags.first(), actual.value(QStringLiteral("tag")).toString());
        QJsonObject wanted = QJsonDocument::fromJson(expected).object();
        QVERIFY2(!wanted.isEmpty(), expected.constData());

        const QString wantedTag = wanted.value(QStringLiteral("tag")).toString();
        if (wantedTag.endsWith(u'*')) {
            const QRegularExpression pattern(
                QRegularExpression::anchoredPattern(QRegularExpression::escape(wantedTag.chopped(1))
                    + QStringLiteral("[1-9][0-9]{0,9}|")
                    + QRegularExpression::escape(wantedTag.chopped(1)) + QStringLiteral("0")));
            const QString tag = actual.value(QStringLiteral("tag")).toString();
            QVERIFY2(pattern.match(tag).hasMatch(), qPrintable(tag));
            QVERIFY(tag.mid(wantedTag.size() - 1).toULongLong() <= 0xFFFFFFFFull);
            actual.remove(QStringLiteral("tag"));
            wanted.remove(QStringLiteral("tag"));
        }
        QVERIFY2(actual == wanted,
            qPrintable(
                QStringLiteral("%1\n   got: %2\n wanted: %3")
                    .arg(link,
                        QString::fromUtf8(QJsonDocument(actual).toJson(QJsonDocument::Compact)),
                        QString::fromUtf8(QJsonDocument(wanted).toJson(QJsonDocument::Compact)))));
    }

private slots:
    void vless_data()
    {
        addColumns();
        QTest::newRow("reality without fingerprint gets chrome")
            << QStringLiteral("vless://bf000d23-0752-40b4-affe-68f7707a9661@example.com:443"
                              "?security=reality&sni=www.example.org&pbk="
                              "jNXHt1yRo0vDuchQlIP6Z0ZvjT3KtzVI-T4E7RoLJS0"
                              "&sid=6ba85179&flow=xtls-rprx-vision&type=tcp#JP%20Tokyo%2001")
            << QByteArray(
                   R"({"type":"vless","tag":"JP Tokyo 01","server":"example.com","server_port":443,
                "uuid":"bf000d23-0752-40b4-affe-68f7707a9661","flow":"xtls-rprx-vision","packet_encoding":"xudp",
                "tls":{"enabled":true,"server_name":"www.example.org","utls":{"enabled":true,"fingerprint":"chrome"},
                "reality":{"enabled":true,"public_key":"jNXHt1yRo0vDuchQlIP6Z0ZvjT3KtzVI-T4E7RoLJS0","short_id":"6ba85179"}}})") << QString();
        QTest::newRow("reality keeps a named fingerprint, empty sid left out")
            << QStringLiteral("vless://id@example.com:443?security=reality&fp=firefox"
                              "&pbk=jNXHt1yRo0vDuchQlIP6Z0ZvjT3KtzVI-T4E7RoLJS0&sid=#r")
            << QByteArray(
                   R"({"type":"vless","tag":"r","server":"example.com","server_port":443,"uuid":"id",
                "packet_encoding":"xudp","tls":{"enabled":true,"utls":{"enabled":true,"fingerprint":"firefox"},
                "reality":{"enabled":true,"public_key":"jNXHt1yRo0vDuchQlIP6Z0ZvjT3KtzVI-T4E7RoLJS0"}}})") << QString();
        QTest::newRow("tls with alpn, websocket, percent-encoded query and fast open")
            << QStringLiteral(
                   "vless://"
                   "id@example.com:8443?security=tls&sni=cdn.example.com&alpn=h2,,http%2F1.1"
                   "&fp=safari&type=ws&path=%2Fws%3Fed%3D2048&host=cdn.example.com&tfo=1#%E6%97%A5%"
                   "E6%9C%AC")
            << QByteArray(
                   R"({"type":"vless","tag":"日本","server":"example.com","server_port":8443,"uuid":"id",
                "packet_encoding":"xudp","tcp_fast_open":true,
                "tls":{"enabled":true,"server_name":"cdn.example.com","alpn":["h2","","http/1.1"],
                       "utls":{"enabled":true,"fingerprint":"safari"}},
                "transport":{"type":"ws","path":"/ws","headers":{"Host":"cdn.example.com"},
                             "max_early_data":2048,"early_data_header_name":"Sec-WebSocket-Protocol"}})") << QString();
        QTest::newRow("security other than tls or reality: no tls block despite sni")
            << QStringLiteral("vless://id@example.com:80?security=none&sni=a.example&type=grpc#g")
            << QByteArray(
                   R"({"type":"vless","tag":"g","server":"example.com","server_port":80,"uuid":"id",
                "packet_encoding":"xudp","transport":{"type":"grpc"}})") << QString();
        QTest::newRow("grpc service name, fast open only for 1")
            << QStringLiteral("vless://id@example.com:443?type=grpc&serviceName=svc&tfo=true#g")
            << QByteArray(
                   R"({"type":"vless","tag":"g","server":"example.com","server_port":443,"uuid":"id",
                "packet_encoding":"xudp","transport":{"type":"grpc","service_name":"svc"}})") << QString();
        QTest::newRow("http transport: host as array")
            << QStringLiteral("vless://id@example.com:443?type=http&path=/p&host=h.example#h")
            << QByteArray(
                   R"({"type":"vless","tag":"h","server":"example.com","server_port":443,"uuid":"id",
                "packet_encoding":"xudp","transport":{"type":"http","path":"/p","host":["h.example"]}})") << QString();
        QTest::newRow("httpupgrade transport: host as text")
            << QStringLiteral(
                   "vless://id@example.com:443?type=httpupgrade&path=/u&host=h.example#u")
            << QByteArray(
                   R"({"type":"vless","tag":"u","server":"example.com","server_port":443,"uuid":"id",
                "packet_encoding":"xudp","transport":{"type":"httpupgrade","path":"/u","host":"h.example"}})") << QString();
        QTest::newRow("quic transport")
            << QStringLiteral("vless://id@example.com:443?security=tls&type=quic&path=/ignored#q")
            << QByteArray(
                   R"({"type":"vless","tag":"q","server":"example.com","server_port":443,"uuid":"id",
                "packet_encoding":"xudp","tls":{"enabled":true},"transport":{"type":"quic"}})") << QString();
        QTest::newRow("IPv6 host without brackets in the outbound")
            << QStringLiteral("vless://id@[2001:db8::1]:443?type=tcp#v6")
            << QByteArray(
                   R"({"type":"vless","tag":"v6","server":"2001:db8::1","server_port":443,"uuid":"id",
                "packet_encoding":"xudp"})") << QString();
        QTest::newRow("empty user name accepted, default tag")
            << QStringLiteral("vless://@example.com:443")
            << QByteArray(
                   R"({"type":"vless","tag":"vless-*","server":"example.com","server_port":443,"uuid":"",
                "packet_encoding":"xudp"})") << QString();
        // Qt's URL class reads schemes case-insensitively, as URLs define them.
        QTest::newRow("upper-case scheme reads as vless")
            << QStringLiteral("VLESS://id@example.com:443#up")
            << QByteArray(
                   R"({"type":"vless","tag":"up","server":"example.com","server_port":443,"uuid":"id",
                "packet_encoding":"xudp"})") << QString();
        // Early data rides in the path's query; the core takes it as options.
        QTest::newRow("early data alone leaves the root path")
            << QStringLiteral("vless://id@example.com:80?type=ws&path=%2F%3Fed%3D2560#e")
            << QByteArray(
                   R"({"type":"vless","tag":"e","server":"example.com","server_port":80,"uuid":"id",
                "packet_encoding":"xudp","transport":{"type":"ws","path":"/","max_early_data":2560,
                "early_data_header_name":"Sec-WebSocket-Protocol"}})")
            << QString();
        QTest::newRow("early data beside another query item")
            << QStringLiteral("vless://id@example.com:80?type=ws&path=%2Fws%3Fa%3D1%26ed%3D64#e")
            << QByteArray(
                   R"({"type":"vless","tag":"e","server":"example.com","server_port":80,"uuid":"id",
                "packet_encoding":"xudp","transport":{"type":"ws","path":"/ws?a=1","max_early_data":64,
                "early_data_header_name":"Sec-WebSocket-Protocol"}})")
            << QString();
        QTest::newRow("early data of zero: path cleaned, nothing sent early")
            << QStringLiteral("vless://id@example.com:80?type=ws&path=%2Fws%3Fed%3D0#e")
            << QByteArray(
                   R"({"type":"vless","tag":"e","server":"example.com","server_port":80,"uuid":"id",
                "packet_encoding":"xudp","transport":{"type":"ws","path":"/ws"}})")
            << QString();
        QTest::newRow("ed that is not a size stays in the path")
            << QStringLiteral("vless://id@example.com:80?type=ws&path=%2Fws%3Fed%3Dabc#e")
            << QByteArray(
                   R"({"type":"vless","tag":"e","server":"example.com","server_port":80,"uuid":"id",
                "packet_encoding":"xudp","transport":{"type":"ws","path":"/ws?ed=abc"}})")
            << QString();
        QTest::newRow("raw is plain TCP, encryption none")
            << QStringLiteral(
                   "vless://id@example.com:443?type=raw&headerType=none&encryption=none#t")
            << QByteArray(
                   R"({"type":"vless","tag":"t","server":"example.com","server_port":443,"uuid":"id",
                "packet_encoding":"xudp"})")
            << QString();
        // As long as a link may be, and as many ALPN protocols as it may
        // offer (RefusedLinks has one more of each).
        const QString start = QStringLiteral("vless://id@example.com:443?type=ws&path=%2F");
        const QString path = QString(kMaxShareLinkLength - start.size() - 2, u'a');
        QTest::newRow("as long as a link may be")
            << start + path + QStringLiteral("#l")
            << QStringLiteral(R"({"type":"vless","tag":"l","server":"example.com","server_port":443,
                "uuid":"id","packet_encoding":"xudp","transport":{"type":"ws","path":"/%1"}})")
                   .arg(path)
                   .toUtf8()
            << QString();
        const QStringList protocols(qsizetype(OutboundRules::kMaxAlpnProtocols), u"h2"_qs);
        QTest::newRow("as many ALPN protocols as a link may offer")
            << u"vless://id@example.com:443?security=tls&alpn="_qs + protocols.join(u',')
                + u"#a"_qs
            << QStringLiteral(R"({"type":"vless","tag":"a","server":"example.com","server_port":443,
                "uuid":"id","packet_encoding":"xudp","tls":{"enabled":true,"alpn":["%1"]}})")
                   .arg(protocols.join(u"\",\""_qs))
                   .toUtf8()
            << QString();
        // Transports the core cannot speak would otherwise become plain TCP,
        // which never reaches such a server.
        QTest::newRow("xhttp") << QStringLiteral("vless://id@example.com:443?type=xhttp&path=/x#x")
                               << QByteArray() << QStringLiteral("unsupported_transport");
        QTest::newRow("kcp") << QStringLiteral("vless://id@example.com:443?type=kcp#x")
                             << QByteArray() << QStringLiteral("unsupported_transport");
        QTest::newRow("TCP disguised as HTTP")
            << QStringLiteral("vless://id@example.com:443?type=tcp&headerType=http&host=a.example#x")
            << QByteArray() << QStringLiteral("unsupported_transport");
        QTest::newRow("VLESS encryption")
            << QStringLiteral(
                   "vless://id@example.com:443?encryption=mlkem768x25519plus.native.0rtt.AAAA#x")
            << QByteArray() << QStringLiteral("unsupported_encryption");
        QTest::newRow("missing port") << QStringLiteral("vless://id@example.com#x") << QByteArray() << QStringLiteral("missing_port");
        QTest::newRow("port out of range")
            << QStringLiteral("vless://id@example.com:70000#x") << QByteArray() << QStringLiteral("invalid_url");
        QTest::newRow("unclosed IPv6 bracket")
            << QStringLiteral("vless://id@[2001:db8::1:443#x") << QByteArray() << QStringLiteral("invalid_url");
    }
    void vless() { verifyRow(); }

    void shadowsocks_data()
    {
        addColumns();
        QTest::newRow("standard Base64 without padding")
            << QStringLiteral("ss://YWVzLTI1Ni1nY206c2VjcmV0@198.51.100.7:8388#SS%20One")
            << QByteArray(
                   R"({"type":"shadowsocks","tag":"SS One","server":"198.51.100.7","server_port":8388,
                "method":"aes-256-gcm","password":"secret"})") << QString();
        QTest::newRow("standard Base64 with escaped padding and slash")
            << QStringLiteral("ss://YWVzLTI1Ni1nY206aHVudGVyMj4%2F@198.51.100.7:8388#p")
            << QByteArray(
                   R"({"type":"shadowsocks","tag":"p","server":"198.51.100.7","server_port":8388,
                "method":"aes-256-gcm","password":"hunter2>?"})") << QString();
        QTest::newRow("URL-safe Base64 without padding")
            << QStringLiteral("ss://YWVzLTEyOC1nY206YWJ-Pz4@198.51.100.7:8388#u")
            << QByteArray(
                   R"({"type":"shadowsocks","tag":"u","server":"198.51.100.7","server_port":8388,
                "method":"aes-128-gcm","password":"ab~?>"})") << QString();
        QTest::newRow("URL-safe Base64 with padding")
            << QStringLiteral("ss://YWVzLTI1Ni1nY206aHVudGVyMj4_@198.51.100.7:8388#u")
            << QByteArray(
                   R"({"type":"shadowsocks","tag":"u","server":"198.51.100.7","server_port":8388,
                "method":"aes-256-gcm","password":"hunter2>?"})") << QString();
        QTest::newRow("plain method and percent-encoded password")
            << QStringLiteral(
                   "ss://"
                   "2022-blake3-aes-128-gcm:MTIzNDU2Nzg5MGFiY2RlZg%3D%3D@198.51.100.7:8388#plain")
            << QByteArray(
                   R"({"type":"shadowsocks","tag":"plain","server":"198.51.100.7","server_port":8388,
                "method":"2022-blake3-aes-128-gcm","password":"MTIzNDU2Nzg5MGFiY2RlZg=="})") << QString();
        QTest::newRow("password keeps every colon after the first")
            << QStringLiteral("ss://YWVzLTI1Ni1nY206YTpiOmM=@[2001:db8::7]:8388")
            << QByteArray(
                   R"({"type":"shadowsocks","tag":"ss-*","server":"2001:db8::7","server_port":8388,
                "method":"aes-256-gcm","password":"a:b:c"})") << QString();
        QTest::newRow("plugin with options, second semicolon kept")
            << QStringLiteral("ss://YWVzLTI1Ni1nY206c2VjcmV0@198.51.100.7:8388/"
                              "?plugin=obfs-local%3Bobfs%3Dhttp%3Bobfs-host%3Dexample.com#o")
            << QByteArray(
                   R"({"type":"shadowsocks","tag":"o","server":"198.51.100.7","server_port":8388,
                "method":"aes-256-gcm","password":"secret","plugin":"obfs-local",
                "plugin_opts":"obfs=http;obfs-host=example.com"})")
            << QString();
        QTest::newRow("plugin ending in its only semicolon")
            << QStringLiteral(
                   "ss://YWVzLTI1Ni1nY206c2VjcmV0@198.51.100.7:8388/?plugin=v2ray-plugin%3B#o")
            << QByteArray(
                   R"({"type":"shadowsocks","tag":"o","server":"198.51.100.7","server_port":8388,
                "method":"aes-256-gcm","password":"secret","plugin":"v2ray-plugin","plugin_opts":""})") << QString();
        QTest::newRow("plugin without options")
            << QStringLiteral(
                   "ss://YWVzLTI1Ni1nY206c2VjcmV0@198.51.100.7:8388/?plugin=obfs-local#o")
            << QByteArray(
                   R"({"type":"shadowsocks","tag":"o","server":"198.51.100.7","server_port":8388,
                "method":"aes-256-gcm","password":"secret","plugin":"obfs-local"})") << QString();
        QTest::newRow("simple-obfs is the core's obfs-local")
            << QStringLiteral("ss://YWVzLTI1Ni1nY206c2VjcmV0@198.51.100.7:8388/"
                              "?plugin=simple-obfs%3Bobfs%3Dtls%3Bobfs-host%3Dexample.com#so")
            << QByteArray(
                   R"({"type":"shadowsocks","tag":"so","server":"198.51.100.7","server_port":8388,
                "method":"aes-256-gcm","password":"secret","plugin":"obfs-local",
                "plugin_opts":"obfs=tls;obfs-host=example.com"})")
            << QString();
        // The core reads v2ray-plugin's path only over WebSocket: over QUIC a
        // path it could not set is no reason to refuse the route.
        QTest::newRow("v2ray-plugin over QUIC with a bare % in its path")
            << QStringLiteral("ss://YWVzLTI1Ni1nY206c2VjcmV0@198.51.100.4:8388"
                              "?plugin=v2ray-plugin%3Bmode%3Dquic%3Btls%3Bpath%3D%25zz#q")
            << QByteArray(
                   R"({"type":"shadowsocks","tag":"q","server":"198.51.100.4","server_port":8388,
                "method":"aes-256-gcm","password":"secret","plugin":"v2ray-plugin",
                "plugin_opts":"mode=quic;tls;path=%zz"})")
            << QString();
        QTest::newRow("v2ray-plugin over QUIC with a path ending in %")
            << QStringLiteral("ss://YWVzLTI1Ni1nY206c2VjcmV0@198.51.100.4:8388"
                              "?plugin=v2ray-plugin%3Bmode%3Dquic%3Btls%3Bpath%3D%2Fa%25#q")
            << QByteArray(
                   R"({"type":"shadowsocks","tag":"q","server":"198.51.100.4","server_port":8388,
                "method":"aes-256-gcm","password":"secret","plugin":"v2ray-plugin",
                "plugin_opts":"mode=quic;tls;path=/a%"})")
            << QString();
        // The mux as the core reads it: any number of digits, a sign, leading
        // zeros, as long as the value fits 64 bits.
        QTest::newRow("v2ray-plugin mux zero-padded to 19 digits")
            << QStringLiteral("ss://YWVzLTI1Ni1nY206c2VjcmV0@198.51.100.4:8388"
                              "?plugin=v2ray-plugin%3Bmux%3D0000000000000000008#m")
            << QByteArray(
                   R"({"type":"shadowsocks","tag":"m","server":"198.51.100.4","server_port":8388,
                "method":"aes-256-gcm","password":"secret","plugin":"v2ray-plugin",
                "plugin_opts":"mux=0000000000000000008"})")
            << QString();
        QTest::newRow("v2ray-plugin mux of 19 digits, the largest")
            << QStringLiteral("ss://YWVzLTI1Ni1nY206c2VjcmV0@198.51.100.4:8388"
                              "?plugin=v2ray-plugin%3Bmux%3D9223372036854775807#m")
            << QByteArray(
                   R"({"type":"shadowsocks","tag":"m","server":"198.51.100.4","server_port":8388,
                "method":"aes-256-gcm","password":"secret","plugin":"v2ray-plugin",
                "plugin_opts":"mux=9223372036854775807"})")
            << QString();
        QTest::newRow("v2ray-plugin mux, the smallest")
            << QStringLiteral("ss://YWVzLTI1Ni1nY206c2VjcmV0@198.51.100.4:8388"
                              "?plugin=v2ray-plugin%3Bmux%3D-9223372036854775808#m")
            << QByteArray(
                   R"({"type":"shadowsocks","tag":"m","server":"198.51.100.4","server_port":8388,
                "method":"aes-256-gcm","password":"secret","plugin":"v2ray-plugin",
                "plugin_opts":"mux=-9223372036854775808"})")
            << QString();
        // An empty plugin name with no options: the core dials the server
        // itself, as the link says.
        QTest::newRow("plugin of a lone semicolon")
            << QStringLiteral(
                   "ss://YWVzLTI1Ni1nY206c2VjcmV0@198.51.100.4:8388?plugin=;#n")
            << QByteArray(
                   R"({"type":"shadowsocks","tag":"n","server":"198.51.100.4","server_port":8388,
                "method":"aes-256-gcm","password":"secret","plugin":"","plugin_opts":""})")
            << QString();
        QTest::newRow("2022 identity keys for AES")
            << QStringLiteral("ss://2022-blake3-aes-256-gcm:"
                              "MTIzNDU2Nzg5MGFiY2RlZjEyMzQ1Njc4OTBhYmNkZWY%3D:"
                              "YWJjZGVmMTIzNDU2Nzg5MGFiY2RlZjEyMzQ1Njc4OTA%3D@198.51.100.7:8388#k")
            << QByteArray(
                   R"({"type":"shadowsocks","tag":"k","server":"198.51.100.7","server_port":8388,
                "method":"2022-blake3-aes-256-gcm",
                "password":"MTIzNDU2Nzg5MGFiY2RlZjEyMzQ1Njc4OTBhYmNkZWY=:YWJjZGVmMTIzNDU2Nzg5MGFiY2RlZjEyMzQ1Njc4OTA="})")
            << QString();
        QTest::newRow("missing port")
            << QStringLiteral("ss://YWVzLTI1Ni1nY206c2VjcmV0@198.51.100.7#x") << QByteArray() << QStringLiteral("missing_port");
        QTest::newRow("empty method")
            << QStringLiteral("ss://OnNlY3JldA==@198.51.100.7:8388") << QByteArray() << QStringLiteral("missing_credentials");
        QTest::newRow("no colon") << QStringLiteral("ss://YWVzLTI1Ni1nY20=@198.51.100.7:8388")
                                  << QByteArray() << QStringLiteral("missing_credentials");
        QTest::newRow("empty password")
            << QStringLiteral("ss://YWVzLTI1Ni1nY206@198.51.100.7:8388") << QByteArray() << QStringLiteral("missing_credentials");
        QTest::newRow("plain form with empty password")
            << QStringLiteral("ss://aes-256-gcm:@198.51.100.7:8388") << QByteArray() << QStringLiteral("missing_credentials");
        // The older form puts Base64 where the host belongs: upper-case
        // letters, "/" and "=" must survive, and a query or tag follow it.
        QTest::newRow("older whole-authority form")
            << QStringLiteral("ss://YWVzLTI1Ni1nY206cGFzc0BleGFtcGxlLmNvbTo4Mzg4#old")
            << QByteArray(R"({"type":"shadowsocks","tag":"old","server":"example.com",
                "server_port":8388,"method":"aes-256-gcm","password":"pass"})") << QString();
        QTest::newRow("older form with / and padding, no tag")
            << QStringLiteral("ss://YWVzLTI1Ni1nY206YWI/fn5AMTk4LjUxLjEwMC43OjgzODg=")
            << QByteArray(R"({"type":"shadowsocks","tag":"ss-*","server":"198.51.100.7",
                "server_port":8388,"method":"aes-256-gcm","password":"ab?~~"})") << QString();
        // "aes-128-gcm:pw@203.0.113.9:8388": a "/" may end the Base64 before
        // the query or the tag, as before a path.
        QTest::newRow("older form with / before the query")
            << QStringLiteral("ss://YWVzLTEyOC1nY206cHdAMjAzLjAuMTEzLjk6ODM4OA/"
                              "?plugin=obfs-local%3Bobfs%3Dhttp#slashq")
            << QByteArray(R"({"type":"shadowsocks","tag":"slashq","server":"203.0.113.9",
                "server_port":8388,"method":"aes-128-gcm","password":"pw","plugin":"obfs-local",
                "plugin_opts":"obfs=http"})")
            << QString();
        QTest::newRow("older form with padding and / before the tag")
            << QStringLiteral("ss://YWVzLTEyOC1nY206cHdAMjAzLjAuMTEzLjk6ODM4OA==/#t")
            << QByteArray(R"({"type":"shadowsocks","tag":"t","server":"203.0.113.9",
                "server_port":8388,"method":"aes-128-gcm","password":"pw"})")
            << QString();
        QTest::newRow("older form with / and no query or tag")
            << QStringLiteral("ss://YWVzLTEyOC1nY206cHdAMjAzLjAuMTEzLjk6ODM4OA/")
            << QByteArray(R"({"type":"shadowsocks","tag":"ss-*","server":"203.0.113.9",
                "server_port":8388,"method":"aes-128-gcm","password":"pw"})")
            << QString();
        QTest::newRow("older form without an address")
            << QStringLiteral("ss://YWVzLTI1Ni1nY206cGFzcw==#noaddr") << QByteArray() << QStringLiteral("invalid_url");
    }
    void shadowsocks() { verifyRow(); }

    void hysteria_data()
    {
        addColumns();
        QTest::newRow("hysteria2 with every option")
            << QStringLiteral(
                   "hysteria2://p4ss@203.0.113.9:8443/?sni=h.example&insecure=1&obfs=salamander"
                   "&obfs-password=ob%26fs#HY%20One")
            << QByteArray(
                   R"({"type":"hysteria2","tag":"HY One","server":"203.0.113.9","server_port":8443,
                "password":"p4ss","tls":{"enabled":true,"server_name":"h.example","insecure":true},
                "obfs":{"type":"salamander","password":"ob&fs"}})") << QString();
        QTest::newRow("hy2 with default tag, insecure only for 1")
            << QStringLiteral("hy2://p4ss@203.0.113.9:443?insecure=true&obfs=gecko&obfs-password=o")
            << QByteArray(
                   R"({"type":"hysteria2","tag":"hysteria-*","server":"203.0.113.9","server_port":443,
                "password":"p4ss","tls":{"enabled":true},"obfs":{"type":"gecko","password":"o"}})") << QString();
        QTest::newRow("hysteria becomes hysteria2")
            << QStringLiteral("hysteria://p4ss@[2001:db8::9]:443")
            << QByteArray(
                   R"({"type":"hysteria2","tag":"hysteria-*","server":"2001:db8::9","server_port":443,
                "password":"p4ss","tls":{"enabled":true}})") << QString();
        QTest::newRow("user and password stay one secret")
            << QStringLiteral("hy2://alice:s3cret@203.0.113.9:443#a")
            << QByteArray(R"({"type":"hysteria2","tag":"a","server":"203.0.113.9","server_port":443,
                "password":"alice:s3cret","tls":{"enabled":true}})") << QString();
        QTest::newRow("escaped percent, colon and at sign decoded")
            << QStringLiteral("hy2://p%25ss%3Aw%40rd@203.0.113.9:443#e")
            << QByteArray(R"({"type":"hysteria2","tag":"e","server":"203.0.113.9","server_port":443,
                "password":"p%ss:w@rd","tls":{"enabled":true}})") << QString();
        QTest::newRow("no password") << QStringLiteral("hy2://203.0.113.9:443#x") << QByteArray() << QStringLiteral("missing_credentials");
        // The URI scheme's default port.
        QTest::newRow("no port means 443")
            << QStringLiteral("hysteria2://p4ss@203.0.113.9#x")
            << QByteArray(R"({"type":"hysteria2","tag":"x","server":"203.0.113.9","server_port":443,
                "password":"p4ss","tls":{"enabled":true}})")
            << QString();
        QTest::newRow("IPv6 host without a port")
            << QStringLiteral("hy2://p4ss@[2001:db8::9]/?sni=h.example#v6")
            << QByteArray(R"({"type":"hysteria2","tag":"v6","server":"2001:db8::9","server_port":443,
                "password":"p4ss","tls":{"enabled":true,"server_name":"h.example"}})")
            << QString();
        QTest::newRow("no host") << QStringLiteral("hysteria2://p4ss@:443#x") << QByteArray() << QStringLiteral("missing_server");
    }
    void hysteria() { verifyRow(); }

    void otherSchemes_data()
    {
        addColumns();
        QTest::newRow("vmess is known but refused")
            << QStringLiteral("vmess://eyJhZGQiOiIxLjIuMy40IiwicG9ydCI6NDQzfQ==") << QByteArray() << QStringLiteral("unsupported_protocol");
        QTest::newRow("trojan is known but refused")
            << QStringLiteral("trojan://password@example.com:443#t") << QByteArray() << QStringLiteral("unsupported_protocol");
        QTest::newRow("socks5") << QStringLiteral("socks5://example.com:1080") << QByteArray() << QStringLiteral("unsupported_protocol");
        QTest::newRow("https") << QStringLiteral("https://example.com/") << QByteArray() << QStringLiteral("unsupported_protocol");
        QTest::newRow("empty scheme") << QStringLiteral("://example.com:443") << QByteArray() << QStringLiteral("unsupported_protocol");
    }
    void otherSchemes() { verifyRow(); }

    // Links whose outbound the core would refuse, or which could never
    // connect (tst_sharelinkcore ties each to the core's own refusal).
    void refusedLinks_data() { RefusedLinks::addRows(); }

    void refusedLinks()
    {
        QFETCH(QString, link);
        QFETCH(QString, reason);
        QJsonArray outbounds;
        QStringList tags;
        QString refusal;
        QVERIFY2(!parseShareLink(shareLinkUrl(link), outbounds, tags,
                     link.left(link.indexOf(QStringLiteral("://"))), &refusal),
            qPrintable(link));
        QCOMPARE(refusal, reason);
        QVERIFY(outbounds.isEmpty());
        QVERIFY(tags.isEmpty());
    }

    // Every transport a link can name that the parser gives a path is in
    // the one table of path-carrying transports, whose paths the parser and
    // the policy are both held to (RefusedLinks, tst_corepolicy).
    void everyTransportWithAPathIsInTheTable_data()
    {
        QTest::addColumn<QString>("type");
        for (const char *type : {"tcp", "raw", "ws", "grpc", "http", "h2", "quic", "httpupgrade",
                 "splithttp", "xhttp", "kcp", "mkcp"})
            QTest::newRow(type) << QString::fromLatin1(type);
    }
    void everyTransportWithAPathIsInTheTable()
    {
        QFETCH(QString, type);
        const QString link =
            u"vless://id@example.com:443?security=tls&type=%1&path=%2Fp#t"_qs.arg(type);
        QJsonArray outbounds;
        QStringList tags;
        if (!parseShareLink(shareLinkUrl(link), outbounds, tags, u"vless"_qs))
            QSKIP("the parser refuses this transport");
        const QJsonObject transport =
            outbounds.first().toObject().value(u"transport").toObject();
        QCOMPARE(transport.contains(u"path"), PathTransports::kTypes.contains(type));
    }

    void schemeTextOnlyChoosesBuilder()
    {
        // A builder checks the URL's own scheme, whatever the caller's text said.
        QJsonArray outbounds;
        QStringList tags;
        const QUrl ss(QStringLiteral("ss://YWVzLTI1Ni1nY206c2VjcmV0@198.51.100.7:8388"));
        QVERIFY(!parseShareLink(ss, outbounds, tags, QStringLiteral("vless")));
        QVERIFY(parseShareLink(ss, outbounds, tags, QStringLiteral("SS")));
        QCOMPARE(outbounds.size(), 1);
    }

    void defaultTagsDifferPerParse()
    {
        const QUrl link(QStringLiteral("vless://id@example.com:443"));
        QJsonArray outbounds;
        QStringList tags;
        for (int i = 0; i < 3; ++i)
            QVERIFY(parseShareLink(link, outbounds, tags, QStringLiteral("vless")));
        QCOMPARE(tags.size(), 3);
        QCOMPARE(QSet<QString>(tags.begin(), tags.end()).size(), 3);
    }

    void applyTlsOptions_data()
    {
        QTest::addColumn<QByteArray>("block");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("reality without utls")
            << QByteArray(R"({"enabled":true,"reality":{"enabled":true}})")
            << QByteArray(
                   R"({"enabled":true,"reality":{"enabled":true},"utls":{"enabled":true,"fingerprint":"chrome"}})");
        QTest::newRow("blank fingerprint replaced, utls switched on")
            << QByteArray(
                   R"({"enabled":true,"reality":{"enabled":true},"utls":{"enabled":false,"fingerprint":"  "}})")
            << QByteArray(
                   R"({"enabled":true,"reality":{"enabled":true},"utls":{"enabled":true,"fingerprint":"chrome"}})");
        QTest::newRow("fingerprint kept untrimmed")
            << QByteArray(
                   R"({"enabled":true,"reality":{"enabled":true},"utls":{"fingerprint":" ios"}})")
            << QByteArray(
                   R"({"enabled":true,"reality":{"enabled":true},"utls":{"enabled":true,"fingerprint":" ios"}})");
        QTest::newRow("tls disabled")
            << QByteArray(R"({"enabled":false,"reality":{"enabled":true}})")
            << QByteArray(R"({"enabled":false,"reality":{"enabled":true}})");
        QTest::newRow("enabled as text is not true")
            << QByteArray(R"({"enabled":"true","reality":{"enabled":true}})")
            << QByteArray(R"({"enabled":"true","reality":{"enabled":true}})");
        QTest::newRow("reality disabled")
            << QByteArray(R"({"enabled":true,"reality":{"enabled":false}})")
            << QByteArray(R"({"enabled":true,"reality":{"enabled":false}})");
        QTest::newRow("plain tls") << QByteArray(R"({"enabled":true,"server_name":"a"})")
                                   << QByteArray(R"({"enabled":true,"server_name":"a"})");
    }

    void applyTlsOptions()
    {
        QFETCH(QByteArray, block);
        QFETCH(QByteArray, expected);
        QJsonObject tls = QJsonDocument::fromJson(block).object();
        ::applyTlsOptions(tls);
        QCOMPARE(tls, QJsonDocument::fromJson(expected).object());
    }
};

QTEST_GUILESS_MAIN(TestShareLinks)
#include "tst_sharelinks.moc"
