#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// Hand-made DNS messages for tests. Names are written uncompressed; tests
// that need compression pointers or broken bytes edit the encoded message.

struct DnsTestRecord {
    QString owner;
    quint16 type = 1;
    quint32 ttl = 60;
    QByteArray rdata;
    quint16 recordClass = 1;

    static DnsTestRecord a(const QString &owner, const QString &ipv4, quint32 ttl = 60);
    static DnsTestRecord aaaa(const QString &owner, const QString &ipv6, quint32 ttl = 60);
    static DnsTestRecord cname(const QString &owner, const QString &target, quint32 ttl = 60);
};

struct DnsTestMessage {
    quint16 id = 0;
    // QR, RD and RA set: a normal recursive answer; add 0x0200 for TC and
    // the RCODE in the low four bits.
    quint16 flags = 0x8180;
    QString questionName;
    quint16 questionType = 1;
    quint16 questionClass = 1;
    QList<DnsTestRecord> answers;
    QList<DnsTestRecord> authority;
    QList<DnsTestRecord> additional;

    QByteArray encode() const;
};

// "a.b" as length-prefixed labels and the closing zero byte ("" is the root).
QByteArray encodeDnsTestName(const QString &name);
// The encoded records, one after the other, as they follow the question.
QByteArray encodeDnsTestRecords(const QList<DnsTestRecord> &records);
