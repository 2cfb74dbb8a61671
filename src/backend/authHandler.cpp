/*
 * Keeps the app's panel session. It signs in by e-mail or telephone, stores the session in the
 * settings file and the secret service, and restores it on start. When the panel refuses the
 * token, it signs in again silently with the stored password. Every change of session bumps
 * m_sessionGeneration, and methods that emit signals or wait in a nested event loop check
 * isCurrent(generation) afterwards, so work of a replaced session stops. Credentials flow from
 * signIn through adoptAccount, setAuthToken and saveCredentials; validateToken and refreshUserInfo
 * lead through recoverFromAuthFailure to reauthenticateWithSavedCredentials, which ends in
 * expireSession and logout when the panel rejects the stored credentials.
 */
#include "backend/authHandler.h"

#include "appSettings.h"
#include "backend/apiResponse.h"
#include "backend/apiTransport.h"
#include "backend/authRequests.h"
#include "backend/secretStore.h"
#include "buildConfig.h"
#include "logger/logRedaction.h"
#include "logger/logStream.h"
#include "network/apiPaths.h"
#include "network/networkError.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QJsonDocument>
#include <QNetworkInterface>
#include <QRegularExpression>
#include <QSettings>
#include <QUuid>

#include <cmath>

namespace {

// Settings group of the stored session and its keys.
const QString kAuthGroup = QStringLiteral("Auth");
// The token and password are written under these keys only as the fallback when no secret service
// takes them.
const QString kTokenKey = QStringLiteral("token");
const QString kEmailKey = QStringLiteral("email");
const QString kLoginTypeKey = QStringLiteral("loginType");
const QString kTelephoneKey = QStringLiteral("telephone");
const QString kPasswordKey = QStringLiteral("password");
const QString kTokenExpiresAtKey = QStringLiteral("tokenExpiresAt");
// The entry of the secret service that holds a secret: the key above followed
// by this suffix, valued with the entry's own name. The service is asked only
// for the entry the file names, so an entry that a failed removal left behind
// is never read again.
const QString kSecretEntrySuffix = QStringLiteral("Entry");

using AuthRequests::kLoginTypeEmail;
using AuthRequests::kLoginTypeMobile;
using AuthRequests::kTelephoneAreaCode;
using AuthRequests::kTelephoneLabelPrefix;

const QString kRecoveryUnavailableText =
    QStringLiteral("Session verification temporarily unavailable. Please try again.");
const QString kAuthExpiredText = QStringLiteral("Authentication expired, please log in again");
const QString kLoginFailedText = QStringLiteral("Login failed.");

// One silent sign-in per this many milliseconds within a session generation.
constexpr qint64 kRecoveryCooldownMs = 15000;
// Panel messages and error texts in diagnostic lines are cut to this length.
constexpr int kDiagnosticTextLimit = 1024;

const QString kRecoveryStarted = QStringLiteral("recovery_started");
const QString kRecoverySucceeded = QStringLiteral("recovery_succeeded");
const QString kRecoveryFailed = QStringLiteral("recovery_failed");
const QString kRecoveryDiscarded = QStringLiteral("recovery_discarded");
const QString kSessionExpiredEvent = QStringLiteral("session_expired");
const QString kTokenValidationFailedEvent = QStringLiteral("token_validation_failed");
const QString kUserInfoFailedEvent = QStringLiteral("user_info_failed");

// The HTTP statuses that count as a refusal of the session; every other network failure counts as
// inconclusive.
bool refusesSession(int httpStatus)
{
    return httpStatus == 401 || httpStatus == 403;
}

QString settingsKey(const QString &key)
{
    // For example, "Auth/token".
    return kAuthGroup + u'/' + key;
}

QString entrySettingsKey(const QString &key)
{
    // For example, "Auth/tokenEntry": the file key that holds the name of the token's secret
    // entry.
    return settingsKey(key + kSecretEntrySuffix);
}

// Name of an entry in the secret service: the settings file's path (so that
// clients with different settings files never share secrets), the key and a
// name of its own for every value written.
QString secretEntryName(const QString &key, const QString &entry)
{
    return appSettings().fileName() + u'#' + settingsKey(key) + u'#' + entry;
}

QString newSecretEntry()
{
    // A fresh UUID for each write, so every stored value has its own entry and an older callback
    // can tell that it was superseded.
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

QString describeExpiry(qint64 expiresAt)
{
    // Zero or less means no known expiry.
    if (expiresAt <= 0)
        return QStringLiteral("(unknown)");
    return QDateTime::fromSecsSinceEpoch(expiresAt).toString(Qt::ISODate);
}

NetworkRequest signInRequest(bool telephone, const QJsonObject &body)
{
    NetworkRequest request =
        AuthRequests::jsonPost(telephone ? apiLoginTelephoneUrl : apiLoginUrl, body);
    AuthRequests::addSignInHeaders(request, telephone);
    return request;
}

NetworkRequest userInfoRequest(const QString &token)
{
    NetworkRequest request;
    request.method = "GET";
    request.url = QUrl(apiUserInfoUrl);
    request.headers.insert("Authorization", token.toUtf8());
    // Fifteen seconds for the whole transfer, as for the announcement lists.
    request.transferTimeoutMs = 15000;
    request.attemptTimeoutMs = 0;
    return request;
}

QJsonObject backendFields(const QJsonObject &answer)
{
    // apiResponseCode gives -1 when the code is missing or not a whole 32-bit number, so such
    // answers log -1.
    return QJsonObject {
        {QStringLiteral("backendCode"), apiResponseCode(answer)},
        {QStringLiteral("backendMessage"),
            answer.value(QStringLiteral("msg")).toString().left(kDiagnosticTextLimit)},
    };
}

QJsonObject networkErrorFields(const NetworkError &error)
{
    // A network error says nothing about whether the token or password is good, hence
    // "inconclusive".
    return QJsonObject {
        {QStringLiteral("outcome"), QStringLiteral("inconclusive")},
        {QStringLiteral("httpStatus"), error.httpStatus},
        {QStringLiteral("qtErrorCode"), error.qtErrorCode},
        {QStringLiteral("error"), QString::fromUtf8(error.message).left(kDiagnosticTextLimit)},
    };
}

// Tokens and passwords never reach a log line in the clear.
void registerSecrets(const QString &token, const QString &password)
{
    registerSensitiveValues(QJsonObject {{kTokenKey, token}, {kPasswordKey, password}});
}

// Nor do the e-mail address and telephone number that name the account's
// holder, wherever they travel (the support chat's link carries them, and
// Qt logs a link it cannot open).
void registerAccountIdentity(const QString &email, const QString &telephone)
{
    registerSensitiveText(email);
    registerSensitiveText(telephone);
}

} // namespace

TokenClaims parseTokenClaims(const QString &token)
{
    // Matches both "UserId": 123 and "UserId": "123"; capture 1 holds the quoted digits, capture 2
    // the bare ones.
    static const QRegularExpression userIdPattern(
        QStringLiteral(R"re("UserId"\s*:\s*(?:"([0-9]+)"|([0-9]+)))re"));

    // The token is split at dots and the second part decoded; with fewer than two parts the
    // default claims come back.
    const QStringList parts = token.split(u'.', Qt::KeepEmptyParts);
    if (parts.size() < 2)
        return {};
    QByteArray encoded = parts.at(1).toUtf8();
    // Base64url tokens usually drop their padding; for example, a 22-character part gets two '='
    // to reach 24 before decoding.
    while (encoded.size() % 4 != 0)
        encoded.append('=');
    const QByteArray payload = QByteArray::fromBase64(encoded, QByteArray::Base64UrlEncoding);
    const QJsonDocument document = QJsonDocument::fromJson(payload);
    if (!document.isObject())
        return {};

    TokenClaims claims;
    const QJsonValue exp = document.object().value(QStringLiteral("exp"));
    if (exp.isDouble()) {
        // Whole seconds; a value outside the 64-bit range has none.
        const double seconds = std::trunc(exp.toDouble());
        // 9.2e18 stays below 2^63, so the cast is defined. For example, 1.7e9 becomes 1700000000,
        // while NaN or 1e19 leaves exp unset.
        if (std::isfinite(seconds) && std::fabs(seconds) < 9.2e18)
            claims.exp = static_cast<qint64>(seconds);
    } else if (exp.isString()) {
        bool ok = false;
        const qint64 seconds = exp.toString().toLongLong(&ok, 10);
        // A string that is not a decimal number gives 0, which tokenLocallyExpired treats as no
        // known expiry.
        claims.exp = ok ? seconds : 0;
    }

    // The id is taken from the text, not the parsed value: a number beyond
    // what a double holds exactly must keep every digit.
    const QRegularExpressionMatch match = userIdPattern.match(QString::fromUtf8(payload));
    if (match.hasMatch()) {
        const QString digits = match.captured(1).isEmpty() ? match.captured(2) : match.captured(1);
        bool ok = false;
        const qint64 id = digits.toLongLong(&ok, 10);
        // Zero, or digits too long for 64 bits, leave the id empty; QString::number reformats, so
        // "007" becomes "7".
        if (ok && id > 0)
            claims.userId = QString::number(id);
    }
    return claims;
}

void removeLegacyAuthSettings()
{
    const QString application = QCoreApplication::applicationName();
    if (application.isEmpty())
        return;
    // The candidates are the organization domain and the package id; the organization name itself,
    // empty names and duplicates are dropped.
    QStringList names = {QCoreApplication::organizationDomain(), BuildConfig::packageId()};
    names.removeAll(QCoreApplication::organizationName());
    names.removeAll(QString());
    names.removeDuplicates();
    for (const QString &organization : std::as_const(names)) {
        QSettings legacy(QSettings::IniFormat, QSettings::UserScope, organization, application);
        if (!QFile::exists(legacy.fileName()))
            continue;
        legacy.remove(kAuthGroup);
        legacy.sync();
    }
}

void logAuthRecovery(const QString &event, quint64 generation, QJsonObject fields)
{
    fields.insert(QStringLiteral("event"), event);
    // The generation is logged as a string, since a quint64 need not fit a JSON number exactly.
    fields.insert(QStringLiteral("sessionGeneration"), QString::number(generation));
    Logger() << "[AuthHandler][RecoveryDiagnostic]: "
             << QString::fromUtf8(QJsonDocument(fields).toJson(QJsonDocument::Compact));
}

QString localIPv4ForHeader()
{
    const QList<QNetworkInterface> interfaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface &interface : interfaces) {
        const QNetworkInterface::InterfaceFlags flags = interface.flags();
        if (!flags.testFlag(QNetworkInterface::IsUp)
            || !flags.testFlag(QNetworkInterface::IsRunning)
            || flags.testFlag(QNetworkInterface::IsLoopBack))
            continue;
        const QList<QNetworkAddressEntry> entries = interface.addressEntries();
        for (const QNetworkAddressEntry &entry : entries) {
            if (entry.ip().protocol() == QAbstractSocket::IPv4Protocol)
                return entry.ip().toString();
        }
    }
    return QStringLiteral("127.0.0.1");
}

