/*
 * Decides at start-up whether this process becomes the user's primary instance, or hands over to
 * one that already runs and exits. claimPrimaryInstance checks any elevation hand-off arguments
 * first. It then takes the start-up gate, receives the hand-off answer when one is due, takes the
 * owner lock, probes the instance socket and only then listens on it. Any failing step ends in a
 * Claim that carries an exit code. The two lock files and the socket all derive from one base
 * name, built from the package id and the real user id, so every start of one user meets the same
 * three paths.
 */
#include "singleInstance.h"

#include "buildConfig.h"
#include "logger/logStream.h"
#include "platform/lockFile.h"
#include "platform/privilege_linux.h"
#include "platform/processIdentity.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QRegularExpression>
#include <QUuid>

namespace SingleInstance {

namespace {

constexpr auto kBaseNameSuffix = "-single-instance";
constexpr auto kStartupGateSuffix = "-startup";
constexpr auto kOwnerLockSuffix = "-owner";
// Name of the application property under which claimPrimaryInstance stores the listening server's
// full name.
constexpr auto kServerNameProperty = "singleInstanceServerName";

// ASCII letters, digits, '-', '.' and '_' are kept, as is any non-ASCII letter or number; every
// other character, '/' and spaces included, is replaced, so a package id cannot reach another
// directory.
bool isKeptCharacter(QChar c)
{
    if (c.unicode() < 0x80) {
        return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9')
            || c == u'-' || c == u'.' || c == u'_';
    }
    return c.isLetterOrNumber();
}

// The suffix of an endpoint that newHandoffEndpointName makes.
bool isHandoffSuffix(const QString &suffix)
{
    // Anchored with \A and \z, so only the 36-character lower-case 8-4-4-4-12 form that
    // QUuid::toString(WithoutBraces) produces passes, with nothing before or after it.
    static const QRegularExpression uuidText(
        QStringLiteral("\\A[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\\z"));
    return uuidText.match(suffix).hasMatch();
}

} // namespace

// Example: package id "my app/x" and real uid 1000 give "my_app_x-single-instance-1000".
QString instanceBaseName(const QString &packageId, unsigned realUserId)
{
    QString name = packageId;
    for (QChar &c : name) {
        if (!isKeptCharacter(c))
            c = u'_';
    }
    return name + QLatin1String(kBaseNameSuffix) + u'-' + QString::number(realUserId);
}

QString instanceBaseName()
{
    return instanceBaseName(BuildConfig::packageId(), ProcessIdentity::realUserId());
}

QString instancePath(const QString &name)
{
    // Plain concatenation with no separator check; a base name from instanceBaseName holds no '/',
    // so the path stays directly in the instance directory.
    return QLatin1String(kInstanceDirectory) + name;
}

UniqueFd openInstanceLockFile(const QString &name)
{
    return LockFile::openForRealUser(instancePath(name).toLocal8Bit());
}

bool waitForInstanceLock(int fd, int timeoutMs, int retryIntervalMs)
{
    return LockFile::lockExclusiveWithin(
        fd, std::chrono::milliseconds(timeoutMs), std::chrono::milliseconds(retryIntervalMs));
}

ProbeResult notifyRunningInstance(const QString &baseName)
{
    QLocalSocket socket;
    socket.connectToServer(instancePath(baseName), QIODevice::WriteOnly);
    // Connection refused or no socket file both mean nobody listens, so the caller may take over;
    // any other failure, such as no connection within kProbeConnectMs, is uncertain and must not
    // be treated as an empty slot.
    if (!socket.waitForConnected(kProbeConnectMs)) {
        const auto error = socket.error();
        if (error == QLocalSocket::ConnectionRefusedError
            || error == QLocalSocket::ServerNotFoundError)
            return ProbeResult::NoInstance;
        return ProbeResult::Uncertain;
    }
    // Anyone may bind a socket under /tmp: only a listener of this user is
    // an instance of ours. A stranger's socket is told nothing and must not
    // make this start give way.
    if (ProcessIdentity::socketPeerUserId(int(socket.socketDescriptor()))
        != ProcessIdentity::realUserId()) {
        AppDebugStream() << "[Main] The instance socket belongs to another user";
        socket.abort();
        return ProbeResult::Uncertain;
    }
    // flush starts the write and the bounded wait covers what could not be sent at once; the
    // result is Reached even when that wait runs out.
    socket.write(kShowMessage, qstrlen(kShowMessage));
    socket.flush();
    if (socket.bytesToWrite() > 0)
        socket.waitForBytesWritten(kProbeWriteMs);
    socket.disconnectFromServer();
    return ProbeResult::Reached;
}

std::unique_ptr<QLocalServer> createSingleInstanceServer(const QString &serverName)
{
    auto server = std::make_unique<QLocalServer>();
    // Restricts the socket file to the user, so other users cannot connect to the primary
    // instance.
    server->setSocketOptions(QLocalServer::UserAccessOption);
    bool listening = server->listen(serverName);
    // AddressInUse means a socket file is already at the name; it is removed and listening is
    // tried once more, with no further retry when that also fails.
    if (!listening && server->serverError() == QAbstractSocket::AddressInUseError) {
        QLocalServer::removeServer(serverName);
        listening = server->listen(serverName);
    }
    if (!listening) {
        AppDebugStream() << "[Main] Failed to create single-instance server:"
                         << server->errorString();
        return nullptr;
    }
    // In an elevated start the socket file is created by the effective user; it is handed to the
    // real user so that that user's later starts can still connect, and a failed hand-over refuses
    // the server.
    if (ProcessIdentity::effectiveUserDiffers()
        && !LockFile::handToRealUser(server->fullServerName().toLocal8Bit())) {
        AppDebugStream() << "[Main] Failed to retain user access to the elevated instance socket";
        return nullptr;
    }
    return server;
}

QString newHandoffEndpointName(const QString &serverName)
{
    // Example: server name "/tmp/x-single-instance-1000" gives
    // "/tmp/x-single-instance-1000-handoff-" followed by a lower-case UUID, which
    // parseHandoffArguments accepts for base name "x-single-instance-1000".
    return serverName + QLatin1String(kHandoffInfix)
        + QUuid::createUuid().toString(QUuid::WithoutBraces);
}

HandoffArguments parseHandoffArguments(const QStringList &arguments, const QString &baseName)
{
    HandoffArguments result;
    const QLatin1String option(kHandoffArgument);
    // mid(1) skips the program name, so only a real argument counts as the TUN flag.
    const bool tunEnabled = arguments.mid(1).contains(QLatin1String(kTunEnabledArgument));
    const QString prefix = instancePath(baseName) + QLatin1String(kHandoffInfix);
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString &argument = arguments.at(i);
        if (!argument.startsWith(option))
            continue;
        // A hand-off option without the TUN flag, or a second one, refuses the whole list even if
        // an earlier option was valid; result turns Valid only on the first matching argument.
        if (!tunEnabled || result.status != HandoffArguments::Status::None)
            return {HandoffArguments::Status::InvalidArguments, {}};
        const QString path = argument.mid(option.size());
        // Only a name this client's primary instance makes for this user: a
        // path elsewhere (another directory, "..", a sub-directory) could
        // point the capable successor at someone else's socket.
        if (!path.startsWith(prefix) || !isHandoffSuffix(path.mid(prefix.size())))
            return {HandoffArguments::Status::InvalidEndpoint, {}};
        result = {HandoffArguments::Status::Valid, path};
    }
    return result;
}

