#include "appLog.h"
#include "sessionFixture.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTest>

#include <functional>
#include <memory>

using namespace Qt::Literals::StringLiterals;

// The recovery diagnostics are the only trace of why a session was kept,
// renewed or ended: each way a recovery goes writes its event with its
// outcome and reason, and the session ends the way the row says. Runs with a
// secret service of its own, as on a desktop: without one, a session whose
// token is missing cannot tell a missing token from an unreadable one.

namespace {

constexpr auto kRecoveryTag = "[AuthHandler][RecoveryDiagnostic]: ";

// The recovery lines logged since the last call, as "event outcome reason"
// (each part only where the line has it).
QStringList recoveryLines(AppLog &log)
{
    QStringList lines;
    for (const QString &line : log.take()) {
        if (!line.startsWith(QLatin1String(kRecoveryTag)))
            continue;
        const QJsonObject event =
            QJsonDocument::fromJson(line.mid(qsizetype(strlen(kRecoveryTag))).toUtf8()).object();
        QStringList words {event.value(u"event").toString()};
        for (const char *key : {"outcome", "reason"}) {
            if (event.contains(QLatin1String(key)))
                words << event.value(QLatin1String(key)).toString();
        }
        if (event.value(u"sessionGeneration").toString().isEmpty())
            words << u"(no generation)"_s;
        lines.append(words.join(u' '));
    }
    return lines;
}

QJsonObject envelope(int code, const QString &message, const QJsonObject &data = {})
{
    QJsonObject answer {{QStringLiteral("code"), code}, {QStringLiteral("msg"), message}};
    if (!data.isEmpty())
        answer.insert(QStringLiteral("data"), data);
    return answer;
}

enum class Ending { SignedIn, Restored, Expired };

// What a scenario found wrong on its way, beside how it ended.
QStringList &problems()
{
    static QStringList list;
    return list;
}

// What runs in a row: it drives the session and says how the session ended.
using Scenario = std::function<Ending(SessionPanel &session)>;

// The stored session of an earlier run: an optional token and, with
// `password`, the saved credentials.
void storeSession(const QString &token, bool password)
{
    QSettings settings = appSettings();
    if (!token.isEmpty())
        settings.setValue(u"Auth/token"_s, token);
    settings.setValue(u"Auth/email"_s, SessionPanel::kEmail);
    settings.setValue(u"Auth/loginType"_s, u"email"_s);
    if (password)
        settings.setValue(u"Auth/password"_s, SessionPanel::kPassword);
    settings.setValue(u"Auth/tokenExpiresAt"_s, 0);
}

QString expiredToken(SessionPanel &session)
{
    return session.accounts.issueToken(7, QDateTime::currentSecsSinceEpoch() - 5);
}

// Starts a new run on what is stored and reports how the start ended.
Ending start()
{
    FreshAuth auth;
    QSignalSpy restored(&auth, &AuthHandler::sessionRestored);
    auth.initializeSession();
    if (!auth.isLoggedIn())
        return Ending::Expired;
    return restored.count() == 1 ? Ending::Restored : Ending::SignedIn;
}

std::unique_ptr<FreshAuth> signedInAnn()
{
    auto auth = std::make_unique<FreshAuth>();
    if (!auth->login(SessionPanel::kEmail, SessionPanel::kPassword))
        qFatal("signing Ann in failed");
    return auth;
}

Ending endingOf(const AuthHandler &auth)
{
    return auth.isLoggedIn() ? Ending::SignedIn : Ending::Expired;
}

} // namespace

Q_DECLARE_METATYPE(Scenario)
Q_DECLARE_METATYPE(Ending)

class TestRecoveryDiagnostics : public QObject {
    Q_OBJECT

    AppLog m_log;

private slots:
    void initTestCase() { SessionPanel::setUpProcess(); }

