#include "corePolicy.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <initializer_list>

namespace CorePolicy {

namespace {

using CoreJson::Value;

constexpr int kLowestListenPort = 1024;

// The core reads member names without regard to case, so every check here
// does too.
std::string lower(std::string_view text)
{
    std::string result(text);
    std::transform(result.begin(), result.end(), result.begin(),
        [](unsigned char c) { return char(std::tolower(c)); });
    return result;
}

bool oneOf(std::string_view text, std::initializer_list<const char *> allowed)
{
    const std::string name = lower(text);
    return std::any_of(allowed.begin(), allowed.end(), [&](const char *item) { return name == item; });
}

// The member `key` of an object, compared without case.
const Value *memberOf(const Value &object, std::string_view key)
{
    for (const auto &[name, value] : object.members) {
        if (lower(name) == key)
            return &value;
    }
    return nullptr;
}

std::string typeOf(const Value &object)
{
    const Value *type = memberOf(object, "type");
    return type && type->isString() ? lower(type->text) : std::string();
}

// Members whose value names a file the core would open.
bool isFileKey(const std::string &key)
{
    return key == "certificate_path" || key == "key_path" || key == "config_path"
        || key == "client_certificate_path" || key == "client_key_path"
        || key == "executable_path" || key == "data_directory" || key == "external_ui"
        || key == "working_directory";
}

// Whether `path` (absolute, without "." or ".." parts) lies inside
// `folder` once the symbolic links of its longest existing beginning are
// resolved.
bool insideFolder(const std::string &path, const std::string &folder)
{
    if (path.empty() || path[0] != '/' || folder.empty())
        return false;
    size_t start = 1;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        const std::string_view part(path.data() + start, end - start);
        if (part == "." || part == "..")
            return false;
        start = end + 1;
    }
    // Resolve the longest part of the path that exists; what follows it
    // does not exist yet and so holds no link.
    std::string existing = path;
    std::string rest;
    char resolved[PATH_MAX];
    while (!::realpath(existing.c_str(), resolved)) {
        const size_t slash = existing.find_last_of('/');
        if (slash == std::string::npos || existing == "/")
            return false;
        rest = existing.substr(slash) + rest;
        existing = slash == 0 ? std::string("/") : existing.substr(0, slash);
    }
    std::string full = resolved;
    if (full == "/")
        full.clear();
    full += rest;
    return full.size() > folder.size() && full.compare(0, folder.size(), folder) == 0
        && full[folder.size()] == '/';
}

std::string pathRefusal(const Value &value, const std::string &key, const std::string &folder)
{
    if (!value.isString())
        return "the file setting \"" + key + "\" is not a path";
    if (!insideFolder(value.text, folder))
        return "the file \"" + value.text + "\" (\"" + key + "\") is outside the user's data folder";
    return {};
}

std::string portRefusal(int64_t port, const std::string &where)
{
    if (port < kLowestListenPort || port > 65535)
        return "the listener " + where + " asks for port " + std::to_string(port)
            + "; only ports from 1024 to 65535 are allowed";
    return {};
}

// The port at the end of a "host:port" address.
std::string addressRefusal(const Value &value, const std::string &key)
{
    if (!value.isString())
        return "the listen address \"" + key + "\" is not text";
    if (value.text.empty())
        return {};
    const size_t colon = value.text.find_last_of(':');
    const std::string digits = colon == std::string::npos ? std::string() : value.text.substr(colon + 1);
    if (digits.empty() || digits.size() > 5
        || !std::all_of(digits.begin(), digits.end(), [](unsigned char c) { return std::isdigit(c); }))
        return "the listen address \"" + value.text + "\" has no port";
    return portRefusal(std::stoll(digits), "\"" + key + "\"");
}

// Walks every member: listen ports, listen addresses and file paths,
// wherever they appear.
std::string walk(const Value &value, const std::string &folder, const std::string &parentKey)
{
    if (value.isArray()) {
        for (const Value &item : value.items) {
            if (std::string reason = walk(item, folder, parentKey); !reason.empty())
                return reason;
        }
        return {};
    }
    if (!value.isObject())
        return {};
    for (const auto &[name, member] : value.members) {
        const std::string key = lower(name);
        std::string reason;
        if (key == "listen_port") {
            int64_t port = 0;
            reason = member.toInteger(&port) ? portRefusal(port, "\"listen_port\"")
                                             : std::string("\"listen_port\" is not a whole number");
        } else if (key == "external_controller") {
            reason = addressRefusal(member, key);
        } else if (isFileKey(key)) {
            reason = pathRefusal(member, key, folder);
        } else if (key == "path" && (parentKey == "rule_set" || parentKey == "cache_file")) {
            reason = pathRefusal(member, key, folder);
        } else if (key == "output" && parentKey == "log") {
            if (!member.isString() || (member.text != "stdout" && member.text != "stderr"))
                reason = pathRefusal(member, key, folder);
        } else {
            reason = walk(member, folder, key);
        }
        if (!reason.empty())
            return reason;
    }
    return {};
}

} // namespace

std::string refusal(const Value &config, const std::string &folder)
{
    if (!config.isObject())
        return "the configuration is not a JSON object";
    for (const auto &[name, section] : config.members) {
        if (!oneOf(name, {"log", "dns", "inbounds", "outbounds", "route", "experimental"}))
            return "the configuration section \"" + name + "\" is not allowed";
        (void)section;
    }
    if (const Value *inbounds = memberOf(config, "inbounds")) {
        if (!inbounds->isArray())
            return "\"inbounds\" is not a list";
        for (const Value &inbound : inbounds->items) {
            if (!inbound.isObject() || !oneOf(typeOf(inbound), {"tun", "mixed"}))
                return "only inbounds of the types \"tun\" and \"mixed\" are allowed, not \""
                    + (inbound.isObject() ? typeOf(inbound) : std::string()) + "\"";
        }
    }
    if (const Value *outbounds = memberOf(config, "outbounds")) {
        if (!outbounds->isArray())
            return "\"outbounds\" is not a list";
        for (const Value &outbound : outbounds->items) {
            if (!outbound.isObject()
                || !oneOf(typeOf(outbound), {"selector", "direct", "vless", "shadowsocks", "hysteria2"}))
                return "the outbound type \"" + (outbound.isObject() ? typeOf(outbound) : std::string())
                    + "\" is not allowed";
        }
    }
    if (const Value *experimental = memberOf(config, "experimental")) {
        if (!experimental->isObject())
            return "\"experimental\" is not an object";
        for (const auto &[name, item] : experimental->members) {
            if (!oneOf(name, {"cache_file", "clash_api"}))
                return "the setting \"experimental." + name + "\" is not allowed";
            (void)item;
        }
    }
    return walk(config, folder, std::string());
}

std::string dataFolder()
{
    std::string folder;
    const char *dataHome = std::getenv("XDG_DATA_HOME");
    const char *home = std::getenv("HOME");
    if (dataHome && dataHome[0] == '/')
        folder = dataHome;
    else if (home && home[0] == '/')
        folder = std::string(home) + "/.local/share";
    else
        return {};
    char resolved[PATH_MAX];
    if (::realpath(folder.c_str(), resolved))
        folder = resolved;
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    return folder == "/" ? std::string() : folder;
}

} // namespace CorePolicy
