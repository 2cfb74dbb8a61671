#include "corePolicy.h"

#include "buildConfigValues.h"
#include "outboundRules.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace CorePolicy {

namespace {

using CoreJson::Value;

// What one JSON value must be.
enum class Kind {
    Object, // exactly the listed members, the required ones present
    List, // items of one shape, a bounded number of them
    Text, // a string: any, or one of the listed values, or one a check accepts
    Whole, // an integer within a range
    Flag, // a boolean, or only one of its values
    Constant, // exactly this JSON value (members in any order)
    Choice, // one of several shapes: the one its "type" names, or the first that fits
};

struct Shape;
using ShapeRef = std::shared_ptr<const Shape>;

struct Member {
    std::string_view name;
    ShapeRef shape;
    bool required;
};

using TextCheck = bool (*)(std::string_view);

struct Shape {
    Kind kind;
    // The name that a choice reports for this shape (the route rules are
    // told apart by it).
    std::string_view label {};
    std::vector<Member> members {};
    ShapeRef item {};
    size_t minItems = 0;
    size_t maxItems = SIZE_MAX;
    std::vector<std::string> texts {};
    TextCheck check = nullptr;
    int64_t low = 0;
    int64_t high = 0;
    std::optional<bool> only {};
    std::string constant {};
    std::vector<ShapeRef> choices {};
    // Whether the choices are objects told apart by their "type", each
    // labelled with it.
    bool byType = false;
};

constexpr int kLowestListenPort = 1024;
constexpr std::string_view kAnyAddress = "0.0.0.0";
constexpr std::string_view kLoopback = "127.0.0.1";
constexpr std::string_view kRuleSetSuffix = ".srs";

// ---------------------------------------------------------------------------
// Small checks of text values.

bool nonEmpty(std::string_view text)
{
    return !text.empty();
}

bool matchesRun(std::string_view text, bool (*allowed)(char), size_t minLength, size_t maxLength)
{
    return text.size() >= minLength && text.size() <= maxLength
        && std::all_of(text.begin(), text.end(), allowed);
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool isLowerHexDigit(char c)
{
    return isDigit(c) || (c >= 'a' && c <= 'f');
}

// A decimal port without sign or leading zero, from `lowest` to 65535.
bool isPortText(std::string_view text, int lowest)
{
    if (!matchesRun(text, isDigit, 1, 5) || text[0] == '0')
        return false;
    const int port = std::atoi(std::string(text).c_str());
    return port >= lowest && port <= 65535;
}

// The Clash API on the loopback address, on a port the user may bind.
bool isLoopbackController(std::string_view text)
{
    const std::string prefix = std::string(kLoopback) + ':';
    return text.substr(0, prefix.size()) == prefix
        && isPortText(text.substr(prefix.size()), kLowestListenPort);
}

// The Clash API's bearer secret as the service makes it: 32 random bytes in
// lower-case hexadecimal. Anything shorter (an empty secret above all) would
// let another account on this machine read and switch the route.
bool isClashSecret(std::string_view text)
{
    return matchesRun(text, isLowerHexDigit, 64, 64);
}

// The pattern of the rule that sends the client's own traffic direct:
// its display name, escaped as the builder escapes it (a backslash before
// every character that is not a letter, digit or "_").
std::string ownProcessPattern()
{
    std::string escaped;
    const std::string_view name = KORVANTA_DISPLAY_NAME_TEXT;
    for (size_t i = 0; i < name.size();) {
        const auto c = static_cast<unsigned char>(name[i]);
        const size_t length = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : 4;
        const bool plain = length == 1
            && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || isDigit(char(c)) || c == '_');
        if (!plain)
            escaped.push_back('\\');
        escaped.append(name.substr(i, length));
        i += length;
    }
    return "(?i).*" + escaped + ".*";
}

// ---------------------------------------------------------------------------
// Constants: compared in a canonical form, members sorted by name.

void sortMembers(Value &value)
{
    for (Value &item : value.items)
        sortMembers(item);
    for (auto &[name, member] : value.members)
        sortMembers(member);
    std::sort(value.members.begin(), value.members.end(),
        [](const auto &left, const auto &right) { return left.first < right.first; });
}

std::string canonical(Value value)
{
    sortMembers(value);
    return CoreJson::serialize(value);
}

std::string canonicalText(std::string_view json)
{
    Value value;
    std::string error;
    if (!CoreJson::parse(json, &value, &error))
        std::abort(); // a constant of this file that is not JSON
    return canonical(std::move(value));
}

// ---------------------------------------------------------------------------
// Shape builders, so that the table below reads as the configuration does.

Shape object(std::vector<Member> members, std::string_view label = {})
{
    return Shape {.kind = Kind::Object, .label = label, .members = std::move(members)};
}

ShapeRef share(Shape shape)
{
    return std::make_shared<const Shape>(std::move(shape));
}

Shape listOf(const Shape &item, size_t minItems = 0, size_t maxItems = SIZE_MAX)
{
    return Shape {
        .kind = Kind::List, .item = share(item), .minItems = minItems, .maxItems = maxItems};
}

Shape text(std::vector<std::string> values = {}, TextCheck check = nullptr)
{
    return Shape {.kind = Kind::Text, .texts = std::move(values), .check = check};
}

Shape whole(int64_t low, int64_t high)
{
    return Shape {.kind = Kind::Whole, .low = low, .high = high};
}

Shape flag(std::optional<bool> only = std::nullopt)
{
    return Shape {.kind = Kind::Flag, .only = only};
}

Shape constant(std::string_view json, std::string_view label = {})
{
    return Shape {.kind = Kind::Constant, .label = label, .constant = canonicalText(json)};
}

Shape choice(std::initializer_list<Shape> choices, bool byType = false)
{
    Shape shape {.kind = Kind::Choice, .byType = byType};
    for (const Shape &candidate : choices)
        shape.choices.push_back(share(candidate));
    return shape;
}

Shape typeChoice(std::initializer_list<Shape> choices)
{
    return choice(choices, true);
}

// Members hold copies of their shapes: the table's shapes are small, and a
// copy can never dangle.
Member required(std::string_view name, const Shape &shape)
{
    return Member {name, share(shape), true};
}

Member optional(std::string_view name, const Shape &shape)
{
    return Member {name, share(shape), false};
}

// ---------------------------------------------------------------------------
// The table: every member the builder writes, and nothing else.

const Shape kAnyText = text();
const Shape kNonEmptyText = text({}, nonEmpty);
const Shape kAnyWhole = whole(INT64_MIN, INT64_MAX);
const Shape kListenPort = whole(kLowestListenPort, 65535);
const Shape kTrue = flag(true);
const Shape kFalse = flag(false);
const Shape kTextList = listOf(kAnyText, 1);
const Shape kOneText = listOf(kAnyText, 1, 1);

const std::vector<std::string> kRuleSetNames {
    "geosite-cn", "geosite-geolocation-cn", "geosite-geolocation-!cn", "geoip-cn"};

// log: the builder's constants; the core writes to its standard output,
// which the core process forwards to the client.
const Shape kLog = object({
    required("level", text({"warn"})),
    required("timestamp", kTrue),
    required("output", text({"stdout"})),
});

// dns: the three resolvers of the build over HTTPS, each labelled with its
// tag; the foreign ones go out through the selector (their detour), the
// Chinese one directly. With rule use, one rule for Chinese names.
Shape dnsServer(std::string_view tag, std::string_view server, bool detour)
{
    std::vector<Member> members {
        required("tag", text({std::string(tag)})),
        required("type", text({"https"})),
        required("server", text({std::string(server)})),
    };
    if (detour)
        members.push_back(required("detour", kAnyText));
    return object(std::move(members), tag);
}

const Shape kDnsGoogle = dnsServer("google", KORVANTA_DOH_GOOGLE_TEXT, true);
const Shape kDnsCloudflare = dnsServer("cloudflare", KORVANTA_DOH_CLOUDFLARE_TEXT, true);
const Shape kDnsAlibaba = dnsServer("alibaba", KORVANTA_DOH_ALIBABA_TEXT, false);
const Shape kDnsServer = choice({kDnsGoogle, kDnsCloudflare, kDnsAlibaba});
const Shape kDnsRuleSetRule =
    constant(R"({"rule_set":["geosite-cn","geosite-geolocation-cn"],"server":"alibaba"})");
const Shape kDns = object({
    required("servers", listOf(kDnsServer, 3, 3)),
    required("strategy", text({"ipv4_only"})),
    required("independent_cache", kTrue),
    required("final", text({"google"})),
    optional("rules", listOf(kDnsRuleSetRule, 1, 1)),
});

// inbounds: the TUN device with the builder's addresses, MTU and stack and
// without any name, rule index or mark of its own; the mixed proxy on the
// loopback address or on every address, from port 1024 up.
const Shape kTunAddresses = choice({
    constant(R"(["172.19.0.1/30"])"),
    constant(R"(["172.19.0.1/30","fdfe:dcba:9876::1/126"])"),
});
const Shape kTunInbound = object(
    {
        required("type", text({"tun"})),
        required("tag", text({"tun-in"})),
        required("address", kTunAddresses),
        required("auto_route", kTrue),
        required("stack", text({"system"})),
        required("mtu", whole(1400, 1400)),
    },
    "tun");
const Shape kMixedInbound = object(
    {
        required("type", text({"mixed"})),
        required("tag", text({"mixed-in"})),
        required("listen", text({std::string(kLoopback), std::string(kAnyAddress)})),
        required("listen_port", kListenPort),
    },
    "mixed");
const Shape kInbound = typeChoice({kTunInbound, kMixedInbound});

// outbounds built from share links: the members a link can give, no more.
// Their values are held against the share-link parser's own rules
// (OutboundRules) further below, so that this table says only which
// members there are, of which kinds, and the builder's constants.
const Shape kVlessTls = object({
    required("enabled", kTrue),
    optional("server_name", kAnyText),
    optional("alpn", kTextList),
    optional("utls", object({required("enabled", kTrue), required("fingerprint", kAnyText)})),
    optional("reality",
        object({
            required("enabled", kTrue),
            required("public_key", kAnyText),
            optional("short_id", kAnyText),
        })),
});
const Shape kWebSocket = object(
    {
        required("type", text({"ws"})),
        optional("path", kAnyText),
        optional("headers", object({required("Host", kAnyText)})),
        optional("max_early_data", whole(1, UINT32_MAX)),
        optional("early_data_header_name", text({"Sec-WebSocket-Protocol"})),
    },
    "ws");
const Shape kGrpc =
    object({required("type", text({"grpc"})), optional("service_name", kAnyText)}, "grpc");
const Shape kHttp = object(
    {required("type", text({"http"})), optional("path", kAnyText), optional("host", kOneText)},
    "http");
const Shape kQuic = object({required("type", text({"quic"}))}, "quic");
const Shape kHttpUpgrade = object({required("type", text({"httpupgrade"})),
                                      optional("path", kAnyText), optional("host", kAnyText)},
    "httpupgrade");
const Shape kTransport = typeChoice({kWebSocket, kGrpc, kHttp, kQuic, kHttpUpgrade});
const Shape kVless = object(
    {
        required("type", text({"vless"})),
        required("tag", kAnyText),
        required("server", kAnyText),
        required("server_port", kAnyWhole),
        required("uuid", kAnyText),
        required("packet_encoding", text({"xudp"})),
        optional("flow", kAnyText),
        optional("tls", kVlessTls),
        optional("transport", kTransport),
    },
    "vless");
const Shape kShadowsocks = object(
    {
        required("type", text({"shadowsocks"})),
        required("tag", kAnyText),
        required("server", kAnyText),
        required("server_port", kAnyWhole),
        required("method", kAnyText),
        required("password", kAnyText),
        optional("plugin", kAnyText),
        optional("plugin_opts", kAnyText),
    },
    "shadowsocks");
const Shape kHysteria2 = object(
    {
        required("type", text({"hysteria2"})),
        required("tag", kAnyText),
        required("server", kAnyText),
        required("server_port", kAnyWhole),
        required("password", kAnyText),
        required("tls",
            object({
                required("enabled", kTrue),
                optional("server_name", kAnyText),
                optional("insecure", kTrue),
            })),
        optional("obfs", object({required("type", kAnyText), required("password", kAnyText)})),
    },
    "hysteria2");
// The builder's own outbounds: the selector over the routes, and "direct".
const Shape kSelector = object(
    {
        required("type", text({"selector"})),
        required("tag", kAnyText),
        required("outbounds", kTextList),
        optional("default", kAnyText),
    },
    "selector");
const Shape kDirect =
    object({required("type", text({"direct"})), required("tag", text({"direct"}))}, "direct");
const Shape kOutbound = typeChoice({kVless, kShadowsocks, kHysteria2, kSelector, kDirect});

// route: constant rules (their order is checked below), the four rule sets
// in the user's own folder, the builder's resolver for outbound servers.
const Shape kLocalNetworkGuard = constant(
    R"({"type":"logical","mode":"and","rules":[{"inbound":["mixed-in"]},
        {"source_ip_is_private":true,"invert":true}],"action":"reject"})",
    "guard");
