/*
 * Drives the real client's window for the end-to-end tests. VirtualDisplay starts Xvfb, which
 * picks and reports its own display number, and can add a tray host on it. ClientWindow starts the
 * client on that display with a probe socket path in its environment, then talks to the window
 * probe over a QLocalSocket, one compact JSON line per request and one per answer. find() and the
 * other queries feed polling loops (waitUntil and its wrappers) that look again every kPollMs
 * until a condition holds or time runs out, keeping the last look in m_problem. Clicks and keys go
 * through xdotool at screen points made from the window's position plus an item's rectangle, so
 * start() must have succeeded first.
 */
#include "e2eWindow.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocalSocket>
#include <QRectF>
#include <QStandardPaths>
#include <QTest>

#include <algorithm>
#include <atomic>

// Last: Xlib's macros (None, Status, ...) clash with Qt's names.
#include <X11/Xlib.h>

namespace {

// Limits in milliseconds: starting a process or its window, each stage of stopping one (terminate,
// then kill), one probe answer or xdotool run, and the pause between polls.
constexpr int kStartMs = 60000;
constexpr int kStopMs = 15000;
constexpr int kAnswerMs = 10000;
constexpr int kPollMs = 25;
// Turns of the mouse wheel before an item counts as out of reach.
constexpr int kMaxWheelTurns = 80;

// Whether a whole line has come on `socket` within `timeoutMs` (false as
// soon as the probe hangs up).
bool waitForLine(QLocalSocket *socket, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    // Waits in slices of at most 100 ms so that a hangup ends the wait early; with 250 ms left it
    // waits 100, 100, then 50 ms.
    while (!socket->canReadLine() && !deadline.hasExpired()
        && socket->state() == QLocalSocket::ConnectedState)
        socket->waitForReadyRead(int(std::clamp<qint64>(deadline.remainingTime(), 0, 100)));
    return socket->canReadLine();
}

// Sends one request to the probe and reads its answer; empty when none came.
QJsonObject exchange(QLocalSocket *socket, const QJsonObject &message)
{
    // Compact JSON keeps the whole request on one line, which is how the probe and waitForLine()
    // tell one message from the next.
    socket->write(QJsonDocument(message).toJson(QJsonDocument::Compact) + '\n');
    socket->waitForBytesWritten(kAnswerMs);
    if (!waitForLine(socket, kAnswerMs))
        return {};
    // An answer that is not a JSON object comes back as an empty object, the same as no answer at
    // all.
    return QJsonDocument::fromJson(socket->readLine()).object();
}

QRectF rectOf(const QJsonObject &item)
{
    // Missing fields read as 0, so an item that was not found has an empty rectangle.
    return QRectF(item.value(QStringLiteral("x")).toDouble(), item.value(QStringLiteral("y")).toDouble(),
        item.value(QStringLiteral("width")).toDouble(), item.value(QStringLiteral("height")).toDouble());
}

QRectF visibleRectOf(const QJsonObject &item)
{
    // visibleRect is an [x, y, width, height] array; without it the rectangle is empty, which
    // makes isShown() and inSight() false.
    const QJsonArray rect = item.value(QStringLiteral("visibleRect")).toArray();
    return QRectF(rect.at(0).toDouble(), rect.at(1).toDouble(), rect.at(2).toDouble(),
        rect.at(3).toDouble());
}

// Shown and at least partly in sight (the slid-out menu stays visible, off
// the window's edge).
bool isShown(const QJsonObject &item)
{
    const QRectF visible = visibleRectOf(item);
    return item.value(QStringLiteral("found")).toInt() > 0
        && item.value(QStringLiteral("visible")).toBool() && visible.width() > 0
        && visible.height() > 0;
}

// An item whose middle is in sight can take a click there.
bool inSight(const QJsonObject &item)
{
    // Only the part in sight is checked for the full rectangle's middle: an item spanning y 700 to
    // 760 (middle 730) whose visible part ends at 720 is not in sight, so bringIntoSight() keeps
    // turning the wheel.
    const QRectF visible = visibleRectOf(item);
    return visible.width() >= 1 && visible.height() >= 1 && visible.contains(rectOf(item).center());
}

QString describe(const QJsonObject &item)
{
    return QString::fromUtf8(QJsonDocument(item).toJson(QJsonDocument::Compact));
}

} // namespace

// ---------------------------------------------------------------------------

