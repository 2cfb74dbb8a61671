/*
 * Checks the DNS wire-format helpers on hand-made bytes: host name normalization, query layout,
 * name reading with compression pointers and response parsing. Each data slot builds rows from
 * small builders (answerTo, withAnswers, patched16, aliasChain, pointerChain), and its paired slot
 * fetches the row and compares the helper's result. Every response answers id kId for the question
 * a.test, so a row differs from a good one only in the bytes it changes. Refused responses are
 * expected as a default ParsedAnswer, and accepted ones are expected as one built by matched().
 */
#include "dns/dnsMessage.h"
#include "dnsTestMessage.h"

#include <QTest>

// Registers ParsedAnswer with the meta-type system so it can serve as a QTest column type and be
// read back with QFETCH.
Q_DECLARE_METATYPE(ParsedAnswer)

// The wire format is where a resolver meets bytes from the network, so the
// parser is checked on hand-made messages: every refusal here is a response
// that must not turn into an address.
class TestDnsMessage : public QObject {
    Q_OBJECT

private:
    // Every built message carries this id, and parseResponse passes it as the expected id, so
    // patching bytes 0-1 to any other value yields an id mismatch.
    static constexpr quint16 kId = 0x4242;

    // Builds a response that repeats the question for name and type. Encoded as is, as in the "no
    // records" row, it holds no answer records.
    static DnsTestMessage answerTo(const QString &name = QStringLiteral("a.test"), quint16 type = 1)
    {
        DnsTestMessage message;
        message.id = kId;
        message.questionName = name;
        message.questionType = type;
        return message;
    }

    // Encodes the given records as answers to the question a.test of the given type, which is the
    // shape most parse rows start from.
    static QByteArray withAnswers(const QList<DnsTestRecord> &records, quint16 type = 1)
    {
        DnsTestMessage message = answerTo(QStringLiteral("a.test"), type);
        message.answers = records;
        return message.encode();
    }

    // Overwrites a big-endian 16-bit header field. Offset 0 is the id, 2 the flags, 4 the question
    // count and 6 the answer count. For example, flags 0x8180 mark a plain response, 0x0180 clears
    // QR, 0x9180 sets opcode 2, 0x8380 adds TC and 0x8183 carries rcode 3. The message is taken by
    // value, so the caller's copy stays intact.
    static QByteArray patched16(QByteArray message, int offset, quint16 value)
    {
        message[offset] = char(value >> 8);
        message[offset + 1] = char(value & 0xFF);
        return message;
    }

    // This is the result expected for every refused response, and parseResponse compares it field
    // by field.
    static ParsedAnswer unmatched() { return ParsedAnswer(); }

    // Builds the expected result for an accepted response. aliasCount is tied to the alias list's
    // length. minTtl defaults to Dns::kNoTtl, which is what rows expect when no counted record
    // carried a TTL.
    static ParsedAnswer matched(const QStringList &addresses = {}, quint32 minTtl = Dns::kNoTtl,
        const QStringList &aliases = {}, const QString &nextName = QString())
    {
        ParsedAnswer answer;
        answer.matched = true;
        for (const QString &address : addresses)
            answer.addresses.append(QHostAddress(address));
        answer.minTtl = minTtl;
        answer.aliases = aliases;
        answer.aliasCount = int(aliases.size());
        answer.nextName = nextName;
        return answer;
    }

    // a.test -> n1.test -> ... -> n<count>.test, the last one with an address.
    static QList<DnsTestRecord> aliasChain(int count)
    {
        QList<DnsTestRecord> records;
        QString owner = QStringLiteral("a.test");
        for (int i = 1; i <= count; ++i) {
            const QString target = QStringLiteral("n%1.test").arg(i);
            records.append(DnsTestRecord::cname(owner, target));
            owner = target;
        }
        // Only the last name in the chain gets an address, so the result holds one address behind
        // count aliases.
        records.append(DnsTestRecord::a(owner, QStringLiteral("192.0.2.1")));
        return records;
    }

    // Returns the targets aliasChain(count) passes through, in order, which is the aliases list
    // expected for that chain.
    static QStringList aliasNames(int count)
    {
        QStringList names;
        for (int i = 1; i <= count; ++i)
            names.append(QStringLiteral("n%1.test").arg(i));
        return names;
    }

    // Returns a label of `length` copies of c, used to hit the 63-byte label limit and the
    // 253-byte name limit exactly.
    static QString label(int length, char c = 'a') { return QString(length, QLatin1Char(c)); }

