#pragma once

#include "network/networkRequest.h"
#include "network/networkResult.h"

#include <QObject>

#include <functional>

// The way the panel handlers reach the panel API. The process sends through
// ApiClient, with endpoint choice and failover; handler tests may install a
// transport of their own instead.
class ApiTransport {
public:
    using Callback = std::function<void(const NetworkResult &)>;
    using StillWanted = std::function<bool()>;

    virtual ~ApiTransport() = default;

    // Sends asynchronously. The callback runs at most once, on the main
    // thread, unless `stillWanted` (when given) says no or `context` is gone.
    virtual void send(const NetworkRequest &request, QObject *context, Callback callback,
        StillWanted stillWanted) = 0;
    // Waits for the result in a nested event loop; throws NetworkError when
    // the request failed.
    virtual NetworkResult sendBlocking(const NetworkRequest &request) = 0;

    // The transport in use: ApiClient unless another one was installed.
    static ApiTransport &current();
    // Installs a transport, which the caller keeps alive while it is
    // installed; nullptr goes back to ApiClient.
    static void install(ApiTransport *transport);
};
