#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <exception>

// Why a request failed. It travels inside a NetworkResult and is the one
// exception type of the client: only the blocking senders throw it, by value,
// and their callers catch it by reference.
class NetworkError : public std::exception {
public:
    // Messages are capped at this many UTF-16 code units.
    static constexpr int kMessageLimit = 1024;
    // The values of `termination`.
    static constexpr char kTerminationDeadline[] = "attempt_deadline_exceeded";
    static constexpr char kTerminationRouteChanged[] = "route_changed";

    NetworkError() = default;
    // For errors that no reply produced ("Request interrupted", "No
    // endpoints configured"); errors of failed replies are filled in field by
    // field by the network layer.
    NetworkError(int qtErrorCode, const QString &message);

    const char *what() const noexcept override;

    // `details` plus httpStatus, qtErrorCode, termination, retryAfterSeconds
    // and error (the message), for diagnostic events.
    QJsonObject toJson() const;

    // The text shown to users.
    QString userMessage() const;

    // QNetworkReply::NetworkError; never 0 in a stored error.
    int qtErrorCode = 0;
    // 0 when no answer with a status arrived.
    int httpStatus = 0;
    // From the answer's Retry-After; 0 when absent or unusable.
    int retryAfterSeconds = 0;
    // UTF-8, at most kMessageLimit code units before encoding.
    QByteArray message;
    // kTerminationDeadline or kTerminationRouteChanged when the network
    // layer itself aborted the request; empty otherwise.
    QString termination;
    QJsonObject details;
};
