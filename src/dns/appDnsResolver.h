#pragma once

#include <QElapsedTimer>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>

#include <functional>

class Lookup;

// The client's own stub resolver: asks a short fixed list of DNS servers
// directly (UDP, TCP when truncated), falls back to the system resolver only
// when they give no address, caches answers by their TTL and joins equal
// requests that are in progress. Everything runs on the owning thread's event
// loop; results always arrive later from that loop, never inside resolve().
class AppDnsResolver : public QObject {
public:
    struct Server {
        QHostAddress address;
        quint16 port = 53;
    };

    struct Options {
        // The built-in servers (see defaultServers()) and the default timings.
        Options();

        QList<Server> servers;
        int queryTimeoutMs = 1200;
        int staggerMs = 250;
        int familyGraceMs = 250;
        int systemFallbackTimeoutMs = 1500;
        bool systemFallback = true;
        bool logging = true;
        int cacheCapacity = 256;
        int maxCacheTtlSeconds = 300;
    };

    // One outcome: a success has addresses (IPv4 before IPv6 when they come
    // from the configured servers); a failure has none and an error text.
    struct Result {
        QList<QHostAddress> addresses;
        QString error;
        bool usedSystemResolver = false;
    };

    using Callback = std::function<void(const Result &)>;

    // Lookups in progress at once; further new names are refused.
    static constexpr int kMaxPendingLookups = 256;

    AppDnsResolver(const Options &options, QObject *parent = nullptr);
    ~AppDnsResolver() override;

    AppDnsResolver(const AppDnsResolver &) = delete;
    AppDnsResolver &operator=(const AppDnsResolver &) = delete;

    static Options defaultOptions();
    // The built-in resolver list, entries as "address" or "address:port"
    // ("[v6]:port"); entries that do not parse come back with port 0.
    static QList<Server> defaultServers();
    static Server parseServer(const QString &entry);

    // Options after the constructor applied its bounds.
    const Options &boundedOptions() const { return options; }

    // Resolves a host name or address literal. The callback runs at most
    // once, later, and not at all once `context` is destroyed (a null context
    // is not guarded) or this resolver is destroyed.
    void resolve(const QString &host, QObject *context, Callback callback);

    // Forgets every cached answer and lets no lookup already running store
    // its answer or be joined by new requests; used when routes change.
    void clearCache();

private:
    struct CacheEntry {
        Result result;
        qint64 expiresAtMs = 0;
        quint64 lastUse = 0;
    };

    void completeLookup(
        Lookup *lookup, quint64 generation, const Result &result, quint32 ttlSeconds);
    void deliverResult(QObject *context, bool guarded, Callback callback, const Result &result);
    void storeInCache(const QString &name, const Result &result, quint32 ttlSeconds);

    Options options;
    QElapsedTimer clock;
    quint64 cacheGeneration = 0;
    quint64 useCounter = 0;
    QHash<QString, CacheEntry> cache;
    QHash<QString, Lookup *> pendingLookups;
    QSet<Lookup *> activeLookups;
};

// One caller waiting on a lookup.
struct ResultWaiter {
    QPointer<QObject> context;
    bool guarded = false;
    AppDnsResolver::Callback callback;
};
