/*
 * Drives the session object's code requests, code checks, registrations, password resets, phone
 * sign-in codes and registration switch against the test panel, and checks each exact request, the
 * signals emitted and the flow states left behind. init builds a fresh SessionPanel holding
 * accounts 7 and 8, and cleanup destroys it, so each test starts from an empty settings file.
 * run() turns a Step into its slot call, and a check step is always preceded by requestBefore() so
 * the panel has issued a code to accept. SignalRecorder logs the session's own signals in emission
 * order, either in full or, through outcomes(), without the notification signals.
 */
#include "sessionFixture.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QMetaMethod>
#include <QSignalSpy>
#include <QTest>

#include <functional>
#include <memory>

using namespace Qt::Literals::StringLiterals;

// Registration, password reset, phone sign-in codes and registration methods,
// against the test panel, which refuses any request whose body or headers are
// not exactly the form the panel expects.

namespace {

// Aliases for account 7's fixture credentials, so the test tables read alongside the other
// constants.
const QString kAnnEmail = SessionPanel::kEmail;
const QString kAnnPassword = SessionPanel::kPassword;
const QString kAnnTelephone = SessionPanel::kTelephone;
// The e-mail, telephone and password of an account that does not exist yet. Registration creates
// it, and codeFailures deliberately adds this e-mail as account 9 so that the panel refuses the
// registration code.
const QString kNewEmail = QStringLiteral("new@example.com");
const QString kNewTelephone = QStringLiteral("13900139000");
const QString kNewPassword = QStringLiteral("a new secret");
// Account 8's e-mail, used as "another account" when checking whose saved password a reset
// replaces.
const QString kBobEmail = QStringLiteral("bob@example.com");
const QString kBobTelephone = QStringLiteral("13700137000");
// The user agent that sign-in-style requests must carry; codeForms asserts that code requests send
// some other value.
const QString kUserAgent = QStringLiteral("Korvanta VPN/1.6.2 (linux)");
// Settings key for the cached phone-registration switch. storedRegistrationSwitch writes it before
// a start, and registrationSwitchFromThePanel checks whether a load wrote it.
const QString kSwitchKey = QStringLiteral("RegistrationMethods/phoneRegistrationEnabled");

// Builds the panel's reply envelope {code, msg, data}. Tests script failures by changing code, msg
// or data independently of the HTTP status.
QJsonObject envelope(int code, const QString &message, const QJsonValue &data = QJsonValue())
{
    QJsonObject answer {{u"code"_s, code}, {u"msg"_s, message}};
    // The default argument is a null QJsonValue, not an undefined one, so envelope(code, msg)
    // still carries "data": null; only an explicitly undefined value leaves the key out.
    if (!data.isUndefined())
        answer.insert(u"data"_s, data);
    return answer;
}

// Parses a recorded request body. A body that is not a JSON object gives an empty object, so
// comparing it against the expected form fails instead of throwing.
QJsonObject bodyOf(const PanelRequest &request)
{
    return QJsonDocument::fromJson(request.body).object();
}

// Every signal of the session, in the order emitted, as its name, followed by
// ":" and the argument for signals that carry one.
class SignalRecorder : public QObject {
    Q_OBJECT

public:
    // Connects each signal through its QMetaMethod, so overloads resolve by signature and no slot
    // list has to be kept in step with the session class.
    explicit SignalRecorder(AuthHandler *auth)
    {
        const QMetaObject *meta = auth->metaObject();
        // Starting at methodOffset skips inherited methods such as QObject's destroyed, so only
        // the session class's own signals are recorded.
        for (int i = meta->methodOffset(); i < meta->methodCount(); ++i) {
            const QMetaMethod signal = meta->method(i);
            if (signal.methodType() != QMetaMethod::Signal)
                continue;
            // Picks a slot by the first parameter: none gives record(), bool gives recordFlag(),
            // anything else goes to recordText() as a string. For example, registrationFailed("x")
            // is logged as "registrationFailed:x".
            const char *slot = signal.parameterCount() == 0 ? "record()"
                : signal.parameterType(0) == QMetaType::Bool  ? "recordFlag(bool)"
                                                                : "recordText(QString)";
            connect(auth, signal, this,
                metaObject()->method(metaObject()->indexOfSlot(slot)));
        }
    }

    // Full log in emission order. Tests compare it whole when the exact interleaving of loading
    // and state signals matters.
    QStringList names;

    // Without the signals that only tell that something else changed.
    QStringList outcomes() const
    {
        // Reduces a flow's log to its result. For example, isLoadingChanged,
        // registrationStateChanged, isLoadingChanged, registrationStateChanged, codeVerified
        // becomes just codeVerified.
        QStringList kept;
        for (const QString &name : names) {
            // startsWith, not equality, so a state signal recorded with an argument suffix is also
            // dropped.
            if (name != u"isLoadingChanged" && !name.startsWith(u"registrationStateChanged")
                && !name.startsWith(u"passwordResetStateChanged"))
                kept << name;
        }
        return kept;
    }

private slots:
    // The three slots differ only in how the argument is appended to the signal name.
    void record() { names << senderName(); }
    void recordFlag(bool value) { names << senderName() + (value ? u":true"_s : u":false"_s); }
    void recordText(const QString &text) { names << senderName() + u':' + text; }

private:
    QString senderName() const
    {
        // sender() and senderSignalIndex() are only meaningful inside a slot invoked by a signal,
        // which is the only way these private slots are reached.
        return QString::fromLatin1(sender()->metaObject()->method(senderSignalIndex()).name());
    }
};

// The slots that ask for a code or check one, by name, for the tables.
enum class Step {
    // Registration steps act on the not-yet-existing account, reset and sign-in steps act on
    // account 7; run() holds that mapping.
    RegistrationCode,
    RegistrationSms,
    CheckRegistrationCode,
    CheckRegistrationSms,
    ResetCode,
    ResetSms,
    CheckResetCode,
    CheckResetSms,
    // The SMS sign-in code request belongs to neither flow, so it leaves both flow states
    // untouched.
    LoginSms,
};

} // namespace

// Lets QTest::addColumn<Step> and QFETCH store a Step inside the data tables' QVariants.
Q_DECLARE_METATYPE(Step)

class TestAccountFlows : public QObject {
    Q_OBJECT

    std::unique_ptr<SessionPanel> m_session;
    // Non-owning pointers into m_session, reassigned by each init and valid only until cleanup
    // resets it.
    TestPanel *m_panel = nullptr;
    PanelAccounts *m_accounts = nullptr;

    // The panel's current verification code. Checks type it, and register and reset bodies are
    // expected to carry it.
    QString code() const { return m_accounts->verificationCode(); }

