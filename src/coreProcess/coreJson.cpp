/*
 * Reads and writes JSON for the core process as a tree of Values. A Parser first scans the raw
 * text to count the items of each object and list. It then descends recursively, taking each
 * container's reserved room in the same opening order. Both the value limit and the depth limit
 * bound what a message may cost. Strings come out decoded and checked for UTF-8. Numbers keep
 * their written text, so write() and serialize() return them unchanged. writeString() escapes what
 * JSON requires, and toValidUtf8() repairs text that isn't valid UTF-8.
 */
#include "coreJson.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>

namespace CoreJson {

namespace {

// Whether two members share a name. Sorted, the names show a repeat in
// n log n steps; a look-up per member as it is read takes a time in the
// square of their number, which one wide object makes minutes.
bool hasRepeatedName(const std::vector<Member> &members)
{
    if (members.size() < 2)
        return false;
    std::vector<std::string_view> names;
    names.reserve(members.size());
    for (const Member &member : members)
        names.emplace_back(member.first);
    std::sort(names.begin(), names.end());
    // Sorting puts equal names next to each other, so one pass over neighbours finds any repeat.
    return std::adjacent_find(names.begin(), names.end()) != names.end();
}

class Parser {
public:
    Parser(std::string_view text, size_t maxValues)
        : m_text(text), m_valuesLeft(maxValues), m_roomLeft(maxValues)
    {
    }

    bool parseDocument(Value *result, std::string *error)
    {
        // Must run before parsing, because takeRoom() reads the counts it leaves in m_counts.
        countItems();
        skipSpace();
        // The comma expression skips trailing whitespace only after a successful value, then
        // requires that the whole text was consumed: "{} x" fails here with the default message.
        if (!parseValue(result, 0) || (skipSpace(), m_pos != m_text.size())) {
            // A failure already recorded by fail() keeps its first, most specific reason.
            if (m_error.empty())
                m_error = "unexpected data after the JSON value";
            *error = m_error + " at offset " + std::to_string(m_pos);
            return false;
        }
        return true;
    }

private:
    // The number of items of each object and list, in the order they open,
    // so that each gets exactly its room at once: no spare capacity, and no
    // second copy while it grows, so that what a message may cost stays in
    // proportion to its values. Only a hint: the parse checks the text
    // itself, and hands out no more room in all than it may hold values.
    void countItems()
    {
        // One entry per container still open: its slot in m_counts, the commas seen at its own
        // level, and whether it has any item at all.
        struct Open {
            size_t index;
            uint32_t commas;
            bool filled;
        };
        std::vector<Open> open;
        // Past as many objects and lists as there may be values, the rest
        // are not counted, but their items are still told from their
        // parent's.
        size_t uncounted = 0;
        for (size_t i = 0; i < m_text.size(); ++i) {
            const char c = m_text[i];
            if (c == '{' || c == '[') {
                if (!open.empty())
                    open.back().filled = true;
                // Text nested deeper than the parser will accept stops the count outright. The
                // parse fails on it anyway.
                if (open.size() + uncounted > size_t(kMaxDepth))
                    return;
                // Once as many containers have been counted as there may be values, every later
                // one is nested as uncounted, and takeRoom() hands it 0.
                if (uncounted > 0 || m_counts.size() >= m_valuesLeft) {
                    ++uncounted;
                    continue;
                }
                open.push_back({m_counts.size(), 0, false});
                m_counts.push_back(0);
            } else if (c == '}' || c == ']') {
                if (uncounted > 0) {
                    --uncounted;
                    continue;
                }
                if (open.empty())
                    return;
                // Items are the commas plus one if anything was seen: "[1,2,3]" gives 2 + 1 = 3,
                // and "[]" gives 0.
                m_counts[open.back().index] = open.back().commas + (open.back().filled ? 1 : 0);
                open.pop_back();
            } else if (c == ',') {
                if (!open.empty() && uncounted == 0)
                    ++open.back().commas;
            } else if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != ':') {
                if (!open.empty())
                    open.back().filled = true;
                // Skips a string so that braces, brackets and commas inside it are not counted. A
                // backslash skips the character after it, so \" does not end the string.
                if (c == '"') {
                    for (++i; i < m_text.size() && m_text[i] != '"'; ++i)
                        i += m_text[i] == '\\' ? 1 : 0;
                }
            }
        }
    }

