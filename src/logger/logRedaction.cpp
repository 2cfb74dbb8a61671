#include "logRedaction.h"

#include "sensitiveValueMatcher.h"

#include <QHostAddress>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <memory>
#include <mutex>

namespace {

constexpr auto kRedacted = "[redacted]";
constexpr auto kRedactedUri = "[redacted VPN URI]";
constexpr auto kRedactedBearer = "Bearer [redacted]";
constexpr auto kRedactedToken = "[redacted token]";
constexpr auto kRedactedAddress = "[redacted address]";

const QSet<QString> &sensitiveKeys()
{
    static const auto *keys = new QSet<QString> {QStringLiteral("server"),
        QStringLiteral("password"), QStringLiteral("uuid"), QStringLiteral("private_key"),
        QStringLiteral("secret"), QStringLiteral("token")};
    return *keys;
}

// The registered values compiled for matching. Redaction runs for every log
// line while registration is rare, so the matcher is rebuilt only when the
// set has grown.
using PreparedValues = std::shared_ptr<const SensitiveValueMatcher>;

struct SensitiveValues {
    std::mutex mutex;
    QSet<QString> values;
    PreparedValues prepared; // null when out of date
};

// Deliberately never destroyed: Qt may still log from its own clean-up after
// main returns, and every line passes through here.
SensitiveValues &sensitiveLogValues()
{
    static auto *values = new SensitiveValues;
    return *values;
}

// Every run that can repeat is possessive or a single character class, so
// that matching needs no stack per character: a pattern that backtracks per
// character runs out of PCRE2's JIT stack on a long line and then finds
// nothing, which would let every later secret on that line through.
struct Patterns {
    QRegularExpression uri {QStringLiteral(
        R"re((?i)\b(?:ssr?|vmess|vless|trojan|hysteria2?|hy2|tuic|socks5?)://[^\s"<>]++)re")};
    QRegularExpression bearer {QStringLiteral(R"re((?i)\bBearer\s++[^\s",;]++)re")};
    QRegularExpression jwt {
        QStringLiteral(R"re(\beyJ[A-Za-z0-9_-]++\.[A-Za-z0-9_-]++\.[A-Za-z0-9_-]++)re")};
    QRegularExpression keyValue {QStringLiteral(
        R"re((?i)(?<!\w)["']?(?:access[_-]?token|refresh[_-]?token|token|password|passwd|secret|authorization|private[_-]?key|uuid)["']?\s*+[:=]\s*+(?:"((?:[^"\\]++|\\.)*+)"|'((?:[^'\\]++|\\.)*+)'|(\[redacted(?: token)?\]|(?:[^\s"'\\&,;\}\]]++|\\.)++)))re")};
    QRegularExpression ipv4 {QStringLiteral(R"re(\b(?:\d{1,3}\.){3}\d{1,3}\b)re")};
    // Two groups each ending in a colon, then any further hexadecimal digits,
    // colons and dots: the texts that repeating the group finds, without
    // repeating a group.
    QRegularExpression ipv6 {
        QStringLiteral(
            R"re((?<![\w:}.-])[a-fA-F0-9]{0,4}:[a-fA-F0-9]{0,4}:[a-fA-F0-9:.]*+(?:%[\w.-]++)?+(?![\w:.%-]|\s*\())re"),
        QRegularExpression::UseUnicodePropertiesOption};

    Patterns()
    {
        for (QRegularExpression *pattern : {&uri, &bearer, &jwt, &keyValue, &ipv4, &ipv6})
            pattern->optimize();
    }
};

// Compiled once and, like the value set, kept alive until the process ends.
const Patterns &patterns()
{
    static const auto *compiled = new Patterns;
    return *compiled;
}

void registerValue(const QString &value)
{
    if (value.isEmpty())
        return;
    SensitiveValues &store = sensitiveLogValues();
    const std::lock_guard lock(store.mutex);
    if (!store.values.contains(value)) {
        store.values.insert(value);
        store.prepared.reset();
    }
}

PreparedValues preparedValues()
{
    SensitiveValues &store = sensitiveLogValues();
    QList<QString> values;
    {
        const std::lock_guard lock(store.mutex);
        if (store.prepared)
            return store.prepared;
        values = store.values.values();
    }
    // Built outside the lock; a value registered meanwhile makes the next
    // line prepare again.
    auto prepared = std::make_shared<const SensitiveValueMatcher>(values);
    {
        const std::lock_guard lock(store.mutex);
        if (!store.prepared && qsizetype(store.values.size()) == values.size())
            store.prepared = prepared;
    }
    return prepared;
}