const Shape kSniff = constant(R"({"action":"sniff"})", "sniff");
const Shape kOwnProcesses = object(
    {
        required("process_path_regex", text({ownProcessPattern()})),
        required("outbound", text({"direct"})),
    },
    "own");
const Shape kHijackDns = constant(
    R"({"type":"logical","mode":"or","rules":[{"protocol":["dns"]},{"port":[53]}],
        "action":"hijack-dns"})",
    "dns");
const Shape kPrivateDirect = constant(R"({"ip_is_private":true,"outbound":"direct"})", "private");
const Shape kRejectIpv6 = constant(R"({"ip_version":6,"action":"reject"})", "ipv6");
const Shape kRejectLeaks = constant(
    R"({"type":"logical","mode":"or","rules":[{"port":[853]},{"network":["udp"],"port":[443]},
        {"protocol":["stun"]}],"action":"reject"})",
    "leaks");
const Shape kChineseSites = constant(
    R"({"rule_set":["geosite-cn","geosite-geolocation-cn"],"outbound":"direct"})", "sites");
const Shape kChineseAddresses =
    constant(R"({"rule_set":["geoip-cn"],"outbound":"direct"})", "addresses");
const Shape kRouteRule = choice({kLocalNetworkGuard, kSniff, kOwnProcesses, kHijackDns,
    kPrivateDirect, kRejectIpv6, kRejectLeaks, kChineseSites, kChineseAddresses});
