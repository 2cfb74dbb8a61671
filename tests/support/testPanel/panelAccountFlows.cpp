// The test panel's verification codes, registration and password reset.
#include "panelAccounts.h"

#include "panelForms.h"
#include "testPanel.h"

#include <QDateTime>
#include <QJsonDocument>

namespace {

using PanelForms::envelope;

// Paths of the code, registration and reset routes. Each flow except the code check has an e-mail
// path and a telephone path, and serveAccountFlows picks one by its telephone flag.
const QByteArray kSendCodePath = "/v1/common/send_code";
const QByteArray kSendSmsCodePath = "/v1/common/send_sms_code";
const QByteArray kCheckCodePath = "/v1/common/check_verification_code";
const QByteArray kRegisterPath = "/v1/auth/register";
const QByteArray kRegisterTelephonePath = "/v1/auth/register/telephone";
const QByteArray kResetPath = "/v1/auth/reset";
const QByteArray kResetTelephonePath = "/v1/auth/reset/telephone";

const QString kAreaCode = QStringLiteral("86");
// The product every account is registered for.
const QString kDomain = QStringLiteral("Korvanta VPN");

// Envelope codes for refused account requests. signIn in panelAccounts.cpp uses 20002 and 20003
// literally with the same meaning.
constexpr int kUnknownAccount = 20002;
constexpr int kWrongCode = 20003;
constexpr int kAccountExists = 20005;
constexpr int kUnknownInvite = 20006;
constexpr int kPhoneRegistrationOff = 20007;

const QString kEmail = QStringLiteral("email");
const QString kTelephone = QStringLiteral("telephone");
const QString kAreaCodeKey = QStringLiteral("telephone_area_code");
const QString kIdentifier = QStringLiteral("identifier");
const QString kPassword = QStringLiteral("password");
const QString kCode = QStringLiteral("code");
const QString kType = QStringLiteral("type");

PanelForms::Form sendCodeForm(bool telephone)
{
    if (telephone)
        return {{kTelephone, kAreaCodeKey, kType}, {}, {kType}, {}};
    return {{kEmail, kType}, {}, {kType}, {}};
}

const PanelForms::Form kCheckCodeForm {
    {QStringLiteral("method"), QStringLiteral("account"), kCode, kType}, {}, {kType}, {}};

// Registration needs both the identifier and the e-mail or telephone member, and "invite" is its
// only optional member. The telephone variant also requires the area code.
PanelForms::Form registerForm(bool telephone)
{
    const QStringList common = {
        kIdentifier, kPassword, QStringLiteral("domain"), kCode};
    if (telephone)
        return {QStringList {kTelephone, kAreaCodeKey} + common, {QStringLiteral("invite")}, {},
            "mobile"};
    return {QStringList {kEmail} + common, {QStringLiteral("invite")}, {}, "email"};
}

// The e-mail reset carries no sign-in headers, the telephone reset does.
PanelForms::Form resetForm(bool telephone)
{
    const QStringList common = {kIdentifier, kPassword, kCode};
    if (telephone)
        return {QStringList {kTelephone, kAreaCodeKey} + common, {}, {}, "mobile"};
    return {QStringList {kEmail} + common, {}, {}, {}};
}

// The identifier names the same account as the e-mail or telephone member,
// and a telephone is one of the area code 86.
QString identityProblem(const QJsonObject &body, bool telephone)
{
    // A missing or empty e-mail or telephone member is refused even when the identifier is empty
    // too, so an empty body never passes this check.
    const QString named = body.value(telephone ? kTelephone : kEmail).toString();
    if (named.isEmpty() || body.value(kIdentifier).toString() != named)
        return QStringLiteral("identifier differs from ") + (telephone ? kTelephone : kEmail);
    if (telephone && body.value(kAreaCodeKey).toString() != kAreaCode)
        return QStringLiteral("telephone_area_code is not 86");
    return QString();
}

} // namespace

