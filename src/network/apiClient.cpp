/*
 * Implements ApiClient's failover over an EndpointPool. Each request becomes a shared Call and
 * goes through beginCall, which may first join or start a parallel probe of the pool. startCall
 * then snapshots the ordered endpoints, and attempt sends to one of them. onAttemptReply marks the
 * endpoint unless the route changed, then delivers, repeats on the same endpoint, or moves to the
 * next candidate. Probes are shared per pool through a static table of weak pointers; the first
 * healthy probe reply pins its endpoint and releases the waiters, each of which then starts its
 * own call. beginCall, startCall, attempt, the reply handler and deliver each recheck isWanted, so
 * a dropped context or a false wanted test ends the chain without a callback.
 */
#include "apiClient.h"

#include "contextGuard.h"
#include "endpointPool.h"
#include "logger/logStream.h"
#include "remoteConfig.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkReply>

#include <memory>
#include <optional>

namespace {

// Transfer and attempt timeouts set on every probe request, replacing whatever the factory's
// request carries.
constexpr int kProbeTransferTimeoutMs = 15000;
constexpr int kProbeAttemptTimeoutMs = 10000;
// A result that failed on every endpoint asks for a configuration refresh only when the last fetch
// is older than this many ms, or never happened.
constexpr qint64 kRefreshAfterMs = 299999;

// The shared state of one logical request, held by whatever still refers to
// it: the attempt in flight, a probe waiter or a queued continuation.
struct Call {
    EndpointPool *pool = nullptr;
    ApiClient::RequestFactory makeRequest;
    ApiClient::AcceptanceTest accept;
    ContextGuard context;
    ApiClient::Callback callback;
    ApiClient::WantedTest wanted;
    // Snapshot of orderedEndpoints taken when the call starts; later changes to the pool do not
    // alter it.
    QStringList candidates;
    // Started at the first attempt; checked against kFailoverBudgetMs and logged as elapsedMs.
    QElapsedTimer timer;
    int round = 0;
    // Position in candidates of the endpoint being tried; it only grows, by one per failover.
    int index = 0;
    // Set to 1 by the single route retry a call may make and never reset, so a second route change
    // ends the call.
    int routeRetries = 0;
};
using CallPtr = std::shared_ptr<Call>;

struct Waiter {
    std::function<bool()> wanted;
    std::function<void()> proceed;
};

struct Probe {
    QList<Waiter> waiters;
    // Replies still due: starts at the endpoint count and drops by one per reply, including
    // replies that arrive after resolution.
    qint64 pending = 0;
    // Once set, later replies are ignored, whether a winner was pinned, every reply failed, no
    // waiter remained or a newer probe replaced this one.
    bool resolved = false;
};
using ProbePtr = std::shared_ptr<Probe>;

// At most one probe in flight per pool.
QHash<const EndpointPool *, std::weak_ptr<Probe>> &inFlightProbes()
{
    // Weak pointers, so the table never keeps a probe alive; the reply closures of its requests
    // do.
    static QHash<const EndpointPool *, std::weak_ptr<Probe>> table;
    return table;
}

void logLine(const QJsonObject &event)
{
    Logger() << "[Network][ApiClient]: "
             << QString::fromUtf8(QJsonDocument(event).toJson(QJsonDocument::Compact));
}

bool isRouteChanged(const NetworkResult &result)
{
    return result.error
        && result.error->termination == QLatin1String(NetworkError::kTerminationRouteChanged);
}

bool isWanted(const Call &call)
{
    // A context that was given and has since been destroyed ends the call; without a wanted test
    // the call stays wanted.
    if (!call.context.alive())
        return false;
    return !call.wanted || call.wanted();
}

bool anyWaiterWanted(const Probe &probe)
{
    return std::any_of(probe.waiters.begin(), probe.waiters.end(),
        [](const Waiter &waiter) { return waiter.wanted(); });
}

// Whether sending the request again cannot apply it twice.
bool repeatable(const QByteArray &method, const NetworkResult &result)
{
    // For example, a POST whose reply shows it was sent is not repeatable, while a POST that
    // failed before sending is.
    return method == "GET" || method == "PUT" || !result.requestSent;
}

void deliver(const CallPtr &call, const NetworkResult &result)
{
    // Checked again here because the caller may have lost interest while the reply was in flight.
    if (isWanted(*call) && call->callback)
        call->callback(result);
}

void logAttempt(
    const char *event, const Call &call, const QString &endpoint, const NetworkResult &result)
{
    logLine(QJsonObject {
        {QStringLiteral("event"), QLatin1String(event)},
        {QStringLiteral("requestId"), result.requestId},
        {QStringLiteral("endpoint"), endpoint},
        {QStringLiteral("round"), call.round + 1},
        {QStringLiteral("httpStatus"), result.httpStatus},
        {QStringLiteral("qtErrorCode"), result.error ? result.error->qtErrorCode : 0},
        {QStringLiteral("termination"), result.error ? result.error->termination : QString()},
        {QStringLiteral("requestSent"), result.requestSent},
        {QStringLiteral("elapsedMs"), call.timer.elapsed()},
    });
}

void attempt(const CallPtr &call);

void onAttemptReply(const CallPtr &call, const QString &endpoint, const QByteArray &method,
    const NetworkResult &result)
{
    if (!isWanted(*call)) {
        logAttempt("api_request_superseded", *call, endpoint, result);
        return;
    }
    // Measured from the first attempt, so route retries and failovers share one budget.
    const bool withinBudget = call->timer.elapsed() < ApiClient::kFailoverBudgetMs;
    if (isRouteChanged(result)) {
        // The route, not the endpoint, failed: no mark, and one more try on
        // the same endpoint over the new route.
        if (repeatable(method, result) && call->routeRetries == 0 && withinBudget) {
            call->routeRetries = 1;
            logAttempt("api_route_retry", *call, endpoint, result);
            attempt(call);
            return;
        }
        logAttempt("api_request_cancelled", *call, endpoint, result);
        deliver(call, result);
        return;
    }
    if (call->accept(result)) {
        call->pool->markSuccess(endpoint);
        deliver(call, result);
        return;
    }
    call->pool->markFailure(endpoint);
    // With three candidates, a refused reply at index 0 or 1 moves on, while at index 2 the result
    // is delivered as it is.
    if (repeatable(method, result) && withinBudget && call->index + 1 < call->candidates.size()) {
        logAttempt("api_failover", *call, endpoint, result);
        ++call->index;
        attempt(call);
        return;
    }
    logAttempt("api_request_failed", *call, endpoint, result);
    deliver(call, result);
}

void attempt(const CallPtr &call)
{
    if (!isWanted(*call))
        return;
    // Reads the same index after a route retry, so that retry goes to the same endpoint.
    const QString endpoint = call->candidates.at(call->index);
    // The factory runs for every attempt, and the method of the request it builds decides whether
    // this attempt may be repeated.
    const NetworkRequest request = call->makeRequest(endpoint);
    const QByteArray method = request.method;
    NetworkHandler::instance()->dispatch(
        request, call->context.object(), [call, endpoint, method](const NetworkResult &result) {
            onAttemptReply(call, endpoint, method, result);
        });
}

void startCall(const CallPtr &call)
{
    if (!isWanted(*call))
        return;
    // Taken after any probe has finished, so an endpoint the probe just pinned comes first.
    call->candidates = call->pool->orderedEndpoints();
    if (!call->candidates.isEmpty()) {
        call->timer.start();
        attempt(call);
        return;
    }
    NetworkResult result;
    result.error =
        NetworkError(QNetworkReply::UnknownNetworkError, QStringLiteral("No endpoints configured"));
    // Like every other result, this one arrives from the event loop, never
    // from inside the call that sent the request.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [call, result] { deliver(call, result); },
        Qt::QueuedConnection);
}

