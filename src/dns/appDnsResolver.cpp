/*
 * Answers literals and cached names at once, though still through a deferred delivery. Any other
 * name joins or starts one Lookup per normalized name, and completeLookup stores the answer and
 * passes it to each live waiter. The cache is keyed by name, expires by a monotonic clock and
 * evicts the least recently used entry when full. A generation counter, raised by clearCache,
 * keeps lookups begun before a clear from filling the cache again.
 */
#include "appDnsResolver.h"

#include "buildConfig.h"
#include "dnsMessage.h"
#include "lookup.h"

#include <QTimer>

#include <algorithm>

namespace {

constexpr int kMaxServers = 8;
constexpr quint16 kDefaultDnsPort = 53;

quint16 parsePort(QStringView text)
{
    bool ok = false;
    const uint port = text.toUInt(&ok, 10);
    // Text that does not parse, or a number above 65535, yields 0, which the constructor treats as
    // an unusable server.
    return ok && port <= 0xFFFF ? quint16(port) : 0;
}

} // namespace

AppDnsResolver::Options::Options() : servers(AppDnsResolver::defaultServers()) { }

AppDnsResolver::Server AppDnsResolver::parseServer(const QString &entry)
{
    const QString text = entry.trimmed();
    QString host = text;
    quint16 port = kDefaultDnsPort;
    // Bracketed form: "[v6]:5353" gives host "v6" and port 5353. Text after the bracket that does
    // not start with a colon gives port 0.
    if (text.startsWith(u'[')) {
        const qsizetype close = text.indexOf(u']');
        if (close < 0)
            return {QHostAddress(), 0};
        host = text.mid(1, close - 1);
        const QStringView rest = QStringView(text).mid(close + 1);
        if (!rest.isEmpty())
            port = rest.startsWith(u':') ? parsePort(rest.mid(1)) : 0;
    } else if (text.count(u':') == 1) {
        const qsizetype colon = text.indexOf(u':');
        host = text.left(colon);
        port = parsePort(QStringView(text).mid(colon + 1));
    }
    QHostAddress address;
    if (!address.setAddress(host))
        return {QHostAddress(), 0};
    return {address, port};
}

QList<AppDnsResolver::Server> AppDnsResolver::defaultServers()
{
    QList<Server> servers;
    for (const QString &entry : BuildConfig::dnsServers())
        servers.append(parseServer(entry));
    return servers;
}

AppDnsResolver::Options AppDnsResolver::defaultOptions()
{
    return Options();
}

AppDnsResolver::AppDnsResolver(const Options &options, QObject *parent)
    : QObject(parent), options(options)
{
    Options &bounded = this->options;
    // parseServer marks failures with a null address and port 0, so they are dropped here, before
    // the limit of kMaxServers is applied.
    bounded.servers.removeIf(
        [](const Server &server) { return server.address.isNull() || server.port == 0; });
    if (bounded.servers.size() > kMaxServers)
        bounded.servers.resize(kMaxServers);
    bounded.queryTimeoutMs = std::clamp(bounded.queryTimeoutMs, 50, 10000);
    // The stagger is clamped after the query timeout has been clamped: a queryTimeoutMs of 20
    // becomes 50, and a staggerMs of 250 then becomes 50.
    bounded.staggerMs = std::clamp(bounded.staggerMs, 0, bounded.queryTimeoutMs);
    bounded.familyGraceMs = std::clamp(bounded.familyGraceMs, 0, 2000);
    bounded.systemFallbackTimeoutMs = std::clamp(bounded.systemFallbackTimeoutMs, 50, 10000);
    bounded.cacheCapacity = std::clamp(bounded.cacheCapacity, 0, 1024);
    bounded.maxCacheTtlSeconds = std::clamp(bounded.maxCacheTtlSeconds, 0, 300);
    clock.start();
}

AppDnsResolver::~AppDnsResolver()
{
    // Lookups still running end silently: no log line, no completion, no
    // delivery. Queued deliveries die with this object, their context.
    for (Lookup *lookup : std::as_const(activeLookups))
        lookup->shutdown();
    activeLookups.clear();
    pendingLookups.clear();
    cache.clear();
}