VirtualDisplay::~VirtualDisplay()
{
    // The tray host is stopped before the X server it runs on; each gets terminate, then kill
    // after kStopMs.
    for (QProcess *process : {&m_trayHost, &m_server}) {
        if (process->state() == QProcess::NotRunning)
            continue;
        process->terminate();
        if (!process->waitForFinished(kStopMs)) {
            process->kill();
            process->waitForFinished(kStopMs);
        }
    }
}

QString VirtualDisplay::startTrayHost()
{
    const QString trayer = QStandardPaths::findExecutable(QStringLiteral("trayer"));
    if (trayer.isEmpty())
        return QStringLiteral("trayer is not installed");
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Uses the display name that start() set, so start() must have succeeded first.
    environment.insert(QStringLiteral("DISPLAY"), m_name);
    m_trayHost.setProcessEnvironment(environment);
    m_trayHost.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // The tray's output is dropped while its errors reach the test's own standard error.
    m_trayHost.setStandardOutputFile(QProcess::nullDevice());
    m_trayHost.start(trayer,
        {QStringLiteral("--edge"), QStringLiteral("top"), QStringLiteral("--align"),
            QStringLiteral("right"), QStringLiteral("--height"), QStringLiteral("24"),
            QStringLiteral("--widthtype"), QStringLiteral("request")});
    // Only waits for the process to start, not for a tray to be in place.
    return m_trayHost.waitForStarted(kStartMs) ? QString() : QStringLiteral("trayer did not start");
}

QString VirtualDisplay::start(int width, int height)
{
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    if (xvfb.isEmpty())
        return QStringLiteral("Xvfb is not installed");
    if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
        return QStringLiteral("xdotool is not installed");
    // The server picks a free display number and writes it to standard output.
    // It keeps running as it is when its last client leaves: a client that
    // ends and the next one that starts would otherwise meet a server that
    // resets in between.
    m_server.start(xvfb,
        {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
            QStringLiteral("0"), QStringLiteral("%1x%2x24").arg(width).arg(height),
            QStringLiteral("-nolisten"), QStringLiteral("tcp"), QStringLiteral("-noreset")});
    if (!m_server.waitForStarted(kStartMs))
        return QStringLiteral("Xvfb did not start");
    const QDeadlineTimer deadline(kStartMs);
    // Reads until a whole line arrives, the deadline passes or the server ends, whichever comes
    // first.
    while (!m_server.canReadLine() && !deadline.hasExpired()
        && m_server.state() == QProcess::Running)
        m_server.waitForReadyRead(100);
    // A line "99\n" becomes the display name ":99"; an empty line means Xvfb ended or said
    // nothing, so its errors go into the message.
    const QByteArray number = m_server.readLine().trimmed();
    if (number.isEmpty())
        return QStringLiteral("Xvfb did not report its display: ")
            + QString::fromLocal8Bit(m_server.readAllStandardError());
    m_name = QLatin1Char(':') + QString::fromLatin1(number);
    return {};
}

// ---------------------------------------------------------------------------

ClientWindow::ClientWindow()
{
    // Counts ClientWindow objects in this test process, so each gets a socket path of its own:
    // with pid 4242 the first is kv-ui-4242-1.sock and the second kv-ui-4242-2.sock.
    static std::atomic_int instances {0};
    m_socketPath = QDir::tempPath()
        + QStringLiteral("/kv-ui-%1-%2.sock").arg(QCoreApplication::applicationPid()).arg(++instances);
}

ClientWindow::~ClientWindow()
{
    stop();
}

QString ClientWindow::start(const QString &program, const QProcessEnvironment &environment,
    const QString &display, const QStringList &prefix)
{
    m_display = display;
    QProcessEnvironment withWindow = environment;
    withWindow.insert(QStringLiteral("DISPLAY"), display);
    withWindow.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    // The client listens on this path; this class connects to it as the probe's client.
    withWindow.insert(QStringLiteral("KORVANTA_TEST_WINDOW_PROBE_SOCKET"), m_socketPath);
    m_process.setProcessEnvironment(withWindow);
    m_process.setProcessChannelMode(QProcess::ForwardedChannels);
    // The prefix runs first and the program comes last: with prefix {"ip", "netns", "exec", "x"},
    // "ip" is started with the rest as its arguments.
    QStringList command = prefix;
    command << program;
    m_process.start(command.takeFirst(), command);
    if (!m_process.waitForStarted(kStartMs))
        return QStringLiteral("cannot start ") + program + QStringLiteral(": ") + m_process.errorString();
    const QDeadlineTimer deadline(kStartMs);
    // Each try uses a fresh socket, as the probe may not be listening yet; success needs both a
    // connection and a window that reports itself visible.
    while (!deadline.hasExpired() && running()) {
        delete m_socket;
        m_socket = new QLocalSocket;
        m_socket->connectToServer(m_socketPath);
        if (m_socket->waitForConnected(1000) && window().value(QStringLiteral("visible")).toBool())
            return {};
        QTest::qWait(100);
    }
    // Tells a client that ended at start apart from one that runs but never answered.
    return running() ? QStringLiteral("the window did not answer on ") + m_socketPath
                     : QStringLiteral("the client ended at start, exit code %1").arg(m_process.exitCode());
}

