/*
 * Writes DNS wire format by hand. Fixed-width fields are big-endian and names are length-prefixed
 * labels. Each record is written as owner, type, class, TTL, data length and data. encode lays out
 * the header, one question, then the answer, authority and additional records in that order.
 */
#include "dnsTestMessage.h"

#include <QHostAddress>
#include <QtEndian>

namespace {

void append16(QByteArray &out, quint16 value)
{
    // High byte first: 0x1234 is written as 0x12 then 0x34.
    out.append(char(value >> 8));
    out.append(char(value & 0xFF));
}

void append32(QByteArray &out, quint32 value)
{
    append16(out, quint16(value >> 16));
    append16(out, quint16(value & 0xFFFF));
}

} // namespace

DnsTestRecord DnsTestRecord::a(const QString &owner, const QString &ipv4, quint32 ttl)
{
    QByteArray data;
    append32(data, QHostAddress(ipv4).toIPv4Address());
    return {owner, 1, ttl, data};
}

DnsTestRecord DnsTestRecord::aaaa(const QString &owner, const QString &ipv6, quint32 ttl)
{
    const Q_IPV6ADDR address = QHostAddress(ipv6).toIPv6Address();
    // The IPv6 bytes are already in network order and are copied as they are; type 28 is AAAA.
    return {owner, 28, ttl, QByteArray(reinterpret_cast<const char *>(address.c), 16)};
}

DnsTestRecord DnsTestRecord::cname(const QString &owner, const QString &target, quint32 ttl)
{
    // Type 5 is CNAME, and its data is the encoded target name.
    return {owner, 5, ttl, encodeDnsTestName(target)};
}

QByteArray encodeDnsTestName(const QString &name)
{
    QByteArray out;
    if (!name.isEmpty()) {
        for (const QByteArray &label : name.toLatin1().split('.')) {
            // Each label's length goes into one byte, so a.b becomes 1, 'a', 1, 'b', 0.
            out.append(char(label.size()));
            out.append(label);
        }
    }
    out.append('\0');
    return out;
}

QByteArray encodeDnsTestRecords(const QList<DnsTestRecord> &records)
{
    QByteArray out;
    for (const DnsTestRecord &record : records) {
        out.append(encodeDnsTestName(record.owner));
        append16(out, record.type);
        append16(out, record.recordClass);
        append32(out, record.ttl);
        append16(out, quint16(record.rdata.size()));
        out.append(record.rdata);
    }
    return out;
}

QByteArray DnsTestMessage::encode() const
{
    QByteArray out;
    append16(out, id);
    append16(out, flags);
    // The question count is always 1, matching the single question written below.
    append16(out, 1);
    append16(out, quint16(answers.size()));
    append16(out, quint16(authority.size()));
    append16(out, quint16(additional.size()));
    out.append(encodeDnsTestName(questionName));
    append16(out, questionType);
    append16(out, questionClass);
    out.append(encodeDnsTestRecords(answers));
    out.append(encodeDnsTestRecords(authority));
    out.append(encodeDnsTestRecords(additional));
    return out;
}
