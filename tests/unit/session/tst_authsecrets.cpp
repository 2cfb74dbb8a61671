#include "sessionFixture.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDateTime>
#include <QFile>
#include <QProcess>
#include <QSet>
#include <QTest>

#include <csignal>
#include <cstdio>
#include <optional>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

// Built twice: run inside a D-Bus session with a keyring of its own
// (SESSION_TEST_SECRET_SERVICE=1), and with no session bus at all.

namespace {

const QString kEmail = SessionPanel::kEmail;
const QString kPassword = SessionPanel::kPassword;
const QString kTelephone = SessionPanel::kTelephone;
const QString kSmsCode = SessionPanel::kSmsCode;

QByteArray settingsFileText()
{
    SessionPanel::settle();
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

// The secret service stops answering: its process is stopped, so the bus
// still takes every call and none gets a reply until it runs again.
class StoppedSecretService {
public:
    StoppedSecretService()
    {
        const auto reply = QDBusConnection::sessionBus().interface()->servicePid(
            QStringLiteral("org.freedesktop.secrets"));
        m_pid = reply.isValid() ? pid_t(reply.value()) : 0;
        if (m_pid > 0)
            ::kill(m_pid, SIGSTOP);
    }
    ~StoppedSecretService() { resume(); }
    StoppedSecretService(const StoppedSecretService &) = delete;
    StoppedSecretService &operator=(const StoppedSecretService &) = delete;

    bool stopped() const { return m_pid > 0; }
    void resume()
    {
        if (m_pid > 0)
            ::kill(m_pid, SIGCONT);
        m_pid = 0;
    }

private:
    pid_t m_pid = 0;
};

// The entries the secret service holds, in every collection; nothing when
// it cannot be asked.
std::optional<QSet<QString>> secretServiceEntries()
{
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.secrets"),
        QStringLiteral("/org/freedesktop/secrets"), QStringLiteral("org.freedesktop.Secret.Service"),
        QStringLiteral("SearchItems"));
    qDBusRegisterMetaType<QMap<QString, QString>>();
    call << QVariant::fromValue(QMap<QString, QString>());
    const QDBusMessage reply = QDBusConnection::sessionBus().call(call);
    if (reply.type() != QDBusMessage::ReplyMessage) {
        qWarning() << "SearchItems failed:" << reply.errorMessage();
        return std::nullopt;
    }
    QSet<QString> entries;
    for (const QVariant &list : reply.arguments()) {
        const QList<QDBusObjectPath> paths = qdbus_cast<QList<QDBusObjectPath>>(list);
        for (const QDBusObjectPath &path : paths)
            entries.insert(path.path());
    }
    return entries;
}

// Reads of the stored session give up after this long in these tests.
constexpr int kReadTimeoutMs = 1500;

constexpr char kCodeSignInMode[] = "--sign-in-by-code";

// Another start of the client, in a process of its own, while the secret
// service does not answer: it starts, prints the account it shows, signs in
// by code, and ends before the service has done anything it was asked.
int runCodeSignIn(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    // As the test process names itself; the panel's CA comes with the
    // environment, from the process that runs the panel.
    QCoreApplication::setOrganizationName(QStringLiteral("korvanta"));
    QCoreApplication::setApplicationName(QStringLiteral("korvanta"));
    SecretStore::setReadTimeoutMs(kReadTimeoutMs);
    DirectApiTransport transport(QString::fromLocal8Bit(argv[2]));
    FreshAuth auth;
    auth.initializeSession();
    std::printf("started loggedIn=%d email=%s telephone=%s loginType=%s\n",
        int(auth.isLoggedIn()), qPrintable(auth.userEmail()), qPrintable(auth.userTelephone()),
        qPrintable(auth.loginType()));
    const bool signedIn = auth.loginWithPhoneCode(kTelephone, QString(), kSmsCode);
    std::printf("code sign-in=%d\n", int(signedIn));
    std::fflush(stdout);
    ::_exit(0);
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
        QVERIFY(SessionPanel::settle());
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

    // A stored session whose token only the secret service holds, under the
    // entry the file names. A service that answers "none" ends it, group and
    // all; one that does not answer (locked, not running) deletes nothing,
    // and the start only stays signed out, showing no account.
    void storedSessionOutlivesAnUnansweredService()
    {
        {
            QSettings settings = appSettings();
            settings.setValue(QStringLiteral("Auth/email"), kEmail);
            settings.setValue(QStringLiteral("Auth/loginType"), QStringLiteral("mobile"));
            settings.setValue(QStringLiteral("Auth/telephone"), kTelephone);
            settings.setValue(
                QStringLiteral("Auth/tokenEntry"), QStringLiteral("0c8a6c8e-4d7d-4c4e-9a55-1c1b6e0b2f6e"));
        }
        const auto next = restarted();
        QVERIFY(!next->isLoggedIn());
        QCOMPARE(m_accounts->loginCount(), 0);
        QCOMPARE(next->userEmail(), QString());
        QCOMPARE(next->userTelephone(), QString());
        QCOMPARE(appSettings().value(QStringLiteral("Auth/email")).toString(),
            m_secretService ? QString() : kEmail);
        QCOMPARE(next->authRecoveryError(),
            m_secretService ? QStringLiteral("Authentication expired, please log in again")
                            : QStringLiteral(
                                "Session verification temporarily unavailable. Please try again."));
    }

    // Without an entry named in the file the secret service is not asked:
    // what it holds was left behind by a removal that failed.
    void unnamedSecretsAreNotRead()
    {
        m_accounts->setTokenLifetimeSeconds(-5);
        QVERIFY(FreshAuth().login(kEmail, kPassword));
        QVERIFY(SessionPanel::settle());
        {
            QSettings settings = appSettings();
            settings.remove(QStringLiteral("Auth/passwordEntry"));
            settings.remove(QStringLiteral("Auth/password"));
        }
        // The token has expired and no password is named: the session ends
        // instead of signing in again with a password the service still has.
        const auto next = restarted();
        QVERIFY(!next->isLoggedIn());
        QCOMPARE(m_accounts->loginCount(), 1);
    }

    // Sign-in and sign-out return, and announce the account, while the
    // secret service still has their writes and removals; the sign-out wins
    // over the sign-in's save that runs behind it: nothing is left in the
    // file or the service, and the next start is signed out.
    void signOutWinsOverARunningSave_data()
    {
        QTest::addColumn<bool>("serviceAnswers");
        QTest::newRow("service answers") << true;
        QTest::newRow("service does not answer") << false;
    }
    void signOutWinsOverARunningSave()
    {
        QFETCH(bool, serviceAnswers);
        if (!m_secretService && !serviceAnswers)
            QSKIP("needs a secret service");
        // Earlier cases leave entries behind on purpose; none may be added.
        QVERIFY(SessionPanel::settle());
        const std::optional<QSet<QString>> before =
            m_secretService ? secretServiceEntries() : QSet<QString>();
        QVERIFY(before);
        std::optional<StoppedSecretService> stopped;
        if (!serviceAnswers) {
            stopped.emplace();
            QVERIFY(stopped->stopped());
        }
        QList<int> unfinishedAtAnnouncement;
        {
            FreshAuth auth;
            connect(&auth, &AuthHandler::isLoggedInChanged, this,
                [&] { unfinishedAtAnnouncement.append(SecretStore::unfinishedJobs()); });
            QVERIFY(auth.login(kEmail, kPassword));
            auth.logout();
        }
        QCOMPARE(unfinishedAtAnnouncement.size(), 2);
        QVERIFY(unfinishedAtAnnouncement.at(0) > 0);
        QVERIFY(unfinishedAtAnnouncement.at(1) > 0);
        stopped.reset();

        QVERIFY(SessionPanel::settle());
        QVERIFY(!appSettings().childGroups().contains(QStringLiteral("Auth")));
        const std::optional<QSet<QString>> after =
            m_secretService ? secretServiceEntries() : QSet<QString>();
        QVERIFY(after);
        QVERIFY2(before->contains(*after),
            qPrintable(QStringList(after->values()).join(u' ') + QStringLiteral(" not all in ")
                + QStringList(before->values()).join(u' ')));
        QVERIFY(!restarted()->isLoggedIn());
        QCOMPARE(m_accounts->loginCount(), 1);
    }

    // A start while the service does not answer shows no account; a sign-in
    // by code then drops the password even though the service never removed
    // it, so a later start with the service back cannot sign in with it.
    void droppedPasswordNeverComesBack()
    {
        if (!m_secretService)
            QSKIP("needs a secret service");
        QVERIFY(FreshAuth().loginWithPhonePassword(kTelephone, kPassword));
        QVERIFY(SessionPanel::settle());
        m_accounts->setTokenLifetimeSeconds(-5);

        StoppedSecretService stopped;
        QVERIFY(stopped.stopped());
        QProcess other;
        other.start(QCoreApplication::applicationFilePath(),
            {QLatin1String(kCodeSignInMode), m_session->panel.origin()});
        QVERIFY(other.waitForStarted());
        QVERIFY(QTest::qWaitFor([&] { return other.state() == QProcess::NotRunning; }, 60000));
        const QByteArray output = other.readAllStandardOutput();
        QVERIFY2(output.contains("started loggedIn=0 email= telephone= loginType=email\n"),
            output.constData());
        QVERIFY2(output.contains("code sign-in=1\n"), output.constData());
        stopped.resume();

        const auto next = restarted();
        QVERIFY(!next->isLoggedIn());
        QCOMPARE(m_accounts->loginCount(), 2);
    }

    // The token is readable (kept in the file) but the password is not: the
    // password is unknown, not empty, and the expired session is kept for a
    // start that can read it.
    void unreadablePasswordKeepsTheSession()
    {
        if (!m_secretService)
            QSKIP("needs a secret service");
        m_accounts->setTokenLifetimeSeconds(-5);
        QString token;
        {
            FreshAuth auth;
            QVERIFY(auth.login(kEmail, kPassword));
            token = auth.token();
        }
        QVERIFY(SessionPanel::settle());
        {
            QSettings settings = appSettings();
            settings.remove(QStringLiteral("Auth/tokenEntry"));
            settings.setValue(QStringLiteral("Auth/token"), token);
        }
        m_accounts->setTokenLifetimeSeconds(3600);
        {
            StoppedSecretService stopped;
            QVERIFY(stopped.stopped());
            FreshAuth auth;
            auth.initializeSession();
            QCOMPARE(m_accounts->loginCount(), 1);
            QVERIFY(appSettings().contains(QStringLiteral("Auth/passwordEntry")));
            QCOMPARE(appSettings().value(QStringLiteral("Auth/email")).toString(), kEmail);
        }
        const auto next = restarted();
        QVERIFY(next->isLoggedIn());
        QCOMPARE(m_accounts->loginCount(), 2);
        QVERIFY(next->token() != token);
    }
};

int main(int argc, char *argv[])
{
    if (argc == 3 && qstrcmp(argv[1], kCodeSignInMode) == 0)
        return runCodeSignIn(argc, argv);
    QCoreApplication app(argc, argv);
    SecretStore::setReadTimeoutMs(kReadTimeoutMs);
    TestAuthSecrets test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_authsecrets.moc"