int ClientWindow::stop()
{
    // The probe connection goes first and its socket file is removed, whether or not the client
    // still runs.
    delete m_socket;
    m_socket = nullptr;
    QFile::remove(m_socketPath);
    // An ended client gives its last exit code; -1 only when it had to be killed.
    if (!running())
        return m_process.exitCode();
    m_process.terminate();
    if (m_process.waitForFinished(kStopMs))
        return m_process.exitCode();
    m_process.kill();
    m_process.waitForFinished(kStopMs);
    return -1;
}

QJsonObject ClientWindow::request(const QJsonObject &message)
{
    // Without a live connection every query answers with an empty object, which the wait
    // conditions read as not found.
    if (!m_socket || m_socket->state() != QLocalSocket::ConnectedState)
        return {};
    return exchange(m_socket, message);
}

ClientWindow::PropertyWatch::~PropertyWatch()
{
    delete m_socket;
}

bool ClientWindow::PropertyWatch::wait(int timeoutMs)
{
    if (!waitForLine(m_socket, timeoutMs))
        return false;
    // The answer's arrival time is kept even when the answer says the value was not matched.
    m_matchedAt = std::chrono::steady_clock::now();
    return QJsonDocument::fromJson(m_socket->readLine()).object().value(QStringLiteral("matched")).toBool();
}

std::unique_ptr<ClientWindow::PropertyWatch> ClientWindow::watchProperty(
    const QString &path, const QString &property, const QJsonValue &value)
{
    // A connection of its own, so the watch's pending answer never mixes with the request and
    // answer pairs on m_socket.
    auto socket = std::make_unique<QLocalSocket>();
    socket->connectToServer(m_socketPath);
    if (!socket->waitForConnected(kAnswerMs)) {
        m_problem = QStringLiteral("no second connection to the window probe: ") + socket->errorString();
        return nullptr;
    }
    const QJsonObject answer = exchange(socket.get(),
        {{QStringLiteral("command"), QStringLiteral("watch")}, {QStringLiteral("path"), path},
            {QStringLiteral("property"), property}, {QStringLiteral("value"), value}});
    if (!answer.value(QStringLiteral("watching")).toBool()) {
        m_problem = QStringLiteral("cannot watch ") + path + u'.' + property + QStringLiteral(": ")
            + QString::fromUtf8(QJsonDocument(answer).toJson(QJsonDocument::Compact));
        return nullptr;
    }
    // The PropertyWatch takes the socket and deletes it in its destructor.
    return std::make_unique<PropertyWatch>(socket.release());
}

QJsonObject ClientWindow::find(const QString &path, const QStringList &properties)
{
    return request({{QStringLiteral("command"), QStringLiteral("find")},
        {QStringLiteral("path"), path},
        {QStringLiteral("properties"), QJsonArray::fromStringList(properties)}});
}

QJsonObject ClientWindow::window()
{
    return request({{QStringLiteral("command"), QStringLiteral("window")}});
}

QString ClientWindow::text(const QString &key)
{
    return request({{QStringLiteral("command"), QStringLiteral("translate")},
                       {QStringLiteral("key"), key}})
        .value(QStringLiteral("text"))
        .toString();
}

bool ClientWindow::screenshot(const QString &file)
{
    return request({{QStringLiteral("command"), QStringLiteral("screenshot")},
                       {QStringLiteral("file"), file}})
        .value(QStringLiteral("saved"))
        .toBool();
}

