// korvanta-e2e-driver: the client's back end without a window, for the
// end-to-end tests. It starts as the client does (its core process, taken
// over from the launcher or started beside it, single instance with the
// elevated hand-off, the connection service holding the exit back, the TUN
// auto-connect after an elevated restart, the remote configuration, the
// stored session) and then takes one command per line on standard input,
// doing what the interface would do. It answers with one JSON object per
// line on standard output, each with an "event" name:
//
//   login <e-mail> <password>   {"event":"login","ok":true}
//   fetch                       {"event":"fetched","subscriptions":[urls]} or "fetch_failed"
//   select <url> [tag]          {"event":"selected","ok":..,"tags":[..],"proxy":".."}
//   route <tag>                 {"event":"route","ok":..}
// (a tag is the rest of the line, spaces and all)
//   connect | disconnect        (the connect button) then "connected" or "disconnected"
//   tun on|off                  {"event":"tun","enabled":..}
//   pending <url> [tag]         stores the pending connection
//   elevate                     {"event":"elevate","ok":..,"failure":".."} (requestPrivileges)
//   password <password>         {"event":"password","ok":..,"failure":".."}
//                               (requestPrivilegesWithPassword, the connect page's
//                               Submit; the rest of the line)
//   upload                      "upload_succeeded" or "upload_failed"
//   logout                      {"event":"logout"}
//   quit                        QCoreApplication::quit(), held back by the service
//   state                       {"event":"state",...}
//
// Unsolicited: "session" (restored or not) after the start's session
// restore, "ready" (with the pid) once commands are read, "connected"
// (with the mixed port), "disconnected", "connection_failed", "exit_blocked",
// "resume_started", and "exiting" just before the process ends.
#include "appConfig.h"
#include "backend/authHandler.h"
#include "backend/subscribeHandler.h"
#include "logger/logStream.h"
#include "network/remoteConfig.h"
#include "platform/privilege_linux.h"
#include "service/service.h"
#include "singleInstance.h"
#include "startupWiring.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalServer>
#include <QSocketNotifier>

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Events go to standard output, or, with KORVANTA_TEST_E2E_EVENT_FILE set, are
// appended to that file: the elevated successor's standard output is the
// null device, and both processes of a hand-off write to the one file.
void emitEvent(const QString &name, QJsonObject fields = {})
{
    fields.insert(QStringLiteral("event"), name);
    const QByteArray line = QJsonDocument(fields).toJson(QJsonDocument::Compact) + '\n';
    const QByteArray eventFile = qgetenv("KORVANTA_TEST_E2E_EVENT_FILE");
    if (eventFile.isEmpty()) {
        std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
        std::fflush(stdout);
        return;
    }
    const int fd = ::open(eventFile.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0)
        return;
    // One write per line: O_APPEND keeps lines of two processes whole.
    [[maybe_unused]] const ssize_t written = ::write(fd, line.constData(), size_t(line.size()));
    ::close(fd);
}

QJsonObject stateOf(const service &connection)
{
    return {{QStringLiteral("pid"), qint64(QCoreApplication::applicationPid())},
        {QStringLiteral("connected"), connection.isConnected()},
        {QStringLiteral("transition"), connection.connectionTransitionActive()},
        {QStringLiteral("exiting"), connection.isExiting()},
        {QStringLiteral("cleanupRequired"), connection.connectionCleanupRequired()},
        {QStringLiteral("tun"), connection.tunEnabled()},
        {QStringLiteral("privileged"), connection.hasPrivileges()},
        {QStringLiteral("proxy"), connection.selectedProxy()},
        {QStringLiteral("mixedPort"), connection.localProxyPort()},
        {QStringLiteral("loggedIn"), AuthHandler::instance()->isLoggedIn()},
        {QStringLiteral("unavailable"), connection.elevationUnavailableReason()}};
}

QStringList subscriptionUrls()
{
    QStringList urls;
    SubscribeHandler *handler = SubscribeHandler::instance();
    for (int i = 0; i < handler->subscriptionCount(); ++i)
        urls << handler->subscriptionUrlAt(i);
    return urls;
}

