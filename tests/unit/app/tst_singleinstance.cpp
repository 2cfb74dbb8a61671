/*
 * Tests single-instance control, partly by calling SingleInstance's functions directly and partly
 * by starting real client processes through ClientRun. The direct tests cover the base name made
 * from a package id, the parsing of hand-off arguments, the endpoint names the generator makes,
 * and how lock files are opened and waited on. The process tests set up the far side of each start
 * and then check the client's exit code and the files it left. That far side is a RecordingServer
 * standing in for a running instance, a HandoffEndpoint standing in for a predecessor, or a stale,
 * full or foreign socket. main turns the binary into that foreign listener when it is started with
 * --foreign-listener. Tests that need another user, file capabilities or network administration
 * skip unless run as root.
 */
#include "clientProcess.h"
#include "platform/lockFile.h"
#include "processState.h"
#include "singleInstance.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUuid>

#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// The exit code these tests expect from an instance that was asked to show itself. It is kept
// apart from 0, the code of a second start that handed its request over, and from 1, the code of a
// refused start.
constexpr int kExitOnShow = 42;

// handoffArguments_data shows the form that passes the check: /tmp/<base>-handoff-<lower-case
// UUID>. So an empty suffix or one with a slash gives a path that the client must refuse.
QString handoffPath(const ClientRun &run, const QString &suffix)
{
    return run.path(QStringLiteral("-handoff-")) + suffix;
}

QString newUuidText()
{
    // This gives a lower-case UUID without braces, the only suffix form that handoffArguments_data
    // counts as Valid. The upper-case and braced forms are InvalidEndpoint.
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

// A listener in this process standing in for another instance's socket:
// collects what each connection sends.
class RecordingServer : public QObject {
public:
    explicit RecordingServer(const QString &name)
    {
        // This clears any socket file left under the name, so that listen does not fail because
        // the address is taken.
        QLocalServer::removeServer(name);
        QVERIFY(m_server.listen(name));
        connect(&m_server, &QLocalServer::newConnection, this, [this] {
            // One newConnection may stand for several connections, so the loop drains them all.
            // The bytes of every connection go into one buffer in arrival order, so two "show\n"
            // requests would read "show\nshow\n" and fail the exact comparison in
            // heldLockEndsTheStartAfterAProbe.
            while (QLocalSocket *socket = m_server.nextPendingConnection()) {
                connect(socket, &QLocalSocket::readyRead, this,
                    [this, socket] { m_received += socket->readAll(); });
            }
        });
    }
    // This returns a copy taken at the time of the call. Data only arrives while the event loop
    // runs, which is why the tests poll it with QTRY_COMPARE.
    QByteArray received() const { return m_received; }

private:
    QLocalServer m_server;
    QByteArray m_received;
};

// A hand-off endpoint of a predecessor: answers each connection with `answer`
// (nothing when empty) and keeps the connection open.
class HandoffEndpoint : public QObject {
public:
    HandoffEndpoint(const QString &name, const QByteArray &answer)
    {
        // This limits the socket to the same user, as a predecessor's endpoint would be. The root
        // tests chown it afterwards so that the user it is meant for owns it.
        m_server.setSocketOptions(QLocalServer::UserAccessOption);
        QVERIFY(m_server.listen(name));
        // The answer is captured by value and written to every connection, and the socket is never
        // closed. The client therefore sees only these bytes and must decide on them:
        // "accepted\nxyz" passes, while "acceptedxx" without a line end does not.
        connect(&m_server, &QLocalServer::newConnection, this, [this, answer] {
            while (QLocalSocket *socket = m_server.nextPendingConnection()) {
                ++m_connections;
                if (!answer.isEmpty()) {
                    socket->write(answer);
                    socket->flush();
                }
            }
        });
    }
    int connections() const { return m_connections; }
    // This full path is what handoffArguments passes as --elevation-handoff, and it is the file
    // the root tests chown.
    QString name() const { return m_server.fullServerName(); }

private:
    QLocalServer m_server;
    int m_connections = 0;
};

sockaddr_un socketAddress(const QByteArray &path)
{
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    // qstrncpy writes at most sizeof(sun_path) - 1 characters and always ends with a zero, so a
    // path that is too long is cut off rather than written past the array.
    qstrncpy(address.sun_path, path.constData(), sizeof(address.sun_path));
    return address;
}

// A bound socket at path, or -1.
int boundSocket(const QByteArray &path)
{
    // SOCK_CLOEXEC keeps the descriptor out of the client processes that are started later. bind
    // fails when a file already exists at the path, and the function then returns -1.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_un address = socketAddress(path);
    if (fd >= 0 && ::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof(address)) == 0)
        return fd;
    // On failure the descriptor is closed here, so a caller only ever receives a bound socket.
    if (fd >= 0)
        ::close(fd);
    return -1;
}

