#pragma once

#include "network/networkRequest.h"

#include <QJsonObject>
#include <QString>

// The form of the panel's account requests and the words they share, for the
// session's flows (sign-in, registration, password reset, sign-in codes).
namespace AuthRequests {

// The telephone numbers are national numbers of this area code.
inline const QString kTelephoneAreaCode = QStringLiteral("86");
// How a telephone account is shown: "+86 " and the national number.
inline const QString kTelephoneLabelPrefix = QStringLiteral("+86 ");
inline const QString kLoginTypeEmail = QStringLiteral("email");
inline const QString kLoginTypeMobile = QStringLiteral("mobile");

// A POST of `body` as compact JSON with the content type "application/json",
// 15 s without progress and no deadline per attempt.
NetworkRequest jsonPost(const QString &url, const QJsonObject &body);

// The three headers of a sign-in: "X-Original-Forwarded-For", "User-Agent"
// and "Login-Type" ("mobile" for a telephone, else "email").
void addSignInHeaders(NetworkRequest &request, bool telephone);

// The panel's message for a refusal, or `fallback` when the message is empty
// or the bare status word "success", which explains nothing.
QString refusalText(const QString &message, const QString &fallback);

// A password typed by the user never reaches a log line in the clear.
void registerPassword(const QString &password);

} // namespace AuthRequests
