/*
 * Tests DnsQuery against FakeDnsServer on loopback, waiting on the event loop until the query's
 * callback fires. Each test scripts the server's reply per name and type through
 * FakeDnsServer::Answer: records, rcode, decoy packets, UDP truncation, TCP damage and delays.
 * QueryRun starts one query and records every callback. Tests then check the ParsedAnswer the
 * callback received and the questions the server logged, including the transport each one came
 * over. The outcome rows also require exactly one callback and that the query object is gone
 * afterwards.
 */
#include "dns/dnsQuery.h"
#include "fakeDnsServer.h"

#include <QNetworkProxy>
#include <QPointer>
#include <QTest>

#include <optional>

namespace {

using Transport = FakeDnsServer::Transport;

const QString kName = QStringLiteral("q.test");
const QString kAddress = QStringLiteral("192.0.2.10");

// One query against a fake server, waited for through the event loop.
struct QueryRun {
    // Passed to each DnsQuery as its first argument.
    QObject parent;
    // Stays empty until the callback runs. Tests dereference it only after wait() succeeds.
    std::optional<ParsedAnswer> answer;
    // Counts callbacks, so a second or missing delivery shows up.
    int calls = 0;
    // Becomes null once the DnsQuery is destroyed, which is how tests see that the query removed
    // itself.
    QPointer<DnsQuery> query;

    // The rows pair family 0 with server answers for type 1 and family 1 with type 28.
    void start(const FakeDnsServer &server, const QString &name, int family, int timeoutMs)
    {
        query = new DnsQuery(&parent, name, family, server.address(), server.port(), timeoutMs,
            [this](const ParsedAnswer &received) {
                answer = received;
                ++calls;
            });
    }

    bool wait(int timeoutMs)
    {
        // Processes events until a callback has arrived or the time runs out, and returns false on
        // time-out.
        return QTest::qWaitFor([this] { return calls > 0; }, timeoutMs);
    }
};

QByteArray withTrailingByte(const QByteArray &reply)
{
    // One extra zero byte after a complete reply, which the parser refuses as trailing data.
    return reply + '\0';
}

} // namespace