    // The account (a new one for a registration, Ann's for the rest) and the
    // slot call of a step; checks take the panel's code.
    void run(AuthHandler &auth, Step step, const QString &typedCode = QString())
    {
        // An empty typedCode means "type the panel's code"; codeFailures passes "000000" to force
        // a wrong one. Request steps ignore it.
        const QString typed = typedCode.isEmpty() ? code() : typedCode;
        switch (step) {
        case Step::RegistrationCode:
            return auth.sendVerificationCode(kNewEmail);
        case Step::RegistrationSms:
            return auth.sendPhoneVerificationCode(kNewTelephone);
        case Step::CheckRegistrationCode:
            return auth.verifyCode(kNewEmail, typed);
        case Step::CheckRegistrationSms:
            return auth.verifyPhoneCode(kNewTelephone, typed);
        case Step::ResetCode:
            return auth.sendPasswordResetCode(kAnnEmail);
        case Step::ResetSms:
            return auth.sendPhonePasswordResetCode(kAnnTelephone);
        case Step::CheckResetCode:
            return auth.verifyPasswordResetCode(kAnnEmail, typed);
        case Step::CheckResetSms:
            return auth.verifyPhonePasswordResetCode(kAnnTelephone, typed);
        case Step::LoginSms:
            return auth.sendPhoneLoginVerificationCode(kAnnTelephone);
        }
    }

    // Only the four check steps count; LoginSms is neither a check nor a reset.
    static bool isCheck(Step step)
    {
        return step == Step::CheckRegistrationCode || step == Step::CheckRegistrationSms
            || step == Step::CheckResetCode || step == Step::CheckResetSms;
    }

    static bool isReset(Step step)
    {
        // LoginSms falls outside both lists, so stateOf() reads the registration state for it. The
        // tests avoid relying on that by checking LoginSms states separately.
        return step == Step::ResetCode || step == Step::ResetSms || step == Step::CheckResetCode
            || step == Step::CheckResetSms;
    }

    // The code request that a check needs before it.
    static Step requestBefore(Step check)
    {
        // The default branch covers CheckResetSms. Callers only pass check steps, guarded by
        // isCheck().
        switch (check) {
        case Step::CheckRegistrationCode:
            return Step::RegistrationCode;
        case Step::CheckRegistrationSms:
            return Step::RegistrationSms;
        case Step::CheckResetCode:
            return Step::ResetCode;
        default:
            return Step::ResetSms;
        }
    }

    // The state of the flow that a step moves, as its number.
    static int stateOf(const AuthHandler &auth, Step step)
    {
        // Both enums are compared as plain numbers, so the tables can use the shared values 0
        // Idle, 2 CodeSent and 4 CodeVerified for either flow.
        return isReset(step) ? int(auth.passwordResetState()) : int(auth.registrationState());
    }

    // Ann signed in by e-mail or telephone; her stored token has expired, so
    // the next start signs in silently with the stored password.
    std::unique_ptr<FreshAuth> annWithExpiringToken(bool byTelephone)
    {
        // A negative lifetime makes the panel issue a token that has already expired, so the
        // stored session needs a silent password sign-in on its next start.
        m_accounts->setTokenLifetimeSeconds(-5);
        auto auth = std::make_unique<FreshAuth>();
        const bool signedIn = byTelephone
            ? auth->loginWithPhonePassword(kAnnTelephone, kAnnPassword)
            : auth->login(kAnnEmail, kAnnPassword);
        // Restored before returning, so sign-ins later in the test get ordinary tokens.
        m_accounts->setTokenLifetimeSeconds(3600);
        // qFatal rather than QVERIFY, because QVERIFY can only return from a void function and
        // this one returns the session.
        if (!signedIn)
            qFatal("signing Ann in failed");
        return auth;
    }

    // The password that the next start's silent sign-in sends.
    QString passwordOfNextSilentSignIn()
    {
        // Remembers where the restart's requests begin, so an earlier sign-in made by the test
        // itself is never mistaken for the silent one.
        const int before = m_panel->requestCount();
        // restarted() waits for the secret store's pending jobs and runs a new start; the session
        // it returns is discarded, because only its requests matter here.
        SessionPanel::restarted();
        const QList<PanelRequest> sent = m_panel->requests();
        // Scans from the newest request backwards. The prefix matches both the e-mail and the
        // telephone login path.
        for (qsizetype i = sent.size() - 1; i >= before; --i) {
            if (sent.at(i).path.startsWith("/v1/auth/login"))
                return bodyOf(sent.at(i)).value(u"password"_s).toString();
        }
        // Marker text that never equals a password, so a missing silent sign-in fails the
        // comparison visibly.
        return u"(no silent sign-in)"_s;
    }

private slots:
    // Runs once per process: sets the application names used for the settings file, and the CA
    // variable the TLS layer reads.
    void initTestCase() { SessionPanel::setUpProcess(); }

    // Each test gets its own panel and an empty settings file, then a second account, 8, whose
    // refer code serves as an invite and whose e-mail serves as a foreign account.
    void init()
    {
        m_session = std::make_unique<SessionPanel>();
        // QVERIFY2 reports the panel's own error text when it could not listen.
        QVERIFY2(m_session->listening(), qPrintable(m_session->panel.errorText()));
        m_panel = &m_session->panel;
        m_accounts = &m_session->accounts;
        PanelAccounts::Account bob;
        bob.id = 8;
        bob.email = kBobEmail;
        bob.telephone = kBobTelephone;
        bob.password = u"bob's password"_s;
        bob.referCode = u"BOB8"_s;
        m_accounts->addAccount(bob);
    }

    // Destroying the session stops the panel, so nothing leaks into the next test.
    void cleanup() { m_session.reset(); }

    // Each code request and code check sends its exact form, without the
    // sign-in headers, and moves its flow's state on.
    void codeForms_data()
    {
        // One row per step: the path it must post to, the exact JSON body, and the only outcome
        // signal expected.
        QTest::addColumn<Step>("step");
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<QJsonObject>("body");
        QTest::addColumn<QString>("success");

        // type 1 marks a registration code and type 2 a reset code; the SMS sign-in row below also
        // expects type 2.
        QTest::newRow("registration e-mail")
            << Step::RegistrationCode << QByteArray("/v1/common/send_code")
            << QJsonObject {{u"email"_s, kNewEmail}, {u"type"_s, 1}} << "verificationCodeSent";
        // SMS requests carry the fixed area code "86" beside the bare number.
        QTest::newRow("registration SMS")
            << Step::RegistrationSms << QByteArray("/v1/common/send_sms_code")
            << QJsonObject {{u"telephone"_s, kNewTelephone}, {u"telephone_area_code"_s, u"86"_s},
                   {u"type"_s, 1}}
            << "verificationCodeSent";
        QTest::newRow("reset e-mail")
            << Step::ResetCode << QByteArray("/v1/common/send_code")
            << QJsonObject {{u"email"_s, kAnnEmail}, {u"type"_s, 2}} << "passwordResetCodeSent";
        QTest::newRow("reset SMS")
            << Step::ResetSms << QByteArray("/v1/common/send_sms_code")
            << QJsonObject {{u"telephone"_s, kAnnTelephone}, {u"telephone_area_code"_s, u"86"_s},
                   {u"type"_s, 2}}
            << "passwordResetCodeSent";
        // The sign-in SMS form is identical to the reset SMS form; only the success signal tells
        // them apart.
        QTest::newRow("sign-in SMS")
            << Step::LoginSms << QByteArray("/v1/common/send_sms_code")
            << QJsonObject {{u"telephone"_s, kAnnTelephone}, {u"telephone_area_code"_s, u"86"_s},
                   {u"type"_s, 2}}
            << "phoneLoginCodeSent";
        // The check rows expect the code field to be "135790". run() types code() from the panel,
        // so these rows hold only while the panel issues that value.
        QTest::newRow("registration check e-mail")
            << Step::CheckRegistrationCode << QByteArray("/v1/common/check_verification_code")
            << QJsonObject {{u"method"_s, u"email"_s}, {u"account"_s, kNewEmail},
                   {u"code"_s, u"135790"_s}, {u"type"_s, 1}}
            << "codeVerified";
        // The account is the area code directly followed by the number.
        QTest::newRow("registration check SMS")
            << Step::CheckRegistrationSms << QByteArray("/v1/common/check_verification_code")
            << QJsonObject {{u"method"_s, u"mobile"_s}, {u"account"_s, u"86"_s + kNewTelephone},
                   {u"code"_s, u"135790"_s}, {u"type"_s, 1}}
            << "codeVerified";
        // Reset checks use the same endpoint as registration checks; only type 2 separates them.
        QTest::newRow("reset check e-mail")
            << Step::CheckResetCode << QByteArray("/v1/common/check_verification_code")
            << QJsonObject {{u"method"_s, u"email"_s}, {u"account"_s, kAnnEmail},
                   {u"code"_s, u"135790"_s}, {u"type"_s, 2}}
            << "passwordResetCodeVerified";
        QTest::newRow("reset check SMS")
            << Step::CheckResetSms << QByteArray("/v1/common/check_verification_code")
            << QJsonObject {{u"method"_s, u"mobile"_s}, {u"account"_s, u"86"_s + kAnnTelephone},
                   {u"code"_s, u"135790"_s}, {u"type"_s, 2}}
            << "passwordResetCodeVerified";
    }