    void recovery_data()
    {
        QTest::addColumn<Scenario>("scenario");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<Ending>("ending");

        const QString started = u"recovery_started"_s;
        const QString succeeded = u"recovery_succeeded"_s;

        QTest::newRow("expired token renewed at start") << Scenario([](SessionPanel &session) {
            storeSession(expiredToken(session), true);
            return start();
        }) << QStringList {started, succeeded} << Ending::Restored;
        QTest::newRow("saved credentials rejected") << Scenario([](SessionPanel &session) {
            storeSession(expiredToken(session), true);
            PanelAccounts::Account ann = session.accounts.account(7);
            ann.password = u"changed elsewhere"_s;
            session.accounts.updateAccount(ann);
            return start();
        }) << QStringList {started, u"recovery_failed credentials_rejected login_not_successful"_s,
                  u"session_expired saved_credentials_rejected"_s}
                                                       << Ending::Expired;
        QTest::newRow("no password to recover with") << Scenario([](SessionPanel &session) {
            storeSession(expiredToken(session), false);
            return start();
        }) << QStringList {u"session_expired recovery_credentials_missing"_s} << Ending::Expired;
        // The refusal says nothing about the credentials: the expired token
        // stays, to be renewed later.
        QTest::newRow("expired token, inconclusive refusal") << Scenario([](SessionPanel &session) {
            storeSession(expiredToken(session), true);
            session.panel.setRoute(
                "POST", "/v1/auth/login", PanelResponse::json(envelope(500, u"busy"_s)));
            return start();
        }) << QStringList {started, u"recovery_failed inconclusive login_not_successful"_s}
                                                               << Ending::Restored;
        QTest::newRow("answer without token") << Scenario([](SessionPanel &session) {
            storeSession(expiredToken(session), true);
            session.panel.setRoute(
                "POST", "/v1/auth/login", PanelResponse::json(envelope(200, u"success"_s)));
            return start();
        }) << QStringList {started, u"recovery_failed inconclusive response_token_missing"_s}
                                              << Ending::Restored;
        // Nothing to restore and the panel unreachable: the start ends
        // signed out, and nothing stored is given up.
        QTest::newRow("no token, network error") << Scenario([](SessionPanel &session) {
            storeSession(QString(), true);
            session.panel.setRoute("POST", "/v1/auth/login", PanelResponse::closeConnection());
            const Ending ending = start();
            if (appSettings().value(u"Auth/email"_s).toString() != SessionPanel::kEmail)
                problems() << u"the saved credentials were removed"_s;
            return ending;
        }) << QStringList {started, u"recovery_failed inconclusive"_s} << Ending::Expired;
        QTest::newRow("another account's token") << Scenario([](SessionPanel &session) {
            const auto auth = signedInAnn();
            session.panel.setRoute("POST", "/v1/auth/login",
                PanelResponse::json(envelope(200, u"success"_s,
                    {{u"token"_s,
                        session.accounts.issueToken(
                            99, QDateTime::currentSecsSinceEpoch() + 600)}})));
            auth->recoverFromAuthFailure(auth->token());
            return endingOf(*auth);
        }) << QStringList {started, u"recovery_failed inconclusive account_mismatch"_s}
                                                   << Ending::SignedIn;
        // Signed out while the sign-in was on its way: its answer is not used.
        QTest::newRow("session changed during the recovery") << Scenario([](SessionPanel &session) {
            const auto auth = signedInAnn();
            QObject guard;
            QObject::connect(&session.panel, &TestPanel::requestReceived, &guard,
                [&auth](const PanelRequest &request) {
                    if (request.path == "/v1/auth/login")
                        auth->logout();
                });
            auth->recoverFromAuthFailure(auth->token());
            return endingOf(*auth);
        }) << QStringList {started, u"recovery_discarded session_changed"_s} << Ending::Expired;
        QTest::newRow("token refused on validation") << Scenario([](SessionPanel &session) {
            const auto auth = signedInAnn();
            session.panel.setRouteSequence("GET", "/v1/public/user/info",
                {PanelResponse::json(envelope(40003, u"expired"_s))});
            auth->validateToken();
            return endingOf(*auth);
        }) << QStringList {u"token_validation_failed token_rejected"_s, started, succeeded}
                                                      << Ending::SignedIn;
        QTest::newRow("validation inconclusive") << Scenario([](SessionPanel &session) {
            const auto auth = signedInAnn();
            session.panel.setRouteSequence("GET", "/v1/public/user/info",
                {PanelResponse::json(envelope(500, u"oops"_s))});
            auth->validateToken();
            return endingOf(*auth);
        }) << QStringList {u"token_validation_failed inconclusive"_s} << Ending::SignedIn;
        QTest::newRow("account details refused") << Scenario([](SessionPanel &session) {
            const auto auth = signedInAnn();
            session.accounts.revokeIssuedTokens();
            QSignalSpy balance(auth.get(), &AuthHandler::userBalanceChanged);
            auth->refreshUserInfo();
            if (!QTest::qWaitFor([&balance] { return balance.count() == 1; }, 10000))
                problems() << u"the account details never arrived"_s;
            return endingOf(*auth);
        }) << QStringList {u"user_info_failed token_rejected"_s, started, succeeded}
                                                  << Ending::SignedIn;
    }

    void recovery()
    {
        QFETCH(Scenario, scenario);
        QFETCH(QStringList, expected);
        QFETCH(Ending, ending);

        SessionPanel session;
        QVERIFY2(session.listening(), qPrintable(session.panel.errorText()));
        // Nothing of an earlier row stays in the secret service.
        FreshAuth().logout();
        m_log.take();
        problems().clear();
        QCOMPARE(scenario(session), ending);
        QCOMPARE(recoveryLines(m_log), expected);
        QCOMPARE(problems(), QStringList());
    }
};

QTEST_GUILESS_MAIN(TestRecoveryDiagnostics)
#include "tst_recoverydiagnostics.moc"
