/*
 * Plays the account side of a panel on a TestPanel's routes. The constructor registers the
 * sign-in, account details and site configuration handlers, and serveAccountFlows adds the code,
 * registration and reset routes. Accounts live in m_accounts. Tokens are JWT-shaped strings signed
 * with HMAC-SHA256 under a key drawn per instance, and each is also recorded in m_issuedTokens, so
 * checkToken can tell forged, expired and revoked tokens apart. authorizedUser lets other route
 * handlers reuse the same token check and refusal, and the counters read the panel's per-path
 * request counts.
 */
#include "panelAccounts.h"

#include "panelForms.h"
#include "testPanel.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMessageAuthenticationCode>
#include <QRandomGenerator>

namespace {

const QByteArray kLoginPath = "/v1/auth/login";
const QByteArray kLoginTelephonePath = "/v1/auth/login/telephone";
const QByteArray kUserInfoPath = "/v1/public/user/info";
const QByteArray kSiteConfigPath = "/v1/common/site/config";

// Refusal codes returned by checkToken; 200 means the token is accepted.
constexpr int kMissingToken = 40002;
constexpr int kExpiredToken = 40003;
constexpr int kUnknownToken = 40004;
constexpr int kRevokedToken = 40005;

using PanelForms::envelope;

// The sign-in forms; a silent re-login by telephone sends no telephone_code,
// and a sign-in by code no password.
const PanelForms::Form kEmailSignInForm {
    {QStringLiteral("email"), QStringLiteral("identifier"), QStringLiteral("password")}, {}, {},
    "email"};
const PanelForms::Form kTelephoneSignInForm {
    {QStringLiteral("telephone"), QStringLiteral("telephone_area_code"),
        QStringLiteral("identifier")},
    {QStringLiteral("telephone_code"), QStringLiteral("password")}, {}, "mobile"};

// Codes 40002, 40003 and 40005 have their own messages. 40004, and any other code, falls through
// to "invalid token".
QJsonObject refusal(int code)
{
    switch (code) {
    case kMissingToken:
        return envelope(code, QStringLiteral("请先登录"));
    case kExpiredToken:
        return envelope(code, QStringLiteral("user token is expired"));
    case kRevokedToken:
        return envelope(code, QStringLiteral("token revoked"));
    default:
        return envelope(code, QStringLiteral("invalid token"));
    }
}

// URL-safe base64 without padding. checkToken compares signatures as text in this encoding, so
// issueToken and checkToken must both use it.
QByteArray base64Url(const QByteArray &bytes)
{
    return bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

} // namespace

PanelAccounts::PanelAccounts(TestPanel *panel, QObject *parent) : QObject(parent), m_panel(panel)
{
    // The key is the hex text of a random 64-bit number. Tokens signed by another PanelAccounts
    // instance, or by an earlier run, fail the signature check with 40004.
    m_signingKey = QByteArray::number(QRandomGenerator::global()->generate64(), 16);

    for (const bool telephone : {false, true}) {
        panel->setRouteHandler("POST", telephone ? kLoginTelephonePath : kLoginPath,
            [this, telephone](const PanelRequest &request) {
                const QString wrong = PanelForms::problem(
                    request, telephone ? kTelephoneSignInForm : kEmailSignInForm);
                if (!wrong.isEmpty())
                    return PanelForms::refusal(wrong);
                return PanelResponse::json(
                    signIn(QJsonDocument::fromJson(request.body).object(), telephone));
            });
    }
    serveAccountFlows();

    panel->setRouteHandler("GET", kUserInfoPath, [this](const PanelRequest &request) {
        qint64 userId = 0;
        const int code = checkToken(request.header("authorization"), &userId);
        // By default a refusal is an envelope sent with the panel's normal status;
        // m_refuseWithHttpStatus replaces that with an HTTP status.
        if (code != 200) {
            if (m_refuseWithHttpStatus != 0)
                return PanelResponse::json(refusal(code), m_refuseWithHttpStatus);
            return PanelResponse::json(refusal(code));
        }
        return PanelResponse::json(
            envelope(200, QStringLiteral("success"), userInfoData(account(userId))));
    });

    // mobile.enable is read from m_phoneRegistrationEnabled when each request arrives, so
    // setPhoneRegistrationEnabled affects later answers.
    panel->setRouteHandler("GET", kSiteConfigPath, [this](const PanelRequest &) {
        const QJsonObject data {
            {QStringLiteral("host"), m_panel->hostPort()},
            {QStringLiteral("site_name"), QStringLiteral("Korvanta Test Panel")},
            {QStringLiteral("site_desc"), QStringLiteral("A panel for tests")},
            {QStringLiteral("site_logo"), QString()},
            {QStringLiteral("keywords"), QString()},
            {QStringLiteral("custom_html"), QString()},
            {QStringLiteral("custom_data"), QStringLiteral("{}")},
            {QStringLiteral("currency"),
                QJsonObject {{QStringLiteral("currency_unit"), QStringLiteral("CNY")},
                    {QStringLiteral("currency_symbol"), QStringLiteral("¥")}}},
            {QStringLiteral("auth"),
                QJsonObject {
                    {QStringLiteral("email"), QJsonObject {{QStringLiteral("enable"), true}}},
                    {QStringLiteral("mobile"),
                        QJsonObject {{QStringLiteral("enable"), m_phoneRegistrationEnabled}}},
                }},
        };
        return PanelResponse::json(envelope(200, QStringLiteral("success"), data));
    });
}

void PanelAccounts::addAccount(const Account &account)
{
    // No duplicate check is made. When ids, e-mails or telephones repeat, account() and
    // findAccount return the first match, while updateAccount overwrites every account with that
    // id.
    m_accounts.append(account);
}

void PanelAccounts::updateAccount(const Account &account)
{
    for (Account &known : m_accounts) {
        if (known.id == account.id)
            known = account;
    }
}

// A missing id gives a default Account with id 0 and enabled true. The account details route then
// answers for a token whose id matches no account.
PanelAccounts::Account PanelAccounts::account(qint64 id) const
{
    for (const Account &known : m_accounts) {
        if (known.id == id)
            return known;
    }
    return {};
}

// Gives "header.payload.signature", where the signature is HMAC-SHA256 over the first two parts.
// SessionId comes from a counter, so two tokens for the same user issued in the same second still
// differ and are separate keys in m_issuedTokens.
QString PanelAccounts::issueToken(qint64 userId, qint64 expiresAt)
{
    const QJsonObject header {{QStringLiteral("alg"), QStringLiteral("HS256")},
        {QStringLiteral("typ"), QStringLiteral("JWT")}};
    const QJsonObject payload {
        {QStringLiteral("UserId"), userId},
        {QStringLiteral("SessionId"), QString::number(++m_tokensIssued)},
        {QStringLiteral("iat"), QDateTime::currentSecsSinceEpoch()},
        {QStringLiteral("exp"), expiresAt},
    };
    const QByteArray signingInput = base64Url(QJsonDocument(header).toJson(QJsonDocument::Compact))
        + '.' + base64Url(QJsonDocument(payload).toJson(QJsonDocument::Compact));
    const QByteArray signature =
        QMessageAuthenticationCode::hash(signingInput, m_signingKey, QCryptographicHash::Sha256);
    const QString token = QString::fromLatin1(signingInput + '.' + base64Url(signature));
    m_issuedTokens.insert(token, userId);
    return token;
}

void PanelAccounts::revokeIssuedTokens()
{
    // Existing tokens still pass the signature and expiry checks but fail the lookup, so they get
    // 40005. Tokens issued afterwards work normally.
    m_issuedTokens.clear();
}

int PanelAccounts::checkToken(const QByteArray &token, qint64 *userId) const
{
    // Order of checks: missing 40002, not three parts or a bad signature 40004, expired 40003, not
    // issued 40005. So a forged expired token gets 40004, and an expired revoked one gets 40003.
    if (token.isEmpty())
        return kMissingToken;
    const QList<QByteArray> parts = token.split('.');
    if (parts.size() != 3)
        return kUnknownToken;
    const QByteArray expected = base64Url(QMessageAuthenticationCode::hash(
        parts[0] + '.' + parts[1], m_signingKey, QCryptographicHash::Sha256));
    if (expected != parts[2])
        return kUnknownToken;
    const QJsonObject payload =
        QJsonDocument::fromJson(QByteArray::fromBase64(parts[1], QByteArray::Base64UrlEncoding))
            .object();
    const qint64 expiresAt = payload.value(QStringLiteral("exp")).toInteger();
    // A missing or zero exp never expires. Because of >=, a token whose exp is the current second
    // is already expired, and a negative lifetime yields 40003 at once.
    if (expiresAt > 0 && QDateTime::currentSecsSinceEpoch() >= expiresAt)
        return kExpiredToken;
    const auto issued = m_issuedTokens.constFind(QString::fromLatin1(token));
    if (issued == m_issuedTokens.cend())
        return kRevokedToken;
    *userId = issued.value();
    return 200;
}

QJsonObject PanelAccounts::signIn(const QJsonObject &body, bool telephone)
{
    const QString identifier = body.value(QStringLiteral("identifier")).toString();
    const QString named = body.value(telephone ? QStringLiteral("telephone") : QStringLiteral("email"))
                              .toString();
    // A mismatch between identifier and the named member, or a telephone area code other than 86,
    // is answered like an unknown account (20002).
    const Account *match = named == identifier ? findAccount(telephone, identifier) : nullptr;
    if (telephone
        && body.value(QStringLiteral("telephone_area_code")).toString() != QLatin1String("86"))
        match = nullptr;
    if (!match)
        return envelope(20002, QStringLiteral("user does not exist"));
    if (!match->enabled)
        return envelope(20004, QStringLiteral("user is disabled"));

    const QString code = body.value(QStringLiteral("telephone_code")).toString();
    // A telephone sign-in with a non-empty telephone_code goes by code; any other sign-in goes by
    // password. The code passes if it equals the account's non-empty smsCode, or a code sent with
    // type ResetCode for that number. Unlike registration and reset, a sign-in does not use up the
    // sent code.
    const bool byCode = telephone && !code.isEmpty();
    const bool accepted = byCode
        ? (!match->smsCode.isEmpty() && code == match->smsCode)
            || codeAccepted(true, match->telephone, ResetCode, code)
        : body.value(QStringLiteral("password")).toString() == match->password;
    if (!accepted)
        return envelope(20003,
            byCode ? QStringLiteral("verification code error") : QStringLiteral("password error"));

    // Expiry is taken from the lifetime in force at the moment of sign-in.
    const qint64 expiresAt = QDateTime::currentSecsSinceEpoch() + m_tokenLifetimeSeconds;
    const QString token = issueToken(match->id, expiresAt);
    return envelope(200, QStringLiteral("success"), QJsonObject {{QStringLiteral("token"), token}});
}

QJsonObject PanelAccounts::userInfoData(const Account &account) const
{
    // Only non-empty identifiers are listed, e-mail first. The telephone is given without its area
    // code.
    QJsonArray methods;
    if (!account.email.isEmpty())
        methods.append(QJsonObject {{QStringLiteral("auth_type"), QStringLiteral("email")},
            {QStringLiteral("auth_identifier"), account.email},
            {QStringLiteral("verified"), true}});
    if (!account.telephone.isEmpty())
        methods.append(QJsonObject {{QStringLiteral("auth_type"), QStringLiteral("mobile")},
            {QStringLiteral("auth_identifier"), account.telephone},
            {QStringLiteral("verified"), true}});
    // Members that Account does not hold are answered with fixed values.
    return QJsonObject {
        {QStringLiteral("id"), account.id},
        {QStringLiteral("avatar"), QString()},
        {QStringLiteral("balance"), account.balance},
        {QStringLiteral("commission"), 0},
        {QStringLiteral("referral_percentage"), 0},
        {QStringLiteral("only_first_purchase"), false},
        {QStringLiteral("gift_amount"), account.giftAmount},
        {QStringLiteral("telegram"), 0},
        {QStringLiteral("refer_code"), account.referCode},
        {QStringLiteral("referer_id"), 0},
        {QStringLiteral("enable"), account.enabled},
        {QStringLiteral("is_admin"), false},
        {QStringLiteral("enable_balance_notify"), false},
        {QStringLiteral("enable_login_notify"), false},
        {QStringLiteral("enable_subscribe_notify"), false},
        {QStringLiteral("enable_trade_notify"), false},
        {QStringLiteral("auth_methods"), methods},
        {QStringLiteral("user_devices"), QJsonArray()},
        {QStringLiteral("rules"), QJsonArray()},
        {QStringLiteral("created_at"), 1700000000},
        {QStringLiteral("updated_at"), 1700000000},
        {QStringLiteral("deleted_at"), QJsonValue::Null},
    };
}

// Scenario accounts are added to any existing accounts. Loading stops at the first entry without a
// positive id, so entries before it stay added; a non-object entry reads as id 0 and stops loading
// too.
bool PanelAccounts::loadScenario(const QJsonObject &scenario, QString *error)
{
    const auto fail = [error](const QString &text) {
        if (error)
            *error = text;
        return false;
    };
    const QJsonValue accounts = scenario.value(QStringLiteral("accounts"));
    if (!accounts.isUndefined() && !accounts.isArray())
        return fail(QStringLiteral("\"accounts\" must be an array"));
    for (const QJsonValue &value : accounts.toArray()) {
        const QJsonObject object = value.toObject();
        Account account;
        account.id = object.value(QStringLiteral("id")).toInteger();
        if (account.id <= 0)
            return fail(QStringLiteral("every account needs a positive \"id\""));
        account.email = object.value(QStringLiteral("email")).toString();
        account.telephone = object.value(QStringLiteral("telephone")).toString();
        account.password = object.value(QStringLiteral("password")).toString();
        account.smsCode = object.value(QStringLiteral("smsCode")).toString();
        account.balance = object.value(QStringLiteral("balance")).toDouble();
        account.giftAmount = object.value(QStringLiteral("giftAmount")).toDouble();
        account.referCode = object.value(QStringLiteral("referCode")).toString();
        // An absent "enabled" leaves the account enabled.
        account.enabled = object.value(QStringLiteral("enabled")).toBool(true);
        addAccount(account);
    }
    const QJsonValue lifetime = scenario.value(QStringLiteral("tokenLifetimeSeconds"));
    // A lifetime or phone flag of the wrong JSON type is ignored without an error.
    if (lifetime.isDouble())
        m_tokenLifetimeSeconds = lifetime.toInteger();
    const QJsonValue phone = scenario.value(QStringLiteral("phoneRegistrationEnabled"));
    if (phone.isBool())
        m_phoneRegistrationEnabled = phone.toBool();
    const QJsonValue code = scenario.value(QStringLiteral("verificationCode"));
    // The code is checked after the accounts and other settings are applied, so a bad code fails
    // the load but leaves them in place.
    if (!code.isUndefined() && (!code.isString() || code.toString().isEmpty()))
        return fail(QStringLiteral("\"verificationCode\" must be a non-empty text"));
    if (code.isString())
        m_verificationCode = code.toString();
    return true;
}

int PanelAccounts::loginCount() const
{
    return m_panel->requestCount(kLoginPath) + m_panel->requestCount(kLoginTelephonePath);
}

int PanelAccounts::userInfoCount() const
{
    return m_panel->requestCount(kUserInfoPath);
}

// Applies the same check and refusal form as the account details route, so other routes refuse
// tokens the same way.
std::optional<qint64> PanelAccounts::authorizedUser(
    const PanelRequest &request, PanelResponse *answer) const
{
    qint64 userId = 0;
    const int code = checkToken(request.header("authorization"), &userId);
    if (code == 200)
        return userId;
    *answer = m_refuseWithHttpStatus != 0 ? PanelResponse::json(refusal(code), m_refuseWithHttpStatus)
                                          : PanelResponse::json(refusal(code));
    return std::nullopt;
}