// Leaves a socket file behind without a listener, as a crashed instance does.
void leaveStaleSocket(const QString &path)
{
    // bind creates the socket file. Closing the socket without ever listening leaves a file that
    // refuses connections, which the probe must report as NoInstance and the client must replace.
    const int fd = boundSocket(path.toLocal8Bit());
    QVERIFY(fd >= 0);
    ::close(fd);
}

// A listener that never accepts, its queue filled by connections that wait:
// a further connection neither succeeds nor is refused.
class FullListener {
public:
    explicit FullListener(const QString &path)
    {
        // The backlog is 0 and nothing ever calls accept, so non-blocking connects pile up until
        // the kernel no longer completes one at once. That failed socket is kept as well and
        // closed with the rest.
        m_listener = boundSocket(path.toLocal8Bit());
        QVERIFY(m_listener >= 0);
        QCOMPARE(::listen(m_listener, 0), 0);
        const sockaddr_un address = socketAddress(path.toLocal8Bit());
        for (;;) {
            const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            QVERIFY(fd >= 0);
            m_waiting.append(fd);
            if (::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof(address)) != 0)
                break;
            // The cap of 16 ends the loop when a kernel keeps completing connects, instead of
            // spinning forever.
            QVERIFY(m_waiting.size() < 16);
        }
    }
    ~FullListener()
    {
        // This closes every waiting client first and then the listener, and only if binding it
        // succeeded.
        for (int fd : std::as_const(m_waiting))
            ::close(fd);
        if (m_listener >= 0)
            ::close(m_listener);
    }

private:
    int m_listener = -1;
    QList<int> m_waiting;
};

// Run as another user: listens at the path given, says "ready", and writes
// what each connection sends as a line "got:<bytes>".
int runForeignListener(const char *path)
{
    // This runs in a second process that setpriv started as user 65534, so the socket file belongs
    // to that user. It returns 2 when bind or listen fails.
    const int fd = boundSocket(QByteArray(path));
    if (fd < 0 || ::listen(fd, 8) != 0)
        return 2;
    // "ready" is printed only after listen, so the parent can probe at once after reading this
    // line.
    std::printf("ready\n");
    std::fflush(stdout);
    pollfd waiting {fd, POLLIN, 0};
    // The loop ends after 60 s without a connection, and the parent kills it earlier anyway.
    while (::poll(&waiting, 1, 60000) > 0) {
        const int connection = ::accept(fd, nullptr, nullptr);
        if (connection < 0)
            continue;
        // The zero-filled buffer with at most 63 bytes read stays a C string. A connection that
        // sends nothing within 1 s prints "got:", and the parent only searches the output for
        // "show".
        char bytes[64] = {};
        pollfd reading {connection, POLLIN, 0};
        const ssize_t got = ::poll(&reading, 1, 1000) > 0 ? ::read(connection, bytes, 63) : 0;
        std::printf("got:%s\n", got > 0 ? bytes : "");
        std::fflush(stdout);
        ::close(connection);
    }
    return 0;
}

} // namespace

// Single-instance control, driven through real client processes. Each test
// has a package id of its own, so its files under /tmp are its own.
class TestSingleInstance : public QObject {
    Q_OBJECT

private slots:
    // The expected names show the rule. Letters, digits, dots and hyphens are kept, including
    // non-ASCII letters. Anything else becomes '_', and "-single-instance-<uid>" is appended. For
    // example, "a/b c:d" with uid 1000 becomes "a_b_c_d-single-instance-1000".
    void baseNameReplacesOtherCharacters_data()
    {
        QTest::addColumn<QString>("packageId");
        QTest::addColumn<QString>("expected");
        QTest::newRow("product id") << QStringLiteral("com.korvanta.app")
                                    << QStringLiteral("com.korvanta.app-single-instance-1000");
        QTest::newRow("slash, space and colon")
            << QStringLiteral("a/b c:d") << QStringLiteral("a_b_c_d-single-instance-1000");
        QTest::newRow("non-ASCII letters kept, symbols replaced")
            << QStringLiteral(u"端口€x") << QStringLiteral(u"端口_x-single-instance-1000");
    }
    void baseNameReplacesOtherCharacters()
    {
        QFETCH(QString, packageId);
        QFETCH(QString, expected);
        QCOMPARE(SingleInstance::instanceBaseName(packageId, 1000), expected);
    }

