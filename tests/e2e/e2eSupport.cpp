/*
 * Helpers that the end-to-end tests and the demo share. They start child programs, each optionally
 * behind a command prefix, and stop them: the headless driver, the test panel and the file server.
 * The driver's JSON events are read from its standard output or from an event file, and a cursor
 * (m_next) makes each wait consume events in order. The code also builds a pair of network
 * namespaces joined by a veth pair, writes the panel scenario for the demo provider, and prepares
 * runs as another user. The rest reads process state from /proc: ends, process trees, CPU time,
 * memory and descriptors.
 */
#include "e2eSupport.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QHash>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QSettings>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QUuid>

#include <utility>

#include <unistd.h>

namespace {

// Time for a program to start; the panel start and the file server's "listening" line are bounded
// by it too.
constexpr int kStartMs = 30000;
// A program given to setProgram (the demo) starts its peers and panel first.
constexpr int kReadyMs = 90000;
// Grace after SIGTERM, and again after SIGKILL; a driver being destroyed gets three times this (30
// s) after its input closes.
constexpr int kStopMs = 10000;

// The prefix comes first and its first word becomes the program. Example: prefix {ip, netns, exec,
// ns}, program /bin/x, arguments {a} starts "ip" with {netns, exec, ns, /bin/x, a}. With an empty
// prefix the program itself starts.
void startWithPrefix(QProcess &process, const QStringList &prefix, const QString &program,
    const QStringList &arguments)
{
    QStringList command = prefix;
    command << program << arguments;
    const QString first = command.takeFirst();
    process.start(first, command);
}

// Returns at once for a process that is not running; otherwise SIGTERM, then SIGKILL when it has
// not finished within kStopMs.
void stopProcess(QProcess &process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(kStopMs)) {
        process.kill();
        process.waitForFinished(kStopMs);
    }
}

} // namespace

// ---------------------------------------------------------------------------

DriverProcess::~DriverProcess()
{
    // Only a running driver needs this: closing standard input makes its reader see end of file
    // and quit.
    if (running()) {
        // Closing its input asks the driver to quit through the exit path.
        m_process.closeWriteChannel();
        // The driver's exit path may wait for the connection service, hence three grace periods
        // before the hard stop.
        if (!m_process.waitForFinished(kStopMs * 3))
            stopProcess(m_process);
    }
}

QString DriverProcess::path()
{
    // Compiled in by the build as a macro; used when setProgram gave no other program.
    return QStringLiteral(KORVANTA_E2E_DRIVER);
}

// Returns true only once a "ready" event arrives. An "exiting" first, a process that ends, or 90 s
// without either gives false. The cursor then stands just past "ready", so events sent before it,
// such as "session", lie behind the cursor for waitFor and seen.
bool DriverProcess::start(
    const QProcessEnvironment &environment, const QStringList &arguments, const QStringList &prefix)
{
    QProcessEnvironment withEvents = environment;
    // setEventFile must be called before start; only then does the child get the variable.
    if (!m_eventFile.isEmpty())
        withEvents.insert(QStringLiteral("KORVANTA_TEST_E2E_EVENT_FILE"), m_eventFile);
    m_process.setProcessEnvironment(withEvents);
    // So that waitForReadyRead below wakes for standard output, where the events come.
    m_process.setReadChannel(QProcess::StandardOutput);
    startWithPrefix(m_process, prefix, m_program.isEmpty() ? path() : m_program, arguments);
    if (!m_process.waitForStarted(kStartMs))
        return false;
    const QDeadlineTimer deadline(kReadyMs);
    while (!deadline.hasExpired()) {
        readEvents();
        for (qsizetype i = m_next; i < m_events.size(); ++i) {
            const QString name = m_events.at(i).value(QStringLiteral("event")).toString();
            if (name == QLatin1String("ready") || name == QLatin1String("exiting")) {
                m_next = i + 1;
                return name == QLatin1String("ready");
            }
        }
        // readEvents above has already taken what the ended process wrote last, so a final "ready"
        // is not missed.
        if (!running())
            return false;
        m_process.waitForReadyRead(100);
    }
    return false;
}

void DriverProcess::send(const QString &command)
{
    // No escaping: a newline inside command splits it into two driver commands.
    m_process.write(command.toUtf8() + '\n');
    // Blocks until the line has left, so a command and a following wait are in order.
    m_process.waitForBytesWritten(kStopMs);
}

// Lines that parse as a non-empty JSON object become events; every other line, an empty object
// "{}" included, goes to m_output.
void DriverProcess::readEvents()
{
    // Each source has its own unfinished line: the program's output and the
    // event file are written independently.
    const auto takeLines = [this](QByteArray &partial, const QByteArray &added) {
        partial += added;
        qsizetype end;
        while ((end = partial.indexOf('\n')) >= 0) {
            // The line keeps its newline; the JSON parser accepts the trailing whitespace.
            const QByteArray line = partial.left(end + 1);
            partial.remove(0, end + 1);
            // Text that is not JSON gives a null document, whose object is empty, so it ends up in
            // m_output.
            const QJsonObject event = QJsonDocument::fromJson(line).object();
            if (!event.isEmpty())
                m_events.append(event);
            else
                m_output += line;
        }
    };
    // Standard output is drained in full on each call.
    takeLines(m_partial, m_process.readAllStandardOutput());
    if (!m_eventFile.isEmpty()) {
        QFile file(m_eventFile);
        // The file is reopened on each call and read from the remembered offset, so only what was
        // appended since is taken; a file that does not exist yet adds nothing.
        if (file.open(QIODevice::ReadOnly) && file.seek(m_eventFileOffset)) {
            const QByteArray added = file.readAll();
            m_eventFileOffset += added.size();
            takeLines(m_eventFilePartial, added);
        }
    }
}

