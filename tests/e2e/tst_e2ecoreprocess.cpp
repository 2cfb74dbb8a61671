// TUN mode through the installed launcher, as another user, inside network
// namespaces made for the run. The launcher (with its file capabilities, in
// a throw-away install that root owns) starts the core process with the
// capabilities and the client's back end (the driver, in the client's place)
// with none. Connected in TUN mode: no thread of the client holds a
// capability, the core process does, maps no library of the desktop and
// runs on the fixed environment. Then, while another process holds a copy
// of the client's end of the socket (taken as an attacker would take it),
// the client is killed outright: the core process sees the window end,
// removes the TUN device and its routes and ends. Needs root, setcap and
// /dev/net/tun.
#include "clientTree.h"
#include "e2eSupport.h"
#include "processState.h"
#include "singBoxPeer.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QTest>

#include <csignal>
#include <cstring>
#include <sys/syscall.h>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;
using namespace ProcessState;

namespace {

const QString kTag = u"Oslo VIP 1"_s;
constexpr char kNobody[] = "65534";
// How long the TUN device, its routes and the core process may outlive a
// client that was killed.
constexpr int kCleanupLimitMs = 2000;

// A copy, in this process, of the descriptor of the client's socket to its
// core process (the one its --core-socket option names); -1 with the reason
// in `error`.
int copyCoreSocketOf(qint64 pid, QString *error)
{
    QFile commandLine(u"/proc/%1/cmdline"_s.arg(pid));
    if (!commandLine.open(QIODevice::ReadOnly)) {
        *error = u"cannot read the client's command line"_s;
        return -1;
    }
    int socket = -1;
    for (const QByteArray &argument : commandLine.readAll().split('\0')) {
        if (argument.startsWith("--core-socket="))
            socket = argument.mid(int(std::strlen("--core-socket="))).toInt();
    }
    if (socket < 0) {
        *error = u"the client was given no core socket"_s;
        return -1;
    }
    const long process = ::syscall(SYS_pidfd_open, pid_t(pid), 0U);
    const long copy = process < 0 ? -1 : ::syscall(SYS_pidfd_getfd, int(process), socket, 0U);
    *error = u"cannot copy the client's socket: %1"_s.arg(QString::fromLocal8Bit(std::strerror(errno)));
    if (process >= 0)
        ::close(int(process));
    return int(copy);
}

} // namespace

class TestE2eCoreProcess : public QObject {
    Q_OBJECT

    NetworkNamespaces m_namespaces;
    QTemporaryDir m_work {QDir::tempPath() + u"/korvanta-e2e-core-XXXXXX"_s};
    QTemporaryDir m_prefix {QDir::tempPath() + u"/korvanta-e2e-core-install-XXXXXX"_s};
    QString m_installed;

    // The routing state of the client's namespace: its TUN devices, the
    // routes of every table and the rules. Routes the kernel makes for an
    // interface's own addresses are left out: they come and go with the
    // device (the veth's IPv6 link-local one appears whenever its address
    // is ready), and a TUN device left behind is seen by itself.
    QString routing()
    {
        const QList<QStringList> commands = {
            {u"ip"_s, u"-o"_s, u"route"_s, u"show"_s, u"table"_s, u"all"_s},
            {u"ip"_s, u"-o"_s, u"-6"_s, u"route"_s, u"show"_s, u"table"_s, u"all"_s},
            {u"ip"_s, u"-o"_s, u"rule"_s},
            {u"ip"_s, u"-o"_s, u"-6"_s, u"rule"_s},
        };
        QStringList state {m_namespaces.clientTunDevices()};
        for (const QStringList &command : commands) {
            QByteArray output;
            m_namespaces.runInClient(command, &output);
            for (const QString &line : QString::fromUtf8(output).split(u'\n', Qt::SkipEmptyParts)) {
                if (!line.contains(u"proto kernel"_s))
                    state << line.trimmed();
            }
        }
        return state.join(u'\n');
    }

private slots:
    void initTestCase()
    {
        if (geteuid() != 0)
            QSKIP("needs root to install with capabilities, to start another user and to make "
                  "network namespaces");
        const QString unavailable = OtherUser::unavailable(m_namespaces);
        if (!unavailable.isEmpty())
            QSKIP(qPrintable(unavailable));

        QVERIFY(m_work.isValid());
        QVERIFY(m_prefix.isValid());
        QString errors;
        m_installed = installClientTree(m_prefix.path(), &errors);
        QVERIFY2(!m_installed.isEmpty(), qPrintable(errors));
        const QString client = m_installed + u"/korvanta-client"_s;
        QVERIFY(QFile::remove(client));
        QVERIFY(QFile::copy(DriverProcess::path(), client));
        QCOMPARE(runProgram({u"/usr/sbin/setcap"_s, u"cap_net_admin,cap_net_bind_service+ep"_s,
                     m_installed + u"/korvanta"_s}),
            0);
        // Nothing the other user runs or reads stays in this tree, which it
        // may not enter.
        const QString prepared =
            OtherUser::prepare(m_work.path(), m_work.filePath(u"withSecretService.sh"_s));
        QVERIFY2(prepared.isEmpty(), qPrintable(prepared));
    }

