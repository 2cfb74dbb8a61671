/*
 * Exercises AppDnsResolver end to end against a FakeDnsServer that each test function gets fresh
 * from init and loses in cleanup. Each test builds a resolver from options(), which points only at
 * that server, and records callbacks through a Calls recorder. It waits with QTRY_ or qWaitFor
 * because results are never delivered from inside resolve(). Assertions combine what the callers
 * received, how many questions the server saw per name and record type, and, where logging is on,
 * the captured lines with the DNS prefix. The last cases check option clamping, server-entry
 * parsing and the built-in server list without running a lookup.
 */
#include "dns/appDnsResolver.h"
#include "dnsTestHelpers.h"
#include "fakeDnsServer.h"

#include <QPointer>
#include <QTest>

#include <memory>

namespace {

using Result = AppDnsResolver::Result;

const QString kV4 = QStringLiteral("192.0.2.7");

// Results received by one caller, in order.
struct Calls {
    // Results are appended in delivery order, and order holds the matching tag at the same index,
    // so a test can check both which callers were answered and in what sequence.
    QList<Result> results;
    QStringList order;

    // The returned callback captures this, so the Calls object must outlive every resolve() that
    // uses it; each test keeps it on the stack until its waits are done.
    AppDnsResolver::Callback record(const QString &tag = QString())
    {
        return [this, tag](const Result &result) {
            results.append(result);
            order.append(tag);
        };
    }
};

} // namespace

class TestAppDnsResolver : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<FakeDnsServer> server;

    // Scripts a single A record (type 1) for name, answered after delayMs; clearCacheDuringLookup
    // calls it again to give the later lookup a slower answer.
    void answer(const QString &name, quint32 ttl = 60, int delayMs = 0)
    {
        server->setAnswer(
            name, 1, {.records = {DnsTestRecord::a(name, kV4, ttl)}, .delayMs = delayMs});
    }

    // Options aimed only at the fake server; tests copy this value and adjust fields before
    // constructing a resolver.
    AppDnsResolver::Options options() const { return fakeServerOptions({server.get()}); }