class Driver : public QObject {
public:
    explicit Driver(service *connection)
        : m_connection(connection)
        , m_input(STDIN_FILENO, QSocketNotifier::Read)
    {
        connect(&m_input, &QSocketNotifier::activated, this, &Driver::readInput);
        connect(connection, &service::isConnectedChanged, this, [this] {
            if (m_connection->isConnected())
                emitEvent(QStringLiteral("connected"), stateOf(*m_connection));
            else
                emitEvent(QStringLiteral("disconnected"), stateOf(*m_connection));
        });
        connect(connection, &service::connectionFailed, this, [](const QString &error) {
            emitEvent(QStringLiteral("connection_failed"), {{QStringLiteral("error"), error}});
        });
        connect(connection, &service::applicationExitBlocked, this,
            [] { emitEvent(QStringLiteral("exit_blocked")); });
        connect(connection, &service::pendingConnectionResumeStarted, this, [](const QString &url) {
            emitEvent(QStringLiteral("resume_started"), {{QStringLiteral("url"), url}});
        });
        connect(connection, &service::logUploadSucceeded, this,
            [] { emitEvent(QStringLiteral("upload_succeeded")); });
        connect(connection, &service::logUploadFailed, this, [](const QString &reason, int seconds) {
            emitEvent(QStringLiteral("upload_failed"),
                {{QStringLiteral("reason"), reason}, {QStringLiteral("retryAfter"), seconds}});
        });
        SubscribeHandler *handler = SubscribeHandler::instance();
        connect(handler, &SubscribeHandler::nodesFetched, this, [] {
            emitEvent(QStringLiteral("fetched"),
                {{QStringLiteral("subscriptions"), QJsonArray::fromStringList(subscriptionUrls())}});
        });
        connect(handler, &SubscribeHandler::fetchFailed, this, [](const QString &error) {
            emitEvent(QStringLiteral("fetch_failed"), {{QStringLiteral("error"), error}});
        });
    }

private:
    void readInput()
    {
        char buffer[4096];
        const ssize_t count = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (count <= 0) {
            // The test went away: end as a user would, through the exit.
            m_input.setEnabled(false);
            QCoreApplication::quit();
            return;
        }
        m_pending.append(buffer, qsizetype(count));
        qsizetype end;
        while ((end = m_pending.indexOf('\n')) >= 0) {
            const QString line = QString::fromUtf8(m_pending.left(end)).trimmed();
            m_pending.remove(0, end + 1);
            if (!line.isEmpty())
                run(line);
        }
    }

