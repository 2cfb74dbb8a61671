/*
 * Keeps one nonblocking local socket to the proxy core process, either taken over from the
 * launcher or made by starting the core beside the client, behind a single instance that is never
 * destroyed. Requests are JSON objects given a fresh id, framed by CoreFrames and sent. The caller
 * then waits inside request() on poll until the answer with that id arrives. Between requests a
 * socket notifier reads frames no one waits for: output lines go to this process's standard output
 * or error, and late answers are dropped. Reading end of file or a socket error goes through
 * handleEnd, which closes the socket, keeps the reason for later requests, collects a child core
 * and queues coreEnded.
 */
#include "coreConnection.h"

#include "coreProcess/coreFrames.h"
#include "coreProcess/coreLaunch.h"
#include "logger/logStream.h"
#include "logger/nativeLogCapture.h"
#include "platform/uniqueFd.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QJsonDocument>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

// The time limit for the capabilities question in coreHoldsNetworkAdmin.
constexpr int kCapabilityQueryMs = 3000;
// A process that closed its socket may not have finished exiting yet.
constexpr int kCollectDelayMs = 250;

// The core process's output goes to this process's own descriptor 1 or 2,
// where the native output capture makes it a record of "stdout" or
// "stderr", like the client's own output.
void writeOutputLine(const QString &stream, const QString &line)
{
    // Any stream name other than "stderr", an empty one included, goes to standard output.
    const int fd = stream == u"stderr" ? STDERR_FILENO : STDOUT_FILENO;
    const QByteArray bytes = line.toUtf8() + '\n';
    const char *data = bytes.constData();
    size_t size = size_t(bytes.size());
    // write may take only part of the line: the loop goes on from where it stopped and retries on
    // EINTR. Any other error or a zero-length write drops the rest of the line.
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return;
        data += written;
        size -= size_t(written);
    }
}

// Whether `fd` is a connected AF_UNIX stream socket.
bool isUnixStreamSocket(int fd)
{
    // Checked in order: a socket at all, stream type, AF_UNIX domain, and last getpeername, which
    // fails for a socket that is listening or was never connected.
    struct stat status {};
    int type = 0;
    int domain = 0;
    socklen_t length = sizeof type;
    if (::fstat(fd, &status) != 0 || !S_ISSOCK(status.st_mode)
        || ::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) != 0 || type != SOCK_STREAM)
        return false;
    length = sizeof domain;
    if (::getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &length) != 0 || domain != AF_UNIX)
        return false;
    sockaddr_un peer {};
    socklen_t peerLength = sizeof peer;
    return ::getpeername(fd, reinterpret_cast<sockaddr *>(&peer), &peerLength) == 0;
}

QString corePath()
{
#ifdef KORVANTA_TEST_SEAMS
    // Test programs live elsewhere than the client; they name the program.
    const QString testPath = qEnvironmentVariable("KORVANTA_TEST_CORE_PROGRAM");
    if (!testPath.isEmpty())
        return testPath;
#endif
    return QCoreApplication::applicationDirPath() + u'/'
        + QLatin1String(CoreLaunch::kCoreFileName);
}

} // namespace

CoreConnection &CoreConnection::instance()
{
    // Built once, on first use, and the capture feeder is registered in that same step, so it is
    // registered only once.
    static CoreConnection *const connection = [] {
        auto *created = new CoreConnection;
        // A line the core writes just before a quit or a log archive is
        // still on the socket when the capture is flushed.
        setNativeCaptureFeeder([] { CoreConnection::instance().drainOutput(); });
        return created;
    }();
    return *connection;
}

CoreConnection::~CoreConnection()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

// Returns at once when already connected. A launcher socket must take FD_CLOEXEC, pass
// isUnixStreamSocket and be adopted. Otherwise it is closed and the core is started beside the
// client instead. Only the reason of that last attempt reaches the caller and m_failure.
bool CoreConnection::begin(std::optional<int> launcherSocket, QString *error)
{
    m_begun = true;
    if (isConnected())
        return true;
    QString reason;
    if (launcherSocket) {
        const int fd = *launcherSocket;
        // Nothing this process starts may inherit the core's socket.
        const int flags = ::fcntl(fd, F_GETFD);
        if (flags >= 0 && ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC) == 0 && isUnixStreamSocket(fd)
            && adopt(fd, true, 0, &reason))
            return true;
        // When the descriptor could not even be queried, it is not closed.
        if (flags >= 0)
            ::close(fd);
        Logger() << "[Core] The launcher's core socket is unusable; starting the core beside "
                    "the client without capabilities";
    }
    if (spawnBeside(&reason))
        return true;
    // request() reports this reason instead of a generic one while unconnected.
    m_failure = reason;
    if (error)
        *error = reason;
    return false;
}

