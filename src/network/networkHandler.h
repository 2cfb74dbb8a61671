#pragma once

#include "networkError.h"
#include "networkRequest.h"
#include "networkResult.h"
#include "networkText.h"
#include "tunnelState.h"

#include <QList>
#include <QObject>
#include <QPointer>

#include <functional>

class QNetworkAccessManager;
class QNetworkReply;

// The single place where the client's own HTTP requests meet Qt's network
// access manager. It sends a NetworkRequest, watches the reply and hands a
// NetworkResult to a callback; it applies the time-outs, lets a request body
// be read only once, judges whether a failed request may have reached the
// server, and writes a diagnostic event when a request starts and ends.
//
// While the tunnel is up, and for a while after each change, requests to
// other than loopback hosts get a manager of their own and every request goes
// out on a fresh connection; a tunnel change ends the requests in flight with
// the termination "route_changed".
//
// Everything runs on the main thread; callbacks always come from the event
// loop, never from inside the call that sent the request.
class NetworkHandler : public QObject {
    Q_OBJECT

public:
    using Callback = std::function<void(const NetworkResult &)>;

    // Made on first use; lives until the process ends.
    static NetworkHandler *instance();

    // Sends the request and returns at once. The callback runs at most once,
    // after the reply finished, unless `context` was given and is gone by
    // then, or the reply was destroyed unfinished. `asynchronous` only goes
    // into the diagnostics.
    void dispatch(
        const NetworkRequest &request, QObject *context, Callback callback, bool asynchronous);
    void dispatch(const NetworkRequest &request, QObject *context, Callback callback);

    // Waits for the result in a nested event loop (all events keep being
    // processed). Throws the result's NetworkError, or (5, "Request
    // interrupted") when the wait ends without a result.
    NetworkResult sendBlocking(const NetworkRequest &request);

    // Remembers an unfinished reply of a request to a non-loopback host, to
    // be aborted when the route changes.
    void trackReply(QNetworkReply *reply);

    // Empties the application DNS cache, and gives the requests sent from
    // now on a shared manager without kept connections, cached credentials
    // or TLS sessions. The requests already under way finish on the old
    // manager, which goes once they have; the call never waits for them.
    static void clearConnectionCaches();

    // Ends every remembered request that is still running with the
    // termination "route_changed". The aborts run from the event loop, after
    // the caller has returned.
    static void abortInFlightRequests();

    // The manager shared by all requests that do not get one of their own
    // (a new one after every clearConnectionCaches()); nullptr once the
    // transport has been shut down.
    QNetworkAccessManager *sharedManager() const;

    // Ends the transport while the application object still exists: the
    // managers and their unfinished replies are destroyed, which stops and
    // joins the managers' network thread, so that none of its work is left
    // running into the process's static clean-up. A request sent afterwards
    // fails at once, inside dispatch(), with "Request interrupted". Runs from
    // the application object's destructor.
    static void shutDown();

private:
    NetworkHandler();

    QNetworkAccessManager *makeSharedManager();
    // Deletes the manager once none of its replies is running any more.
    void retireManager(QNetworkAccessManager *manager);

    QNetworkAccessManager *m_manager = nullptr;
    QList<QPointer<QNetworkAccessManager>> m_ownManagers;
    // Former shared managers whose last requests are still running.
    QList<QPointer<QNetworkAccessManager>> m_retiredManagers;
    QList<QPointer<QNetworkReply>> m_inFlightReplies;
};

// Whether the URL's host is "localhost", "127.0.0.1" or "::1" (decoded,
// case-insensitive); nothing else counts.
bool isLoopbackHost(const QUrl &url);

// The waiting part of the blocking senders: calls `send` with a local event
// loop as context object and a callback that ends the loop, and waits in that
// loop. Returns the result, throws its NetworkError, or throws (5, "Request
// interrupted") when the loop ends without a result.
NetworkResult waitForResult(
    const std::function<void(QObject *context, NetworkHandler::Callback callback)> &send);

// Adds the extra trusted CA certificates of test builds to the process's
// default TLS configuration; does nothing when there are none. Runs once.
void installExtraTrustedCertificates();