// Each route checks the request against its form first. A failing request gets PanelForms::refusal
// and never reaches its answer lambda; a passing one hands the answer the body parsed as a JSON
// object.
void PanelAccounts::serveAccountFlows()
{
    const auto route = [this](const QByteArray &path, const PanelForms::Form &form,
                           std::function<QJsonObject(const QJsonObject &)> answer) {
        // The handler captures form and answer by value because it outlives this call to route.
        m_panel->setRouteHandler("POST", path, [form, answer](const PanelRequest &request) {
            const QString wrong = PanelForms::problem(request, form);
            if (!wrong.isEmpty())
                return PanelForms::refusal(wrong);
            return PanelResponse::json(answer(QJsonDocument::fromJson(request.body).object()));
        });
    };

    // Registers six routes: send code, register and reset, each for e-mail and for telephone. The
    // code check below has one path for both and tells them apart by its "method" member.
    for (const bool telephone : {false, true}) {
        route(telephone ? kSendSmsCodePath : kSendCodePath, sendCodeForm(telephone),
            [this, telephone](const QJsonObject &body) {
                // The area code is checked here because codeKey always prepends kAreaCode. A send
                // for another area code is refused instead of being recorded under a key it does
                // not match.
                if (telephone && body.value(kAreaCodeKey).toString() != kAreaCode)
                    return envelope(400, QStringLiteral("telephone_area_code is not 86"));
                // toInt turns a missing or non-numeric type into 0, which sendCode refuses as an
                // unknown type.
                return sendCode(telephone, body.value(telephone ? kTelephone : kEmail).toString(),
                    body.value(kType).toInt());
            });
        route(telephone ? kRegisterTelephonePath : kRegisterPath, registerForm(telephone),
            [this, telephone](const QJsonObject &body) { return registerAccount(body, telephone); });
        route(telephone ? kResetTelephonePath : kResetPath, resetForm(telephone),
            [this, telephone](const QJsonObject &body) { return resetPassword(body, telephone); });
    }
    route(kCheckCodePath, kCheckCodeForm, [this](const QJsonObject &body) { return checkCode(body); });
}

QString PanelAccounts::codeKey(bool telephone, const QString &account, int type)
{
    // E-mail addresses name one account in any letter case.
    return (telephone ? QStringLiteral("mobile:") + kAreaCode + account
                      : QStringLiteral("email:") + account.toLower())
        + u'#' + QString::number(type);
}

bool PanelAccounts::codeAccepted(
    bool telephone, const QString &account, int type, const QString &code) const
{
    // The code is compared with the current m_verificationCode, not the one in force when it was
    // sent, so calling setVerificationCode after a send changes which code is accepted. An empty
    // code is always refused.
    return !code.isEmpty() && code == m_verificationCode
        && m_sentCodes.contains(codeKey(telephone, account, type));
}

PanelAccounts::Account *PanelAccounts::findAccount(bool telephone, const QString &identifier)
{
    // Returns a pointer into m_accounts. It is valid only until the list changes; addAccount, for
    // example, may reallocate it.
    for (Account &known : m_accounts) {
        const QString &name = telephone ? known.telephone : known.email;
        // Accounts lacking that kind of identifier are skipped, so an empty identifier never
        // matches. Telephones must match exactly; e-mails match in any letter case.
        if (!name.isEmpty()
            && name.compare(identifier, telephone ? Qt::CaseSensitive : Qt::CaseInsensitive) == 0)
            return &known;
    }
    return nullptr;
}

QJsonObject PanelAccounts::sendCode(bool telephone, const QString &account, int type)
{
    // The order of checks decides which refusal wins. For example, a registration code by SMS for
    // a known number while phone registration is off gets 20007, not 20005.
    if (type != RegistrationCode && type != ResetCode)
        return envelope(400, QStringLiteral("unknown code type"));
    const bool known = findAccount(telephone, account) != nullptr;
    if (type == RegistrationCode && telephone && !m_phoneRegistrationEnabled)
        return envelope(kPhoneRegistrationOff, QStringLiteral("phone registration is not enabled"));
    if (type == RegistrationCode && known)
        return envelope(kAccountExists, QStringLiteral("user already exists"));
    if (type == ResetCode && !known)
        return envelope(kUnknownAccount, QStringLiteral("user does not exist"));
    // The key is kept in a set, so repeated sends leave one entry. Every send delivers the same
    // m_verificationCode.
    m_sentCodes.insert(codeKey(telephone, account, type));
    // Lets a test read the code as if from a mailbox or a phone.
    emit codeSent(telephone, account, m_verificationCode);
    return envelope(
        200, QStringLiteral("success"), QJsonObject {{QStringLiteral("status"), true}});
}