bool ClientWindow::waitUntil(const QString &path,
    const std::function<bool(const QJsonObject &)> &condition, int timeoutMs,
    const QStringList &properties)
{
    const QDeadlineTimer deadline(timeoutMs);
    QJsonObject item;
    for (;;) {
        // The condition is checked before the deadline, so even a timeout of 0 looks once; the
        // loop also stops as soon as the client ends.
        item = find(path, properties);
        if (condition(item))
            return true;
        if (deadline.hasExpired() || !running())
            break;
        QTest::qWait(kPollMs);
    }
    // The last look at the item explains the failure.
    m_problem = path + QStringLiteral(" is ") + describe(item);
    return false;
}

bool ClientWindow::waitShown(const QString &path, int timeoutMs)
{
    return waitUntil(path, isShown, timeoutMs);
}

bool ClientWindow::waitHidden(const QString &path, int timeoutMs)
{
    // An item that is missing counts as hidden too.
    return waitUntil(path, [](const QJsonObject &item) { return !isShown(item); }, timeoutMs);
}

bool ClientWindow::waitText(const QString &path, const QString &text, int timeoutMs)
{
    return waitUntil(
        path,
        [&text](const QJsonObject &item) {
            return isShown(item) && item.value(QStringLiteral("text")).toString() == text;
        },
        timeoutMs);
}

bool ClientWindow::waitProperty(
    const QString &path, const QString &property, const QJsonValue &value, int timeoutMs)
{
    return waitUntil(
        path,
        [&](const QJsonObject &item) {
            // Asks the probe only for this property; a string "1" does not equal the number 1.
            return item.value(QStringLiteral("properties")).toObject().value(property) == value;
        },
        timeoutMs, {property});
}

bool ClientWindow::bringIntoSight(const QString &path, const QString &scrollArea, QJsonObject *item)
{
    // Without a scroll area, an item out of sight may still be sliding in.
    const QDeadlineTimer deadline(30000);
    // Counts only wheel turns actually sent, not rounds spent waiting for an item to slide in.
    int turns = 0;
    for (;;) {
        *item = find(path);
        if (inSight(*item))
            return true;
        // Gives up after 30 s or more than kMaxWheelTurns turns, whichever comes first.
        if (deadline.hasExpired() || turns > kMaxWheelTurns)
            break;
        // Without a scroll area this loop only waits and looks again.
        const QJsonObject area = scrollArea.isEmpty() ? QJsonObject() : find(scrollArea);
        const QRectF view = visibleRectOf(area);
        // An item with no height yet has no position to scroll toward.
        if (isShown(area) && rectOf(*item).height() > 0) {
            const QJsonObject frame = window();
            const QPointF middle = view.center();
            // Item below the view's middle: wheel down (button 5); otherwise up (button 4). The
            // pointer goes to the view's middle in screen terms, the window's position plus the
            // view's.
            const bool down = rectOf(*item).center().y() > middle.y();
            if (!xdotool({QStringLiteral("mousemove"),
                    QString::number(frame.value(QStringLiteral("x")).toInt() + int(middle.x())),
                    QString::number(frame.value(QStringLiteral("y")).toInt() + int(middle.y())),
                    QStringLiteral("click"), down ? QStringLiteral("5") : QStringLiteral("4")}))
                return false;
            ++turns;
        }
        QTest::qWait(kPollMs);
    }
    m_problem = path + QStringLiteral(" cannot be brought into sight: ") + describe(*item);
    return false;
}

bool ClientWindow::click(const QString &path, const QString &scrollArea)
{
    // Out of sight is fine here: the wheel brings it in below.
    const auto ready = [](const QJsonObject &item) {
        // Unlike isShown(), being out of sight is allowed here.
        return item.value(QStringLiteral("found")).toInt() > 0
            && item.value(QStringLiteral("visible")).toBool()
            && item.value(QStringLiteral("enabled")).toBool();
    };
    if (!waitUntil(path, ready))
        return false;
    // Still: two looks a moment apart see it at the same place, so that a
    // slide or a scroll that is still running does not carry it away.
    QJsonObject item;
    // Starts as an empty rectangle, so the first look never matches and at least two looks are
    // needed.
    QRectF previous;
    const QDeadlineTimer deadline(30000);
    for (;;) {
        if (!bringIntoSight(path, scrollArea, &item))
            return false;
        const QRectF now = rectOf(item);
        if (now == previous && ready(item))
            break;
        if (deadline.hasExpired()) {
            m_problem = path + QStringLiteral(" does not hold still: ") + describe(item);
            return false;
        }
        previous = now;
        QTest::qWait(60);
    }
    // Clicks the middle of the part in sight: an item spanning x 0 to 100, in sight from 50, is
    // clicked at 75.
    const QRectF target = visibleRectOf(item) & rectOf(item);
    const QJsonObject frame = window();
    const int x = frame.value(QStringLiteral("x")).toInt() + int(target.center().x());
    const int y = frame.value(QStringLiteral("y")).toInt() + int(target.center().y());
    // See setQuickClicks().
    QStringList arguments {QStringLiteral("mousemove"), QString::number(x), QString::number(y),
        QStringLiteral("click")};
    if (m_quickClicks)
        arguments << QStringLiteral("--delay") << QStringLiteral("0");
    // Button 1 is the left button.
    return xdotool(arguments << QStringLiteral("1"));
}

