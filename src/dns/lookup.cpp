/*
 * Resolves one name by racing queries per address family and merging what they return. start()
 * opens the first pair of servers for each family; every DnsQuery reports to handleAnswer(), which
 * either records the family's result or moves on to the pair's other server or the next pair. Once
 * both families are done, or the grace timer fires, settle() merges the addresses or starts the
 * system fallback. complete() hands the result out once, logs it and schedules deletion. The
 * `finished` flag set by shutdown() makes every later timer, answer or waiter event a no-op.
 */
#include "lookup.h"

#include "dnsQuery.h"

#include <QCryptographicHash>
#include <QLoggingCategory>
#include <QVariant>

namespace {

// Each query carries the index of the server it asked, so an answer can be matched to its entry in
// a family's query list.
constexpr auto kServerIndexProperty = "serverIndex";
constexpr auto kLogTag = "[Network][DNS]: ";
constexpr int kHostIdLength = 12;

// A query that is already deleted gives -1, which matches no server index.
int serverIndexOf(const QPointer<DnsQuery> &query)
{
    return query ? query->property(kServerIndexProperty).toInt() : -1;
}

} // namespace

QString dnsLookupLogLine(const QString &name, const AppDnsResolver::Result &result,
    const QStringList &resolvers, qint64 elapsedMs)
{
    // The first 12 hex characters of the SHA-256 of the UTF-8 name, which is 6 bytes of the hash.
    const QString hostId =
        QString::fromLatin1(QCryptographicHash::hash(name.toUtf8(), QCryptographicHash::Sha256)
                                .toHex()
                                .left(kHostIdLength));
    // On success `error` is empty, so the line ends with "error=".
    return QString::fromLatin1(kLogTag) + QStringLiteral("hostId=") + hostId
        + QStringLiteral(" source=")
        + (result.usedSystemResolver ? QStringLiteral("system") : QStringLiteral("configured"))
        + QStringLiteral(" resolvers=") + resolvers.join(u',') + QStringLiteral(" addresses=")
        + QString::number(result.addresses.size()) + QStringLiteral(" elapsedMs=")
        + QString::number(elapsedMs) + QStringLiteral(" error=") + result.error;
}

Lookup::Lookup(QObject *parent, const QString &name, const AppDnsResolver::Options &options,
    Completion completion)
    : QObject(parent), name(name), options(options), completion(std::move(completion))
{
    graceTimer.setSingleShot(true);
    fallbackTimer.setSingleShot(true);
    connect(&graceTimer, &QTimer::timeout, this, [this] { settle(); });
    connect(&fallbackTimer, &QTimer::timeout, this, [this] { onFallbackTimeout(); });
    // Counts from construction, so the elapsed time in the log includes the wait before start()
    // runs.
    elapsed.start();
}

Lookup::~Lookup()
{
    // A Lookup destroyed before completing cancels its queries and aborts any system lookup, but
    // never calls the completion.
    shutdown();
}

void Lookup::addWaiter(const ResultWaiter &waiter)
{
    waiters.append(waiter);
    // Only guarded waiters with a context are watched; an unguarded waiter keeps the lookup alive
    // until the waiters are taken.
    if (waiter.guarded && waiter.context)
        connect(waiter.context, &QObject::destroyed, this, [this] { dropGoneWaiters(); });
}

QList<ResultWaiter> Lookup::takeWaiters()
{
    return std::exchange(waiters, {});
}

void Lookup::start()
{
    for (int family = 0; family < 2 && !finished; ++family) {
        LookupFamily &state = families[family];
        // With no servers, pairStart 0 is not below a size of 0, so both families are marked done
        // and settle() goes straight to the fallback or the error.
        if (state.pairStart < options.servers.size()) {
            state.launchedInPair = 0;
            launch(family);
            scheduleStagger(family);
        } else {
            state.done = true;
            if (bothFamiliesDone())
                settle();
        }
    }
}

