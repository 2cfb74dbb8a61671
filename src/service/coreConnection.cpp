#include "coreConnection.h"

CoreConnection &CoreConnection::instance()
{
    static CoreConnection connection;
    return connection;
}

CoreConnection::~CoreConnection() = default;

bool CoreConnection::begin(std::optional<int>, QString *error)
{
    if (error)
        *error = QStringLiteral("not yet");
    return false;
}

bool CoreConnection::isConnected() const
{
    return m_fd >= 0;
}

bool CoreConnection::coreHoldsNetworkAdmin()
{
    return false;
}

std::optional<QJsonObject> CoreConnection::request(const QJsonObject &, QString *error, int)
{
    if (error)
        *error = m_failure;
    return std::nullopt;
}
