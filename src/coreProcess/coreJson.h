#pragma once

// A small JSON reader and writer for the core process, which links no Qt.
// Strict RFC 8259: one value, no trailing bytes, strings decoded to UTF-8
// (escapes included) and refused when their bytes are not valid UTF-8,
// numbers kept as their text, a nesting limit, and duplicate keys refused
// (the Go side would take the last one, so a reader that took the first could
// be shown a different configuration than the core gets).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace CoreJson {

struct Member;

struct Value {
    enum class Type { Null, Bool, Number, String, Array, Object };
    Type type = Type::Null;
    bool boolean = false;
    // The number's text as written, or the decoded string.
    std::string text;
    std::vector<Value> items;
    // In the order written.
    std::vector<Member> members;

    bool isObject() const { return type == Type::Object; }
    bool isArray() const { return type == Type::Array; }
    bool isString() const { return type == Type::String; }
    bool isNumber() const { return type == Type::Number; }
    // The member named `key`, or null.
    const Value *member(std::string_view key) const;
    // The number as an integer when it is one (no fraction, no exponent)
    // and fits; false otherwise.
    bool toInteger(int64_t *result) const;

    static Value string(std::string text);
    static Value number(int64_t number);
    static Value boolean_(bool value);
    static Value object();
    Value &insert(std::string key, Value value);
};

// One member of an object: its name and its value. (A type of its own, not a
// pair, so that Value may hold a list of them before it is complete.)
struct Member {
    Member(std::string name, Value value) : first(std::move(name)), second(std::move(value)) { }
    std::string first;
    Value second;
};

inline constexpr int kMaxDepth = 128;
// The most values (objects, lists, strings, numbers, literals) one text may
// hold: what a parse may allocate stays in proportion to it, whatever the
// text's length. It can refuse a configuration that fits the frame: a
// configuration has some 3.3 MiB of the frame's room for itself (the start
// request carries it escaped), and JSON can spend as little as two or three
// bytes on a value. Of the builder's configurations, only those of thousands
// of routes reach it: the smallest routes a share link can become fill the
// frame first (some 32,000 Hysteria 2 routes, 291,000 values), and routes
// that offer as many ALPN protocols as a link may (OutboundRules) reach it at
// some 11,800 routes in 2.1 MB. A single link cannot come near it, since the
// parser bounds what one link may carry (config/shareLink.h).
inline constexpr size_t kMaxValues = 320000;

// Parses `text`, holding at most `maxValues` values; false with a short
// English reason in `error`.
bool parse(std::string_view text, Value *result, std::string *error, size_t maxValues = kMaxValues);

// Compact JSON of `value`.
std::string serialize(const Value &value);

// Whether `text` is valid UTF-8 (no overlong forms, no surrogates).
bool isValidUtf8(std::string_view text);

} // namespace CoreJson

namespace CoreJson {
// `text` with every byte sequence that is not valid UTF-8 replaced by U+FFFD.
std::string toValidUtf8(std::string_view text);
} // namespace CoreJson