const Shape kRuleSet = object({
    required("tag", text(kRuleSetNames)),
    required("type", text({"local"})),
    required("format", text({"binary"})),
    // Checked further below: absolute, and named after the tag.
    required("path", kNonEmptyText),
});
const Shape kRoute = object({
    required("rules", listOf(kRouteRule, 6, 9)),
    optional("rule_set", listOf(kRuleSet, kRuleSetNames.size(), kRuleSetNames.size())),
    required("default_domain_resolver", constant(R"({"server":"alibaba","strategy":"ipv4_only"})")),
    required("final", kAnyText),
    required("auto_detect_interface", kTrue),
});

// experimental: no cache file, and the Clash API on loopback with its
// secret; no user interface to download or serve.
const Shape kExperimental = object({
    required("cache_file", constant(R"({"enabled":false})")),
    optional("clash_api",
        object({
            required("external_controller", text({}, isLoopbackController)),
            required("secret", text({}, isClashSecret)),
        })),
});

const Shape kConfiguration = object({
    required("log", kLog),
    required("dns", kDns),
    required("inbounds", listOf(kInbound, 1, 2)),
    required("outbounds", listOf(kOutbound, 2)),
    required("route", kRoute),
    required("experimental", kExperimental),
});

// ---------------------------------------------------------------------------
// Holding a value against a shape.

