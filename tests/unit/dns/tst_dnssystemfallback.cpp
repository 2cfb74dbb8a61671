#include "dns/appDnsResolver.h"
#include "dns/lookup.h"
#include "dnsTestHelpers.h"
#include "fakeDnsServer.h"
#include "resolverSandbox.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTest>

#include <memory>
#include <optional>

namespace {

using Answer = FakeDnsServer::Answer;

// Distinct addresses for the two fakes, so the returned list shows which side answered.
const QString kServerAddress = QStringLiteral("192.0.2.20");
const QString kSystemAddress = QStringLiteral("198.51.100.20");

} // namespace

// The system resolver is asked only when the configured servers give no
// address. The test runs in a network namespace of its own in which the
// system resolver's DNS server is a fake on 127.0.0.1:53, so its answers are
// scripted too and no query reaches the machine's real DNS.
class TestDnsSystemFallback : public QObject {
    Q_OBJECT

public:
    // An empty sandboxError means the private resolver sandbox was entered; any other text makes
    // initTestCase skip every case.
    explicit TestDnsSystemFallback(const QString &sandboxError) : sandboxError(sandboxError) { }

private:
    QString sandboxError;
    // Both servers are recreated in init and dropped in cleanup, so no scripted answer carries
    // over from one case to the next.
    std::unique_ptr<FakeDnsServer> systemDns;
    std::unique_ptr<FakeDnsServer> configured;
    // Only ever grows, so each name freshName returns is unique within one run.
    int nameCounter = 0;

    // Qt caches system answers per name, so every case asks a new one.
    QString freshName() { return QStringLiteral("case%1.fallback.test").arg(++nameCounter); }

    // Points the resolver at the configured fake alone, through fakeServerOptions, and turns the
    // fallback on. It reads configured, so it only works between init and cleanup.
    AppDnsResolver::Options fallbackOptions() const
    {
        AppDnsResolver::Options options = fakeServerOptions({configured.get()});
        options.systemFallback = true;
        options.systemFallbackTimeoutMs = 1500;
        return options;
    }

private slots:
    void initTestCase()
    {
        if (!sandboxError.isEmpty())
            QSKIP(qPrintable(QStringLiteral("no private resolver sandbox: ") + sandboxError));
    }

    void init()
    {
        systemDns = std::make_unique<FakeDnsServer>();
        QVERIFY(systemDns->listen(QHostAddress::LocalHost, 53));
        configured = std::make_unique<FakeDnsServer>();
        // A separate loopback address keeps the configured server apart from the system one, so
        // questionCount on systemDns counts fallback queries only.
        QVERIFY(configured->listen(QHostAddress(QStringLiteral("127.0.0.2"))));
    }

    void cleanup()
    {
        // Both fakes stop here, and init builds two new ones for the next case.
        configured.reset();
        systemDns.reset();
    }

    void whenTheServersGiveNoAddress_data()
    {
        QTest::addColumn<Answer>("configuredAnswer");
        QTest::addColumn<Answer>("systemAnswer");
        QTest::addColumn<bool>("systemAsked");
        QTest::addColumn<QStringList>("addresses");
        QTest::addColumn<QString>("error");
        QTest::addColumn<bool>("usedSystemResolver");
        QTest::addColumn<quint32>("ttl");

        // Builds an answer with one A record with TTL 90, whose owner is replaced by the case's
        // name before use.
        const auto serverKnows = [](const QString &address) {
            // The name is filled in per case: setDefaultAnswer answers any name.
            return Answer {.records = {DnsTestRecord::a(QStringLiteral("*"), address, 90)}};
        };

        // When the configured server answers, its TTL of 90 comes through unchanged and the system
        // fake must see no question.
        QTest::newRow("servers answer: system not asked")
            << serverKnows(kServerAddress) << serverKnows(kSystemAddress) << false
            << QStringList {kServerAddress} << QString() << false << 90u;
        // rcode 3 is NXDOMAIN. In every row where the fallback answers, the table expects TTL 15
        // rather than the 90 in the system record.
        QTest::newRow("NXDOMAIN: system answers")
            << Answer {.rcode = 3} << serverKnows(kSystemAddress) << true
            << QStringList {kSystemAddress} << QString() << true << 15u;
        QTest::newRow("no records: system answers")
            << Answer {} << serverKnows(kSystemAddress) << true << QStringList {kSystemAddress}
            << QString() << true << 15u;
        QTest::newRow("servers silent: system answers")
            << Answer {.drop = true} << serverKnows(kSystemAddress) << true
            << QStringList {kSystemAddress} << QString() << true << 15u;
        // Both sides say NXDOMAIN: no addresses, the combined failure message, and
        // usedSystemResolver still true because the fallback was tried.
        QTest::newRow("system fails too")
            << Answer {.rcode = 3} << Answer {.rcode = 3} << true << QStringList()
            << QStringLiteral("Custom and system DNS resolution failed") << true << 15u;
        // A silent system resolver ends in the timeout error with a TTL of 0.
        QTest::newRow("system silent")
            << Answer {.rcode = 3} << Answer {.drop = true} << true << QStringList()
            << QStringLiteral("DNS resolution timed out") << true << 0u;
    }