void AppDnsResolver::resolve(const QString &host, QObject *context, Callback callback)
{
    const bool guarded = context != nullptr;

    QHostAddress literal;
    if (literal.setAddress(host)) {
        deliverResult(context, guarded, std::move(callback), {{literal}, QString(), false});
        return;
    }

    const QString name = normalizeHostName(host);
    if (name.isEmpty()) {
        deliverResult(context, guarded, std::move(callback),
            {{}, QStringLiteral("Invalid DNS hostname"), false});
        return;
    }

    if (const auto cached = cache.find(name); cached != cache.end()) {
        if (cached->expiresAtMs > clock.elapsed()) {
            cached->lastUse = ++useCounter;
            deliverResult(context, guarded, std::move(callback), cached->result);
            return;
        }
        cache.erase(cached);
    }

    Lookup *lookup = pendingLookups.value(name);
    if (!lookup) {
        // The limit counts activeLookups, which still include lookups cut loose by clearCache
        // until they finish.
        if (activeLookups.size() >= kMaxPendingLookups) {
            deliverResult(context, guarded, std::move(callback),
                {{}, QStringLiteral("Too many pending DNS lookups"), false});
            return;
        }
        // The generation is captured now so that the completion can tell whether clearCache ran in
        // between.
        const quint64 generation = cacheGeneration;
        lookup = new Lookup(this, name, options,
            [this, generation](Lookup *done, const Result &result, quint32 ttlSeconds) {
                completeLookup(done, generation, result, ttlSeconds);
            });
        pendingLookups.insert(name, lookup);
        activeLookups.insert(lookup);
        // The lookup starts on a later pass of the event loop, with the lookup as context, so
        // addWaiter below has already registered this caller.
        QTimer::singleShot(0, lookup, [lookup] { lookup->start(); });
    }
    lookup->addWaiter({context, guarded, std::move(callback)});
}

void AppDnsResolver::clearCache()
{
    ++cacheGeneration;
    cache.clear();
    pendingLookups.clear();
}

void AppDnsResolver::completeLookup(
    Lookup *lookup, quint64 generation, const Result &result, quint32 ttlSeconds)
{
    // After clearCache a newer lookup may hold this name, so the entry is removed only while it
    // still points to this lookup.
    const auto pending = pendingLookups.constFind(lookup->hostName());
    if (pending != pendingLookups.cend() && pending.value() == lookup)
        pendingLookups.erase(pending);
    activeLookups.remove(lookup);

    if (generation == cacheGeneration)
        storeInCache(lookup->hostName(), result, ttlSeconds);

    const QList<ResultWaiter> waiters = lookup->takeWaiters();
    for (const ResultWaiter &waiter : waiters) {
        // Waiters whose guarded context is already gone are skipped here instead of being queued.
        if ((waiter.guarded && !waiter.context) || !waiter.callback)
            continue;
        deliverResult(waiter.context, waiter.guarded, waiter.callback, result);
    }
}

void AppDnsResolver::storeInCache(const QString &name, const Result &result, quint32 ttlSeconds)
{
    if (result.addresses.isEmpty() || ttlSeconds == 0 || options.cacheCapacity <= 0
        || options.maxCacheTtlSeconds <= 0)
        return;
    // When the cache is full, a linear scan evicts the entry with the smallest lastUse, the least
    // recently stored or hit.
    if (cache.size() >= options.cacheCapacity) {
        const auto oldest = std::min_element(cache.begin(), cache.end(),
            [](const CacheEntry &a, const CacheEntry &b) { return a.lastUse < b.lastUse; });
        cache.erase(oldest);
    }
    // The TTL is capped by maxCacheTtlSeconds: a 3600-second answer, with the cap at 300, lives
    // 300000 ms on the monotonic clock.
    const qint64 lifetimeMs =
        qint64(qMin<quint32>(ttlSeconds, quint32(options.maxCacheTtlSeconds))) * 1000;
    cache.insert(name, {result, clock.elapsed() + lifetimeMs, ++useCounter});
}

void AppDnsResolver::deliverResult(
    QObject *context, bool guarded, Callback callback, const Result &result)
{
    // This resolver is the timer's context, so queued deliveries vanish with it; the QPointer
    // drops the call if a guarded context died in the meantime.
    QTimer::singleShot(0, Qt::PreciseTimer, this,
        [target = QPointer<QObject>(context), guarded, callback = std::move(callback), result] {
            if (guarded && !target)
                return;
            if (callback)
                callback(result);
        });
}