void Lookup::scheduleStagger(int family)
{
    // The pair start is captured so that a stagger firing after the family has moved to a later
    // pair does nothing. The timer is bound to `this`, so it does not fire after the Lookup is
    // gone.
    const int expectedPairStart = families[family].pairStart;
    QTimer::singleShot(options.staggerMs, this,
        [this, family, expectedPairStart] { launchStaggered(family, expectedPairStart); });
}

void Lookup::launch(int family)
{
    LookupFamily &state = families[family];
    // No more than two queries run per pair.
    if (finished || state.done || state.launchedInPair >= 2)
        return;
    // For example, pairStart 2 with one query already launched asks the server at index 3.
    const int index = state.pairStart + state.launchedInPair;
    if (index >= options.servers.size())
        return;
    ++state.launchedInPair;
    const AppDnsResolver::Server &server = options.servers.at(index);
    // Kept as a set, so a server asked by both families is logged once.
    queriedServers.insert(server.address.toString());
    auto *query = new DnsQuery(this, name, family, server.address, server.port,
        options.queryTimeoutMs,
        [this, family, index](const ParsedAnswer &answer) { handleAnswer(family, index, answer); });
    state.queries.append(query);
    // Set after construction; this is enough because the callback runs only later from the event
    // loop.
    query->setProperty(kServerIndexProperty, index);
}

void Lookup::launchStaggered(int family, int expectedPairStart)
{
    const LookupFamily &state = families[family];
    // A timer of an earlier pair, or a pair whose second server a failure
    // already started, has nothing left to do.
    if (finished || state.done || state.pairStart != expectedPairStart || state.launchedInPair > 1)
        return;
    launch(family);
}

void Lookup::handleAnswer(int family, int serverIndex, const ParsedAnswer &answer)
{
    if (finished)
        return;
    LookupFamily &state = families[family];
    // Drops the query that answered and any that are already deleted; whatever remains is the
    // pair's other server, still running.
    state.queries.removeIf([serverIndex](const QPointer<DnsQuery> &query) {
        return !query || serverIndexOf(query) == serverIndex;
    });

    if (answer.matched && answer.error.isEmpty()) {
        // Also when the server says the name has no records of this type.
        state.addresses = answer.addresses;
        state.ttl = answer.minTtl;
        state.done = true;
        cancelQueries(state);
        // Only the first family with addresses starts the grace timer; when it fires, settle()
        // merges whatever has arrived and cancels the slower family.
        if (!answer.addresses.isEmpty() && !graceTimer.isActive())
            graceTimer.start(options.familyGraceMs);
        if (bothFamiliesDone())
            settle();
        return;
    }

    // A server error such as NXDOMAIN counts as a failure of that server, so
    // the next one is asked.
    lastError = answer.error.isEmpty() ? QStringLiteral("Invalid DNS response") : answer.error;
    if (!state.queries.isEmpty())
        return; // the pair's other server may still answer
    // With 3 servers, pairStart 2 and one launch, index 3 does not exist, so the family moves on
    // to pairStart 4 and, with no servers left, is marked done.
    if (state.launchedInPair <= 1
        && state.pairStart + state.launchedInPair < options.servers.size()) {
        // launchStaggered() later sees two launches in this pair and returns.
        launch(family); // no need to wait for the stagger
        return;
    }
    state.pairStart += 2;
    if (finished)
        return;
    if (state.pairStart < options.servers.size()) {
        state.launchedInPair = 0;
        launch(family);
        scheduleStagger(family);
        return;
    }
    state.done = true;
    if (bothFamiliesDone())
        settle();
}