std::string quoted(std::string_view text)
{
    return '"' + std::string(text) + '"';
}

class Checker {
public:
    // The labels of the shapes that the items of each list of choices
    // matched, by the list's path ("route.rules").
    std::map<std::string, std::vector<std::string_view>> chosen;

    std::string check(const Value &value, const Shape &shape, const std::string &path)
    {
        switch (shape.kind) {
        case Kind::Object:
            return checkObject(value, shape, path);
        case Kind::List:
            return checkList(value, shape, path);
        case Kind::Text:
            if (!value.isString())
                return quoted(path) + " is not text";
            if ((!shape.texts.empty()
                    && std::find(shape.texts.begin(), shape.texts.end(), value.text)
                        == shape.texts.end())
                || (shape.check && !shape.check(value.text)))
                return quoted(path) + " is " + quoted(value.text) + ", not a value the client writes";
            return {};
        case Kind::Whole: {
            int64_t number = 0;
            if (!value.toInteger(&number))
                return quoted(path) + " is not a whole number";
            if (number < shape.low || number > shape.high)
                return quoted(path) + " is " + std::to_string(number) + ", outside "
                    + std::to_string(shape.low) + " to " + std::to_string(shape.high);
            return {};
        }
        case Kind::Flag:
            if (value.type != Value::Type::Bool)
                return quoted(path) + " is not true or false";
            if (shape.only && value.boolean != *shape.only)
                return quoted(path) + " is " + (value.boolean ? "true" : "false")
                    + ", not a value the client writes";
            return {};
        case Kind::Constant:
            return canonical(value) == shape.constant
                ? std::string()
                : quoted(path) + " is not what the client writes";
        case Kind::Choice:
            return checkChoice(value, shape, path).first;
        }
        return quoted(path) + " cannot be checked";
    }

private:
    std::string checkObject(const Value &value, const Shape &shape, const std::string &path)
    {
        const std::string where = path.empty() ? std::string("the configuration") : quoted(path);
        if (!value.isObject())
            return where + " is not an object";
        const std::string prefix = path.empty() ? std::string() : path + '.';
        for (const auto &[name, member] : value.members) {
            const auto known = std::find_if(shape.members.begin(), shape.members.end(),
                [&](const Member &candidate) { return candidate.name == name; });
            if (known == shape.members.end())
                return quoted(prefix + name) + " is not a setting the client writes";
            if (std::string reason = check(member, *known->shape, prefix + name); !reason.empty())
                return reason;
        }
        for (const Member &member : shape.members) {
            if (member.required && !value.member(member.name))
                return where + " lacks " + quoted(member.name);
        }
        return {};
    }

