#pragma once

// Real processes for the end-to-end tests: the client's back end without a
// window (korvanta-e2e-driver), the test panel (korvanta-test-panel) and the
// file server (korvanta-e2e-files), each optionally run through a command
// prefix (such as "ip netns exec <name>"), and the network namespaces that
// TUN mode runs in.

#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include "singBoxPeer.h"

#include <array>
#include <functional>

// The back end, driven line by line (commands in e2eDriver.cpp).
class DriverProcess {
public:
    DriverProcess() = default;
    ~DriverProcess();

    // Read the events from this file (see KORVANTA_TEST_E2E_EVENT_FILE in
    // e2eDriver.cpp) instead of standard output; before start().
    void setEventFile(const QString &path) { m_eventFile = path; }
    // Start this program instead of the driver, one that starts the driver
    // itself and hands it its input (the demo); before start().
    void setProgram(const QString &program) { m_program = program; }

    // Starts the driver and waits for its "ready" (or its early "exiting").
    bool start(const QProcessEnvironment &environment, const QStringList &arguments = {},
        const QStringList &prefix = {});
    void send(const QString &command);
    // The next event of that name after the last one waited for; an empty
    // object when none came within timeoutMs or the process ended.
    // `meanwhile` runs between reads (for a test that plays a tool the
    // driver waits on).
    QJsonObject waitFor(const QString &event, int timeoutMs = 30000,
        const std::function<void()> &meanwhile = {});
    // The next event with any of these names.
    QJsonObject waitForAny(const QStringList &events, int timeoutMs = 30000);
    // "connected", or a failure message naming what came instead.
    QString waitForConnected(QJsonObject *connected, int timeoutMs = 60000);
    // Whether an event of that name came after the last one waited for,
    // without waiting.
    bool seen(const QString &event);
    // Waits for the process to end; its exit code, or -1000 when it did not.
    int waitForExit(int timeoutMs = 30000);
    bool running() const { return m_process.state() != QProcess::NotRunning; }
    qint64 pid() const { return m_process.processId(); }
    // Everything the driver wrote to standard error (for failure messages).
    QByteArray errors();
    // The lines of standard output so far that are no events (what a
    // program given to setProgram says).
    QString output();

    static QString path();

private:
    void readEvents();

    QProcess m_process;
    QList<QJsonObject> m_events;
    qsizetype m_next = 0;
    QByteArray m_partial;
    QByteArray m_eventFilePartial;
    QByteArray m_output;
    QString m_eventFile;
    QString m_program;
    qint64 m_eventFileOffset = 0;
};

// The test panel as a process, serving a scenario (see testPanel.h).
class PanelProcess {
public:
    ~PanelProcess();
    bool start(const QJsonObject &scenario, const QStringList &prefix = {});
    // "127.0.0.1:port"
    QString hostPort() const { return m_hostPort; }
    QString caFile() const;
    QString errorText() const { return m_error; }
    // The environment that points a test build at this panel.
    void applyTo(QProcessEnvironment &environment) const;
    // Every request line the panel printed so far (also handed to the line
    // handler).
    QByteArray requestLog();
    // Hands every line the panel prints from now on (without its line feed)
    // to `handler`, as it comes, while the event loop runs.
    void onOutputLine(std::function<void(const QByteArray &line)> handler);

private:
    void readOutput();

    QTemporaryDir m_dir;
    QProcess m_process;
    QString m_hostPort;
    QString m_error;
    QByteArray m_output;
    std::function<void(const QByteArray &)> m_lineHandler;
    qsizetype m_linesHandled = 0;
};

// korvanta-e2e-files on an address and port.
class FileServerProcess {
public:
    ~FileServerProcess();
    bool start(const QString &address, quint16 port, const QStringList &prefix = {});

private:
    QProcess m_process;
};

// Two network namespaces joined by a veth pair: the client's ("<base>c",
// 10.231.<n>.1/24) and the server's ("<base>s", 10.231.<n>.2/24), each with
// its loopback up; the server's also holds a public-looking address
// (198.51.100.<n>/32) on its loopback, which the client reaches only through
// a route (its own namespace has none but the veth's). Removed again in the
// destructor.
class NetworkNamespaces {
public:
    ~NetworkNamespaces();
    // Empty when the namespaces are ready, else why they are not.
    QString create();
    QString client() const { return m_base + QLatin1Char('c'); }
    QString server() const { return m_base + QLatin1Char('s'); }
    QString clientAddress() const;
    QString serverAddress() const;
    QString serverPublicAddress() const;
    QStringList inClient() const;
    QStringList inServer() const;
    // Runs a command in the client namespace; its exit code and output.
    int runInClient(const QStringList &command, QByteArray *output, int timeoutMs = 60000) const;
    // The device the client's namespace sends `address` through.
    QString clientRouteDevice(const QString &address) const;
    // The TUN devices of the client's namespace ("ip -o link" lines).
    QString clientTunDevices() const;

private:
    QString m_base;
    int m_subnet = 0;
    bool m_created = false;
};

// Runs a program to its end; its exit code (-1 when it could not run or
// timed out) with standard output and error merged into *output.
int runProgram(const QStringList &command, QByteArray *output = nullptr, int timeoutMs = 60000);