bool CoreConnection::spawnBeside(QString *error)
{
    const QString path = corePath();
    // access checks against the real user id, and its errno goes into the message.
    if (::access(QFile::encodeName(path).constData(), X_OK) != 0) {
        *error = QStringLiteral("The proxy core program %1 cannot be started: %2")
                     .arg(path, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    // ends[0] stays here and ends[1] goes to the core; ends[1] is closed here after the spawn
    // whatever its result.
    int ends[2] = {-1, -1};
    if (!CoreLaunch::makeSocketPair(ends)) {
        *error = QStringLiteral("Could not create the socket of the proxy core process: %1")
                     .arg(QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    // The core process ends when this process ends, even while another
    // process holds a copy of its socket. Without process descriptors in the
    // kernel it ends with its socket alone, and says so.
    const UniqueFd window(CoreLaunch::openOwnProcessDescriptor());
    // ENOSYS means the kernel has no process descriptors, and the start goes on with an invalid
    // one.
    if (!window.isValid() && errno != ENOSYS) {
        *error = QStringLiteral("Could not start the proxy core process %1: %2")
                     .arg(path, QString::fromLocal8Bit(std::strerror(errno)));
        ::close(ends[0]);
        ::close(ends[1]);
        return false;
    }
#ifdef KORVANTA_TEST_SEAMS
    constexpr bool allowTestVariables = true;
#else
    constexpr bool allowTestVariables = false;
#endif
    const pid_t pid = CoreLaunch::spawnCore(-1, QFile::encodeName(path).toStdString(), ends[1],
        window.get(), CoreLaunch::fixedEnvironment(environ, allowTestVariables));
    // Saved before close can overwrite errno.
    const int spawnError = errno;
    ::close(ends[1]);
    if (pid < 0) {
        ::close(ends[0]);
        *error = QStringLiteral("Could not start the proxy core process %1: %2")
                     .arg(path, QString::fromLocal8Bit(std::strerror(spawnError)));
        return false;
    }
    // The pid is kept so that handleEnd can collect this child.
    return adopt(ends[0], false, pid, error);
}

// O_NONBLOCK is needed because readSocket reads until EAGAIN. When setting it fails, no member
// changes and the caller still owns `fd`. On success the cached capability answer, the frame
// reader and the failure are reset for the new core.
bool CoreConnection::adopt(int fd, bool fromLauncher, qint64 pid, QString *error)
{
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
        *error = QStringLiteral("The socket of the proxy core process is unusable");
        return false;
    }
    m_fd = fd;
    m_fromLauncher = fromLauncher;
    m_corePid = pid;
    m_failure.clear();
    m_netAdmin.reset();
    m_reader = CoreFrames::Reader();
    m_notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &CoreConnection::readAvailable);
    return true;
}

bool CoreConnection::isConnected() const
{
    return m_fd >= 0;
}

// A failed or late query returns false but caches nothing, so the next call asks again. An answer
// without a boolean "netAdmin" counts as false and is cached.
bool CoreConnection::coreHoldsNetworkAdmin()
{
    if (!isConnected())
        return false;
    if (m_netAdmin)
        return *m_netAdmin;
    QString error;
    const std::optional<QJsonObject> answer =
        request(QJsonObject {{QStringLiteral("op"), QStringLiteral("capabilities")}}, &error,
            kCapabilityQueryMs);
    if (!answer)
        return false;
    m_netAdmin = answer->value(QStringLiteral("netAdmin")).toBool();
    return *m_netAdmin;
}

// Synchronous: the notifier does not run while this waits, so frames are read here. Output lines
// met on the way are written out and other answers are skipped.
std::optional<QJsonObject> CoreConnection::request(const QJsonObject &request, QString *error,
    int timeoutMs)
{
    auto failWith = [&](const QString &reason) -> std::optional<QJsonObject> {
        if (error)
            *error = reason;
        return std::nullopt;
    };
    if (!isConnected())
        return failWith(m_failure.isEmpty() ? QStringLiteral("The proxy core process is not running")
                                            : m_failure);

    // Ids only grow, so a late answer to an earlier, timed-out request never matches this one.
    const qint64 id = m_nextId++;
    QJsonObject message = request;
    message.insert(QStringLiteral("id"), id);
    const QByteArray payload = QJsonDocument(message).toJson(QJsonDocument::Compact);
    if (quint32(payload.size()) > kMaxFrameBytes)
        return failWith(QStringLiteral("The request is too large for the proxy core process"));
    const std::string frame = CoreFrames::encode(std::string_view(payload.constData(), size_t(payload.size())));
    // One deadline covers both sending and waiting: with 3000 ms and a send that takes 100 ms, the
    // wait gets the remaining 2900 ms.
    const QDeadlineTimer deadline(timeoutMs);
    if (!CoreFrames::sendAll(m_fd, frame.data(), frame.size(),
            std::chrono::milliseconds(deadline.remainingTime()))) {
        // A timeout leaves the connection open. Any other send failure treats the core as gone.
        if (errno == ETIMEDOUT || deadline.hasExpired())
            return failWith(QStringLiteral("The proxy core process did not answer in time"));
        handleEnd(QStringLiteral("The proxy core process ended"));
        return failWith(m_failure);
    }

    for (;;) {
        QJsonObject answer;
        while (true) {
            // Frames already read come first.
            std::string payloadText;
            CoreFrames::Reader::Result result = m_reader.next(&payloadText);
            if (result == CoreFrames::Reader::Result::NeedMore)
                break;
            if (result == CoreFrames::Reader::Result::Frame
                && handleFrame(QByteArray::fromStdString(payloadText), &answer, id)) {
                // toInteger keeps the recorded pid when the answer's "pid" is not an integer.
                if (answer.contains(QStringLiteral("pid")))
                    m_corePid = answer.value(QStringLiteral("pid")).toInteger(m_corePid);
                return answer;
            }
        }
        if (!isConnected())
            return failWith(m_failure);
        pollfd pending {m_fd, POLLIN, 0};
        const qint64 left = deadline.remainingTime();
        // A negative timeoutMs gives a deadline that never expires: remainingTime is -1, which
        // poll takes as no limit. With no time left poll is skipped and counts as a timeout.
        const int ready = left == 0 ? 0 : ::poll(&pending, 1, int(left));
        // Retried with the time that is left then.
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready == 0)
            return failWith(QStringLiteral("The proxy core process did not answer in time"));
        // readSocket has already called handleEnd, which set m_failure.
        if (!readSocket())
            return failWith(m_failure);
    }
}

// Drains the socket into the frame reader 64 KiB at a time until EAGAIN (true). End of file or any
// other error ends the connection through handleEnd (false).
bool CoreConnection::readSocket()
{
    char block[65536];
    for (;;) {
        const ssize_t got = ::recv(m_fd, block, sizeof block, 0);
        if (got > 0) {
            m_reader.append(block, size_t(got));
            continue;
        }
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return true;
        handleEnd(QStringLiteral("The proxy core process ended"));
        return false;
    }
}

void CoreConnection::drainOutput()
{
    // The socket and reader are used without locks, so feeder calls from other threads do nothing.
    if (QThread::currentThread() != thread())
        return;
    const QDeadlineTimer deadline(kOutputDrainMs);
    // Stops once the socket stays quiet for kOutputQuietMs, or kOutputDrainMs after the start at
    // the latest, whichever comes first.
    while (isConnected()) {
        // No request waits here (each waits for its own answer inside
        // request()), so every frame read is an output line or a late answer.
        readAvailable();
        if (!isConnected())
            return;
        const qint64 left = deadline.remainingTime();
        if (left == 0)
            return;
        pollfd pending {m_fd, POLLIN, 0};
        const int ready = ::poll(&pending, 1, int(std::min<qint64>(left, kOutputQuietMs)));
        // A poll error other than EINTR also stops draining; EINTR reads again.
        if (ready == 0 || (ready < 0 && errno != EINTR))
            return;
    }
}

// Frames already buffered are still handled when this read ended the connection. No id is awaited,
// so every answer is dropped.
void CoreConnection::readAvailable()
{
    if (!isConnected())
        return;
    const bool open = readSocket();
    std::string payload;
    while (m_reader.next(&payload) != CoreFrames::Reader::Result::NeedMore)
        handleFrame(QByteArray::fromStdString(payload), nullptr, 0);
    (void)open;
}

// Only the awaited answer returns true. A payload that is not a JSON object becomes an empty
// object and is dropped.
bool CoreConnection::handleFrame(const QByteArray &payload, QJsonObject *answer, qint64 awaitedId)
{
    const QJsonObject object = QJsonDocument::fromJson(payload).object();
    if (object.value(QStringLiteral("event")).toString() == u"output") {
        writeOutputLine(object.value(QStringLiteral("stream")).toString(),
            object.value(QStringLiteral("line")).toString());
        return false;
    }
    if (answer && object.value(QStringLiteral("id")).toInteger(-1) == awaitedId) {
        *answer = object;
        return true;
    }
    // A late answer to a request that timed out, or a complaint about one.
    return false;
}

void CoreConnection::handleEnd(const QString &reason)
{
    // Only the first end counts: later calls keep the first reason.
    if (m_fd < 0)
        return;
    delete m_notifier;
    m_notifier = nullptr;
    ::close(m_fd);
    m_fd = -1;
    m_failure = reason;
    m_netAdmin.reset();
    // A core process started here is this process's child: collect it. The
    // launcher's is not (an intermediate process started it, so that the
    // client never has to reap it); for it the wait finds nothing to do.
    if (m_corePid > 0) {
        const pid_t pid = pid_t(m_corePid);
        // Collected with WNOHANG now and once more after kCollectDelayMs. A process still running
        // then is not waited for again.
        auto collect = [pid] {
            int status = 0;
            ::waitpid(pid, &status, WNOHANG);
        };
        collect();
        QTimer::singleShot(kCollectDelayMs, this, collect);
    }
    Logger() << "[Core] The proxy core process ended (pid " << m_corePid << ")";
    // Signalled from the event loop, never from inside a caller's request.
    QMetaObject::invokeMethod(this, &CoreConnection::coreEnded, Qt::QueuedConnection);
}