private slots:
    // QtTest runs init before each test function, so every test starts with a fresh server whose
    // question counts are zero; a failed listen aborts that test.
    void init()
    {
        server = std::make_unique<FakeDnsServer>();
        QVERIFY(server->listen());
    }

    void cleanup() { server.reset(); }

    void addressLiterals_data()
    {
        QTest::addColumn<QString>("host");
        QTest::newRow("IPv4") << QStringLiteral("192.0.2.55");
        QTest::newRow("IPv6") << QStringLiteral("2001:db8::55");
        QTest::newRow("IPv4-mapped IPv6") << QStringLiteral("::ffff:192.0.2.55");
    }

    // Literals are answered by the resolver itself: no lookup, no cache, no
    // log line, and still never from inside resolve().
    void addressLiterals()
    {
        QFETCH(QString, host);
        AppDnsResolver::Options logged = options();
        logged.logging = true;
        AppDnsResolver resolver(logged);
        QtMessageCapture capture;
        Calls calls;
        // The immediate check for zero results proves delivery is deferred even though no lookup
        // is needed.
        resolver.resolve(host, this, calls.record());
        QCOMPARE(calls.results.size(), 0);
        QTRY_COMPARE(calls.results.size(), 1);
        QCOMPARE(calls.results.first().addresses, QList<QHostAddress> {QHostAddress(host)});
        QVERIFY(calls.results.first().error.isEmpty());
        QVERIFY(!calls.results.first().usedSystemResolver);
        // The pause gives any stray lookup time to reach the server before asserting that none was
        // asked.
        QTest::qWait(50);
        QVERIFY(server->questions().isEmpty());
        QVERIFY(capture.withPrefix(QStringLiteral("[Network][DNS]")).isEmpty());
    }

    void invalidNames_data()
    {
        QTest::addColumn<QString>("host");
        QTest::newRow("empty label") << QStringLiteral("a..test");
        QTest::newRow("leading hyphen") << QStringLiteral("-a.test");
        QTest::newRow("underscore") << QStringLiteral("a_b.test");
        QTest::newRow("single dot") << QStringLiteral(".");
        // Labels of 63, 63, 63 and 62 characters joined by three dots make 254 characters, each
        // label within 63, so only the overall length is at stake here.
        QTest::newRow("254 characters") << QStringList {QString(63, u'a'), QString(63, u'b'),
            QString(63, u'c'), QString(62, u'd')}
                                               .join(u'.');
        QTest::newRow("bracketed IPv6") << QStringLiteral("[2001:db8::1]");
    }

    void invalidNames()
    {
        QFETCH(QString, host);
        AppDnsResolver resolver(options());
        Calls calls;
        resolver.resolve(host, this, calls.record());
        // As with literals, the error is delivered later, never from inside resolve().
        QCOMPARE(calls.results.size(), 0);
        QTRY_COMPARE(calls.results.size(), 1);
        QCOMPARE(calls.results.first().error, QStringLiteral("Invalid DNS hostname"));
        QVERIFY(calls.results.first().addresses.isEmpty());
        // A rejected name never produces a question at the server.
        QVERIFY(server->questions().isEmpty());
    }

    // "Example.TEST." and "example.test" are one name: one lookup serves
    // both callers in request order, and the cache then serves a third.
    void equalNamesShareOneLookupAndCacheEntry()
    {
        const QString name = QStringLiteral("example.test");
        // The 100 ms answer delay keeps the first lookup running when the second request arrives,
        // so the two can only share it by joining.
        answer(name, 60, 100);
        AppDnsResolver resolver(options());
        Calls calls;
        resolver.resolve(
            QStringLiteral("Example.TEST."), this, calls.record(QStringLiteral("first")));
        resolver.resolve(name, this, calls.record(QStringLiteral("second")));
        QTRY_COMPARE(calls.results.size(), 2);
        QCOMPARE(calls.order, (QStringList {QStringLiteral("first"), QStringLiteral("second")}));
        QCOMPARE(addressTexts(calls.results.at(0).addresses), QStringList {kV4});
        QCOMPARE(addressTexts(calls.results.at(1).addresses), QStringList {kV4});
        // The server saw one A question under the lowercase name without the trailing dot, so both
        // spellings mapped to the same lookup.
        QCOMPARE(server->questionCount(name, 1), 1);

        resolver.resolve(
            QStringLiteral("EXAMPLE.test"), this, calls.record(QStringLiteral("cached")));
        QCOMPARE(calls.results.size(), 2); // never synchronously, not even from the cache
        QTRY_COMPARE(calls.results.size(), 3);
        QCOMPARE(addressTexts(calls.results.at(2).addresses), QStringList {kV4});
        QCOMPARE(server->questionCount(name, 1), 1);
    }

    void pendingLookupLimit()
    {
        // Every question is dropped and the query time-out is long, so all lookups stay pending
        // for the whole test and the limit is reached by count alone.
        server->setDefaultAnswer({.drop = true});
        AppDnsResolver::Options silent = options();
        silent.queryTimeoutMs = 10000;
        auto resolver = std::make_unique<AppDnsResolver>(silent);
        Calls calls;
        for (int i = 0; i < AppDnsResolver::kMaxPendingLookups; ++i)
            resolver->resolve(
                QStringLiteral("n%1.test").arg(i), this, calls.record(QString::number(i)));
        // This request is one past kMaxPendingLookups distinct names and is refused; the next one
        // repeats n0.test and joins its running lookup instead of counting as a new lookup.
        resolver->resolve(
            QStringLiteral("one-too-many.test"), this, calls.record(QStringLiteral("257th")));
        resolver->resolve(QStringLiteral("n0.test"), this, calls.record(QStringLiteral("joins")));

        // Only the refusal is answered; the joined request and all others remain pending, and
        // n0.test was asked once despite its two callers.
        QTRY_COMPARE(calls.results.size(), 1);
        QCOMPARE(calls.order.first(), QStringLiteral("257th"));
        QCOMPARE(calls.results.first().error, QStringLiteral("Too many pending DNS lookups"));
        QTRY_COMPARE(server->questionCount(QStringLiteral("n0.test"), 1), 1);
        QTest::qWait(50);
        QCOMPARE(calls.results.size(), 1); // the joined request is still waiting
    }

    // Destroying the resolver ends its lookups silently: no callback, no log.
    void destroyedResolver()
    {
        // Each answer is delayed 100 ms so the resolver can be destroyed after its questions are
        // sent but before any reply.
        server->setDefaultAnswer({.delayMs = 100});
        AppDnsResolver::Options logged = options();
        logged.logging = true;
        auto resolver = std::make_unique<AppDnsResolver>(logged);
        QtMessageCapture capture;
        Calls calls;
        resolver->resolve(QStringLiteral("a.test"), this, calls.record());
        resolver->resolve(QStringLiteral("b.test"), this, calls.record());
        // Two names, each asked for A and for AAAA, make four questions; waiting for all four
        // ensures both lookups are in flight when the resolver is reset.
        QTRY_COMPARE(server->questions().size(), 4);
        resolver.reset();
        // 300 ms is three times the answer delay, long enough for the replies to have arrived had
        // anything still been listening.
        QTest::qWait(300);
        QVERIFY(calls.results.isEmpty());
        QVERIFY(capture.withPrefix(QStringLiteral("[Network][DNS]")).isEmpty());
    }

    // With a capacity of two, the sequence a, b, a, c, a, b traces as miss, miss, hit (a becomes
    // most recent), miss evicting b, hit, miss, which gives a one question, b two and c one.
    void leastRecentlyUsedEviction()
    {
        for (const char *name : {"a.test", "b.test", "c.test"})
            answer(QString::fromLatin1(name));
        AppDnsResolver::Options small = options();
        small.cacheCapacity = 2;
        AppDnsResolver resolver(small);
        Calls calls;
        // Each step waits for its own result before the next request, so every lookup has finished
        // and been stored before the cache is consulted again.
        const auto resolveAndWait = [&](const char *name) {
            const qsizetype before = calls.results.size();
            resolver.resolve(QString::fromLatin1(name), this, calls.record());
            return QTest::qWaitFor([&] { return calls.results.size() > before; }, 5000);
        };
        QVERIFY(resolveAndWait("a.test"));
        QVERIFY(resolveAndWait("b.test"));
        QVERIFY(resolveAndWait("a.test")); // a is now more recent than b
        QVERIFY(resolveAndWait("c.test")); // evicts b
        QVERIFY(resolveAndWait("a.test"));
        QVERIFY(resolveAndWait("b.test"));
        QCOMPARE(server->questionCount(QStringLiteral("a.test"), 1), 1);
        QCOMPARE(server->questionCount(QStringLiteral("b.test"), 1), 2);
        QCOMPARE(server->questionCount(QStringLiteral("c.test"), 1), 1);
    }

    void cacheLifetime_data()
    {
        // Each row gives the A record's TTL, the cache TTL cap and the capacity, and whether an
        // immediate second request and another after 1.1 s are served from the cache. TTL 3600
        // under a 1 s cap is stored but gone after the wait, and a cap or capacity of zero stores
        // nothing.
        QTest::addColumn<quint32>("recordTtl");
        QTest::addColumn<int>("maxCacheTtlSeconds");
        QTest::addColumn<int>("cacheCapacity");
        QTest::addColumn<bool>("cachedAtOnce");
        QTest::addColumn<bool>("cachedAfterOneSecond");

        QTest::newRow("TTL 0 is not cached") << 0u << 300 << 256 << false << false;
        QTest::newRow("TTL 1 expires") << 1u << 300 << 256 << true << false;
        QTest::newRow("TTL 3600 capped at 1 s") << 3600u << 1 << 256 << true << false;
        QTest::newRow("TTL 60 lasts") << 60u << 300 << 256 << true << true;
        QTest::newRow("cap 0 disables the cache") << 60u << 0 << 256 << false << false;
        QTest::newRow("capacity 0 disables the cache") << 60u << 300 << 0 << false << false;
    }

    void cacheLifetime()
    {
        QFETCH(quint32, recordTtl);
        QFETCH(int, maxCacheTtlSeconds);
        QFETCH(int, cacheCapacity);
        QFETCH(bool, cachedAtOnce);
        QFETCH(bool, cachedAfterOneSecond);

        const QString name = QStringLiteral("ttl.test");
        answer(name, recordTtl);
        AppDnsResolver::Options bounded = options();
        bounded.maxCacheTtlSeconds = maxCacheTtlSeconds;
        bounded.cacheCapacity = cacheCapacity;
        AppDnsResolver resolver(bounded);
        Calls calls;
        const auto resolveAndWait = [&] {
            const qsizetype before = calls.results.size();
            resolver.resolve(name, this, calls.record());
            return QTest::qWaitFor([&] { return calls.results.size() > before; }, 5000);
        };

        QVERIFY(resolveAndWait());
        QCOMPARE(addressTexts(calls.results.last().addresses), QStringList {kV4});
        QVERIFY(resolveAndWait());
        QCOMPARE(addressTexts(calls.results.last().addresses), QStringList {kV4});
        // Without caching, the immediate second request costs a second question.
        int expectedQuestions = cachedAtOnce ? 1 : 2;
        QCOMPARE(server->questionCount(name, 1), expectedQuestions);

        // 1.1 s outlasts a one-second lifetime with some margin; a third question is expected
        // unless the entry still lives, as with TTL 60 under a 300 s cap.
        QTest::qWait(1100);
        QVERIFY(resolveAndWait());
        expectedQuestions += cachedAfterOneSecond ? 0 : 1;
        QCOMPARE(server->questionCount(name, 1), expectedQuestions);
    }

    // A route change clears the cache while x is being resolved: the running
    // lookup still answers its caller but stores nothing, and later requests
    // join the lookup started after the clear.
    void clearCacheDuringLookup()
    {
        const QString name = QStringLiteral("x.test");
        // The first answer takes 300 ms, so clearCache lands while the first lookup is still
        // waiting for it.
        answer(name, 60, 300);
        AppDnsResolver::Options patient = options();
        // A 10 s query time-out keeps the 3 s answer scripted below from timing out.
        patient.queryTimeoutMs = 10000;
        AppDnsResolver resolver(patient);
        Calls calls;
        resolver.resolve(name, this, calls.record(QStringLiteral("before clear")));
        QTRY_COMPARE(server->questionCount(name, 1), 1);
        resolver.clearCache();
        // The lookup after the clear answers slowly, so that even a busy
        // machine asks again while it still runs.
        answer(name, 60, 3000);
        QTest::qWait(100);
        resolver.resolve(name, this, calls.record(QStringLiteral("after clear")));
        QTRY_COMPARE(server->questionCount(name, 1), 2);

        // The pre-clear caller is answered by the old lookup while the post-clear lookup still
        // waits on its 3 s answer.
        QTRY_COMPARE(calls.results.size(), 1);
        QCOMPARE(calls.order.first(), QStringLiteral("before clear"));
        QCOMPARE(addressTexts(calls.results.first().addresses), QStringList {kV4});

        // Neither cached by the old lookup nor a new lookup: it joins the
        // one that began after the clear.
        resolver.resolve(name, this, calls.record(QStringLiteral("joins")));
        QTest::qWait(20);
        QCOMPARE(calls.results.size(), 1);
        // The long time-out covers the 3 s answer plus slack on a slow machine.
        QTRY_COMPARE_WITH_TIMEOUT(calls.results.size(), 3, 15000);
        QCOMPARE(calls.order,
            (QStringList {QStringLiteral("before clear"), QStringLiteral("after clear"),
                QStringLiteral("joins")}));
        QCOMPARE(server->questionCount(name, 1), 2);

        // The second lookup's answer was stored.
        resolver.resolve(name, this, calls.record());
        QTRY_COMPARE(calls.results.size(), 4);
        // No third question: the cached entry came from the lookup started after the clear.
        QCOMPARE(server->questionCount(name, 1), 2);
    }

    void destroyedCallers()
    {
        const QString name = QStringLiteral("gone.test");
        answer(name, 60, 200);
        AppDnsResolver::Options logged = options();
        logged.logging = true;
        AppDnsResolver resolver(logged);
        QtMessageCapture capture;

        // The only caller leaves while the lookup runs: it ends at once as
        // cancelled, and nobody is called.
        Calls calls;
        // A caller object that can be destroyed mid-lookup; its lifetime, not the recorder's,
        // decides whether the callback runs.
        auto caller = std::make_unique<QObject>();
        resolver.resolve(name, caller.get(), calls.record());
        QTRY_COMPARE(server->questionCount(name, 1), 1);
        caller.reset();
        const auto lines = [&] { return capture.withPrefix(QStringLiteral("[Network][DNS]")); };
        // With its only caller gone, the lookup ends and writes exactly one log line ending in the
        // cancellation error; the wait that follows, longer than the 200 ms answer delay, shows
        // that no callback comes later.
        QTRY_COMPARE(lines().size(), 1);
        QVERIFY2(lines().first().text.endsWith(QStringLiteral(" error=DNS request cancelled")),
            qPrintable(lines().first().text));
        QTest::qWait(300);
        QVERIFY(calls.results.isEmpty());

        // Of two callers one leaves: the other still gets the answer.
        Calls stays;
        caller = std::make_unique<QObject>();
        resolver.resolve(name, caller.get(), calls.record());
        resolver.resolve(name, this, stays.record());
        // The cancelled lookup stored nothing, so this pair of requests causes a second question.
        QTRY_COMPARE(server->questionCount(name, 1), 2);
        caller.reset();
        QTRY_COMPARE(stays.results.size(), 1);
        QCOMPARE(addressTexts(stays.results.first().addresses), QStringList {kV4});
        QVERIFY(calls.results.isEmpty());

        // A caller that leaves after the answer was queued is not called.
        caller = std::make_unique<QObject>();
        // The name is cached now, so the result is queued rather than delivered; destroying the
        // caller before the event loop runs suppresses it.
        resolver.resolve(name, caller.get(), calls.record()); // cached now
        caller.reset();
        QTest::qWait(50);
        QVERIFY(calls.results.isEmpty());
    }

    void optionBounds_data()
    {
        // The rows pin the clamping ranges: query time-out 50 to 10000 ms, stagger 0 up to the
        // bounded time-out, family grace 0 to 2000 ms, system fallback time-out 50 to 10000 ms,
        // cache capacity 0 to 1024 and cache TTL cap 0 to 300 s.
        QTest::addColumn<int>("queryTimeoutMs");
        QTest::addColumn<int>("staggerMs");
        QTest::addColumn<int>("familyGraceMs");
        QTest::addColumn<int>("systemFallbackTimeoutMs");
        QTest::addColumn<int>("cacheCapacity");
        QTest::addColumn<int>("maxCacheTtlSeconds");
        QTest::addColumn<QList<int>>("expected");

        QTest::newRow("defaults") << 1200 << 250 << 250 << 1500 << 256 << 300
                                  << QList<int> {1200, 250, 250, 1500, 256, 300};
        QTest::newRow("below the bounds")
            << 20 << -1 << -5 << 10 << -3 << -1 << QList<int> {50, 0, 0, 50, 0, 0};
        QTest::newRow("above the bounds") << 20000 << 5000 << 3000 << 20000 << 5000 << 600
                                          << QList<int> {10000, 5000, 2000, 10000, 1024, 300};
        QTest::newRow("stagger above the bounded time-out")
            << 1200 << 5000 << 0 << 50 << 0 << 0 << QList<int> {1200, 1200, 0, 50, 0, 0};
        // A time-out of 20 is raised to 50 first, and the stagger of 100 is then cut to that 50,
        // so the stagger bound uses the clamped time-out, not the raw one.
        QTest::newRow("stagger against the clamped time-out")
            << 20 << 100 << 2000 << 10000 << 1024 << 300
            << QList<int> {50, 50, 2000, 10000, 1024, 300};
    }

    void optionBounds()
    {
        QFETCH(int, queryTimeoutMs);
        QFETCH(int, staggerMs);
        QFETCH(int, familyGraceMs);
        QFETCH(int, systemFallbackTimeoutMs);
        QFETCH(int, cacheCapacity);
        QFETCH(int, maxCacheTtlSeconds);
        QFETCH(QList<int>, expected);

        AppDnsResolver::Options raw = options();
        raw.queryTimeoutMs = queryTimeoutMs;
        raw.staggerMs = staggerMs;
        raw.familyGraceMs = familyGraceMs;
        raw.systemFallbackTimeoutMs = systemFallbackTimeoutMs;
        raw.cacheCapacity = cacheCapacity;
        raw.maxCacheTtlSeconds = maxCacheTtlSeconds;
        const AppDnsResolver resolver(raw);
        const AppDnsResolver::Options &bounded = resolver.boundedOptions();
        QCOMPARE((QList<int> {bounded.queryTimeoutMs, bounded.staggerMs, bounded.familyGraceMs,
                     bounded.systemFallbackTimeoutMs, bounded.cacheCapacity,
                     bounded.maxCacheTtlSeconds}),
            expected);
    }

    void serverListBounds()
    {
        AppDnsResolver::Options raw = options();
        raw.servers.clear();
        raw.servers.append({QHostAddress(), 53});
        raw.servers.append({QHostAddress(QStringLiteral("192.0.2.1")), 0});
        for (int i = 1; i <= 10; ++i)
            raw.servers.append(
                {QHostAddress(QStringLiteral("192.0.2.%1").arg(i)), quint16(5300 + i)});
        const AppDnsResolver resolver(raw);
        const QList<AppDnsResolver::Server> &servers = resolver.boundedOptions().servers;
        QCOMPARE(servers.size(), 8);
        QCOMPARE(servers.first().address, QHostAddress(QStringLiteral("192.0.2.1")));
        QCOMPARE(servers.first().port, quint16(5301));
        QCOMPARE(servers.last().port, quint16(5308));
    }

    void serverEntries_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QString>("address");
        QTest::addColumn<int>("port");

        QTest::newRow("IPv4") << QStringLiteral("1.1.1.1") << QStringLiteral("1.1.1.1") << 53;
        QTest::newRow("IPv6") << QStringLiteral("2606:4700:4700::1111")
                              << QStringLiteral("2606:4700:4700::1111") << 53;
        QTest::newRow("IPv4 with port")
            << QStringLiteral("127.0.0.1:5353") << QStringLiteral("127.0.0.1") << 5353;
        QTest::newRow("IPv6 with port")
            << QStringLiteral("[::1]:5353") << QStringLiteral("::1") << 5353;
        QTest::newRow("bracketed IPv6") << QStringLiteral("[::1]") << QStringLiteral("::1") << 53;
        QTest::newRow("host name") << QStringLiteral("dns.example") << QString() << 0;
        // A bad port keeps the parsed address but yields port 0.
        QTest::newRow("port out of range")
            << QStringLiteral("127.0.0.1:70000") << QStringLiteral("127.0.0.1") << 0;
        QTest::newRow("port not a number")
            << QStringLiteral("[::1]:x") << QStringLiteral("::1") << 0;
    }

    void serverEntries()
    {
        QFETCH(QString, entry);
        QFETCH(QString, address);
        QFETCH(int, port);
        const AppDnsResolver::Server server = AppDnsResolver::parseServer(entry);
        // A null address is compared as an empty string, and for such rows the port is not
        // checked.
        QCOMPARE(server.address.isNull() ? QString() : server.address.toString(), address);
        if (!address.isEmpty())
            QCOMPARE(int(server.port), port);
    }

    void defaultServers()
    {
        // The environment variable overrides the default servers, so its value is saved and
        // cleared to read the built-in list. It is restored before any assertion that could return
        // early.
        const QByteArray saved = qgetenv("KORVANTA_TEST_DNS_SERVERS");
        qunsetenv("KORVANTA_TEST_DNS_SERVERS");
        const AppDnsResolver::Options builtIn = AppDnsResolver::defaultOptions();
        QStringList texts;
        for (const AppDnsResolver::Server &entry : builtIn.servers)
            texts.append(QStringLiteral("%1/%2").arg(entry.address.toString()).arg(entry.port));
        QCOMPARE(texts,
            (QStringList {QStringLiteral("1.1.1.1/53"), QStringLiteral("2606:4700:4700::1111/53"),
                QStringLiteral("1.0.0.1/53"), QStringLiteral("2606:4700:4700::1001/53")}));
        QVERIFY(builtIn.systemFallback);
        QVERIFY(builtIn.logging);

        // The test seam points the resolver at local servers.
        qputenv("KORVANTA_TEST_DNS_SERVERS", server->entry().toUtf8() + ";[::1]:5354");
        const AppDnsResolver::Options overridden = AppDnsResolver::defaultOptions();
        if (saved.isNull())
            qunsetenv("KORVANTA_TEST_DNS_SERVERS");
        else
            qputenv("KORVANTA_TEST_DNS_SERVERS", saved);
        QCOMPARE(overridden.servers.size(), 2);
        QCOMPARE(overridden.servers.at(0).address, server->address());
        QCOMPARE(overridden.servers.at(0).port, server->port());
        QCOMPARE(overridden.servers.at(1).port, quint16(5354));
    }
};

QTEST_GUILESS_MAIN(TestAppDnsResolver)
#include "tst_appdnsresolver.moc"