QString DriverProcess::output()
{
    // Reads first, so the text written up to now is included; only standard output feeds it, not
    // the event file's non-event lines, which go to m_output as well.
    readEvents();
    return QString::fromUtf8(m_output);
}

QJsonObject DriverProcess::waitForAny(const QStringList &events, int timeoutMs)
{
    // The "a|b" form that waitFor splits again.
    return waitFor(events.join(QLatin1Char('|')), timeoutMs);
}

QString DriverProcess::waitForConnected(QJsonObject *connected, int timeoutMs)
{
    // Returns an empty string on success and copies the whole event, which holds the state fields
    // such as mixedPort, into *connected.
    const QJsonObject event =
        waitForAny({QStringLiteral("connected"), QStringLiteral("connection_failed")}, timeoutMs);
    const QString name = event.value(QStringLiteral("event")).toString();
    if (name == QLatin1String("connected")) {
        *connected = event;
        return {};
    }
    // No event name means the wait timed out or the driver ended; errors() then drains the
    // driver's standard error into the message.
    return name.isEmpty() ? QStringLiteral("no connection within %1 ms; driver: %2")
                                .arg(timeoutMs)
                                .arg(QString::fromUtf8(errors()))
                          : QStringLiteral("connection failed: ")
            + event.value(QStringLiteral("error")).toString();
}

// `event` may name several events, separated by "|".
QJsonObject DriverProcess::waitFor(
    const QString &event, int timeoutMs, const std::function<void()> &meanwhile)
{
    // A single name gives a one-element list; names themselves may not hold "|".
    const QStringList names = event.split(QLatin1Char('|'));
    const QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        readEvents();
        // The cursor moves past the match and every event before it, asked for or not. Example:
        // with events [connected, tun] pending, waitFor("tun") consumes both, and a later
        // waitFor("connected") does not see the first.
        for (qsizetype i = m_next; i < m_events.size(); ++i) {
            if (names.contains(m_events.at(i).value(QStringLiteral("event")).toString())) {
                m_next = i + 1;
                return m_events.at(i);
            }
        }
        // With an event file, events may come from a successor after the
        // started process ended.
        if (deadline.hasExpired()
            || (m_eventFile.isEmpty() && !running() && m_process.bytesAvailable() == 0))
            return {};
        // Runs about every 40 ms (20 ms of events, 20 ms of waiting for output), for callers that
        // need to act while waiting.
        if (meanwhile)
            meanwhile();
        // Keeps this process's own event loop alive for in-process servers.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        // Also bounds each round when the driver is silent, so the deadline is checked at least
        // every 20 ms or so.
        m_process.waitForReadyRead(20);
    }
}

bool DriverProcess::seen(const QString &event)
{
    // Unlike waitFor, moves no cursor: a seen event can still be waited for.
    readEvents();
    for (qsizetype i = m_next; i < m_events.size(); ++i)
        if (m_events.at(i).value(QStringLiteral("event")).toString() == event)
            return true;
    return false;
}

// Returns the exit code, -1000 while still running at the deadline, and -1001 after a crash.
int DriverProcess::waitForExit(int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    while (running() && !deadline.hasExpired()) {
        // The caller's own event loop keeps running while the driver's exit is waited for.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        m_process.waitForFinished(20);
    }
    // Whatever the driver wrote before ending is still taken as events.
    readEvents();
    if (running())
        return -1000;
    return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1001;
}

QByteArray DriverProcess::errors()
{
    // Drains: a second call gives only what arrived since the first.
    return m_process.readAllStandardError();
}

// ---------------------------------------------------------------------------

PanelProcess::~PanelProcess()
{
    // Same stop as the file server: SIGTERM, then SIGKILL.
    stopProcess(m_process);
}

bool PanelProcess::start(const QJsonObject &scenario, const QStringList &prefix)
{
    // The scenario is written into this panel's own folder, beside the CA file the panel is told
    // to write.
    const QString scenarioFile = m_dir.filePath(QStringLiteral("scenario.json"));
    QFile file(scenarioFile);
    if (!file.open(QIODevice::WriteOnly) || file.write(QJsonDocument(scenario).toJson()) < 0) {
        m_error = QStringLiteral("cannot write ") + scenarioFile;
        return false;
    }
    file.close();
    // Merged so that the banner is found whichever stream carries it.
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    startWithPrefix(m_process, prefix, QStringLiteral(KORVANTA_TEST_PANEL_PROGRAM),
        {QStringLiteral("--scenario"), scenarioFile, QStringLiteral("--ca-out"), caFile()});
    const QDeadlineTimer deadline(kStartMs);
    // Ends at the deadline or as soon as the panel process has exited.
    while (!deadline.hasExpired() && m_process.state() != QProcess::NotRunning) {
        m_process.waitForReadyRead(100);
        m_output += m_process.readAll();
        const qsizetype at = m_output.indexOf("Test panel listening on https://");
        const qsizetype end = m_output.indexOf('\n', at);
        if (at >= 0 && end > at && m_output.contains("build/test/src/korvanta")) {
            m_hostPort = QString::fromUtf8(m_output.mid(at + 32, end - at - 32)).trimmed();
            return true;
        }
    }
    // On failure everything the panel printed goes into the error text.
    m_error = QStringLiteral("the test panel did not start: ") + QString::fromUtf8(m_output);
    return false;
}