QJsonObject PanelAccounts::checkCode(const QJsonObject &body) const
{
    const QString method = body.value(QStringLiteral("method")).toString();
    if (method != QLatin1String("email") && method != QLatin1String("mobile"))
        return envelope(400, QStringLiteral("unknown method"));
    const bool telephone = method == QLatin1String("mobile");
    QString account = body.value(QStringLiteral("account")).toString();
    // A telephone is checked as the area code directly followed by the number.
    if (telephone) {
        // A number without the area code prefix is not an error; it answers like a wrong code,
        // with status false. Example: "8613800000000" is checked as "13800000000".
        if (!account.startsWith(kAreaCode))
            return envelope(200, QStringLiteral("success"),
                QJsonObject {{QStringLiteral("status"), false}});
        account = account.mid(kAreaCode.size());
    }
    const bool accepted =
        codeAccepted(telephone, account, body.value(kType).toInt(), body.value(kCode).toString());
    return envelope(
        200, QStringLiteral("success"), QJsonObject {{QStringLiteral("status"), accepted}});
}

// Order of refusals: malformed identity or domain gives 400, then phone registration off 20007, an
// existing account 20005, a wrong code 20003 and an unknown invite 20006. Nothing changes unless
// every check passes.
QJsonObject PanelAccounts::registerAccount(const QJsonObject &body, bool telephone)
{
    const QString wrong = identityProblem(body, telephone);
    if (!wrong.isEmpty())
        return envelope(400, QStringLiteral("invalid request: ") + wrong);
    if (body.value(QStringLiteral("domain")).toString() != kDomain)
        return envelope(400, QStringLiteral("invalid request: domain is not ") + kDomain);
    const QString identifier = body.value(kIdentifier).toString();
    if (telephone && !m_phoneRegistrationEnabled)
        return envelope(kPhoneRegistrationOff, QStringLiteral("phone registration is not enabled"));
    if (findAccount(telephone, identifier))
        return envelope(kAccountExists, QStringLiteral("user already exists"));
    const QString code = body.value(kCode).toString();
    if (!codeAccepted(telephone, identifier, RegistrationCode, code))
        return envelope(kWrongCode, QStringLiteral("verification code error"));
    const QJsonValue invite = body.value(QStringLiteral("invite"));
    // An absent invite skips the check. A non-string invite becomes empty text, which matches no
    // account because empty refer codes are skipped, so it gets 20006.
    if (!invite.isUndefined()) {
        bool knownInvite = false;
        for (const Account &known : std::as_const(m_accounts))
            knownInvite = knownInvite
                || (!known.referCode.isEmpty() && known.referCode == invite.toString());
        if (!knownInvite)
            return envelope(kUnknownInvite, QStringLiteral("invite code is invalid"));
    }

    // The new id is one above the largest existing id. With ids 3 and 7 it is 8 (refer code
    // KV0008); with no accounts it is 1 (KV0001). Ids above 9999 give more than four digits,
    // because the field width is only a minimum.
    Account created;
    for (const Account &known : std::as_const(m_accounts))
        created.id = qMax(created.id, known.id);
    ++created.id;
    (telephone ? created.telephone : created.email) = identifier;
    created.password = body.value(kPassword).toString();
    // As a real panel does, every account gets a code to invite others with.
    created.referCode = QStringLiteral("KV%1").arg(created.id, 4, 10, QLatin1Char('0'));
    addAccount(created);
    // A code is used up once the account exists.
    m_sentCodes.remove(codeKey(telephone, identifier, RegistrationCode));
    // The answer carries a token exactly as a sign-in would, so a registered client is signed in
    // at once.
    const QString token =
        issueToken(created.id, QDateTime::currentSecsSinceEpoch() + m_tokenLifetimeSeconds);
    return envelope(200, QStringLiteral("success"), QJsonObject {{QStringLiteral("token"), token}});
}

QJsonObject PanelAccounts::resetPassword(const QJsonObject &body, bool telephone)
{
    const QString wrong = identityProblem(body, telephone);
    if (!wrong.isEmpty())
        return envelope(400, QStringLiteral("invalid request: ") + wrong);
    const QString identifier = body.value(kIdentifier).toString();
    Account *account = findAccount(telephone, identifier);
    // An unknown account is refused with 20002 before the code is checked.
    if (!account)
        return envelope(kUnknownAccount, QStringLiteral("user does not exist"));
    if (!codeAccepted(telephone, identifier, ResetCode, body.value(kCode).toString()))
        return envelope(kWrongCode, QStringLiteral("verification code error"));
    // Writes through the pointer from findAccount; nothing is added to m_accounts between the
    // lookup and this write.
    account->password = body.value(kPassword).toString();
    // The reset code is used up, so a second reset with the same code is refused until another
    // code is sent.
    m_sentCodes.remove(codeKey(telephone, identifier, ResetCode));
    return envelope(200, QStringLiteral("success"));
}
