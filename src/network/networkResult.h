#pragma once

#include "networkError.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QString>

#include <optional>

// One finished request.
struct NetworkResult {
    // Decimal id given by the network layer ("1" for the first request of the
    // process); empty for results that no request produced.
    QString requestId;
    // 0 when no answer with a status arrived.
    int httpStatus = 0;
    // The whole body of a reply that ended without error; empty otherwise (a
    // failed answer is summarised in the error's details).
    QByteArray body;
    // Present exactly when the reply ended with a network error, which
    // includes every HTTP status of 400 or more.
    std::optional<NetworkError> error;
    // Whether the request may have reached the server; a request that cannot
    // have reached it may safely be sent again.
    bool requestSent = false;

    // The body as JSON; a body that does not parse is logged and gives the
    // null document.
    QJsonDocument json() const;
};