AuthHandler *AuthHandler::instance()
{
    // A function-local static: one handler per process, built on first use.
    static AuthHandler handler;
    return &handler;
}

AuthHandler::AuthHandler() : m_loginType(kLoginTypeEmail)
{
    loadCachedRegistrationMethods();
}

QString AuthHandler::authRecoveryError() const
{
    // An empty error means none was recorded, so the generic "temporarily unavailable" text stands
    // in.
    return m_authRecoveryError.isEmpty() ? kRecoveryUnavailableText : m_authRecoveryError;
}

bool AuthHandler::tokenLocallyExpired() const
{
    // An expiry of 0 or less never counts as expired. For example, with exp 1000 the token is
    // expired from second 1000 on.
    return m_tokenExpiresAt > 0 && QDateTime::currentSecsSinceEpoch() >= m_tokenExpiresAt;
}

quint64 AuthHandler::startNewGeneration()
{
    // Each call ends every earlier generation; callers keep the returned value and compare it
    // after each emit or wait.
    return ++m_sessionGeneration;
}

void AuthHandler::adoptAccount(quint64 generation, const QString &token, bool telephone,
    const QString &identifier, const QString &password)
{
    // Compared after setAuthToken, which takes the new id from the token's claims.
    const QString previousUserId = m_userId;
    setAuthToken(token);
    if (telephone) {
        // A telephone account shows its number with the label prefix as its "email", and
        // saveCredentials stores it that way too.
        m_userEmail = kTelephoneLabelPrefix + identifier;
        m_loginType = kLoginTypeMobile;
        m_userTelephone = identifier;
    } else {
        m_userEmail = identifier;
        m_loginType = kLoginTypeEmail;
        m_userTelephone.clear();
    }
    registerAccountIdentity(m_userEmail, m_userTelephone);
    m_password = password;
    saveCredentials();
    // userIdChanged is emitted only when the new token names another id.
    notifyAccountChanged(generation, m_userId != previousUserId);
}

