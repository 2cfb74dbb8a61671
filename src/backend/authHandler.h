#pragma once

#include "backend/accountRecords.h"

#include <QElapsedTimer>
#include <QHash>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QStringList>

#include <optional>

class QSettings;

// What a session token says about itself: the payload of a
// "header.payload.signature" token.
struct TokenClaims {
    qint64 exp = 0; // seconds since the epoch; 0 when absent or unreadable
    QString userId; // decimal digits of a positive id; empty when absent
};

TokenClaims parseTokenClaims(const QString &token);

// Removes the group "Auth" from the settings files that earlier versions
// kept under other organisation names. Files that do not exist stay absent.
void removeLegacyAuthSettings();

// "[AuthHandler][RecoveryDiagnostic]: " and the fields with "event" and
// "sessionGeneration" added, as one compact JSON line.
void logAuthRecovery(const QString &event, quint64 generation, QJsonObject fields);

// The first IPv4 address of an interface that is up, running and not
// loopback; "127.0.0.1" when there is none.
QString localIPv4ForHeader();

namespace VerificationCode {
enum class Flow; // authVerificationCode.h
enum class Step;
} // namespace VerificationCode

// The one panel session of the process: the token and the account it belongs
// to, the credentials kept for a silent re-login, the session generation that
// lets asynchronous work recognise stale results, and the account details.
//
// The token and the password are kept in the desktop's secret service; only
// when none is available do they stay in the owner-only settings file. The
// other credentials live in the settings group "Auth".
//
// Blocking requests wait in a nested event loop, so slots of this object can
// be called again while one of them waits. Every result is compared with the
// session generation before it is applied.
class AuthHandler : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isLoggedIn READ isLoggedIn NOTIFY isLoggedInChanged)
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY isLoadingChanged)
    Q_PROPERTY(bool isInitializing READ isInitializing NOTIFY isInitializingChanged)
    Q_PROPERTY(QString userId READ userId NOTIFY userIdChanged)
    Q_PROPERTY(QString userEmail READ userEmail NOTIFY userEmailChanged)
    Q_PROPERTY(QString userTelephone READ userTelephone NOTIFY userEmailChanged)
    Q_PROPERTY(double userBalance READ userBalance NOTIFY userBalanceChanged)
    Q_PROPERTY(double userGiftAmount READ userGiftAmount NOTIFY userGiftAmountChanged)
    Q_PROPERTY(QString userReferCode READ userReferCode NOTIFY userReferCodeChanged)
    Q_PROPERTY(bool phoneRegistrationEnabled READ phoneRegistrationEnabled NOTIFY
            registrationMethodsChanged)
    Q_PROPERTY(bool registrationMethodsLoaded READ registrationMethodsLoaded NOTIFY
            registrationMethodsChanged)
    Q_PROPERTY(
        RegistrationState registrationState READ registrationState NOTIFY registrationStateChanged)
    Q_PROPERTY(PasswordResetState passwordResetState READ passwordResetState NOTIFY
            passwordResetStateChanged)

