#include "sessionFixture.h"

#include <QDateTime>
#include <QFile>
#include <QTest>

#include <memory>
#include <sys/stat.h>

// Built twice: run inside a D-Bus session with a keyring of its own
// (SESSION_TEST_SECRET_SERVICE=1), and with no session bus at all.

namespace {

const QString kEmail = SessionPanel::kEmail;
const QString kPassword = SessionPanel::kPassword;
const QString kTelephone = SessionPanel::kTelephone;
const QString kSmsCode = SessionPanel::kSmsCode;

QByteArray settingsFileText()
{
    QFile file(appSettings().fileName());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

mode_t settingsFileMode()
{
    struct stat info { };
    if (::stat(QFile::encodeName(appSettings().fileName()).constData(), &info) != 0)
        return 0;
    return info.st_mode & 07777;
}

} // namespace

class TestAuthSecrets : public QObject {
    Q_OBJECT

    const bool m_secretService = qgetenv("SESSION_TEST_SECRET_SERVICE") == "1";
    std::unique_ptr<SessionPanel> m_session;
    PanelAccounts *m_accounts = nullptr;

    static std::unique_ptr<FreshAuth> restarted() { return SessionPanel::restarted(); }

    // Where secrets must be after a save: only in the secret service when
    // there is one, else in the owner-only file.
    void checkSecretsStored(const QString &token, bool passwordKept)
    {
        const QByteArray text = settingsFileText();
        QCOMPARE(text.contains(token.toUtf8()), !m_secretService);
        QCOMPARE(text.contains(kPassword.toUtf8()), !m_secretService && passwordKept);
        QCOMPARE(settingsFileMode(), mode_t(0600));
    }

private slots:
    void initTestCase()
    {
        SessionPanel::setUpProcess();
        qInfo("secret service expected: %s", m_secretService ? "yes" : "no");
    }

    void init()
    {
        m_session = std::make_unique<SessionPanel>();
        QVERIFY2(m_session->listening(), qPrintable(m_session->panel.errorText()));
        m_accounts = &m_session->accounts;
        // Nothing of an earlier test function stays in the secret service.
        FreshAuth().clearCredentials();
    }

    void cleanup() { m_session.reset(); }

    void signInStoresSecretsSafely()
    {
        QString token;
        {
            FreshAuth auth;
            QVERIFY(auth.login(kEmail, kPassword));
            token = auth.token();
            checkSecretsStored(token, true);
            QVERIFY(settingsFileText().contains(kEmail.toUtf8()));
        }
        const auto next = restarted();
        QCOMPARE(next->token(), token);
        QCOMPARE(m_accounts->loginCount(), 1);
    }

    // The stored password serves the silent sign-in of a later start.
    void storedPasswordSignsInAgain()
    {
        m_accounts->setTokenLifetimeSeconds(-5);
        QVERIFY(FreshAuth().login(kEmail, kPassword));
        m_accounts->setTokenLifetimeSeconds(3600);
        const auto next = restarted();
        QVERIFY(next->isLoggedIn());
        QCOMPARE(m_accounts->loginCount(), 2);
        checkSecretsStored(next->token(), true);
    }

    void codeSignInKeepsNoPassword()
    {
        QVERIFY(FreshAuth().login(kEmail, kPassword));
        m_accounts->setTokenLifetimeSeconds(-5);
        QVERIFY(FreshAuth().loginWithPhoneCode(kTelephone, QString(), kSmsCode));
        QVERIFY(!settingsFileText().contains(kPassword.toUtf8()));
        // The expired token cannot be renewed: no password is left anywhere.
        const auto next = restarted();
        QVERIFY(!next->isLoggedIn());
        QCOMPARE(m_accounts->loginCount(), 2);
    }

    void plainSecretsInTheFileMove()
    {
        // Secrets as an older version (or a start without a secret service)
        // left them; they are newer than anything in the secret service.
        QVERIFY(FreshAuth().login(kEmail, kPassword));
        const QString token = m_accounts->issueToken(7, QDateTime::currentSecsSinceEpoch() + 600);
        {
            QSettings settings = appSettings();
            settings.setValue(QStringLiteral("Auth/token"), token);
            settings.setValue(QStringLiteral("Auth/password"), kPassword);
        }
        {
            const auto next = restarted();
            QCOMPARE(next->token(), token);
            checkSecretsStored(token, true);
        }
        QCOMPARE(restarted()->token(), token);
        QCOMPARE(m_accounts->loginCount(), 1);
    }

    void signOutRemovesSecrets()
    {
        {
            FreshAuth auth;
            QVERIFY(auth.login(kEmail, kPassword));
            auth.logout();
        }
        QVERIFY(!settingsFileText().contains(kPassword.toUtf8()));
        // Only the address comes back: the password and token are gone
        // everywhere, so the start signs out without asking the panel.
        appSettings().setValue(QStringLiteral("Auth/email"), kEmail);
        const auto next = restarted();
        QVERIFY(!next->isLoggedIn());
        QCOMPARE(m_accounts->loginCount(), 1);
        QCOMPARE(settingsFileMode(), mode_t(0600));
    }

    // A sign-out clears the file first and then asks the secret service to
    // forget the secrets; when the service refuses, the next start must not
    // sign the old session in again from what it kept.
    void signOutStaysWhenTheServiceKeptTheSecrets()
    {
        QVERIFY(FreshAuth().login(kEmail, kPassword));
        appSettings().remove(QStringLiteral("Auth"));
        const auto next = restarted();
        QVERIFY(!next->isLoggedIn());
        QVERIFY(next->token().isEmpty());
        QCOMPARE(m_accounts->loginCount(), 1);
    }

    // A stored session whose token and password only the secret service
    // knows. A service that answers "none" ends it, group and all; one that
    // does not answer (locked, not running) deletes nothing, and the start
    // only stays signed out.
    void storedSessionOutlivesAnUnansweredService()
    {
        {
            QSettings settings = appSettings();
            settings.setValue(QStringLiteral("Auth/email"), kEmail);
            settings.setValue(QStringLiteral("Auth/loginType"), QStringLiteral("email"));
        }
        const auto next = restarted();
        QVERIFY(!next->isLoggedIn());
        QCOMPARE(m_accounts->loginCount(), 0);
        QCOMPARE(appSettings().value(QStringLiteral("Auth/email")).toString(),
            m_secretService ? QString() : kEmail);
        QCOMPARE(next->authRecoveryError(),
            m_secretService ? QStringLiteral("Authentication expired, please log in again")
                            : QStringLiteral(
                                "Session verification temporarily unavailable. Please try again."));
    }
};

QTEST_GUILESS_MAIN(TestAuthSecrets)
#include "tst_authsecrets.moc"
