#include "outboundRules.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace OutboundRules {

namespace {

using CoreJson::Value;

constexpr Refusal kAccepted {};

// The reasons, each with its word and its plain words.
constexpr Refusal kMissingServer {"missing_server", "its server address is empty"};
constexpr Refusal kBadPort {"bad_port", "its server port is not one from 1 to 65535"};
constexpr Refusal kUnsupportedProtocol {
    "unsupported_protocol", "its type is not one a share link becomes"};
constexpr Refusal kUnknownFlow {"unknown_flow", "its flow is not one the core knows"};
constexpr Refusal kTooManyAlpn {
    "too_many_alpn", "its TLS offers more than 16 ALPN protocols"};
static_assert(kMaxAlpnProtocols == 16, "the reason above names the bound");
constexpr Refusal kUnknownFingerprint {
    "unknown_fingerprint", "its uTLS fingerprint is not one the core knows"};
constexpr Refusal kBadRealityPublicKey {
    "bad_reality_public_key", "its REALITY public key is not 32 bytes of URL-safe Base64"};
constexpr Refusal kBadRealityShortId {
    "bad_reality_short_id", "its REALITY short id is not one to eight bytes in hexadecimal"};
constexpr Refusal kUnsupportedTransport {
    "unsupported_transport", "its transport is not one the core speaks"};
constexpr Refusal kQuicNeedsTls {"transport_needs_tls", "its QUIC transport has no TLS"};
constexpr Refusal kBadTransportPath {
    "bad_transport_path", "its transport path is not escaped as a URL path"};
constexpr Refusal kUnknownMethod {
    "unknown_method", "its Shadowsocks method is not one the core knows"};
constexpr Refusal kMissingPassword {"missing_credentials", "its password is empty"};
constexpr Refusal kBadKey {"bad_key", "its Shadowsocks 2022 key is not one its method takes"};
constexpr Refusal kUnnamedPlugin {"unknown_plugin", "its plugin options name no plugin"};
constexpr Refusal kUnknownPlugin {"unknown_plugin", "its plugin is not one the core has"};
constexpr Refusal kUnreadableOptions {"bad_plugin_options", "its plugin options cannot be read"};
constexpr Refusal kBadObfsMode {"bad_plugin_options", "its obfs mode is not http or tls"};
constexpr Refusal kBadV2rayMode {
    "bad_plugin_options", "its v2ray-plugin mode is not websocket or quic"};
constexpr Refusal kBadV2rayPath {
    "bad_plugin_options", "its v2ray-plugin path is not escaped as a URL path"};
constexpr Refusal kBadV2rayMux {"bad_plugin_options", "its v2ray-plugin mux is not a number"};
constexpr Refusal kV2rayQuicNeedsTls {
    "transport_needs_tls", "its v2ray-plugin over QUIC has no TLS"};
constexpr Refusal kBadInlineCertificate {
    "bad_plugin_options", "its v2ray-plugin inline certificate is not a certificate"};
// The core would read a file of this machine that the link names.
constexpr Refusal kCertificateFile {
    "plugin_certificate_path", "its v2ray-plugin options name a certificate file"};
constexpr Refusal kUnknownObfs {"unknown_obfs", "its obfuscation is not one the core knows"};
constexpr Refusal kMissingObfsPassword {
    "missing_obfs_password", "its obfuscation has no password"};

// The core's uTLS fingerprint names.
constexpr std::array<std::string_view, 15> kFingerprints {"chrome", "chrome_psk",
    "chrome_psk_shuffle", "chrome_padding_psk_shuffle", "chrome_pq", "chrome_pq_psk", "firefox",
    "edge", "safari", "360", "qq", "ios", "android", "random", "randomized"};

// Shadowsocks methods that derive their key from any password.
constexpr std::array<std::string_view, 15> kPasswordMethods {"none", "aes-128-gcm",
    "aes-192-gcm", "aes-256-gcm", "chacha20-ietf-poly1305", "xchacha20-ietf-poly1305",
    "aes-128-ctr", "aes-192-ctr", "aes-256-ctr", "aes-128-cfb", "aes-192-cfb", "aes-256-cfb",
    "rc4-md5", "chacha20-ietf", "xchacha20"};

// Shadowsocks 2022 methods take Base64 keys instead of a password.
struct KeyMethod {
    std::string_view name;
    size_t keyBytes;
    // Identity headers (several keys joined by ":") exist only for AES.
    bool severalKeys;
};
constexpr std::array<KeyMethod, 3> kKeyMethods {{
    {"2022-blake3-aes-128-gcm", 16, true},
    {"2022-blake3-aes-256-gcm", 32, true},
    {"2022-blake3-chacha20-poly1305", 32, false},
}};

constexpr std::array<std::string_view, 2> kObfsTypes {"salamander", "gecko"};

constexpr std::string_view kVisionFlow = "xtls-rprx-vision";

template <size_t N>
bool isOneOf(std::string_view text, const std::array<std::string_view, N> &names)
{
    return std::find(names.begin(), names.end(), text) != names.end();
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool isHexDigit(char c)
{
    return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool isUrlSafeBase64(char c)
{
    return isDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '_';
}

bool isBase64(char c)
{
    return isDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '+' || c == '/';
}

// The text of member `key` when it is a string, else null.
const std::string *textOf(const Value &object, std::string_view key)
{
    const Value *member = object.member(key);
    return member && member->isString() ? &member->text : nullptr;
}

// Whether member `key` is true.
bool isTrue(const Value &object, std::string_view key)
{
    const Value *member = object.member(key);
    return member && member->type == Value::Type::Bool && member->boolean;
}

// Whether `path` can be set as a URL path, as the core sets it: every "%"
// starts a two-digit hexadecimal escape.
bool isEscapedPath(std::string_view path)
{
    for (size_t at = path.find('%'); at != std::string_view::npos; at = path.find('%', at + 1)) {
        if (at + 2 >= path.size() || !isHexDigit(path[at + 1]) || !isHexDigit(path[at + 2]))
            return false;
    }
    return true;
}

// An X25519 public key: 32 bytes in unpadded URL-safe Base64.
bool isRealityPublicKey(std::string_view text)
{
    return text.size() == 43 && std::all_of(text.begin(), text.end(), isUrlSafeBase64);
}

// One to eight bytes in hexadecimal; a longer id crashes the core.
bool isRealityShortId(std::string_view text)
{
    return !text.empty() && text.size() <= 16 && text.size() % 2 == 0
        && std::all_of(text.begin(), text.end(), isHexDigit);
}

// Decimal as Go's strconv.Atoi reads it on a 64-bit machine: an optional
// sign, then digits (leading zeros allowed) whose value fits 64 bits.
bool isGoInt(std::string_view text)
{
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty() || !std::all_of(text.begin(), text.end(), isDigit))
        return false;
    const size_t first = text.find_first_not_of('0');
    const std::string_view significant =
        first == std::string_view::npos ? std::string_view() : text.substr(first);
    const std::string_view largest = negative ? "9223372036854775808" : "9223372036854775807";
    return significant.size() < largest.size()
        || (significant.size() == largest.size() && significant <= largest);
}

// A key as the core decodes it: padded standard Base64, line breaks skipped,
// of exactly `bytes` bytes.
bool isKey(std::string_view text, size_t bytes)
{
    std::string key;
    for (const char c : text) {
        if (c != '\r' && c != '\n')
            key.push_back(c);
    }
    if (key.size() % 4 != 0)
        return false;
    const size_t padding =
        key.size() >= 2 && key.compare(key.size() - 2, 2, "==") == 0 ? 2
        : !key.empty() && key.back() == '='                            ? 1
                                                                       : 0;
    if (!std::all_of(key.begin(), key.end() - std::ptrdiff_t(padding), isBase64))
        return false;
    return key.size() / 4 * 3 - padding == bytes;
}

std::vector<std::string_view> split(std::string_view text, char separator)
{
    std::vector<std::string_view> parts;
    for (size_t start = 0;;) {
        const size_t end = text.find(separator, start);
        parts.push_back(text.substr(start, end == std::string_view::npos ? end : end - start));
        if (end == std::string_view::npos)
            return parts;
        start = end + 1;
    }
}

Refusal shadowsocksKeyRefusal(std::string_view method, std::string_view password)
{
    if (isOneOf(method, kPasswordMethods))
        return kAccepted;
    for (const KeyMethod &keyMethod : kKeyMethods) {
        if (method != keyMethod.name)
            continue;
        const std::vector<std::string_view> keys = split(password, ':');
        if (keys.size() > 1 && !keyMethod.severalKeys)
            return kBadKey;
        for (const std::string_view key : keys) {
            if (!isKey(key, keyMethod.keyBytes))
                return kBadKey;
        }
        return kAccepted;
    }
    return kUnknownMethod;
}

// SIP003 plugin options, read as the core reads them: "key=value" pairs
// joined by ";", where ";", "=" and "\" are escaped with "\"; a key without
// "=" stands for "1"; the first pair of a key counts.
using PluginOptions = std::vector<std::pair<std::string, std::string>>;

// Reads up to the first unescaped terminator; a backslash escapes the next
// byte. False for a backslash at the very end.
bool readUnescaped(
    std::string_view text, size_t &at, std::string_view terminators, std::string &out)
{
    for (; at < text.size(); ++at) {
        char c = text[at];
        if (terminators.find(c) != std::string_view::npos)
            break;
        if (c == '\\') {
            if (++at >= text.size())
                return false;
            c = text[at];
        }
        out.push_back(c);
    }
    return true;
}

bool parsePluginOptions(std::string_view text, PluginOptions *options)
{
    size_t at = 0;
    while (at < text.size()) {
        std::string key;
        if (!readUnescaped(text, at, "=;", key) || key.empty())
            return false;
        if (at >= text.size() || text[at] != '=') {
            options->emplace_back(std::move(key), "1");
            ++at;
            continue;
        }
        ++at;
        std::string value;
        if (!readUnescaped(text, at, ";", value))
            return false;
        options->emplace_back(std::move(key), std::move(value));
        ++at;
    }
    return true;
}

const std::string *pluginOption(const PluginOptions &options, std::string_view key)
{
    for (const auto &[name, value] : options) {
        if (name == key)
            return &value;
    }
    return nullptr;
}

Refusal obfsPluginRefusal(const PluginOptions &options)
{
    const std::string *mode = pluginOption(options, "obfs");
    return !mode || *mode == "http" || *mode == "tls" ? kAccepted : kBadObfsMode;
}

// The core reads the path and mux only over WebSocket; over QUIC it takes
// neither, but needs TLS.
Refusal v2rayPluginRefusal(const PluginOptions &options, CertificateCheck certificateCheck)
{
    const std::string *mode = pluginOption(options, "mode");
    const bool tls = pluginOption(options, "tls") != nullptr;
    if (!mode || *mode == "websocket") {
        const std::string *path = pluginOption(options, "path");
        if (path && !isEscapedPath(*path))
            return kBadV2rayPath;
        if (const std::string *mux = pluginOption(options, "mux"); mux && !isGoInt(*mux))
            return kBadV2rayMux;
    } else if (*mode == "quic") {
        if (!tls)
            return kV2rayQuicNeedsTls;
    } else {
        return kBadV2rayMode;
    }
    if (tls) {
        // An inline certificate comes first; without one, a certificate file
        // would be a path on this machine chosen by whoever wrote the link.
        if (const std::string *raw = pluginOption(options, "certRaw")) {
            if (certificateCheck && !certificateCheck(*raw))
                return kBadInlineCertificate;
        } else if (pluginOption(options, "cert")) {
            return kCertificateFile;
        }
    }
    return kAccepted;
}

Refusal pluginRefusal(const Value &outbound, CertificateCheck certificateCheck)
{
    const Value *plugin = outbound.member("plugin");
    const Value *options = outbound.member("plugin_opts");
    if (plugin && !plugin->isString())
        return kUnknownPlugin;
    if (options && !options->isString())
        return kUnreadableOptions;
    // No plugin at all, also as an empty name without options ("plugin=;"):
    // the core dials the server itself, as the link says. Options with no
    // plugin to take them would be dropped, and the server never reached.
    if (!plugin)
        return options ? kUnnamedPlugin : kAccepted;
    if (plugin->text.empty())
        return options && !options->text.empty() ? kUnnamedPlugin : kAccepted;
    const bool obfs = plugin->text == "obfs-local";
    if (!obfs && plugin->text != "v2ray-plugin")
        return kUnknownPlugin;
    PluginOptions parsed;
    const std::string_view text = options ? std::string_view(options->text) : std::string_view();
    if (!parsePluginOptions(text, &parsed))
        return kUnreadableOptions;
    return obfs ? obfsPluginRefusal(parsed) : v2rayPluginRefusal(parsed, certificateCheck);
}

Refusal tlsRefusal(const Value &outbound)
{
    const Value *tls = outbound.member("tls");
    if (!tls)
        return kAccepted;
    if (const Value *alpn = tls->member("alpn"); alpn && alpn->items.size() > kMaxAlpnProtocols)
        return kTooManyAlpn;
    if (!isTrue(*tls, "enabled"))
        return kAccepted;
    if (const Value *utls = tls->member("utls"); utls && isTrue(*utls, "enabled")) {
        const std::string *fingerprint = textOf(*utls, "fingerprint");
        if (!fingerprint || !isOneOf(*fingerprint, kFingerprints))
            return kUnknownFingerprint;
    }
    if (const Value *reality = tls->member("reality"); reality && isTrue(*reality, "enabled")) {
        const std::string *publicKey = textOf(*reality, "public_key");
        if (!publicKey || !isRealityPublicKey(*publicKey))
            return kBadRealityPublicKey;
        if (const Value *shortId = reality->member("short_id");
            shortId && !(shortId->isString() && isRealityShortId(shortId->text)))
            return kBadRealityShortId;
    }
    return kAccepted;
}

Refusal transportRefusal(const Value &transport, bool tls)
{
    const std::string *type = textOf(transport, "type");
    if (!type)
        return kUnsupportedTransport;
    if (*type == "quic")
        return tls ? kAccepted : kQuicNeedsTls;
    if (*type == "grpc")
        return kAccepted;
    if (*type != "ws" && *type != "http" && *type != "httpupgrade")
        return kUnsupportedTransport;
    const Value *path = transport.member("path");
    return !path || (path->isString() && isEscapedPath(path->text)) ? kAccepted : kBadTransportPath;
}

Refusal vlessRefusal(const Value &outbound)
{
    if (const Value *flow = outbound.member("flow");
        flow && !(flow->isString() && flow->text == kVisionFlow))
        return kUnknownFlow;
    const Value *transport = outbound.member("transport");
    if (!transport)
        return kAccepted;
    const Value *tls = outbound.member("tls");
    return transportRefusal(*transport, tls && isTrue(*tls, "enabled"));
}

Refusal shadowsocksRefusal(const Value &outbound, CertificateCheck certificateCheck)
{
    const std::string *method = textOf(outbound, "method");
    const std::string *password = textOf(outbound, "password");
    if (!method)
        return kUnknownMethod;
    if (!password || password->empty())
        return kMissingPassword;
    if (const Refusal key = shadowsocksKeyRefusal(*method, *password))
        return key;
    return pluginRefusal(outbound, certificateCheck);
}

Refusal hysteria2Refusal(const Value &outbound)
{
    const Value *obfs = outbound.member("obfs");
    if (!obfs)
        return kAccepted;
    const std::string *type = textOf(*obfs, "type");
    if (!type || !isOneOf(*type, kObfsTypes))
        return kUnknownObfs;
    const std::string *password = textOf(*obfs, "password");
    return password && !password->empty() ? kAccepted : kMissingObfsPassword;
}

} // namespace


Refusal refusal(const Value &outbound, CertificateCheck certificateCheck)
{
    // The core would dial an empty host as this machine, and port 0 can
    // never answer: both are routes that cannot work.
    const std::string *server = textOf(outbound, "server");
    if (!server || server->empty())
        return kMissingServer;
    int64_t port = 0;
    const Value *serverPort = outbound.member("server_port");
    if (!serverPort || !serverPort->toInteger(&port) || port < 1 || port > 65535)
        return kBadPort;
    if (const Refusal tls = tlsRefusal(outbound))
        return tls;

    const std::string *type = textOf(outbound, "type");
    if (type && *type == "vless")
        return vlessRefusal(outbound);
    if (type && *type == "shadowsocks")
        return shadowsocksRefusal(outbound, certificateCheck);
    if (type && *type == "hysteria2")
        return hysteria2Refusal(outbound);
    return kUnsupportedProtocol;
}

} // namespace OutboundRules