    std::string checkList(const Value &value, const Shape &shape, const std::string &path)
    {
        if (!value.isArray())
            return quoted(path) + " is not a list";
        if (value.items.size() < shape.minItems || value.items.size() > shape.maxItems)
            return quoted(path) + " holds " + std::to_string(value.items.size())
                + " items, not as many as the client writes";
        std::vector<std::string_view> labels;
        for (size_t i = 0; i < value.items.size(); ++i) {
            const std::string itemPath = path + '[' + std::to_string(i) + ']';
            if (shape.item->kind == Kind::Choice) {
                auto [reason, label] = checkChoice(value.items[i], *shape.item, itemPath);
                if (!reason.empty())
                    return reason;
                labels.push_back(label);
            } else if (std::string reason = check(value.items[i], *shape.item, itemPath);
                       !reason.empty()) {
                return reason;
            }
        }
        if (shape.item->kind == Kind::Choice)
            chosen[path] = std::move(labels);
        return {};
    }

    // The reason, or the label of the shape that fits.
    std::pair<std::string, std::string_view> checkChoice(
        const Value &value, const Shape &shape, const std::string &path)
    {
        if (shape.byType) {
            // Held against the shape of its type alone, so that the reason
            // names what is wrong with it.
            const Value *type = value.isObject() ? value.member("type") : nullptr;
            if (!type || !type->isString())
                return {quoted(path) + " names no type", {}};
            for (const ShapeRef &candidate : shape.choices) {
                if (candidate->label == type->text)
                    return {check(value, *candidate, path), candidate->label};
            }
            return {quoted(path) + " is of the type " + quoted(type->text)
                    + ", not one the client writes",
                {}};
        }
        for (const ShapeRef &candidate : shape.choices) {
            Checker trial;
            if (trial.check(value, *candidate, path).empty())
                return {std::string(), candidate->label};
        }
        return {quoted(path) + " is not one the client writes", {}};
    }
};

// ---------------------------------------------------------------------------
// What the table cannot say: which items go together, and in what order.

std::vector<std::string_view> labelsOf(const Value &list, std::string_view key)
{
    std::vector<std::string_view> labels;
    for (const Value &item : list.items) {
        const Value *member = item.member(key);
        labels.push_back(member && member->isString() ? std::string_view(member->text) : "");
    }
    return labels;
}

std::string joined(const std::vector<std::string_view> &labels)
{
    std::string text;
    for (const std::string_view label : labels)
        text += (text.empty() ? "" : ", ") + std::string(label);
    return text;
}

std::string inboundRefusal(const Value &inbounds, bool *onEveryAddress)
{
    // A local proxy on its own, the TUN device on its own, or both when the
    // proxy is shared with the local network.
    const std::vector<std::string_view> types = labelsOf(inbounds, "type");
    *onEveryAddress = false;
    for (const Value &inbound : inbounds.items) {
        const Value *listen = inbound.member("listen");
        if (listen && listen->text == kAnyAddress)
            *onEveryAddress = true;
    }
    const bool alone = types.size() == 1;
    const bool tunAndShared = types.size() == 2 && types[0] == "tun" && types[1] == "mixed"
        && *onEveryAddress;
    if (!alone && !tunAndShared)
        return "the inbounds (" + joined(types) + ") are not a combination the client writes";
    return {};
}