    // The room for the items of the next object or list the parse opens.
    size_t takeRoom()
    {
        // The parse opens containers in the same pre-order in which countItems() met them, so the
        // ordinal matches their count. Past the counted ones, the room is 0.
        const size_t ordinal = m_opened++;
        const size_t room =
            ordinal < m_counts.size() ? std::min<size_t>(m_counts[ordinal], m_roomLeft) : 0;
        // m_roomLeft starts at maxValues, so the sum reserved over the whole parse never exceeds
        // the value limit, whatever the counts say.
        m_roomLeft -= room;
        return room;
    }

    // Keeps only the first reason: callers further up the recursion that fail as a result don't
    // overwrite it.
    bool fail(const char *reason)
    {
        if (m_error.empty())
            m_error = reason;
        return false;
    }

    void skipSpace()
    {
        while (m_pos < m_text.size()
            && (m_text[m_pos] == ' ' || m_text[m_pos] == '\t' || m_text[m_pos] == '\n'
                || m_text[m_pos] == '\r'))
            ++m_pos;
    }

    // The literal is only checked as a prefix: "truex" passes here, and the trailing "x" fails
    // later as unexpected data.
    bool literal(std::string_view word)
    {
        if (m_text.substr(m_pos, word.size()) != word)
            return fail("invalid literal");
        m_pos += word.size();
        return true;
    }

    // Every value counts against the limit, containers included: "[1,2]" uses three.
    bool parseValue(Value *value, int depth)
    {
        if (depth > kMaxDepth)
            return fail("nesting too deep");
        if (m_valuesLeft == 0)
            return fail("too many values");
        --m_valuesLeft;
        if (m_pos >= m_text.size())
            return fail("unexpected end of data");
        switch (m_text[m_pos]) {
        case '{':
            return parseObject(value, depth);
        case '[':
            return parseArray(value, depth);
        case '"':
            value->type = Value::Type::String;
            return parseString(&value->text);
        case 't':
            value->type = Value::Type::Bool;
            value->boolean = true;
            return literal("true");
        case 'f':
            value->type = Value::Type::Bool;
            return literal("false");
        case 'n':
            value->type = Value::Type::Null;
            return literal("null");
        // Anything else is treated as a number; parseNumber rejects any character that can't begin
        // one, with "invalid value".
        default:
            value->type = Value::Type::Number;
            return parseNumber(&value->text);
        }
    }

    bool parseObject(Value *value, int depth)
    {
        value->type = Value::Type::Object;
        // Only reserves capacity; members are still appended one by one as they are read.
        value->members.reserve(takeRoom());
        ++m_pos;
        skipSpace();
        if (m_pos < m_text.size() && m_text[m_pos] == '}') {
            ++m_pos;
            return true;
        }
        for (;;) {
            skipSpace();
            if (m_pos >= m_text.size() || m_text[m_pos] != '"')
                return fail("expected a member name");
            std::string key;
            if (!parseString(&key))
                return false;
            skipSpace();
            if (m_pos >= m_text.size() || m_text[m_pos] != ':')
                return fail("expected ':'");
            ++m_pos;
            skipSpace();
            Value member;
            if (!parseValue(&member, depth + 1))
                return false;
            value->members.emplace_back(std::move(key), std::move(member));
            skipSpace();
            if (m_pos < m_text.size() && m_text[m_pos] == ',') {
                ++m_pos;
                continue;
            }
            if (m_pos < m_text.size() && m_text[m_pos] == '}') {
                // The duplicate check runs once, when the object closes, so an object of n members
                // costs n log n rather than a look-up per member.
                if (hasRepeatedName(value->members))
                    return fail("duplicate member name");
                ++m_pos;
                return true;
            }
            return fail("expected ',' or '}'");
        }
    }