bool ClientWindow::typeInto(const QString &path, const QString &text, const QString &scrollArea)
{
    if (!click(path, scrollArea))
        return false;
    // Keys go to whichever item has focus, so typing waits until the field has it.
    if (!waitUntil(path, [](const QJsonObject &item) {
            return item.value(QStringLiteral("properties")).toObject().value(QStringLiteral("activeFocus")).toBool();
        }, 10000, {QStringLiteral("activeFocus")}))
        return false;
    // ctrl+a selects what the field holds so the typed text replaces it; waitText() then checks
    // that the field shows exactly that text.
    return pressKeys(QStringLiteral("ctrl+a")) && typeText(text)
        && waitText(path, text, 10000);
}

bool ClientWindow::closeWindow()
{
    // The window id comes as a decimal string; a window manager's close button sends the same
    // WM_DELETE_WINDOW message.
    const QString id = window().value(QStringLiteral("windowId")).toString();
    Display *display = XOpenDisplay(m_display.toLocal8Bit().constData());
    if (id.isEmpty() || !display) {
        m_problem = QStringLiteral("no window to close on ") + m_display;
        return false;
    }
    XEvent event {};
    event.xclient.type = ClientMessage;
    event.xclient.window = Window(id.toULongLong());
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = long(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    const Status sent = XSendEvent(display, event.xclient.window, False, NoEventMask, &event);
    XCloseDisplay(display);
    // True only means the event was sent, not that the window closed.
    return sent != 0;
}

bool ClientWindow::pressKeys(const QString &keys)
{
    // --clearmodifiers keeps modifier keys that are held down out of the key press.
    return xdotool({QStringLiteral("key"), QStringLiteral("--clearmodifiers"), keys});
}

bool ClientWindow::typeText(const QString &text)
{
    // "--" keeps a text that starts with "-" from being read as an option; 8 ms passes between
    // typed keys.
    return xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("8"),
        QStringLiteral("--"), text});
}

bool ClientWindow::xdotool(const QStringList &arguments)
{
    QProcess tool;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), m_display);
    tool.setProcessEnvironment(environment);
    tool.setProcessChannelMode(QProcess::MergedChannels);
    tool.start(QStringLiteral("xdotool"), arguments);
    const bool finished = tool.waitForFinished(kAnswerMs);
    // Stamped when xdotool has ended, failed or not, so lastInputSent() follows its last run.
    m_lastInputSent = std::chrono::steady_clock::now();
    // A timeout, a crash and a non-zero exit all count as failure; xdotool's output goes into the
    // message.
    if (!finished || tool.exitStatus() != QProcess::NormalExit || tool.exitCode() != 0) {
        m_problem = QStringLiteral("xdotool ") + arguments.join(QLatin1Char(' '))
            + QStringLiteral(" failed: ") + QString::fromLocal8Bit(tool.readAll());
        return false;
    }
    return true;
}

QString ClientWindow::failure(const QString &what)
{
    QString message = what + QStringLiteral(": ") + m_problem;
    // Screenshots are numbered per ClientWindow in the current folder, as in tst_e2e-failure-1.png
    // for an application named tst_e2e.
    const QString file = QDir::current().absoluteFilePath(
        QStringLiteral("%1-failure-%2.png").arg(QCoreApplication::applicationName()).arg(++m_failureShots));
    // A screenshot is taken only while the client runs and is named only when the probe says it
    // saved one.
    if (running() && screenshot(file))
        message += QStringLiteral(" (the window: ") + file + QLatin1Char(')');
    return message;
}