    // For check rows, the matching code request runs first, then the records are cleared, so
    // requestCount() == 1 counts the checked step alone.
    void codeForms()
    {
        QFETCH(Step, step);
        QFETCH(QByteArray, path);
        QFETCH(QJsonObject, body);
        QFETCH(QString, success);

        FreshAuth auth;
        if (isCheck(step))
            run(auth, requestBefore(step));
        m_panel->clearRecords();
        // Created after the preliminary request, so the log holds only the step under test.
        SignalRecorder log(&auth);
        run(auth, step);

        QCOMPARE(m_panel->requestCount(), 1);
        const PanelRequest request = m_panel->requests(path).value(0);
        QCOMPARE(request.method, QByteArray("POST"));
        QCOMPARE(request.header("content-type"), QByteArray("application/json"));
        // Code requests must carry none of the sign-in headers, and no authorization.
        QCOMPARE(request.header("login-type"), QByteArray());
        QCOMPARE(request.header("x-original-forwarded-for"), QByteArray());
        QVERIFY(request.header("user-agent") != kUserAgent.toUtf8());
        QCOMPARE(request.header("authorization"), QByteArray());
        QCOMPARE(bodyOf(request), body);

        QCOMPARE(log.outcomes(), QStringList({success}));
        QVERIFY(!auth.isLoading());
        // An SMS sign-in code toggles loading only and leaves both flow states at 0.
        if (step == Step::LoginSms) {
            QCOMPARE(log.names,
                QStringList({u"isLoadingChanged"_s, u"isLoadingChanged"_s, success}));
            QCOMPARE(int(auth.registrationState()), 0);
            QCOMPARE(int(auth.passwordResetState()), 0);
            return;
        }
        const QString stateSignal = isReset(step) ? u"passwordResetStateChanged"_s
                                                  : u"registrationStateChanged"_s;
        // Each flow step emits loading on, state, loading off, state, then its outcome, in that
        // order.
        QCOMPARE(log.names,
            QStringList({u"isLoadingChanged"_s, stateSignal, u"isLoadingChanged"_s, stateSignal,
                success}));
        QCOMPARE(stateOf(auth, step), isCheck(step) ? 4 : 2); // CodeVerified, CodeSent
        QVERIFY(!auth.isLoggedIn());
    }

    // Refusals and failures of code requests and checks, with the state each
    // leaves and the text it reports.
    void codeFailures_data()
    {
        QTest::addColumn<Step>("step");
        // A default PanelResponse, status 200 with an empty body, means "let the panel answer
        // itself"; codeFailures then arranges the refusal through the accounts.
        QTest::addColumn<PanelResponse>("answer"); // empty: the panel's own
        QTest::addColumn<QString>("failure");

        // A 200 success envelope with data.status set to the given value. The rows feed false, 1
        // and the string "true" to show that each is reported as a failure.
        const auto sendCodeAnswer = [](const QJsonValue &status) {
            return PanelResponse::json(
                envelope(200, u"success"_s, QJsonObject {{u"status"_s, status}}));
        };
        const PanelResponse serverError =
            PanelResponse::json(envelope(500, u"database down"_s), 500);

        // The same six reply shapes are applied to three request kinds. The row name is the
        // failure signal without its colon, for example "verificationCodeFailed, status 1".
        for (const Step request : {Step::RegistrationCode, Step::ResetSms, Step::LoginSms}) {
            const QString failed = request == Step::RegistrationCode ? u"verificationCodeFailed:"_s
                : request == Step::ResetSms                           ? u"passwordResetCodeFailed:"_s
                                                                      : u"phoneLoginCodeFailed:"_s;
            const QByteArray name = failed.chopped(1).toLatin1() + ", ";
            QTest::newRow(name + "status false")
                << request << sendCodeAnswer(false) << failed + u"Failed to send code"_s;
            QTest::newRow(name + "status 1")
                << request << sendCodeAnswer(1) << failed + u"Failed to send code"_s;
            QTest::newRow(name + "status text")
                << request << sendCodeAnswer(u"true"_s) << failed + u"Failed to send code"_s;
            // A success envelope with no usable data still fails with the generic text.
            QTest::newRow(name + "no data")
                << request << PanelResponse::json(envelope(200, u"success"_s))
                << failed + u"Failed to send code"_s;
            QTest::newRow(name + "not JSON")
                << request << PanelResponse::text("<html>") << failed + u"Failed to send code"_s;
            // On HTTP 500 the envelope's msg is reported, not the generic text.
            QTest::newRow(name + "HTTP 500") << request << serverError << failed + u"database down"_s;
        }
        // Unscripted: codeFailures registers kNewEmail first, so the panel's own refusal text is
        // expected.
        QTest::newRow("registration code for an existing account")
            << Step::RegistrationCode << PanelResponse()
            << "verificationCodeFailed:user already exists";
        // Unscripted: codeFailures moves account 7 to another e-mail, so the reset targets an
        // address no account has.
        QTest::newRow("reset code for no account")
            << Step::ResetCode << PanelResponse() << "passwordResetCodeFailed:user does not exist";

        // "wrong code" relies on the typed "000000" differing from the panel's code. The other
        // rows script the check endpoint, and "status 1" reuses the send-code envelope shape.
        for (const Step check : {Step::CheckRegistrationSms, Step::CheckResetCode}) {
            const QString failed = check == Step::CheckRegistrationSms
                ? u"codeVerificationFailed:"_s
                : u"passwordResetCodeVerificationFailed:"_s;
            const QByteArray name = failed.chopped(1).toLatin1() + ", ";
            QTest::newRow(name + "wrong code") << check << PanelResponse() << failed + u"Invalid code"_s;
            QTest::newRow(name + "status 1")
                << check << sendCodeAnswer(1) << failed + u"Invalid code"_s;
            QTest::newRow(name + "panel message")
                << check << PanelResponse::json(envelope(20008, u"code expired"_s))
                << failed + u"code expired"_s;
            QTest::newRow(name + "HTTP 500") << check << serverError << failed + u"database down"_s;
        }
    }

