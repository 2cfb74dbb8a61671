#include "outboundCheck.h"

#include <QByteArray>
#include <QJsonValue>
#include <QList>
#include <QPair>
#include <QRegularExpression>
#include <QSslCertificate>
#include <QStringList>

#include <optional>

namespace {

// Outbound keys.
constexpr QLatin1StringView kType("type");
constexpr QLatin1StringView kServer("server");
constexpr QLatin1StringView kServerPort("server_port");
constexpr QLatin1StringView kEnabled("enabled");
constexpr QLatin1StringView kPassword("password");
constexpr QLatin1StringView kTls("tls");
constexpr QLatin1StringView kPath("path");

// Reasons.
constexpr QLatin1StringView kMissingServer("missing_server");
constexpr QLatin1StringView kBadPort("bad_port");
constexpr QLatin1StringView kUnsupportedProtocol("unsupported_protocol");
constexpr QLatin1StringView kUnknownFlow("unknown_flow");
constexpr QLatin1StringView kUnknownFingerprint("unknown_fingerprint");
constexpr QLatin1StringView kBadRealityPublicKey("bad_reality_public_key");
constexpr QLatin1StringView kBadRealityShortId("bad_reality_short_id");
constexpr QLatin1StringView kUnsupportedTransport("unsupported_transport");
constexpr QLatin1StringView kTransportNeedsTls("transport_needs_tls");
constexpr QLatin1StringView kBadTransportPath("bad_transport_path");
constexpr QLatin1StringView kUnknownMethod("unknown_method");
constexpr QLatin1StringView kBadKey("bad_key");
constexpr QLatin1StringView kUnknownPlugin("unknown_plugin");
constexpr QLatin1StringView kBadPluginOptions("bad_plugin_options");
constexpr QLatin1StringView kPluginCertificatePath("plugin_certificate_path");
constexpr QLatin1StringView kUnknownObfs("unknown_obfs");
constexpr QLatin1StringView kMissingObfsPassword("missing_obfs_password");

// The core's uTLS fingerprint names; the empty one means its default.
const QStringList &fingerprints()
{
    static const QStringList names {u""_qs, u"chrome"_qs, u"chrome_psk"_qs,
        u"chrome_psk_shuffle"_qs, u"chrome_padding_psk_shuffle"_qs, u"chrome_pq"_qs,
        u"chrome_pq_psk"_qs, u"firefox"_qs, u"edge"_qs, u"safari"_qs, u"360"_qs, u"qq"_qs,
        u"ios"_qs, u"android"_qs, u"random"_qs, u"randomized"_qs};
    return names;
}

// Methods that derive their key from any password.
const QStringList &passwordMethods()
{
    static const QStringList names {u"none"_qs, u"aes-128-gcm"_qs, u"aes-192-gcm"_qs,
        u"aes-256-gcm"_qs, u"chacha20-ietf-poly1305"_qs, u"xchacha20-ietf-poly1305"_qs,
        u"aes-128-ctr"_qs, u"aes-192-ctr"_qs, u"aes-256-ctr"_qs, u"aes-128-cfb"_qs,
        u"aes-192-cfb"_qs, u"aes-256-cfb"_qs, u"rc4-md5"_qs, u"chacha20-ietf"_qs,
        u"xchacha20"_qs};
    return names;
}

// Shadowsocks 2022 methods take Base64 keys instead of a password.
struct KeyMethod {
    QLatin1StringView name;
    int keyBytes;
    // Identity headers (several keys joined by ":") exist only for AES.
    bool severalKeys;
};
constexpr KeyMethod kKeyMethods[] {
    {QLatin1StringView("2022-blake3-aes-128-gcm"), 16, true},
    {QLatin1StringView("2022-blake3-aes-256-gcm"), 32, true},
    {QLatin1StringView("2022-blake3-chacha20-poly1305"), 32, false},
};

bool matches(const QRegularExpression &pattern, const QString &text)
{
    return pattern.match(text).hasMatch();
}

// The core decodes each key with padded standard Base64, skipping line breaks.
bool isKey(QString text, int bytes)
{
    static const QRegularExpression form(
        QRegularExpression::anchoredPattern(u"(?:[A-Za-z0-9+/]{4})*"
                                            u"(?:[A-Za-z0-9+/]{2}==|[A-Za-z0-9+/]{3}=)?"_qs));
    text.remove(u'\r').remove(u'\n');
    if (!matches(form, text))
        return false;
    return QByteArray::fromBase64(text.toLatin1()).size() == bytes;
}

QString shadowsocksKeyRefusal(const QString &method, const QString &password)
{
    if (passwordMethods().contains(method))
        return {};
    for (const KeyMethod &keyMethod : kKeyMethods) {
        if (method != keyMethod.name)
            continue;
        const QStringList keys = password.split(u':');
        if (keys.size() > 1 && !keyMethod.severalKeys)
            return kBadKey;
        for (const QString &key : keys) {
            if (!isKey(key, keyMethod.keyBytes))
                return kBadKey;
        }
        return {};
    }
    return kUnknownMethod;
}

// Reads up to the first unescaped terminator; a backslash escapes the next
// character. Returns false for a backslash at the very end.
bool readUnescaped(const QString &text, qsizetype &at, QStringView terminators, QString &out)
{
    for (; at < text.size(); ++at) {
        QChar c = text.at(at);
        if (terminators.contains(c))
            break;
        if (c == u'\\') {
            if (++at >= text.size())
                return false;
            c = text.at(at);
        }
        out.append(c);
    }
    return true;
}

using PluginOptions = QList<QPair<QString, QString>>;

// SIP003 plugin options: "key=value" pairs joined by ";", where ";", "="
// and "\" are escaped with "\"; a key without "=" stands for "1".
std::optional<PluginOptions> parsePluginOptions(const QString &text)
{
    PluginOptions options;
    qsizetype at = 0;
    while (at < text.size()) {
        QString key;
        if (!readUnescaped(text, at, u"=;", key) || key.isEmpty())
            return std::nullopt;
        if (at >= text.size() || text.at(at) != u'=') {
            options.append({key, u"1"_qs});
            ++at;
            continue;
        }
        ++at;
        QString value;
        if (!readUnescaped(text, at, u";", value))
            return std::nullopt;
        options.append({key, value});
        ++at;
    }
    return options;
}

std::optional<QString> pluginOption(const PluginOptions &options, const QString &key)
{
    for (const auto &[name, value] : options) {
        if (name == key)
            return value;
    }
    return std::nullopt;
}

// The core sets a transport path with URL path rules: every "%" must start
// a two-digit hexadecimal escape.
bool isEscapedPath(const QString &path)
{
    static const QRegularExpression badEscape(u"%(?![0-9A-Fa-f]{2})"_qs);
    return !badEscape.match(path).hasMatch();
}

QString v2rayPluginRefusal(const PluginOptions &options)
{
    const QString mode = pluginOption(options, u"mode"_qs).value_or(u"websocket"_qs);
    const bool tls = pluginOption(options, u"tls"_qs).has_value();
    if (mode == u"websocket") {
        if (!isEscapedPath(pluginOption(options, u"path"_qs).value_or(u"/"_qs)))
            return kBadPluginOptions;
    } else if (mode == u"quic") {
        if (!tls)
            return kTransportNeedsTls;
    } else {
        return kBadPluginOptions;
    }
    if (const auto mux = pluginOption(options, u"mux"_qs)) {
        static const QRegularExpression number(
            QRegularExpression::anchoredPattern(u"[+-]?[0-9]+"_qs));
        bool fits = false;
        mux->toLongLong(&fits);
        if (!matches(number, *mux) || !fits)
            return kBadPluginOptions;
    }
    if (tls) {
        // An inline certificate must be one; a certificate file would be a
        // path on this machine chosen by whoever wrote the link.
        if (const auto raw = pluginOption(options, u"certRaw"_qs)) {
            const QByteArray pem = "-----BEGIN CERTIFICATE-----\n" + raw->toLatin1()
                + "\n-----END CERTIFICATE-----";
            if (QSslCertificate::fromData(pem, QSsl::Pem).isEmpty())
                return kBadPluginOptions;
        } else if (pluginOption(options, u"cert"_qs)) {
            return kPluginCertificatePath;
        }
    }
    return {};
}

QString pluginRefusal(const QString &plugin, const QString &optionText)
{
    const std::optional<PluginOptions> options = parsePluginOptions(optionText);
    if (plugin == u"obfs-local") {
        if (!options)
            return kBadPluginOptions;
        const QString mode = pluginOption(*options, u"obfs"_qs).value_or(u"http"_qs);
        return mode == u"http" || mode == u"tls" ? QString() : QString(kBadPluginOptions);
    }
    if (plugin == u"v2ray-plugin")
        return options ? v2rayPluginRefusal(*options) : QString(kBadPluginOptions);
    return kUnknownPlugin;
}

QString shadowsocksRefusal(const QJsonObject &outbound)
{
    const QString keyRefusal = shadowsocksKeyRefusal(
        outbound.value(u"method").toString(), outbound.value(kPassword).toString());
    if (!keyRefusal.isEmpty())
        return keyRefusal;
    // A link can name options for a plugin it leaves unnamed ("plugin=;obfs=http"):
    // the core would drop them and talk to the server without the plugin.
    if (!outbound.contains(u"plugin"))
        return {};
    return pluginRefusal(
        outbound.value(u"plugin").toString(), outbound.value(u"plugin_opts").toString());
}

QString tlsRefusal(const QJsonObject &tls)
{
    if (tls.value(kEnabled) != QJsonValue(true))
        return {};
    const QJsonObject utls = tls.value(u"utls").toObject();
    if (utls.value(kEnabled) == QJsonValue(true)
        && !fingerprints().contains(utls.value(u"fingerprint").toString()))
        return kUnknownFingerprint;
    const QJsonObject reality = tls.value(u"reality").toObject();
    if (reality.value(kEnabled) == QJsonValue(true)) {
        // An X25519 public key: 32 bytes in unpadded URL-safe Base64.
        static const QRegularExpression publicKey(
            QRegularExpression::anchoredPattern(u"[A-Za-z0-9_-]{43}"_qs));
        // Up to eight bytes in hexadecimal; a longer id crashes the core.
        static const QRegularExpression shortId(
            QRegularExpression::anchoredPattern(u"(?:[0-9A-Fa-f]{2}){0,8}"_qs));
        if (!matches(publicKey, reality.value(u"public_key").toString()))
            return kBadRealityPublicKey;
        if (!matches(shortId, reality.value(u"short_id").toString()))
            return kBadRealityShortId;
    }
    return {};
}

QString transportRefusal(const QJsonObject &transport, bool tls)
{
    const QString type = transport.value(kType).toString();
    if (type == u"quic")
        return tls ? QString() : QString(kTransportNeedsTls);
    if (type == u"grpc")
        return {};
    if (type != u"ws" && type != u"http" && type != u"httpupgrade")
        return kUnsupportedTransport;
    return isEscapedPath(transport.value(kPath).toString()) ? QString()
                                                            : QString(kBadTransportPath);
}

QString vlessRefusal(const QJsonObject &outbound)
{
    const QString flow = outbound.value(u"flow").toString();
    if (!flow.isEmpty() && flow != u"xtls-rprx-vision")
        return kUnknownFlow;
    const QJsonValue transport = outbound.value(u"transport");
    if (transport.isUndefined())
        return {};
    return transportRefusal(transport.toObject(),
        outbound.value(kTls).toObject().value(kEnabled) == QJsonValue(true));
}

QString hysteria2Refusal(const QJsonObject &outbound)
{
    const QJsonValue obfs = outbound.value(u"obfs");
    if (obfs.isUndefined())
        return {};
    const QString type = obfs.toObject().value(kType).toString();
    if (type != u"salamander" && type != u"gecko")
        return kUnknownObfs;
    if (obfs.toObject().value(kPassword).toString().isEmpty())
        return kMissingObfsPassword;
    return {};
}

} // namespace

QString outboundRefusal(const QJsonObject &outbound)
{
    // The core would dial an empty host as this machine, and port 0 can
    // never answer: both are routes that cannot work.
    if (outbound.value(kServer).toString().isEmpty())
        return kMissingServer;
    const qint64 port = outbound.value(kServerPort).toInteger(0);
    if (port < 1 || port > 65535)
        return kBadPort;

    const QString tls = tlsRefusal(outbound.value(kTls).toObject());
    if (!tls.isEmpty())
        return tls;

    const QString type = outbound.value(kType).toString();
    if (type == u"vless")
        return vlessRefusal(outbound);
    if (type == u"shadowsocks")
        return shadowsocksRefusal(outbound);
    if (type == u"hysteria2")
        return hysteria2Refusal(outbound);
    return kUnsupportedProtocol;
}