    bool parseArray(Value *value, int depth)
    {
        value->type = Value::Type::Array;
        value->items.reserve(takeRoom());
        ++m_pos;
        skipSpace();
        if (m_pos < m_text.size() && m_text[m_pos] == ']') {
            ++m_pos;
            return true;
        }
        for (;;) {
            skipSpace();
            Value item;
            if (!parseValue(&item, depth + 1))
                return false;
            value->items.push_back(std::move(item));
            skipSpace();
            if (m_pos < m_text.size() && m_text[m_pos] == ',') {
                ++m_pos;
                continue;
            }
            if (m_pos < m_text.size() && m_text[m_pos] == ']') {
                ++m_pos;
                return true;
            }
            return fail("expected ',' or ']'");
        }
    }

    bool hex4(uint32_t *result)
    {
        // m_pos never passes the end of the text, so the subtraction cannot wrap.
        if (m_text.size() - m_pos < 4)
            return fail("truncated \\u escape");
        uint32_t code = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = m_text[m_pos++];
            code <<= 4;
            if (c >= '0' && c <= '9')
                code |= uint32_t(c - '0');
            else if (c >= 'a' && c <= 'f')
                code |= uint32_t(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                code |= uint32_t(c - 'A' + 10);
            else
                return fail("invalid \\u escape");
        }
        *result = code;
        return true;
    }

    // code is at most 0x10FFFF, the largest a surrogate pair can produce, so four bytes always
    // suffice.
    static void appendUtf8(std::string *out, uint32_t code)
    {
        if (code < 0x80) {
            out->push_back(char(code));
        } else if (code < 0x800) {
            out->push_back(char(0xC0 | (code >> 6)));
            out->push_back(char(0x80 | (code & 0x3F)));
        } else if (code < 0x10000) {
            out->push_back(char(0xE0 | (code >> 12)));
            out->push_back(char(0x80 | ((code >> 6) & 0x3F)));
            out->push_back(char(0x80 | (code & 0x3F)));
        } else {
            out->push_back(char(0xF0 | (code >> 18)));
            out->push_back(char(0x80 | ((code >> 12) & 0x3F)));
            out->push_back(char(0x80 | ((code >> 6) & 0x3F)));
            out->push_back(char(0x80 | (code & 0x3F)));
        }
    }

    bool parseString(std::string *out)
    {
        ++m_pos; // the opening quote
        const size_t start = m_pos;
        out->clear();
        // Room for all of it at once (what a string decodes to is never
        // longer than it is written), so that a long one is not copied while
        // it grows.
        size_t end = start;
        // A trailing backslash can step end one past the text, hence the min below.
        while (end < m_text.size() && m_text[end] != '"')
            end += m_text[end] == '\\' ? 2 : 1;
        out->reserve(std::min(end, m_text.size()) - start);
        while (m_pos < m_text.size()) {
            const unsigned char c = static_cast<unsigned char>(m_text[m_pos]);
            if (c == '"') {
                ++m_pos;
                // Raw bytes are copied as they stand, and escapes add only valid sequences, so the
                // whole decoded string is checked once, when it closes.
                if (!isValidUtf8(*out))
                    return fail("invalid UTF-8 in a string");
                return true;
            }
            // JSON forbids raw bytes below 0x20 inside a string; they must be escaped.
            if (c < 0x20)
                return fail("control character in a string");
            if (c != '\\') {
                out->push_back(char(c));
                ++m_pos;
                continue;
            }
            // A backslash as the last byte ends the loop and reports an unterminated string.
            if (++m_pos >= m_text.size())
                break;
            const char escape = m_text[m_pos++];
            switch (escape) {
            case '"': out->push_back('"'); break;
            case '\\': out->push_back('\\'); break;
            case '/': out->push_back('/'); break;
            case 'b': out->push_back('\b'); break;
            case 'f': out->push_back('\f'); break;
            case 'n': out->push_back('\n'); break;
            case 'r': out->push_back('\r'); break;
            case 't': out->push_back('\t'); break;
            case 'u': {
                uint32_t code = 0;
                if (!hex4(&code))
                    return false;
                if (code >= 0xD800 && code <= 0xDBFF) {
                    uint32_t low = 0;
                    if (m_text.substr(m_pos, 2) != "\\u")
                        return fail("unpaired surrogate");
                    m_pos += 2;
                    if (!hex4(&low))
                        return false;
                    if (low < 0xDC00 || low > 0xDFFF)
                        return fail("unpaired surrogate");
                    code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                } else if (code >= 0xDC00 && code <= 0xDFFF) {
                    return fail("unpaired surrogate");
                }
                appendUtf8(out, code);
                break;
            }
            default:
                return fail("invalid escape");
            }
        }
        return fail("unterminated string");
    }