    // Request rows must end at Idle, and check rows at CodeSent rather than Idle, because a
    // successful check was made first.
    void codeFailures()
    {
        QFETCH(Step, step);
        QFETCH(PanelResponse, answer);
        QFETCH(QString, failure);

        FreshAuth auth;
        // The earlier accepted check puts the flow at 4; the failing check then moves it to 2.
        if (isCheck(step)) {
            // A good code first: a failed check keeps it.
            run(auth, requestBefore(step));
            run(auth, step);
            QCOMPARE(stateOf(auth, step), 4);
        }
        // The same "scripted" test as in the tables: anything other than status 200 with an empty
        // body replaces the panel's answer.
        const bool scripted = answer.status != 200 || !answer.body.isEmpty();
        if (scripted) {
            // ResetSms and LoginSms both post to the SMS path. ResetCode only occurs unscripted,
            // so it never needs a path here.
            const QByteArray path = isCheck(step) ? "/v1/common/check_verification_code"
                : step == Step::RegistrationCode  ? "/v1/common/send_code"
                                                  : "/v1/common/send_sms_code";
            m_panel->interruptRoute("POST", path, {answer});
        }
        // Unscripted rows meet the panel's own refusal.
        if (step == Step::RegistrationCode && !scripted) {
            PanelAccounts::Account taken;
            taken.id = 9;
            taken.email = kNewEmail;
            m_accounts->addAccount(taken);
        }
        if (step == Step::ResetCode) {
            // account() returns a copy, so the changed e-mail takes effect only through
            // updateAccount().
            PanelAccounts::Account moved = m_accounts->account(7);
            moved.email = u"moved@example.com"_s;
            m_accounts->updateAccount(moved);
        }

        SignalRecorder log(&auth);
        run(auth, step, u"000000"_s);
        QCOMPARE(log.outcomes(), QStringList({failure}));
        QVERIFY(!auth.isLoading());
        // LoginSms has no flow state to check.
        if (step != Step::LoginSms)
            QCOMPARE(stateOf(auth, step), isCheck(step) ? 2 : 0); // CodeSent, Idle

        // Only the SMS registration row goes on to register: the body's code must be the one
        // accepted earlier, not "000000", and the registration must sign in.
        if (step == Step::CheckRegistrationSms) {
            // The code accepted before is the one a registration sends.
            auth.registerPhoneAccount(kNewTelephone, kNewPassword);
            QCOMPARE(bodyOf(m_panel->requests("/v1/auth/register/telephone").value(0))
                         .value(u"code"_s)
                         .toString(),
                code());
            QVERIFY(auth.isLoggedIn());
        }
    }

    // A state reset while a code request waits: the late answer still moves
    // the state.
    void resetStateWhileCodeRequestWaits()
    {
        // The send-code route is delayed by 200 ms so the client is still waiting when
        // requestReceived fires.
        FreshAuth auth;
        m_panel->setRoute("POST", "/v1/common/send_code",
            PanelResponse::json(envelope(200, u"success"_s, QJsonObject {{u"status"_s, true}}))
                .withDelay(200));
        // Both resets run on every request the panel receives, including the later reset-code
        // request, because the connection stays in place.
        connect(m_panel, &TestPanel::requestReceived, &auth, [&auth] {
            auth.resetRegistrationState();
            auth.resetPasswordResetState();
        });
        QSignalSpy registration(&auth, &AuthHandler::registrationStateChanged);
        auth.sendVerificationCode(kNewEmail);
        QCOMPARE(auth.registrationState(), AuthHandler::RegistrationState::CodeSent);
        // Three changes: SendingCode, Idle from the reset, then CodeSent from the late answer,
        // which shows the reply is applied regardless of the reset.
        QCOMPARE(registration.count(), 3); // SendingCode, Idle, CodeSent
        auth.sendPasswordResetCode(kAnnEmail);
        QCOMPARE(auth.passwordResetState(), AuthHandler::PasswordResetState::CodeSent);
    }

    // Invites use the fixture refer codes of account 8 ("BOB8") and account 7 ("ANN7").
    void registration_data()
    {
        QTest::addColumn<bool>("telephone");
        QTest::addColumn<QString>("invite");

        QTest::newRow("e-mail") << false << QString();
        QTest::newRow("e-mail with invite") << false << u"BOB8"_s;
        QTest::newRow("telephone") << true << QString();
        QTest::newRow("telephone with invite") << true << u"ANN7"_s;
    }

    // The e-mail row without an invite calls the two-argument overload, so both overloads of
    // registerAccount are exercised.
    void registration()
    {
        QFETCH(bool, telephone);
        QFETCH(QString, invite);
        const QString account = telephone ? kNewTelephone : kNewEmail;

        FreshAuth auth;
        run(auth, telephone ? Step::RegistrationSms : Step::RegistrationCode);
        run(auth, telephone ? Step::CheckRegistrationSms : Step::CheckRegistrationCode);
        SignalRecorder log(&auth);
        const quint64 generation = auth.sessionGeneration();
        if (telephone)
            auth.registerPhoneAccount(account, kNewPassword, invite);
        else if (invite.isEmpty())
            auth.registerAccount(account, kNewPassword);
        else
            auth.registerAccount(account, kNewPassword, invite);

        const QByteArray path = telephone ? "/v1/auth/register/telephone" : "/v1/auth/register";
        const PanelRequest request = m_panel->requests(path).value(0);
        QCOMPARE(request.header("content-type"), QByteArray("application/json"));
        // Unlike code requests, a registration carries the sign-in headers: login-type, the
        // client's user agent and the local IPv4 forwarded-for value.
        QCOMPARE(request.header("login-type"), telephone ? QByteArray("mobile") : "email");
        QCOMPARE(request.header("user-agent"), kUserAgent.toUtf8());
        QCOMPARE(request.header("x-original-forwarded-for"), localIPv4ForHeader().toUtf8());
        QCOMPARE(request.header("authorization"), QByteArray());
        // Every registration sends identifier, password, the fixed domain and the accepted code;
        // the rest depends on the method and on the invite.
        QJsonObject expected {{u"identifier"_s, account}, {u"password"_s, kNewPassword},
            {u"domain"_s, u"Korvanta VPN"_s}, {u"code"_s, code()}};
        if (telephone) {
            expected.insert(u"telephone"_s, account);
            expected.insert(u"telephone_area_code"_s, u"86"_s);
        } else {
            expected.insert(u"email"_s, account);
        }
        // The invite key is present only when an invite was given.
        if (!invite.isEmpty())
            expected.insert(u"invite"_s, invite);
        QCOMPARE(bodyOf(request), expected);

        // The new account is the session, as after a sign-in, but without
        // the sign-in's own signal.
        QCOMPARE(auth.registrationState(), AuthHandler::RegistrationState::Completed);
        QVERIFY(auth.isLoggedIn());
        // Accounts 7 and 8 exist, and the panel gives the new account id 9 here.
        QCOMPARE(auth.userId(), u"9"_s);
        // A telephone account's displayed e-mail is the area code and number, for example "+86
        // 13900139000".
        QCOMPARE(auth.userEmail(), telephone ? u"+86 "_s + account : account);
        QCOMPARE(auth.userTelephone(), telephone ? account : QString());
        QCOMPARE(auth.loginType(), telephone ? u"mobile"_s : u"email"_s);
        // A registration starts a new session generation, and sessionGenerationChanged is the
        // first signal emitted, before loading begins.
        QCOMPARE(auth.sessionGeneration(), generation + 1);
        QCOMPARE(log.names,
            QStringList({u"sessionGenerationChanged"_s, u"isLoadingChanged"_s,
                u"registrationStateChanged"_s, u"isLoadingChanged"_s, u"userIdChanged"_s,
                u"isLoggedInChanged"_s, u"userEmailChanged"_s, u"userBalanceChanged"_s,
                u"userGiftAmountChanged"_s, u"userReferCodeChanged"_s,
                u"registrationStateChanged"_s, u"registrationSucceeded"_s}));

        // Stored like a sign-in: the next start is signed in, and once the
        // token has expired it signs in again with the registered password.
        const auto next = SessionPanel::restarted();
        // The restarted session must read the same token and user the registration stored.
        QCOMPARE(next->token(), auth.token());
        QCOMPARE(next->userEmail(), auth.userEmail());
        // Revoking every issued token makes the stored token fail, so recovery has to sign in with
        // the stored password; loginCount() == 1 counts that single sign-in.
        m_accounts->revokeIssuedTokens();
        QVERIFY(next->recoverFromAuthFailure(next->token()));
        QCOMPARE(m_accounts->loginCount(), 1);
    }