QString PanelProcess::caFile() const
{
    return m_dir.filePath(QStringLiteral("ca.pem"));
}

void PanelProcess::applyTo(QProcessEnvironment &environment) const
{
    // m_hostPort is set by a successful start; before it this inserts an empty value.
    environment.insert(QStringLiteral("KORVANTA_TEST_CONFIG_HOSTS"), m_hostPort);
    environment.insert(QStringLiteral("KORVANTA_TEST_CA_FILE"), caFile());
}

// Returns everything the panel printed since it started, and passes any new complete lines to the
// line handler first.
QByteArray PanelProcess::requestLog()
{
    // Also what is still in the pipe, which the event loop has not read yet.
    m_process.waitForReadyRead(0);
    readOutput();
    return m_output;
}

// Lines already read are marked handled, so the handler sees only lines that finish after this
// call. Example: with "a\nb" read, m_linesHandled is 2, and "b" reaches the handler once its
// newline arrives.
void PanelProcess::onOutputLine(std::function<void(const QByteArray &line)> handler)
{
    readOutput();
    m_linesHandled = m_output.lastIndexOf('\n') + 1;
    m_lineHandler = std::move(handler);
    QObject::connect(&m_process, &QProcess::readyRead, &m_process, [this] { readOutput(); });
}

void PanelProcess::readOutput()
{
    // Hands each complete line after m_linesHandled to the handler without its newline; a trailing
    // partial line waits for the next read.
    m_output += m_process.readAll();
    if (!m_lineHandler)
        return;
    qsizetype end;
    while ((end = m_output.indexOf('\n', m_linesHandled)) >= 0) {
        m_lineHandler(m_output.mid(m_linesHandled, end - m_linesHandled));
        m_linesHandled = end + 1;
    }
}

// ---------------------------------------------------------------------------

FileServerProcess::~FileServerProcess()
{
    stopProcess(m_process);
}

// True only when the first output to arrive within kStartMs contains "listening".
bool FileServerProcess::start(const QString &address, quint16 port, const QStringList &prefix)
{
    startWithPrefix(m_process, prefix, QStringLiteral(KORVANTA_E2E_FILES),
        {address, QString::number(port)});
    return m_process.waitForReadyRead(kStartMs) && m_process.readAll().contains("listening");
}

// ---------------------------------------------------------------------------

int runProgram(const QStringList &command, QByteArray *output, int timeoutMs)
{
    // An empty command has no program to run.
    if (command.isEmpty())
        return -1;
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(command.first(), command.mid(1));
    // Start and finish are each given timeoutMs, so a call may last up to twice that.
    const bool finished = process.waitForStarted(timeoutMs) && process.waitForFinished(timeoutMs);
    // Output is read even after a timeout, so a caller sees what a hung program printed.
    if (output)
        *output = process.readAll();
    // A timeout stops the program and gives -1; a crash gives -1 too.
    if (!finished) {
        stopProcess(process);
        return -1;
    }
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

// Returns pid followed by all its descendants, breadth first. Example: 100 with children 101 and
// 102, and 101 with child 103, gives [100, 101, 102, 103]. The table is read once, so processes
// started afterwards are not in it.
QList<qint64> processTree(qint64 pid)
{
    // Parent of each process, from the fourth field of its stat line (the
    // second, the program name in parentheses, may hold blanks).
    QHash<qint64, QList<qint64>> children;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        bool number = false;
        const qint64 child = entry.toLongLong(&number);
        if (!number)
            continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(child));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray line = stat.readAll();
        // After ") " the state is field 0 and the parent field 1. Example: "1234 (a b) S 1 ..."
        // gives fields "S", "1".
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 1)
            children[fields.at(1).toLongLong()] << child;
    }
    // The walk grows the list while reading it; pid is in it even when it no longer runs.
    QList<qint64> tree {pid};
    for (qsizetype next = 0; next < tree.size(); ++next)
        tree << children.value(tree.at(next));
    return tree;
}

bool portLetGo(quint16 port, const QList<qint64> &pids)
{
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), port);
    if (!socket.waitForConnected(2000))
        return true;
    socket.abort();
    QByteArray listeners;
    // The port accepts connections, so ss names its listeners with their process ids; if ss fails
    // the text is empty and the port counts as let go.
    runProgram({QStringLiteral("ss"), QStringLiteral("-Htlnp"), QStringLiteral("sport = :%1").arg(port)},
        &listeners);
    for (const qint64 pid : pids) {
        // The comma after the number keeps pid 12 from matching "pid=123,".
        if (listeners.contains("pid=" + QByteArray::number(pid) + ','))
            return false;
    }
    return true;
}

NetworkNamespaces::~NetworkNamespaces()
{
    // Set once create made the client namespace, so a failed first step leaves nothing to delete.
    if (!m_created)
        return;
    // Deleting a namespace removes its end of the veth pair, and with it
    // the other end.
    runProgram({QStringLiteral("ip"), QStringLiteral("netns"), QStringLiteral("delete"), client()});
    // Also tried when create stopped before adding the server namespace; that ip call then fails
    // and its result is ignored.
    runProgram({QStringLiteral("ip"), QStringLiteral("netns"), QStringLiteral("delete"), server()});
}

QString NetworkNamespaces::clientAddress() const
{
    return QStringLiteral("10.231.%1.1").arg(m_subnet);
}

QString NetworkNamespaces::serverAddress() const
{
    return QStringLiteral("10.231.%1.2").arg(m_subnet);
}

QString NetworkNamespaces::serverPublicAddress() const
{
    return QStringLiteral("198.51.100.%1").arg(m_subnet);
}

