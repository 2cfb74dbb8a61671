#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QUrl>

// Share links: one proxy server written as a URL whose scheme names the
// protocol. A builder translates a link into one sing-box outbound and
// appends it and its tag to two parallel lists; a refused link appends
// nothing. Nothing here logs: the callers count and report refusals, with the
// reason word a refusal leaves in `*refusal` (snake_case, never quoting the
// link).

enum class ProxyProtocol {
    Vless = 0,
    Vmess = 1,
    Shadowsocks = 2,
    Trojan = 3,
    Hysteria = 4,
    Hysteria2 = 5,
    Hy2 = 6,
    Unknown = 7,
};

using ShareLinkBuilder =
    bool (*)(const QUrl &url, QJsonArray &outbounds, QStringList &tags, QString *refusal);

// Lower-case scheme text to protocol; exact keys.
const QMap<QString, ProxyProtocol> &protocolByScheme();
// Protocol to its builder; Unknown has none.
const QMap<ProxyProtocol, ShareLinkBuilder> &shareLinkBuilders();

// Parses one line of a subscription as the builders expect it: in Qt's
// tolerant mode, except that an older Shadowsocks link, whose Base64 stands
// where the host belongs ("ss://<Base64 of method:password@host:port>#tag"),
// is first rewritten into the equivalent newer form. Qt lower-cases hosts and
// ends the authority at "/", so the older form would never reach the builder
// intact.
QUrl shareLinkUrl(const QString &link);

// The longest link the parser reads, in characters of the link as its URL
// writes it out (fully percent-encoded). Real links take a few hundred; one
// that carries a 4096-bit RSA certificate inline (v2ray-plugin's "certRaw")
// some 2,200. A longer link is refused before anything is built from it, so
// that no link alone can fill a good part of what the core process reads of
// a whole subscription (together with OutboundRules::kMaxAlpnProtocols for
// the one list a link turns into many values).
inline constexpr qsizetype kMaxShareLinkLength = 8192;

// `url` is the whole link parsed in Qt's tolerant mode, `scheme` the text
// before its first "://". The scheme only chooses the builder; each builder
// checks the URL's own scheme again. A link whose outbound the proxy core
// would refuse (see outboundCheck.h) is refused here too, and so is a link
// longer than kMaxShareLinkLength, so that it cannot take the rest of its
// subscription down with it. Returns true when one outbound and one tag were
// appended.
bool parseShareLink(const QUrl &url, QJsonArray &outbounds, QStringList &tags,
    const QString &scheme, QString *refusal = nullptr);

// The builders translate what the link says; only parseShareLink holds the
// result against what the core accepts.
bool buildVlessOutbound(
    const QUrl &url, QJsonArray &outbounds, QStringList &tags, QString *refusal = nullptr);
bool buildShadowsocksOutbound(
    const QUrl &url, QJsonArray &outbounds, QStringList &tags, QString *refusal = nullptr);
// hysteria, hysteria2 and hy2 links all become "hysteria2" outbounds; a link
// without a port means 443, the scheme's default.
bool buildHysteriaOutbound(
    const QUrl &url, QJsonArray &outbounds, QStringList &tags, QString *refusal = nullptr);
// Known protocols that the client does not support: always refused.
bool buildVmessOutbound(
    const QUrl &url, QJsonArray &outbounds, QStringList &tags, QString *refusal = nullptr);
bool buildTrojanOutbound(
    const QUrl &url, QJsonArray &outbounds, QStringList &tags, QString *refusal = nullptr);

// A reality TLS block needs uTLS: turns it on, with the "chrome" fingerprint
// when none is named. Other blocks are left as they are.
void applyTlsOptions(QJsonObject &tls);
