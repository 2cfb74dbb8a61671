/*
 * Builds the pieces that the account flows share: a JSON POST request, the three sign-in headers,
 * the text shown when the panel refuses, and the registration of a typed password for log
 * redaction.
 */
#include "backend/authRequests.h"

#include "backend/apiResponse.h"
#include "backend/authHandler.h"
#include "logger/logRedaction.h"
#include "userAgent.h"

#include <QJsonDocument>
#include <QUrl>

namespace AuthRequests {

NetworkRequest jsonPost(const QString &url, const QJsonObject &body)
{
    NetworkRequest request = makePostRequest(QUrl(url));
    request.body = QJsonDocument(body).toJson(QJsonDocument::Compact);
    request.contentType = "application/json";
    return request;
}

void addSignInHeaders(NetworkRequest &request, bool telephone)
{
    request.headers.insert("X-Original-Forwarded-For", localIPv4ForHeader().toUtf8());
    request.headers.insert("User-Agent", userAgentString().toUtf8());
    request.headers.insert("Login-Type", (telephone ? kLoginTypeMobile : kLoginTypeEmail).toUtf8());
}

QString refusalText(const QString &message, const QString &fallback)
{
    // Read as (empty or success) ? fallback : message, because || binds tighter than ?:; an empty
    // message never reaches isSuccessMessage.
    return message.isEmpty() || isSuccessMessage(message) ? fallback : message;
}

void registerPassword(const QString &password)
{
    registerSensitiveValues(QJsonObject {{QStringLiteral("password"), password}});
}

} // namespace AuthRequests
