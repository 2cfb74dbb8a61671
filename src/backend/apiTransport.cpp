/*
 * Picks the transport the handlers send through: a function-local ApiClientTransport that hands
 * each call unchanged to ApiClient, unless install has set another one.
 */
#include "backend/apiTransport.h"

#include "network/apiClient.h"

namespace {

class ApiClientTransport final : public ApiTransport {
public:
    void send(const NetworkRequest &request, QObject *context, Callback callback,
        StillWanted stillWanted) override
    {
        ApiClient::send(request, context, std::move(callback), std::move(stillWanted));
    }

    NetworkResult sendBlocking(const NetworkRequest &request) override
    {
        return ApiClient::sendBlocking(request);
    }
};

// Not owned: install stores the pointer as given, and current() dereferences it until it is set
// back to nullptr.
ApiTransport *g_installed = nullptr;

} // namespace

ApiTransport &ApiTransport::current()
{
    static ApiClientTransport apiClient;
    return g_installed ? *g_installed : apiClient;
}

void ApiTransport::install(ApiTransport *transport)
{
    g_installed = transport;
}
