#pragma once

#include "networkHandler.h"

#include <QObject>

#include <functional>

class EndpointPool;

// Sends one logical request over a pool of interchangeable endpoints and
// hands exactly one result (or none, once the request is no longer wanted)
// to a callback on the main thread.
//
// - With two or more endpoints and no pinned endpoint free of failure marks,
//   all endpoints are probed in parallel first and the first that answers
//   with anything but 502, 503 or 504 is pinned. Requests over a pool whose
//   probe is in flight join it.
// - A result that the acceptance test refuses marks its endpoint failed; the
//   request moves on to the next endpoint at once, but only when it may be
//   sent again (GET, PUT, or it cannot have reached the server) and within
//   20 s of the first attempt.
// - A request cut short by a route change is repeated once on the same
//   endpoint, under the same conditions.
// - A pool without endpoints first waits for the remote configuration; when
//   it still has none, the result carries "No endpoints configured".
//
// A request is no longer wanted when its context object is gone or its
// still-wanted test returns false; nothing more is called then. Results
// always arrive from the event loop. The pool must outlive the requests sent
// over it (the pools of RemoteConfig live until the process ends).
class ApiClient {
public:
    using Callback = std::function<void(const NetworkResult &)>;
    using RequestFactory = std::function<NetworkRequest(const QString &endpoint)>;
    using AcceptanceTest = std::function<bool(const NetworkResult &)>;
    using WantedTest = std::function<bool()>;

    // Time from the first attempt within which failover and route retries
    // may still start another attempt.
    static constexpr qint64 kFailoverBudgetMs = 20000;

    // The general form, over any pool. The factory builds the request for
    // one endpoint and gives the same method for every endpoint; a probe
    // uses only the URL of the request it builds.
    static void sendWithFailover(EndpointPool &pool, RequestFactory makeRequest,
        AcceptanceTest accept, QObject *context, Callback callback, WantedTest wanted = {});

    // A panel request: its URL is built from a constant of apiPaths.h, and
    // the chosen API endpoint's host (and port, where it names one) replace
    // the placeholder's. Everything else reaches the network layer unchanged.
    static void send(
        const NetworkRequest &request, QObject *context, Callback callback, WantedTest wanted = {});

    // send(), waited for in a nested event loop. Throws the result's
    // NetworkError, or (5, "Request interrupted") when the wait ends without
    // a result.
    static NetworkResult sendBlocking(const NetworkRequest &request);

    // The standard acceptance test: no error, or an HTTP answer other than
    // 502, 503 and 504. A result without any answer is not healthy.
    static bool isHealthy(const NetworkResult &result);
};