    // "NOBODY" matches no account's refer code, so the panel's own check refuses the invite.
    void registrationFailures_data()
    {
        QTest::addColumn<PanelResponse>("answer"); // empty: the panel's own
        QTest::addColumn<QString>("invite");
        QTest::addColumn<QString>("failure");

        // A token-shaped string, so that "success with code 500" carries a token and still counts
        // as a failure.
        const QJsonObject withToken {{u"token"_s, u"a.eyJVc2VySWQiOjV9.c"_s}};
        QTest::newRow("panel refuses the invite")
            << PanelResponse() << u"NOBODY"_s << "invite code is invalid";
        // Code 200 without a token, a success message with code 500, and an empty message all fall
        // back to "Registration failed".
        QTest::newRow("success without token")
            << PanelResponse::json(envelope(200, u"success"_s, QJsonObject {}))
            << QString() << "Registration failed";
        QTest::newRow("success with code 500")
            << PanelResponse::json(envelope(500, u"success"_s, withToken)) << QString()
            << "Registration failed";
        QTest::newRow("empty message")
            << PanelResponse::json(envelope(20001, QString())) << QString() << "Registration failed";
        QTest::newRow("HTTP 500") << PanelResponse::json(envelope(500, u"database down"_s), 500)
                                  << QString() << "database down";
    }

    // A failed registration leaves the signed-in account alone, keeps the
    // accepted code, and still starts a new session generation.
    void registrationFailures()
    {
        // Account 7 is signed in first, so the test can show that a failed registration leaves
        // that session and its stored copy unchanged.
        QFETCH(PanelResponse, answer);
        QFETCH(QString, invite);
        QFETCH(QString, failure);

        FreshAuth auth;
        QVERIFY(auth.login(kAnnEmail, kAnnPassword));
        const QString token = auth.token();
        run(auth, Step::RegistrationCode);
        run(auth, Step::CheckRegistrationCode);
        const bool scripted = answer.status != 200 || !answer.body.isEmpty();
        if (scripted)
            m_panel->interruptRoute("POST", "/v1/auth/register", {answer});
        const quint64 generation = auth.sessionGeneration();
        SignalRecorder log(&auth);
        // The unscripted invite row uses the panel's real answer; the other rows meet the scripted
        // reply.
        auth.registerAccount(kNewEmail, kNewPassword, invite);

        QCOMPARE(log.names,
            QStringList({u"sessionGenerationChanged"_s, u"isLoadingChanged"_s,
                u"registrationStateChanged"_s, u"isLoadingChanged"_s,
                u"registrationStateChanged"_s, u"registrationFailed:"_s + failure}));
        // The failure returns the flow to CodeVerified, keeping the accepted code for another
        // attempt.
        QCOMPARE(auth.registrationState(), AuthHandler::RegistrationState::CodeVerified);
        QCOMPARE(auth.sessionGeneration(), generation + 1);
        QCOMPARE(auth.token(), token);
        QCOMPARE(auth.userEmail(), kAnnEmail);
        QCOMPARE(auth.userId(), u"7"_s);
        // restarted() waits for pending secret-store jobs, so the stored token checked here is the
        // final one.
        QCOMPARE(SessionPanel::restarted()->token(), token);

        // The kept code registers without a new one.
        auth.registerAccount(kNewEmail, kNewPassword);
        QCOMPARE(auth.registrationState(), AuthHandler::RegistrationState::Completed);
        QCOMPARE(auth.userEmail(), kNewEmail);
        QCOMPARE(m_panel->requestCount("/v1/common/send_code"), 1);
    }

    // With no request or check before it, the register body carries an empty code and the panel
    // refuses it; the flow still lands on CodeVerified.
    void registrationWithoutCheckSendsEmptyCode()
    {
        FreshAuth auth;
        QSignalSpy failed(&auth, &AuthHandler::registrationFailed);
        auth.registerAccount(kNewEmail, kNewPassword);
        QCOMPARE(bodyOf(m_panel->requests("/v1/auth/register").value(0)).value(u"code"_s),
            QJsonValue(QString()));
        QCOMPARE(failed.value(0).value(0).toString(), u"verification code error"_s);
        QCOMPARE(auth.registrationState(), AuthHandler::RegistrationState::CodeVerified);
    }

    // A sign-out or sign-in while the registration waits owns the session:
    // the late answer is dropped and no signal of the registration follows.
    // The state is where the sign-out put it, or, after a sign-in, where a
    // failed registration leaves it, since no registration runs any more.
    void overtakenRegistration_data()
    {
        // Expected registration state per row, as a number so both rows share one column type.
        QTest::addColumn<bool>("signIn");
        QTest::addColumn<int>("state");

        QTest::newRow("sign-out") << false << int(AuthHandler::RegistrationState::Idle);
        QTest::newRow("sign-in") << true << int(AuthHandler::RegistrationState::CodeVerified);
    }