void AuthHandler::setAuthToken(const QString &token)
{
    const TokenClaims claims = parseTokenClaims(token);
    // Another account's figures are reset before its id is stored, so the new account never shows
    // the old balance; the signals follow from notifyAccountChanged.
    if (claims.userId != m_userId) {
        m_userBalance = 0;
        m_userGiftAmount = 0;
        m_userReferCode.clear();
    }
    // Registered for redaction before it is kept or logged anywhere.
    registerSecrets(token, QString());
    m_token = token;
    // A token set here is known, so the session no longer counts as one whose stored secrets were
    // unreadable.
    m_storedSecretsUnreadable = false;
    m_tokenExpiresAt = claims.exp;
    m_userId = claims.userId;
    m_authRecoveryError.clear();
    AppDebugStream() << "[AuthHandler] Auth token expiry: " << describeExpiry(m_tokenExpiresAt);
}

void AuthHandler::forgetSecret(const QString &key)
{
    // Removals go on in the background; one that fails leaves an entry that
    // no settings file names any more.
    const QStringList entries = m_secretEntries.take(key);
    for (const QString &name : entries)
        SecretStore::removeLater(name);
}

void AuthHandler::storeSecret(const QString &key, const QString &value, QSettings &settings)
{
    // The old entries are queued for removal and both file keys cleared before anything new is
    // written, so the file never names two values.
    forgetSecret(key);
    settings.remove(settingsKey(key));
    settings.remove(entrySettingsKey(key));
    // An empty value, as after a sign-in by code, leaves nothing stored under that key.
    if (value.isEmpty())
        return;
    const QString entry = newSecretEntry();
    const QString name = secretEntryName(key, entry);
    m_secretEntries[key] = QStringList {name};
    settings.setValue(entrySettingsKey(key), entry);
    // The file tells whether this is still the value of the stored session:
    // a later save names another entry, a sign-out none. Only then does the
    // value fall back to the owner-only file when no secret service takes
    // it, even once this object is gone.
    SecretStore::writeLater(name, value, nullptr, [key, entry, value](SecretStore::Result result) {
        if (result == SecretStore::Result::Done)
            return;
        QSettings fallback = appSettings();
        // A later save changed the entry name, or clearCredentials removed the group: the value is
        // stale and must not reach the file.
        if (fallback.value(entrySettingsKey(key)).toString() != entry)
            return;
        fallback.setValue(settingsKey(key), value);
        // Removing the entry key leaves the value itself in the file, which loadSecret reads as
        // the file value on the next load.
        fallback.remove(entrySettingsKey(key));
        fallback.sync();
        AppDebugStream() << "[AuthHandler] Secret service unavailable; secret kept in the file";
    });
}

void AuthHandler::saveCredentials()
{
    removeLegacyAuthSettings();
    // Counts each write, so a loadCredentials waiting on the secret service can tell that it was
    // overtaken.
    ++m_credentialWrites;
    QSettings settings = appSettings();
    AppDebugStream() << "[AuthHandler] Saving credentials to: " << settings.fileName();
    settings.setValue(settingsKey(kEmailKey), m_userEmail);
    settings.setValue(settingsKey(kLoginTypeKey), m_loginType);
    if (m_userTelephone.isEmpty())
        settings.remove(settingsKey(kTelephoneKey));
    else
        settings.setValue(settingsKey(kTelephoneKey), m_userTelephone);
    settings.setValue(settingsKey(kTokenExpiresAtKey), m_tokenExpiresAt);
    // The secret service takes the secrets in the background: neither the
    // sign-in nor anything after it waits for it.
    storeSecret(kTokenKey, m_token, settings);
    storeSecret(kPasswordKey, m_password, settings);
    // The file keys are written at once; the secrets follow whenever the service answers.
    settings.sync();
    AppDebugStream() << "[AuthHandler] Credentials saved, status: " << int(settings.status());
}