    bool parseNumber(std::string *out)
    {
        // The grammar is an optional '-', then either a lone '0' or a run of digits, then an
        // optional fraction and an optional exponent. In "01", only "0" is taken, and the "1"
        // fails in the caller.
        const size_t start = m_pos;
        auto digits = [this] {
            const size_t from = m_pos;
            while (m_pos < m_text.size() && m_text[m_pos] >= '0' && m_text[m_pos] <= '9')
                ++m_pos;
            return m_pos - from;
        };
        if (m_pos < m_text.size() && m_text[m_pos] == '-')
            ++m_pos;
        if (m_pos < m_text.size() && m_text[m_pos] == '0')
            ++m_pos;
        else if (digits() == 0)
            return fail("invalid value");
        if (m_pos < m_text.size() && m_text[m_pos] == '.') {
            ++m_pos;
            if (digits() == 0)
                return fail("invalid number");
        }
        if (m_pos < m_text.size() && (m_text[m_pos] == 'e' || m_text[m_pos] == 'E')) {
            ++m_pos;
            if (m_pos < m_text.size() && (m_text[m_pos] == '+' || m_text[m_pos] == '-'))
                ++m_pos;
            if (digits() == 0)
                return fail("invalid number");
        }
        // Keeps the text exactly as written, e.g. "-0.5e+3", so toInteger() and write() see the
        // original digits.
        out->assign(m_text.substr(start, m_pos - start));
        return true;
    }

    std::string_view m_text;
    size_t m_valuesLeft;
    size_t m_pos = 0;
    std::string m_error;
    // countItems(): the items of each object and list by the order it
    // opens; how many have opened; the room still to hand out.
    std::vector<uint32_t> m_counts;
    size_t m_opened = 0;
    size_t m_roomLeft;
};

void writeString(std::string *out, const std::string &text)
{
    static const char hex[] = "0123456789abcdef";
    out->push_back('"');
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
        case '"': out->append("\\\""); break;
        case '\\': out->append("\\\\"); break;
        case '\n': out->append("\\n"); break;
        case '\r': out->append("\\r"); break;
        case '\t': out->append("\\t"); break;
        default:
            if (byte < 0x20) {
                out->append("\\u00");
                out->push_back(hex[byte >> 4]);
                out->push_back(hex[byte & 0xF]);
            } else {
                out->push_back(c);
            }
        }
    }
    out->push_back('"');
}

// Writes compact JSON with no whitespace. Members come out in their stored order.
void write(std::string *out, const Value &value)
{
    switch (value.type) {
    case Value::Type::Null:
        out->append("null");
        return;
    case Value::Type::Bool:
        out->append(value.boolean ? "true" : "false");
        return;
    case Value::Type::Number:
        out->append(value.text);
        return;
    case Value::Type::String:
        writeString(out, value.text);
        return;
    case Value::Type::Array:
        out->push_back('[');
        for (size_t i = 0; i < value.items.size(); ++i) {
            if (i)
                out->push_back(',');
            write(out, value.items[i]);
        }
        out->push_back(']');
        return;
    case Value::Type::Object:
        out->push_back('{');
        for (size_t i = 0; i < value.members.size(); ++i) {
            if (i)
                out->push_back(',');
            writeString(out, value.members[i].first);
            out->push_back(':');
            write(out, value.members[i].second);
        }
        out->push_back('}');
        return;
    }
}

} // namespace

