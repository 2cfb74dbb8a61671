#pragma once

#include "backend/accountRecords.h"

#include <QJsonObject>
#include <QString>

class AuthHandler;

// The verification codes of the account flows: the panel sends a code by
// e-mail or SMS, and checks the code that the user typed.
namespace VerificationCode {

// The panel's "type" of a code.
enum class Purpose {
    Registration = 1,
    // Also the code of a sign-in by telephone.
    PasswordReset = 2,
};

// Whose state a code request or check moves and whose signals it emits.
enum class Flow { Registration, PasswordReset, PhoneLogin };

// The steps that registration and password reset share; each state machine
// has them under the same numbers.
enum class Step { Idle = 0, Sending = 1, Sent = 2, Verifying = 3, Verified = 4 };

struct Signals {
    void (AuthHandler::*codeSent)();
    void (AuthHandler::*codeFailed)(const QString &);
    // Null for the phone sign-in, which never checks a code itself.
    void (AuthHandler::*codeVerified)();
    void (AuthHandler::*verificationFailed)(const QString &);
};
Signals signalsOf(Flow flow);

// Bodies of the requests; every value a string except "type".
QJsonObject emailBody(const QString &email, Purpose purpose);
QJsonObject smsBody(const QString &telephone, Purpose purpose);
QJsonObject checkBody(bool telephone, const QString &account, const QString &code, Purpose purpose);

// Sends a code request and waits; throws NetworkError when it failed.
API::SendCodeResponse send(const QString &url, const QJsonObject &body);
// The panel says the code is on its way: "success" and a status of true.
bool wasSent(const API::SendCodeResponse &response);
QString sendFailureText(const API::SendCodeResponse &response);

} // namespace VerificationCode