std::optional<QString> AuthHandler::loadSecret(
    const QString &key, const QString &fileValue, const QString &entry)
{
    // A value in the file is kept there only while no secret service took
    // it (or by an older version): move it over in the background, and use
    // it meanwhile. The file keeps it until the service has it.
    if (!fileValue.isEmpty()) {
        if (!entry.isEmpty()) {
            // An entry named beside a file value belongs to a write that fell back to the file. It
            // is queued with the others, and its name is removed from the file.
            m_secretEntries[key].append(secretEntryName(key, entry));
            QSettings settings = appSettings();
            settings.remove(entrySettingsKey(key));
            settings.sync();
        }
        // Drops this entry name and any earlier ones before the new entry replaces them.
        forgetSecret(key);
        const QString moved = newSecretEntry();
        const QString name = secretEntryName(key, moved);
        m_secretEntries[key] = QStringList {name};
        SecretStore::writeLater(
            name, fileValue, nullptr, [key, fileValue, moved](SecretStore::Result result) {
                if (result != SecretStore::Result::Done)
                    return;
                QSettings settings = appSettings();
                // Unless a save or sign-out took over meanwhile.
                if (settings.value(settingsKey(key)).toString() != fileValue
                    || settings.contains(entrySettingsKey(key)))
                    return;
                settings.remove(settingsKey(key));
                settings.setValue(entrySettingsKey(key), moved);
                settings.sync();
                AppDebugStream() << "[AuthHandler] Moved a stored secret into the secret service";
            });
        // The file value is used at once; moving it into the service delays nothing.
        return fileValue;
    }
    // Neither a file value nor an entry: nothing is stored, which reads as empty rather than
    // unknown.
    if (entry.isEmpty())
        return QString();
    const QString name = secretEntryName(key, entry);
    m_secretEntries[key] = QStringList {name};
    QString value;
    // Done and NotFound settle the value; Unavailable falls through to nullopt, meaning the value
    // is unknown.
    switch (SecretStore::read(name, &value)) {
    case SecretStore::Result::Done:
        return value;
    case SecretStore::Result::NotFound:
        return QString();
    case SecretStore::Result::Unavailable:
        break;
    }
    return std::nullopt;
}

void AuthHandler::loadCredentials()
{
    const quint64 generation = startNewGeneration();
    // Taken before the reads, so a save or clear during the secret-service wait shows up as a
    // different count.
    const quint64 write = ++m_credentialWrites;

    QString email;
    QString loginType;
    QString telephone;
    QString fileToken;
    QString filePassword;
    QString tokenEntry;
    QString passwordEntry;
    qint64 expiresAt = 0;
    {
        QSettings settings = appSettings();
        AppDebugStream() << "[AuthHandler] Loading credentials from: " << settings.fileName();
        email = settings.value(settingsKey(kEmailKey)).toString();
        // A missing login type reads as e-mail.
        loginType = settings.value(settingsKey(kLoginTypeKey), kLoginTypeEmail).toString();
        telephone = settings.value(settingsKey(kTelephoneKey)).toString();
        fileToken = settings.value(settingsKey(kTokenKey)).toString();
        filePassword = settings.value(settingsKey(kPasswordKey)).toString();
        tokenEntry = settings.value(entrySettingsKey(kTokenKey)).toString();
        passwordEntry = settings.value(entrySettingsKey(kPasswordKey)).toString();
        expiresAt = settings.value(settingsKey(kTokenExpiresAtKey), 0).toLongLong();
    }
    // Only the secrets that the file names are read. A service that did not
    // answer for the token is not asked, nor waited for, a second time.
    const std::optional<QString> token = loadSecret(kTokenKey, fileToken, tokenEntry);
    // When the token could not be read, the password is not asked for and stays nullopt too, so
    // both count as unreadable.
    const std::optional<QString> password =
        token ? loadSecret(kPasswordKey, filePassword, passwordEntry) : std::nullopt;

    // The secret service answers through the event loop; a sign-in or
    // sign-out that ran meanwhile owns the session now.
    if (!isCurrent(generation) || m_credentialWrites != write) {
        AppDebugStream() << "[AuthHandler] Stored credentials superseded while loading";
        emit sessionGenerationChanged();
        return;
    }

    // Any secret that could not be read is unknown, not empty: what is
    // stored must outlive a passing fault of the service.
    m_storedSecretsUnreadable = !token || !password;
    m_token = token.value_or(QString());
    m_password = password.value_or(QString());
    registerSecrets(m_token, m_password);
    m_userEmail = email;
    m_loginType = loginType;
    m_userTelephone = telephone;
    registerAccountIdentity(m_userEmail, m_userTelephone);
    m_tokenExpiresAt = expiresAt;
    if (!m_token.isEmpty()) {
        const TokenClaims claims = parseTokenClaims(m_token);
        // The stored expiry wins; a missing or zero one falls back to the token's exp claim.
        if (m_tokenExpiresAt < 1)
            m_tokenExpiresAt = claims.exp;
        m_userId = claims.userId;
    } else {
        m_userId.clear();
    }
    AppDebugStream() << "[AuthHandler] Token loaded: " << (m_token.isEmpty() ? "empty" : "exists");
    emit sessionGenerationChanged();
}

void AuthHandler::clearCredentials()
{
    // Bumps the write count, so a load in progress gives way.
    ++m_credentialWrites;
    {
        QSettings settings = appSettings();
        AppDebugStream() << "[AuthHandler] Clearing credentials";
        settings.remove(kAuthGroup);
        settings.sync();
    }
    // The entries are forgotten after the group is gone, so storeSecret's fallback callback finds
    // no entry key and writes nothing back.
    for (const QString &key : {kTokenKey, kPasswordKey})
        forgetSecret(key);
    removeLegacyAuthSettings();
}

