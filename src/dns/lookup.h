#pragma once

#include "appDnsResolver.h"
#include "dnsMessage.h"

#include <QElapsedTimer>
#include <QHostInfo>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QTimer>

#include <array>
#include <functional>

class DnsQuery;

// Resolves one normalised name for the resolver: A and AAAA at the same time,
// each family over the servers two at a time (the second of a pair after a
// stagger, or at once when the first fails), a short grace period for the
// slower family once one has addresses, and the system resolver only when the
// servers gave no address. Completes exactly once, then deletes itself.
class Lookup : public QObject {
public:
    using Completion = std::function<void(Lookup *, const AppDnsResolver::Result &, quint32)>;

    // A successful answer from the system resolver is kept this long.
    static constexpr quint32 kSystemAnswerTtlSeconds = 15;

    Lookup(QObject *parent, const QString &name, const AppDnsResolver::Options &options,
        Completion completion);
    ~Lookup() override;

    Lookup(const Lookup &) = delete;
    Lookup &operator=(const Lookup &) = delete;

    const QString &hostName() const { return name; }

    // A caller joins; when its context is destroyed it leaves, and the lookup
    // ends once nobody is left to receive the answer.
    void addWaiter(const ResultWaiter &waiter);
    QList<ResultWaiter> takeWaiters();

    // Runs from a zero-delay single shot scheduled by the creator.
    void start();

    // Stops everything without completing: no log line, no completion.
    void shutdown();

private:
    struct LookupFamily {
        QList<QPointer<DnsQuery>> queries;
        QList<QHostAddress> addresses;
        quint32 ttl = Dns::kNoTtl;
        int pairStart = 0;
        int launchedInPair = 0;
        bool done = false;
    };

    void launch(int family);
    void launchStaggered(int family, int expectedPairStart);
    void scheduleStagger(int family);
    void handleAnswer(int family, int serverIndex, const ParsedAnswer &answer);
    void settle();
    void onSystemAnswer(const QHostInfo &info);
    void onFallbackTimeout();
    void dropGoneWaiters();
    void complete(const AppDnsResolver::Result &result, quint32 ttlSeconds);
    void cancelQueries(LookupFamily &family);
    void writeLogLine(const AppDnsResolver::Result &result) const;
    bool bothFamiliesDone() const { return families[0].done && families[1].done; }

    QString name;
    QList<ResultWaiter> waiters;
    AppDnsResolver::Options options;
    Completion completion;
    std::array<LookupFamily, 2> families;
    QTimer graceTimer;
    QTimer fallbackTimer;
    QElapsedTimer elapsed;
    QString lastError;
    QSet<QString> queriedServers;
    int hostLookupId = -1;
    bool fallbackStarted = false;
    bool finished = false;
};

// The log line of one finished lookup. The host appears only as the first 12
// hex digits of its SHA-256, so logs never carry the names a user visited.
QString dnsLookupLogLine(const QString &name, const AppDnsResolver::Result &result,
    const QStringList &resolvers, qint64 elapsedMs);