    // Signs in or out from inside requestReceived, filtered to the register path, which is while
    // the registration waits for its answer.
    void overtakenRegistration()
    {
        QFETCH(bool, signIn);
        QFETCH(int, state);

        FreshAuth auth;
        run(auth, Step::RegistrationCode);
        run(auth, Step::CheckRegistrationCode);
        connect(m_panel, &TestPanel::requestReceived, &auth, [&](const PanelRequest &request) {
            if (request.path != "/v1/auth/register")
                return;
            if (signIn)
                QVERIFY(auth.login(kAnnEmail, kAnnPassword));
            else
                auth.logout();
        });
        // Created after the code steps, so only the registration and the overtaking sign-in or
        // sign-out are logged.
        SignalRecorder log(&auth);
        auth.registerAccount(kNewEmail, kNewPassword);

        QCOMPARE(m_panel->requestCount("/v1/auth/register"), 1);
        QCOMPARE(int(auth.registrationState()), state);
        QVERIFY(!auth.isLoading());
        QVERIFY(!log.names.contains(u"registrationSucceeded"_s));
        // Joining the names catches "registrationFailed:" with any argument suffix.
        QVERIFY(!log.names.join(u',').contains(u"registrationFailed"_s));
        // The last signal is the state change made by the sign-out or sign-in, not an outcome of
        // the registration.
        QCOMPARE(log.names.last(), u"registrationStateChanged"_s);
        QCOMPARE(auth.isLoggedIn(), signIn);
        QCOMPARE(auth.userEmail(), signIn ? kAnnEmail : QString());
        // The stored result matches: account 7 after a sign-in, nothing after a sign-out.
        QCOMPARE(SessionPanel::restarted()->userEmail(), signIn ? kAnnEmail : QString());
    }

    // One row per reset method.
    void resetForms_data()
    {
        QTest::addColumn<bool>("telephone");

        QTest::newRow("e-mail") << false;
        QTest::newRow("telephone") << true;
    }

    // The e-mail reset carries no sign-in headers, the telephone reset does;
    // the panel takes the new password.
    void resetForms()
    {
        // Code request and check first, so the reset carries the accepted code.
        QFETCH(bool, telephone);
        FreshAuth auth;
        run(auth, telephone ? Step::ResetSms : Step::ResetCode);
        run(auth, telephone ? Step::CheckResetSms : Step::CheckResetCode);
        SignalRecorder log(&auth);
        if (telephone)
            auth.resetPhonePassword(kAnnTelephone, kNewPassword);
        else
            auth.resetPassword(kAnnEmail, kNewPassword);

        const PanelRequest request =
            m_panel->requests(telephone ? "/v1/auth/reset/telephone" : "/v1/auth/reset").value(0);
        QCOMPARE(request.header("content-type"), QByteArray("application/json"));
        // The telephone reset sends the sign-in headers; the e-mail reset sends neither
        // login-type, the client's user agent nor forwarded-for.
        QCOMPARE(request.header("login-type"), telephone ? QByteArray("mobile") : QByteArray());
        QCOMPARE(request.header("user-agent") == kUserAgent.toUtf8(), telephone);
        QCOMPARE(request.header("x-original-forwarded-for"),
            telephone ? localIPv4ForHeader().toUtf8() : QByteArray());
        QJsonObject expected {{u"identifier"_s, telephone ? kAnnTelephone : kAnnEmail},
            {u"password"_s, kNewPassword}, {u"code"_s, code()}};
        if (telephone) {
            expected.insert(u"telephone"_s, kAnnTelephone);
            expected.insert(u"telephone_area_code"_s, u"86"_s);
        } else {
            expected.insert(u"email"_s, kAnnEmail);
        }
        QCOMPARE(bodyOf(request), expected);

        QCOMPARE(log.names,
            QStringList({u"isLoadingChanged"_s, u"passwordResetStateChanged"_s,
                u"isLoadingChanged"_s, u"passwordResetStateChanged"_s,
                u"passwordResetSucceeded"_s}));
        QCOMPARE(auth.passwordResetState(), AuthHandler::PasswordResetState::Completed);
        // The panel's stored password for account 7 proves the reset took effect.
        QCOMPARE(m_accounts->account(7).password, kNewPassword);
        // Generation 0: no sign-in happened and a reset does not start a session.
        QCOMPARE(auth.sessionGeneration(), quint64(0));
        // Nobody was signed in: nothing was stored.
        QVERIFY(!appSettings().childGroups().contains(u"Auth"_s));
    }

    // Whose saved password a reset replaces, judged by the next silent
    // sign-in of a later start.
    void resetAndTheSavedPassword_data()
    {
        // replaced says whether the next silent sign-in sends the new password instead of the
        // saved one.
        QTest::addColumn<bool>("signedInByTelephone");
        QTest::addColumn<bool>("resetByTelephone");
        QTest::addColumn<QString>("account");
        QTest::addColumn<PanelResponse>("answer"); // empty: the panel's own
        QTest::addColumn<bool>("replaced");

        // Case differs from the stored e-mail, yet the reset counts as the signed-in account's
        // own.
        QTest::newRow("own e-mail in other letter case")
            << false << false << u"ANN@Example.COM"_s << PanelResponse() << true;
        // Resetting account 8 succeeds on the panel but must not touch account 7's saved password.
        QTest::newRow("another account") << false << false << kBobEmail << PanelResponse() << false;
        QTest::newRow("own telephone") << true << true << kAnnTelephone << PanelResponse() << true;
        // The two mixed rows: a reset through the method the session was not signed in with leaves
        // the saved password as it was.
        QTest::newRow("own telephone, signed in by e-mail")
            << false << true << kAnnTelephone << PanelResponse() << false;
        QTest::newRow("own e-mail, signed in by telephone")
            << true << false << kAnnEmail << PanelResponse() << false;
        // "success" with an error code is a refusal like any other.
        QTest::newRow("refused with success and code 500")
            << false << false << kAnnEmail
            << PanelResponse::json(envelope(500, u"success"_s)) << false;
    }

    // setRoute, unlike interruptRoute, scripts the refusal for every request on that path in this
    // test.
    void resetAndTheSavedPassword()
    {
        QFETCH(bool, signedInByTelephone);
        QFETCH(bool, resetByTelephone);
        QFETCH(QString, account);
        QFETCH(PanelResponse, answer);
        QFETCH(bool, replaced);

        // Signed in with an expired token, so the restart in passwordOfNextSilentSignIn must sign
        // in with whatever password is saved.
        const auto auth = annWithExpiringToken(signedInByTelephone);
        const QString token = auth->token();
        const bool refused = answer.status != 200 || !answer.body.isEmpty();
        const QByteArray path = resetByTelephone ? "/v1/auth/reset/telephone" : "/v1/auth/reset";
        if (refused)
            m_panel->setRoute("POST", path, answer);
        if (resetByTelephone) {
            auth->sendPhonePasswordResetCode(account);
            auth->verifyPhonePasswordResetCode(account, code());
            auth->resetPhonePassword(account, kNewPassword);
        } else {
            auth->sendPasswordResetCode(account);
            auth->verifyPasswordResetCode(account, code());
            auth->resetPassword(account, kNewPassword);
        }
        // Exactly one reset request, whether it was refused or accepted.
        QCOMPARE(m_panel->requestCount(path), 1);
        QCOMPARE(auth->passwordResetState(), refused
                ? AuthHandler::PasswordResetState::CodeVerified
                : AuthHandler::PasswordResetState::Completed);
        // The session itself is untouched.
        QCOMPARE(auth->token(), token);
        // Generation 1 comes from the sign-in; the reset did not start another session.
        QCOMPARE(auth->sessionGeneration(), quint64(1));

        QCOMPARE(passwordOfNextSilentSignIn(), replaced ? kNewPassword : kAnnPassword);
    }

