/*
 * Drives single lookups through LookupRun against one to four fake servers on separate loopback
 * addresses. The tests check how A and AAAA answers merge, when the second server of a pair
 * starts, how pairs follow one another, and what the one log line per lookup contains. Each test
 * scripts per-server answers by name and record type (1 for A, 28 for AAAA), starts a run and
 * waits for its result. It then checks the addresses, error text, TTL, completion time and the
 * questions each server saw.
 */
#include "dns/lookup.h"
#include "dnsTestHelpers.h"
#include "fakeDnsServer.h"

#include <QCryptographicHash>
#include <QRegularExpression>
#include <QTest>

#include <memory>

namespace {

using Answer = FakeDnsServer::Answer;

const QString kName = QStringLiteral("host.test");
const QString kV4a = QStringLiteral("192.0.2.1");
const QString kV4b = QStringLiteral("192.0.2.2");
const QString kV6 = QStringLiteral("2001:db8::1");

// Fake servers on distinct loopback addresses, so that the log line's
// resolver list tells them apart.
std::vector<std::unique_ptr<FakeDnsServer>> makeServers(int count)
{
    std::vector<std::unique_ptr<FakeDnsServer>> servers;
    for (int i = 0; i < count; ++i) {
        auto server = std::make_unique<FakeDnsServer>();
        // Returns an empty vector if any listen fails, which tests catch with
        // QVERIFY(!servers.empty()); a count of zero also yields an empty vector, so
        // serversInPairs compares the size instead.
        if (!server->listen(QHostAddress(QStringLiteral("127.0.0.%1").arg(2 + i))))
            return {};
        servers.push_back(std::move(server));
    }
    return servers;
}

AppDnsResolver::Options optionsFor(const std::vector<std::unique_ptr<FakeDnsServer>> &servers)
{
    QList<const FakeDnsServer *> list;
    for (const auto &server : servers)
        list.append(server.get());
    return fakeServerOptions(list);
}

} // namespace

// Timings are asserted only where the difference is an order of magnitude
// (a stagger or grace period of seconds against an answer in milliseconds),
// never as tight wall-clock limits.
class TestDnsLookup : public QObject {
    Q_OBJECT

private slots:
    void familiesMergeIpv4First()
    {
        auto servers = makeServers(1);
        QVERIFY(!servers.empty());
        // The IPv6 answer arrives first; the result still lists IPv4 first.
        servers[0]->setAnswer(kName, 1,
            {.records = {DnsTestRecord::a(kName, kV4a, 100), DnsTestRecord::a(kName, kV4b, 90)},
                .delayMs = 50});
        servers[0]->setAnswer(kName, 28, {.records = {DnsTestRecord::aaaa(kName, kV6, 40)}});

        LookupRun run;
        run.start(optionsFor(servers), kName);
        QVERIFY(run.wait(5000));
        QCOMPARE(addressTexts(run.result->addresses), (QStringList {kV4a, kV4b, kV6}));
        QVERIFY(run.result->error.isEmpty());
        QVERIFY(!run.result->usedSystemResolver);
        // The TTL reported is the lowest across both families: min(100, 90, 40) = 40.
        QCOMPARE(run.ttl, 40u);
    }

    void gracePeriodForTheSlowerFamily_data()
    {
        QTest::addColumn<int>("graceMs");
        QTest::newRow("grace 1500") << 1500;
        QTest::newRow("grace 0") << 0;
    }

    // A answers, AAAA never does: the result comes a grace period after the
    // A answer instead of after the AAAA time-outs.
    void gracePeriodForTheSlowerFamily()
    {
        QFETCH(int, graceMs);
        auto servers = makeServers(2);
        QVERIFY(!servers.empty());
        // Two servers form one pair, and both drop AAAA, so only the A family ever answers.
        for (const auto &server : servers) {
            server->setAnswer(kName, 1, {.records = {DnsTestRecord::a(kName, kV4a, 60)}});
            server->setAnswer(kName, 28, {.drop = true});
        }
        AppDnsResolver::Options options = optionsFor(servers);
        // Time-outs and a stagger of 10 s make waiting for AAAA take far longer than any grace
        // period, so an early result can only come from the grace.
        options.queryTimeoutMs = 10000;
        options.staggerMs = 10000;
        options.familyGraceMs = graceMs;

        LookupRun run;
        run.start(options, kName);
        QVERIFY(run.wait(9000));
        QCOMPARE(addressTexts(run.result->addresses), QStringList {kV4a});
        QCOMPARE(run.ttl, 60u);
        // The lower bound allows 10 % timing slack, so with grace 1500 the result may come no
        // earlier than 1350 ms. The upper bound of grace plus 5 s stays well under the 10 s
        // time-out.
        QVERIFY2(
            run.completedAtMs >= graceMs * 9 / 10, qPrintable(QString::number(run.completedAtMs)));
        QVERIFY2(
            run.completedAtMs < graceMs + 5000, qPrintable(QString::number(run.completedAtMs)));
    }