void AuthHandler::notifyAccountChanged(quint64 generation, bool userIdChanged)
{
    // Emits only while the generation is current, and stops as soon as a slot starts another, so a
    // newer session's listeners never see this session's signals.
    if (!isCurrent(generation))
        return;
    if (userIdChanged) {
        emit this->userIdChanged();
        if (!isCurrent(generation))
            return;
    }
    // Balance, gift amount and refer code are announced with the account, since setAuthToken or
    // logout may have reset them.
    const std::initializer_list<void (AuthHandler::*)()> announcements = {
        &AuthHandler::isLoggedInChanged,
        &AuthHandler::userEmailChanged,
        &AuthHandler::userBalanceChanged,
        &AuthHandler::userGiftAmountChanged,
        &AuthHandler::userReferCodeChanged,
    };
    for (const auto announce : announcements) {
        (this->*announce)();
        if (!isCurrent(generation))
            return;
    }
}

bool AuthHandler::login(const QString &email, const QString &password)
{
    return signIn(LoginKind::Email, email, password, QString());
}

bool AuthHandler::loginWithPhonePassword(const QString &telephone, const QString &password)
{
    // A telephone sign-in by password is a code sign-in with an empty code.
    return loginWithPhoneCode(telephone, password, QString());
}

bool AuthHandler::loginWithPhoneCode(
    const QString &telephone, const QString &password, const QString &code)
{
    return signIn(LoginKind::Telephone, telephone, password, code);
}

bool AuthHandler::signIn(
    LoginKind kind, const QString &identifier, const QString &password, const QString &code)
{
    // A new generation at the start cancels any earlier sign-in, recovery or fetch still waiting.
    const quint64 generation = startNewGeneration();
    emit sessionGenerationChanged();
    if (!isCurrent(generation))
        return false;
    m_isLoading = true;
    emit isLoadingChanged();
    if (!isCurrent(generation))
        return false;

    const bool telephone = kind == LoginKind::Telephone;
    // The password is registered for redaction before it goes into the request body.
    registerSecrets(QString(), password);
    QJsonObject body;
    if (telephone) {
        body.insert(QStringLiteral("telephone"), identifier);
        body.insert(QStringLiteral("telephone_area_code"), kTelephoneAreaCode);
        body.insert(QStringLiteral("identifier"), identifier);
        // The code is always sent, empty for a password sign-in, while the password is sent only
        // when given.
        body.insert(QStringLiteral("telephone_code"), code);
        if (!password.isEmpty())
            body.insert(QStringLiteral("password"), password);
    } else {
        body.insert(QStringLiteral("email"), identifier);
        body.insert(QStringLiteral("identifier"), identifier);
        body.insert(QStringLiteral("password"), password);
    }

    QJsonObject answer;
    try {
        const NetworkResult result =
            ApiTransport::current().sendBlocking(signInRequest(telephone, body));
        // A sign-out or another sign-in during the wait owns the session now, so this one returns
        // without touching isLoading.
        if (!isCurrent(generation))
            return false;
        answer = result.json().object();
    } catch (const NetworkError &error) {
        if (isCurrent(generation)) {
            m_isLoading = false;
            emit isLoadingChanged();
        }
        if (isCurrent(generation))
            emit loginFailed(
                refusesSession(error.httpStatus) ? kRecoveryUnavailableText : error.userMessage());
        return false;
    }

    const API::AuthTokenResponse response = API::AuthTokenResponse::fromJson(answer);
    m_isLoading = false;
    emit isLoadingChanged();
    if (!isCurrent(generation))
        return false;

    // Both a success envelope and a non-empty token are needed; refusalText picks the panel's
    // message or the fallback.
    if (!isAuthResponseSuccess(answer) || response.token.isEmpty()) {
        emit loginFailed(AuthRequests::refusalText(response.msg, kLoginFailedText));
        return false;
    }

    // After a sign-in by code there is no password to keep.
    adoptAccount(generation, response.token, telephone, identifier, password);
    if (!isCurrent(generation))
        return false;
    emit loginSucceeded();
    return true;
}

void AuthHandler::logout()
{
    // Recorded before clearing, so userIdChanged fires only when an account was signed in.
    const bool hadUserId = !m_userId.isEmpty();
    const quint64 generation = startNewGeneration();
    m_token.clear();
    m_userId.clear();
    m_userEmail.clear();
    m_loginType = kLoginTypeEmail;
    m_userTelephone.clear();
    // A user-info request still outstanding is dropped later by its token and generation check.
    m_userInfoRequestActive = false;
    m_tokenExpiresAt = 0;
    m_userInfoRequestToken.clear();
    m_isLoading = false;
    m_userBalance = 0;
    m_userGiftAmount = 0;
    m_userReferCode.clear();
    m_password.clear();
    m_storedSecretsUnreadable = false;
    m_registrationState = RegistrationState::Idle;
    m_registrationCode.clear();

    // The stored session goes too, so the next start finds none.
    clearCredentials();

    emit sessionGenerationChanged();
    if (isCurrent(generation))
        emit isLoadingChanged();
    notifyAccountChanged(generation, hadUserId);
    if (isCurrent(generation))
        emit registrationStateChanged();
}

void AuthHandler::initializeSession()
{
    // Guards against re-entry from slots of isInitializingChanged or from the nested event loop of
    // the silent sign-in.
    if (m_isInitializing)
        return;
    AppDebugStream() << "[AuthHandler] initializeSession() called";
    m_isInitializing = true;
    emit isInitializingChanged();

    const QString previousUserId = m_userId;
    loadCredentials();
    AppDebugStream() << "[AuthHandler] Loaded token: "
                     << (m_token.isEmpty() ? "(empty)" : "(exists)");
    // A missing or expired token first tries a silent sign-in with the stored password, before the
    // session is reported.
    if (m_token.isEmpty() || tokenLocallyExpired()) {
        AppDebugStream() << "[AuthHandler] Cached session needs re-authentication";
        reauthenticateWithSavedCredentials();
    }
    if (m_token.isEmpty()) {
        // Signed out, whatever stays stored for a later start: the account
        // of a session that could not be restored is not shown.
        m_userEmail.clear();
        m_userTelephone.clear();
        m_loginType = kLoginTypeEmail;
        m_password.clear();
        m_tokenExpiresAt = 0;
    }

    m_isInitializing = false;
    // Read after loading and recovery, either of which may have started new generations.
    const quint64 generation = m_sessionGeneration;
    emit isInitializingChanged();
    notifyAccountChanged(generation, m_userId != previousUserId);
    if (!isCurrent(generation))
        return;
    // While the generation stays current, initialization ends with exactly one of sessionRestored
    // or sessionExpired.
    if (!m_token.isEmpty()) {
        AppDebugStream() << "[AuthHandler] Restoring cached session";
        emit sessionRestored();
    } else {
        emit sessionExpired();
    }
}