    // "a" followed by `pointers` compression pointers, each pointing at the
    // one before it; reading from the last one takes pointers + 1 steps.
    static QByteArray pointerChain(int pointers)
    {
        // The name "a" takes offsets 0-2. Each pointer after it points at the previous one, so
        // pointerChain(2) gives 01 'a' 00 C0 00 C0 03 (7 bytes). Reading from offset 5 goes to 3,
        // then to 0, then reads "a".
        QByteArray message("\x01"
                           "a"
                           "\x00",
            3);
        int previous = 0;
        for (int i = 0; i < pointers; ++i) {
            const int here = int(message.size());
            // The top two bits 11 mark a pointer. The high bits of the 14-bit offset go into the
            // low six bits of the first byte, and the second byte holds the low eight.
            message.append(char(0xC0 | (previous >> 8)));
            message.append(char(previous & 0xFF));
            previous = here;
        }
        return message;
    }

private slots:
    // Valid names come back lower-cased, with one trailing dot dropped and international labels in
    // ACE form. Every refused name comes back as an empty string.
    void normalizeHostName_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("expected");

        const QString label63 = label(63);
        // 63 + 1 + 63 + 1 + 63 + 1 + 61 = 253 bytes.
        const QString name253 = QStringList {label63, label63, label63, label(61)}.join(u'.');

        QTest::newRow("capitals and one trailing dot")
            << QStringLiteral("WWW.Example.COM.") << QStringLiteral("www.example.com");
        QTest::newRow("plain") << QStringLiteral("api.example.com")
                               << QStringLiteral("api.example.com");
        QTest::newRow("digits and inner hyphen")
            << QStringLiteral("1-2.example.test") << QStringLiteral("1-2.example.test");
        QTest::newRow("international name to ACE")
            << QStringLiteral("Bücher.example") << QStringLiteral("xn--bcher-kva.example");
        QTest::newRow("63-byte label")
            << label63 + QStringLiteral(".test") << label63 + QStringLiteral(".test");
        QTest::newRow("253 bytes") << name253 << name253;
        // The single trailing dot does not count toward the 253 bytes.
        QTest::newRow("253 bytes and trailing dot") << name253 + u'.' << name253;