public:
    enum class RegistrationState {
        Idle = 0,
        SendingCode = 1,
        CodeSent = 2,
        VerifyingCode = 3,
        CodeVerified = 4,
        Registering = 5,
        Completed = 6,
    };
    Q_ENUM(RegistrationState)

    enum class PasswordResetState {
        Idle = 0,
        SendingCode = 1,
        CodeSent = 2,
        VerifyingCode = 3,
        CodeVerified = 4,
        Resetting = 5,
        Completed = 6,
    };
    Q_ENUM(PasswordResetState)

    // Made on first use; lives until the process ends.
    static AuthHandler *instance();

    bool isLoggedIn() const { return !m_token.isEmpty(); }
    bool isLoading() const { return m_isLoading; }
    bool isInitializing() const { return m_isInitializing; }
    QString token() const { return m_token; }
    QString userId() const { return m_userId; }
    QString userEmail() const { return m_userEmail; }
    QString userTelephone() const { return m_userTelephone; }
    QString loginType() const { return m_loginType; }
    qint64 tokenExpiresAt() const { return m_tokenExpiresAt; }
    double userBalance() const { return m_userBalance; }
    double userGiftAmount() const { return m_userGiftAmount; }
    QString userReferCode() const { return m_userReferCode; }
    bool phoneRegistrationEnabled() const { return m_phoneRegistrationEnabled; }
    bool registrationMethodsLoaded() const { return m_registrationMethodsLoaded; }
    RegistrationState registrationState() const { return m_registrationState; }
    PasswordResetState passwordResetState() const { return m_passwordResetState; }

    // Takes a new token with the account id and expiry of its claims. Emits
    // nothing; callers announce the change with notifyAccountChanged.
    void setAuthToken(const QString &token);
    void saveCredentials();
    // Raises the session generation and reads the stored session.
    void loadCredentials();
    void clearCredentials();
    // Announces an account change, stopping once the generation moves on.
    void notifyAccountChanged(quint64 generation, bool userIdChanged);
    // The panel accepted these credentials and answered with `token`: takes
    // the account as the signed-in session, saves it and announces it.
    void adoptAccount(quint64 generation, const QString &token, bool telephone,
        const QString &identifier, const QString &password);

    // Silent sign-in with the stored credentials; single-flight, and at most
    // one attempt per 15 s within a session generation.
    bool reauthenticateWithSavedCredentials();
    // Signs out because the stored credentials are missing or refused.
    void expireSession(const QString &reason);
    bool validateCurrentToken(bool *authFailure);

    // Asks the panel for the account details without waiting. With
    // `mayRecover`, a refused token leads to one silent sign-in and one more
    // request.
    void refreshUserInfoAsync(bool mayRecover);
    void recoverAndRefreshUserInfo(const QString &refusedToken);
    void applyUserInfo(const API::UserInfo &info);

public slots:
    bool login(const QString &email, const QString &password);
    bool loginWithPhonePassword(const QString &telephone, const QString &password);
    bool loginWithPhoneCode(const QString &telephone, const QString &password, const QString &code);
    void logout();

    // Registration (authRegistration.cpp), password reset
    // (authPasswordReset.cpp), sign-in codes (authPhoneCode.cpp) and the
    // registration methods (authRegistrationMethods.cpp).
    void requestPhoneLoginCode(const QString &telephone, const QString &password);
    void sendPhoneLoginVerificationCode(const QString &telephone);
    void sendVerificationCode(const QString &email);
    void sendPhoneVerificationCode(const QString &telephone);
    void verifyCode(const QString &email, const QString &code);
    void verifyPhoneCode(const QString &telephone, const QString &code);
    void registerAccount(const QString &email, const QString &password, const QString &inviteCode);
    void registerAccount(const QString &email, const QString &password);
    void registerPhoneAccount(
        const QString &telephone, const QString &password, const QString &inviteCode);
    void registerPhoneAccount(const QString &telephone, const QString &password);
    void resetRegistrationState();
    void sendPasswordResetCode(const QString &email);
    void sendPhonePasswordResetCode(const QString &telephone);
    void verifyPasswordResetCode(const QString &email, const QString &code);
    void verifyPhonePasswordResetCode(const QString &telephone, const QString &code);
    void resetPassword(const QString &email, const QString &password);
    void resetPhonePassword(const QString &telephone, const QString &password);
    void resetPasswordResetState();
    void ensureRegistrationMethodsLoaded();

    void initializeSession();
    bool validateToken();
    void refreshUserInfo();
    // True when `token` may now be used in place of `failedToken`. False while
    // another recovery runs (isRecoveringSession() then tells, and
    // authRecoveryFinished follows), when throttled, or when it failed.
    bool recoverFromAuthFailure(const QString &failedToken);
    bool recoverFromAuthFailure();
    bool isRecoveringSession() const { return m_recoveringSession; }
    QString authRecoveryError() const;
    qulonglong sessionGeneration() const { return m_sessionGeneration; }