bool receiveElevationHandoff(const QString &endpoint, int connectTimeoutMs, int answerTimeoutMs)
{
    const QByteArray expected(kAcceptedMessage);
    QLocalSocket socket;
    socket.connectToServer(endpoint, QIODevice::ReadWrite);
    if (!socket.waitForConnected(connectTimeoutMs))
        return false;
    QElapsedTimer sinceConnected;
    sinceConnected.start();
    bool accepted = false;
    for (;;) {
        // Only a complete line is compared, so an answer that arrives in two reads still matches,
        // while any other complete line ends the wait with false.
        if (socket.canReadLine()) {
            accepted = socket.readLine() == expected;
            break;
        }
        // A partial line longer than the answer can never become it.
        if (socket.bytesAvailable() >= expected.size())
            break;
        // The time-out runs from the connection, not per read. Example: with 15000 ms allowed and
        // 6000 ms already spent waiting, the next wait is at most 9000 ms.
        const qint64 left = answerTimeoutMs - sinceConnected.elapsed();
        if (left <= 0 || !socket.waitForReadyRead(int(left)))
            break;
    }
    // abort drops the connection without waiting, since this side never writes.
    socket.abort();
    return accepted;
}

// Defined here rather than in the header because QLocalServer is only forward-declared there, and
// the unique_ptr member needs the complete type to be moved and destroyed.
Claim::Claim() = default;
Claim::Claim(Claim &&) noexcept = default;
Claim &Claim::operator=(Claim &&) noexcept = default;
Claim::~Claim() = default;