        // Empty is also the refusal result, so an empty input cannot be told apart from a refused
        // one.
        QTest::newRow("empty") << QString() << QString();
        QTest::newRow("single dot") << QStringLiteral(".") << QString();
        // Only one trailing dot is dropped. A second one leaves an empty last label, which is
        // refused.
        QTest::newRow("two trailing dots") << QStringLiteral("example.com..") << QString();
        QTest::newRow("empty inner label") << QStringLiteral("a..b") << QString();
        QTest::newRow("leading dot") << QStringLiteral(".example.com") << QString();
        QTest::newRow("label begins with hyphen") << QStringLiteral("-a.example.com") << QString();
        QTest::newRow("label ends with hyphen") << QStringLiteral("a-.example.com") << QString();
        QTest::newRow("underscore") << QStringLiteral("_srv.example.com") << QString();
        QTest::newRow("space") << QStringLiteral("a b.example.com") << QString();
        QTest::newRow("64-byte label") << label(64) + QStringLiteral(".test") << QString();
        // One byte over the 253-byte limit is refused, even though every label is valid.
        QTest::newRow("254 bytes") << name253 + u'a' << QString();
    }

    void normalizeHostName()
    {
        QFETCH(QString, input);
        QFETCH(QString, expected);
        // The leading :: reaches the global function, which has the same name as this slot.
        QCOMPARE(::normalizeHostName(input), expected);
    }

    void queryMessageLayout()
    {
        // Header: id 0x1234, flags 0x0100 (only RD set), one question and zero answer, authority
        // and additional counts. Then "ab.c" as labels, type 28 and class 1.
        const QByteArray expected = QByteArray::fromHex("1234"
                                                        "0100"
                                                        "0001"
                                                        "0000"
                                                        "0000"
                                                        "0000")
            + QByteArray("\x02"
                         "ab"
                         "\x01"
                         "c"
                         "\x00",
                6)
            + QByteArray::fromHex("001c"
                                  "0001");
        // The values are compared as hex so a mismatch prints readable bytes.
        QCOMPARE(buildDnsQuery(0x1234, QStringLiteral("ab.c"), 28).toHex(), expected.toHex());
    }

    void readDnsName_data()
    {
        QTest::addColumn<QByteArray>("message");
        QTest::addColumn<int>("start");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("name");
        // "end" is where the position must stand after a successful read. It is not checked for
        // rows that expect failure.
        QTest::addColumn<int>("end");

        const QByteArray example("\x07"
                                 "example"
                                 "\x03"
                                 "com"
                                 "\x00",
            13);
        // Upper-case bytes are lower-cased. The read consumes all 17 bytes, through the closing
        // zero.
        QTest::newRow("labels, lower-cased") << QByteArray("\x03"
                                                           "WWW"
                                                           "\x07"
                                                           "Example"
                                                           "\x03"
                                                           "com"
                                                           "\x00",
            17) << 0 << true << QStringLiteral("www.example.com")
                                             << 17;
        // A single zero byte is the root name: it reads as an empty name and moves the position by
        // one.
        QTest::newRow("root name") << QByteArray(1, '\0') << 0 << true << QString() << 1;
        // "www" sits at 13-16 and a pointer to offset 0 at 17-18. The read ends at 19, just past
        // the pointer rather than past the name it points to, so the 0xFF after it is never
        // consumed.
        QTest::newRow("pointer ends the read two bytes on") << example
                + QByteArray("\x03"
                             "www"
                             "\xC0\x00"
                             "\xFF",
                    7) << 13 << true << QStringLiteral("www.example.com")
                                                            << 19;
        // The pointer at 15 points to the pointer at 13, which points to 0. The position ends at
        // 17, after the first pointer read.
        QTest::newRow("pointer to a pointer") << example
                + QByteArray("\xC0\x00"
                             "\xC0\x0D",
                    4) << 15 << true << QStringLiteral("example.com")
                                              << 17;
        // A pointer to its own offset would loop forever if followed, so it is refused.
        QTest::newRow("pointer to itself")
            << QByteArray("\xC0\x00", 2) << 0 << false << QString() << 0;
        // The pointer at 0 points ahead to offset 2, where a valid name sits. It is still refused,
        // so pointers may only point backwards.
        QTest::newRow("pointer forwards") << QByteArray("\xC0\x02"
                                                        "\x01"
                                                        "a"
                                                        "\x00",
            5) << 0 << false << QString() << 0;
        // A pointer's first byte as the last byte of the message cannot be completed.
        QTest::newRow("pointer without second byte") << QByteArray("\x01"
                                                                   "a"
                                                                   "\x00"
                                                                   "\xC0",
            4) << 3 << false << QString() << 3;
        // Only the top-bit patterns 00 (label) and 11 (pointer) are read. 01 here and 10 in the
        // next row are refused.
        QTest::newRow("extended label type 0x40") << QByteArray("\x41"
                                                                "a"
                                                                "\x00",
            3) << 0 << false << QString() << 0;
        QTest::newRow("label type 0x80") << QByteArray("\x81"
                                                       "a"
                                                       "\x00",
            3) << 0 << false << QString() << 0;
        // The length byte announces 5 bytes, but only 2 follow.
        QTest::newRow("label past the end") << QByteArray("\x05"
                                                          "ab",
            3) << 0 << false << QString() << 0;
        QTest::newRow("no terminating zero") << QByteArray("\x01"
                                                           "a",
            2) << 0 << false << QString() << 0;

        // Length and step limits: 253 bytes read, 254 fail; a name of 127
        // labels and pointers together reads, 128 fail.
        QByteArray long253;
        // Each label is a length byte plus its bytes. 63, 63, 63 and 61 make a 253-character name
        // that takes 64*3 + 62 + 1 = 255 bytes with the closing zero, so the expected end is 255.
        QStringList long253Labels;
        for (int length : {63, 63, 63, 61}) {
            long253 += char(length) + QByteArray(length, 'x');
            long253Labels.append(QString(length, u'x'));
        }
        QTest::newRow("253 bytes")
            << long253 + '\0' << 0 << true << long253Labels.join(u'.') << 255;
        QByteArray long254;
        for (int length : {63, 63, 63, 62})
            long254 += char(length) + QByteArray(length, 'x');
        // Ending the fourth label at 62 makes the name 254 characters, one over the limit.
        QTest::newRow("254 bytes") << long254 + '\0' << 0 << false << QString() << 0;
        // The read starts at the last pointer, size - 2. Following 126 pointers plus the label is
        // 127 steps, which is accepted. The position ends just after that pointer, at size.
        QTest::newRow("126 pointers and a label")
            << pointerChain(126) << int(pointerChain(126).size() - 2) << true << QStringLiteral("a")
            << int(pointerChain(126).size());
        // 127 pointers plus the label is 128 steps, one past the limit.
        QTest::newRow("127 pointers and a label")
            << pointerChain(127) << int(pointerChain(127).size() - 2) << false << QString() << 0;
    }

    void readDnsName()
    {
        QFETCH(QByteArray, message);
        QFETCH(int, start);
        QFETCH(bool, ok);
        QFETCH(QString, name);
        QFETCH(int, end);

        // The position is passed in and out: readDnsName advances it past what it consumed.
        qsizetype position = start;
        QString read;
        QCOMPARE(::readDnsName(message, position, read), ok);
        // After a failed read, neither the name nor the position is checked.
        if (ok) {
            QCOMPARE(read, name);
            QCOMPARE(int(position), end);
        }
    }

    void parseResponse_data()
    {
        QTest::addColumn<QByteArray>("message");
        QTest::addColumn<int>("type");
        QTest::addColumn<ParsedAnswer>("expected");

        const QString a = QStringLiteral("a.test");
        const QString b = QStringLiteral("b.test");
        const QString x = QStringLiteral("192.0.2.1");
        const QString y = QStringLiteral("192.0.2.2");
        // This response holds one A record for a.test with TTL 60. Its question name takes offsets
        // 12-19, and its type and class take 20-23.
        const QByteArray plain = withAnswers({DnsTestRecord::a(a, x, 60)});

        // Matching: only the answer to this very question counts.
        QTest::newRow("address") << plain << 1 << matched({x}, 60);
        // Both the question and the owner are in capitals, yet they match a.test, so names are
        // compared without regard to case.
        QTest::newRow("question name in capitals") << [&] {
            DnsTestMessage m = answerTo(QStringLiteral("A.Test"));
            m.answers = {DnsTestRecord::a(QStringLiteral("A.TEST"), x, 60)};
            return m.encode();
        }() << 1 << matched({x}, 60);
        // 11 bytes is one short of the 12-byte header.
        QTest::newRow("shorter than a header") << plain.left(11) << 1 << unmatched();
        QTest::newRow("other id") << patched16(plain, 0, kId + 1) << 1 << unmatched();
        QTest::newRow("QR clear") << patched16(plain, 2, 0x0180) << 1 << unmatched();
        QTest::newRow("opcode 2") << patched16(plain, 2, 0x9180) << 1 << unmatched();
        QTest::newRow("two questions") << patched16(plain, 4, 2) << 1 << unmatched();
        // The response is well formed, but it answers b.test, while the parse asks about a.test.
        QTest::newRow("other name") << [&] {
            DnsTestMessage m = answerTo(b);
            m.answers = {DnsTestRecord::a(b, x)};
            return m.encode();
        }() << 1 << unmatched();
        // The same bytes parsed for type 28 do not match a question of type 1.
        QTest::newRow("other type") << plain << 28 << unmatched();
        // Class 3 in the question does not match, even though the name and type agree.
        QTest::newRow("class CH question") << [&] {
            DnsTestMessage m = answerTo();
            m.questionClass = 3;
            return m.encode();
        }() << 1 << unmatched();
        // 12 header bytes, 8 name bytes and 2 type bytes: the class is cut off.
        QTest::newRow("question cut short") << plain.left(12 + 8 + 2) << 1 << unmatched();

        // Header outcomes.
        QTest::newRow("truncated: records not read") << patched16(plain, 2, 0x8380) << 1 << [&] {
            ParsedAnswer t = matched();
            t.truncated = true;
            return t;
        }();
        // Rcode 3 is reported as an error but still matched, since the response does answer the
        // question.
        QTest::newRow("NXDOMAIN") << patched16(answerTo().encode(), 2, 0x8183) << 1 << [] {
            ParsedAnswer e = matched();
            e.error = QStringLiteral("DNS response code 3");
            return e;
        }();
        QTest::newRow("no records") << answerTo().encode() << 1 << matched();

        // Records and the alias chain.
        const QString v6 = QStringLiteral("2001:db8::1");
        QTest::newRow("AAAA") << withAnswers({DnsTestRecord::aaaa(a, v6, 20)}, 28) << 28
                              << matched({v6}, 20);
        // A records under a type-28 question add neither an address nor a TTL.
        QTest::newRow("A records in an AAAA answer ignored")
            << withAnswers({DnsTestRecord::a(a, x)}, 28) << 28 << matched();
        // TTLs are 50, 40 and 30. The duplicate x is listed once, but its TTL of 30 still sets
        // minTtl.
        QTest::newRow("same address twice listed once") << withAnswers(
            {DnsTestRecord::a(a, x, 50), DnsTestRecord::a(a, y, 40), DnsTestRecord::a(a, x, 30)})
                                                        << 1 << matched({x, y}, 30);
        // The minimum is taken over both the alias and the address: min(300, 30) = 30.
        QTest::newRow("alias then address, lowest TTL")
            << withAnswers({DnsTestRecord::cname(a, b, 300), DnsTestRecord::a(b, x, 30)}) << 1
            << matched({x}, 30, {b});
        // The address of b is found although it comes before the alias that leads to b, so record
        // order does not matter.
        QTest::newRow("address before the alias in message order")
            << withAnswers({DnsTestRecord::a(b, x, 30), DnsTestRecord::cname(a, b, 20)}) << 1
            << matched({x}, 20, {b});
        // With no address for b, nextName names the target to ask next, and the alias TTL of 300
        // is kept.
        QTest::newRow("alias only: ask the target next")
            << withAnswers({DnsTestRecord::cname(a, b, 300)}) << 1 << matched({}, 300, {b}, b);
        // Repeating the same alias lists it once. minTtl is min(70, 80, 90) = 70.
        QTest::newRow("same alias twice") << withAnswers({DnsTestRecord::cname(a, b, 70),
            DnsTestRecord::cname(a, b, 80), DnsTestRecord::a(b, x, 90)})
                                          << 1 << matched({x}, 70, {b});
        // A target of the root name adds no alias and no next name. Only its TTL of 5 counts.
        QTest::newRow("alias to the root adds only its TTL")
            << withAnswers({DnsTestRecord::cname(a, QString(), 5)}) << 1 << matched({}, 5);
        // b.test's TTL of 1 does not lower minTtl, because b is not reached from a.
        QTest::newRow("records of other owners do not count")
            << withAnswers({DnsTestRecord::a(b, y, 1), DnsTestRecord::a(a, x, 60)}) << 1
            << matched({x}, 60);
        // Records found only in the authority and additional sections yield no address, and minTtl
        // stays at kNoTtl.
        QTest::newRow("authority and additional records skipped") << [&] {
            DnsTestMessage m = answerTo();
            m.authority = {DnsTestRecord::a(a, y, 1)};
            m.additional = {DnsTestRecord::a(a, y, 1)};
            return m.encode();
        }() << 1 << matched();
        // The class-3 record with TTL 1 is skipped entirely. The class-1 record gives x with TTL
        // 60.
        QTest::newRow("class CH record skipped") << [&] {
            DnsTestRecord chaos = DnsTestRecord::a(a, y, 1);
            chaos.recordClass = 3;
            return withAnswers({chaos, DnsTestRecord::a(a, x, 60)});
        }() << 1 << matched({x}, 60);
        QTest::newRow("16 aliases")
            << withAnswers(aliasChain(16)) << 1 << matched({x}, 60, aliasNames(16));
        QTest::newRow("owner and target compressed") << [&] {
            // a.test CNAME b.test, b.test A x, with the owners pointing at the
            // question name (offset 12) and at the alias target.
            const QByteArray head = answerTo().encode();
            // The answer count is set to 2 for the two records appended by hand below.
            QByteArray m = patched16(head, 6, 2);
            // First record: owner pointer to offset 12 (the question name), type 5, class 1, TTL
            // 0x3c = 60, RDLENGTH 4.
            m += QByteArray::fromHex("c00c"
                                     "0005"
                                     "0001"
                                     "0000003c"
                                     "0004");
            // Remember where the alias target starts, so the second record's owner can point at
            // it.
            const int targetOffset = int(m.size());
            m += QByteArray("\x01"
                            "b"
                            "\xC0\x0E",
                4); // "b" + pointer to "test"
            // Owner of the second record: a pointer to the alias target. The offset is below 256
            // here, so a single low byte holds it.
            m += char(0xC0) + QByteArray(1, char(targetOffset));
            // Type 1, class 1, TTL 0x1e = 30, RDLENGTH 4, then the four address bytes that the row
            // expects to read as x. minTtl is min(60, 30) = 30.
            m += QByteArray::fromHex("0001"
                                     "0001"
                                     "0000001e"
                                     "0004"
                                     "c0000201");
            return m;
        }() << 1 << matched({x}, 30, {b});

        // Malformed responses come back unmatched.
        QTest::newRow("A with RDLENGTH 5") << [&] {
            DnsTestRecord bad = DnsTestRecord::a(a, x);
            bad.rdata.append('\0');
            return withAnswers({bad});
        }() << 1 << unmatched();
        // Chopping 12 of 16 bytes leaves 4, which is refused for AAAA.
        QTest::newRow("AAAA with RDLENGTH 4") << [&] {
            DnsTestRecord bad = DnsTestRecord::aaaa(a, v6);
            bad.rdata.chop(12);
            return withAnswers({bad}, 28);
        }() << 28 << unmatched();
        QTest::newRow("two aliases of one owner") << withAnswers(
            {DnsTestRecord::cname(a, b), DnsTestRecord::cname(a, QStringLiteral("c.test"))})
                                                  << 1 << unmatched();
        // One name that has both an alias and an address is refused, even though b's address alone
        // would resolve.
        QTest::newRow("alias and address of one name") << withAnswers(
            {DnsTestRecord::cname(a, b), DnsTestRecord::a(a, x), DnsTestRecord::a(b, y)})
                                                       << 1 << unmatched();
        QTest::newRow("alias loop")
            << withAnswers({DnsTestRecord::cname(a, b), DnsTestRecord::cname(b, a)}) << 1
            << unmatched();
        // One hop past the 16 accepted in the row "16 aliases".
        QTest::newRow("17 aliases") << withAnswers(aliasChain(17)) << 1 << unmatched();
        // The target "_x.test" fails the host name rules checked in normalizeHostName_data.
        QTest::newRow("alias target not a host name")
            << withAnswers({DnsTestRecord::cname(a, QStringLiteral("_x.test"))}) << 1
            << unmatched();
        // The RDLENGTH covers one byte beyond the target name, and that leftover byte is refused.
        QTest::newRow("alias target with bytes after the name") << [&] {
            DnsTestRecord bad = DnsTestRecord::cname(a, b);
            bad.rdata.append('\0');
            return withAnswers({bad});
        }() << 1 << unmatched();
        QTest::newRow("trailing byte") << plain + '\0' << 1 << unmatched();
        QTest::newRow("record data past the end")
            << plain.left(plain.size() - 1) << 1 << unmatched();
        // The header announces two answers, but the message ends after one.
        QTest::newRow("more records announced than present")
            << patched16(plain, 6, 2) << 1 << unmatched();
        // 1 answer and 1024 additional records make 1025, one over what
        // thousandTwentyFourRecordsAreRead shows is accepted.
        QTest::newRow("1025 records") << [&] {
            DnsTestMessage m = answerTo();
            m.answers = {DnsTestRecord::a(a, x)};
            for (int i = 0; i < 1024; ++i)
                m.additional.append(DnsTestRecord::a(b, y));
            return m.encode();
        }() << 1 << unmatched();
    }

    void parseResponse()
    {
        QFETCH(QByteArray, message);
        QFETCH(int, type);
        QFETCH(ParsedAnswer, expected);

        const ParsedAnswer answer =
            parseDnsMessage(message, kId, QStringLiteral("a.test"), quint16(type));
        // Fields are compared one by one so a failure names the field that differs.
        QCOMPARE(answer.matched, expected.matched);
        QCOMPARE(answer.truncated, expected.truncated);
        QCOMPARE(answer.error, expected.error);
        QCOMPARE(answer.addresses, expected.addresses);
        QCOMPARE(answer.aliases, expected.aliases);
        QCOMPARE(answer.aliasCount, expected.aliasCount);
        QCOMPARE(answer.nextName, expected.nextName);
        QCOMPARE(answer.minTtl, expected.minTtl);
    }

    // 1 answer and 1023 additional records make 1024 records, which are still read. This is the
    // accepted side of the "1025 records" row.
    void thousandTwentyFourRecordsAreRead()
    {
        DnsTestMessage m = answerTo();
        m.answers = {DnsTestRecord::a(QStringLiteral("a.test"), QStringLiteral("192.0.2.1"))};
        for (int i = 0; i < 1023; ++i)
            m.additional.append(
                DnsTestRecord::a(QStringLiteral("b.test"), QStringLiteral("192.0.2.2")));
        const ParsedAnswer answer = parseDnsMessage(m.encode(), kId, QStringLiteral("a.test"), 1);
        QVERIFY(answer.matched);
        QCOMPARE(answer.addresses.size(), 1);
    }
};

// Runs the tests without a GUI application object. The moc include is needed because this Q_OBJECT
// class is declared in the .cpp.
QTEST_GUILESS_MAIN(TestDnsMessage)
#include "tst_dnsmessage.moc"
