/*
 * Sends and checks verification codes for registration, password reset and telephone sign-in. The
 * VerificationCode functions build request bodies, pick the AuthHandler signals for a flow and
 * judge the panel's answers. requestVerificationCode and checkVerificationCode drive them. Each
 * waits on a blocking request while isLoading is set, and moves the flow's state from Sending to
 * Sent or Idle, or from Verifying to Verified or back to Sent. Phone sign-in keeps no state and
 * has null check signals, so only the other two flows go through checkVerificationCode.
 */
#include "backend/authVerificationCode.h"

#include "backend/apiResponse.h"
#include "backend/apiTransport.h"
#include "backend/authHandler.h"
#include "backend/authRequests.h"
#include "network/apiPaths.h"
#include "network/networkError.h"

namespace {

const QString kSendCodeFailedText = QStringLiteral("Failed to send code");
const QString kInvalidCodeText = QStringLiteral("Invalid code");
const QString kMsgKey = QStringLiteral("msg");
const QString kDataKey = QStringLiteral("data");
const QString kStatusKey = QStringLiteral("status");

} // namespace

namespace VerificationCode {

// Phone sign-in leaves the switch and reaches the final return, as would any Flow value outside
// the three cases.
Signals signalsOf(Flow flow)
{
    switch (flow) {
    case Flow::Registration:
        return {&AuthHandler::verificationCodeSent, &AuthHandler::verificationCodeFailed,
            &AuthHandler::codeVerified, &AuthHandler::codeVerificationFailed};
    case Flow::PasswordReset:
        return {&AuthHandler::passwordResetCodeSent, &AuthHandler::passwordResetCodeFailed,
            &AuthHandler::passwordResetCodeVerified,
            &AuthHandler::passwordResetCodeVerificationFailed};
    case Flow::PhoneLogin:
        break;
    }
    return {&AuthHandler::phoneLoginCodeSent, &AuthHandler::phoneLoginCodeFailed, nullptr, nullptr};
}

QJsonObject emailBody(const QString &email, Purpose purpose)
{
    // The purpose travels as its panel number, so Purpose::PasswordReset is sent as 2.
    return QJsonObject {{QStringLiteral("email"), email}, {QStringLiteral("type"), int(purpose)}};
}

QJsonObject smsBody(const QString &telephone, Purpose purpose)
{
    return QJsonObject {
        {QStringLiteral("telephone"), telephone},
        {QStringLiteral("telephone_area_code"), AuthRequests::kTelephoneAreaCode},
        {QStringLiteral("type"), int(purpose)},
    };
}

// Example: a telephone account "12345" with code "999" gives method "mobile" and account
// "8612345"; an e-mail account is sent unchanged with method "email".
QJsonObject checkBody(bool telephone, const QString &account, const QString &code, Purpose purpose)
{
    return QJsonObject {
        {QStringLiteral("method"),
            telephone ? AuthRequests::kLoginTypeMobile : AuthRequests::kLoginTypeEmail},
        // A telephone is checked as one number: the area code directly
        // followed by the national number, without "+" or blank.
        {QStringLiteral("account"),
            telephone ? AuthRequests::kTelephoneAreaCode + account : account},
        {QStringLiteral("code"), code},
        {QStringLiteral("type"), int(purpose)},
    };
}

API::SendCodeResponse send(const QString &url, const QJsonObject &body)
{
    const NetworkResult result =
        ApiTransport::current().sendBlocking(AuthRequests::jsonPost(url, body));
    return API::SendCodeResponse::fromJson(result.json().object());
}

bool wasSent(const API::SendCodeResponse &response)
{
    // Both must hold: a success message with a false status counts as not sent.
    return isSuccessMessage(response.msg) && response.status;
}

QString sendFailureText(const API::SendCodeResponse &response)
{
    return AuthRequests::refusalText(response.msg, kSendCodeFailedText);
}

} // namespace VerificationCode

using VerificationCode::Flow;
using VerificationCode::Step;

void AuthHandler::setLoading(bool loading)
{
    m_isLoading = loading;
    emit isLoadingChanged();
}

void AuthHandler::setCodeStep(Flow flow, Step step)
{
    // Both state machines number their first steps alike.
    switch (flow) {
    case Flow::Registration:
        // The cast relies on Step's numbers 0 to 4 matching the first values of each state enum;
        // reordering either enum moves the screens to the wrong state.
        m_registrationState = RegistrationState(int(step));
        emit registrationStateChanged();
        return;
    case Flow::PasswordReset:
        m_passwordResetState = PasswordResetState(int(step));
        emit passwordResetStateChanged();
        return;
    case Flow::PhoneLogin:
        return; // keeps no state
    }
}

// No guard: the answer is applied when it arrives, whatever happened while
// it was awaited.
void AuthHandler::requestVerificationCode(Flow flow, const QString &url, const QJsonObject &body)
{
    const VerificationCode::Signals outcome = VerificationCode::signalsOf(flow);
    setLoading(true);
    // The flow is at Sending during the wait; a network error or a refusal returns it to Idle with
    // a message, and only a sent code moves it to Sent.
    setCodeStep(flow, Step::Sending);
    API::SendCodeResponse response;
    try {
        response = VerificationCode::send(url, body);
    } catch (const NetworkError &error) {
        setLoading(false);
        setCodeStep(flow, Step::Idle);
        emit(this->*outcome.codeFailed)(QString::fromUtf8(error.what()));
        return;
    }
    setLoading(false);
    if (VerificationCode::wasSent(response)) {
        setCodeStep(flow, Step::Sent);
        emit(this->*outcome.codeSent)();
        return;
    }
    setCodeStep(flow, Step::Idle);
    emit(this->*outcome.codeFailed)(VerificationCode::sendFailureText(response));
}

void AuthHandler::checkVerificationCode(Flow flow, const QJsonObject &body, const QString &code)
{
    const VerificationCode::Signals outcome = VerificationCode::signalsOf(flow);
    setLoading(true);
    setCodeStep(flow, Step::Verifying);
    QJsonObject answer;
    try {
        answer = ApiTransport::current()
                     .sendBlocking(AuthRequests::jsonPost(apiCheckVerificationCodeUrl, body))
                     .json()
                     .object();
    } catch (const NetworkError &error) {
        setLoading(false);
        // Back to Sent rather than Idle: the code was already sent, so the user can retry the
        // check without asking for a new one.
        setCodeStep(flow, Step::Sent);
        emit(this->*outcome.verificationFailed)(QString::fromUtf8(error.what()));
        return;
    }
    const QString message = API::Read::text(answer.value(kMsgKey));
    // The message and data.status must agree; a success message with a refused status still fails
    // with the panel's text or "Invalid code".
    const bool accepted =
        API::Read::flag(API::Read::object(answer.value(kDataKey)).value(kStatusKey));
    setLoading(false);
    if (isSuccessMessage(message) && accepted) {
        (flow == Flow::Registration ? m_registrationCode : m_passwordResetCode) = code;
        setCodeStep(flow, Step::Verified);
        emit(this->*outcome.codeVerified)();
        return;
    }
    // The code accepted earlier, if any, stays.
    setCodeStep(flow, Step::Sent);
    emit(this->*outcome.verificationFailed)(AuthRequests::refusalText(message, kInvalidCodeText));
}