Claim claimPrimaryInstance(const QStringList &arguments)
{
    Claim claim;
    // Drops the server and the owner lock before returning, so a start that exits keeps neither of
    // them.
    const auto exitWith = [&claim](int code) -> Claim {
        claim.exitCode = code;
        claim.server.reset();
        claim.ownerLock.reset();
        return std::move(claim);
    };

    const QString baseName = instanceBaseName();

    // Bad hand-off arguments end the start with code 1 before any lock file is touched.
    const HandoffArguments handoff = parseHandoffArguments(arguments, baseName);
    switch (handoff.status) {
    case HandoffArguments::Status::InvalidArguments:
        AppDebugStream() << "[Main] Invalid elevated instance handoff arguments";
        return exitWith(1);
    case HandoffArguments::Status::InvalidEndpoint:
        AppDebugStream() << "[Main] Invalid elevated instance handoff endpoint";
        return exitWith(1);
    case HandoffArguments::Status::None:
    case HandoffArguments::Status::Valid:
        break;
    }
    const bool handoffStart = handoff.status == HandoffArguments::Status::Valid;

    // A busy lock is held by a start of this user (the file is ours), which
    // is left to go on. A lock file that cannot be used at all was put there
    // by someone else: the start gives way only to an instance of ours that
    // the probe reached.
    const auto yieldsToLock = [&baseName](const UniqueFd &lock) {
        // The probe runs in every case, so a running instance of ours is told to show its window
        // even when this start exits quietly.
        const ProbeResult probe = notifyRunningInstance(baseName);
        if (lock.isValid() || probe == ProbeResult::Reached)
            return true;
        AppDebugStream() << "[Main] Instance lock file unusable (another user's file?); exiting";
        return false;
    };

    UniqueFd startupGate = openInstanceLockFile(baseName + QLatin1String(kStartupGateSuffix));
    if (!startupGate.isValid()
        || !waitForInstanceLock(startupGate.get(), handoffStart ? kHandoffGateWaitMs : 0)) {
        if (!yieldsToLock(startupGate))
            return exitWith(1);
        AppDebugStream() << "[Main] Another instance owns the startup gate; exiting";
        return exitWith(0);
    }

    // The successor holds no capability itself: the one it came for is its
    // core process's, which the launcher started with it.
    if (handoffStart
        && (!Privilege::hasNetworkCapabilities() || !receiveElevationHandoff(handoff.path))) {
        AppDebugStream() << "[Main] Elevated instance handoff was not accepted; exiting";
        return exitWith(1);
    }

    claim.ownerLock = openInstanceLockFile(baseName + QLatin1String(kOwnerLockSuffix));
    if (!claim.ownerLock.isValid()
        || !waitForInstanceLock(claim.ownerLock.get(), handoffStart ? kHandoffOwnerWaitMs : 0)) {
        if (!yieldsToLock(claim.ownerLock))
            return exitWith(1);
        AppDebugStream() << "[Main] Existing instance retains ownership; exiting";
        return exitWith(0);
    }

    const ProbeResult probe = notifyRunningInstance(baseName);
    // Even with both locks held, a listener may still be at the socket path: Reached exits with 0
    // because that instance now shows its window, Uncertain exits with 1, and only NoInstance lets
    // this process listen.
    if (probe != ProbeResult::NoInstance) {
        AppDebugStream() << "[Main] Existing instance found or IPC ownership is uncertain; exiting";
        return exitWith(probe == ProbeResult::Reached ? 0 : 1);
    }

    claim.server = createSingleInstanceServer(instancePath(baseName));
    if (!claim.server)
        return exitWith(1);

    // Set only when an application object exists; the property holds the full server name that
    // QLocalServer resolved.
    if (QCoreApplication *app = QCoreApplication::instance())
        app->setProperty(kServerNameProperty, claim.server->fullServerName());
    // Released only once the server listens, so the next start that gets the gate finds this
    // listener with its probe.
    startupGate.reset();
    return claim;
}

} // namespace SingleInstance