// Whether process `pid` has ended: it is gone, or it is a zombie that its
// parent has not reaped yet.
bool processEnded(qint64 pid);

// `pid` and the processes it started, and theirs (its core process among
// them), as they are now.
QList<qint64> processTree(qint64 pid);
// Whether this run's processes `pids` have let the TCP port go: nobody
// accepts on it, or only another program that took it since (another test
// run on the machine chooses from the same ports).
bool portLetGo(quint16 port, const QList<qint64> &pids);

// A scenario for the panel: Ann (id 7) with the password "e2e-password" and
// one VIP subscription (id 11, token "tok-11") whose document holds `links`
// under `tags`.
QJsonObject e2eScenario(const QStringList &links, const QStringList &tags);

// The local demo provider: three sing-box server peers on loopback (vless,
// shadowsocks, hysteria2), a file server, and the test panel with the
// account and subscription of e2eScenario() whose routes are those peers,
// the plan behind that subscription (plan 1, "VIP", with traffic used and an
// expiry ahead), and a store that sells it and "VIP Plus" (plan 3) through
// two payment methods and the account balance. The account has an invite
// code and reward points; the panel also serves a version document naming
// the running version as the newest, the provider's website (its root
// page), two announcements, and a free plan for new accounts whose one route
// (freeRouteName()) runs over peer 0.
class DemoProvider {
public:
    // The routes (node tags), in the order of the subscription document;
    // route i is served by peer(i).
    static QStringList routeNames();
    // The code of every e-mail the panel sends (registration, reset).
    static QString verificationCode() { return QStringLiteral("135790"); }
    // The route of the free plan a new account can claim.
    static QString freeRouteName() { return QStringLiteral("HK-FREE-01"); }

    // Starts everything; `adjust` may change the scenario before the panel
    // loads it. Empty when all runs, else what failed.
    QString start(const std::function<void(QJsonObject &)> &adjust = {});
    PanelProcess &panel() { return m_panel; }
    quint16 filePort() const { return m_filePort; }
    SingBoxPeer &peer(int index) { return m_peers.at(size_t(index)); }

private:
    std::array<SingBoxPeer, 3> m_peers;
    FileServerProcess m_files;
    PanelProcess m_panel;
    quint16 m_filePort = 0;
};

// The environment of a client of its own: home and XDG folders under `home`,
// pointed at the demo provider's panel.
QProcessEnvironment clientEnvironment(const QProcessEnvironment &base, const QString &home);

// Makes the client of `home` (see clientEnvironment()) start with the local
// proxy, whatever mode an earlier run of that home left in its settings: TUN
// mode, the default, would route this whole machine through the peers, which
// run on it themselves, and changes its routes whenever the client runs as
// root. TUN mode turned on in the window lasts until the next call.
void chooseLocalProxyMode(const QString &home);

// Starts a shadowsocks peer in the server's namespace, on its veth address.
// Empty when it runs, else why not.
QString startPeerInServer(SingBoxPeer &peer, const NetworkNamespaces &namespaces);

// A client run as another local user (nobody) from a work folder that user
// may enter: nothing it runs or reads stays where it may not go.
namespace OtherUser {
// Lets everyone read, write and enter `path`.
bool makeOpen(const QString &path);
// Why the other user's run cannot be made here (a tool it needs is
// missing, or the network namespaces cannot be made), else empty, with
// `namespaces` made.
QString unavailable(NetworkNamespaces &namespaces);
// Copies the script that gives a command a session bus and keyring to
// `script`, and makes the home folders (work/home with config, data and
// cache), all open to everyone. Empty when done, else what failed.
QString prepare(const QString &work, const QString &script);
// Shell commands that, run as root in a mount namespace of the command's
// own, let the other user reach `folders` (the source and build trees whose
// programs and data it runs) wherever they lie: each folder above them that
// others may not enter (a checkout under /root) is covered by an empty one
// that they may, holding only those trees, bound there again through
// `stage` (an empty folder elsewhere). Each command ends in " && "; empty
// when the other user reaches them already.
QString reachCommands(const QStringList &folders, const QString &stage);
// Starts the driver by `command` (which runs it as the other user) with
// its events in work/events, and signs Ann in; the URL of her subscription
// in *url. Empty when signed in, else what failed.
QString startAndSignIn(DriverProcess &driver, const QProcessEnvironment &environment,
    const QString &work, const QStringList &command, QString *url);
// The other user's client pointed at `panel`: the panel's CA copied to
// work/ca.pem (the panel's own folder is closed to that user), HOME and XDG
// folders under work/home, a package id of its own and no session bus of
// this process. Empty when done, else what failed.
QString environment(const PanelProcess &panel, const QString &work, QProcessEnvironment *environment);
} // namespace OtherUser

// A unique package id for one driver run, so that its single-instance files
// under /tmp are its own.
QString uniquePackageId();

// Open descriptors, resident memory (KiB) and the processor time used so
// far (user and system, ms) of a process and of its main thread, from /proc.
struct ProcessUsage {
    int descriptors = -1;
    qint64 residentKiB = -1;
    qint64 cpuMs = -1;
    qint64 mainThreadCpuMs = -1;
};
ProcessUsage processUsage(qint64 pid);