    void killedClientLeavesNoTunDeviceRouteOrCoreProcess()
    {
        SingBoxPeer peer;
        const QString peerProblem = startPeerInServer(peer, m_namespaces);
        QVERIFY2(peerProblem.isEmpty(), qPrintable(peerProblem));
        PanelProcess panel;
        QVERIFY2(panel.start(e2eScenario({peer.shareLink(kTag)}, {kTag}), m_namespaces.inClient()),
            qPrintable(panel.errorText()));
        QProcessEnvironment environment;
        const QString unready = OtherUser::environment(panel, m_work.path(), &environment);
        QVERIFY2(unready.isEmpty(), qPrintable(unready));
        const QString home = m_work.filePath(u"home"_s);
        // What a user may put in the way of the capable processes.
        environment.insert(u"GODEBUG"_s, u"inittrace=1"_s);
        environment.insert(u"LD_LIBRARY_PATH"_s, home);

        // Inside the client's namespace, in a mount namespace of its own
        // whose /dev/net/tun everyone may open (as on a desktop), as nobody,
        // with a session bus and keyring: the installed launcher.
        const QString inside = u"mount -t tmpfs tmpfs /dev/net && mknod -m 666 /dev/net/tun c 10 200"
                               u" && exec setpriv --reuid=%1 --regid=%1 --clear-groups sh %2 %3"_s
                                   .arg(QLatin1String(kNobody),
                                       m_work.filePath(u"withSecretService.sh"_s),
                                       m_installed + u"/korvanta"_s);
        DriverProcess driver;
        QString url;
        const QString signedOut = OtherUser::startAndSignIn(driver, environment, m_work.path(),
            m_namespaces.inClient() + QStringList {u"unshare"_s, u"-m"_s, u"sh"_s, u"-c"_s, inside},
            &url);
        QVERIFY2(signedOut.isEmpty(), qPrintable(signedOut));
        driver.send(u"tun on"_s);
        QVERIFY2(driver.waitFor(u"tun"_s).value(u"enabled"_s).toBool(), driver.errors().constData());
        driver.send(u"select "_s + url);
        QVERIFY(driver.waitFor(u"selected"_s).value(u"ok"_s).toBool());
        driver.send(u"state"_s);
        const qint64 clientPid = qint64(driver.waitFor(u"state"_s).value(u"pid"_s).toDouble());
        QVERIFY(clientPid > 0);
        const QString before = routing();

        driver.send(u"connect"_s);
        QJsonObject connected;
        const QString problem = driver.waitForConnected(&connected);
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        QCOMPARE(connected.value(u"tun"_s).toBool(), true);
        QVERIFY(!m_namespaces.clientTunDevices().isEmpty());
        QVERIFY2(routing() != before, "the connection changed no routing");

        // Connected in TUN mode, the client holds nothing in any thread.
        QCOMPARE(QFile::symLinkTarget(u"/proc/%1/exe"_s.arg(clientPid)),
            m_installed + u"/korvanta-client"_s);
        QStringList threads;
        const QStringList holding = threadsHoldingCapabilities(clientPid, &threads);
        QVERIFY2(threads.size() > 1, qPrintable(threads.join(u'\n')));
        QVERIFY2(holding.isEmpty(), qPrintable(holding.join(u'\n')));
        // The core process holds the capabilities, and nothing of the desktop.
        const QString coreProgram = m_installed + u"/korvanta-core"_s;
        const QList<qint64> cores = processesOf(coreProgram);
        QCOMPARE(cores.size(), 1);
        const CapabilitySets coreSets = processSets(cores.first());
        QVERIFY2(capabilitySet(coreSets, "CapEff") & kNetAdmin, qPrintable(text(coreSets)));
        const QStringList desktop = desktopLibrariesMapped(cores.first());
        QVERIFY2(desktop.isEmpty(), qPrintable(desktop.join(u' ')));
        QCOMPARE(environmentOf(cores.first()), fixedCoreEnvironment(environment));

        // Another process holds the client's socket, so it stays open; the
        // client, killed outright, stops nothing itself.
        QString copyError;
        const int socketCopy = copyCoreSocketOf(clientPid, &copyError);
        QVERIFY2(socketCopy >= 0, qPrintable(copyError));
        const auto closeCopy = qScopeGuard([socketCopy] { ::close(socketCopy); });
        QCOMPARE(::kill(pid_t(clientPid), SIGKILL), 0);
        const QString clientExe = u"/proc/%1/exe"_s.arg(clientPid);
        QTRY_VERIFY_WITH_TIMEOUT(
            QFile::symLinkTarget(clientExe) != m_installed + u"/korvanta-client"_s, 30000);
        QDeadlineTimer limit(kCleanupLimitMs);
        QString after = routing();
        while ((after != before || !processesOf(coreProgram).isEmpty()) && !limit.hasExpired()) {
            QTest::qWait(50);
            after = routing();
        }
        QStringList left;
        QStringList gone;
        for (const QString &line : after.split(u'\n'))
            if (!before.split(u'\n').contains(line))
                left << line;
        for (const QString &line : before.split(u'\n'))
            if (!after.split(u'\n').contains(line))
                gone << line;
        QVERIFY2(after == before,
            qPrintable(u"left: %1\nmissing: %2\ncore processes: %3"_s.arg(left.join(u" | "_s),
                gone.join(u" | "_s), QString::number(processesOf(coreProgram).size()))));
        QVERIFY(processesOf(coreProgram).isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestE2eCoreProcess)
#include "tst_e2ecoreprocess.moc"
