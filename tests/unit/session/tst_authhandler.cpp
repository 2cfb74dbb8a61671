/*
 * Unit tests for AuthHandler's session handling, each run against a fresh SessionPanel that init()
 * builds and cleanup() drops, so panel routes, accounts and stored settings never carry over
 * between test functions. The helpers at the top build tokens and panel answers, and SignalLog
 * records which of the handler's signals fire and in what order. The tests cover claim parsing by
 * parseTokenClaims, sign-in by e-mail and telephone with the exact request form, what is written
 * under the "Auth/" settings group and restored by a restarted session, and the ways a sign-in can
 * fail. Further tests cover logout, start-up from stored state, the throttled
 * recoverFromAuthFailure path, user-info refreshes and log redaction of the account's identity.
 */
#include "logger/logRedaction.h"
#include "sessionFixture.h"

#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTest>

#include <memory>

using namespace Qt::Literals::StringLiterals;

namespace {

// Local names for the fixture's account 7 credentials. The panel signs these in as user id "7".
const QString kAnnEmail = SessionPanel::kEmail;
const QString kAnnPassword = SessionPanel::kPassword;
const QString kAnnTelephone = SessionPanel::kTelephone;
const QString kAnnSmsCode = SessionPanel::kSmsCode;
// Text the handler reports for failures that carry no message of their own. The tests expect it
// for an HTTP 401 on sign-in, for a failed recovery, and from authRecoveryError() before any
// sign-out has happened.
const QString kDefaultRecoveryError =
    QStringLiteral("Session verification temporarily unavailable. Please try again.");
// Text that authRecoveryError() must return once a stored session turned out to be unusable and
// the session was signed out.
const QString kExpiredError = QStringLiteral("Authentication expired, please log in again");

// Unpadded URL-safe Base64, the encoding used for token segments. For example, "{}" becomes "e30"
// once the trailing "=" is dropped.
QString base64Url(const QByteArray &bytes)
{
    return QString::fromLatin1(
        bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

// "header.<payload>.sig" with the payload given as JSON text.
QString tokenWithPayload(const QByteArray &payload)
{
    // Only the middle segment varies, so each data row controls just the claims. The header and
    // the ".sig" part are fixed and play no part in the expected results.
    return QStringLiteral("eyJhbGciOiJIUzI1NiJ9.") + base64Url(payload) + QStringLiteral(".sig");
}

// Builds the panel's answer shape {code, msg, data}. "data" is left out when empty, so rows can
// send an answer that has no data member at all.
QJsonObject envelope(int code, const QString &message, const QJsonObject &data = {})
{
    QJsonObject answer {{QStringLiteral("code"), code}, {QStringLiteral("msg"), message}};
    // An empty data object counts as absent. The "empty message" row relies on this to send only
    // code and msg.
    if (!data.isEmpty())
        answer.insert(QStringLiteral("data"), data);
    return answer;
}

// A body that is not a JSON object yields an empty QJsonObject, so a comparison against the
// expected form fails instead of crashing.
QJsonObject bodyOf(const PanelRequest &request)
{
    return QJsonDocument::fromJson(request.body).object();
}

// Runs SessionPanel::settle() before reading, so the check sees what the session has written by
// then, not an earlier state of the settings.
QVariant storedValue(const QString &key)
{
    SessionPanel::settle();
    return appSettings().value(QStringLiteral("Auth/") + key);
}

// The names of the session's signals, in the order they were emitted.
class SignalLog : public QObject {
public:
    // Each connection uses this object as its context, so recording stops when the log is
    // destroyed. The sender and the log share one thread, so slots run at emission and the list
    // keeps emission order.
    explicit SignalLog(AuthHandler *auth)
    {
        // Takes any signal's member pointer. The slot ignores the signal's arguments and records
        // only the name.
        const auto record = [this, auth](auto signal, const char *name) {
            connect(auth, signal, this, [this, name] { names << QString::fromLatin1(name); });
        };
        record(&AuthHandler::sessionGenerationChanged, "sessionGenerationChanged");
        record(&AuthHandler::isLoadingChanged, "isLoadingChanged");
        record(&AuthHandler::isInitializingChanged, "isInitializingChanged");
        record(&AuthHandler::isLoggedInChanged, "isLoggedInChanged");
        record(&AuthHandler::userIdChanged, "userIdChanged");
        record(&AuthHandler::userEmailChanged, "userEmailChanged");
        record(&AuthHandler::userBalanceChanged, "userBalanceChanged");
        record(&AuthHandler::userGiftAmountChanged, "userGiftAmountChanged");
        record(&AuthHandler::userReferCodeChanged, "userReferCodeChanged");
        record(&AuthHandler::registrationStateChanged, "registrationStateChanged");
        record(&AuthHandler::loginSucceeded, "loginSucceeded");
        record(&AuthHandler::sessionRestored, "sessionRestored");
        record(&AuthHandler::sessionExpired, "sessionExpired");
        // Signals that carry text or a flag record it after a colon, so one list comparison can
        // also check the error message or the outcome.
        connect(auth, &AuthHandler::loginFailed, this,
            [this](const QString &error) { names << QStringLiteral("loginFailed:") + error; });
        connect(auth, &AuthHandler::tokenValidationFailed, this, [this](const QString &error) {
            names << QStringLiteral("tokenValidationFailed:") + error;
        });
        connect(auth, &AuthHandler::authRecoveryFinished, this, [this](bool recovered) {
            names << QStringLiteral("authRecoveryFinished:") + (recovered ? u"true"_s : u"false"_s);
        });
    }

    // Emission order, read by tests through exact comparisons, last(), count() or indexOf().
    QStringList names;
};

} // namespace

// Every slot uses a fresh SessionPanel. init() creates it and points m_panel and m_accounts into
// it; cleanup() destroys it, so those pointers are valid only between the two.
class TestAuthHandler : public QObject {
    Q_OBJECT

    std::unique_ptr<SessionPanel> m_session;
    TestPanel *m_panel = nullptr;
    PanelAccounts *m_accounts = nullptr;

    // Account 7 as the panel currently holds it. Tests change a copy and hand it back through
    // updateAccount().
    PanelAccounts::Account ann() const { return m_accounts->account(7); }

    // Signs Ann in by e-mail on a fresh session object and checks it worked.
    std::unique_ptr<FreshAuth> signedInAnn()
    {
        // qFatal aborts the run instead of logging a failed check, because every caller treats a
        // signed-in session as a precondition.
        auto auth = std::make_unique<FreshAuth>();
        if (!auth->login(kAnnEmail, kAnnPassword))
            qFatal("signing Ann in failed");
        return auth;
    }

    // A new session object that loaded what the previous one stored. The tests use it to check
    // persistence and silent re-login.
    static std::unique_ptr<FreshAuth> restarted() { return SessionPanel::restarted(); }

private slots:
    void initTestCase() { SessionPanel::setUpProcess(); }

    void init()
    {
        m_session = std::make_unique<SessionPanel>();
        // If the panel did not start listening, the failure message carries the panel's own error
        // text.
        QVERIFY2(m_session->listening(), qPrintable(m_session->panel.errorText()));
        m_panel = &m_session->panel;
        m_accounts = &m_session->accounts;
    }

    void cleanup() { m_session.reset(); }

    void tokenClaims_data()
    {
        QTest::addColumn<QString>("token");
        QTest::addColumn<qint64>("exp");
        QTest::addColumn<QString>("userId");

        // A quoted id and a numeric exp are both taken as they are.
        QTest::newRow("quoted id") << tokenWithPayload(R"({"UserId":"42","exp":1700000000})")
                                   << qint64(1700000000) << "42";
        // A bare number is accepted as the id. A missing exp reads as 0.
        QTest::newRow("bare id") << tokenWithPayload(R"({"UserId":42})") << qint64(0) << "42";
        // Spaces around the colon do not hide the member.
        QTest::newRow("blanks around colon")
            << tokenWithPayload(R"({"UserId" :  "42"})") << qint64(0) << "42";
        // Leading zeros are dropped: "0042" gives "42".
        QTest::newRow("leading zeros")
            << tokenWithPayload(R"({"UserId":"0042"})") << qint64(0) << "42";
        // Only positive ids count. Both 0 and -5 give an empty id.
        QTest::newRow("id 0") << tokenWithPayload(R"({"UserId":0})") << qint64(0) << "";
        QTest::newRow("negative id") << tokenWithPayload(R"({"UserId":-5})") << qint64(0) << "";
        // Twenty digits are beyond the 64-bit range, so the id is rejected rather than wrapped or
        // clamped.
        QTest::newRow("id beyond 64 bits")
            << tokenWithPayload(R"({"UserId":"99999999999999999999"})") << qint64(0) << "";
        // 9007199254740993 is 2^53+1, which a double cannot hold exactly. Getting it back
        // unchanged shows the id is not read through a double.
        QTest::newRow("id kept exact") << tokenWithPayload(R"({"UserId":9007199254740993})")
                                       << qint64(0) << "9007199254740993";
        // An exp given as a string of digits is read as the number.
        QTest::newRow("exp as digits")
            << tokenWithPayload(R"({"exp":"1700000000"})") << qint64(1700000000) << "";
        // A fractional exp is truncated: 1700000000.9 gives 1700000000.
        QTest::newRow("exp fraction")
            << tokenWithPayload(R"({"exp":1700000000.9})") << qint64(1700000000) << "";
        // Non-numeric exp values, whether true, null or a word, all give 0.
        QTest::newRow("exp true") << tokenWithPayload(R"({"exp":true})") << qint64(0) << "";
        QTest::newRow("exp null") << tokenWithPayload(R"({"exp":null})") << qint64(0) << "";
        QTest::newRow("exp word") << tokenWithPayload(R"({"exp":"soon"})") << qint64(0) << "";
        // A payload that is valid JSON but not an object gives no claims, even though the array
        // holds an object with UserId.
        QTest::newRow("payload an array")
            << tokenWithPayload(R"([{"UserId":5}])") << qint64(0) << "";
        // A middle segment that does not decode to JSON gives exp 0 and an empty id.
        QTest::newRow("payload not JSON") << QStringLiteral("a.bm90IGpzb24.c") << qint64(0) << "";
        // With no dots there is no payload segment, so there are no claims.
        QTest::newRow("one part") << QStringLiteral("opaque-token") << qint64(0) << "";
        // With two segments the second is still taken as the payload, so this row yields exp 5 and
        // id "3".
        QTest::newRow("two parts")
            << base64Url("{}") + u'.' + base64Url(R"({"UserId":3,"exp":5})") << qint64(5) << "3";
    }

    void tokenClaims()
    {
        QFETCH(QString, token);
        QFETCH(qint64, exp);
        QFETCH(QString, userId);
        const TokenClaims claims = parseTokenClaims(token);
        QCOMPARE(claims.exp, exp);
        QCOMPARE(claims.userId, userId);
    }

    void emailSignInSendsTheFormAndPersists()
    {
        FreshAuth auth;
        SignalLog log(&auth);
        QVERIFY(auth.login(kAnnEmail, kAnnPassword));

        // Exactly one request shows the sign-in neither retried nor sent a second form.
        const QList<PanelRequest> sent = m_panel->requests("/v1/auth/login");
        QCOMPARE(sent.size(), 1);
        const PanelRequest &request = sent.first();
        QCOMPARE(request.method, QByteArray("POST"));
        QCOMPARE(request.header("content-type"), QByteArray("application/json"));
        QCOMPARE(request.header("login-type"), QByteArray("email"));
        // The user-agent is a fixed string of application name, version and platform, compared
        // byte for byte.
        QCOMPARE(request.header("user-agent"), QByteArray("Korvanta VPN/1.6.2 (linux)"));
        // The non-empty check comes first so the next comparison cannot pass with both sides
        // empty.
        QVERIFY(!request.header("x-original-forwarded-for").isEmpty());
        QCOMPARE(request.header("x-original-forwarded-for"), localIPv4ForHeader().toUtf8());
        // A sign-in request carries no authorization header, even though a token may be stored.
        QVERIFY(request.header("authorization").isEmpty());
        // The address is sent twice, as "email" and as "identifier", next to the password.
        QCOMPARE(bodyOf(request),
            QJsonObject(
                {{QStringLiteral("email"), kAnnEmail}, {QStringLiteral("identifier"), kAnnEmail},
                    {QStringLiteral("password"), kAnnPassword}}));

        QVERIFY(auth.isLoggedIn());
        QCOMPARE(auth.userId(), QStringLiteral("7"));
        QCOMPARE(auth.userEmail(), kAnnEmail);
        QCOMPARE(auth.loginType(), QStringLiteral("email"));
        QVERIFY(auth.tokenExpiresAt() > QDateTime::currentSecsSinceEpoch());
        // The generation is 1 after the first sign-in on a fresh session object.
        QCOMPARE(auth.sessionGeneration(), quint64(1));
        // The exact order: the generation changes before loading starts, loading goes on and off,
        // userId changes before isLoggedIn, then the account fields change, and loginSucceeded
        // comes last.
        QCOMPARE(log.names,
            QStringList({u"sessionGenerationChanged"_s, u"isLoadingChanged"_s,
                u"isLoadingChanged"_s, u"userIdChanged"_s, u"isLoggedInChanged"_s,
                u"userEmailChanged"_s, u"userBalanceChanged"_s, u"userGiftAmountChanged"_s,
                u"userReferCodeChanged"_s, u"loginSucceeded"_s}));

        // storedValue settles first, so these reads see what the sign-in persisted.
        QCOMPARE(storedValue(QStringLiteral("email")).toString(), kAnnEmail);
        QCOMPARE(storedValue(QStringLiteral("loginType")).toString(), QStringLiteral("email"));
        // The stored expiry equals the in-memory one, which storedExpiry shows wins over the
        // token's own exp on the next load.
        QCOMPARE(storedValue(QStringLiteral("tokenExpiresAt")).toLongLong(), auth.tokenExpiresAt());
        // An e-mail sign-in leaves no telephone key behind.
        QVERIFY(!appSettings().contains(QStringLiteral("Auth/telephone")));

        // A new start restores it from what was stored, without asking the panel.
        const auto next = restarted();
        QVERIFY(next->isLoggedIn());
        QCOMPARE(next->token(), auth.token());
        QCOMPARE(next->userId(), QStringLiteral("7"));
        QCOMPARE(next->userEmail(), kAnnEmail);
        // A login count still at 1 proves the restart restored the session without contacting the
        // panel.
        QCOMPARE(m_accounts->loginCount(), 1);
    }

    // The e-mail address and telephone number that name the account's
    // holder reach no log line from the moment the session knows them, also
    // where a link carries them percent-encoded (the support chat's link,
    // which Qt logs when no browser opens it). Each row has an identity of
    // its own: what was once registered stays for the life of the process.
    void accountIdentityNeverReachesTheLog_data()
    {
        // The way the session learns the identity: interactive e-mail sign-in, telephone sign-in,
        // or an address already stored in the settings.
        QTest::addColumn<QString>("how"); // "email", "telephone" or "stored"
        QTest::addColumn<QString>("carried"); // as the link carries it
        QTest::addColumn<QString>("expected");
        // A "+" and "@" in the address reach the link as %2B and %40, and the whole encoded
        // address must be masked.
        QTest::newRow("e-mail sign-in")
            << u"email"_s << u"nina.b%2Bvpn%40example.org"_s << u"[redacted]"_s;
        // For a telephone number the encoded "+86" prefix stays and only the number itself is
        // masked.
        QTest::newRow("telephone sign-in")
            << u"telephone"_s << u"%2B8613900139007"_s << u"%2B86[redacted]"_s;
        QTest::newRow("stored session")
            << u"stored"_s << u"kept.session@example.net"_s << u"[redacted]"_s;
    }

    void accountIdentityNeverReachesTheLog()
    {
        QFETCH(QString, how);
        QFETCH(QString, carried);
        QFETCH(QString, expected);
        // %1 is filled with the identity as the link carries it, so one template serves all three
        // rows.
        const QString line = u"Unable to detect a web browser to launch "
                             "'https://chat.example/?site=1&user_email=%1&v=2'"_s;
        // Baseline: before the session knows this account, the line passes through unchanged. Any
        // masking seen later therefore comes from the session learning the identity.
        QCOMPARE(redactLogText(line.arg(carried)), line.arg(carried));

        // Account 8 is added to the panel, so each row signs in with an identity not used
        // elsewhere in the run.
        PanelAccounts::Account nina;
        nina.id = 8;
        nina.email = u"nina.b+vpn@example.org"_s;
        nina.telephone = u"13900139007"_s;
        nina.password = kAnnPassword;
        nina.smsCode = kAnnSmsCode;
        m_accounts->addAccount(nina);
        FreshAuth auth;
        if (how == u"email") {
            QVERIFY(auth.login(u"nina.b+vpn@example.org"_s, kAnnPassword));
        } else if (how == u"telephone") {
            QVERIFY(auth.loginWithPhoneCode(u"13900139007"_s, QString(), kAnnSmsCode));
        } else {
            // Only the address is written, with no token, and loadCredentials() still picks it up
            // as the user's e-mail.
            appSettings().setValue(u"Auth/email"_s, u"kept.session@example.net"_s);
            auth.loadCredentials();
            QCOMPARE(auth.userEmail(), u"kept.session@example.net"_s);
        }
        // After the session knows the identity, the same line comes out with the row's expected
        // masked form.
        QCOMPARE(redactLogText(line.arg(carried)), line.arg(expected));
    }

    void phoneSignIn_data()
    {
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("code");

        // The two rows cover signing in with a password and signing in with an SMS code, both by
        // telephone.
        QTest::newRow("password") << kAnnPassword << QString();
        QTest::newRow("code") << QString() << kAnnSmsCode;
    }

    void phoneSignIn()
    {
        QFETCH(QString, password);
        QFETCH(QString, code);
        {
            FreshAuth auth;
            // A non-empty code selects loginWithPhoneCode. An empty one selects
            // loginWithPhonePassword.
            const bool byCode = !code.isEmpty();
            QVERIFY(byCode ? auth.loginWithPhoneCode(kAnnTelephone, password, code)
                           : auth.loginWithPhonePassword(kAnnTelephone, password));
            const PanelRequest request = m_panel->requests("/v1/auth/login/telephone").first();
            // Both telephone paths send "mobile" as the login type, and the area code "86" is
            // fixed in the body.
            QCOMPARE(request.header("login-type"), QByteArray("mobile"));
            // telephone_code is always present, and empty in the password row. The password member
            // is added only for a password sign-in.
            QJsonObject expected {{QStringLiteral("telephone"), kAnnTelephone},
                {QStringLiteral("telephone_area_code"), QStringLiteral("86")},
                {QStringLiteral("identifier"), kAnnTelephone},
                {QStringLiteral("telephone_code"), code}};
            if (!byCode)
                expected.insert(QStringLiteral("password"), password);
            QCOMPARE(bodyOf(request), expected);

            // The displayed e-mail is "+86 " followed by the number, and it is also what gets
            // stored under Auth/email.
            QCOMPARE(auth.userEmail(), QStringLiteral("+86 ") + kAnnTelephone);
            QCOMPARE(auth.userTelephone(), kAnnTelephone);
            QCOMPARE(auth.loginType(), QStringLiteral("mobile"));
            QCOMPARE(storedValue(QStringLiteral("email")).toString(), auth.userEmail());
            QCOMPARE(storedValue(QStringLiteral("telephone")).toString(), kAnnTelephone);
            QCOMPARE(storedValue(QStringLiteral("loginType")).toString(), QStringLiteral("mobile"));
            // No password is kept after a sign-in by code.
            QVERIFY(SessionPanel::settle());
            // The password key exists exactly when the sign-in used a password, because a code
            // sign-in keeps none.
            QCOMPARE(appSettings().contains(QStringLiteral("Auth/password")), !byCode);
        }
        // The first session object has gone out of scope, so this restart loads only what was
        // persisted.
        const auto next = restarted();
        QVERIFY(next->isLoggedIn());
        QCOMPARE(next->userTelephone(), kAnnTelephone);
        QCOMPARE(next->loginType(), QStringLiteral("mobile"));
    }

    void signInFailures_data()
    {
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<PanelResponse>("answer");
        QTest::addColumn<QString>("error");

        // Unscripted: the panel's own refusal of a wrong password.
        QTest::newRow("wrong password") << QByteArray() << PanelResponse() << "password error";
        // Code 200 without a token in data is treated as failure, with the generic text.
        QTest::newRow("success without token")
            << QByteArray("/v1/auth/login")
            << PanelResponse::json(envelope(200, QStringLiteral("success"), {{u"x"_s, 1}}))
            << "Login failed.";
        // The code decides the outcome: 500 fails even though msg says "success" and a token is
        // present.
        QTest::newRow("code 500 with success")
            << QByteArray("/v1/auth/login")
            << PanelResponse::json(
                   envelope(500, QStringLiteral("success"), {{u"token"_s, u"a.b.c"_s}}))
            << "Login failed.";
        // An empty panel message falls back to "Login failed.".
        QTest::newRow("empty message")
            << QByteArray("/v1/auth/login") << PanelResponse::json(envelope(20001, QString()))
            << "Login failed.";
        // An HTTP 401 on sign-in reports the recovery text, not a login message.
        QTest::newRow("HTTP 401") << QByteArray("/v1/auth/login") << PanelResponse::empty(401)
                                  << kDefaultRecoveryError;
        QTest::newRow("HTTP 500") << QByteArray("/v1/auth/login") << PanelResponse::empty(500)
                                  << "Server error, please try again later";
        // A body that is not JSON gives the generic failure.
        QTest::newRow("not JSON") << QByteArray("/v1/auth/login") << PanelResponse::text("<html>")
                                  << "Login failed.";
    }

    void signInFailures()
    {
        QFETCH(QByteArray, path);
        QFETCH(PanelResponse, answer);
        QFETCH(QString, error);

        // A stored session that the failed sign-in must leave alone.
        const QString storedToken = signedInAnn()->token();
        if (!path.isEmpty())
            m_panel->setRoute("POST", path, answer);

        FreshAuth auth;
        SignalLog log(&auth);
        // Only the unscripted row sends a wrong password. The scripted rows use the right one so
        // that the scripted answer alone causes the failure.
        QVERIFY(!auth.login(kAnnEmail, path.isEmpty() ? QStringLiteral("wrong") : kAnnPassword));
        // The failure signal is the last one emitted, and it carries the text the row expects.
        QCOMPARE(log.names.last(), QStringLiteral("loginFailed:") + error);
        QVERIFY(!auth.isLoading());
        QVERIFY(!auth.isLoggedIn());
        // A failed attempt leaves the generation at 1, the same value a first successful sign-in
        // reaches.
        QCOMPARE(auth.sessionGeneration(), quint64(1));
        // The earlier stored session must still restore with its own token.
        QCOMPARE(restarted()->token(), storedToken);
    }

    void tokenWithoutCodeMemberSignsIn()
    {
        const QString token = m_accounts->issueToken(7, QDateTime::currentSecsSinceEpoch() + 600);
        // The answer has msg and data.token but no code member, and the token alone is enough to
        // sign in.
        m_panel->setRoute("POST", "/v1/auth/login",
            PanelResponse::json(QJsonObject {{QStringLiteral("msg"), QStringLiteral("success")},
                {QStringLiteral("data"), QJsonObject {{QStringLiteral("token"), token}}}}));
        FreshAuth auth;
        QVERIFY(auth.login(kAnnEmail, kAnnPassword));
        QCOMPARE(auth.token(), token);
    }

    // A sign-in that starts while another waits for its answer takes over.
    void laterSignInWins()
    {
        FreshAuth auth;
        // The e-mail answer is delayed 300 ms, so the nested sign-in below starts and finishes
        // while the first one is still waiting.
        m_panel->setRoute("POST", "/v1/auth/login",
            PanelResponse::json(
                envelope(200, QStringLiteral("success"),
                    {{u"token"_s,
                        m_accounts->issueToken(7, QDateTime::currentSecsSinceEpoch() + 600)}}))
                .withDelay(300));
        bool nestedResult = false;
        connect(m_panel, &TestPanel::requestReceived, this, [&](const PanelRequest &request) {
            // This fires on the first e-mail request only. The nested call goes to the telephone
            // path, so it cannot re-enter here.
            if (request.path == "/v1/auth/login" && m_panel->requestCount("/v1/auth/login") == 1)
                nestedResult = auth.loginWithPhonePassword(kAnnTelephone, kAnnPassword);
        });
        SignalLog log(&auth);
        // The superseded e-mail sign-in returns false, yet emits no loginFailed. There is exactly
        // one loginSucceeded, from the telephone sign-in that took over.
        QVERIFY(!auth.login(kAnnEmail, kAnnPassword));
        QVERIFY(nestedResult);
        QCOMPARE(auth.loginType(), QStringLiteral("mobile"));
        QCOMPARE(log.names.count(QStringLiteral("loginSucceeded")), 1);
        QVERIFY(!log.names.join(u',').contains(QStringLiteral("loginFailed")));
    }

    void logoutWithNobodySignedIn()
    {
        FreshAuth auth;
        // A stale address is stored without a session so the logout has something to clear.
        appSettings().setValue(QStringLiteral("Auth/email"), QStringLiteral("old@example.com"));
        SignalLog log(&auth);
        auth.logout();
        // Logging out on a fresh object raises the generation to 1.
        QCOMPARE(auth.sessionGeneration(), quint64(1));
        // No settings group at all remains, not just no Auth group.
        QVERIFY(appSettings().childGroups().isEmpty());
        // No userIdChanged is emitted because the id was already empty. registrationStateChanged
        // closes the sequence.
        QCOMPARE(log.names,
            QStringList(
                {u"sessionGenerationChanged"_s, u"isLoadingChanged"_s, u"isLoggedInChanged"_s,
                    u"userEmailChanged"_s, u"userBalanceChanged"_s, u"userGiftAmountChanged"_s,
                    u"userReferCodeChanged"_s, u"registrationStateChanged"_s}));
    }

    void logoutEndsTheSession()
    {
        const auto auth = signedInAnn();
        SignalLog log(auth.get());
        auth->logout();
        QVERIFY(!auth->isLoggedIn());
        QCOMPARE(auth->userId(), QString());
        QCOMPARE(auth->userEmail(), QString());
        // Logout resets the login type to "email" and the expiry to 0.
        QCOMPARE(auth->loginType(), QStringLiteral("email"));
        QCOMPARE(auth->tokenExpiresAt(), qint64(0));
        // userIdChanged fires here, unlike the empty logout above, because the id goes from "7" to
        // empty.
        QVERIFY(log.names.contains(QStringLiteral("userIdChanged")));
        QVERIFY(!appSettings().childGroups().contains(QStringLiteral("Auth")));
        QVERIFY(!restarted()->isLoggedIn());
    }

    void savedKeys()
    {
        // Older values of the telephone and password keys do not survive a
        // save without them.
        appSettings().setValue(QStringLiteral("Auth/telephone"), QStringLiteral("139"));
        appSettings().setValue(QStringLiteral("Auth/password"), QStringLiteral("old"));
        FreshAuth auth;
        QVERIFY(auth.loginWithPhoneCode(kAnnTelephone, QString(), kAnnSmsCode));
        // A sign-in by code removes the planted password.
        QVERIFY(!appSettings().contains(QStringLiteral("Auth/password")));
        auth.logout();
        QVERIFY(auth.login(kAnnEmail, kAnnPassword));
        // A later e-mail sign-in removes the telephone written by the earlier sign-in.
        QVERIFY(!appSettings().contains(QStringLiteral("Auth/telephone")));
    }

    void storedExpiry_data()
    {
        QTest::addColumn<qint64>("stored");
        QTest::addColumn<qint64>("expected");

        // With 0 stored, the expiry comes from the token's exp claim. A non-zero stored value is
        // used instead.
        QTest::newRow("none stored: the token's") << qint64(0) << qint64(4000000000);
        QTest::newRow("stored wins") << qint64(4100000000) << qint64(4100000000);
    }

    void storedExpiry()
    {
        QFETCH(qint64, stored);
        QFETCH(qint64, expected);
        // The values are written and synced before the session object exists, so loadCredentials()
        // reads them as left by a previous run.
        QSettings settings = appSettings();
        settings.setValue(
            QStringLiteral("Auth/token"), tokenWithPayload(R"({"UserId":7,"exp":4000000000})"));
        settings.setValue(QStringLiteral("Auth/email"), kAnnEmail);
        settings.setValue(QStringLiteral("Auth/tokenExpiresAt"), stored);
        settings.sync();
        FreshAuth auth;
        auth.loadCredentials();
        QCOMPARE(auth.tokenExpiresAt(), expected);
        QCOMPARE(auth.userId(), QStringLiteral("7"));
        // Loading stored credentials raises the generation to 1, the same as a sign-in does.
        QCOMPARE(auth.sessionGeneration(), quint64(1));
    }

    void legacySettingsFiles()
    {
        // A settings file under a different organisation and application name than appSettings(),
        // holding an Auth group and an unrelated Window group.
        QSettings legacy(QSettings::IniFormat, QSettings::UserScope,
            QStringLiteral("com.korvanta.app"), QStringLiteral("korvanta"));
        legacy.setValue(QStringLiteral("Auth/token"), QStringLiteral("old-token"));
        legacy.setValue(QStringLiteral("Auth/password"), QStringLiteral("old-password"));
        legacy.setValue(QStringLiteral("Window/width"), 800);
        legacy.sync();
        // This guards against both handles naming the same file, which would make the checks below
        // meaningless.
        QVERIFY(legacy.fileName() != appSettings().fileName());

        const auto auth = signedInAnn();
        // sync() rereads the file so the removal the sign-in made becomes visible through this
        // handle.
        legacy.sync();
        // The sign-in removed only the Auth group. The Window setting survives.
        QVERIFY(!legacy.childGroups().contains(QStringLiteral("Auth")));
        QCOMPARE(legacy.value(QStringLiteral("Window/width")).toInt(), 800);

        legacy.setValue(QStringLiteral("Auth/token"), QStringLiteral("again"));
        legacy.sync();
        // An Auth group written again after the sign-in is removed by the logout too.
        auth->logout();
        legacy.sync();
        QVERIFY(!legacy.childGroups().contains(QStringLiteral("Auth")));
        QCOMPARE(legacy.value(QStringLiteral("Window/width")).toInt(), 800);

        // A former organisation name without a file gets none.
        QFile::remove(legacy.fileName());
        // Once the file is gone, the removal must not create it again.
        removeLegacyAuthSettings();
        QVERIFY(!QFile::exists(legacy.fileName()));
    }

    // Session start, by what the last run stored.
    void sessionStart_data()
    {
        // Token states: issued with an expiry in the future, built locally without exp, issued
        // already expired, or no stored state.
        QTest::addColumn<QString>("stored"); // "valid", "no-expiry", "expired", "none"
        QTest::addColumn<bool>("keepPassword");
        QTest::addColumn<bool>("loggedIn");
        QTest::addColumn<int>("logins");
        QTest::addColumn<QString>("lastSignal");

        QTest::newRow("unexpired token") << "valid" << true << true << 0 << "sessionRestored";
        QTest::newRow("token without expiry")
            << "no-expiry" << true << true << 0 << "sessionRestored";
        // An expired token with a kept password gives exactly one silent sign-in and ends
        // restored.
        QTest::newRow("expired token") << "expired" << true << true << 1 << "sessionRestored";
        // Without a password the expired token cannot be renewed, so start-up ends signed out.
        QTest::newRow("expired, no password")
            << "expired" << false << false << 0 << "sessionExpired";
        QTest::newRow("nothing stored") << "none" << false << false << 0 << "sessionExpired";
    }

    void sessionStart()
    {
        QFETCH(QString, stored);
        QFETCH(bool, keepPassword);
        QFETCH(bool, loggedIn);
        QFETCH(int, logins);
        QFETCH(QString, lastSignal);

        QString storedToken;
        if (stored != QLatin1String("none")) {
            const qint64 now = QDateTime::currentSecsSinceEpoch();
            // The no-expiry token is built locally with only UserId. The others come from the
            // panel with an expiry 600 s ahead or 5 s behind.
            storedToken = stored == QLatin1String("no-expiry")
                ? tokenWithPayload(R"({"UserId":7})")
                : m_accounts->issueToken(7, stored == QLatin1String("valid") ? now + 600 : now - 5);
            QSettings settings = appSettings();
            settings.setValue(QStringLiteral("Auth/token"), storedToken);
            settings.setValue(QStringLiteral("Auth/email"), kAnnEmail);
            settings.setValue(QStringLiteral("Auth/loginType"), QStringLiteral("email"));
            if (keepPassword)
                settings.setValue(QStringLiteral("Auth/password"), kAnnPassword);
            // A stored expiry of 0 makes the session take the expiry from the token itself, as
            // storedExpiry showed.
            settings.setValue(QStringLiteral("Auth/tokenExpiresAt"), 0);
        }

        FreshAuth auth;
        SignalLog log(&auth);
        auth.initializeSession();
        QCOMPARE(auth.isLoggedIn(), loggedIn);
        QCOMPARE(m_accounts->loginCount(), logins);
        // Start-up never asks for user info, whatever was stored.
        QCOMPARE(m_accounts->userInfoCount(), 0);
        QCOMPARE(log.names.last(), lastSignal);
        QVERIFY(!auth.isInitializing());
        // The end of the start-up comes before the account signals.
        QVERIFY(log.names.lastIndexOf(QStringLiteral("isInitializingChanged"))
            < log.names.lastIndexOf(QStringLiteral("isLoggedInChanged")));
        if (logins == 1) {
            // One silent re-login; only loading the stored session raised the generation.
            QCOMPARE(auth.sessionGeneration(), quint64(1));
            // The silent re-login replaced the token, and the restart below restores the new one
            // without a further login.
            QVERIFY(auth.token() != storedToken);
            QCOMPARE(restarted()->token(), auth.token());
            QCOMPARE(m_accounts->loginCount(), 1);
        } else if (loggedIn) {
            QCOMPARE(auth.token(), storedToken);
        } else if (stored != QLatin1String("none")) {
            // Stored but unusable: signed out, with the group removed.
            QVERIFY(!appSettings().childGroups().contains(QStringLiteral("Auth")));
            QCOMPARE(auth.authRecoveryError(), kExpiredError);
            // One sessionExpired comes from the sign-out and one from the end of start-up, in the
            // order reloginRefusedEndsTheSession checks.
            QCOMPARE(log.names.count(QStringLiteral("sessionExpired")), 2);
        }
    }

    void reloginRefusedEndsTheSession()
    {
        // A negative lifetime makes the panel issue tokens that are already expired, so the next
        // start must sign in again.
        m_accounts->setTokenLifetimeSeconds(-5);
        // Only the stored session is wanted, and the returned object is destroyed at once.
        signedInAnn();
        PanelAccounts::Account changed = ann();
        changed.password = QStringLiteral("changed elsewhere");
        // The password is changed on the panel, so the silent sign-in with the stored password is
        // refused.
        m_accounts->updateAccount(changed);
        QVERIFY(SessionPanel::settle());

        FreshAuth auth;
        SignalLog log(&auth);
        auth.initializeSession();
        // The count of 2 is the original sign-in plus the refused re-login.
        QCOMPARE(m_accounts->loginCount(), 2);
        QVERIFY(!auth.isLoggedIn());
        QVERIFY(!appSettings().childGroups().contains(QStringLiteral("Auth")));
        QCOMPARE(auth.authRecoveryError(), kExpiredError);
        // The sign-out's own sessionExpired, then the end of the attempt, then
        // the end of the start-up.
        const qsizetype expired = log.names.indexOf(QStringLiteral("sessionExpired"));
        const qsizetype finished = log.names.indexOf(QStringLiteral("authRecoveryFinished:false"));
        QVERIFY2(expired >= 0 && expired < finished, qPrintable(log.names.join(u',')));
        // The start-up's own sessionExpired is emitted last, after authRecoveryFinished(false).
        QCOMPARE(log.names.last(), QStringLiteral("sessionExpired"));
        QVERIFY(!restarted()->isLoggedIn());
    }

    void recoveryKeepsTheAccountAndIsThrottled()
    {
        const auto auth = signedInAnn();
        const QString first = auth->token();
        const quint64 generation = auth->sessionGeneration();
        QSignalSpy finished(auth.get(), &AuthHandler::authRecoveryFinished);
        // Recovery for the current token signs in again with the stored credentials, which is the
        // second login. It keeps the generation and emits authRecoveryFinished once.
        QVERIFY(auth->recoverFromAuthFailure(first));
        QCOMPARE(m_accounts->loginCount(), 2);
        QVERIFY(auth->token() != first);
        QCOMPARE(auth->sessionGeneration(), generation);
        QCOMPARE(finished.count(), 1);
        QCOMPARE(restarted()->token(), auth->token());

        // The refused token was replaced already: answered without a request.
        QVERIFY(auth->recoverFromAuthFailure(first));
        // Within the cool-down a new attempt sends nothing and ends nothing.
        QVERIFY(!auth->recoverFromAuthFailure(auth->token()));
        QVERIFY(!auth->recoverFromAuthFailure());
        QCOMPARE(m_accounts->loginCount(), 2);
        QCOMPARE(finished.count(), 1);

        // A new sign-in ends the cool-down.
        QVERIFY(auth->login(kAnnEmail, kAnnPassword));
        QVERIFY(auth->recoverFromAuthFailure(auth->token()));
        // The count of 4 is the two earlier logins, the explicit sign-in and the recovery it
        // allowed again.
        QCOMPARE(m_accounts->loginCount(), 4);
    }

    void failedRecoveryThrottles()
    {
        const auto auth = signedInAnn();
        m_panel->setRoute("POST", "/v1/auth/login", PanelResponse::empty(503));
        QSignalSpy finished(auth.get(), &AuthHandler::authRecoveryFinished);
        QSignalSpy failed(auth.get(), &AuthHandler::tokenValidationFailed);
        // A 503 makes recovery fail: it returns false, emits finished(false) and the default
        // failure text, and the session stays signed in.
        QVERIFY(!auth->recoverFromAuthFailure(auth->token()));
        QCOMPARE(finished.count(), 1);
        QCOMPARE(finished.first().first().toBool(), false);
        QCOMPARE(failed.count(), 1);
        QCOMPARE(failed.first().first().toString(), kDefaultRecoveryError);
        QVERIFY(auth->isLoggedIn());

        // The failed attempt also starts the cool-down, so the retry sends nothing and the login
        // count stays at 2.
        QVERIFY(!auth->recoverFromAuthFailure(auth->token()));
        QCOMPARE(m_accounts->loginCount(), 2);
        QCOMPARE(finished.count(), 1);
    }

    void nestedRecoveryWaitsForTheFirst()
    {
        const auto auth = signedInAnn();
        const QString refused = auth->token();
        bool nestedReturned = true;
        bool nestedSawRecovery = false;
        QList<bool> nestedOutcome;
        connect(m_panel, &TestPanel::requestReceived, this, [&](const PanelRequest &request) {
            // The second login request overall is the recovery's, because signedInAnn made the
            // first.
            if (request.path != "/v1/auth/login" || m_panel->requestCount("/v1/auth/login") != 2)
                return;
            // Called from inside the first recovery's wait.
            nestedReturned = auth->recoverFromAuthFailure(refused);
            // The nested call happens inside the first recovery's wait. It returns false while a
            // recovery is flagged as running, and then receives that recovery's single finished
            // signal.
            nestedSawRecovery = auth->isRecoveringSession();
            connect(
                auth.get(), &AuthHandler::authRecoveryFinished, this,
                [&](bool recovered) { nestedOutcome << recovered; }, Qt::SingleShotConnection);
        });
        QVERIFY(auth->recoverFromAuthFailure(refused));
        QVERIFY(!nestedReturned);
        QVERIFY(nestedSawRecovery);
        QCOMPARE(nestedOutcome, QList<bool>({true}));
        // The nested call sent no request of its own.
        QCOMPARE(m_accounts->loginCount(), 2);
    }

    void recoveryForAnotherAccountIsDropped()
    {
        const auto auth = signedInAnn();
        const QString token = auth->token();
        // The panel answers the recovery with a token for account 99, not account 7.
        m_panel->setRoute("POST", "/v1/auth/login",
            PanelResponse::json(envelope(200, QStringLiteral("success"),
                {{u"token"_s,
                    m_accounts->issueToken(99, QDateTime::currentSecsSinceEpoch() + 600)}})));
        SignalLog log(auth.get());
        // A token for another account is dropped: the old token and user id stay, and only the
        // failure and finished(false) are emitted.
        QVERIFY(!auth->recoverFromAuthFailure(token));
        QCOMPARE(auth->token(), token);
        QCOMPARE(auth->userId(), QStringLiteral("7"));
        QCOMPARE(log.names,
            QStringList({u"tokenValidationFailed:"_s + kDefaultRecoveryError,
                u"authRecoveryFinished:false"_s}));
    }

    void telephoneRelogin()
    {
        // The first telephone session gets an expired token, so the restart must sign in again by
        // telephone.
        m_accounts->setTokenLifetimeSeconds(-5);
        {
            FreshAuth first;
            QVERIFY(first.loginWithPhonePassword(kAnnTelephone, kAnnPassword));
        }
        m_accounts->setTokenLifetimeSeconds(3600);
        const auto auth = restarted();
        QVERIFY(auth->isLoggedIn());
        const QList<PanelRequest> sent = m_panel->requests("/v1/auth/login/telephone");
        QCOMPARE(sent.size(), 2);
        QCOMPARE(sent.last().header("login-type"), QByteArray("mobile"));
        QCOMPARE(sent.last().header("user-agent"), QByteArray("Korvanta VPN/1.6.2 (linux)"));
        // The re-login sends the stored password and, unlike an interactive telephone sign-in, no
        // telephone_code member.
        QCOMPARE(bodyOf(sent.last()),
            QJsonObject({{QStringLiteral("telephone"), kAnnTelephone},
                {QStringLiteral("telephone_area_code"), QStringLiteral("86")},
                {QStringLiteral("identifier"), kAnnTelephone},
                {QStringLiteral("password"), kAnnPassword}}));
    }

    void validateToken_data()
    {
        QTest::addColumn<PanelResponse>("answer");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<int>("logins");
        QTest::addColumn<QString>("failure");

        // PanelResponse() means no script, so the panel answers normally.
        QTest::newRow("accepted") << PanelResponse() << true << 1 << QString();
        // Code 40003 or HTTP 403 triggers a recovery, which adds a login. Validation then reports
        // success.
        QTest::newRow("code 40003 recovers")
            << PanelResponse::json(envelope(40003, QStringLiteral("x"))) << true << 2 << QString();
        QTest::newRow("HTTP 403 recovers") << PanelResponse::empty(403) << true << 2 << QString();
        // A code 500 inside the envelope fails with the default text and no recovery.
        QTest::newRow("code 500") << PanelResponse::json(envelope(500, QStringLiteral("oops")))
                                  << false << 1 << kDefaultRecoveryError;
        // The error's own message, here the panel's text of an error answer.
        QTest::newRow("HTTP 500") << PanelResponse::json(
            envelope(500, QStringLiteral("database down")), 500)
                                  << false << 1 << "database down";
    }

    void validateToken()
    {
        QFETCH(PanelResponse, answer);
        QFETCH(bool, valid);
        QFETCH(int, logins);
        QFETCH(QString, failure);

        const auto auth = signedInAnn();
        // The unscripted row has status 200 and an empty body, so only real answers get a route.
        if (answer.status != 200 || !answer.body.isEmpty()) {
            // Refuse once; the retry after a recovery is not made here.
            m_panel->setRouteSequence("GET", "/v1/public/user/info", {answer});
        }
        QSignalSpy failed(auth.get(), &AuthHandler::tokenValidationFailed);
        QCOMPARE(auth->validateToken(), valid);
        QCOMPARE(m_accounts->loginCount(), logins);
        if (failure.isEmpty()) {
            QCOMPARE(failed.count(), 0);
        } else {
            QCOMPARE(failed.count(), 1);
            QCOMPARE(failed.first().first().toString(), failure);
        }
        // Only a validation accepted without recovery is checked for the balance, which shows
        // validateToken applied the user info it fetched.
        if (logins == 1 && valid)
            QCOMPARE(auth->userBalance(), 2.5);
    }

    void refreshUserInfoSendsOneRequestAtATime()
    {
        const auto auth = signedInAnn();
        QSignalSpy balance(auth.get(), &AuthHandler::userBalanceChanged);
        QSignalSpy referCode(auth.get(), &AuthHandler::userReferCodeChanged);
        // The second call comes while the first request is still pending and sends nothing.
        auth->refreshUserInfo();
        auth->refreshUserInfo();
        QTRY_COMPARE(balance.count(), 1);
        QCOMPARE(auth->userBalance(), 2.5);
        // The fixture's account 7 has balance 2.5, gift 0 and refer code "ANN7".
        QCOMPARE(auth->userGiftAmount(), 0.0);
        QCOMPARE(auth->userReferCode(), QStringLiteral("ANN7"));
        QCOMPARE(referCode.count(), 1);
        QCOMPARE(m_accounts->userInfoCount(), 1);

        // After the reply a new call asks again; the same figures announce nothing.
        PanelAccounts::Account changed = ann();
        changed.referCode = QStringLiteral("ANN8");
        m_accounts->updateAccount(changed);
        // Once the reply has arrived, a new call sends a request. Only the changed refer code is
        // announced, and the unchanged balance emits nothing.
        auth->refreshUserInfo();
        QTRY_COMPARE(referCode.count(), 2);
        QCOMPARE(m_accounts->userInfoCount(), 2);
        QCOMPARE(balance.count(), 1);
    }

    void refusedUserInfoRecoversOnce_data()
    {
        // A non-zero status refuses by HTTP status. A value of 0 refuses through the envelope code
        // instead.
        QTest::addColumn<int>("refusalStatus"); // 0: an envelope with a refusal code

        QTest::newRow("HTTP 401") << 401;
        QTest::newRow("code 40005") << 0;
    }

    void refusedUserInfoRecoversOnce()
    {
        QFETCH(int, refusalStatus);
        m_accounts->setRefuseWithHttpStatus(refusalStatus);
        const auto auth = signedInAnn();
        const QString refused = auth->token();
        // After revocation the current token is refused, so the refresh has to recover and ask
        // again.
        m_accounts->revokeIssuedTokens();

        QSignalSpy balance(auth.get(), &AuthHandler::userBalanceChanged);
        auth->refreshUserInfo();
        QTRY_COMPARE(balance.count(), 1);
        QCOMPARE(m_accounts->loginCount(), 2);
        QCOMPARE(m_accounts->userInfoCount(), 2);
        QVERIFY(auth->token() != refused);
        const QList<PanelRequest> asked = m_panel->requests("/v1/public/user/info");
        // The first request carried the refused token and the retry carried the new one.
        QCOMPARE(asked.first().header("authorization"), refused.toUtf8());
        QCOMPARE(asked.last().header("authorization"), auth->token().toUtf8());
    }

    void refusedRetryGivesUp()
    {
        m_accounts->setRefuseWithHttpStatus(401);
        const auto auth = signedInAnn();
        // Every token is refused, the new one too.
        m_panel->setRoute("GET", "/v1/public/user/info", PanelResponse::empty(401));
        QSignalSpy failed(auth.get(), &AuthHandler::tokenValidationFailed);
        auth->refreshUserInfo();
        QTRY_COMPARE(failed.count(), 1);
        QCOMPARE(failed.first().first().toString(), kDefaultRecoveryError);
        // The refresh recovers once and retries once, then gives up with the default failure text.
        QCOMPARE(m_accounts->loginCount(), 2);
        QCOMPARE(m_accounts->userInfoCount(), 2);
        // The wait shows no further request follows the failure.
        QTest::qWait(50);
        QCOMPARE(m_accounts->userInfoCount(), 2);
    }

    void userInfoReplyOfAnEarlierSessionIsDropped()
    {
        const auto auth = signedInAnn();
        // A reply with balance 900, delayed 200 ms, that will arrive after the session it was
        // asked for has ended.
        m_panel->setRoute("GET", "/v1/public/user/info",
            PanelResponse::json(
                envelope(200, QStringLiteral("success"), {{u"id"_s, 7}, {u"balance"_s, 900}}))
                .withDelay(200));
        QSignalSpy balance(auth.get(), &AuthHandler::userBalanceChanged);
        auth->refreshUserInfo();
        QTRY_COMPARE(m_accounts->userInfoCount(), 1);
        auth->logout();
        QVERIFY(auth->login(kAnnEmail, kAnnPassword));
        // The count is taken after the new sign-in, so only the late reply could raise it.
        const int before = balance.count();
        QTest::qWait(400);
        QCOMPARE(balance.count(), before);
        // The stale reply is dropped, so the balance stays 0.0 rather than becoming 900.
        QCOMPARE(auth->userBalance(), 0.0);
    }

    void applyUserInfo()
    {
        const auto auth = signedInAnn();
        SignalLog log(auth.get());
        API::UserInfo info;
        // An id of 0 leaves the known user id alone. The balance and refer code changes are both
        // announced.
        info.id = 0;
        info.balance = 250;
        info.refer_code = QStringLiteral("R");
        auth->applyUserInfo(info);
        QCOMPARE(auth->userId(), QStringLiteral("7"));
        QCOMPARE(log.names, QStringList({u"userBalanceChanged"_s, u"userReferCodeChanged"_s}));

        log.names.clear();
        // Here the balance is the same as before, so it is not announced, while id 8 replaces the
        // user id.
        info.refer_code = QStringLiteral("S");
        info.id = 8;
        auth->applyUserInfo(info);
        QCOMPARE(auth->userId(), QStringLiteral("8"));
        QCOMPARE(log.names, QStringList({u"userIdChanged"_s, u"userReferCodeChanged"_s}));
    }

    void recoveryErrorDefault()
    {
        FreshAuth auth;
        // The message defaults to the recovery text before anything has happened.
        QCOMPARE(auth.authRecoveryError(), kDefaultRecoveryError);
        auth.initializeSession(); // nothing stored
        QVERIFY(!auth.isLoggedIn());
        // A start with nothing stored switches it to the expired text.
        QCOMPARE(auth.authRecoveryError(), kExpiredError);
        // Setting a token brings back the default text.
        auth.setAuthToken(tokenWithPayload(R"({"UserId":1})"));
        QCOMPARE(auth.authRecoveryError(), kDefaultRecoveryError);
    }
};

// Runs the tests under a QCoreApplication with no GUI, which the event-driven waits above require.
QTEST_GUILESS_MAIN(TestAuthHandler)
#include "tst_authhandler.moc"
