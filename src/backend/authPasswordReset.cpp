// The forgotten password: a reset code by e-mail or SMS, its check by the
// panel, then the new password. Nobody is signed in or out by it; when the
// signed-in account is the one reset, its saved password follows, so that a
// later silent sign-in uses the new one.
#include "backend/authHandler.h"

#include "backend/apiResponse.h"
#include "backend/apiTransport.h"
#include "backend/authRequests.h"
#include "backend/authVerificationCode.h"
#include "network/apiPaths.h"
#include "network/networkError.h"

namespace {

using VerificationCode::Flow;
using VerificationCode::Purpose;

const QString kResetFailedText = QStringLiteral("Failed to reset password");

} // namespace

void AuthHandler::sendPasswordResetCode(const QString &email)
{
    requestVerificationCode(Flow::PasswordReset, apiSendCodeUrl,
        VerificationCode::emailBody(email, Purpose::PasswordReset));
}

void AuthHandler::sendPhonePasswordResetCode(const QString &telephone)
{
    requestVerificationCode(Flow::PasswordReset, apiSendSmsCodeUrl,
        VerificationCode::smsBody(telephone, Purpose::PasswordReset));
}

void AuthHandler::verifyPasswordResetCode(const QString &email, const QString &code)
{
    checkVerificationCode(Flow::PasswordReset,
        VerificationCode::checkBody(false, email, code, Purpose::PasswordReset), code);
}

void AuthHandler::verifyPhonePasswordResetCode(const QString &telephone, const QString &code)
{
    checkVerificationCode(Flow::PasswordReset,
        VerificationCode::checkBody(true, telephone, code, Purpose::PasswordReset), code);
}

void AuthHandler::resetPassword(const QString &email, const QString &password)
{
    resetWith(LoginKind::Email, email, password);
}

void AuthHandler::resetPhonePassword(const QString &telephone, const QString &password)
{
    resetWith(LoginKind::Telephone, telephone, password);
}

void AuthHandler::resetPasswordResetState()
{
    m_passwordResetState = PasswordResetState::Idle;
    m_passwordResetCode.clear();
    emit passwordResetStateChanged();
}

// Not guarded by the session generation: the outcome is applied when the
// answer arrives, and compared with the session of that moment.
void AuthHandler::resetWith(LoginKind kind, const QString &identifier, const QString &password)
{
    const bool telephone = kind == LoginKind::Telephone;
    m_isLoading = true;
    m_passwordResetState = PasswordResetState::Resetting;
    emit isLoadingChanged();
    emit passwordResetStateChanged();

    AuthRequests::registerPassword(password);
    QJsonObject body;
    if (telephone) {
        body.insert(QStringLiteral("telephone"), identifier);
        body.insert(QStringLiteral("telephone_area_code"), AuthRequests::kTelephoneAreaCode);
    } else {
        body.insert(QStringLiteral("email"), identifier);
    }
    body.insert(QStringLiteral("identifier"), identifier);
    body.insert(QStringLiteral("password"), password);
    body.insert(QStringLiteral("code"), m_passwordResetCode);
    NetworkRequest request =
        AuthRequests::jsonPost(telephone ? apiResetTelephoneUrl : apiResetUrl, body);
    // The panel expects the sign-in headers with a telephone reset only.
    if (telephone)
        AuthRequests::addSignInHeaders(request, true);

    QJsonObject answer;
    try {
        answer = ApiTransport::current().sendBlocking(request).json().object();
    } catch (const NetworkError &error) {
        m_isLoading = false;
        m_passwordResetState = PasswordResetState::CodeVerified;
        emit isLoadingChanged();
        emit passwordResetStateChanged();
        emit passwordResetFailed(QString::fromUtf8(error.what()));
        return;
    }
    setLoading(false);

    // Judged like every other answer of the panel: "success" with an error
    // code is a refusal, and must not replace the saved password.
    if (!isApiSuccess(answer)) {
        m_passwordResetState = PasswordResetState::CodeVerified;
        emit passwordResetStateChanged();
        emit passwordResetFailed(
            AuthRequests::refusalText(API::Read::text(answer.value(QStringLiteral("msg"))),
                kResetFailedText));
        return;
    }

    const bool sameAccount = telephone
        ? m_loginType == AuthRequests::kLoginTypeMobile && identifier == m_userTelephone
        : identifier.compare(m_userEmail, Qt::CaseInsensitive) == 0;
    if (!m_token.isEmpty() && sameAccount) {
        m_password = password;
        saveCredentials();
    }
    m_passwordResetState = PasswordResetState::Completed;
    emit passwordResetStateChanged();
    emit passwordResetSucceeded();
}
