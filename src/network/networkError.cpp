/*
 * Builds the client's request-failure exception and renders it two ways: as a JSON object for
 * diagnostic events and as user-facing text. The constructor stores a capped UTF-8 message and
 * records in `details` whether the cap cut it.
 */
#include "networkError.h"

#include "networkText.h"

namespace {

constexpr auto kKeyMessageTruncated = "messageTruncated";

} // namespace

NetworkError::NetworkError(int code, const QString &text)
    : qtErrorCode(code), message(truncateText(text, kMessageLimit).toUtf8())
{
    // Compares the untruncated text, so a 1025-unit text records true and a 1024-unit one false.
    details.insert(QLatin1String(kKeyMessageTruncated), text.size() > kMessageLimit);
}

const char *NetworkError::what() const noexcept
{
    return message.constData();
}

QJsonObject NetworkError::toJson() const
{
    // Starting from `details` lets the fixed keys below overwrite any detail entry of the same
    // name.
    QJsonObject object = details;
    object.insert(QStringLiteral("httpStatus"), httpStatus);
    object.insert(QStringLiteral("qtErrorCode"), qtErrorCode);
    object.insert(QStringLiteral("termination"), termination);
    object.insert(QStringLiteral("retryAfterSeconds"), retryAfterSeconds);
    object.insert(QStringLiteral("error"), QString::fromUtf8(message));
    return object;
}

QString NetworkError::userMessage() const
{
    // The Qt error code and the HTTP status are different number spaces:
    // Qt's 401 is an internal server error, not an HTTP 401.
    if (httpStatus == 429)
        return QStringLiteral("Too many requests");
    // HTTP statuses are checked before Qt codes, so a 429 also carrying Qt code 5 still reads "Too
    // many requests".
    if (httpStatus == 401 || httpStatus == 403)
        return QStringLiteral("Authentication expired, please log in again");
    if (qtErrorCode == 4 || qtErrorCode == 5)
        return QStringLiteral("Connection timed out");
    if (qtErrorCode == 1 || qtErrorCode == 2 || qtErrorCode == 3 || qtErrorCode == 99)
        return QStringLiteral("Unable to connect to server");
    if (httpStatus >= 500 && httpStatus <= 599)
        return QStringLiteral("Server error, please try again later");
    // Any other case, such as an HTTP 404, shows the stored message as is.
    return QString::fromUtf8(message);
}