bool AuthHandler::validateToken()
{
    // An expired token is not sent to the panel; recovery signs in again directly.
    if (tokenLocallyExpired()) {
        AppDebugStream() << "[AuthHandler] validateToken: token expired";
        return recoverFromAuthFailure(m_token);
    }
    if (m_token.isEmpty()) {
        AppDebugStream() << "[AuthHandler] validateToken: token is empty";
        return false;
    }
    const QString token = m_token;
    const quint64 generation = m_sessionGeneration;
    bool authFailure = false;
    const bool valid = validateCurrentToken(&authFailure);
    if (!isCurrent(generation))
        return false;
    // Only a refusal leads to recovery; an inconclusive failure has already emitted
    // tokenValidationFailed.
    if (!valid && authFailure)
        return recoverFromAuthFailure(token);
    return valid;
}

bool AuthHandler::validateCurrentToken(bool *authFailure)
{
    *authFailure = false;
    const QString token = m_token;
    const quint64 generation = m_sessionGeneration;
    const NetworkRequest request = userInfoRequest(token);
    AppDebugStream() << "[AuthHandler] validateToken: calling " << request.url.toString();
    try {
        const NetworkResult result = ApiTransport::current().sendBlocking(request);
        // When the session changed during the wait, the answer is dropped without any signal.
        if (!isCurrent(generation) || m_token != token)
            return false;
        const QJsonObject answer = result.json().object();
        if (isAuthResponseSuccess(answer)) {
            if (answer.contains(QStringLiteral("data")))
                applyUserInfo(
                    API::UserInfo::fromJson(answer.value(QStringLiteral("data")).toObject()));
            // Slots of applyUserInfo's signals may replace the token, so the result is checked
            // again.
            return m_token == token;
        }
        const bool rejected = isAuthResponseExpired(answer);
        QJsonObject fields = backendFields(answer);
        fields.insert(QStringLiteral("outcome"),
            rejected ? QStringLiteral("token_rejected") : QStringLiteral("inconclusive"));
        logAuthRecovery(kTokenValidationFailedEvent, generation, fields);
        if (rejected)
            *authFailure = true;
        else
            emit tokenValidationFailed(kRecoveryUnavailableText);
        return false;
    } catch (const NetworkError &error) {
        if (!isCurrent(generation) || m_token != token)
            return false;
        AppDebugStream() << "[AuthHandler] validateToken error: " << error.what()
                         << " qtError: " << error.qtErrorCode
                         << " httpStatus: " << error.httpStatus;
        // A 401 or 403 is a refusal; other errors leave the token's status unknown.
        if (refusesSession(error.httpStatus))
            *authFailure = true;
        else
            emit tokenValidationFailed(QString::fromUtf8(error.message));
        return false;
    }
}

bool AuthHandler::recoverFromAuthFailure()
{
    // Without a particular refused token, the stored credentials are tried unless nothing is
    // stored at all.
    return recoverFromAuthFailure(QString());
}

bool AuthHandler::recoverFromAuthFailure(const QString &failedToken)
{
    if (!failedToken.isEmpty() && failedToken != m_token) {
        // The refused token was replaced already: judge the current one
        // without asking the panel.
        if (m_token.isEmpty() || tokenLocallyExpired())
            return false;
        const QString failedUserId = parseTokenClaims(failedToken).userId;
        // The same account already holds a newer token, so this failure is settled without a
        // request.
        if (!failedUserId.isEmpty() && failedUserId == m_userId)
            return true;
        // Otherwise true only if this generation's recovery started from exactly the refused
        // token, so the current token came from that recovery.
        return m_sessionGeneration == m_recoveryGeneration && failedToken == m_recoveryFromToken;
    }
    // Nothing to recover when no token and no account were ever known.
    if (failedToken.isEmpty() && m_token.isEmpty() && m_userEmail.isEmpty())
        return false;

    AppDebugStream() << "[AuthHandler] Recovering from auth failure with saved credentials";
    const quint64 generation = m_sessionGeneration;
    const bool recovered = reauthenticateWithSavedCredentials();
    // Also needs an unchanged generation and a token, since slots during the wait may have signed
    // out.
    return recovered && isCurrent(generation) && !m_token.isEmpty();
}

