#include "sessionFixture.h"

#include <QDateTime>
#include <QSignalSpy>
#include <QTest>

// The session the way the client runs it: no transport of the test's
// own, so requests go through ApiClient, which first fetches the remote
// configuration from the test panel and then sends to the endpoint it names.
class TestAuthEndToEnd : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { SessionPanel::setUpProcess(); }

    void signInRestoreRecoverAndRefresh()
    {
        SessionPanel session(SessionPanel::Route::ApiClient);
        QVERIFY2(session.listening(), qPrintable(session.panel.errorText()));

        // Asked for before any endpoint is known (as at start-up): the
        // request waits for the configuration document, then reaches the
        // endpoint it names.
        {
            FreshAuth auth;
            QSignalSpy changed(&auth, &AuthHandler::registrationMethodsChanged);
            auth.ensureRegistrationMethodsLoaded();
            QTRY_COMPARE(changed.count(), 1);
            QVERIFY(auth.phoneRegistrationEnabled());
            QCOMPARE(session.panel.requestCount("/v1/common/site/config"), 1);
        }

        session.accounts.setTokenLifetimeSeconds(-5);
        {
            FreshAuth auth;
            QVERIFY(auth.login(SessionPanel::kEmail, SessionPanel::kPassword));
            QCOMPARE(auth.userId(), QStringLiteral("7"));
        }
        QCOMPARE(session.panel.requestCount("/korvanta.json"), 1);

        // The stored token has expired: one silent sign-in at the next start.
        session.accounts.setTokenLifetimeSeconds(3600);
        const auto auth = SessionPanel::restarted();
        QVERIFY(auth->isLoggedIn());
        QCOMPARE(session.accounts.loginCount(), 2);
        QVERIFY(auth->tokenExpiresAt() > QDateTime::currentSecsSinceEpoch());

        QSignalSpy balance(auth.get(), &AuthHandler::userBalanceChanged);
        auth->refreshUserInfo();
        QTRY_COMPARE(balance.count(), 1);
        QCOMPARE(auth->userBalance(), 2.5);
        QCOMPARE(session.panel.requests("/v1/public/user/info").first().header("authorization"),
            auth->token().toUtf8());

        QVERIFY(
            auth->loginWithPhoneCode(SessionPanel::kTelephone, QString(), SessionPanel::kSmsCode));
        QCOMPARE(auth->userEmail(), QStringLiteral("+86 ") + SessionPanel::kTelephone);
        QCOMPARE(SessionPanel::restarted()->token(), auth->token());
        QCOMPARE(session.accounts.loginCount(), 3);
    }
};

QTEST_GUILESS_MAIN(TestAuthEndToEnd)
#include "tst_authendtoend.moc"