signals:
    void isLoggedInChanged();
    void isLoadingChanged();
    void isInitializingChanged();
    void userIdChanged();
    void userEmailChanged();
    void registrationStateChanged();
    void loginFailed(const QString &error);
    void loginSucceeded();
    void phoneLoginCodeSent();
    void phoneLoginCodeFailed(const QString &error);
    void verificationCodeSent();
    void verificationCodeFailed(const QString &error);
    void codeVerified();
    void codeVerificationFailed(const QString &error);
    void registrationSucceeded();
    void registrationFailed(const QString &error);
    void sessionRestored();
    void sessionExpired();
    void sessionGenerationChanged();
    void authRecoveryFinished(bool recovered);
    void tokenValidationFailed(const QString &error);
    void userBalanceChanged();
    void userGiftAmountChanged();
    void userReferCodeChanged();
    void passwordResetStateChanged();
    void passwordResetCodeSent();
    void passwordResetCodeFailed(const QString &error);
    void passwordResetCodeVerified();
    void passwordResetCodeVerificationFailed(const QString &error);
    void passwordResetSucceeded();
    void passwordResetFailed(const QString &error);
    void registrationMethodsChanged();

protected:
    // Only instance() and tests (as a fresh start of the client) build one.
    AuthHandler();

private:
    enum class LoginKind { Email, Telephone };

    bool isCurrent(quint64 generation) const { return m_sessionGeneration == generation; }
    bool tokenLocallyExpired() const;
    quint64 startNewGeneration();
    bool signIn(
        LoginKind kind, const QString &identifier, const QString &password, const QString &code);

    // The code request and code check shared by registration, password reset
    // and the phone sign-in (authVerificationCode.cpp). The flow names the
    // state that moves, the accepted code kept and the signals emitted.
    void requestVerificationCode(
        VerificationCode::Flow flow, const QString &url, const QJsonObject &body);
    void checkVerificationCode(
        VerificationCode::Flow flow, const QJsonObject &body, const QString &code);
    void setCodeStep(VerificationCode::Flow flow, VerificationCode::Step step);
    void setLoading(bool loading);
    void registerWith(LoginKind kind, const QString &identifier, const QString &password,
        const QString &inviteCode);
    void abandonRegistration();
    void resetWith(LoginKind kind, const QString &identifier, const QString &password);
    // Takes the phone-registration switch stored by an earlier run.
    void loadCachedRegistrationMethods();

    // Records a secret in the settings file under a new entry of the secret
    // service and writes it there in the background; when the service does
    // not take it, the value itself goes into the (owner-only) file. Entries
    // of earlier values are removed.
    void storeSecret(const QString &key, const QString &value, QSettings &settings);
    // Removes, in the background, every entry known to hold the secret.
    void forgetSecret(const QString &key);
    // The stored secret: the file's value, else the entry the file names
    // (empty when the service has none), else empty; nothing when the
    // service did not answer.
    std::optional<QString> loadSecret(
        const QString &key, const QString &fileValue, const QString &entry);

    QString m_token;
    QString m_userId;
    QString m_userEmail;
    QString m_loginType;
    QString m_userTelephone;
    QString m_password;
    // A secret of the stored session (token or password) could not be read
    // because the secret service did not answer; until a new token or a
    // sign-out, missing credentials do not end the stored session.
    bool m_storedSecretsUnreadable = false;
    qint64 m_tokenExpiresAt = 0;
    quint64 m_sessionGeneration = 0;
    bool m_recoveringSession = false;
    QString m_authRecoveryError;
    QElapsedTimer m_recoveryTimer;
    quint64 m_recoveryGeneration = 0;
    QString m_recoveryFromToken;
    bool m_isLoading = false;
    bool m_isInitializing = false;
    bool m_userInfoRequestActive = false;
    quint64 m_userInfoRequestGeneration = 0;
    bool m_registrationMethodsLoaded = false;
    bool m_registrationMethodsLoading = false;
    bool m_phoneRegistrationEnabled = false;
    QString m_userInfoRequestToken;
    RegistrationState m_registrationState = RegistrationState::Idle;
    double m_userBalance = 0;
    double m_userGiftAmount = 0;
    QString m_userReferCode;
    QString m_registrationCode;
    PasswordResetState m_passwordResetState = PasswordResetState::Idle;
    QString m_passwordResetCode;
    // Raised by every save and clear of the stored credentials; a load that
    // waited for the secret service is dropped when one ran meanwhile.
    quint64 m_credentialWrites = 0;
    // Per secret, the entries of the secret service that may hold it.
    QHash<QString, QStringList> m_secretEntries;
};
