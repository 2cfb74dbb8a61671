#include "shareLink.h"

#include "outboundCheck.h"

#include <QRandomGenerator>
#include <QRegularExpression>
#include <QUrlQuery>

#include <algorithm>
#include <optional>

namespace {

// Outbound keys.
constexpr QLatin1StringView kType("type");
constexpr QLatin1StringView kTag("tag");
constexpr QLatin1StringView kServer("server");
constexpr QLatin1StringView kServerPort("server_port");
constexpr QLatin1StringView kEnabled("enabled");
constexpr QLatin1StringView kUtls("utls");
constexpr QLatin1StringView kFingerprint("fingerprint");
constexpr QLatin1StringView kReality("reality");
constexpr QLatin1StringView kPassword("password");

constexpr QLatin1StringView kDefaultFingerprint("chrome");

// Reasons of a refusal.
constexpr QLatin1StringView kInvalidUrl("invalid_url");
constexpr QLatin1StringView kSchemeMismatch("scheme_mismatch");
constexpr QLatin1StringView kMissingPort("missing_port");
constexpr QLatin1StringView kMissingServer("missing_server");
constexpr QLatin1StringView kMissingCredentials("missing_credentials");
constexpr QLatin1StringView kUnsupportedProtocol("unsupported_protocol");
constexpr QLatin1StringView kUnsupportedTransport("unsupported_transport");
constexpr QLatin1StringView kUnsupportedEncryption("unsupported_encryption");
constexpr QLatin1StringView kLinkTooLong("link_too_long");

// The port a link without one means, by the Hysteria 2 URI scheme.
constexpr int kHysteriaDefaultPort = 443;
// What the core calls the plugin that some links name by its old package name.
constexpr QLatin1StringView kObfsPlugin("obfs-local");
constexpr QLatin1StringView kObfsPluginOldName("simple-obfs");
// Where the core reads WebSocket early data, when the link asks for it.
constexpr QLatin1StringView kEarlyDataHeader("Sec-WebSocket-Protocol");

bool refuse(QString *refusal, QLatin1StringView reason)
{
    if (refusal)
        *refusal = reason;
    return false;
}

// A port written out in a link's decoded text: decimal digits only, 1 to
// 65535. Anything else gives 0, which the outbound check refuses.
int portFromText(const QString &text)
{
    static const QRegularExpression digits(QRegularExpression::anchoredPattern(u"[0-9]{1,5}"_qs));
    const int port = digits.match(text).hasMatch() ? text.toInt() : 0;
    return port <= 65535 ? port : 0;
}

// A link without a fragment gets the prefix and a fresh random number, so two
// such links almost never share a tag.
QString tagOf(const QUrl &url, const char *defaultPattern)
{
    const QString fragment = url.fragment(QUrl::PrettyDecoded);
    if (!fragment.isEmpty())
        return fragment;
    return QString::fromLatin1(defaultPattern).arg(QRandomGenerator::global()->generate());
}

class LinkQuery {
public:
    explicit LinkQuery(const QUrl &url) : m_query(url) { }
    QString operator()(const char *name) const
    {
        return m_query.queryItemValue(QString::fromLatin1(name), QUrl::FullyDecoded);
    }

private:
    QUrlQuery m_query;
};

void append(QJsonArray &outbounds, QStringList &tags, const QJsonObject &outbound)
{
    outbounds.append(outbound);
    tags.append(outbound.value(kTag).toString());
}

// Links often carry the WebSocket early-data size inside the path
// ("/ws?ed=2048"), as other clients read it. The core takes it as an option
// of its own; left in the path, the server would be asked for "/ws%3Fed=2048".
struct WebSocketPath {
    QString path;
    quint32 earlyData = 0;
};

WebSocketPath splitEarlyData(const QString &path)
{
    const qsizetype question = path.indexOf(u'?');
    if (question < 0)
        return {path};
    static const QRegularExpression size(
        QRegularExpression::anchoredPattern(u"ed=([0-9]{1,10})"_qs));
    WebSocketPath result;
    bool found = false;
    QStringList kept;
    for (const QString &item : path.mid(question + 1).split(u'&', Qt::SkipEmptyParts)) {
        const QRegularExpressionMatch match = size.match(item);
        bool fits = false;
        const quint32 value = match.hasMatch() ? match.captured(1).toUInt(&fits) : 0;
        if (fits && !found) {
            result.earlyData = value;
            found = true;
        } else {
            kept.append(item);
        }
    }
    if (!found)
        return {path};
    result.path = path.left(question);
    if (!kept.isEmpty())
        result.path += u'?' + kept.join(u'&');
    return result;
}

// Plain TCP, as "tcp" or by its newer name "raw", with no header disguise.
bool isPlainTcp(const QString &type, const LinkQuery &query)
{
    if (!type.isEmpty() && type != u"tcp" && type != u"raw")
        return false;
    const QString header = query("headerType");
    return header.isEmpty() || header == u"none";
}

// The transport object for a query `type`; nullopt for a transport the core
// cannot speak (xhttp, kcp, an HTTP-disguised TCP header and the like),
// which would otherwise silently become plain TCP and never reach the server.
std::optional<QJsonObject> vlessTransport(const QString &type, const LinkQuery &query)
{
    const QString path = query("path");
    const QString host = query("host");
    QJsonObject transport;
    if (isPlainTcp(type, query)) {
        return transport;
    } else if (type == u"ws") {
        transport.insert(kType, type);
        const WebSocketPath webSocketPath = splitEarlyData(path);
        if (!webSocketPath.path.isEmpty())
            transport.insert(QStringLiteral("path"), webSocketPath.path);
        if (!host.isEmpty())
            transport.insert(
                QStringLiteral("headers"), QJsonObject {{QStringLiteral("Host"), host}});
        if (webSocketPath.earlyData > 0) {
            transport.insert(QStringLiteral("max_early_data"), qint64(webSocketPath.earlyData));
            transport.insert(
                QStringLiteral("early_data_header_name"), QString(kEarlyDataHeader));
        }
    } else if (type == u"grpc") {
        transport.insert(kType, type);
        const QString serviceName = query("serviceName");
        if (!serviceName.isEmpty())
            transport.insert(QStringLiteral("service_name"), serviceName);
    } else if (type == u"http") {
        transport.insert(kType, type);
        if (!path.isEmpty())
            transport.insert(QStringLiteral("path"), path);
        if (!host.isEmpty())
            transport.insert(QStringLiteral("host"), QJsonArray {host});
    } else if (type == u"quic") {
        transport.insert(kType, type);
    } else if (type == u"httpupgrade") {
        transport.insert(kType, type);
        if (!path.isEmpty())
            transport.insert(QStringLiteral("path"), path);
        if (!host.isEmpty())
            transport.insert(QStringLiteral("host"), host);
    } else {
        return std::nullopt;
    }
    return transport;
}

// Shadowsocks credentials are Base64 of "method:password". Links in the wild
// use the standard alphabet and the URL-safe one, with or without padding;
// decoding the URL-safe form with the standard alphabet alone would silently
// drop "-" and "_" and corrupt the method or the password.
QString decodeShadowsocksCredentials(const QString &text)
{
    QByteArray bytes = text.toUtf8();
    while (bytes.endsWith('='))
        bytes.chop(1);
    bytes.replace('-', '+').replace('_', '/');
    const auto strict = QByteArray::fromBase64Encoding(
        bytes, QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
    if (strict)
        return QString::fromUtf8(strict.decoded);
    // Anything else is read leniently, skipping what is not Base64.
    return QString::fromUtf8(QByteArray::fromBase64(text.toUtf8()));
}

// Splits "method:password" at the first colon; the password keeps any later ones.
bool splitCredentials(const QString &text, QString &method, QString &password)
{
    const qsizetype colon = text.indexOf(u':');
    if (text.isEmpty() || colon < 0)
        return false;
    method = text.left(colon);
    password = text.mid(colon + 1);
    return true;
}

// The newer-form URL for an older Shadowsocks link, or an empty URL when
// the link is not one.
QUrl rewriteOlderShadowsocksLink(const QString &link)
{
    const QLatin1String prefix("ss://");
    if (!link.startsWith(prefix, Qt::CaseInsensitive))
        return {};
    qsizetype end = link.size();
    for (const QChar stop : {u'?', u'#'}) {
        const qsizetype at = link.indexOf(stop, prefix.size());
        if (at >= 0)
            end = std::min(end, at);
    }
    // A "/" that ends the Base64 separates it from the query or tag ("/" in
    // the middle is Base64 data). Base64 of text that ends in a port digit
    // never ends in "/", so cutting it there loses nothing.
    qsizetype encodedEnd = end;
    if (encodedEnd > prefix.size() && link.at(encodedEnd - 1) == u'/')
        --encodedEnd;
    const QString encoded = link.mid(prefix.size(), encodedEnd - prefix.size());
    // Base64 never holds "@": a link that does has the newer form already.
    if (encoded.isEmpty() || encoded.contains(u'@'))
        return {};

    const QString decoded =
        decodeShadowsocksCredentials(QUrl::fromPercentEncoding(encoded.toUtf8()));
    const qsizetype at = decoded.lastIndexOf(u'@');
    QString method;
    QString password;
    if (at < 0 || !splitCredentials(decoded.left(at), method, password))
        return {};
    const QString address = decoded.mid(at + 1);
    const qsizetype colon = address.lastIndexOf(u':');
    if (colon < 0)
        return {};
    QString host = address.left(colon);
    if (host.startsWith(u'[') && host.endsWith(u']'))
        host = host.mid(1, host.size() - 2);
    QUrl url;
    url.setScheme(QStringLiteral("ss"));
    url.setUserName(method, QUrl::DecodedMode);
    url.setPassword(password, QUrl::DecodedMode);
    url.setHost(host, QUrl::DecodedMode);
    url.setPort(portFromText(address.mid(colon + 1)));
    const QUrl rest(QStringLiteral("ss://x") + link.mid(end), QUrl::TolerantMode);
    if (rest.hasQuery())
        url.setQuery(rest.query(QUrl::FullyEncoded), QUrl::StrictMode);
    if (rest.hasFragment())
        url.setFragment(rest.fragment(QUrl::FullyEncoded), QUrl::StrictMode);
    return url.isValid() ? url : QUrl();
}

} // namespace

const QMap<QString, ProxyProtocol> &protocolByScheme()
{
    static const QMap<QString, ProxyProtocol> table {
        {QStringLiteral("vless"), ProxyProtocol::Vless},
        {QStringLiteral("vmess"), ProxyProtocol::Vmess},
        {QStringLiteral("ss"), ProxyProtocol::Shadowsocks},
        {QStringLiteral("trojan"), ProxyProtocol::Trojan},
        {QStringLiteral("hysteria"), ProxyProtocol::Hysteria},
        {QStringLiteral("hysteria2"), ProxyProtocol::Hysteria2},
        {QStringLiteral("hy2"), ProxyProtocol::Hy2},
        {QString(), ProxyProtocol::Unknown},
    };
    return table;
}

const QMap<ProxyProtocol, ShareLinkBuilder> &shareLinkBuilders()
{
    static const QMap<ProxyProtocol, ShareLinkBuilder> table {
        {ProxyProtocol::Vless, &buildVlessOutbound},
        {ProxyProtocol::Vmess, &buildVmessOutbound},
        {ProxyProtocol::Shadowsocks, &buildShadowsocksOutbound},
        {ProxyProtocol::Trojan, &buildTrojanOutbound},
        {ProxyProtocol::Hysteria, &buildHysteriaOutbound},
        {ProxyProtocol::Hysteria2, &buildHysteriaOutbound},
        {ProxyProtocol::Hy2, &buildHysteriaOutbound},
    };
    return table;
}

QUrl shareLinkUrl(const QString &link)
{
    const QUrl rewritten = rewriteOlderShadowsocksLink(link);
    return rewritten.isEmpty() ? QUrl(link, QUrl::TolerantMode) : rewritten;
}

bool parseShareLink(const QUrl &url, QJsonArray &outbounds, QStringList &tags,
    const QString &scheme, QString *refusal)
{
    if (url.toEncoded().size() > kMaxShareLinkLength)
        return refuse(refusal, kLinkTooLong);
    const ProxyProtocol protocol =
        protocolByScheme().value(scheme.toLower(), ProxyProtocol::Unknown);
    const ShareLinkBuilder builder = shareLinkBuilders().value(protocol, nullptr);
    if (!builder)
        return refuse(refusal, kUnsupportedProtocol);
    QJsonArray built;
    QStringList builtTags;
    if (!builder(url, built, builtTags, refusal))
        return false;
    const QString reason = outboundRefusal(built.first().toObject());
    if (!reason.isEmpty()) {
        if (refusal)
            *refusal = reason;
        return false;
    }
    outbounds.append(built.first());
    tags.append(builtTags.first());
    return true;
}

bool buildVlessOutbound(
    const QUrl &url, QJsonArray &outbounds, QStringList &tags, QString *refusal)
{
    if (!url.isValid())
        return refuse(refusal, kInvalidUrl);
    if (url.scheme() != u"vless")
        return refuse(refusal, kSchemeMismatch);
    if (url.port() == -1)
        return refuse(refusal, kMissingPort);

    const LinkQuery query(url);
    // VLESS's own payload encryption is not something the core can speak.
    const QString encryption = query("encryption");
    if (!encryption.isEmpty() && encryption != u"none")
        return refuse(refusal, kUnsupportedEncryption);
    const std::optional<QJsonObject> transport = vlessTransport(query("type"), query);
    if (!transport)
        return refuse(refusal, kUnsupportedTransport);

    QJsonObject outbound {
        {kType, QStringLiteral("vless")},
        {kTag, tagOf(url, "vless-%1")},
        {kServer, url.host(QUrl::FullyDecoded)},
        {kServerPort, url.port()},
        {QStringLiteral("uuid"), url.userName(QUrl::FullyDecoded)},
        {QStringLiteral("packet_encoding"), QStringLiteral("xudp")},
    };
    const QString flow = query("flow");
    if (!flow.isEmpty())
        outbound.insert(QStringLiteral("flow"), flow);

    const QString security = query("security");
    if (security == u"tls" || security == u"reality") {
        QJsonObject tls {{kEnabled, true}};
        const QString sni = query("sni");
        if (!sni.isEmpty())
            tls.insert(QStringLiteral("server_name"), sni);
        const QString alpn = query("alpn");
        if (!alpn.isEmpty())
            tls.insert(QStringLiteral("alpn"), QJsonArray::fromStringList(alpn.split(u',')));
        const QString fingerprint = query("fp");
        if (!fingerprint.isEmpty())
            tls.insert(kUtls, QJsonObject {{kEnabled, true}, {kFingerprint, fingerprint}});
        if (security == u"reality") {
            QJsonObject reality {{kEnabled, true}};
            const QString publicKey = query("pbk");
            if (!publicKey.isEmpty())
                reality.insert(QStringLiteral("public_key"), publicKey);
            const QString shortId = query("sid");
            if (!shortId.isEmpty())
                reality.insert(QStringLiteral("short_id"), shortId);
            tls.insert(kReality, reality);
        }
        applyTlsOptions(tls);
        outbound.insert(QStringLiteral("tls"), tls);
    }

    if (!transport->isEmpty())
        outbound.insert(QStringLiteral("transport"), *transport);
    if (query("tfo") == u"1")
        outbound.insert(QStringLiteral("tcp_fast_open"), true);

    append(outbounds, tags, outbound);
    return true;
}

bool buildShadowsocksOutbound(
    const QUrl &url, QJsonArray &outbounds, QStringList &tags, QString *refusal)
{
    if (!url.isValid())
        return refuse(refusal, kInvalidUrl);
    if (url.scheme() != u"ss")
        return refuse(refusal, kSchemeMismatch);

    QString host = url.host(QUrl::FullyDecoded);
    int port = url.port();
    QString method;
    QString password;

    const QString userInfo = url.userInfo(QUrl::PrettyDecoded);
    if (!userInfo.isEmpty() && !host.isEmpty()) {
        if (userInfo.contains(u':')) {
            // Plain "method:password", percent-encoded; Base64 never holds a colon.
            method = url.userName(QUrl::FullyDecoded);
            password = url.password(QUrl::FullyDecoded);
        } else {
            splitCredentials(
                decodeShadowsocksCredentials(url.userName(QUrl::FullyDecoded)), method, password);
        }
    } else {
        // Older form: the whole authority is Base64 of "method:password@host:port".
        const QString decoded = decodeShadowsocksCredentials(url.authority(QUrl::PrettyDecoded));
        const qsizetype at = decoded.lastIndexOf(u'@');
        if (at >= 0) {
            splitCredentials(decoded.left(at), method, password);
            const QString address = decoded.mid(at + 1);
            const qsizetype colon = address.lastIndexOf(u':');
            if (colon >= 0) {
                host = address.left(colon);
                port = portFromText(address.mid(colon + 1));
            }
        }
    }

    if (port == -1)
        return refuse(refusal, kMissingPort);
    if (host.isEmpty())
        return refuse(refusal, kMissingServer);
    if (method.isEmpty() || password.isEmpty())
        return refuse(refusal, kMissingCredentials);

    QJsonObject outbound {
        {kType, QStringLiteral("shadowsocks")},
        {kTag, tagOf(url, "ss-%1")},
        {kServer, host},
        {kServerPort, port},
        {QStringLiteral("method"), method},
        {kPassword, password},
    };
    const QString plugin = LinkQuery(url)("plugin");
    if (!plugin.isEmpty()) {
        const qsizetype semicolon = plugin.indexOf(u';');
        QString name = plugin.left(semicolon);
        if (name == kObfsPluginOldName)
            name = kObfsPlugin;
        outbound.insert(QStringLiteral("plugin"), name);
        if (semicolon >= 0)
            outbound.insert(QStringLiteral("plugin_opts"), plugin.mid(semicolon + 1));
    }

    append(outbounds, tags, outbound);
    return true;
}

bool buildHysteriaOutbound(
    const QUrl &url, QJsonArray &outbounds, QStringList &tags, QString *refusal)
{
    const QString scheme = url.scheme();
    if (!url.isValid())
        return refuse(refusal, kInvalidUrl);
    if (scheme != u"hysteria2" && scheme != u"hysteria" && scheme != u"hy2")
        return refuse(refusal, kSchemeMismatch);
    const QString userInfo = url.userInfo(QUrl::PrettyDecoded);
    if (url.host().isEmpty())
        return refuse(refusal, kMissingServer);
    if (userInfo.isEmpty())
        return refuse(refusal, kMissingCredentials);

    // "user:password" stays one secret. Each half is fully decoded, so a
    // password holding an escaped "%" or ":" arrives as the server expects it.
    QString secret = url.userName(QUrl::FullyDecoded);
    if (userInfo.contains(u':'))
        secret += u':' + url.password(QUrl::FullyDecoded);

    const LinkQuery query(url);
    QJsonObject tls {{kEnabled, true}};
    const QString sni = query("sni");
    if (!sni.isEmpty())
        tls.insert(QStringLiteral("server_name"), sni);
    if (query("insecure") == u"1")
        tls.insert(QStringLiteral("insecure"), true);

    QJsonObject outbound {
        {kType, QStringLiteral("hysteria2")},
        {kTag, tagOf(url, "hysteria-%1")},
        {kServer, url.host(QUrl::FullyDecoded)},
        {kServerPort, url.port(kHysteriaDefaultPort)},
        {kPassword, secret},
        {QStringLiteral("tls"), tls},
    };
    const QString obfs = query("obfs");
    if (!obfs.isEmpty()) {
        QJsonObject obfsObject {{kType, obfs}};
        const QString obfsPassword = query("obfs-password");
        if (!obfsPassword.isEmpty())
            obfsObject.insert(kPassword, obfsPassword);
        outbound.insert(QStringLiteral("obfs"), obfsObject);
    }

    append(outbounds, tags, outbound);
    return true;
}

bool buildVmessOutbound(const QUrl &, QJsonArray &, QStringList &, QString *refusal)
{
    return refuse(refusal, kUnsupportedProtocol);
}

bool buildTrojanOutbound(const QUrl &, QJsonArray &, QStringList &, QString *refusal)
{
    return refuse(refusal, kUnsupportedProtocol);
}

void applyTlsOptions(QJsonObject &tls)
{
    if (tls.value(kEnabled) != QJsonValue(true))
        return;
    const QJsonValue reality = tls.value(kReality);
    if (!reality.isObject() || reality.toObject().value(kEnabled) != QJsonValue(true))
        return;
    QJsonObject utls = tls.value(kUtls).toObject();
    utls.insert(kEnabled, true);
    if (utls.value(kFingerprint).toString().trimmed().isEmpty())
        utls.insert(kFingerprint, QString::fromLatin1(kDefaultFingerprint));
    tls.insert(kUtls, utls);
}