// A linear scan that returns the first match. A parsed object has no repeats, but insert() doesn't
// check for them.
const Value *Value::member(std::string_view key) const
{
    for (const auto &entry : members) {
        if (entry.first == key)
            return &entry.second;
    }
    return nullptr;
}

bool Value::toInteger(int64_t *result) const
{
    // Only plain integers qualify: "1.0" and "1e3" are refused even though their value is whole.
    if (type != Type::Number || text.find_first_of(".eE") != std::string::npos)
        return false;
    errno = 0;
    char *end = nullptr;
    const long long number = std::strtoll(text.c_str(), &end, 10);
    // strtoll sets ERANGE past the int64 range, so "9223372036854775808" is refused rather than
    // clamped.
    if (errno != 0 || end != text.c_str() + text.size())
        return false;
    *result = number;
    return true;
}

Value Value::string(std::string text)
{
    Value value;
    value.type = Type::String;
    value.text = std::move(text);
    return value;
}

Value Value::number(int64_t number)
{
    Value value;
    value.type = Type::Number;
    value.text = std::to_string(number);
    return value;
}

Value Value::boolean_(bool flag)
{
    Value value;
    value.type = Type::Bool;
    value.boolean = flag;
    return value;
}

Value Value::object()
{
    Value value;
    value.type = Type::Object;
    return value;
}

// Appends without checking for an existing name, and returns the object so that calls can be
// chained.
Value &Value::insert(std::string key, Value value)
{
    members.emplace_back(std::move(key), std::move(value));
    return *this;
}

bool parse(std::string_view text, Value *result, std::string *error, size_t maxValues)
{
    Parser parser(text, maxValues);
    *result = Value {};
    return parser.parseDocument(result, error);
}

std::string serialize(const Value &value)
{
    std::string out;
    write(&out, value);
    return out;
}

bool isValidUtf8(std::string_view text)
{
    size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        size_t length = 0;
        uint32_t code = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            length = 2;
            code = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            length = 3;
            code = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            length = 4;
            code = c & 0x07;
        } else {
            return false;
        }
        if (text.size() - i < length)
            return false;
        for (size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80)
                return false;
            code = (code << 6) | (next & 0x3F);
        }
        // Refuses overlong forms, such as C0 80 decoding to 0 in two bytes; UTF-16 surrogates,
        // such as ED A0 80 for U+D800; and anything above U+10FFFF.
        if ((length == 2 && code < 0x80) || (length == 3 && code < 0x800)
            || (length == 4 && (code < 0x10000 || code > 0x10FFFF))
            || (code >= 0xD800 && code <= 0xDFFF))
            return false;
        i += length;
    }
    return true;
}

} // namespace CoreJson

namespace CoreJson {

std::string toValidUtf8(std::string_view text)
{
    // Valid text is returned as it is, with no byte-by-byte pass.
    if (isValidUtf8(text))
        return std::string(text);
    std::string result;
    result.reserve(text.size() + 16);
    size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        const size_t length = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3
                                     : (c & 0xF8) == 0xF0       ? 4
                                                                : 0;
        // Keeps a sequence only if it is complete and valid on its own. Otherwise one U+FFFD
        // replaces its first byte, and the scan resumes at the next byte: "a\xC3(" becomes "a",
        // U+FFFD, "(".
        if (length > 0 && i + length <= text.size() && isValidUtf8(text.substr(i, length))) {
            result.append(text.substr(i, length));
            i += length;
        } else {
            result.append("\xEF\xBF\xBD");
            ++i;
        }
    }
    return result;
}

} // namespace CoreJson
