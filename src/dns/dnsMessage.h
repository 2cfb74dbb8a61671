#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QString>
#include <QStringList>

// The DNS wire format as the client's own resolver speaks it: one question per
// message, no EDNS, answers checked against the question that was asked.
// Everything here is pure so that the parser can be fed hand-made bytes.
namespace Dns {

// "No TTL seen yet"; TTLs are seconds.
constexpr quint32 kNoTtl = 0xFFFFFFFFu;

constexpr quint16 kTypeA = 1;
constexpr quint16 kTypeCname = 5;
constexpr quint16 kTypeAaaa = 28;
constexpr quint16 kClassIn = 1;

constexpr int kHeaderSize = 12;
// Longest alias chain followed, within one response and over all responses.
constexpr int kMaxAliases = 16;
constexpr int kMaxRecords = 1024;
constexpr int kMaxNameBytes = 253;
constexpr int kMaxLabelBytes = 63;

// QTYPE asked for an address family: 0 is IPv4 (A), anything else IPv6 (AAAA).
constexpr quint16 typeForFamily(int family)
{
    return family == 0 ? kTypeA : kTypeAaaa;
}

} // namespace Dns

// What one response said about the question it answers.
struct ParsedAnswer {
    // The response belongs to the question (header and question checks passed).
    bool matched = false;
    // The matched response had the TC bit set; nothing else was read.
    bool truncated = false;
    // Empty on success; "DNS response code N" for a server error, or why the
    // query failed.
    QString error;
    // The alias chain ended at another name without addresses here: ask it next.
    QString nextName;
    // Alias targets followed in this response, in chain order.
    QStringList aliases;
    // Distinct addresses of the chain's final name, in order of appearance.
    QList<QHostAddress> addresses;
    quint32 minTtl = Dns::kNoTtl;
    qint32 aliasCount = 0;
};

// One usable answer record: an alias (target set) or an address.
struct ParsedRecord {
    QString name;
    QString target;
    QHostAddress address;
    quint32 ttl = 0;
};

// The lower-case ASCII (IDNA) form of a host name, one trailing dot dropped,
// or an empty text when the name cannot be asked for (empty labels, labels
// longer than 63 bytes or beginning or ending with "-", characters other than
// letters, digits and "-", more than 253 bytes).
QString normalizeHostName(const QString &host);

// Reads a possibly compressed name at `position` (moved past the name in the
// message, or past the first compression pointer). Pointers must point
// backwards; at most 127 labels and pointers and 253 bytes. The name is
// lower-cased; the root name reads as an empty text.
bool readDnsName(const QByteArray &message, qsizetype &position, QString &name);

// A recursive query for one already normalised name (labels of 1 to 63 bytes).
QByteArray buildDnsQuery(quint16 id, const QString &name, quint16 type);

// Checks one response against the question (id, name, type) and reads it.
// A response that is not for this question, or that is malformed, comes back
// with `matched` false; the caller decides whether that is fatal.
ParsedAnswer parseDnsMessage(
    const QByteArray &message, quint16 id, const QString &name, quint16 type);