using Span = SensitiveValueMatcher::Span;

void replaceSpans(QString &text, const QList<Span> &spans, const char *marker)
{
    const QString replacement = QString::fromLatin1(marker);
    for (auto it = spans.crbegin(); it != spans.crend(); ++it)
        text.replace(it->start, it->length, replacement);
}

// Replaces the spans that `pick` chooses among the matches. Returns false,
// leaving the text as it was, when the pattern stopped with an error instead
// of finishing the text.
template<typename Pick>
bool replaceMatches(QString &text, const QRegularExpression &pattern, const char *marker, Pick pick)
{
    QList<Span> spans;
    auto matches = pattern.globalMatch(text);
    while (matches.hasNext()) {
        const QRegularExpressionMatch match = matches.next();
        Span span {-1, 0};
        if (pick(match, span.start, span.length))
            spans.append(span);
    }
    // The iterator ends on a match attempt that failed; it is invalid when
    // that attempt ended in an error rather than finding nothing.
    if (!matches.isValid())
        return false;
    replaceSpans(text, spans, marker);
    return true;
}

// The byte that the escape at `at` ("%" and two hexadecimal digits) stands
// for, or -1 when none starts there.
int escapedByte(const QString &text, qsizetype at)
{
    if (at + 2 >= text.size() || text.at(at) != u'%')
        return -1;
    const auto hexDigit = [](QChar c) {
        const char16_t u = c.unicode();
        if (u >= u'0' && u <= u'9')
            return u - u'0';
        if (u >= u'a' && u <= u'f')
            return u - u'a' + 10;
        if (u >= u'A' && u <= u'F')
            return u - u'A' + 10;
        return -1;
    };
    const int high = hexDigit(text.at(at + 1));
    const int low = hexDigit(text.at(at + 2));
    return high < 0 || low < 0 ? -1 : high * 16 + low;
}

// How many bytes the UTF-8 sequence that `lead` begins has; 0 when it
// begins none.
int utf8SequenceLength(int lead)
{
    if (lead < 0x80)
        return 1;
    if ((lead & 0xE0) == 0xC0)
        return 2;
    if ((lead & 0xF0) == 0xE0)
        return 3;
    if ((lead & 0xF8) == 0xF0)
        return 4;
    return 0;
}

// A text with its percent-escapes decoded ("%40" as "@", "%E4%BD%A0" as one
// character), and for every unit of it the stretch of the original text it
// came from. Escapes that are not whole UTF-8 stay as written.
struct PercentDecoded {
    QString text;
    QList<Span> origin;
    bool decodedAny = false;

    explicit PercentDecoded(const QString &original)
    {
        qsizetype at = 0;
        while (at < original.size()) {
            const int lead = escapedByte(original, at);
            const int length = lead < 0 ? 0 : utf8SequenceLength(lead);
            QByteArray bytes;
            qsizetype end = at;
            while (bytes.size() < length) {
                const int byte = escapedByte(original, end);
                if (byte < 0 || (!bytes.isEmpty() && (byte & 0xC0) != 0x80))
                    break;
                bytes.append(char(byte));
                end += 3;
            }
            const QString decoded =
                bytes.size() == length && length > 0 ? QString::fromUtf8(bytes) : QString();
            if (decoded.isEmpty() || decoded.contains(QChar::ReplacementCharacter)) {
                append(original.at(at), {at, 1});
                ++at;
                continue;
            }
            for (const QChar unit : decoded)
                append(unit, {at, end - at});
            decodedAny = true;
            at = end;
        }
    }

    // The stretch of the original text that a stretch of this one covers.
    Span originalOf(const Span &span) const
    {
        const Span &first = origin.at(span.start);
        const Span &last = origin.at(span.start + span.length - 1);
        return {first.start, last.start + last.length - first.start};
    }

private:
    void append(QChar unit, const Span &from)
    {
        text.append(unit);
        origin.append(from);
    }
};