// A query against a scripted server on loopback: what reaches the callback
// for the answers a real server (or an attacker) can send.
class TestDnsQuery : public QObject {
    Q_OBJECT

private slots:
    void outcome_data()
    {
        QTest::addColumn<FakeDnsServer::Answer>("answer");
        QTest::addColumn<int>("timeoutMs");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QStringList>("addresses");

        using Answer = FakeDnsServer::Answer;
        const QList<DnsTestRecord> records = {DnsTestRecord::a(kName, kAddress, 120)};
        const QStringList found = {kAddress};
        // Builds a rewrite that damages replies on one transport only and passes the others
        // through unchanged. The damage is a plain function pointer, so captureless lambdas like
        // flipId fit.
        const auto onlyOver = [](Transport damaged, QByteArray (*damage)(const QByteArray &)) {
            return [damaged, damage](const QByteArray &reply, Transport transport) {
                return transport == damaged ? damage(reply) : reply;
            };
        };
        // Flips the low bit of the id's first byte so the reply no longer matches the query id.
        const auto flipId = [](const QByteArray &reply) {
            QByteArray changed = reply;
            changed[0] = char(changed.at(0) ^ 0x01);
            return changed;
        };
        // Two different aliases for one owner: malformed however it arrives.
        const QList<DnsTestRecord> conflicting = {
            DnsTestRecord::cname(kName, QStringLiteral("b.test")),
            DnsTestRecord::cname(kName, QStringLiteral("c.test"))};

        QTest::newRow("udp answer") << Answer {.records = records} << 2000 << QString() << found;
        // The decoy arrives first with the wrong id. The row expects it to be ignored while the
        // real answer still comes through.
        QTest::newRow("wrong id first, then the answer")
            << Answer {.records = records, .decoy = FakeDnsServer::Decoy::WrongId} << 2000
            << QString() << found;
        QTest::newRow("wrong source port first, then the answer")
            << Answer {.records = records, .decoy = FakeDnsServer::Decoy::WrongSourcePort} << 2000
            << QString() << found;
        // The rcode becomes the error text. outcome still expects matched in that case.
        QTest::newRow("NXDOMAIN") << Answer {.rcode = 3} << 2000
                                  << QStringLiteral("DNS response code 3") << QStringList();
        QTest::newRow("SERVFAIL") << Answer {.rcode = 2} << 2000
                                  << QStringLiteral("DNS response code 2") << QStringList();
        QTest::newRow("no records") << Answer {} << 2000 << QString() << QStringList();
        // With replies dropped, only the 200 ms time-out ends the query.
        QTest::newRow("silent server")
            << Answer {.drop = true} << 200 << QStringLiteral("DNS timeout") << QStringList();

        // The UDP reply has TC set, so the query retries over TCP and gets the full answer there.
        QTest::newRow("truncated over udp, full over tcp")
            << Answer {.records = records, .truncateUdp = true} << 2000 << QString() << found;
        // The TCP reply arrives in two parts, which must be joined before parsing.
        QTest::newRow("tcp message in two segments")
            << Answer {.records = records, .truncateUdp = true, .splitTcp = true} << 2000
            << QString() << found;
        QTest::newRow("truncated over tcp too")
            << Answer {.records = records, .truncateUdp = true, .truncateTcp = true} << 2000
            << QStringLiteral("Truncated DNS TCP response") << QStringList();
        // A length prefix of 11 is shorter than a 12-byte DNS header.
        QTest::newRow("tcp length prefix 11")
            << Answer {.records = records, .truncateUdp = true, .tcpLengthPrefix = 11} << 2000
            << QStringLiteral("Invalid DNS TCP length") << QStringList();
        QTest::newRow("tcp connection closed")
            << Answer {.records = records, .truncateUdp = true, .closeTcp = true} << 2000
            << QStringLiteral("DNS TCP transport failed") << QStringList();
        // With 150 ms before the UDP reply and again before the TCP one, the 250 ms budget runs
        // out. The fallback gets no fresh time-out of its own.
        QTest::newRow("tcp fallback within the same time-out")
            << Answer {.records = records, .delayMs = 150, .truncateUdp = true} << 250
            << QStringLiteral("DNS timeout") << QStringList();

        // Malformed answers: a datagram anyone could have sent is ignored and
        // the query waits on; a stream from the server is the server's word.
        QTest::newRow("udp: trailing byte ignored")
            << Answer {.records = records, .rewrite = onlyOver(Transport::Udp, withTrailingByte)}
            << 300 << QStringLiteral("DNS timeout") << QStringList();
        // Over TCP, the same damage ends the query with an error instead of waiting.
        QTest::newRow("tcp: trailing byte fails")
            << Answer {.records = records,
                   .truncateUdp = true,
                   .rewrite = onlyOver(Transport::Tcp, withTrailingByte)}
            << 2000 << QStringLiteral("Invalid DNS response") << QStringList();
        QTest::newRow("udp: conflicting aliases ignored")
            << Answer {.records = conflicting} << 300 << QStringLiteral("DNS timeout")
            << QStringList();
        QTest::newRow("tcp: conflicting aliases fail")
            << Answer {.records = conflicting, .truncateUdp = true} << 2000
            << QStringLiteral("Invalid DNS response") << QStringList();
        // An id mismatch over TCP fails the query, unlike the wrong-id UDP decoy, which is
        // skipped.
        QTest::newRow("tcp: other id fails")
            << Answer {.records = records,
                   .truncateUdp = true,
                   .rewrite = onlyOver(Transport::Tcp, flipId)}
            << 2000 << QStringLiteral("Invalid DNS response") << QStringList();
    }

    void outcome()
    {
        QFETCH(FakeDnsServer::Answer, answer);
        QFETCH(int, timeoutMs);
        QFETCH(QString, error);
        QFETCH(QStringList, addresses);

        FakeDnsServer server;
        QVERIFY(server.listen());
        server.setAnswer(kName, 1, answer);

        QueryRun run;
        run.start(server, kName, 0, timeoutMs);
        // Allows 3 s beyond the query's own time-out, so a time-out row still reports its error
        // before the wait gives up.
        QVERIFY(run.wait(timeoutMs + 3000));
        QCOMPARE(run.answer->error, error);
        QStringList got;
        for (const QHostAddress &address : std::as_const(run.answer->addresses))
            got.append(address.toString());
        QCOMPARE(got, addresses);
        // Matched holds for success and for rcode errors. Time-outs and transport or validation
        // failures come back unmatched.
        QCOMPARE(run.answer->matched, error.isEmpty() || error.startsWith(u"DNS response code"));
        // 120 is the TTL of the record in `records`, the only record with an address.
        if (error.isEmpty() && !addresses.isEmpty())
            QCOMPARE(run.answer->minTtl, 120u);

        // Exactly one answer, and the query is gone afterwards.
        QTest::qWait(20);
        QCOMPARE(run.calls, 1);
        // Polls until the query has deleted itself.
        QTRY_VERIFY(run.query.isNull());
    }

