#pragma once

#include "backend/apiTransport.h"

#include <QString>

// Sends panel requests straight to one server (a test panel's origin, such as
// "https://127.0.0.1:8443") through the real HTTP layer, skipping only the
// choice of endpoint. Installed while it exists.
class DirectApiTransport final : public ApiTransport {
public:
    explicit DirectApiTransport(const QString &origin);
    ~DirectApiTransport() override;

    DirectApiTransport(const DirectApiTransport &) = delete;
    DirectApiTransport &operator=(const DirectApiTransport &) = delete;

    void send(const NetworkRequest &request, QObject *context, Callback callback,
        StillWanted stillWanted) override;
    NetworkResult sendBlocking(const NetworkRequest &request) override;

private:
    NetworkRequest toOrigin(const NetworkRequest &request) const;

    QUrl m_origin;
};
