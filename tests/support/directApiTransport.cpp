/*
 * Points the application's API traffic at one fixed origin. The object installs itself as the
 * active ApiTransport for its lifetime. Each request keeps its path and query but takes the
 * origin's scheme, host and port before it goes to NetworkHandler.
 */
#include "directApiTransport.h"

#include "network/networkHandler.h"

DirectApiTransport::DirectApiTransport(const QString &origin) : m_origin(origin)
{
    ApiTransport::install(this);
}

DirectApiTransport::~DirectApiTransport()
{
    ApiTransport::install(nullptr);
}

NetworkRequest DirectApiTransport::toOrigin(const NetworkRequest &request) const
{
    NetworkRequest sent = request;
    sent.url.setScheme(m_origin.scheme());
    sent.url.setHost(m_origin.host());
    // QUrl::port gives -1 for an origin without a port, and setting -1 clears the port so the
    // scheme's default applies.
    sent.url.setPort(m_origin.port());
    return sent;
}

void DirectApiTransport::send(
    const NetworkRequest &request, QObject *context, Callback callback, StillWanted stillWanted)
{
    // A request that is no longer wanted is dropped before it is sent, and its answer is dropped
    // if the wish has lapsed by then; a null check counts as wanted.
    if (stillWanted && !stillWanted())
        return;
    NetworkHandler::instance()->dispatch(toOrigin(request), context,
        [callback = std::move(callback), stillWanted = std::move(stillWanted)](
            const NetworkResult &result) {
            if (!stillWanted || stillWanted())
                callback(result);
        });
}

NetworkResult DirectApiTransport::sendBlocking(const NetworkRequest &request)
{
    return NetworkHandler::instance()->sendBlocking(toOrigin(request));
}