QStringList NetworkNamespaces::inClient() const
{
    // A prefix for runProgram or startWithPrefix: the command that follows runs inside the client
    // namespace.
    return {QStringLiteral("ip"), QStringLiteral("netns"), QStringLiteral("exec"), client()};
}

QStringList NetworkNamespaces::inServer() const
{
    return {QStringLiteral("ip"), QStringLiteral("netns"), QStringLiteral("exec"), server()};
}

int NetworkNamespaces::runInClient(const QStringList &command, QByteArray *output, int timeoutMs) const
{
    return runProgram(inClient() + command, output, timeoutMs);
}

// Returns the word after "dev" in the route the client namespace would use. With no "dev" in the
// output, index -1 plus one gives the first word; empty output gives an empty string.
QString NetworkNamespaces::clientRouteDevice(const QString &address) const
{
    QByteArray output;
    runInClient({QStringLiteral("ip"), QStringLiteral("-o"), QStringLiteral("route"),
                    QStringLiteral("get"), address},
        &output);
    const QStringList words = QString::fromUtf8(output).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    return words.value(words.indexOf(QStringLiteral("dev")) + 1);
}

// Empty when the client namespace has no TUN device.
QString NetworkNamespaces::clientTunDevices() const
{
    QByteArray output;
    runInClient({QStringLiteral("ip"), QStringLiteral("-o"), QStringLiteral("link"),
                    QStringLiteral("show"), QStringLiteral("type"), QStringLiteral("tun")},
        &output);
    return QString::fromUtf8(output).trimmed();
}

QString NetworkNamespaces::create()
{
    // TUN mode in the client namespace needs the TUN device node.
    if (!QFile::exists(QStringLiteral("/dev/net/tun")))
        return QStringLiteral("no /dev/net/tun");
    // Unique per run: other tests of this machine may make namespaces too.
    m_subnet = int(QRandomGenerator::global()->bounded(10, 250));
    // Example: pid 4321 and subnet 37 give "kv4321n37", and the veth ends "kv4321n37vc" and
    // "kv4321n37vs"; a seven-digit pid and a three-digit subnet give 15 characters, the most a
    // Linux interface name holds.
    m_base = QStringLiteral("kv%1n%2").arg(QCoreApplication::applicationPid()).arg(m_subnet);
    const QString clientEnd = m_base + QStringLiteral("vc");
    const QString serverEnd = m_base + QStringLiteral("vs");
    const QString ip = QStringLiteral("ip");
    QByteArray output;
    // The only step checked on its own: its failure means nothing was made, so m_created stays
    // false.
    if (runProgram({ip, QStringLiteral("netns"), QStringLiteral("add"), client()}, &output) != 0)
        return QStringLiteral("cannot create a network namespace (not root?): ")
            + QString::fromUtf8(output).trimmed();
    // From here the destructor deletes both namespaces, whichever later step fails.
    m_created = true;
    // The addresses must be on links that are up before the default route, whose gateway must lie
    // on a configured subnet, is added last.
    const QList<QStringList> steps = {
        {ip, QStringLiteral("netns"), QStringLiteral("add"), server()},
        {ip, QStringLiteral("link"), QStringLiteral("add"), clientEnd, QStringLiteral("netns"),
            client(), QStringLiteral("type"), QStringLiteral("veth"), QStringLiteral("peer"),
            QStringLiteral("name"), serverEnd, QStringLiteral("netns"), server()},
        inClient() + QStringList {ip, QStringLiteral("link"), QStringLiteral("set"), QStringLiteral("lo"), QStringLiteral("up")},
        inServer() + QStringList {ip, QStringLiteral("link"), QStringLiteral("set"), QStringLiteral("lo"), QStringLiteral("up")},
        inClient() + QStringList {ip, QStringLiteral("addr"), QStringLiteral("add"), clientAddress() + QStringLiteral("/24"), QStringLiteral("dev"), clientEnd},
        inServer() + QStringList {ip, QStringLiteral("addr"), QStringLiteral("add"), serverAddress() + QStringLiteral("/24"), QStringLiteral("dev"), serverEnd},
        inServer() + QStringList {ip, QStringLiteral("addr"), QStringLiteral("add"), serverPublicAddress() + QStringLiteral("/32"), QStringLiteral("dev"), QStringLiteral("lo")},
        inClient() + QStringList {ip, QStringLiteral("link"), QStringLiteral("set"), clientEnd, QStringLiteral("up")},
        inServer() + QStringList {ip, QStringLiteral("link"), QStringLiteral("set"), serverEnd, QStringLiteral("up")},
        // The client's default route points at the server side, as a home
        // router would; the server answers the client's subnet directly.
        inClient() + QStringList {ip, QStringLiteral("route"), QStringLiteral("add"), QStringLiteral("default"), QStringLiteral("via"), serverAddress()},
    };
    // Stops at the first failing step and returns its command line with the program's output;
    // steps already done stay until the destructor.
    for (const QStringList &step : steps) {
        if (runProgram(step, &output) != 0)
            return step.join(QLatin1Char(' ')) + QStringLiteral(": ") + QString::fromUtf8(output).trimmed();
    }
    return {};
}

// ---------------------------------------------------------------------------