bool AuthHandler::reauthenticateWithSavedCredentials()
{
    // One recovery at a time, and none during an interactive sign-in.
    if (m_recoveringSession || m_isLoading)
        return false;
    // For example, an attempt ending at 0 ms blocks further ones until 15000 ms within the same
    // generation; a new generation is not held back.
    if (m_recoveryTimer.isValid() && m_sessionGeneration == m_recoveryGeneration
        && m_recoveryTimer.elapsed() < kRecoveryCooldownMs)
        return false;

    const bool mobile = m_loginType == kLoginTypeMobile;
    // Telephone or e-mail, by login type, and a password either way; sign-ins by code keep no
    // password, so they cannot be recovered.
    const bool credentialsPresent =
        !m_password.isEmpty() && !(mobile ? m_userTelephone : m_userEmail).isEmpty();
    if (!credentialsPresent && m_storedSecretsUnreadable) {
        // The secret service did not answer when the session was loaded, so
        // a token and password may well be stored: ending the session would
        // delete them for a passing fault. This run stays signed out; the
        // next start asks the service again.
        m_authRecoveryError = kRecoveryUnavailableText;
        AppDebugStream() << "[AuthHandler] Stored secrets unreadable; stored session kept";
        return false;
    }
    if (!credentialsPresent) {
        m_authRecoveryError = kAuthExpiredText;
        // With no token and no account there is no session to end.
        if (m_token.isEmpty() && m_userEmail.isEmpty())
            return false;
        expireSession(QStringLiteral("recovery_credentials_missing"));
        return false;
    }

    const quint64 generation = m_sessionGeneration;
    const QString snapshotToken = m_token;
    const QString snapshotUserId = m_userId;
    const QString snapshotLoginType = m_loginType;
    const QString snapshotEmail = m_userEmail;
    const QString snapshotTelephone = m_userTelephone;
    const QString snapshotPassword = m_password;
    // Captures by reference, so each call compares the live fields with the snapshot.
    const auto snapshotCurrent = [&] {
        return isCurrent(generation) && m_token == snapshotToken && m_loginType == snapshotLoginType
            && m_userEmail == snapshotEmail && m_userTelephone == snapshotTelephone;
    };

    m_recoveringSession = true;
    // Set before the request; success clears it, and a rejection replaces it with the expired
    // text.
    m_authRecoveryError = kRecoveryUnavailableText;
    m_recoveryGeneration = generation;
    // Lets recoverFromAuthFailure recognise later reports against the token that this recovery
    // replaced.
    m_recoveryFromToken = snapshotToken;
    m_recoveryTimer.start();

    QJsonObject body;
    if (mobile) {
        body.insert(QStringLiteral("telephone"), snapshotTelephone);
        body.insert(QStringLiteral("telephone_area_code"), kTelephoneAreaCode);
        body.insert(QStringLiteral("identifier"), snapshotTelephone);
    } else {
        body.insert(QStringLiteral("email"), snapshotEmail);
        body.insert(QStringLiteral("identifier"), snapshotEmail);
    }
    body.insert(QStringLiteral("password"), snapshotPassword);
    logAuthRecovery(kRecoveryStarted, generation,
        QJsonObject {
            {QStringLiteral("loginType"), snapshotLoginType},
            {QStringLiteral("userId"), snapshotUserId},
            {QStringLiteral("tokenLocallyExpired"), tokenLocallyExpired()},
        });

    bool recovered = false;
    try {
        const NetworkResult result =
            ApiTransport::current().sendBlocking(signInRequest(mobile, body));
        if (!snapshotCurrent()) {
            logAuthRecovery(kRecoveryDiscarded, generation,
                QJsonObject {{QStringLiteral("reason"), QStringLiteral("session_changed")}});
        } else {
            const QJsonDocument document = result.json();
            const QJsonObject answer = document.object();
            const QString newToken = API::AuthTokenResponse::fromJson(answer).token;
            const bool success = isAuthResponseSuccess(answer);
            if (document.isObject() && success && !newToken.isEmpty()) {
                const QString newUserId = parseTokenClaims(newToken).userId;
                // A token naming another account is not adopted: the session keeps its old token
                // and the failure counts as inconclusive.
                if (!snapshotUserId.isEmpty() && snapshotUserId != newUserId) {
                    logAuthRecovery(kRecoveryFailed, generation,
                        QJsonObject {
                            {QStringLiteral("outcome"), QStringLiteral("inconclusive")},
                            {QStringLiteral("reason"), QStringLiteral("account_mismatch")},
                        });
                    emit tokenValidationFailed(authRecoveryError());
                } else {
                    const QString previousUserId = m_userId;
                    setAuthToken(newToken);
                    // The new token is saved at once, so the next start uses it.
                    saveCredentials();
                    m_authRecoveryError.clear();
                    if (m_userId != previousUserId)
                        emit userIdChanged();
                    // Slots of userIdChanged may have changed the session; only a token that is
                    // still current counts as recovered.
                    if (isCurrent(generation) && m_token == newToken) {
                        recovered = true;
                        logAuthRecovery(kRecoverySucceeded, generation, {});
                    }
                }
            } else {
                const int code = apiResponseCode(answer);
                // Only these three panel codes reject the stored credentials and end the session;
                // any other failure keeps it for a later attempt.
                const bool rejected = code == 20002 || code == 20003 || code == 20004;
                QJsonObject fields = backendFields(answer);
                fields.insert(QStringLiteral("outcome"),
                    rejected ? QStringLiteral("credentials_rejected")
                             : QStringLiteral("inconclusive"));
                fields.insert(QStringLiteral("reason"),
                    !document.isObject() ? QStringLiteral("json_object_required")
                        : success        ? QStringLiteral("response_token_missing")
                                         : QStringLiteral("login_not_successful"));
                logAuthRecovery(kRecoveryFailed, generation, fields);
                if (rejected) {
                    m_authRecoveryError = kAuthExpiredText;
                    expireSession(QStringLiteral("saved_credentials_rejected"));
                } else {
                    emit tokenValidationFailed(authRecoveryError());
                }
            }
        }
    } catch (const NetworkError &error) {
        if (snapshotCurrent()) {
            logAuthRecovery(kRecoveryFailed, generation, networkErrorFields(error));
            emit tokenValidationFailed(authRecoveryError());
        } else {
            logAuthRecovery(kRecoveryDiscarded, generation,
                QJsonObject {{QStringLiteral("reason"), QStringLiteral("session_changed")}});
        }
    }

    // The cool-down counts from the end of the attempt.
    if (isCurrent(generation))
        m_recoveryTimer.start();
    m_recoveringSession = false;
    // Emitted on every path, whatever the result; recoverAndRefreshUserInfo may be waiting for it.
    emit authRecoveryFinished(recovered);
    return recovered;
}