    void truncationResendsTheSameIdOverTcp()
    {
        FakeDnsServer server;
        QVERIFY(server.listen());
        server.setAnswer(kName, 28,
            {.records = {DnsTestRecord::aaaa(kName, QStringLiteral("2001:db8::10"))},
                .truncateUdp = true});

        QueryRun run;
        // Family 1 asks type 28, the type the server has an answer for.
        run.start(server, kName, 1, 2000);
        QVERIFY(run.wait(5000));
        QVERIFY(run.answer->error.isEmpty());
        QCOMPARE(run.answer->addresses,
            QList<QHostAddress> {QHostAddress(QStringLiteral("2001:db8::10"))});

        const QList<FakeDnsServer::Question> questions = server.questions();
        QCOMPARE(questions.size(), 2);
        QCOMPARE(questions.at(0).transport, Transport::Udp);
        QCOMPARE(questions.at(1).transport, Transport::Tcp);
        // The TCP retry reuses the UDP id and question type, and exactly two questions are sent.
        QCOMPARE(questions.at(1).id, questions.at(0).id);
        QCOMPARE(questions.at(1).type, quint16(28));
    }

    void aliasFollowedAcrossResponses_data()
    {
        QTest::addColumn<bool>("overTcp");
        QTest::newRow("udp") << false;
        QTest::newRow("tcp") << true;
    }

    void aliasFollowedAcrossResponses()
    {
        QFETCH(bool, overTcp);
        const QString target = QStringLiteral("target.test");
        FakeDnsServer server;
        QVERIFY(server.listen());
        // With overTcp, each reply is truncated over UDP, so each name is asked over UDP and then
        // TCP.
        server.setAnswer(kName, 1,
            {.records = {DnsTestRecord::cname(kName, target, 100)}, .truncateUdp = overTcp});
        server.setAnswer(target, 1,
            {.records = {DnsTestRecord::a(target, kAddress, 40)}, .truncateUdp = overTcp});

        QueryRun run;
        run.start(server, kName, 0, 2000);
        QVERIFY(run.wait(5000));
        QVERIFY2(run.answer->error.isEmpty(), qPrintable(run.answer->error));
        QCOMPARE(run.answer->addresses, QList<QHostAddress> {QHostAddress(kAddress)});
        // 40 is min(100, 40): the TTL minimum carries across the two responses.
        QCOMPARE(run.answer->minTtl, 40u);

        // The follow-up asks the target on the same transport.
        QList<FakeDnsServer::Question> asked;
        // Keeping only the questions on the transport that gave the answer leaves one question per
        // name, in asking order.
        for (const FakeDnsServer::Question &question : server.questions()) {
            if (question.transport == (overTcp ? Transport::Tcp : Transport::Udp))
                asked.append(question);
        }
        QCOMPARE(asked.size(), 2);
        QCOMPARE(asked.at(0).name, kName);
        QCOMPARE(asked.at(1).name, target);
    }

    void aliasChainAcrossResponses_data()
    {
        QTest::addColumn<int>("hops");
        QTest::addColumn<QString>("error");

        QTest::newRow("back to the first name") << 0 << QStringLiteral("Invalid DNS alias cycle");
        QTest::newRow("16 aliases") << 16 << QString();
        QTest::newRow("17 aliases") << 17 << QStringLiteral("DNS alias chain exceeds limit");
    }