QJsonObject e2eScenario(const QStringList &links, const QStringList &tags)
{
    // The placeholders "{{hostPort}}" and "{{origin}}" are written verbatim into the scenario;
    // userId 7 ties subscription 11 to the account with id 7.
    return QJsonObject {
        {QStringLiteral("routes"),
            QJsonArray {
                QJsonObject {{QStringLiteral("method"), QStringLiteral("GET")},
                    {QStringLiteral("path"), QStringLiteral("/korvanta.json")},
                    {QStringLiteral("json"),
                        QJsonObject {{QStringLiteral("api_domains"), QJsonArray {QStringLiteral("{{hostPort}}")}},
                            {QStringLiteral("log_upload_url"),
                                QJsonArray {QStringLiteral("{{origin}}/upload/logs")}}}}},
                QJsonObject {{QStringLiteral("method"), QStringLiteral("PUT")},
                    {QStringLiteral("path"), QStringLiteral("/upload/logs")},
                    {QStringLiteral("status"), 200}},
            }},
        {QStringLiteral("accounts"),
            QJsonArray {QJsonObject {{QStringLiteral("id"), 7},
                {QStringLiteral("email"), QStringLiteral("ann@example.com")},
                {QStringLiteral("password"), QStringLiteral("e2e-password")}}}},
        // Every subscription's document holds `links`, also one the store
        // adds after a purchase.
        {QStringLiteral("defaultLinks"), QJsonArray::fromStringList(links)},
        {QStringLiteral("subscriptions"),
            QJsonArray {QJsonObject {{QStringLiteral("id"), 11}, {QStringLiteral("userId"), 7},
                {QStringLiteral("token"), QStringLiteral("tok-11")},
                {QStringLiteral("planName"), QStringLiteral("VIP")},
                {QStringLiteral("nodeTags"), QJsonArray::fromStringList(tags)}}}},
    };
}

// Index i is the tag of peer i in DemoProvider::start: JP-VIP-01 vless, US-01 shadowsocks,
// SG-VIP-01 hysteria2.
QStringList DemoProvider::routeNames()
{
    // Node tags as providers write them: the country code before the first
    // hyphen gives the flag and the country, the word after it the route
    // group (VIP, or the standard group without one).
    return {QStringLiteral("JP-VIP-01"), QStringLiteral("US-01"), QStringLiteral("SG-VIP-01")};
}