    // The unscripted "wrong code" row has no check before it, so the panel sees an empty code.
    void resetFailures_data()
    {
        QTest::addColumn<PanelResponse>("answer"); // empty: the panel's own
        QTest::addColumn<QString>("failure");

        QTest::newRow("wrong code") << PanelResponse() << "verification code error";
        // A 200 envelope whose msg is "Success" is reported as a failure carrying that msg.
        QTest::newRow("capitalised Success")
            << PanelResponse::json(envelope(200, u"Success"_s)) << "Success";
        QTest::newRow("success with code 500")
            << PanelResponse::json(envelope(500, u"success"_s)) << "Failed to reset password";
        QTest::newRow("empty message")
            << PanelResponse::json(envelope(20001, QString())) << "Failed to reset password";
        // A missing msg key falls back to the same generic text as an empty one.
        QTest::newRow("no message")
            << PanelResponse::json(QJsonObject {{u"code"_s, 20001}}) << "Failed to reset password";
        QTest::newRow("HTTP 500")
            << PanelResponse::json(envelope(500, u"database down"_s), 500) << "database down";
    }

    // A refused reset keeps the accepted code for another attempt and
    // changes no password.
    void resetFailures()
    {
        // Only scripted rows run a code request and check, so the retry later can succeed with the
        // kept code.
        QFETCH(PanelResponse, answer);
        QFETCH(QString, failure);

        FreshAuth auth;
        const bool scripted = answer.status != 200 || !answer.body.isEmpty();
        if (scripted) {
            run(auth, Step::ResetCode);
            run(auth, Step::CheckResetCode);
            m_panel->interruptRoute("POST", "/v1/auth/reset", {answer});
        }
        SignalRecorder log(&auth);
        auth.resetPassword(kAnnEmail, kNewPassword);
        QCOMPARE(log.outcomes(), QStringList({u"passwordResetFailed:"_s + failure}));
        // Even the unscripted row, with no check made, ends at CodeVerified.
        QCOMPARE(auth.passwordResetState(), AuthHandler::PasswordResetState::CodeVerified);
        QVERIFY(!auth.isLoading());
        QCOMPARE(m_accounts->account(7).password, kAnnPassword);

        // The unscripted row stops after confirming the empty code; there is no accepted code to
        // retry with.
        if (!scripted) {
            // Before any check the code is sent empty.
            QCOMPARE(bodyOf(m_panel->requests("/v1/auth/reset").value(0)).value(u"code"_s),
                QJsonValue(QString()));
            return;
        }
        // The scripted answer is used up, so this retry reaches the panel's own handler; send_code
        // still counted once proves the kept code was reused.
        auth.resetPassword(kAnnEmail, kNewPassword);
        QCOMPARE(auth.passwordResetState(), AuthHandler::PasswordResetState::Completed);
        QCOMPARE(m_accounts->account(7).password, kNewPassword);
        QCOMPARE(m_panel->requestCount("/v1/common/send_code"), 1);

        // Back to the start, the accepted code is forgotten.
        auth.resetPasswordResetState();
        QCOMPARE(auth.passwordResetState(), AuthHandler::PasswordResetState::Idle);
        auth.resetPassword(kAnnEmail, kAnnPassword);
        QCOMPARE(bodyOf(m_panel->requests("/v1/auth/reset").last()).value(u"code"_s),
            QJsonValue(QString()));
    }

    // The credential check, then the code: no session, no stored settings.
    void phoneLoginCode()
    {
        // requestPhoneLoginCode makes two requests: the password check, then the SMS request.
        FreshAuth auth;
        SignalRecorder log(&auth);
        auth.requestPhoneLoginCode(kAnnTelephone, kAnnPassword);

        const QList<PanelRequest> sent = m_panel->requests();
        QCOMPARE(sent.size(), 2);
        const PanelRequest &check = sent.at(0);
        QCOMPARE(check.path, QByteArray("/v1/auth/login/telephone"));
        QCOMPARE(check.header("content-type"), QByteArray("application/json"));
        QCOMPARE(check.header("login-type"), QByteArray("mobile"));
        QCOMPARE(check.header("user-agent"), kUserAgent.toUtf8());
        // The credential check carries the full sign-in headers, like a telephone sign-in.
        QCOMPARE(check.header("x-original-forwarded-for"), localIPv4ForHeader().toUtf8());
        QCOMPARE(bodyOf(check),
            QJsonObject({{u"telephone"_s, kAnnTelephone}, {u"telephone_area_code"_s, u"86"_s},
                {u"identifier"_s, kAnnTelephone}, {u"password"_s, kAnnPassword}}));
        QCOMPARE(sent.at(1).path, QByteArray("/v1/common/send_sms_code"));
        QCOMPARE(bodyOf(sent.at(1)),
            QJsonObject({{u"telephone"_s, kAnnTelephone}, {u"telephone_area_code"_s, u"86"_s},
                {u"type"_s, 2}}));

        // Loading toggles once around both requests; there are no state signals, since neither
        // flow moves.
        QCOMPARE(log.names,
            QStringList({u"isLoadingChanged"_s, u"isLoadingChanged"_s, u"phoneLoginCodeSent"_s}));
        QVERIFY(!auth.isLoggedIn());
        QCOMPARE(auth.userEmail(), QString());
        // Generation 0 and no stored Auth group: a passing credential check does not become a
        // session.
        QCOMPARE(auth.sessionGeneration(), quint64(0));
        // The settings file may not exist at all, which also counts as nothing stored.
        QVERIFY(!QFile::exists(appSettings().fileName())
            || !appSettings().childGroups().contains(u"Auth"_s));

        // The code that was sent signs in.
        QVERIFY(auth.loginWithPhoneCode(kAnnTelephone, kAnnPassword, code()));
    }

