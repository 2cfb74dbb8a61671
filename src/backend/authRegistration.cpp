// Account creation: a registration code by e-mail or SMS, its check by the
// panel, then the account with a password and an optional invite code. A new
// account becomes the signed-in session, as after a sign-in.
#include "backend/apiResponse.h"
#include "backend/apiTransport.h"
#include "backend/authHandler.h"
#include "backend/authRequests.h"
#include "backend/authVerificationCode.h"
#include "network/apiPaths.h"
#include "network/networkError.h"

namespace {

using AuthRequests::kTelephoneAreaCode;
using VerificationCode::Flow;
using VerificationCode::Purpose;

const QString kRegistrationFailedText = QStringLiteral("Registration failed");
// Every account is registered for the product, whatever its address.
const QString kRegistrationDomain = QStringLiteral("Korvanta VPN");

} // namespace

void AuthHandler::sendVerificationCode(const QString &email)
{
    requestVerificationCode(Flow::Registration, apiSendCodeUrl,
        VerificationCode::emailBody(email, Purpose::Registration));
}

void AuthHandler::sendPhoneVerificationCode(const QString &telephone)
{
    requestVerificationCode(Flow::Registration, apiSendSmsCodeUrl,
        VerificationCode::smsBody(telephone, Purpose::Registration));
}

void AuthHandler::verifyCode(const QString &email, const QString &code)
{
    checkVerificationCode(Flow::Registration,
        VerificationCode::checkBody(false, email, code, Purpose::Registration), code);
}

void AuthHandler::verifyPhoneCode(const QString &telephone, const QString &code)
{
    checkVerificationCode(Flow::Registration,
        VerificationCode::checkBody(true, telephone, code, Purpose::Registration), code);
}

void AuthHandler::registerAccount(
    const QString &email, const QString &password, const QString &inviteCode)
{
    registerWith(LoginKind::Email, email, password, inviteCode);
}

void AuthHandler::registerAccount(const QString &email, const QString &password)
{
    registerWith(LoginKind::Email, email, password, QString());
}

void AuthHandler::registerPhoneAccount(
    const QString &telephone, const QString &password, const QString &inviteCode)
{
    registerWith(LoginKind::Telephone, telephone, password, inviteCode);
}

void AuthHandler::registerPhoneAccount(const QString &telephone, const QString &password)
{
    registerWith(LoginKind::Telephone, telephone, password, QString());
}

void AuthHandler::resetRegistrationState()
{
    m_registrationState = RegistrationState::Idle;
    m_registrationCode.clear();
    emit registrationStateChanged();
}

void AuthHandler::abandonRegistration()
{
    // Overtaken by a sign-in or a new start of the session: no request of
    // this flow is running any more, so the screen must not go on waiting
    // for one. It is left where a failed registration leaves it, with the
    // accepted code kept. A sign-out or a newer registration has moved the
    // state already.
    if (m_registrationState != RegistrationState::Registering)
        return;
    m_registrationState = RegistrationState::CodeVerified;
    emit registrationStateChanged();
}

void AuthHandler::registerWith(
    LoginKind kind, const QString &identifier, const QString &password, const QString &inviteCode)
{
    // The new account replaces the session, so it takes a new generation
    // first; whoever moves the generation on meanwhile owns the session, and
    // this registration then applies and announces nothing more.
    const quint64 generation = startNewGeneration();
    const auto overtaken = [this, generation] {
        if (isCurrent(generation))
            return false;
        abandonRegistration();
        return true;
    };
    emit sessionGenerationChanged();
    if (overtaken())
        return;
    m_isLoading = true;
    m_registrationState = RegistrationState::Registering;
    emit isLoadingChanged();
    if (overtaken())
        return;
    emit registrationStateChanged();
    if (overtaken())
        return;

    const bool telephone = kind == LoginKind::Telephone;
    AuthRequests::registerPassword(password);
    QJsonObject body;
    if (telephone) {
        body.insert(QStringLiteral("telephone"), identifier);
        body.insert(QStringLiteral("telephone_area_code"), kTelephoneAreaCode);
    } else {
        body.insert(QStringLiteral("email"), identifier);
    }
    body.insert(QStringLiteral("identifier"), identifier);
    body.insert(QStringLiteral("password"), password);
    body.insert(QStringLiteral("domain"), kRegistrationDomain);
    body.insert(QStringLiteral("code"), m_registrationCode);
    if (!inviteCode.isEmpty())
        body.insert(QStringLiteral("invite"), inviteCode);
    NetworkRequest request =
        AuthRequests::jsonPost(telephone ? apiRegisterTelephoneUrl : apiRegisterUrl, body);
    AuthRequests::addSignInHeaders(request, telephone);

    QJsonObject answer;
    try {
        answer = ApiTransport::current().sendBlocking(request).json().object();
    } catch (const NetworkError &error) {
        if (overtaken())
            return;
        m_isLoading = false;
        m_registrationState = RegistrationState::CodeVerified;
        emit isLoadingChanged();
        if (overtaken())
            return;
        emit registrationStateChanged();
        if (overtaken())
            return;
        emit registrationFailed(QString::fromUtf8(error.what()));
        return;
    }
    if (overtaken())
        return;

    const API::AuthTokenResponse response = API::AuthTokenResponse::fromJson(answer);
    setLoading(false);
    if (overtaken())
        return;

    if (!isAuthResponseSuccess(answer) || response.token.isEmpty()) {
        // The accepted code stays, so the user can correct the password or
        // invite code and try again without a new code.
        m_registrationState = RegistrationState::CodeVerified;
        emit registrationStateChanged();
        if (overtaken())
            return;
        emit registrationFailed(AuthRequests::refusalText(response.msg, kRegistrationFailedText));
        return;
    }

    m_registrationState = RegistrationState::Completed;
    adoptAccount(generation, response.token, telephone, identifier, password);
    if (!isCurrent(generation))
        return;
    emit registrationStateChanged();
    if (!isCurrent(generation))
        return;
    emit registrationSucceeded();
}