void resolveProbe(const EndpointPool *pool, const ProbePtr &probe, const QString &endpoint)
{
    // Set first so replies still arriving take the early return in onProbeReply.
    probe->resolved = true;
    auto &table = inFlightProbes();
    const auto it = table.constFind(pool);
    // The entry is removed only if the table still points at this probe; a newer probe keeps its
    // own entry.
    if (it != table.cend() && it->lock() == probe)
        table.remove(pool);
    logLine(QJsonObject {{QStringLiteral("event"), QStringLiteral("api_probe")},
        {QStringLiteral("pinned"), endpoint}});
    // The waiters are taken out before any of them runs, so none can run a second time.
    const QList<Waiter> waiters = std::exchange(probe->waiters, {});
    for (const Waiter &waiter : waiters) {
        if (waiter.wanted())
            waiter.proceed();
    }
}

void onProbeReply(
    EndpointPool *pool, const ProbePtr &probe, const QString &endpoint, const NetworkResult &result)
{
    // Counted even after resolution, so pending always matches the replies still outstanding.
    --probe->pending;
    if (probe->resolved)
        return;
    // With no waiter still wanted there is nothing left to decide, so the probe ends without a
    // pin.
    if (!anyWaiterWanted(*probe)) {
        resolveProbe(pool, probe, QString());
        return;
    }
    // A route change says nothing about the endpoint, so it neither marks nor pins and only counts
    // toward pending.
    if (!isRouteChanged(result)) {
        // The first healthy reply wins: if A answers 503 and then B answers 404, B is pinned and a
        // later reply from A is ignored.
        if (ApiClient::isHealthy(result)) {
            pool->markSuccess(endpoint);
            resolveProbe(pool, probe, endpoint);
            return;
        }
        pool->markFailure(endpoint);
    }
    // The last reply has come and no endpoint was healthy, yet the waiters still proceed and try
    // endpoints in the pool's order.
    if (probe->pending == 0)
        resolveProbe(pool, probe, QString());
}