namespace {

// The demo account's plan as a provider sells it: 100 GiB a month, a
// quarter of it used, running for three more months; the store renews it
// (VIP) and also lists a larger plan, paid through two methods.
void addDemoPlanAndStore(QJsonObject &scenario)
{
    constexpr qint64 kGiB = 1024LL * 1024 * 1024;
    constexpr qint64 kNinetyDays = 90LL * 24 * 3600;
    // Needs the subscription e2eScenario made at index 0; JSON values are copies, so the changed
    // plan is written back with replace and insert.
    QJsonArray subscriptions = scenario.value(QStringLiteral("subscriptions")).toArray();
    QJsonObject plan = subscriptions.at(0).toObject();
    plan.insert(QStringLiteral("planId"), 1);
    // Computed at each start, so the demo plan always has 90 days left.
    plan.insert(QStringLiteral("expireTime"), QDateTime::currentSecsSinceEpoch() + kNinetyDays);
    // 100 GiB is 107374182400 bytes; 21 GiB down plus 4 GiB up are the 25 GiB, a quarter, already
    // used.
    plan.insert(QStringLiteral("traffic"), 100 * kGiB);
    plan.insert(QStringLiteral("download"), 21 * kGiB);
    plan.insert(QStringLiteral("upload"), 4 * kGiB);
    plan.insert(QStringLiteral("replacement"), 1000);
    subscriptions.replace(0, plan);
    scenario.insert(QStringLiteral("subscriptions"), subscriptions);

    // Plan id 1 is the planId given to the demo subscription above.
    scenario.insert(QStringLiteral("plans"),
        QJsonArray {
            QJsonObject {{QStringLiteral("id"), 1}, {QStringLiteral("name"), QStringLiteral("VIP")},
                {QStringLiteral("description"), QStringLiteral("Every route, 100 GiB a month")},
                {QStringLiteral("unitPrice"), 1500}, {QStringLiteral("unitTime"), QStringLiteral("Month")},
                {QStringLiteral("discounts"), QJsonArray {QJsonArray {3, 95}, QJsonArray {12, 80}}},
                {QStringLiteral("traffic"), 100 * kGiB}, {QStringLiteral("deviceLimit"), 3}},
            QJsonObject {{QStringLiteral("id"), 3}, {QStringLiteral("name"), QStringLiteral("VIP Plus")},
                {QStringLiteral("description"), QStringLiteral("Every route, 300 GiB a month")},
                {QStringLiteral("unitPrice"), 3000}, {QStringLiteral("unitTime"), QStringLiteral("Month")},
                {QStringLiteral("discounts"), QJsonArray {QJsonArray {6, 90}}},
                {QStringLiteral("traffic"), 300 * kGiB}, {QStringLiteral("deviceLimit"), 5}},
        });
    scenario.insert(QStringLiteral("paymentMethods"),
        QJsonArray {
            QJsonObject {{QStringLiteral("id"), 2},
                {QStringLiteral("name"),
                    QJsonObject {{QStringLiteral("zh-CN"), QStringLiteral("支付宝")},
                        {QStringLiteral("en-US"), QStringLiteral("Alipay")}}},
                {QStringLiteral("platform"), QStringLiteral("alipay")}},
            QJsonObject {{QStringLiteral("id"), 4},
                {QStringLiteral("name"),
                    QJsonObject {{QStringLiteral("zh-CN"), QStringLiteral("微信支付")},
                        {QStringLiteral("en-US"), QStringLiteral("WeChat Pay")}}},
                {QStringLiteral("platform"), QStringLiteral("wechat")}, {QStringLiteral("feePercent"), 1}},
        });
}

// What the other pages show: the demo account's invite code and reward
// points, a version document and the provider's website (served by the
// panel, so that its QR code leads somewhere), two announcements, a balance
// to redeem points with, and a free plan whose one route is `freeLink`.
void addDemoPages(QJsonObject &scenario, const QString &freeLink)
{
    // Route 0 is the configuration document e2eScenario put first; its version_url is added in
    // place, the copied values written back.
    QJsonArray routes = scenario.value(QStringLiteral("routes")).toArray();
    QJsonObject configuration = routes.at(0).toObject();
    QJsonObject document = configuration.value(QStringLiteral("json")).toObject();
    document.insert(QStringLiteral("version_url"), QJsonArray {QStringLiteral("{{origin}}/version.json")});
    configuration.insert(QStringLiteral("json"), document);
    routes.replace(0, configuration);
    routes.append(QJsonObject {{QStringLiteral("method"), QStringLiteral("GET")},
        {QStringLiteral("path"), QStringLiteral("/")},
        {QStringLiteral("headers"),
            QJsonObject {{QStringLiteral("Content-Type"), QStringLiteral("text/html; charset=utf-8")}}},
        {QStringLiteral("body"),
            QStringLiteral("<!doctype html><title>Korvanta VPN</title><h1>Korvanta VPN</h1>"
                           "<p>The website of the local demo provider.</p>\n")}});
    scenario.insert(QStringLiteral("routes"), routes);

    QJsonArray accounts = scenario.value(QStringLiteral("accounts")).toArray();
    QJsonObject ann = accounts.at(0).toObject();
    ann.insert(QStringLiteral("referCode"), QStringLiteral("ANN7K2"));
    // Hundredths, as the panel counts: 25 points, enough for a month of VIP.
    ann.insert(QStringLiteral("balance"), 2500);
    accounts.replace(0, ann);
    scenario.insert(QStringLiteral("accounts"), accounts);

    // The running version is the newest.
    scenario.insert(QStringLiteral("release"),
        QJsonObject {{QStringLiteral("min_version"), QStringLiteral("1.0.0")},
            {QStringLiteral("latest_version"), QStringLiteral(KORVANTA_E2E_CLIENT_VERSION)}});

    scenario.insert(QStringLiteral("announcements"),
        QJsonArray {
            QJsonObject {{QStringLiteral("id"), 1},
                {QStringLiteral("title"), QStringLiteral("Welcome to the demo provider")},
                {QStringLiteral("content"),
                    QStringLiteral("<p>Everything here runs on <b>this machine</b>:</p>"
                                   "<ul><li>three routes in Japan, the United States and "
                                   "Singapore</li><li>a store whose payment page pays at once</li>"
                                   "<li>a free plan for new accounts</li></ul>"
                                   "<p>The provider's <a href=\"{{origin}}/\">website</a> has "
                                   "more.</p>")},
                {QStringLiteral("show"), true}, {QStringLiteral("pinned"), true},
                {QStringLiteral("popup"), false}, {QStringLiteral("created_at"), 1767225600},
                {QStringLiteral("updated_at"), 1767225600}},
            QJsonObject {{QStringLiteral("id"), 2},
                {QStringLiteral("title"), QStringLiteral("Maintenance of the Singapore route")},
                {QStringLiteral("content"),
                    QStringLiteral("The Singapore route restarts every night between 02:00 and "
                                   "02:15 UTC. Other routes are not affected.")},
                {QStringLiteral("show"), true}, {QStringLiteral("pinned"), false},
                {QStringLiteral("popup"), false}, {QStringLiteral("created_at"), 1767312000},
                {QStringLiteral("updated_at"), 1767312000}},
        });

    // Appends to the two methods addDemoPlanAndStore set, so it must run after that function; run
    // first, Balance would be the only method.
    QJsonArray methods = scenario.value(QStringLiteral("paymentMethods")).toArray();
    methods.append(QJsonObject {{QStringLiteral("id"), 9}, {QStringLiteral("name"), QStringLiteral("Balance")},
        {QStringLiteral("platform"), QStringLiteral("balance")}});
    scenario.insert(QStringLiteral("paymentMethods"), methods);

    scenario.insert(QStringLiteral("freePlan"),
        QJsonObject {{QStringLiteral("planName"), QStringLiteral("Free")},
            {QStringLiteral("nodeTags"), QJsonArray {DemoProvider::freeRouteName()}},
            {QStringLiteral("links"), QJsonArray {freeLink}}});
}

} // namespace

QString DemoProvider::start(const std::function<void(QJsonObject &)> &adjust)
{
    // Indexed by peer number alongside routeNames(); example: peer 1 starts Shadowsocks and its
    // link carries the tag US-01.
    const SingBoxPeer::Protocol protocols[] = {SingBoxPeer::Protocol::PlainVless,
        SingBoxPeer::Protocol::Shadowsocks, SingBoxPeer::Protocol::Hysteria2};
    const QStringList tags = routeNames();
    QStringList links;
    for (size_t i = 0; i < m_peers.size(); ++i) {
        QString error;
        // The first failure ends the start; nothing after it runs.
        if (!m_peers.at(i).start(protocols[i], &error))
            return QStringLiteral("cannot start a sing-box peer: ") + error;
        // Each link is taken from its peer after that peer has started.
        links << m_peers.at(i).shareLink(tags.at(qsizetype(i)));
    }
    // The port is chosen first, then handed to the file server, and printed by the demo for its
    // curl example.
    m_filePort = freeLoopbackPort();
    if (!m_files.start(QStringLiteral("127.0.0.1"), m_filePort))
        return QStringLiteral("cannot start the file server");
    QJsonObject scenario = e2eScenario(links, tags);
    addDemoPlanAndStore(scenario);
    // The free route runs over the first peer too.
    addDemoPages(scenario, m_peers.at(0).shareLink(freeRouteName()));
    scenario.insert(QStringLiteral("verificationCode"), verificationCode());
    // Runs last, after every default is set, so a test may change any of them before the panel
    // reads the scenario file.
    if (adjust)
        adjust(scenario);
    if (!m_panel.start(scenario))
        return m_panel.errorText();
    return {};
}

