#include "coreProcess/coreJson.h"
#include "coreProcess/corePolicy.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <string_view>
#include <vector>

// A message or a configuration as a window that was taken over may send it
// to the core process: read as the core process reads both, and held
// against its policy. Nothing may crash, leak past the sanitizers or hang;
// what the reader takes in it writes out (as the core process hands the
// core what it checked) so that it reads back to the same text, of which
// the policy says the same.
//
// A configuration changed anywhere in its fixed parts is refused there, long
// before its routes are looked at, and most of what the fuzzer makes is
// such a configuration. So each route of an input that reads also takes the
// place of the first route of a configuration the policy accepts (the
// builder's, one of the seeds), under that route's name: the rules of the
// routes, which share links feed, see every route the fuzzer makes.
//
// Byte changes seldom leave JSON that reads, so most changes are made to
// the read value instead (one value's text, a member's name, a member or
// item left out or repeated) and the value is written out again: nearly
// every input then reaches the policy, and through the routes the rules.
// One change in sixteen is still a byte change, for the reader.

extern "C" size_t LLVMFuzzerMutate(uint8_t *data, size_t size, size_t maxSize);

namespace {

CoreJson::Value g_accepted;
// Where the accepted configuration's first route stands.
size_t g_routeIndex = 0;
std::string g_routeTag;

bool isRoute(const CoreJson::Value &outbound)
{
    const CoreJson::Value *type = outbound.member("type");
    return outbound.isObject() && !(type && (type->text == "selector" || type->text == "direct"));
}

[[noreturn]] void refuseToStart(const char *why)
{
    std::fprintf(stderr, "fuzz_corepolicy: %s (%s)\n", why, KORVANTA_COREPOLICY_BASE);
    std::abort();
}

// The accepted configuration with `route` in place of its first route.
void checkInPlaceOfARoute(CoreJson::Value route)
{
    bool named = false;
    for (CoreJson::Member &member : route.members) {
        if (member.first == "tag") {
            member.second = CoreJson::Value::string(g_routeTag);
            named = true;
        }
    }
    if (!named)
        route.insert("tag", CoreJson::Value::string(g_routeTag));
    CoreJson::Value config = g_accepted;
    for (CoreJson::Member &member : config.members) {
        if (member.first == "outbounds")
            member.second.items[g_routeIndex] = std::move(route);
    }
    [[maybe_unused]] const std::string refusal = CorePolicy::refusal(config);
}

// Every value of `value`, itself first.
void collect(CoreJson::Value &value, std::vector<CoreJson::Value *> *values)
{
    values->push_back(&value);
    for (CoreJson::Value &item : value.items)
        collect(item, values);
    for (CoreJson::Member &member : value.members)
        collect(member.second, values);
}

// `text` changed as libFuzzer changes bytes, with its dictionary.
void mutateText(std::string *text)
{
    const size_t room = text->size() * 2 + 64;
    std::string buffer = *text;
    buffer.resize(room);
    const size_t size = LLVMFuzzerMutate(reinterpret_cast<uint8_t *>(buffer.data()), text->size(), room);
    buffer.resize(size);
    *text = std::move(buffer);
}

// One change to one value of `root`; false when there was nothing to change.
bool mutateValue(CoreJson::Value &root, std::minstd_rand &random)
{
    std::vector<CoreJson::Value *> values;
    collect(root, &values);
    CoreJson::Value &value = *values[random() % values.size()];
    using Type = CoreJson::Value::Type;
    switch (value.type) {
    case Type::String:
        // Text that is no UTF-8 would only test the reader again.
        mutateText(&value.text);
        value.text = CoreJson::toValidUtf8(value.text);
        return true;
    case Type::Number:
        // The writer copies a number's text: it must stay a number.
        mutateText(&value.text);
        {
            CoreJson::Value read;
            std::string error;
            if (!CoreJson::parse(value.text, &read, &error) || !read.isNumber())
                value = CoreJson::Value::number(int64_t(random() % 70000) - 1000);
        }
        return true;
    case Type::Bool:
        value.boolean = !value.boolean;
        return true;
    case Type::Null:
        value = CoreJson::Value::string({});
        return true;
    case Type::Array:
        if (value.items.empty())
            return false;
        if (random() % 2) {
            value.items.erase(value.items.begin() + long(random() % value.items.size()));
        } else {
            CoreJson::Value copy = value.items[random() % value.items.size()];
            value.items.push_back(std::move(copy));
        }
        return true;
    case Type::Object:
        if (value.members.empty())
            return false;
        {
            const size_t index = random() % value.members.size();
            switch (random() % 3) {
            case 0:
                value.members.erase(value.members.begin() + long(index));
                break;
            case 1:
                mutateText(&value.members[index].first);
                value.members[index].first = CoreJson::toValidUtf8(value.members[index].first);
                break;
            default:
                // Another type in the member's place.
                value.members[index].second = random() % 2
                    ? CoreJson::Value::number(int64_t(random() % 70000))
                    : CoreJson::Value::string(value.members[index].first);
                break;
            }
        }
        return true;
    }
    return false;
}

} // namespace

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t *data, size_t size, size_t maxSize, unsigned seed)
{
    std::minstd_rand random(seed);
    CoreJson::Value value;
    std::string error;
    if (random() % 16 == 0
        || !CoreJson::parse(std::string_view(reinterpret_cast<const char *>(data), size), &value, &error))
        return LLVMFuzzerMutate(data, size, maxSize);
    for (int changes = 1 + int(random() % 3); changes > 0; --changes) {
        if (!mutateValue(value, random))
            return LLVMFuzzerMutate(data, size, maxSize);
    }
    const std::string written = CoreJson::serialize(value);
    if (written.size() > maxSize)
        return LLVMFuzzerMutate(data, size, maxSize);
    std::copy(written.begin(), written.end(), data);
    return written.size();
}

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    std::ifstream file(KORVANTA_COREPOLICY_BASE, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::string error;
    if (!file || !CoreJson::parse(text, &g_accepted, &error))
        refuseToStart("cannot read the accepted configuration");
    if (!CorePolicy::refusal(g_accepted).empty())
        refuseToStart("the policy refuses the accepted configuration");
    const CoreJson::Value *outbounds = g_accepted.member("outbounds");
    for (; outbounds && g_routeIndex < outbounds->items.size(); ++g_routeIndex) {
        if (isRoute(outbounds->items[g_routeIndex]))
            break;
    }
    if (!outbounds || g_routeIndex == outbounds->items.size())
        refuseToStart("the accepted configuration has no route");
    g_routeTag = outbounds->items[g_routeIndex].member("tag")->text;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    CoreJson::Value value;
    std::string error;
    if (!CoreJson::parse(text, &value, &error)) {
        if (error.empty())
            __builtin_trap();
        return 0;
    }
    const std::string refusal = CorePolicy::refusal(value);
    const std::string written = CoreJson::serialize(value);
    CoreJson::Value again;
    if (!CoreJson::parse(written, &again, &error) || CoreJson::serialize(again) != written)
        __builtin_trap();
    if (CorePolicy::refusal(again) != refusal)
        __builtin_trap();

    if (const CoreJson::Value *outbounds = value.member("outbounds");
        outbounds && outbounds->isArray()) {
        for (const CoreJson::Value &outbound : outbounds->items) {
            if (isRoute(outbound))
                checkInPlaceOfARoute(outbound);
        }
    }
    return 0;
}