void AuthHandler::expireSession(const QString &reason)
{
    logAuthRecovery(kSessionExpiredEvent, m_sessionGeneration,
        QJsonObject {{QStringLiteral("reason"), reason}});
    const quint64 generation = m_sessionGeneration;
    logout();
    // Logout bumps the generation exactly once. If a slot started another during it,
    // sessionExpired is not emitted for the stale session.
    if (m_sessionGeneration == generation + 1 && m_token.isEmpty())
        emit sessionExpired();
}

void AuthHandler::refreshUserInfo()
{
    if (tokenLocallyExpired()) {
        AppDebugStream() << "[AuthHandler] refreshUserInfo: token expired";
        // When recovery fails, no request is sent with the expired token.
        if (!recoverFromAuthFailure(m_token))
            return;
    }
    // Passing true lets a refusal in the answer lead to one recovery.
    refreshUserInfoAsync(true);
}

void AuthHandler::refreshUserInfoAsync(bool mayRecover)
{
    if (m_token.isEmpty())
        return;
    const QString token = m_token;
    const quint64 generation = m_sessionGeneration;
    // One request per token and generation at a time; a new session may start its own at once.
    if (m_userInfoRequestActive && m_userInfoRequestToken == token
        && m_userInfoRequestGeneration == generation)
        return;
    m_userInfoRequestActive = true;
    m_userInfoRequestToken = token;
    m_userInfoRequestGeneration = generation;

    const NetworkRequest request = userInfoRequest(token);
    AppDebugStream() << "[AuthHandler] refreshUserInfoAsync: calling " << request.url.toString();
    ApiTransport::current().send(request, this,
        [this, token, generation, mayRecover](const NetworkResult &result) {
            // The flag is cleared only if it still belongs to this request.
            if (m_userInfoRequestToken == token && m_userInfoRequestGeneration == generation) {
                m_userInfoRequestActive = false;
                m_userInfoRequestToken.clear();
            }
            if (!isCurrent(generation) || m_token != token || m_token.isEmpty())
                return;

            if (result.error) {
                const NetworkError &error = *result.error;
                AppDebugStream() << "[AuthHandler] refreshUserInfoAsync error: " << error.what()
                                 << " httpStatus: " << error.httpStatus;
                // Other errors are reported; a refusal leads to recovery once, and a refusal after
                // recovery is reported instead of looping.
                if (!refusesSession(error.httpStatus))
                    emit tokenValidationFailed(QString::fromUtf8(error.message));
                else if (mayRecover)
                    recoverAndRefreshUserInfo(token);
                else
                    emit tokenValidationFailed(kRecoveryUnavailableText);
                return;
            }

            const QJsonObject answer = result.json().object();
            if (isAuthResponseSuccess(answer)) {
                if (answer.contains(QStringLiteral("data")))
                    applyUserInfo(
                        API::UserInfo::fromJson(answer.value(QStringLiteral("data")).toObject()));
                return;
            }
            const bool rejected = isAuthResponseExpired(answer);
            QJsonObject fields = backendFields(answer);
            fields.insert(QStringLiteral("outcome"),
                rejected ? QStringLiteral("token_rejected") : QStringLiteral("inconclusive"));
            logAuthRecovery(kUserInfoFailedEvent, generation, fields);
            if (rejected && mayRecover)
                recoverAndRefreshUserInfo(token);
            else
                emit tokenValidationFailed(kRecoveryUnavailableText);
        },
        {});
}

void AuthHandler::recoverAndRefreshUserInfo(const QString &refusedToken)
{
    const quint64 generation = m_sessionGeneration;
    const bool recovered = recoverFromAuthFailure(refusedToken);
    if (!isCurrent(generation))
        return;
    // The recovery call returned false because another one was still running.
    if (isRecoveringSession()) {
        // A recovery further up the stack is still waiting for its answer:
        // retry once when it has ended well.
        connect(
            this, &AuthHandler::authRecoveryFinished, this,
            [this, generation](bool finishedWell) {
                if (finishedWell && isCurrent(generation))
                    refreshUserInfoAsync(false);
            },
            Qt::SingleShotConnection);
        return;
    }
    // The retry passes false, so a second refusal ends in tokenValidationFailed rather than
    // another recovery.
    if (recovered)
        refreshUserInfoAsync(false);
}

void AuthHandler::applyUserInfo(const API::UserInfo &info)
{
    const quint64 generation = m_sessionGeneration;
    // An id of 0 or less keeps the one taken from the token.
    const QString userId = info.id > 0 ? QString::number(info.id) : m_userId;
    // Money arrives in hundredths; for example, 1250 becomes 12.5.
    const double balance = info.balance / 100;
    const double giftAmount = info.gift_amount / 100;
    const bool userIdChanged = userId != m_userId;
    const bool referCodeChanged = info.refer_code != m_userReferCode;
    const double oldBalance = m_userBalance;
    const double oldGiftAmount = m_userGiftAmount;

    m_userId = userId;
    m_userBalance = balance;
    m_userGiftAmount = giftAmount;
    m_userReferCode = info.refer_code;

    // Each later signal is sent only while the generation stays current, as in
    // notifyAccountChanged.
    if (userIdChanged)
        emit this->userIdChanged();
    if (!isCurrent(generation))
        return;
    // Exact comparison: any change of the panel's figure is news.
    if (balance != oldBalance) {
        emit userBalanceChanged();
        if (!isCurrent(generation))
            return;
    }
    if (giftAmount != oldGiftAmount) {
        emit userGiftAmountChanged();
        if (!isCurrent(generation))
            return;
    }
    if (referCodeChanged)
        emit userReferCodeChanged();
}