std::string outboundRefusal(const Value &outbounds, const Value &route, const Value &dns)
{
    const std::vector<std::string_view> types = labelsOf(outbounds, "type");
    if (std::count(types.begin(), types.end(), "selector") != 1
        || std::count(types.begin(), types.end(), "direct") != 1)
        return "the outbounds do not hold one selector and one direct outbound";
    const auto selector = std::find(types.begin(), types.end(), "selector") - types.begin();
    const std::string &tag = outbounds.items[size_t(selector)].member("tag")->text;
    if (route.member("final")->text != tag)
        return "\"route.final\" is not the selector";
    for (const Value &server : dns.member("servers")->items) {
        const Value *detour = server.member("detour");
        if (detour && detour->text != tag)
            return "a DNS server's detour is not the selector";
    }
    for (size_t i = 0; i < outbounds.items.size(); ++i) {
        if (types[i] == "selector" || types[i] == "direct")
            continue;
        // The rules of the share-link parser, so that every link it
        // accepts is an outbound started here.
        if (const OutboundRules::Refusal refused = OutboundRules::refusal(outbounds.items[i]))
            return quoted("outbounds[" + std::to_string(i) + "]") + " is refused: "
                + std::string(refused.text);
    }
    return {};
}

std::string ruleRefusal(const std::vector<std::string_view> &rules, bool guard, bool ruleSets)
{
    std::vector<std::string_view> expected;
    if (guard)
        expected.push_back(kLocalNetworkGuard.label);
    for (const Shape *rule : {&kSniff, &kOwnProcesses, &kHijackDns, &kPrivateDirect, &kRejectIpv6,
             &kRejectLeaks})
        expected.push_back(rule->label);
    if (ruleSets) {
        expected.push_back(kChineseSites.label);
        expected.push_back(kChineseAddresses.label);
    }
    if (rules != expected)
        return "the route rules (" + joined(rules) + ") are not the ones the client writes ("
            + joined(expected) + ")";
    return {};
}

std::string ruleSetRefusal(const Value &ruleSets)
{
    const std::vector<std::string_view> tags = labelsOf(ruleSets, "tag");
    if (!std::equal(tags.begin(), tags.end(), kRuleSetNames.begin(), kRuleSetNames.end()))
        return "the rule sets (" + joined(tags) + ") are not the ones the client writes";
    for (const Value &ruleSet : ruleSets.items) {
        const std::string &path = ruleSet.member("path")->text;
        if (path.empty() || path[0] != '/')
            return "the rule set file " + quoted(path) + " is not an absolute path";
        // The system would open the path up to the NUL byte: another file.
        if (path.find('\0') != std::string::npos)
            return "a rule set file's path holds a NUL byte";
        const std::string fileName = '/' + ruleSet.member("tag")->text + std::string(kRuleSetSuffix);
        if (path.size() <= fileName.size()
            || path.compare(path.size() - fileName.size(), fileName.size(), fileName) != 0)
            return "the rule set file " + quoted(path) + " is not named after its tag";
    }
    return {};
}

} // namespace

std::string refusal(const Value &config)
{
    Checker checker;
    if (std::string reason = checker.check(config, kConfiguration, std::string()); !reason.empty())
        return reason;

    const Value &route = *config.member("route");
    const Value &dns = *config.member("dns");
    bool onEveryAddress = false;
    if (std::string reason = inboundRefusal(*config.member("inbounds"), &onEveryAddress);
        !reason.empty())
        return reason;
    if (std::string reason = outboundRefusal(*config.member("outbounds"), route, dns); !reason.empty())
        return reason;
    const std::vector<std::string_view> servers = checker.chosen["dns.servers"];
    if (servers != std::vector<std::string_view> {"google", "cloudflare", "alibaba"})
        return "the DNS servers (" + joined(servers) + ") are not the ones the client writes";

    const Value *ruleSets = route.member("rule_set");
    if (bool(dns.member("rules")) != bool(ruleSets))
        return "the DNS rules and the rule sets do not go together";
    if (std::string reason = ruleRefusal(checker.chosen["route.rules"], onEveryAddress, ruleSets);
        !reason.empty())
        return reason;
    if (ruleSets)
        return ruleSetRefusal(*ruleSets);
    return {};
}

} // namespace CorePolicy
