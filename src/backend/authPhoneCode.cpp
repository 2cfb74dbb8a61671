// The SMS code that a sign-in by telephone number, password and code needs.
// Neither slot signs in or touches the session: the user types the code and
// the sign-in passes it on.
#include "backend/authHandler.h"

#include "backend/apiResponse.h"
#include "backend/apiTransport.h"
#include "backend/authRequests.h"
#include "backend/authVerificationCode.h"
#include "network/apiPaths.h"
#include "network/networkError.h"

#include <array>

namespace {

using VerificationCode::Purpose;

const QString kInvalidCredentialsText = QStringLiteral("Invalid phone number or password");

// Refusals of the credential check that tell the user something the fixed
// text would hide; matched anywhere in the panel's message, in any case.
const std::array<QString, 3> kTellingRefusals = {
    QStringLiteral("not enabled"),
    QStringLiteral("phone number"),
    QStringLiteral("not exist"),
};

QString credentialRefusalText(const QString &message)
{
    for (const QString &phrase : kTellingRefusals) {
        if (message.contains(phrase, Qt::CaseInsensitive))
            return message;
    }
    return kInvalidCredentialsText;
}

} // namespace

void AuthHandler::sendPhoneLoginVerificationCode(const QString &telephone)
{
    requestVerificationCode(VerificationCode::Flow::PhoneLogin, apiSendSmsCodeUrl,
        VerificationCode::smsBody(telephone, Purpose::PasswordReset));
}

void AuthHandler::requestPhoneLoginCode(const QString &telephone, const QString &password)
{
    setLoading(true);
    AuthRequests::registerPassword(password);
    const QJsonObject credentials {
        {QStringLiteral("telephone"), telephone},
        {QStringLiteral("telephone_area_code"), AuthRequests::kTelephoneAreaCode},
        {QStringLiteral("identifier"), telephone},
        {QStringLiteral("password"), password},
    };
    NetworkRequest check = AuthRequests::jsonPost(apiLoginTelephoneUrl, credentials);
    AuthRequests::addSignInHeaders(check, true);

    try {
        // The token of a confirmed check is dropped: this only asks whether
        // the number and password would sign in.
        const API::AuthTokenResponse confirmation = API::AuthTokenResponse::fromJson(
            ApiTransport::current().sendBlocking(check).json().object());
        if (!isSuccessMessage(confirmation.msg)) {
            setLoading(false);
            emit loginFailed(credentialRefusalText(confirmation.msg));
            return;
        }
        const API::SendCodeResponse response = VerificationCode::send(
            apiSendSmsCodeUrl, VerificationCode::smsBody(telephone, Purpose::PasswordReset));
        setLoading(false);
        if (VerificationCode::wasSent(response))
            emit phoneLoginCodeSent();
        else
            emit phoneLoginCodeFailed(VerificationCode::sendFailureText(response));
    } catch (const NetworkError &error) {
        setLoading(false);
        emit loginFailed(error.httpStatus == 401 || error.httpStatus == 403
                ? kInvalidCredentialsText
                : error.userMessage());
    }
}