    // Every row is checked against the base name of uid 0. Valid needs "--tun-enabled" somewhere
    // after the program name and exactly one --elevation-handoff. Its path must be
    // /tmp/<base>-handoff- followed by a lower-case, unbraced UUID with nothing after it.
    void handoffArguments_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("status");

        using S = SingleInstance::HandoffArguments::Status;
        const QString base = QStringLiteral("com.korvanta.app-single-instance-0");
        const QString prefix = QStringLiteral("/tmp/") + base + QStringLiteral("-handoff-");
        const QString good = prefix + QStringLiteral("0c8a6c8e-4d7d-4c4e-9a55-1c1b6e0b2f6e");
        const QString tun = QStringLiteral("--tun-enabled");
        const auto arg = [](const QString &path) {
            return QStringLiteral("--elevation-handoff=") + path;
        };
        QTest::newRow("none") << QStringList {QStringLiteral("korvanta"), tun} << int(S::None);
        QTest::newRow("valid") << QStringList {QStringLiteral("korvanta"), tun, arg(good)}
                               << int(S::Valid);
        QTest::newRow("valid, option after it")
            << QStringList {QStringLiteral("korvanta"), arg(good), tun} << int(S::Valid);
        QTest::newRow("without --tun-enabled")
            << QStringList {QStringLiteral("korvanta"), arg(good)} << int(S::InvalidArguments);
        QTest::newRow("given twice") << QStringList {QStringLiteral("korvanta"), tun, arg(good),
            arg(good)} << int(S::InvalidArguments);
        QTest::newRow("--tun-enabled only as the program name")
            << QStringList {tun, arg(good)} << int(S::InvalidArguments);
        QTest::newRow("other directory") << QStringList {QStringLiteral("korvanta"), tun,
            arg(QStringLiteral("/var/tmp/") + base + QStringLiteral("-handoff-x"))}
                                         << int(S::InvalidEndpoint);
        // good contains "-0-" once, in "-single-instance-0-handoff-". The replacement turns that
        // into uid 1000's base name, which the parser refuses for uid 0's base.
        QTest::newRow("other user's base name") << QStringList {QStringLiteral("korvanta"), tun,
            arg(QString(good).replace(QStringLiteral("-0-"), QStringLiteral("-1000-")))}
                                                << int(S::InvalidEndpoint);
        QTest::newRow("bare prefix") << QStringList {QStringLiteral("korvanta"), tun, arg(prefix)}
                                     << int(S::InvalidEndpoint);
        QTest::newRow("suffix leaves the directory") << QStringList {QStringLiteral("korvanta"),
            tun, arg(prefix + QStringLiteral("../../home/user/.socket"))}
                                                     << int(S::InvalidEndpoint);
        QTest::newRow("suffix with a slash") << QStringList {QStringLiteral("korvanta"), tun,
            arg(good + QStringLiteral("/x"))} << int(S::InvalidEndpoint);
        QTest::newRow("upper-case UUID") << QStringList {QStringLiteral("korvanta"), tun,
            arg(good.toUpper())} << int(S::InvalidEndpoint);
        QTest::newRow("braced UUID") << QStringList {QStringLiteral("korvanta"), tun,
            arg(prefix + QStringLiteral("{0c8a6c8e-4d7d-4c4e-9a55-1c1b6e0b2f6e}"))}
                                     << int(S::InvalidEndpoint);
        QTest::newRow("trailing line feed")
            << QStringList {QStringLiteral("korvanta"), tun, arg(good + QStringLiteral("\n"))}
            << int(S::InvalidEndpoint);
    }
    void handoffArguments()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, status);
        const auto parsed = SingleInstance::parseHandoffArguments(
            arguments, QStringLiteral("com.korvanta.app-single-instance-0"));
        // The comparison goes through int so that the enum values can be compared and printed.
        QCOMPARE(int(parsed.status), status);
        QCOMPARE(
            parsed.path.isEmpty(), status != int(SingleInstance::HandoffArguments::Status::Valid));
    }

    void endpointNamesPassTheirOwnCheck()
    {
        // This is a round trip: a name from newHandoffEndpointName for /tmp/<base> must pass
        // parseHandoffArguments with the same base, which keeps the generator and the check in
        // step.
        const QString base =
            SingleInstance::instanceBaseName(QStringLiteral("com.korvanta.app"), 7);
        const QString endpoint =
            SingleInstance::newHandoffEndpointName(QStringLiteral("/tmp/") + base);
        const auto parsed = SingleInstance::parseHandoffArguments(
            {QStringLiteral("korvanta"), QStringLiteral("--tun-enabled"),
                QStringLiteral("--elevation-handoff=") + endpoint},
            base);
        QCOMPARE(int(parsed.status), int(SingleInstance::HandoffArguments::Status::Valid));
    }

    void lockFileRefusesLinksAndForeignFiles()
    {
        ClientRun run;
        const QString target = run.path(QStringLiteral("-target"));
        QFile(target).open(QIODevice::WriteOnly);
        const QString link = run.path(QStringLiteral("-link"));
        // The lock name passed is run.baseName() plus a suffix, while files are made at run.path()
        // plus the same suffix. A symbolic link there must be refused, and so must a directory.
        QVERIFY(QFile::link(target, link));
        QVERIFY(!SingleInstance::openInstanceLockFile(run.baseName() + QStringLiteral("-link"))
                     .isValid());
        const QString directory = run.path(QStringLiteral("-dir"));
        QVERIFY(QDir().mkdir(directory));
        QVERIFY(!SingleInstance::openInstanceLockFile(run.baseName() + QStringLiteral("-dir"))
                     .isValid());
        QDir().rmdir(directory);
        // Making a file belong to user 65534 needs root, so the check on a foreign owner is only
        // made then.
        if (::geteuid() == 0) {
            QVERIFY(::chown(target.toLocal8Bit().constData(), 65534, 65534) == 0);
            QVERIFY(
                !SingleInstance::openInstanceLockFile(run.baseName() + QStringLiteral("-target"))
                     .isValid());
        }
        UniqueFd fresh =
            SingleInstance::openInstanceLockFile(run.baseName() + QStringLiteral("-new"));
        QVERIFY(fresh.isValid());
        // A newly made lock file must not be readable or writable by the group or by others.
        QCOMPARE(QFile::permissions(run.path(QStringLiteral("-new")))
                & (QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther),
            QFile::Permissions());
    }

    void lockWaitRetriesUntilReleased()
    {
        ClientRun run;
        UniqueFd holder = SingleInstance::openInstanceLockFile(run.baseName());
        UniqueFd waiter = SingleInstance::openInstanceLockFile(run.baseName());
        // A timeout of 0 means one attempt. The two descriptors of the same file compete inside
        // this one process, so the lock belongs to the descriptor and not to the process. While
        // holder has it, waiter fails at once and also after 100 ms.
        QVERIFY(SingleInstance::waitForInstanceLock(holder.get(), 0));
        QVERIFY(!SingleInstance::waitForInstanceLock(waiter.get(), 0));
        QVERIFY(!SingleInstance::waitForInstanceLock(waiter.get(), 100));
        // The timer fires at 150 ms, after the 100 ms wait above has already failed. reset closes
        // the descriptor, which releases the lock.
        QTimer::singleShot(150, [&holder] { holder.reset(); });
        // The release happens from the event loop; sleep-polling here would
        // never see it, so drive the loop until the timer has fired.
        QTRY_VERIFY_WITH_TIMEOUT(!holder.isValid(), 2000);
        QVERIFY(SingleInstance::waitForInstanceLock(waiter.get(), 100));
    }

    void secondStartShowsTheFirstAndExitsZero()
    {
        ClientRun run;
        QProcess *first = run.start();
        // The test waits for the first instance to be primary first, so that the second start
        // finds its listener and does not race it for the locks.
        QVERIFY(run.waitForPrimary());
        QProcess *second = run.start();
        QVERIFY(ClientRun::waitForExit(second, 20000));
        QCOMPARE(second->exitStatus(), QProcess::NormalExit);
        QCOMPARE(second->exitCode(), 0);
        // The first instance was asked to show itself.
        QVERIFY(ClientRun::waitForExit(first, 20000));
        QCOMPARE(first->exitCode(), kExitOnShow);
    }

    void staleSocketIsReplaced()
    {
        ClientRun run;
        // The stale file refuses connections, so the probe reports NoInstance. The client must
        // replace the file with its own listener, which the next probe reaches.
        leaveStaleSocket(run.path());
        QCOMPARE(run.probe(), SingleInstance::ProbeResult::NoInstance);
        QProcess *client = run.start();
        QVERIFY(run.waitForPrimary());
        QCOMPARE(run.probe(), SingleInstance::ProbeResult::Reached);
        // Nothing in this test except the probe connects to the client, and the client still ends
        // with 42.
        QVERIFY(ClientRun::waitForExit(client, 20000));
        QCOMPARE(client->exitCode(), kExitOnShow);
    }

    void heldLockEndsTheStartAfterAProbe_data()
    {
        QTest::addColumn<QString>("lockSuffix");
        QTest::newRow("start-up gate") << QStringLiteral("-startup");
        QTest::newRow("owner lock") << QStringLiteral("-owner");
    }
    // Either lock held by this process stands for another instance that is part-way through
    // starting. The client must not take the place. It probes the socket path, where
    // RecordingServer listens, sends "show\n" and exits 0.
    void heldLockEndsTheStartAfterAProbe()
    {
        QFETCH(QString, lockSuffix);
        ClientRun run;
        UniqueFd held = SingleInstance::openInstanceLockFile(run.baseName() + lockSuffix);
        QVERIFY(SingleInstance::waitForInstanceLock(held.get(), 0));
        RecordingServer other(run.path());

        QProcess *client = run.start();
        QVERIFY(ClientRun::waitForExit(client, 20000));
        QCOMPARE(client->exitCode(), 0);
        QTRY_COMPARE(other.received(), QByteArray("show\n"));
    }

    // A lock file that this user cannot use was made by someone else: the
    // start fails rather than giving way to it.
    void unusableLockFileFailsTheStart_data()
    {
        QTest::addColumn<QString>("lockSuffix");
        QTest::addColumn<bool>("foreignFile");
        QTest::newRow("directory as owner lock") << QStringLiteral("-owner") << false;
        QTest::newRow("another user's start-up gate") << QStringLiteral("-startup") << true;
        QTest::newRow("another user's owner lock") << QStringLiteral("-owner") << true;
    }
    // The directory row also works without root. rmdir at the end only removes that directory,
    // since rmdir does not delete a file.
    void unusableLockFileFailsTheStart()
    {
        QFETCH(QString, lockSuffix);
        QFETCH(bool, foreignFile);
        ClientRun run;
        const QString lockPath = run.path(lockSuffix);
        if (foreignFile) {
            if (::geteuid() != 0)
                QSKIP("Needs root to make another user's file");
            QVERIFY(QFile(lockPath).open(QIODevice::WriteOnly));
            QCOMPARE(::chown(lockPath.toLocal8Bit().constData(), 65534, 65534), 0);
        } else {
            QVERIFY(QDir().mkdir(lockPath));
        }
        QProcess *client = run.start();
        QVERIFY(ClientRun::waitForExit(client, 20000));
        QCOMPARE(client->exitCode(), 1);
        QDir().rmdir(lockPath);
    }

    // Only a listener of this user counts as a running instance; another
    // user's socket at the instance path is told nothing.
    void anotherUsersListenerIsNoInstance()
    {
        if (::geteuid() != 0)
            QSKIP("Needs root to listen as another user");
        const QString setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
        if (setpriv.isEmpty())
            QSKIP("setpriv is not installed");
        ClientRun run;
        // Removing any file at the path first lets the stranger's bind succeed.
        QFile::remove(run.path());
        QProcess stranger;
        stranger.start(setpriv,
            {QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                QStringLiteral("--clear-groups"), QCoreApplication::applicationFilePath(),
                QStringLiteral("--foreign-listener"), run.path()});
        QVERIFY(stranger.waitForReadyRead(10000));
        QCOMPARE(stranger.readLine(), QByteArray("ready\n"));
        // The listener is reachable but belongs to user 65534, and the probe must report it as
        // Uncertain rather than Reached.
        QCOMPARE(run.probe(), SingleInstance::ProbeResult::Uncertain);

        QProcess *client = run.start();
        QVERIFY(ClientRun::waitForExit(client, 20000));
        QCOMPARE(client->exitCode(), 1);
        // The stranger is killed first and its output is read afterwards. Its "got:" lines show
        // what the client sent, and none of them may contain "show".
        stranger.kill();
        stranger.waitForFinished();
        const QByteArray received = stranger.readAllStandardOutput();
        QVERIFY2(!received.contains("show"), received.constData());
        QFile::remove(run.path());
    }

    // A listener that cannot take the connection leaves the probe without
    // an answer: the start must not count that as "no instance".
    void inconclusiveProbeExitsOne()
    {
        ClientRun run;
        FullListener full(run.path());
        // The connect neither succeeds nor is refused, so the probe reports Uncertain.
        QCOMPARE(run.probe(), SingleInstance::ProbeResult::Uncertain);
        QProcess *client = run.start();
        QVERIFY(ClientRun::waitForExit(client, 20000));
        QCOMPARE(client->exitCode(), 1);
        // The client refused before taking the owner lock, so the lock is still free.
        QVERIFY(!run.lockHeld(QStringLiteral("-owner")));
    }

    void badHandoffExitsOneBeforeAnyLock_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("suffix");
        const QString uuid = newUuidText();
        // Every row ends with the hand-off option appended. "twice" gets a second copy where "@"
        // stands, "bare prefix" uses an empty suffix, and the slashed suffix leaves the form the
        // check accepts.
        QTest::newRow("without --tun-enabled") << QStringList {} << uuid;
        QTest::newRow("twice") << QStringList {QStringLiteral("--tun-enabled"), QStringLiteral("@")}
                               << uuid;
        QTest::newRow("bare prefix") << QStringList {QStringLiteral("--tun-enabled")} << QString();
        QTest::newRow("suffix with a slash")
            << QStringList {QStringLiteral("--tun-enabled")} << QStringLiteral("x/../y");
    }
    void badHandoffExitsOneBeforeAnyLock()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, suffix);
        ClientRun run;
        const QString handoff = QStringLiteral("--elevation-handoff=") + handoffPath(run, suffix);
        arguments.replaceInStrings(QStringLiteral("@"), handoff);
        arguments.append(handoff);

        QProcess *client = run.start(arguments);
        QVERIFY(ClientRun::waitForExit(client, 20000));
        QCOMPARE(client->exitCode(), 1);
        // Neither lock file exists afterwards, so the arguments are checked before any lock is
        // made.
        QVERIFY(!QFile::exists(run.path(QStringLiteral("-startup"))));
        QVERIFY(!QFile::exists(run.path(QStringLiteral("-owner"))));
    }

    void handoffAnswer_data()
    {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<int>("exitCode");
        // Only a first line that reads exactly "accepted" lets the client become primary, after
        // which the probe ends it with 42. Any other line, text before it, a missing line end or
        // no answer at all gives 1.
        QTest::newRow("accepted") << QByteArray("accepted\n") << kExitOnShow;
        QTest::newRow("accepted, more after the line")
            << QByteArray("accepted\nxyz") << kExitOnShow;
        QTest::newRow("other line") << QByteArray("refused\n") << 1;
        QTest::newRow("text before it") << QByteArray("xaccepted\n") << 1;
        QTest::newRow("longer than the answer, no line end") << QByteArray("acceptedxx") << 1;
        QTest::newRow("no answer") << QByteArray() << 1;
    }
    void handoffAnswer()
    {
        QFETCH(QByteArray, answer);
        QFETCH(int, exitCode);
        requireNetworkAdministration();
        ClientRun run;
        HandoffEndpoint endpoint(handoffPath(run, newUuidText()), answer);

        QProcess *client = run.start(handoffArguments(endpoint));
        if (exitCode == kExitOnShow) {
            QVERIFY(run.waitForPrimary());
            QCOMPARE(run.probe(), SingleInstance::ProbeResult::Reached);
        }
        QVERIFY(ClientRun::waitForExit(client, 40000));
        // In every row the client connects to the endpoint exactly once.
        QCOMPARE(endpoint.connections(), 1);
        QCOMPARE(client->exitCode(), exitCode);
    }

    void noHandoffEndpointExitsOne()
    {
        requireNetworkAdministration();
        ClientRun run;
        // No endpoint listens at this fresh UUID path, so the hand-off fails. The client exits 1
        // without taking the owner lock.
        QProcess *client = run.start({QStringLiteral("--tun-enabled"),
            QStringLiteral("--elevation-handoff=") + handoffPath(run, newUuidText())});
        QVERIFY(ClientRun::waitForExit(client, 40000));
        QCOMPARE(client->exitCode(), 1);
        QVERIFY(!run.lockHeld(QStringLiteral("-owner")));
    }

    // The predecessor lets go of the owner lock only once its connection is
    // down, which may take longer than the other waits of a hand-off. The
    // successor must still become the primary instance then.
    void successorOutwaitsASlowPredecessor()
    {
        requireNetworkAdministration();
        ClientRun run;
        // This process holds the owner lock as the predecessor while the endpoint accepts the
        // hand-off.
        UniqueFd predecessorLock =
            SingleInstance::openInstanceLockFile(run.baseName() + QStringLiteral("-owner"));
        QVERIFY(SingleInstance::waitForInstanceLock(predecessorLock.get(), 0));
        HandoffEndpoint endpoint(handoffPath(run, newUuidText()), "accepted\n");

        QProcess *client = run.start(handoffArguments(endpoint));
        QTRY_COMPARE_WITH_TIMEOUT(endpoint.connections(), 1, 20000);
        // After 16 s the client must still be running and waiting for the lock rather than giving
        // up. Releasing the lock afterwards must let it become primary.
        QTest::qWait(16000);
        QCOMPARE(client->state(), QProcess::Running);
        predecessorLock.reset();

        QVERIFY(run.waitForPrimary());
        QCOMPARE(run.probe(), SingleInstance::ProbeResult::Reached);
        QVERIFY(ClientRun::waitForExit(client, 20000));
        QCOMPARE(client->exitCode(), kExitOnShow);
    }

    // The successor of an elevated restart as users get it: a copy of the
    // client anywhere (in a folder root owns, here the temporary folder),
    // the launcher carrying the capabilities, started by an ordinary user.
    // It takes the hand-off and becomes the primary instance.
    void capableCopyTakesTheHandoff()
    {
        if (::geteuid() != 0)
            QSKIP("Needs root to set file capabilities and start another user");
        const QString setcap = QStandardPaths::findExecutable(
            QStringLiteral("setcap"), {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin")});
        const QString setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
        if (setcap.isEmpty() || setpriv.isEmpty())
            QSKIP("setcap (libcap2-bin) and setpriv are needed");
        ClientRun run;
        QTemporaryDir directory;
        // The copy gets the capabilities through setcap. It returns an empty string when copying
        // or setting them failed.
        const QString launcher =
            copyClientTree(QStringLiteral(KORVANTA_CLIENT_EXECUTABLE), directory.path(), setcap);
        QVERIFY(!launcher.isEmpty());
        QVERIFY(run.copyRootDocumentTo(directory.path()));
        const QString home = directory.filePath(QStringLiteral("home"));
        QVERIFY(QDir().mkpath(home));
        // The client runs as user 65534, so its home and all three XDG folders point to a
        // directory that this user owns and can write.
        QCOMPARE(::chown(home.toLocal8Bit().constData(), 65534, 65534), 0);
        for (const char *name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"})
            run.environment().insert(QLatin1String(name), home);

        // The client checks the endpoint against its own uid's base name, so the endpoint uses
        // 65534's base name and not root's, as the "other user's base name" row requires.
        const QString base = QStringLiteral("/tmp/") + run.baseName(65534);
        HandoffEndpoint endpoint(base + QStringLiteral("-handoff-") + newUuidText(), "accepted\n");
        // The endpoint was made by root with UserAccessOption, so the file is handed to the user
        // that must connect to it.
        QCOMPARE(::chown(endpoint.name().toLocal8Bit().constData(), 65534, 65534), 0);

        QProcess *client = run.start(handoffArguments(endpoint), launcher,
            {setpriv, QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                QStringLiteral("--clear-groups")});
        QTRY_COMPARE_WITH_TIMEOUT(endpoint.connections(), 1, 20000);
        // The capability it took the hand-off for is its core process's,
        // which the launcher started with it; the client holds none.
        const QString clientFile = directory.filePath(QStringLiteral("korvanta-client"));
        const QString coreFile = directory.filePath(QStringLiteral("korvanta-core"));
        QList<qint64> clients;
        QList<qint64> cores;
        // This waits until both the client and its core process are running. Their first process
        // ids are then checked.
        QTRY_VERIFY_WITH_TIMEOUT(
            !(clients = ProcessState::processesOf(clientFile)).isEmpty()
                && !(cores = ProcessState::processesOf(coreFile)).isEmpty(),
            20000);
        QStringList threads;
        const QStringList holding =
            ProcessState::threadsHoldingCapabilities(clients.first(), &threads);
        // No thread of the client may hold any capability. The list names each thread that does,
        // for the failure message.
        QVERIFY2(holding.isEmpty(), qPrintable(holding.join(u'\n')));
        const ProcessState::CapabilitySets coreSets =
            ProcessState::processSets(cores.first());
        // The core process's effective set must contain the network-administration bit.
        QVERIFY2(ProcessState::capabilitySet(coreSets, "CapEff") & ProcessState::kNetAdmin,
            qPrintable(ProcessState::text(coreSets)));
        // Its server listens once it is the primary instance; the connection
        // asks its window to show, which ends the stand-in root with 42.
        QLocalSocket show;
        // The lambda tries again on each poll with a 100 ms connect, until the new primary's
        // server listens under its base name.
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                show.connectToServer(base);
                return show.waitForConnected(100);
            }(),
            20000);
        QVERIFY(ClientRun::waitForExit(client, 20000));
        QCOMPARE(client->exitStatus(), QProcess::NormalExit);
        QCOMPARE(client->exitCode(), kExitOnShow);
        // These files belong to user 65534 and the test's base name, so they are removed by hand.
        for (const char *suffix : {"-startup", "-owner", ""})
            QFile::remove(base + QLatin1String(suffix));
    }

    void successorWithoutCapabilityExitsOne()
    {
        if (::geteuid() != 0)
            QSKIP("Needs root to start the client as another user");
        const QString setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
        if (setpriv.isEmpty())
            QSKIP("setpriv is not installed");
        ClientRun run;
        const unsigned nobody = 65534;
        const QString base = run.baseName(nobody);
        HandoffEndpoint endpoint(
            QStringLiteral("/tmp/") + base + QStringLiteral("-handoff-") + newUuidText(),
            "accepted\n");
        run.environment().insert(QStringLiteral("HOME"), QStringLiteral("/nonexistent"));
        // The build tree may lie where that user cannot enter (a checkout
        // under /root), so the user starts a copy that it can read.
        QTemporaryDir directory;
        // This copy has no setcap, so it carries no capabilities.
        const QString launcher =
            copyClientTree(QStringLiteral(KORVANTA_CLIENT_EXECUTABLE), directory.path());
        QVERIFY(!launcher.isEmpty());

        QProcess *client = run.start(handoffArguments(endpoint), launcher,
            {setpriv, QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                QStringLiteral("--clear-groups")});
        QVERIFY(ClientRun::waitForExit(client, 20000));
        QCOMPARE(client->exitCode(), 1);
        // The client exits 1 without ever connecting to the endpoint, while the start-up gate file
        // shows that it got that far.
        QCOMPARE(endpoint.connections(), 0);
        // It got as far as the start-up gate.
        QVERIFY(QFile::exists(QStringLiteral("/tmp/") + base + QStringLiteral("-startup")));
        // The files belong to user 65534, so they are removed by hand.
        for (const char *suffix : {"-startup", "-owner"})
            QFile::remove(QStringLiteral("/tmp/") + base + QLatin1String(suffix));
    }

private:
    static void requireNetworkAdministration()
    {
        if (::geteuid() != 0)
            QSKIP("A hand-off start needs the network-administration capability; run as root");
    }

    static QStringList handoffArguments(const HandoffEndpoint &endpoint)
    {
        // The parser refuses --elevation-handoff without --tun-enabled, so both are passed
        // together.
        return {QStringLiteral("--tun-enabled"),
            QStringLiteral("--elevation-handoff=") + endpoint.name()};
    }
};

int main(int argc, char *argv[])
{
    // When setpriv starts this binary again with --foreign-listener, it only acts as the foreign
    // listener. No QCoreApplication is made and no test runs, which is why this file has its own
    // main.
    if (argc == 3 && qstrcmp(argv[1], "--foreign-listener") == 0)
        return runForeignListener(argv[2]);
    QCoreApplication app(argc, argv);
    TestSingleInstance test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_singleinstance.moc"