void Lookup::settle()
{
    // After the fallback has started, a second settle() from the grace timer or the last family
    // would start another system lookup.
    if (finished || fallbackStarted)
        return;
    QList<QHostAddress> merged;
    quint32 ttl = Dns::kNoTtl;
    // A family without addresses does not lower the TTL: A at 300 s with an empty AAAA at 60 s
    // gives 300.
    for (LookupFamily &state : families) {
        merged.append(state.addresses);
        if (!state.addresses.isEmpty())
            ttl = qMin(ttl, state.ttl);
        cancelQueries(state);
        state.done = true;
    }
    graceTimer.stop();

    if (!merged.isEmpty()) {
        // kNoTtl is left when no family with addresses carried a TTL; that is passed on as 0.
        complete({merged, QString(), false}, ttl == Dns::kNoTtl ? 0 : ttl);
        return;
    }
    if (options.systemFallback) {
        fallbackStarted = true;
        // The fallback timer bounds the system lookup; whichever of the two comes first completes,
        // and shutdown() then stops the other.
        fallbackTimer.start(options.systemFallbackTimeoutMs);
        hostLookupId = QHostInfo::lookupHost(
            name, this, [this](const QHostInfo &info) { onSystemAnswer(info); });
        return;
    }
    complete(
        {{}, lastError.isEmpty() ? QStringLiteral("DNS returned no addresses") : lastError, false},
        0);
}

void Lookup::onSystemAnswer(const QHostInfo &info)
{
    // Cleared first, so shutdown() does not try to abort a lookup that has already answered.
    hostLookupId = -1;
    if (finished)
        return;
    AppDnsResolver::Result result;
    result.usedSystemResolver = true;
    if (info.error() == QHostInfo::NoError)
        result.addresses = info.addresses();
    if (result.addresses.isEmpty())
        result.error = QStringLiteral("Custom and system DNS resolution failed");
    complete(result, kSystemAnswerTtlSeconds);
}

void Lookup::onFallbackTimeout()
{
    complete({{}, QStringLiteral("DNS resolution timed out"), true}, 0);
}

void Lookup::dropGoneWaiters()
{
    if (finished)
        return;
    // A guarded waiter whose context was destroyed has a null context here and is removed.
    waiters.removeIf([](const ResultWaiter &waiter) { return waiter.guarded && !waiter.context; });
    if (waiters.isEmpty())
        complete({{}, QStringLiteral("DNS request cancelled"), false}, 0);
}

void Lookup::complete(const AppDnsResolver::Result &result, quint32 ttlSeconds)
{
    if (finished)
        return;
    // The completion is moved out before shutdown() sets `finished`, so it runs exactly once.
    // deleteLater() comes after it, so the callback can still use the Lookup, for example to take
    // its waiters.
    Completion done = std::move(completion);
    completion = nullptr;
    shutdown();
    if (options.logging)
        writeLogLine(result);
    if (done)
        done(this, result, ttlSeconds);
    deleteLater();
}

void Lookup::shutdown()
{
    // Set first, so any callback reached while queries are being cancelled returns at once.
    finished = true;
    graceTimer.stop();
    fallbackTimer.stop();
    if (hostLookupId >= 0) {
        QHostInfo::abortHostLookup(hostLookupId);
        hostLookupId = -1;
    }
    for (LookupFamily &state : families)
        cancelQueries(state);
}

void Lookup::cancelQueries(LookupFamily &family)
{
    // The list is emptied before the queries are cancelled, so nothing walks it while cancel()
    // runs.
    const QList<QPointer<DnsQuery>> running = std::exchange(family.queries, {});
    for (const QPointer<DnsQuery> &query : running) {
        if (query)
            query->cancel();
    }
}

void Lookup::writeLogLine(const AppDnsResolver::Result &result) const
{
    // Through Qt's message output like any other info message, without a
    // source location, so the logging layer formats it as such.
    const QString line = dnsLookupLogLine(name, result,
        QStringList(queriedServers.cbegin(), queriedServers.cend()), elapsed.elapsed());
    // No file, no line and no function, under the "default" category.
    QMessageLogger(nullptr, 0, nullptr, "default").info("%s", qUtf8Printable(line));
}
