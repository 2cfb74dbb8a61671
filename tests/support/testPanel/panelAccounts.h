#pragma once

// The account side of the test panel: sign-in by e-mail or telephone (with a
// password or an SMS code), verification codes, registration, password reset,
// the account details and the site configuration, with the bodies, headers
// and answer codes of the real panel. A request whose body or headers differ
// from the exact form the panel expects gets HTTP 400 with an envelope whose
// msg says what is wrong ("invalid request: missing member code").
//
//     TestPanel panel;
//     panel.listen();
//     PanelAccounts accounts(&panel);
//     accounts.addAccount({.id = 7, .email = "a@example.com", .password = "pw"});
//     ... sign in; the token is "header.payload.signature" with "UserId" and "exp" ...
//     QCOMPARE(accounts.loginCount(), 1);
//
// Answers: a sign-in that names no known account gets code 20002, a wrong
// password or SMS code 20003, a disabled account 20004; a good one gets code
// 200 with data.token. The account details refuse a missing token with code
// 40002, an expired one with 40003, an unknown or forged one with 40004 and a
// revoked one with 40005 (or, with setRefuseWithHttpStatus(401), with that
// HTTP status instead of an envelope).
//
// Verification codes: every code the panel sends (by e-mail or SMS, for a
// registration, a reset or a sign-in) is verificationCode(). A code request
// answers {"status": true} in data; a registration code for an address that
// has an account is refused with 20005, a reset or sign-in code for one that
// has none with 20002, and a registration code by SMS while phone
// registration is off with 20007. The code check answers "success" with
// data.status telling whether the code was sent to that account for that
// type and matches. Registration and reset accept only such a code (else
// 20003), a registration only an unused address (20005) and an invite code
// that is some account's refer code (20006); a new account gets the next id
// and the refer code "KV" followed by its id in four digits (KV0008).
// A sign-in by SMS code accepts the account's smsCode or a sent code. E-mail
// addresses are compared ignoring letter case.
//
// Scenario files (see testPanel.h) may carry "accounts": [{"id", "email",
// "telephone", "password", "smsCode", "balance", "giftAmount", "referCode",
// "enabled"}], "tokenLifetimeSeconds", "phoneRegistrationEnabled" and
// "verificationCode"; the standalone panel loads them.

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

#include <optional>

class TestPanel;
struct PanelRequest;
struct PanelResponse;

class PanelAccounts : public QObject {
    Q_OBJECT

public:
    struct Account {
        qint64 id = 0;
        QString email;
        QString telephone; // national number, without the area code
        QString password;
        QString smsCode;
        double balance = 0; // hundredths of the currency unit
        double giftAmount = 0;
        QString referCode;
        bool enabled = true;
    };

    // Serves the account routes of `panel` from now on.
    explicit PanelAccounts(TestPanel *panel, QObject *parent = nullptr);

    void addAccount(const Account &account);
    // Changes an account as the panel's web site would (a new password, a
    // new balance); the account is found by id.
    void updateAccount(const Account &account);
    Account account(qint64 id) const;

    // Lifetime of the tokens issued from now on; negative issues tokens that
    // are already expired.
    void setTokenLifetimeSeconds(qint64 seconds) { m_tokenLifetimeSeconds = seconds; }
    // A token as the panel issues it, for an account and an expiry time.
    QString issueToken(qint64 userId, qint64 expiresAt);
    // Refuses every token issued so far (a sign-out on another device).
    void revokeIssuedTokens();
    // 0: refusals of the account details are envelopes with a 4000x code;
    // otherwise they are answered with this HTTP status.
    void setRefuseWithHttpStatus(int status) { m_refuseWithHttpStatus = status; }
    void setPhoneRegistrationEnabled(bool enabled) { m_phoneRegistrationEnabled = enabled; }
    // The code that every code request sends from now on.
    void setVerificationCode(const QString &code) { m_verificationCode = code; }
    QString verificationCode() const { return m_verificationCode; }

    // Reads the keys described above from a scenario object.
    bool loadScenario(const QJsonObject &scenario, QString *error = nullptr);

    int loginCount() const; // both sign-in paths
    int userInfoCount() const;

    // The account of a request's Authorization header (its id, 0 for a token
    // issued without an account), or nothing with the panel's refusal of
    // that token in `*answer`.
    std::optional<qint64> authorizedUser(const PanelRequest &request, PanelResponse *answer) const;

signals:
    // A code went out by e-mail (`telephone` false) or SMS to `account`.
    void codeSent(bool telephone, const QString &account, const QString &code);

private:
    // The panel's "type" of a verification code.
    enum CodeType { RegistrationCode = 1, ResetCode = 2 };

    // The routes of codes, registration and reset (panelAccountFlows.cpp).
    void serveAccountFlows();
    QJsonObject sendCode(bool telephone, const QString &account, int type);
    QJsonObject checkCode(const QJsonObject &body) const;
    QJsonObject registerAccount(const QJsonObject &body, bool telephone);
    QJsonObject resetPassword(const QJsonObject &body, bool telephone);
    // "email:<address>" or "mobile:86<number>", and the code type.
    static QString codeKey(bool telephone, const QString &account, int type);
    bool codeAccepted(bool telephone, const QString &account, int type, const QString &code) const;
    // The account signed in with an e-mail address (any letter case) or a
    // telephone number; null when there is none.
    Account *findAccount(bool telephone, const QString &identifier);

    QJsonObject signIn(const QJsonObject &body, bool telephone);
    QJsonObject userInfoData(const Account &account) const;
    // The account a token belongs to, or the refusal code for it.
    int checkToken(const QByteArray &token, qint64 *userId) const;

    TestPanel *m_panel;
    QList<Account> m_accounts;
    QHash<QString, qint64> m_issuedTokens; // token -> user id
    QByteArray m_signingKey;
    qint64 m_tokenLifetimeSeconds = 3600;
    qint64 m_tokensIssued = 0;
    int m_refuseWithHttpStatus = 0;
    bool m_phoneRegistrationEnabled = true;
    QString m_verificationCode = QStringLiteral("135790");
    QSet<QString> m_sentCodes; // codeKey() of every code sent
};