    // Each response holds one alias to the next name; the last name has an
    // address, or (hops 0) aliases back to the first.
    void aliasChainAcrossResponses()
    {
        QFETCH(int, hops);
        QFETCH(QString, error);

        FakeDnsServer server;
        QVERIFY(server.listen());
        // Hop 0 is kName, and hop i is "h<i>.test".
        const auto hop = [](int i) { return i == 0 ? kName : QStringLiteral("h%1.test").arg(i); };
        // With hops 0, kName aliases to h1.test and h1.test aliases back to kName: a cycle across
        // two responses.
        if (hops == 0) {
            server.setAnswer(kName, 1, {.records = {DnsTestRecord::cname(kName, hop(1))}});
            server.setAnswer(hop(1), 1, {.records = {DnsTestRecord::cname(hop(1), kName)}});
        } else {
            // Chain kName -> h1 -> ... -> h<hops>, one alias per response, with the address on the
            // last name.
            for (int i = 0; i < hops; ++i)
                server.setAnswer(
                    hop(i), 1, {.records = {DnsTestRecord::cname(hop(i), hop(i + 1))}});
            server.setAnswer(hop(hops), 1, {.records = {DnsTestRecord::a(hop(hops), kAddress)}});
        }

        QueryRun run;
        run.start(server, kName, 0, 5000);
        QVERIFY(run.wait(8000));
        QCOMPARE(run.answer->error, error);
        // Addresses come back exactly when no error is reported.
        QCOMPARE(run.answer->addresses.isEmpty(), !error.isEmpty());
    }

    void cancelBeforeTheFirstMessage()
    {
        FakeDnsServer server;
        QVERIFY(server.listen());
        server.setAnswer(kName, 1, {.records = {DnsTestRecord::a(kName, kAddress)}});

        QueryRun run;
        run.start(server, kName, 0, 2000);
        // Cancelled before control returns to the event loop. The row expects the server to have
        // seen no question, so nothing is sent before that point.
        run.query->cancel();
        QTRY_VERIFY(run.query.isNull());
        QTest::qWait(100);
        // Cancelling means no callback at all, not even one carrying an error.
        QCOMPARE(run.calls, 0);
        QVERIFY(server.questions().isEmpty());
    }

    void cancelWhileWaiting()
    {
        FakeDnsServer server;
        QVERIFY(server.listen());
        server.setAnswer(
            kName, 1, {.records = {DnsTestRecord::a(kName, kAddress)}, .delayMs = 100});

        QueryRun run;
        run.start(server, kName, 0, 150);
        // Waits until the question has reached the server, so the cancel lands while the reply is
        // still held back by its 100 ms delay.
        QTRY_COMPARE(server.questions().size(), 1);
        run.query->cancel();
        // Neither the delayed answer nor the 150 ms time-out may reach the callback after a
        // cancel.
        QTest::qWait(300); // past the answer and the time-out
        QCOMPARE(run.calls, 0);
    }

    void ignoresTheApplicationProxy_data()
    {
        QTest::addColumn<bool>("overTcp");
        QTest::newRow("udp") << false;
        QTest::newRow("tcp") << true;
    }

    // The application's own proxy is the transport that asks this resolver;
    // going through it would loop, so queries always go straight out.
    void ignoresTheApplicationProxy()
    {
        QFETCH(bool, overTcp);
        FakeDnsServer server;
        QVERIFY(server.listen());
        server.setAnswer(
            kName, 1, {.records = {DnsTestRecord::a(kName, kAddress)}, .truncateUdp = overTcp});

        // A SOCKS5 proxy to port 1 on loopback. A query sent through it would fail, so an answer
        // shows the query went straight to the server.
        QNetworkProxy::setApplicationProxy(
            QNetworkProxy(QNetworkProxy::Socks5Proxy, QStringLiteral("127.0.0.1"), 1));
        QueryRun run;
        run.start(server, kName, 0, 2000);
        const bool answered = run.wait(5000);
        // Reset before checking, so a failed check does not leave the proxy set for later tests.
        QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
        QVERIFY(answered);
        QVERIFY2(run.answer->error.isEmpty(), qPrintable(run.answer->error));
        QCOMPARE(run.answer->addresses.size(), 1);
    }

    void ipv6Server()
    {
        FakeDnsServer server;
        // Skips rather than fails where the machine has no IPv6 loopback.
        if (!server.listen(QHostAddress::LocalHostIPv6))
            QSKIP("no IPv6 loopback on this machine");
        server.setAnswer(kName, 1, {.records = {DnsTestRecord::a(kName, kAddress)}});

        QueryRun run;
        run.start(server, kName, 0, 2000);
        QVERIFY(run.wait(5000));
        QVERIFY2(run.answer->error.isEmpty(), qPrintable(run.answer->error));
        QCOMPARE(run.answer->addresses.size(), 1);
    }
};

// Runs the tests without a GUI application object, and the moc include supplies this Q_OBJECT
// class's generated code.
QTEST_GUILESS_MAIN(TestDnsQuery)
#include "tst_dnsquery.moc"