    // Route tags hold spaces: the last argument of a command is the rest of
    // its line.
    void run(const QString &line)
    {
        const QString command = line.section(QLatin1Char(' '), 0, 0);
        const QString first = line.section(QLatin1Char(' '), 1, 1);
        const QString second = line.section(QLatin1Char(' '), 2);
        const QString all = line.section(QLatin1Char(' '), 1);
        if (command == QLatin1String("login")) {
            const bool ok = AuthHandler::instance()->login(first, second.trimmed());
            emitEvent(QStringLiteral("login"), {{QStringLiteral("ok"), ok}});
        } else if (command == QLatin1String("fetch")) {
            if (!SubscribeHandler::instance()->fetchNodes())
                emitEvent(QStringLiteral("fetch_failed"), {{QStringLiteral("error"), QStringLiteral("not started")}});
        } else if (command == QLatin1String("select")) {
            const bool ok = second.isEmpty() ? m_connection->selectSubscription(first)
                                             : m_connection->selectSubscriptionRoute(first, second, false);
            QJsonObject state = stateOf(*m_connection);
            state.insert(QStringLiteral("ok"), ok);
            state.insert(QStringLiteral("tags"), QJsonArray::fromStringList(m_connection->proxyTags()));
            emitEvent(QStringLiteral("selected"), state);
        } else if (command == QLatin1String("route")) {
            emitEvent(QStringLiteral("route"), {{QStringLiteral("ok"), m_connection->selectProxy(all)}});
        } else if (command == QLatin1String("connect") || command == QLatin1String("disconnect")) {
            // The connect button: one toggle, whatever the state.
            m_connection->ToggleConnection();
        } else if (command == QLatin1String("tun")) {
            m_connection->setTunEnabled(first == QLatin1String("on"));
            emitEvent(QStringLiteral("tun"), {{QStringLiteral("enabled"), m_connection->tunEnabled()}});
        } else if (command == QLatin1String("pending")) {
            m_connection->preparePendingConnection(first, second, false);
            emitEvent(QStringLiteral("pending"));
        } else if (command == QLatin1String("elevate")) {
            const bool ok = m_connection->requestPrivileges();
            emitEvent(QStringLiteral("elevate"),
                {{QStringLiteral("ok"), ok},
                    {QStringLiteral("failure"), m_connection->privilegeRequestFailure()}});
        } else if (command == QLatin1String("password")) {
            const bool ok = m_connection->requestPrivilegesWithPassword(all);
            emitEvent(QStringLiteral("password"),
                {{QStringLiteral("ok"), ok},
                    {QStringLiteral("failure"), m_connection->privilegeRequestFailure()}});
        } else if (command == QLatin1String("upload")) {
            m_connection->uploadLogs();
        } else if (command == QLatin1String("logout")) {
            AuthHandler::instance()->logout();
            emitEvent(QStringLiteral("logout"), stateOf(*m_connection));
        } else if (command == QLatin1String("quit")) {
            QCoreApplication::quit();
        } else if (command == QLatin1String("state")) {
            emitEvent(QStringLiteral("state"), stateOf(*m_connection));
        } else {
            emitEvent(QStringLiteral("unknown"), {{QStringLiteral("command"), command}});
        }
    }

    service *m_connection;
    QSocketNotifier m_input;
    QByteArray m_pending;
};

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication::setOrganizationName(QStringLiteral("korvanta"));
    QCoreApplication::setApplicationName(QStringLiteral("korvanta"));
    installLogging();
    UniqueFd ownerLock;
    QCoreApplication app(argc, argv);
    // Again, now that the log directory can be known.
    installLogging();
    const QStringList arguments = QCoreApplication::arguments();

    // As the client: the launcher's core process, or one of its own.
    StartupWiring::beginCoreConnection(arguments);

    SingleInstance::Claim claim = SingleInstance::claimPrimaryInstance(arguments);
    if (claim.exitCode) {
        emitEvent(QStringLiteral("exiting"), {{QStringLiteral("code"), *claim.exitCode}});
        return *claim.exitCode;
    }
    ownerLock = std::move(claim.ownerLock);
    const std::unique_ptr<QLocalServer> instanceServer = std::move(claim.server);

    // What the user chose in earlier runs does not apply to a test.
    AppConfig::instance()->setNoRules(true);
    AppConfig::instance()->setTunEnabled(false);

    auto *connection = new service(&app);
    if (arguments.contains(QLatin1String(SingleInstance::kTunEnabledArgument)))
        StartupWiring::installTunAutoConnect(connection);
    RemoteConfig::instance()->refresh();
    // What the window does once the version may be used.
    AuthHandler::instance()->initializeSession();
    emitEvent(QStringLiteral("session"),
        {{QStringLiteral("loggedIn"), AuthHandler::instance()->isLoggedIn()}});
    // The QML fetches the routes when a session exists.
    QObject::connect(AuthHandler::instance(), &AuthHandler::isLoggedInChanged, connection, [] {
        if (AuthHandler::instance()->isLoggedIn())
            SubscribeHandler::instance()->fetchNodes();
    });
    if (AuthHandler::instance()->isLoggedIn())
        SubscribeHandler::instance()->fetchNodes();

    Driver driver(connection);
    emitEvent(QStringLiteral("ready"), {{QStringLiteral("pid"), qint64(QCoreApplication::applicationPid())},
                                          {QStringLiteral("privileged"), Privilege::hasNetworkCapabilities()}});
    const int code = QCoreApplication::exec();
    emitEvent(QStringLiteral("exiting"), {{QStringLiteral("code"), code}});
    return code;
}