QProcessEnvironment clientEnvironment(const QProcessEnvironment &base, const QString &home)
{
    QProcessEnvironment environment = base;
    // The XDG folders lie under the same home, so settings, data and cache of each run stay in it.
    environment.insert(QStringLiteral("HOME"), home);
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/config"));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/data"));
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/cache"));
    // Only the home folder itself is made here; the folders beneath it are left to whoever writes
    // there.
    QDir().mkpath(home);
    return environment;
}

void chooseLocalProxyMode(const QString &home)
{
    // The same path the client gets from XDG_CONFIG_HOME set by clientEnvironment, with the
    // organization and application names "korvanta".
    QSettings settings(home + QStringLiteral("/config/korvanta/korvanta.ini"), QSettings::IniFormat);
    settings.setValue(QStringLiteral("Preferences/tunEnabled"), false);
}

QString startPeerInServer(SingBoxPeer &peer, const NetworkNamespaces &namespaces)
{
    // NetworkNamespaces::create must have succeeded first: the peer listens on the server side's
    // address inside the server namespace.
    peer.setListenAddress(namespaces.serverAddress());
    peer.setCommandPrefix(namespaces.inServer());
    QString error;
    if (!peer.start(SingBoxPeer::Protocol::Shadowsocks, &error))
        return error.isEmpty() ? QStringLiteral("the peer did not start") : error;
    return {};
}

namespace OtherUser {

bool makeOpen(const QString &path)
{
    // Read, write and enter for everyone, so that the other user can use the folder or file.
    return QFile::setPermissions(path,
        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
            | QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup
            | QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther);
}

QString unavailable(NetworkNamespaces &namespaces)
{
    // Each tool counts as present on the search path or in /usr/sbin; the first one found neither
    // way is named.
    for (const char *tool : {"setpriv", "setcap", "dbus-run-session", "gnome-keyring-daemon"}) {
        const QString name = QLatin1String(tool);
        if (QStandardPaths::findExecutable(name).isEmpty()
            && !QFile::exists(QStringLiteral("/usr/sbin/") + name))
            return QStringLiteral("missing tool: ") + name;
    }
    // Also a side effect: on success the namespaces exist and last until the object is destroyed.
    const QString problem = namespaces.create();
    if (!problem.isEmpty())
        return QStringLiteral("network namespaces are not available: ") + problem;
    return {};
}

QString prepare(const QString &work, const QString &script)
{
    if (!makeOpen(work))
        return QStringLiteral("cannot open ") + work;
    // A copy fails when the destination already exists, so script must be a new path.
    if (!QFile::copy(QStringLiteral(KORVANTA_WITH_SECRET_SERVICE), script) || !makeOpen(script))
        return QStringLiteral("cannot copy the session script to ") + script;
    for (const char *folder : {"home", "home/config", "home/data", "home/cache"}) {
        const QString path = work + QLatin1Char('/') + QLatin1String(folder);
        if (!QDir().mkpath(path) || !makeOpen(path))
            return QStringLiteral("cannot make ") + path;
    }
    return {};
}

// Returns a chain of shell commands, each ending in "&& ", so the caller appends the command to
// run. A tree already under the last closed tree is skipped; a tree with no closed folder above it
// needs no binding.
QString reachCommands(const QStringList &folders, const QString &stage)
{
    // The trees to bind, none inside another, each with the highest folder
    // above it that others may not enter.
    QStringList trees;
    for (const QString &folder : folders)
        trees << QDir(folder).canonicalPath();
    trees.sort();
    QList<QPair<QString, QString>> closed;
    for (const QString &tree : std::as_const(trees)) {
        if (!closed.isEmpty() && tree.startsWith(closed.last().first + u'/'))
            continue;
        QString above;
        // Walks from the tree's parent up to, but not including, "/", and keeps the highest folder
        // without execute permission for others. Example: for /home/ann/w, with /home/ann at mode
        // 700 and /home at 755, that is /home/ann.
        for (QString folder = QFileInfo(tree).path(); folder != u"/"_qs;
             folder = QFileInfo(folder).path()) {
            if (!(QFileInfo(folder).permissions() & QFileDevice::ExeOther))
                above = folder;
        }
        if (!above.isEmpty())
            closed.append({tree, above});
    }
    const auto quoted = [](const QString &path) { return u"'"_qs + path + u"'"_qs; };
    QString commands;
    QStringList covered;
    // Trees are bound to stage/i first, because the tmpfs laid over their closed folder hides
    // them. Example for /home/ann/w closed by /home/ann with stage /s: bind /home/ann/w to /s/0,
    // mount a 755 tmpfs on /home/ann, then make /home/ann/w inside it and bind /s/0 back there.
    for (qsizetype i = 0; i < closed.size(); ++i) {
        const QString staged = stage + u'/' + QString::number(i);
        commands += u"mkdir -p %1 && mount --bind %2 %1 && "_qs.arg(quoted(staged), quoted(closed.at(i).first));
    }
    // A folder that closes several trees is covered once; a second tmpfs would hide the first.
    for (const auto &[tree, above] : std::as_const(closed)) {
        if (covered.contains(above))
            continue;
        covered << above;
        commands += u"mount -t tmpfs -o mode=755 tmpfs %1 && "_qs.arg(quoted(above));
    }
    for (qsizetype i = 0; i < closed.size(); ++i) {
        const QString staged = stage + u'/' + QString::number(i);
        commands += u"mkdir -p %1 && mount --bind %2 %1 && "_qs.arg(quoted(closed.at(i).first), quoted(staged));
    }
    return commands;
}

QString startAndSignIn(DriverProcess &driver, const QProcessEnvironment &environment,
    const QString &work, const QStringList &command, QString *url)
{
    // The other user writes its events to a file of its own: its standard
    // output passes through the commands that change users.
    const QString events = work + QStringLiteral("/events");
    QFile eventFile(events);
    // WriteOnly truncates, so events of an earlier run in the same folder are gone.
    if (!eventFile.open(QIODevice::WriteOnly))
        return QStringLiteral("cannot make the event file ") + events;
    eventFile.close();
    if (!makeOpen(events))
        return QStringLiteral("cannot open the event file ") + events;
    driver.setEventFile(events);
    // command is the prefix that runs the driver as the other user.
    if (!driver.start(environment, {}, command))
        return QStringLiteral("the driver did not start: ") + QString::fromUtf8(driver.errors());
    driver.send(QStringLiteral("login ann@example.com e2e-password"));
    // waitFor gives an empty object on timeout, so a missing "login" reads as not signed in.
    if (!driver.waitFor(QStringLiteral("login")).value(QStringLiteral("ok")).toBool())
        return QStringLiteral("Ann was not signed in: ") + QString::fromUtf8(driver.errors());
    *url = driver.waitFor(QStringLiteral("fetched"))
               .value(QStringLiteral("subscriptions"))
               .toArray()
               .at(0)
               .toString();
    // An empty object or an empty list on the path above yields an empty string here.
    if (url->isEmpty())
        return QStringLiteral("no subscription was fetched");
    return {};
}

QString environment(const PanelProcess &panel, const QString &work, QProcessEnvironment *environment)
{
    QProcessEnvironment result = QProcessEnvironment::systemEnvironment();
    panel.applyTo(result);
    const QString caFile = work + QStringLiteral("/ca.pem");
    // Removed first, as QFile::copy does not overwrite.
    QFile::remove(caFile);
    if (!QFile::copy(panel.caFile(), caFile) || !makeOpen(caFile))
        return QStringLiteral("cannot copy the panel's CA to ") + caFile;
    // Replaces the CA path that applyTo set with the copy in the work folder, which is opened to
    // all.
    result.insert(QStringLiteral("KORVANTA_TEST_CA_FILE"), caFile);
    result = clientEnvironment(result, work + QStringLiteral("/home"));
    // A fresh id per run, so the hand-off endpoint of this run differs from any other.
    result.insert(QStringLiteral("KORVANTA_TEST_PACKAGE_ID"), uniquePackageId());
    // The caller's session bus address is not handed to the other user's client.
    result.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    *environment = result;
    return {};
}

} // namespace OtherUser

