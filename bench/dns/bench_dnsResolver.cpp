#include "benchMode.h"
#include "dns/appDnsResolver.h"
#include "resolverSandbox.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <netdb.h>
#include <sys/socket.h>

namespace {

// Names 0 to kNames - 1 get host records; index 0 also serves as the readiness probe, so the
// measured loops use only 1 to kNames - 1.
constexpr int kNames = 32;
const int kRounds = BenchMode::rounds(7);

QString benchName(int index)
{
    return QStringLiteral("host%1.bench.test").arg(index);
}

// Microseconds of one lookup, as the median and the mean of a series.
struct Series {
    QList<double> samples;

    double median() const
    {
        QList<double> sorted = samples;
        std::sort(sorted.begin(), sorted.end());
        // For an even count this takes the upper middle: with 4 sorted samples it returns index 2,
        // the third smallest. An empty series gives 0.
        return sorted.isEmpty() ? 0 : sorted.at(sorted.size() / 2);
    }
    double mean() const
    {
        double sum = 0;
        for (double sample : samples)
            sum += sample;
        return samples.isEmpty() ? 0 : sum / double(samples.size());
    }
};

// Resolves one name and runs the event loop until the answer is in.
double timeResolver(AppDnsResolver &resolver, const QString &name, bool *ok)
{
    QEventLoop loop;
    AppDnsResolver::Result result;
    QElapsedTimer clock;
    clock.start();
    resolver.resolve(name, &loop, [&](const AppDnsResolver::Result &received) {
        result = received;
        loop.quit();
    });
    loop.exec();
    const double micros = double(clock.nsecsElapsed()) / 1000.0;
    *ok = *ok && result.addresses.size() == 2;
    return micros;
}

double timeGetaddrinfo(const QString &name, bool *ok)
{
    const QByteArray host = name.toLatin1();
    addrinfo hints {};
    hints.ai_family = AF_UNSPEC;
    // Restricting to stream sockets gives one entry per address; without it each address can be
    // listed once per socket type, and the count of two would not hold.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    QElapsedTimer clock;
    clock.start();
    const int status = ::getaddrinfo(host.constData(), nullptr, &hints, &found);
    const double micros = double(clock.nsecsElapsed()) / 1000.0;
    int count = 0;
    for (addrinfo *entry = found; entry; entry = entry->ai_next)
        ++count;
    if (found)
        ::freeaddrinfo(found);
    *ok = *ok && status == 0 && count == 2;
    return micros;
}

} // namespace

