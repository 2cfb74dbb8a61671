/*
 * Encodes single-question DNS queries and decodes the responses to them. parseDnsMessage checks
 * the header and the echoed question, then readRecords walks every record of all three sections,
 * keeping only IN-class alias and address records from the answer section, and walkChain follows
 * aliases from the asked name to the addresses of its final name. readDnsName is shared by the
 * question, owner-name and alias-target reads and moves the caller's position past what it read. A
 * malformed or foreign response comes back unmatched; a truncated or server-error response comes
 * back matched, carrying only that flag or message.
 */
#include "dnsMessage.h"

#include <QSet>
#include <QUrl>
#include <QtEndian>

#include <optional>

namespace {

constexpr quint16 kFlagResponse = 0x8000;
constexpr quint16 kFlagTruncated = 0x0200;
constexpr quint16 kFlagRecursionDesired = 0x0100;
// The opcode sits in bits 11 to 14 of the flags word; anything but 0 (a standard query) is
// rejected.
constexpr int kOpcodeShift = 11;
constexpr quint16 kOpcodeMask = 0x0F;
constexpr quint16 kRcodeMask = 0x000F;
// Labels and pointers together; the counter starts here and a name fails when
// it reaches zero.
constexpr int kNameSteps = 128;
// TYPE (2), CLASS (2), TTL (4) and RDLENGTH (2) that follow each owner name: 10 bytes.
constexpr int kRecordFixedBytes = 10;

// No bounds check: callers make sure offset + 2 bytes lie inside the message.
quint16 read16(const QByteArray &message, qsizetype offset)
{
    return qFromBigEndian<quint16>(message.constData() + offset);
}

quint32 read32(const QByteArray &message, qsizetype offset)
{
    return qFromBigEndian<quint32>(message.constData() + offset);
}

// Network byte order, high byte first: 0x1234 appends 0x12 then 0x34.
void append16(QByteArray &out, quint16 value)
{
    out.append(char(value >> 8));
    out.append(char(value & 0xFF));
}

// Only lower-case letters, because the text has already been lower-cased before it is checked.
bool isLabelCharacter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
}

// Reads the used records of the answer section; std::nullopt when the
// response is malformed.
std::optional<QList<ParsedRecord>> readRecords(
    const QByteArray &message, qsizetype position, quint16 type)
{
    // ANCOUNT, NSCOUNT and ARCOUNT sit at header offsets 6, 8 and 10; the caller has already
    // checked that the 12-byte header is there.
    const int answerCount = read16(message, 6);
    const int total = answerCount + read16(message, 8) + read16(message, 10);
    if (total > Dns::kMaxRecords)
        return std::nullopt;

    QList<ParsedRecord> records;
    for (int index = 0; index < total; ++index) {
        QString owner;
        if (!readDnsName(message, position, owner))
            return std::nullopt;
        if (message.size() - position < kRecordFixedBytes)
            return std::nullopt;
        const quint16 recordType = read16(message, position);
        const quint16 recordClass = read16(message, position + 2);
        const quint32 ttl = read32(message, position + 4);
        const quint16 dataLength = read16(message, position + 8);
        const qsizetype dataStart = position + kRecordFixedBytes;
        if (message.size() - dataStart < dataLength)
            return std::nullopt;
        // The position moves past the record before any filtering, so authority, additional and
        // unused records are still consumed and checked for structure.
        position = dataStart + dataLength;

        if (index >= answerCount || recordClass != Dns::kClassIn)
            continue;
        if (recordType == Dns::kTypeCname) {
            qsizetype targetPosition = dataStart;
            QString target;
            // The alias data must be exactly one name; a name ending before or after the record
            // data is malformed.
            if (!readDnsName(message, targetPosition, target) || targetPosition != position)
                return std::nullopt;
            // An alias target must itself be a name we would ask for (or the
            // root); anything else is not a host name.
            if (normalizeHostName(target) != target)
                return std::nullopt;
            records.append({owner, target, QHostAddress(), ttl});
        } else if (recordType == type && type == Dns::kTypeA) {
            // An A record holds exactly 4 bytes, read big-endian into the IPv4 address.
            if (dataLength != 4)
                return std::nullopt;
            records.append({owner, QString(), QHostAddress(read32(message, dataStart)), ttl});
        } else if (recordType == type && type == Dns::kTypeAaaa) {
            if (dataLength != 16)
                return std::nullopt;
            const auto *bytes = reinterpret_cast<const quint8 *>(message.constData() + dataStart);
            // Records of other types, or of the address type not asked for, are skipped.
            records.append({owner, QString(), QHostAddress(bytes), ttl});
        }
    }
    // Every byte of the message must belong to some record; trailing bytes make the response
    // malformed.
    if (position != message.size())
        return std::nullopt;
    return records;
}

// Follows the alias chain from the asked name through the records of one
// response. False when the chain is malformed.
bool walkChain(const QList<ParsedRecord> &records, const QString &name, ParsedAnswer &answer)
{
    QString current = name;
    QSet<QString> visited;
    int steps = 0;
    while (true) {
        visited.insert(current);
        QString next;
        QList<QHostAddress> collected;
        for (const ParsedRecord &record : records) {
            if (record.name != current)
                continue;
            answer.minTtl = qMin(answer.minTtl, record.ttl);
            if (record.address.isNull()) {
                // A null address with an empty target is an alias to the root; it only counts for
                // the TTL.
                if (record.target.isEmpty())
                    continue;
                // Two different alias targets for one name make the chain ambiguous.
                if (!next.isEmpty() && next != record.target)
                    return false;
                next = record.target;
            } else if (!collected.contains(record.address)) {
                collected.append(record.address);
            }
        }
        if (next.isEmpty()) {
            answer.addresses = collected;
            if (collected.isEmpty() && current != name)
                answer.nextName = current;
            return true;
        }
        // A name may not carry both an alias and addresses, and at most Dns::kMaxAliases aliases
        // are followed.
        if (!collected.isEmpty() || steps >= Dns::kMaxAliases)
            return false;
        ++answer.aliasCount;
        answer.aliases.append(next);
        current = next;
        ++steps;
        // Revisiting a name means the chain loops.
        if (visited.contains(current))
            return false;
    }
}

} // namespace