bool processEnded(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    // "pid (name) state ...": the name may hold spaces and parentheses.
    const QByteArray line = stat.readAll();
    // A zombie has ended though its entry remains. Example: "42 (a) b) Z 1" has its last ")"
    // before " Z", and two on is "Z".
    return line.mid(line.lastIndexOf(')') + 2, 1) == "Z";
}

QString uniquePackageId()
{
    // Short: the hand-off socket's path, which holds it, must fit a socket
    // address (108 bytes) as the real package id does.
    return QStringLiteral("kv.e2e.") + QUuid::createUuid().toString(QUuid::Id128).left(10);
}

namespace {

// User and system time of a stat file of /proc in ms, or -1. utime and stime
// are its 14th and 15th fields, counted in clock ticks; the command name
// before them may hold spaces, so count from the parenthesis that ends it.
qint64 cpuMsFromStat(const QString &path)
{
    QFile stat(path);
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray text = stat.readAll();
    // After ") " the state, the third field, is index 0, so utime, the 14th, is index 11 and stime
    // index 12.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    bool userOk = false;
    bool systemOk = false;
    const qint64 ticks = fields.value(11).toLongLong(&userOk) + fields.value(12).toLongLong(&systemOk);
    // Example: 250 ticks at 100 ticks a second give 2500 ms; either field not a number gives -1.
    return userOk && systemOk ? ticks * 1000 / sysconf(_SC_CLK_TCK) : -1;
}

} // namespace

ProcessUsage processUsage(qint64 pid)
{
    ProcessUsage usage;
    const QString proc = QStringLiteral("/proc/%1").arg(pid);
    // System lists entries that do not resolve to files, such as links to sockets and pipes, so
    // every descriptor counts; an unreadable folder gives 0.
    usage.descriptors = int(QDir(proc + QStringLiteral("/fd")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System).size());
    QFile status(proc + QStringLiteral("/status"));
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray &line : status.readAll().split('\n'))
            if (line.startsWith("VmRSS:"))
                usage.residentKiB = line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    usage.cpuMs = cpuMsFromStat(proc + QStringLiteral("/stat"));
    // The main thread's task id is the process id, so its own stat gives the main thread alone.
    usage.mainThreadCpuMs = cpuMsFromStat(proc + QStringLiteral("/task/%1/stat").arg(pid));
    return usage;
}