// The client's resolver and the C library's getaddrinfo resolve the same
// names from the same local dnsmasq (inside a private network namespace, so
// the machine's DNS is never asked): cold lookups, lookups of names the
// resolver has cached, and getaddrinfo, which keeps no cache, first and
// repeated.
class BenchDnsResolver : public QObject {
    Q_OBJECT

public:
    explicit BenchDnsResolver(const QString &sandboxError) : sandboxError(sandboxError) { }

private:
    QString sandboxError;
    QTemporaryDir workDir;
    QProcess dnsmasq;

private slots:
    void initTestCase()
    {
        if (!sandboxError.isEmpty())
            QSKIP(qPrintable(QStringLiteral("no private resolver sandbox: ") + sandboxError));
        const QString program = QStandardPaths::findExecutable(QStringLiteral("dnsmasq"),
            {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin"), QStringLiteral("/usr/bin")});
        if (program.isEmpty())
            QSKIP("dnsmasq is not installed (Debian package dnsmasq-base)");
        QVERIFY(workDir.isValid());

        // --no-resolv and --no-hosts leave the host records as the only answers. --local-ttl=300
        // gives those answers a lifetime, so the resolver has something to keep for the cached
        // pass.
        QStringList arguments = {QStringLiteral("--keep-in-foreground"),
            QStringLiteral("--conf-file=/dev/null"), QStringLiteral("--no-resolv"),
            QStringLiteral("--no-hosts"), QStringLiteral("--no-poll"),
            QStringLiteral("--bind-interfaces"), QStringLiteral("--listen-address=127.0.0.1"),
            QStringLiteral("--port=53"),
            QStringLiteral("--pid-file=") + workDir.filePath(QStringLiteral("pid")),
            QStringLiteral("--user=nobody"), QStringLiteral("--group=nogroup"),
            QStringLiteral("--local-ttl=300")};
        for (int i = 0; i < kNames; ++i) {
            arguments.append(QStringLiteral("--host-record=%1,192.0.2.%2,2001:db8::%2")
                                 .arg(benchName(i))
                                 .arg(i + 1));
        }
        dnsmasq.setProcessChannelMode(QProcess::ForwardedChannels);
        dnsmasq.start(program, arguments);
        QVERIFY2(dnsmasq.waitForStarted(5000), qPrintable(dnsmasq.errorString()));

        // Ready once it answers; the warm-up name is not one of the measured.
        bool ready = false;
        // Up to 100 probes 50 ms apart, about five seconds, before the setup fails.
        for (int attempt = 0; attempt < 100 && !ready; ++attempt) {
            addrinfo *found = nullptr;
            ready = ::getaddrinfo("host0.bench.test", nullptr, nullptr, &found) == 0;
            if (found)
                ::freeaddrinfo(found);
            if (!ready)
                QTest::qWait(50);
        }
        QVERIFY2(ready, "dnsmasq did not answer");
    }

    void cleanupTestCase()
    {
        if (dnsmasq.state() != QProcess::NotRunning) {
            dnsmasq.terminate();
            // terminate asks dnsmasq to exit; kill follows only if it is still running after three
            // seconds.
            if (!dnsmasq.waitForFinished(3000)) {
                dnsmasq.kill();
                dnsmasq.waitForFinished(3000);
            }
        }
    }

    void coldAndCachedAgainstGetaddrinfo()
    {
        AppDnsResolver::Options options;
        options.servers = {{QHostAddress::LocalHost, 53}};
        // With no fallback, a failed lookup through dnsmasq stays a failure and is not answered by
        // the system's resolver instead.
        options.systemFallback = false;
        options.logging = false;

        Series resolverCold;
        Series resolverCached;
        Series libcFirst;
        Series libcRepeat;
        bool ok = true;
        for (int round = 0; round < kRounds; ++round) {
            // The cold pass fills this resolver's cache and the cached pass repeats the same names
            // right after it, so the cached series measures hits, not new queries.
            AppDnsResolver resolver(options); // a cold cache every round
            for (int i = 1; i < kNames; ++i)
                resolverCold.samples.append(timeResolver(resolver, benchName(i), &ok));
            for (int i = 1; i < kNames; ++i)
                resolverCached.samples.append(timeResolver(resolver, benchName(i), &ok));
            for (int i = 1; i < kNames; ++i)
                libcFirst.samples.append(timeGetaddrinfo(benchName(i), &ok));
            for (int i = 1; i < kNames; ++i)
                libcRepeat.samples.append(timeGetaddrinfo(benchName(i), &ok));
        }
        QVERIFY2(ok, "a lookup did not return the two addresses dnsmasq serves");

        const auto report = [](const char *label, const Series &series) {
            qInfo("%-28s median %9.1f us   mean %9.1f us   (%lld lookups)", label, series.median(),
                series.mean(), qint64(series.samples.size()));
        };
        report("resolver, cold", resolverCold);
        report("resolver, cached", resolverCached);
        report("getaddrinfo, first", libcFirst);
        report("getaddrinfo, repeated", libcRepeat);
        // Both ratios divide medians: a value below 1 means the resolver's median lookup was
        // quicker than getaddrinfo's.
        qInfo("ratio resolver cold / getaddrinfo first (median): %.2f",
            resolverCold.median() / libcFirst.median());
        qInfo("ratio resolver cached / getaddrinfo repeated (median): %.3f",
            resolverCached.median() / libcRepeat.median());
    }
};

int main(int argc, char *argv[])
{
    // Namespaces can only be entered while the process has one thread.
    const QString sandboxError = enterResolverSandbox();
    // The sandbox outcome is passed on instead of ending the program, so a missing sandbox shows
    // up as a skipped test rather than an exit code.
    QCoreApplication app(argc, argv);
    BenchDnsResolver bench(sandboxError);
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&bench, argc, argv);
}

#include "bench_dnsResolver.moc"