// The stretches that registered values cover, written out or percent-encoded
// (a URL's query carries "@" as "%40", for one), overlapping ones joined.
QList<Span> registeredValueSpans(const SensitiveValueMatcher &matcher, const QString &text)
{
    QList<Span> spans = matcher.find(text);
    if (matcher.valueCount() == 0 || !text.contains(u'%'))
        return spans;
    const PercentDecoded decoded(text);
    if (!decoded.decodedAny)
        return spans;
    const QList<Span> encoded = matcher.find(decoded.text);
    if (encoded.isEmpty())
        return spans;
    for (const Span &span : encoded)
        spans.append(decoded.originalOf(span));
    std::sort(spans.begin(), spans.end(),
        [](const Span &a, const Span &b) { return a.start < b.start; });
    QList<Span> joined;
    for (const Span &span : std::as_const(spans)) {
        if (joined.isEmpty()
            || joined.constLast().start + joined.constLast().length <= span.start) {
            joined.append(span);
            continue;
        }
        Span &last = joined.last();
        last.length = std::max(last.start + last.length, span.start + span.length) - last.start;
    }
    return joined;
}

bool wholeMatch(const QRegularExpressionMatch &match, qsizetype &start, qsizetype &length)
{
    start = match.capturedStart(0);
    length = match.capturedLength(0);
    return true;
}

// The value of a key=value secret: a double-quoted or single-quoted content
// (possibly empty) or the unquoted run.
bool keyValueSpan(const QRegularExpressionMatch &match, qsizetype &start, qsizetype &length)
{
    for (int group = 1; group <= 3; ++group) {
        if (match.capturedStart(group) >= 0) {
            start = match.capturedStart(group);
            length = match.capturedLength(group);
            return true;
        }
    }
    return false;
}

bool isPrivateIpv4(const QString &address)
{
    const QStringList groups = address.split(u'.');
    const int a = groups.at(0).toInt();
    const int b = groups.at(1).toInt();
    return a == 0 || a == 10 || a == 127 || (a == 192 && b == 168) || (a == 169 && b == 254)
        || (a == 172 && b >= 16 && b <= 31);
}

bool publicIpv4Span(const QRegularExpressionMatch &match, qsizetype &start, qsizetype &length)
{
    if (isPrivateIpv4(match.captured(0)))
        return false;
    return wholeMatch(match, start, length);
}

bool publicIpv6Span(const QRegularExpressionMatch &match, qsizetype &start, qsizetype &length)
{
    const QHostAddress address(match.captured(0));
    if (address.protocol() != QAbstractSocket::IPv6Protocol || address.isLoopback()
        || address.isLinkLocal() || address == QHostAddress(QHostAddress::AnyIPv6))
        return false;
    return wholeMatch(match, start, length);
}

void registerIn(const QJsonValue &value)
{
    if (value.isArray()) {
        const QJsonArray array = value.toArray();
        for (const QJsonValue &element : array)
            registerIn(element);
        return;
    }
    if (!value.isObject())
        return;
    const QJsonObject object = value.toObject();
    for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
        const QJsonValue member = it.value();
        if (sensitiveKeys().contains(it.key().toLower()) && member.isString()
            && !member.toString().isEmpty())
            registerValue(member.toString());
        if (member.isArray() || member.isObject())
            registerIn(member);
    }
}

} // namespace

void registerSensitiveValues(const QJsonValue &value)
{
    registerIn(value);
}

void registerSensitiveText(const QString &value)
{
    registerValue(value);
}

QString redactLogText(const QString &text)
{
    const Patterns &p = patterns();
    QString result = text;
    replaceSpans(result, registeredValueSpans(*preparedValues(), result), kRedacted);
    const bool finished = replaceMatches(result, p.uri, kRedactedUri, wholeMatch)
        && replaceMatches(result, p.bearer, kRedactedBearer, wholeMatch)
        && replaceMatches(result, p.jwt, kRedactedToken, wholeMatch)
        && replaceMatches(result, p.keyValue, kRedacted, keyValueSpan)
        && replaceMatches(result, p.ipv4, kRedactedAddress, publicIpv4Span)
        && replaceMatches(result, p.ipv6, kRedactedAddress, publicIpv6Span);
    // A pattern that gave up part-way may have missed a secret anywhere after
    // the point where it stopped: nothing of such a line is kept.
    return finished ? result : QString::fromLatin1(kRedacted);
}
