/*
 * Fills a data-driven test with share links that must be refused. Each row carries the link, the
 * parser's reason word and the text expected from the core. Three local helpers build links: ss
 * encodes clear credentials in the newer form, ssOlder encodes the whole authority, and vless
 * fixes the user id and server so a row varies only its query. addRows declares the three columns
 * first and then appends rows, so a caller must call it from its _data slot before fetching link,
 * reason and coreSays.
 */
#include "refusedLinks.h"

#include "config/shareLink.h"
#include "coreProcess/outboundRules.h"
#include "pathTransports.h"

#include <QByteArray>
#include <QString>
#include <QTest>

namespace RefusedLinks {

namespace {

void row(const char *name, const QString &link, const char *reason, const char *coreSays)
{
    // The reason and core texts are Latin-1 literals, so a row cannot carry characters outside
    // that range in those columns.
    QTest::newRow(name) << link << QString::fromLatin1(reason) << QString::fromLatin1(coreSays);
}

// A newer-form Shadowsocks link with the credentials given in clear.
QString ss(const char *credentials, const char *rest = "")
{
    // Credentials are Base64URL without '=' padding, the newer userinfo form; server and port are
    // fixed, and rest supplies the path and query, such as a plugin.
    const QByteArray encoded = QByteArray(credentials).toBase64(
        QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    return QStringLiteral("ss://%1@198.51.100.7:8388%2")
        .arg(QString::fromLatin1(encoded), QString::fromLatin1(rest));
}

// An older-form link: the whole authority is Base64 of this text.
QString ssOlder(const char *text)
{
    // Unlike ss, padding is kept here, since the whole "method:password@host:port" text is encoded
    // as one piece.
    return QStringLiteral("ss://%1#old")
        .arg(QString::fromLatin1(QByteArray(text).toBase64(QByteArray::Base64UrlEncoding)));
}

QString vless(const char *query)
{
    // Only the query varies; user id, server, port 443 and the fragment "v" stay fixed, so each
    // row isolates one parameter.
    return QStringLiteral("vless://bf000d23-0752-40b4-affe-68f7707a9661@198.51.100.1:443?%1#v")
        .arg(QString::fromLatin1(query));
}

} // namespace

void addRows()
{
    QTest::addColumn<QString>("link");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<QString>("coreSays");

    row("ss: misspelt method", ss("bf-cfb:secret"), "unknown_method", "unknown method: bf-cfb");
    row("ss: method in capitals", ss("AES-256-GCM:secret"), "unknown_method",
        "unknown method: AES-256-GCM");
    // The row name and the core's text give the lengths: the method needs a 32-byte key, and the
    // one supplied decodes to 16.
    row("ss: 2022 key too short", ss("2022-blake3-aes-256-gcm:MTIzNDU2Nzg5MGFiY2RlZg=="),
        "bad_key", "bad key length, required 32, got 16");
    row("ss: 2022 key not Base64", ss("2022-blake3-aes-128-gcm:hunter2"), "bad_key", "decode key");
    // The same key as the aes-128 case but without its trailing "==", so only the missing padding
    // separates it from a valid key.
    row("ss: 2022 key without padding", ss("2022-blake3-aes-128-gcm:MTIzNDU2Nzg5MGFiY2RlZg"),
        "bad_key", "decode key");
    row("ss: 2022 identity keys for chacha20",
        ss("2022-blake3-chacha20-poly1305:MTIzNDU2Nzg5MGFiY2RlZjEyMzQ1Njc4OTBhYmNkZWY=:"
           "MTIzNDU2Nzg5MGFiY2RlZjEyMzQ1Njc4OTBhYmNkZWY="),
        "bad_key", "EIH support only available in AES ciphers");
    row("ss: unknown plugin", ss("aes-256-gcm:secret", "/?plugin=kcptun%3Bmode%3Dfast"),
        "unknown_plugin", "plugin not found: kcptun");
    row("ss: plugin options with no plugin named",
        ss("aes-256-gcm:secret", "/?plugin=%3Bobfs%3Dhttp"), "unknown_plugin", "");
    row("ss: unknown obfs mode", ss("aes-256-gcm:secret", "/?plugin=obfs-local%3Bobfs%3Dws"),
        "bad_plugin_options", "unknown obfs mode ws");
    row("ss: plugin options with an empty key",
        ss("aes-256-gcm:secret", "/?plugin=simple-obfs%3Bobfs%3Dhttp%3B%3B"),
        "bad_plugin_options", "empty key");
    // The plugin value ends in a percent-encoded backslash, an escape with nothing after it.
    row("ss: plugin options ending in an escape",
        ss("aes-256-gcm:secret", "/?plugin=obfs-local%3Bobfs%3Dhttp%5C"), "bad_plugin_options",
        "nothing following final escape");
    row("ss: v2ray-plugin over QUIC without TLS",
        ss("aes-256-gcm:secret", "/?plugin=v2ray-plugin%3Bmode%3Dquic"), "transport_needs_tls",
        "TLS required");
    row("ss: v2ray-plugin mux not a number",
        ss("aes-256-gcm:secret", "/?plugin=v2ray-plugin%3Bmux%3Don"), "bad_plugin_options",
        "parse mux value");
    // The same bad path as the first PathTransports entry, here reached through the v2ray-plugin
    // options instead of a vless transport.
    row("ss: v2ray-plugin path with a bad escape",
        ss("aes-256-gcm:secret", "/?plugin=v2ray-plugin%3Bpath%3D%2Fa%25zz"),
        "bad_plugin_options", "invalid URL escape");
    row("ss: v2ray-plugin WebSocket path ending in a bare %",
        ss("aes-256-gcm:secret", "/?plugin=v2ray-plugin%3Bmode%3Dwebsocket%3Bpath%3D%2Fa%25"),
        "bad_plugin_options", "invalid URL escape");
    // One past the largest number the core reads (2^63).
    row("ss: v2ray-plugin mux beyond 64 bits",
        ss("aes-256-gcm:secret", "/?plugin=v2ray-plugin%3Bmux%3D9223372036854775808"),
        "bad_plugin_options", "parse mux value");
    // A lone "-" has a sign but no digits, so it fails the number parse just as "on" does above.
    row("ss: v2ray-plugin mux of a sign alone",
        ss("aes-256-gcm:secret", "/?plugin=v2ray-plugin%3Bmux%3D-"), "bad_plugin_options",
        "parse mux value");
    row("ss: v2ray-plugin inline certificate that is none",
        ss("aes-256-gcm:secret", "/?plugin=v2ray-plugin%3Btls%3BcertRaw%3Dabc"),
        "bad_plugin_options", "failed to parse certificate");
    // The core would read a file of this machine that the link names.
    row("ss: v2ray-plugin certificate file",
        ss("aes-256-gcm:secret",
            "/?plugin=v2ray-plugin%3Btls%3Bcert%3D%2Fnonexistent%2Fkorvanta-ca.pem"),
        "plugin_certificate_path", "read certificate");
    // Written out in full because the ss helper fixes the port at 8388.
    row("ss: port 0", QStringLiteral("ss://YWVzLTI1Ni1nY206c2VjcmV0@198.51.100.7:0#z"), "bad_port",
        "");
    // The older-form port rows cover a non-digit, a sign, 65536 and 0; the core would take each,
    // so coreSays is empty.
    row("ss: older form, port not a number", ssOlder("aes-128-gcm:pw@203.0.113.9:88x"),
        "bad_port", "");
    row("ss: older form, port with a sign", ssOlder("aes-128-gcm:pw@203.0.113.9:+8388"),
        "bad_port", "");
    row("ss: older form, port above 65535", ssOlder("aes-128-gcm:pw@203.0.113.9:65536"),
        "bad_port", "");
    row("ss: older form, port 0", ssOlder("aes-128-gcm:pw@203.0.113.9:0"), "bad_port", "");

    row("vless: unknown flow", vless("security=tls&flow=xtls-rprx-vision-udp443"), "unknown_flow",
        "unsupported flow: xtls-rprx-vision-udp443");
    row("vless: unknown fingerprint", vless("security=tls&fp=chrome120"), "unknown_fingerprint",
        "unknown uTLS fingerprint: chrome120");
    row("vless: reality without public key",
        vless("security=reality&sni=www.example.org&sid=6ba85179"), "bad_reality_public_key",
        "invalid public_key");
    row("vless: reality public key in the standard alphabet",
        vless("security=reality&pbk=jNXHt1yRo0vDuchQlIP6Z0ZvjT3KtzVI%2BT4E7RoLJS0"),
        "bad_reality_public_key", "decode public_key");
    row("vless: reality public key of 31 bytes",
        vless("security=reality&pbk=jNXHt1yRo0vDuchQlIP6Z0ZvjT3KtzVI-T4E7RoLJS"),
        "bad_reality_public_key", "invalid public_key");
    row("vless: reality short id of odd length",
        vless("security=reality&pbk=jNXHt1yRo0vDuchQlIP6Z0ZvjT3KtzVI-T4E7RoLJS0&sid=6ba8517"),
        "bad_reality_short_id", "decode short_id");
    row("vless: reality short id not hexadecimal",
        vless("security=reality&pbk=jNXHt1yRo0vDuchQlIP6Z0ZvjT3KtzVI-T4E7RoLJS0&sid=6bx8"),
        "bad_reality_short_id", "decode short_id");
    // The core does not refuse this one: it crashes.
    row("vless: reality short id over eight bytes",
        vless("security=reality&pbk=jNXHt1yRo0vDuchQlIP6Z0ZvjT3KtzVI-T4E7RoLJS0"
              "&sid=6ba851796ba851796b"),
        "bad_reality_short_id", "index out of range");
    row("vless: QUIC without TLS", vless("type=quic"), "transport_needs_tls", "TLS required");
    // Crosses every path-carrying transport with every bad path: 3 types × 2 paths give 6 rows,
    // named for example "vless: ws path with a bad escape".
    for (const QString &type : PathTransports::kTypes) {
        for (const PathTransports::BadPath &bad : PathTransports::kBadPaths) {
            const QByteArray query =
                QStringLiteral("type=%1&path=%2").arg(type, bad.inLink).toLatin1();
            const QString name =
                QStringLiteral("vless: %1 path with %2").arg(type, QLatin1StringView(bad.name));
            row(qPrintable(name), vless(query.constData()), "bad_transport_path",
                "invalid URL escape");
        }
    }
    // Over what one link may carry. The core would take each; the bounds
    // keep a single link from filling what the core process takes of a
    // whole subscription.
    const QString alpn = QStringLiteral("vless://u@a.example:443?security=tls&alpn=");
    row("vless: ALPN of 319,900 commas (a 320 KB link)", alpn + QString(319900, u','),
        "link_too_long", "");
    const QString longPath = vless("type=ws&path=%2F");
    // Trace: longPath ends in "#v"; left() drops those 2 characters, kMaxShareLinkLength − size +
    // 1 'a's extend the path, and "#v" is put back, so the length is (size − 2) + (max − size + 1)
    // + 2 = max + 1.
    row("vless: one character longer than a link may be",
        longPath.left(longPath.size() - 2)
            + QString(kMaxShareLinkLength - longPath.size() + 1, u'a') + QStringLiteral("#v"),
        "link_too_long", "");
    // kMaxAlpnProtocols copies of "h2," followed by "h3" list exactly one protocol more than the
    // limit.
    row("vless: one ALPN protocol more than a TLS block may offer",
        alpn + QStringLiteral("h2,").repeated(qsizetype(OutboundRules::kMaxAlpnProtocols))
            + QStringLiteral("h3#v"),
        "too_many_alpn", "");
    row("vless: port 0",
        QStringLiteral("vless://bf000d23-0752-40b4-affe-68f7707a9661@198.51.100.1:0#v"),
        "bad_port", "");
    // The userinfo is followed directly by ":443", leaving the host empty.
    row("vless: no host", QStringLiteral("vless://bf000d23-0752-40b4-affe-68f7707a9661@:443#v"),
        "missing_server", "");

    row("hy2: salamander without password",
        QStringLiteral("hy2://p4ss@203.0.113.9:443?obfs=salamander#h"), "missing_obfs_password",
        "missing obfs password");
    row("hy2: unknown obfs", QStringLiteral("hy2://p4ss@203.0.113.9:443?obfs=xplus&obfs-password=o#h"),
        "unknown_obfs", "unknown obfs type: xplus");
    // Uses the long scheme "hysteria2" where the rows above use "hy2", so both spellings are
    // exercised.
    row("hy2: port 0", QStringLiteral("hysteria2://p4ss@203.0.113.9:0#h"), "bad_port", "");
}

} // namespace RefusedLinks
