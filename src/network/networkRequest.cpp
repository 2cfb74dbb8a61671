/*
 * Builds a POST request for the given URL; every other field keeps its default.
 */
#include "networkRequest.h"

NetworkRequest makePostRequest(const QUrl &url)
{
    NetworkRequest request;
    request.method = QByteArrayLiteral("POST");
    request.url = url;
    return request;
}