    void emptyFamilyNeedsNoGrace()
    {
        auto servers = makeServers(1);
        QVERIFY(!servers.empty());
        servers[0]->setAnswer(
            kName, 1, {.records = {DnsTestRecord::a(kName, kV4a)}, .delayMs = 50});
        servers[0]->setAnswer(kName, 28, {}); // no AAAA records, at once
        AppDnsResolver::Options options = optionsFor(servers);
        options.familyGraceMs = 2000;

        LookupRun run;
        run.start(options, kName);
        QVERIFY(run.wait(5000));
        QCOMPARE(addressTexts(run.result->addresses), QStringList {kV4a});
        // 1500 ms is below the 2000 ms grace, so the result cannot have waited for it once AAAA
        // had already answered empty.
        QVERIFY2(run.completedAtMs < 1500, qPrintable(QString::number(run.completedAtMs)));
    }

    void secondServerOfThePair_data()
    {
        QTest::addColumn<Answer>("first");
        QTest::addColumn<int>("staggerMs");
        QTest::addColumn<bool>("staggerElapses");

        // A failure starts the pair's second server at once, long before a
        // stagger of ten seconds; a silent first server waits for the stagger.
        QTest::newRow("first fails fast") << Answer {.rcode = 2} << 10000 << false;
        // The UDP answer is marked truncated and the TCP answer carries a length prefix of 3, so
        // the first server gives no usable reply and the second is started early.
        QTest::newRow("first malformed over tcp") << Answer {
            .records = {DnsTestRecord::a(kName, kV4b)},
            .truncateUdp = true,
            .tcpLengthPrefix = 3} << 10000 << false;
        QTest::newRow("first silent, stagger 300") << Answer {.drop = true} << 300 << true;
        // A stagger of 0 starts both servers together, so the silent first server costs no time.
        QTest::newRow("first silent, stagger 0") << Answer {.drop = true} << 0 << false;
    }

    void secondServerOfThePair()
    {
        QFETCH(Answer, first);
        QFETCH(int, staggerMs);
        QFETCH(bool, staggerElapses);

        auto servers = makeServers(2);
        QVERIFY(!servers.empty());
        servers[0]->setDefaultAnswer(first);
        servers[1]->setAnswer(kName, 1, {.records = {DnsTestRecord::a(kName, kV4a)}});
        AppDnsResolver::Options options = optionsFor(servers);
        options.queryTimeoutMs = 10000;
        options.staggerMs = staggerMs;

        LookupRun run;
        run.start(options, kName);
        QVERIFY(run.wait(8000));
        QCOMPARE(addressTexts(run.result->addresses), QStringList {kV4a});
        // Only the silent first server with a 300 ms stagger must wait, finishing no earlier than
        // 270 ms; every other row finishes far below the 10 s stagger or time-out.
        if (staggerElapses)
            QVERIFY2(run.completedAtMs >= staggerMs * 9 / 10,
                qPrintable(QString::number(run.completedAtMs)));
        else
            QVERIFY2(run.completedAtMs < 5000, qPrintable(QString::number(run.completedAtMs)));
        QCOMPARE(servers[0]->questionCount(kName, 1) > 0, true);
        QCOMPARE(servers[1]->questionCount(kName, 1), 1);
    }

    void serversInPairs_data()
    {
        QTest::addColumn<int>("serverCount");
        QTest::addColumn<Answer>("answer");
        QTest::addColumn<QString>("error");
        QTest::addColumn<int>("askedServers");

        // NXDOMAIN from one server moves on to the next (pairs {0, 1}, {2});
        // "no such records" is an answer and ends the family.
        QTest::newRow("one server, NXDOMAIN")
            << 1 << Answer {.rcode = 3} << QStringLiteral("DNS response code 3") << 1;
        QTest::newRow("three servers, NXDOMAIN")
            << 3 << Answer {.rcode = 3} << QStringLiteral("DNS response code 3") << 3;
        // The first server answers with no records at once, which ends both families before the
        // 250 ms default stagger would start server 1, so only server 0 is asked.
        QTest::newRow("four servers, no records")
            << 4 << Answer {} << QStringLiteral("DNS returned no addresses") << 1;
        // With no servers nothing is asked, and the empty-result error is reported.
        QTest::newRow("no servers")
            << 0 << Answer {} << QStringLiteral("DNS returned no addresses") << 0;
    }

    // Without the system resolver, a name the servers have no address for
    // fails with the last failure text.
    void serversInPairs()
    {
        QFETCH(int, serverCount);
        QFETCH(Answer, answer);
        QFETCH(QString, error);
        QFETCH(int, askedServers);

        auto servers = makeServers(serverCount);
        QCOMPARE(int(servers.size()), serverCount);
        for (const auto &server : servers)
            server->setDefaultAnswer(answer);

        LookupRun run;
        run.start(optionsFor(servers), kName);
        QVERIFY(run.wait(5000));
        QCOMPARE(run.result->error, error);
        QVERIFY(run.result->addresses.isEmpty());
        QCOMPARE(run.ttl, 0u);
        // Each asked server saw exactly one A and one AAAA question; the rest saw none.
        for (int i = 0; i < serverCount; ++i) {
            const int expected = i < askedServers ? 1 : 0;
            QCOMPARE(servers[i]->questionCount(kName, 1), expected);
            QCOMPARE(servers[i]->questionCount(kName, 28), expected);
        }
    }