    void whenTheServersGiveNoAddress()
    {
        QFETCH(Answer, configuredAnswer);
        QFETCH(Answer, systemAnswer);
        QFETCH(bool, systemAsked);
        QFETCH(QStringList, addresses);
        QFETCH(QString, error);
        QFETCH(bool, usedSystemResolver);
        QFETCH(quint32, ttl);

        const QString name = freshName();
        // Rewrites the "*" owners to this case's name. An answer with no records, such as an
        // rcode-only or dropped one, passes through unchanged.
        for (Answer *answer : {&configuredAnswer, &systemAnswer}) {
            for (DnsTestRecord &record : answer->records)
                record.owner = name;
        }
        configured->setDefaultAnswer(configuredAnswer);
        systemDns->setDefaultAnswer(systemAnswer);
        AppDnsResolver::Options options = fallbackOptions();
        // A short query timeout lets the silent-server row give up on the configured server early,
        // well inside the 8000 ms wait below.
        options.queryTimeoutMs = 300;

        LookupRun run;
        run.start(options, name);
        QVERIFY(run.wait(8000));
        QCOMPARE(addressTexts(run.result->addresses), addresses);
        QCOMPARE(run.result->error, error);
        QCOMPARE(run.result->usedSystemResolver, usedSystemResolver);
        QCOMPARE(run.ttl, ttl);
        // Type 1 is A. This separates the rows where the system resolver was actually queried from
        // those where it was left alone.
        QCOMPARE(systemDns->questionCount(name, 1) > 0, systemAsked);
    }

    void noServersAsksTheSystemAtOnce()
    {
        const QString name = freshName();
        systemDns->setDefaultAnswer({.records = {DnsTestRecord::a(name, kSystemAddress)}});
        AppDnsResolver::Options options = fallbackOptions();
        // With no configured servers, the resolver has nothing to wait for before asking the
        // system.
        options.servers.clear();

        LookupRun run;
        run.start(options, name);
        QVERIFY(run.wait(5000));
        QCOMPARE(addressTexts(run.result->addresses), QStringList {kSystemAddress});
        QVERIFY(run.result->usedSystemResolver);
    }

    // The default timings with four silent servers and a silent system
    // resolver: the caller hears back after about 4.4 s, never later.
    void worstCaseBound()
    {
        // Owns the four silent servers for the whole test; list only borrows raw pointers to hand
        // to fakeServerOptions.
        std::vector<std::unique_ptr<FakeDnsServer>> silent;
        QList<const FakeDnsServer *> list;
        for (int i = 0; i < 4; ++i) {
            silent.push_back(std::make_unique<FakeDnsServer>());
            QVERIFY(silent.back()->listen(QHostAddress(QStringLiteral("127.0.0.%1").arg(3 + i))));
            silent.back()->setDefaultAnswer({.drop = true});
            list.append(silent.back().get());
        }
        systemDns->setDefaultAnswer({.drop = true});
        AppDnsResolver::Options options = fakeServerOptions(list);
        options.systemFallback = true;
        // Logging is on so that the single summary line can be checked below.
        options.logging = true;
        // Unlike fallbackOptions, this test does not set the fallback timeout, so the time bound
        // below depends on the default being 1500 ms.
        QCOMPARE(options.systemFallbackTimeoutMs, 1500);

        QtMessageCapture capture;
        const QString name = freshName();
        // Drives AppDnsResolver directly so the clock measures the span from resolve() to the
        // callback.
        AppDnsResolver resolver(options);
        std::optional<AppDnsResolver::Result> result;
        QElapsedTimer clock;
        clock.start();
        resolver.resolve(
            name, this, [&](const AppDnsResolver::Result &received) { result = received; });
        // qWaitFor spins the event loop until the callback fires. 10000 ms is well above the
        // expected time, so a slow run still reports its elapsedMs instead of timing out.
        QVERIFY(QTest::qWaitFor([&] { return result.has_value(); }, 10000));
        const qint64 elapsedMs = clock.elapsed();
        QCOMPARE(result->error, QStringLiteral("DNS resolution timed out"));
        QVERIFY(result->usedSystemResolver);
        // The lower bound shows the lookup waited through the servers and the fallback rather than
        // failing early; the upper bound leaves room for scheduling delays.
        QVERIFY2(elapsedMs >= 4100 && elapsedMs < 6500, qPrintable(QString::number(elapsedMs)));
        QVERIFY(systemDns->questionCount(name, 1) > 0);

        const auto lines = capture.withPrefix(QStringLiteral("[Network][DNS]"));
        // One lookup gives exactly one DNS log line, naming the system as the source and ending
        // with the error.
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines.first().text.contains(QStringLiteral(" source=system resolvers=")),
            qPrintable(lines.first().text));
        QVERIFY(lines.first().text.endsWith(QStringLiteral(" error=DNS resolution timed out")));
    }
};

int main(int argc, char *argv[])
{
    // Namespaces can only be entered while the process has one thread.
    const QString sandboxError = enterResolverSandbox();
    // Created only after the sandbox attempt, so the process stays single-threaded while
    // namespaces are entered.
    QCoreApplication app(argc, argv);
    // The sandbox result is passed in so that a missing sandbox becomes a skip rather than a
    // string of failures.
    TestDnsSystemFallback test(sandboxError);
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_dnssystemfallback.moc"