    // own is the default response, leaving the panel to answer that endpoint itself.
    void phoneLoginCodeFailures_data()
    {
        QTest::addColumn<QString>("password");
        QTest::addColumn<PanelResponse>("checkAnswer"); // empty: the panel's own
        QTest::addColumn<PanelResponse>("codeAnswer");
        QTest::addColumn<QString>("outcome");

        const PanelResponse own;
        const PanelResponse serverError =
            PanelResponse::json(envelope(500, u"database down"_s), 500);
        // The panel's own wrong-password refusal is reported with the generic text.
        QTest::newRow("wrong password")
            << u"wrong"_s << own << own << "loginFailed:Invalid phone number or password";
        // These panel messages are passed through unchanged, capitals included.
        QTest::newRow("message about the number, in capitals")
            << kAnnPassword << PanelResponse::json(envelope(20010, u"PHONE NUMBER is invalid"_s))
            << own << "loginFailed:PHONE NUMBER is invalid";
        QTest::newRow("not enabled")
            << kAnnPassword
            << PanelResponse::json(envelope(20011, u"Mobile login is Not Enabled"_s)) << own
            << "loginFailed:Mobile login is Not Enabled";
        QTest::newRow("empty message")
            << kAnnPassword << PanelResponse::json(envelope(20001, QString())) << own
            << "loginFailed:Invalid phone number or password";
        // A success without a token still counts as a passed check and goes on to the code
        // request.
        QTest::newRow("success without token still asks for the code")
            << kAnnPassword << PanelResponse::json(envelope(200, u"success"_s)) << own
            << "phoneLoginCodeSent";
        QTest::newRow("check HTTP 401") << kAnnPassword << PanelResponse::empty(401) << own
                                        << "loginFailed:Invalid phone number or password";
        QTest::newRow("check HTTP 500")
            << kAnnPassword << serverError << own
            << "loginFailed:Server error, please try again later";
        // A refusal of the code request is reported as phoneLoginCodeFailed with the panel's msg,
        // but an HTTP 500 on that request is reported as loginFailed.
        QTest::newRow("code refused")
            << kAnnPassword << own << PanelResponse::json(envelope(20012, u"too often"_s))
            << "phoneLoginCodeFailed:too often";
        QTest::newRow("code request fails")
            << kAnnPassword << own << serverError
            << "loginFailed:Server error, please try again later";
    }

    // Signs in by e-mail first, so each row also shows that a failed code request leaves the
    // existing session and its stored token intact.
    void phoneLoginCodeFailures()
    {
        QFETCH(QString, password);
        QFETCH(PanelResponse, checkAnswer);
        QFETCH(PanelResponse, codeAnswer);
        QFETCH(QString, outcome);

        const auto scripted = [](const PanelResponse &answer) {
            return answer.status != 200 || !answer.body.isEmpty();
        };
        if (scripted(checkAnswer))
            m_panel->setRoute("POST", "/v1/auth/login/telephone", checkAnswer);
        if (scripted(codeAnswer))
            m_panel->setRoute("POST", "/v1/common/send_sms_code", codeAnswer);
        FreshAuth auth;
        QVERIFY(auth.login(kAnnEmail, kAnnPassword));
        const QString token = auth.token();
        SignalRecorder log(&auth);
        auth.requestPhoneLoginCode(kAnnTelephone, password);
        QCOMPARE(log.outcomes(), QStringList({outcome}));
        QVERIFY(!auth.isLoading());
        QCOMPARE(auth.token(), token);
        QCOMPARE(auth.userEmail(), kAnnEmail);
        QCOMPARE(SessionPanel::restarted()->token(), token);
    }

    // The switch stored by an earlier run: the panel is not asked again.
    void storedRegistrationSwitch_data()
    {
        // The cached value under kSwitchKey, written before the session starts.
        QTest::addColumn<bool>("stored");

        QTest::newRow("on") << true;
        QTest::newRow("off") << false;
    }

    // The panel is set to the opposite value, so any request it answered would show up as a
    // changed switch.
    void storedRegistrationSwitch()
    {
        QFETCH(bool, stored);
        appSettings().setValue(kSwitchKey, stored);
        m_accounts->setPhoneRegistrationEnabled(!stored);
        FreshAuth auth;
        // The cached value counts as loaded as soon as the session is constructed.
        QVERIFY(auth.registrationMethodsLoaded());
        QCOMPARE(auth.phoneRegistrationEnabled(), stored);
        QSignalSpy changed(&auth, &AuthHandler::registrationMethodsChanged);
        auth.ensureRegistrationMethodsLoaded();
        // Waits so that a request, had one been sent, would have time to arrive.
        QTest::qWait(100);
        QCOMPARE(m_panel->requestCount("/v1/common/site/config"), 0);
        QCOMPARE(changed.count(), 0);
        QCOMPARE(auth.phoneRegistrationEnabled(), stored);
    }

    // cached says whether the answer is written to settings: only panel replies that count as
    // successful are written.
    void registrationSwitchFromThePanel_data()
    {
        QTest::addColumn<PanelResponse>("answer"); // empty: the panel's own
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<bool>("cached");

        QTest::newRow("enabled") << PanelResponse() << true << true;
        // A success without auth.mobile.enable, or with the string "true", is cached as disabled.
        QTest::newRow("success without the switch")
            << PanelResponse::json(envelope(200, u"success"_s, QJsonObject {{u"auth"_s, 1}}))
            << false << true;
        QTest::newRow("switch not a JSON true")
            << PanelResponse::json(envelope(200, u"success"_s,
                   QJsonObject {{u"auth"_s,
                       QJsonObject {{u"mobile"_s, QJsonObject {{u"enable"_s, u"true"_s}}}}}}))
            << false << true;
        // Refusals, including a "success" message with code 500 and an empty HTTP 503, leave the
        // switch off and write nothing.
        QTest::newRow("refused") << PanelResponse::json(envelope(500, u"busy"_s)) << false
                                 << false;
        // An error that still says "success" is not kept as the panel's word.
        QTest::newRow("success with code 500")
            << PanelResponse::json(envelope(500, u"success"_s)) << false << false;
        QTest::newRow("HTTP 503") << PanelResponse::empty(503) << false << false;
    }

    // The 50 ms delay keeps the first load pending, so the second ensure call lands while it
    // waits; one request and one signal prove it is not sent twice.
    void registrationSwitchFromThePanel()
    {
        QFETCH(PanelResponse, answer);
        QFETCH(bool, enabled);
        QFETCH(bool, cached);

        if (answer.status != 200 || !answer.body.isEmpty())
            m_panel->setRoute("GET", "/v1/common/site/config", answer.withDelay(50));
        FreshAuth auth;
        QVERIFY(!auth.registrationMethodsLoaded());
        QSignalSpy changed(&auth, &AuthHandler::registrationMethodsChanged);
        auth.ensureRegistrationMethodsLoaded();
        auth.ensureRegistrationMethodsLoaded();
        QTRY_COMPARE(changed.count(), 1);
        QVERIFY(auth.registrationMethodsLoaded());
        QCOMPARE(auth.phoneRegistrationEnabled(), enabled);
        const PanelRequest request = m_panel->requests("/v1/common/site/config").value(0);
        QCOMPARE(request.method, QByteArray("GET"));
        QCOMPARE(request.header("authorization"), QByteArray());
        QCOMPARE(request.body, QByteArray());
        QCOMPARE(appSettings().contains(kSwitchKey), cached);
        // A missing key reads back as false, which matches enabled in the uncached rows.
        QCOMPARE(appSettings().value(kSwitchKey).toBool(), enabled);

        // Loaded for the life of the process, whatever the outcome.
        auth.ensureRegistrationMethodsLoaded();
        QTest::qWait(100);
        QCOMPARE(m_panel->requestCount("/v1/common/site/config"), 1);
        QCOMPARE(changed.count(), 1);
    }
};

// Runs the tests under a QCoreApplication with no GUI; the moc include is needed because both
// QObject classes are declared in this .cpp file.
QTEST_GUILESS_MAIN(TestAccountFlows)
#include "tst_accountflows.moc"