    // Four silent servers with the default timings: the second pair starts
    // when the first has timed out, and everything ends at about 2.9 s.
    void worstCaseBoundWithoutSystemResolver()
    {
        auto servers = makeServers(4);
        QVERIFY(!servers.empty());
        for (const auto &server : servers)
            server->setDefaultAnswer({.drop = true});
        // Trace with a 1200 ms time-out and a 250 ms stagger: server 0 starts at 0 and server 1 at
        // 250, and the first pair has timed out at 1450. Server 2 then starts at 1450 and server 3
        // at 1700, and all have timed out by 2900 ms. The check allows 2700 to 4500.
        const AppDnsResolver::Options options = optionsFor(servers);
        QCOMPARE(options.queryTimeoutMs, 1200);
        QCOMPARE(options.staggerMs, 250);

        LookupRun run;
        run.start(options, kName);
        QVERIFY(run.wait(10000));
        QCOMPARE(run.result->error, QStringLiteral("DNS timeout"));
        QVERIFY2(run.completedAtMs >= 2700 && run.completedAtMs < 4500,
            qPrintable(QString::number(run.completedAtMs)));
        for (const auto &server : servers) {
            QCOMPARE(server->questionCount(kName, 1), 1);
            QCOMPARE(server->questionCount(kName, 28), 1);
        }
    }

    void logLine_data()
    {
        QTest::addColumn<Answer>("firstAnswer");
        QTest::addColumn<QString>("expectedTail");

        // rcode 2 from the first server is a fast failure, so the second server is asked; in this
        // row it answers, leaving one address and an empty error.
        QTest::newRow("success after a failing first server")
            << Answer {.rcode = 2} << QStringLiteral(" addresses=1 elapsedMs=\\d+ error=$");
        QTest::newRow("failure") << Answer {
            .rcode = 5} << QStringLiteral(" addresses=0 elapsedMs=\\d+ error=DNS response code 5$");
    }

    // The only trace of a lookup in the logs: a short hash instead of the
    // name, where the answer came from and how it went.
    void logLine()
    {
        QFETCH(Answer, firstAnswer);
        QFETCH(QString, expectedTail);

        auto servers = makeServers(2);
        QVERIFY(!servers.empty());
        servers[0]->setDefaultAnswer(firstAnswer);
        servers[1]->setDefaultAnswer(firstAnswer);
        // In the success row server 1 is scripted again with an A record, so its answer replaces
        // the failure.
        if (expectedTail.contains(u"addresses=1"))
            servers[1]->setDefaultAnswer({.records = {DnsTestRecord::a(kName, kV4a)}});
        AppDnsResolver::Options options = optionsFor(servers);
        options.logging = true;

        QtMessageCapture capture;
        LookupRun run;
        run.start(options, kName);
        QVERIFY(run.wait(5000));

        const QList<QtMessageCapture::Message> lines =
            capture.withPrefix(QStringLiteral("[Network][DNS]"));
        QCOMPARE(lines.size(), 1);
        const QtMessageCapture::Message &line = lines.first();
        // Exactly one line, at info level, in the default category and without a source file.
        QCOMPARE(line.type, QtInfoMsg);
        QCOMPARE(line.category, QStringLiteral("default"));
        QVERIFY(line.file.isEmpty());
        // hostId is 12 lowercase hex characters and resolvers is a comma list of IPv4 addresses;
        // expectedTail completes the pattern up to the end of the line.
        const QRegularExpression pattern(
            QStringLiteral("^\\[Network\\]\\[DNS\\]: hostId=([0-9a-f]{12}) "
                           "source=configured resolvers=([0-9.,]+)")
            + expectedTail);
        const QRegularExpressionMatch match = pattern.match(line.text);
        QVERIFY2(match.hasMatch(), qPrintable(line.text));
        // The identifier is the first 12 hex characters of the SHA-256 of the UTF-8 name.
        QCOMPARE(match.captured(1),
            QString::fromLatin1(QCryptographicHash::hash(kName.toUtf8(), QCryptographicHash::Sha256)
                                    .toHex()
                                    .left(12)));
        // Both servers appear in the list, and it is sorted before comparing so the test does not
        // depend on its order.
        QStringList resolvers = match.captured(2).split(u',');
        resolvers.sort();
        QCOMPARE(
            resolvers, (QStringList {QStringLiteral("127.0.0.2"), QStringLiteral("127.0.0.3")}));
        // The plain name must not appear anywhere in the line.
        QVERIFY(!line.text.contains(kName));
    }
};

QTEST_GUILESS_MAIN(TestDnsLookup)
#include "tst_dnslookup.moc"