QString normalizeHostName(const QString &host)
{
    // Only one trailing dot is dropped: "a.." becomes "a.", whose empty last label is then
    // rejected. An empty input, or the root, also comes back empty.
    QString text = host;
    if (text.endsWith(u'.'))
        text.chop(1);
    // QUrl::toAce gives the IDNA form, or an empty array when the name cannot be converted.
    const QByteArray ace = QUrl::toAce(text, QUrl::AceProcessingOptions()).toLower();
    if (ace.isEmpty() || ace.size() > Dns::kMaxNameBytes)
        return QString();
    for (const QByteArray &label : ace.split('.')) {
        if (label.isEmpty() || label.size() > Dns::kMaxLabelBytes)
            return QString();
        if (label.startsWith('-') || label.endsWith('-'))
            return QString();
        for (const char c : label) {
            if (!isLabelCharacter(c))
                return QString();
        }
    }
    return QString::fromLatin1(ace);
}

bool readDnsName(const QByteArray &message, qsizetype &position, QString &name)
{
    QByteArray collected;
    qsizetype cursor = position;
    bool followedPointer = false;
    // Decremented after each label or pointer and failing on zero, so at most 127 of them; the
    // terminating zero byte returns first.
    int steps = kNameSteps;
    while (true) {
        if (cursor < 0 || cursor >= message.size())
            return false;
        const quint8 length = quint8(message.at(cursor));
        // Top two bits set mark a pointer whose 14-bit offset spans two bytes: 0xC0 0x0C points to
        // offset 12, just after the header.
        if ((length & 0xC0) == 0xC0) {
            if (cursor + 1 >= message.size())
                return false;
            const qsizetype target =
                qsizetype(length & 0x3F) * 256 + quint8(message.at(cursor + 1));
            // Pointers only point backwards, so every name read ends.
            if (target >= cursor)
                return false;
            // Only the first pointer moves the caller's position, to just past its two bytes;
            // later jumps do not.
            if (!followedPointer) {
                position = cursor + 2;
                followedPointer = true;
            }
            cursor = target;
        } else if (length & 0xC0) {
            return false; // extended label types are not used in answers
        } else if (length == 0) {
            // Without a pointer, the caller's position ends just past the zero byte.
            if (!followedPointer)
                position = cursor + 1;
            name = QString::fromLatin1(collected).toLower();
            return true;
        } else {
            // The label bytes must lie inside the message.
            if (message.size() - (cursor + 1) < length)
                return false;
            if (!collected.isEmpty())
                collected.append('.');
            collected.append(message.constData() + cursor + 1, length);
            if (collected.size() > Dns::kMaxNameBytes)
                return false;
            cursor += 1 + length;
        }
        if (--steps <= 0)
            return false;
    }
}

QByteArray buildDnsQuery(quint16 id, const QString &name, quint16 type)
{
    QByteArray query;
    // The encoded name takes name.size() + 2 bytes ("example.com", 11 characters, encodes to 13),
    // plus 4 for QTYPE and QCLASS.
    query.reserve(Dns::kHeaderSize + name.size() + 6);
    append16(query, id);
    // Only the recursion-desired bit; QR stays 0 to mark a query.
    append16(query, kFlagRecursionDesired);
    append16(query, 1); // QDCOUNT
    append16(query, 0);
    append16(query, 0);
    append16(query, 0); // no EDNS record
    // Each dot-separated label is written as its length byte followed by its bytes.
    for (const QByteArray &label : name.toLatin1().split('.')) {
        query.append(char(label.size() & 0xFF));
        query.append(label);
    }
    query.append('\0');
    append16(query, type);
    append16(query, Dns::kClassIn);
    return query;
}

ParsedAnswer parseDnsMessage(
    const QByteArray &message, quint16 id, const QString &name, quint16 type)
{
    ParsedAnswer answer;
    // Every early return below gives the default answer with matched false.
    if (message.size() < Dns::kHeaderSize || read16(message, 0) != id)
        return answer;
    const quint16 flags = read16(message, 2);
    if (!(flags & kFlagResponse) || ((flags >> kOpcodeShift) & kOpcodeMask) != 0)
        return answer;
    if (read16(message, 4) != 1)
        return answer;
    qsizetype position = Dns::kHeaderSize;
    QString questionName;
    // readDnsName lower-cases, so `name` must already be in normalised form to compare equal.
    if (!readDnsName(message, position, questionName) || questionName != name)
        return answer;
    if (message.size() - position < 4 || read16(message, position) != type
        || read16(message, position + 2) != Dns::kClassIn)
        return answer;
    position += 4;

    ParsedAnswer matched;
    matched.matched = true;
    // Truncation is checked before the response code, and neither case reads any record.
    if (flags & kFlagTruncated) {
        matched.truncated = true;
        return matched;
    }
    // A nonzero RCODE becomes the error text, e.g. 3 gives "DNS response code 3".
    if (const quint16 rcode = flags & kRcodeMask) {
        matched.error = QStringLiteral("DNS response code %1").arg(rcode);
        return matched;
    }
    const std::optional<QList<ParsedRecord>> records = readRecords(message, position, type);
    if (!records || !walkChain(*records, name, matched))
        return answer; // malformed counts as not matched
    return matched;
}