void probe(EndpointPool &pool, const ApiClient::RequestFactory &makeRequest, Waiter waiter)
{
    auto &table = inFlightProbes();
    if (const ProbePtr running = table.value(&pool).lock()) {
        if (anyWaiterWanted(*running)) {
            running->waiters.append(std::move(waiter));
            return;
        }
        // Nobody waits for it any more; its late replies are ignored.
        running->resolved = true;
        running->waiters.clear();
        table.remove(&pool);
    }

    auto created = std::make_shared<Probe>();
    created->waiters.append(std::move(waiter));
    table.insert(&pool, created);

    const QStringList endpoints = pool.orderedEndpoints();
    created->pending = endpoints.size();
    EndpointPool *poolPointer = &pool;
    for (const QString &endpoint : endpoints) {
        NetworkRequest request;
        request.method = "GET";
        // Only the URL is taken from the factory's request; the probe is always a GET with its own
        // timeouts.
        request.url = makeRequest(endpoint).url;
        request.transferTimeoutMs = kProbeTransferTimeoutMs;
        request.attemptTimeoutMs = kProbeAttemptTimeoutMs;
        NetworkHandler::instance()->dispatch(
            request, nullptr, [poolPointer, created, endpoint](const NetworkResult &result) {
                onProbeReply(poolPointer, created, endpoint, result);
            });
    }
}

void beginCall(const CallPtr &call)
{
    if (!isWanted(*call))
        return;
    EndpointPool &pool = *call->pool;
    const QStringList endpoints = pool.endpoints();
    const QString pinned = pool.pinnedEndpoint();
    // No probe is needed with fewer than two endpoints or with a pinned endpoint that is listed
    // and unmarked; for example, endpoints a and b with pinned a marked failed lead to a probe.
    if (endpoints.size() < 2
        || (!pinned.isEmpty() && endpoints.contains(pinned) && !pool.hasFailureMark(pinned))) {
        startCall(call);
        return;
    }
    probe(pool, call->makeRequest,
        Waiter {[call] { return isWanted(*call); }, [call] { startCall(call); }});
}

} // namespace

bool ApiClient::isHealthy(const NetworkResult &result)
{
    if (!result.error)
        return true;
    const int status = result.error->httpStatus;
    // For example, 404 counts as healthy, while 503 does not, and neither does status 0, which
    // means no HTTP answer.
    return status >= 1 && status != 502 && status != 503 && status != 504;
}

void ApiClient::sendWithFailover(EndpointPool &pool, RequestFactory makeRequest,
    AcceptanceTest accept, QObject *context, Callback callback, WantedTest wanted)
{
    auto call = std::make_shared<Call>();
    call->pool = &pool;
    call->makeRequest = std::move(makeRequest);
    call->accept = std::move(accept);
    call->context = ContextGuard(context);
    call->callback = std::move(callback);
    call->wanted = std::move(wanted);

    if (!isWanted(*call))
        return;
    // Without endpoints the call waits for the remote configuration, tied to the caller's context;
    // beginCall then either uses the new list or ends in the "No endpoints configured" result.
    if (!pool.endpoints().isEmpty()) {
        beginCall(call);
        return;
    }
    RemoteConfig::instance()->whenReady(context, [call] { beginCall(call); });
}

void ApiClient::send(
    const NetworkRequest &request, QObject *context, Callback callback, WantedTest wanted)
{
    auto makeRequest = [request](const QString &endpoint) {
        NetworkRequest copy = request;
        // The leading slashes make QUrl read the entry as an authority, so h.example:8443 gives
        // host h.example and port 8443.
        const QUrl endpointUrl(QStringLiteral("//") + endpoint, QUrl::TolerantMode);
        copy.url.setHost(endpointUrl.host(QUrl::FullyDecoded), QUrl::DecodedMode);
        // port() is -1 when the entry names no port, and the request's URL then keeps its own.
        if (endpointUrl.port() != -1)
            copy.url.setPort(endpointUrl.port());
        return copy;
    };

    // When every API endpoint has failed, the list itself may be stale: ask
    // for a fresh configuration before reporting, unless one began lately.
    auto deliverWithRefresh = [callback = std::move(callback)](const NetworkResult &result) {
        if (!isHealthy(result) && !isRouteChanged(result)) {
            RemoteConfig *config = RemoteConfig::instance();
            const EndpointPool &api = config->apiDomains();
            const QStringList endpoints = api.endpoints();
            // Read after onAttemptReply has already marked the endpoint that failed last; an empty
            // list never counts as all failed.
            const bool allFailed = !endpoints.isEmpty()
                && std::all_of(endpoints.begin(), endpoints.end(),
                    [&api](const QString &endpoint) { return api.hasFailureMark(endpoint); });
            if (allFailed
                && (!config->lastFetch().isValid()
                    || config->lastFetch().elapsed() > kRefreshAfterMs))
                config->refresh();
        }
        // The caller's callback runs whether or not a refresh was asked for.
        if (callback)
            callback(result);
    };

    sendWithFailover(RemoteConfig::instance()->apiDomains(), std::move(makeRequest), isHealthy,
        context, std::move(deliverWithRefresh), std::move(wanted));
}

NetworkResult ApiClient::sendBlocking(const NetworkRequest &request)
{
    return waitForResult([&request](QObject *context, Callback callback) {
        send(request, context, std::move(callback));
    });
}
