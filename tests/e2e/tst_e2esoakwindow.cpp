// The soak run of the client's window: the real client on a private X
// server against the local demo provider, driven for minutes by random input
// of the X server (presses anywhere, keys, wheel turns, window sizes between
// the smallest and the largest) mixed with the journeys a person takes
// (signing out and in, the store's checkout, the route picker, the power
// button, language and theme). It fails when the client ends: a crash or an
// abort, with the seed and the last actions, and the client's stack when gdb
// is installed (the client runs under it).
//
// Takes ten minutes: label "soak", not part of the default test run.
//   KORVANTA_SOAK_WINDOW_SECONDS  how long to drive the window (600)
//   KORVANTA_SOAK_WINDOW_SEED     the random seed (a new one, printed, when unset)
//   KORVANTA_SOAK_WINDOW_GDB=0    start the client without gdb
//   KORVANTA_SOAK_WINDOW_VERBOSE=1 print every action as it is taken
//   KORVANTA_SOAK_WINDOW_KEEP_GOING=1 after a crash, report it, start the
//                                 client again and go on to the end (a
//                                 known crash then hides no other)
// Run longer than the CTest time limit allows by starting the test program
// itself.
//
// Run as root, the test and all it starts live in a network namespace of
// their own with only a loopback device: the random presses may choose TUN
// mode, whose routes must not reach this machine's.
#include "e2eSupport.h"
#include "e2eWindow.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTest>

#include <algorithm>
#include <deque>
#include <memory>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;

namespace {

const QString kEmail = u"ann@example.com"_s;
const QString kPassword = u"e2e-password"_s;
constexpr int kDefaultSeconds = 600;
constexpr int kHistory = 50;
// The window's size limits on a desktop (Main.qml).
constexpr int kMinWidth = 360;
constexpr int kMaxWidth = 480;
constexpr int kMinHeight = 560;
constexpr int kMaxHeight = 900;
// How long a journey's step waits for what it opened before it moves on:
// the soak does not insist, as whatever random input did meanwhile may have
// changed the window.
constexpr int kStepMs = 4000;
// How long a client that stopped answering has to end (gdb writes its
// stack first) before the run counts it as hung.
constexpr int kEndMs = 120000;

// Moves this process into a network namespace of its own with loopback up,
// before any thread starts, so that everything it starts inherits it. Empty
// when done, else why not.
QString isolateNetwork()
{
    if (::unshare(CLONE_NEWNET) != 0)
        return u"unshare: "_s + QString::fromLocal8Bit(std::strerror(errno));
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return u"socket: "_s + QString::fromLocal8Bit(std::strerror(errno));
    ifreq request {};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    bool up = ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    request.ifr_flags = short(request.ifr_flags | IFF_UP);
    up = up && ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    const QString error = QString::fromLocal8Bit(std::strerror(errno));
    ::close(fd);
    return up ? QString() : u"loopback up: "_s + error;
}

QString isolationProblem;

// An X server on a display number that no other X server of the machine
// holds. In a network namespace of its own, Xvfb's own choice (-displayfd)
// sees only the namespace's abstract sockets and takes :0 beside any other
// run's :0, and the two then share the files named by the number (the lock,
// the socket file, the compiled keymap): one failed to start ("XKB: Failed
// to compile keymap"). Asked for a number, Xvfb takes the number's lock file
// or ends, and the next number is tried.
class NumberedDisplay {
public:
    ~NumberedDisplay()
    {
        if (m_server.state() == QProcess::NotRunning)
            return;
        m_server.terminate();
        if (!m_server.waitForFinished(15000)) {
            m_server.kill();
            m_server.waitForFinished(15000);
        }
    }

    QString start(int width, int height)
    {
        const QString xvfb = QStandardPaths::findExecutable(u"Xvfb"_s);
        if (xvfb.isEmpty() || QStandardPaths::findExecutable(u"xdotool"_s).isEmpty())
            return u"Xvfb or xdotool is not installed"_s;
        // Far above the numbers that desktops and Xvfb's own choice take.
        const int first = 600 + int(QCoreApplication::applicationPid() % 300);
        QString problem;
        for (int number = first; number < first + 200; ++number) {
            if (QFile::exists(u"/tmp/.X%1-lock"_s.arg(number))
                || QFile::exists(u"/tmp/.X11-unix/X%1"_s.arg(number)))
                continue;
            m_server.start(xvfb, {u":%1"_s.arg(number), u"-displayfd"_s, u"1"_s, u"-screen"_s, u"0"_s,
                                     u"%1x%2x24"_s.arg(width).arg(height), u"-nolisten"_s, u"tcp"_s});
            // It writes the number once it serves it, or ends.
            const QDeadlineTimer deadline(60000);
            while (!m_server.canReadLine() && m_server.state() != QProcess::NotRunning
                && !deadline.hasExpired())
                m_server.waitForReadyRead(100);
            if (m_server.canReadLine()) {
                m_name = u":%1"_s.arg(number);
                return {};
            }
            problem = QString::fromLocal8Bit(m_server.readAllStandardError());
            m_server.kill();
            m_server.waitForFinished(15000);
        }
        return u"no display number was free: "_s + problem;
    }

    QString name() const { return m_name; }

private:
    QProcess m_server;
    QString m_name;
};

bool usable(const QJsonObject &item)
{
    return item.value(u"found"_s).toInt() > 0 && item.value(u"visible"_s).toBool()
        && item.value(u"enabled"_s).toBool();
}

} // namespace

class TestE2eSoakWindow : public QObject {
    Q_OBJECT

    std::unique_ptr<NumberedDisplay> m_display;
    DemoProvider m_provider;
    ClientWindow m_client;
    QTemporaryDir m_home;
    QProcessEnvironment m_environment;
    QStringList m_debugger;
    QString m_debuggerLog;
    int m_starts = 0;
    QRandomGenerator m_random;
    quint32 m_seed = 0;
    QElapsedTimer m_clock;
    std::deque<QString> m_actions;
    int m_actionCount = 0;
    QHash<QString, int> m_tally;
    bool m_verbose = qEnvironmentVariableIntValue("KORVANTA_SOAK_WINDOW_VERBOSE") != 0;

    // Actions ---------------------------------------------------------------

    void note(const QString &action)
    {
        ++m_actionCount;
        m_actions.push_back(u"#%1 %2s %3"_s.arg(m_actionCount).arg(m_clock.elapsed() / 1000.0, 0, 'f', 1).arg(action));
        if (m_actions.size() > kHistory)
            m_actions.pop_front();
        if (m_verbose)
            qInfo("soak: %s", qPrintable(m_actions.back()));
    }

    int pick(int bound) { return int(m_random.bounded(bound)); }
    template<typename T>
    const T &pickOf(const QList<T> &list) { return list.at(pick(int(list.size()))); }

    bool xdotool(const QStringList &arguments)
    {
        QProcess tool;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"DISPLAY"_s, m_display->name());
        tool.setProcessEnvironment(environment);
        tool.setProcessChannelMode(QProcess::MergedChannels);
        tool.start(u"xdotool"_s, arguments);
        return tool.waitForFinished(10000) && tool.exitStatus() == QProcess::NormalExit
            && tool.exitCode() == 0;
    }

    // A point of the window in screen coordinates; false when the window
    // does not answer.
    bool windowFrame(QRect *frame, QString *id = nullptr)
    {
        const QJsonObject window = m_client.window();
        if (window.isEmpty())
            return false;
        *frame = QRect(window.value(u"x"_s).toInt(), window.value(u"y"_s).toInt(),
            window.value(u"width"_s).toInt(), window.value(u"height"_s).toInt());
        if (id)
            *id = window.value(u"windowId"_s).toString();
        return frame->width() > 0 && frame->height() > 0;
    }

    // A random point of the window: `at` in the window's pixels, and the
    // xdotool words that move the pointer there. False when the window does
    // not answer.
    bool pointAnywhere(QPoint *at, QStringList *moveThere, QSize *size = nullptr)
    {
        QRect frame;
        if (!windowFrame(&frame))
            return false;
        *at = QPoint(pick(frame.width()), pick(frame.height()));
        *moveThere = {u"mousemove"_s, QString::number(frame.x() + at->x()),
            QString::number(frame.y() + at->y())};
        if (size)
            *size = frame.size();
        return true;
    }

    void pressAnywhere()
    {
        QPoint at;
        QStringList command;
        QSize size;
        if (!pointAnywhere(&at, &command, &size))
            return;
        const bool twice = pick(8) == 0;
        note(u"%1 at %2,%3 of %4x%5"_s.arg(twice ? u"double press"_s : u"press"_s).arg(at.x()).arg(at.y())
                .arg(size.width()).arg(size.height()));
        xdotool(command << u"click"_s << u"--repeat"_s << (twice ? u"2"_s : u"1"_s) << u"1"_s);
    }

    void turnWheel()
    {
        QPoint at;
        QStringList command;
        if (!pointAnywhere(&at, &command))
            return;
        const bool down = pick(2) == 0;
        const int turns = 1 + pick(8);
        note(u"wheel %1 x%2 at %3,%4"_s.arg(down ? u"down"_s : u"up"_s).arg(turns).arg(at.x()).arg(at.y()));
        xdotool(command << u"click"_s << u"--repeat"_s << QString::number(turns) << u"--delay"_s << u"20"_s
                        << (down ? u"5"_s : u"4"_s));
    }

    void pressKeys()
    {
        static const QStringList keys {u"Escape"_s, u"Return"_s, u"Tab"_s, u"shift+Tab"_s,
            u"space"_s, u"Up"_s, u"Down"_s, u"Left"_s, u"Right"_s, u"Page_Up"_s, u"Page_Down"_s,
            u"Home"_s, u"End"_s, u"BackSpace"_s, u"Delete"_s, u"ctrl+a"_s, u"ctrl+c"_s,
            u"ctrl+v"_s, u"ctrl+z"_s, u"F5"_s, u"Menu"_s};
        if (pick(4) == 0) {
            static const QString characters = u"abcxyz0123456789@.-_ "_s;
            QString text;
            for (int i = 1 + pick(12); i > 0; --i)
                text += characters.at(pick(int(characters.size())));
            note(u"type \"%1\""_s.arg(text));
            m_client.typeText(text);
            return;
        }
        const QString key = pickOf(keys);
        note(u"key "_s + key);
        m_client.pressKeys(key);
    }

    // Any size between the smallest and the largest, one of the corners, or
    // a small step from the size it has.
    void resizeWindow()
    {
        QRect frame;
        QString id;
        if (!windowFrame(&frame, &id) || id.isEmpty())
            return;
        int width = kMinWidth + pick(kMaxWidth - kMinWidth + 1);
        int height = kMinHeight + pick(kMaxHeight - kMinHeight + 1);
        switch (pick(3)) {
        case 0:
            width = pick(2) ? kMinWidth : kMaxWidth;
            height = pick(2) ? kMinHeight : kMaxHeight;
            break;
        case 1:
            width = std::clamp(frame.width() + (pick(2) ? 10 : -10), kMinWidth, kMaxWidth);
            height = frame.height();
            break;
        default:
            break;
        }
        note(u"resize %1x%2 -> %3x%4"_s.arg(frame.width()).arg(frame.height()).arg(width).arg(height));
        xdotool({u"windowsize"_s, id, QString::number(width), QString::number(height)});
    }

    void pause()
    {
        const int ms = 50 + pick(1500);
        note(u"pause %1 ms"_s.arg(ms));
        QTest::qWait(ms);
    }

    // Presses an item when it is there to press (bringing it into sight
    // with the wheel over `scrollArea`); the soak goes on either way.
    bool press(const QString &path, const QString &scrollArea = {})
    {
        if (!usable(m_client.find(path))) {
            note(u"(no %1 to press)"_s.arg(path));
            return false;
        }
        note(u"press "_s + path);
        return m_client.click(path, scrollArea);
    }

    bool shown(const QString &path, int timeoutMs = kStepMs)
    {
        return m_client.waitShown(path, timeoutMs);
    }

    bool openMenu()
    {
        // The menu's own list, not its close button, which its scrolling
        // may carry out of sight.
        if (shown(u"menuFlickable"_s, 0))
            return true;
        return press(u"menuButton"_s) && shown(u"menuFlickable"_s);
    }

    bool openSection(const QString &button)
    {
        return openMenu() && press(u"menuPage/"_s + button, u"menuFlickable"_s)
            && m_client.waitHidden(u"menuFlickable"_s, kStepMs);
    }

    void signOut()
    {
        if (openMenu())
            press(u"menuPage/logoutButton"_s, u"menuFlickable"_s);
    }

    void signIn()
    {
        // Back from registering or resetting a password, or to the login
        // page through the menu's entry that a signed-out menu offers.
        for (const QString &view : {u"registerView"_s, u"resetPasswordView"_s}) {
            if (shown(view + u"/loginLinkButton"_s, 0))
                press(view + u"/loginLinkButton"_s);
        }
        if (!shown(u"loginView/loginButton"_s, 0)) {
            if (!openMenu())
                return;
            if (!usable(m_client.find(u"menuPage/profileLoginArea"_s))) {
                note(u"(signed in already)"_s);
                return;
            }
            press(u"menuPage/logoutButton"_s, u"menuFlickable"_s);
            if (!shown(u"loginView/loginButton"_s)) {
                note(u"(no login page)"_s);
                return;
            }
        }
        const QString scroll = u"loginScroll"_s;
        if (!usable(m_client.find(u"loginView/emailField"_s)))
            press(u"loginView/switchLoginMethodButton"_s, scroll);
        for (const auto &[field, text] :
            {std::pair {u"loginView/emailField"_s, kEmail}, {u"loginView/passwordField"_s, kPassword}}) {
            if (!press(field, scroll) || !m_client.waitProperty(field, u"activeFocus"_s, true, kStepMs))
                return;
            note(u"type into %1"_s.arg(field));
            m_client.pressKeys(u"ctrl+a"_s);
            m_client.typeText(text);
        }
        if (press(u"loginView/loginButton"_s, scroll))
            note(shown(u"headerTitle_0"_s, kStepMs * 2) ? u"(signed in)"_s : u"(not signed in yet)"_s);
    }

    // A plan, the no-refund terms, perhaps a payment method or the purchase
    // itself, then Escape or a press beside the drawer.
    void storeCheckout()
    {
        if (!openSection(u"storeButton"_s))
            return;
        m_client.waitProperty(u"storeLoadingOverlay"_s, u"active"_s, false, kStepMs * 4);
        const QString option = pickOf(QList {u"storePlanOption-1-1"_s, u"storePlanOption-1-3"_s,
            u"storePlanOption-1-12"_s, u"storePlanOption-3-1"_s});
        if (!press(option, u"storeScroll"_s))
            return;
        if (shown(u"noRefundUnderstandButton"_s))
            press(u"noRefundUnderstandButton"_s);
        if (!shown(u"purchaseDrawer/submitButton"_s))
            return;
        if (pick(2) == 0)
            press(u"purchaseDrawer/paymentButton-%1"_s.arg(pick(2)), u"checkoutScroll"_s);
        switch (pick(4)) {
        case 0:
            press(u"purchaseDrawer/submitButton"_s, u"checkoutScroll"_s);
            break;
        case 1:
            note(u"key Escape"_s);
            m_client.pressKeys(u"Escape"_s);
            break;
        default:
            break;
        }
    }

    void routePicker()
    {
        if (!press(u"subscriptionCard/nodeSelectorArea"_s) || !shown(u"nodePickerTitle"_s))
            return;
        switch (pick(4)) {
        case 0:
            press(u"autoRouteRow"_s, u"routeCountryList"_s);
            break;
        case 1:
            press(u"nodePickerBackButton"_s);
            break;
        default: {
            const auto [tab, row] = pickOf(QList<std::pair<QString, QString>> {
                {u"routeGroupTab-vip"_s, u"nodePickerRow-JP::vip"_s},
                {u"routeGroupTab-vip"_s, u"nodePickerRow-SG::vip"_s},
                {u"routeGroupTab-standard"_s, u"nodePickerRow-US::standard"_s}});
            if (press(tab))
                press(row, u"routeCountryList"_s);
            break;
        }
        }
    }

    void languageOrTheme()
    {
        if (!openSection(u"settingsButton"_s))
            return;
        const QString option = pick(2)
            ? pickOf(QList {u"languageOption_en"_s, u"languageOption_zh"_s, u"languageOption_zh-Hant"_s})
            : pickOf(QList {u"appearanceOption_dark"_s, u"appearanceOption_light"_s});
        press(option, u"settingsScroll"_s);
    }

    void anySection()
    {
        openSection(pickOf(QList {u"connectButton"_s, u"storeButton"_s, u"ticketButton"_s,
            u"officialSiteButton"_s, u"announcementButton"_s, u"rewardButton"_s,
            u"settingsButton"_s}));
    }

    void power() { press(u"subscriptionCard/powerButton"_s); }

    struct Action {
        const char *name;
        int weight;
        void (TestE2eSoakWindow::*run)();
    };

    void act()
    {
        static const Action actions[] = {
            {"press", 30, &TestE2eSoakWindow::pressAnywhere},
            {"keys", 14, &TestE2eSoakWindow::pressKeys},
            {"wheel", 10, &TestE2eSoakWindow::turnWheel},
            {"resize", 12, &TestE2eSoakWindow::resizeWindow},
            {"pause", 4, &TestE2eSoakWindow::pause},
            {"sign out", 4, &TestE2eSoakWindow::signOut},
            {"sign in", 6, &TestE2eSoakWindow::signIn},
            {"section", 6, &TestE2eSoakWindow::anySection},
            {"store checkout", 5, &TestE2eSoakWindow::storeCheckout},
            {"route picker", 4, &TestE2eSoakWindow::routePicker},
            {"language or theme", 4, &TestE2eSoakWindow::languageOrTheme},
            {"power", 2, &TestE2eSoakWindow::power},
        };
        int total = 0;
        for (const Action &action : actions)
            total += action.weight;
        int at = pick(total);
        for (const Action &action : actions) {
            if (at >= action.weight) {
                at -= action.weight;
                continue;
            }
            ++m_tally[QString::fromLatin1(action.name)];
            (this->*action.run)();
            return;
        }
    }

    // The end ---------------------------------------------------------------

    // What gdb wrote from the signal on (its stack), or its last lines.
    QString debuggerReport() const
    {
        QFile file(m_debuggerLog);
        if (m_debuggerLog.isEmpty() || !file.open(QIODevice::ReadOnly))
            return {};
        const QString log = QString::fromUtf8(file.readAll());
        const qsizetype signal = log.indexOf(u"received signal"_s);
        const QString report = signal >= 0 ? log.mid(log.lastIndexOf(u'\n', signal) + 1) : log.right(4000);
        return report.left(30000);
    }

    QString failureReport(const QString &what) const
    {
        QString report = u"%1 after %2 actions in %3 s (seed %4)\nThe last actions:\n"_s.arg(what)
                             .arg(m_actionCount).arg(m_clock.elapsed() / 1000).arg(m_seed);
        for (const QString &action : m_actions)
            report += u"  "_s + action + u'\n';
        const QString stack = debuggerReport();
        if (!stack.isEmpty())
            report += u"gdb:\n"_s + stack;
        report += u"Again with KORVANTA_SOAK_WINDOW_SEED=%1"_s.arg(m_seed);
        return report;
    }

    // Sends `number` to the client under gdb (gdb's child), not to gdb.
    void signalClient(int number)
    {
        QFile children(u"/proc/%1/task/%1/children"_s.arg(m_client.pid()));
        if (!children.open(QIODevice::ReadOnly))
            return;
        for (const QByteArray &pid : children.readAll().split(' ')) {
            if (pid.trimmed().toLongLong() > 0)
                ::kill(pid_t(pid.trimmed().toLongLong()), number);
        }
    }

    // A client that does not answer is stopped by SIGQUIT, on which gdb
    // writes where it hung. True when it ended.
    bool endHungClient()
    {
        if (!m_debugger.isEmpty())
            signalClient(SIGQUIT);
        const QDeadlineTimer deadline(30000);
        while (m_client.running() && !deadline.hasExpired())
            QTest::qWait(100);
        return !m_client.running();
    }

    // Empty while the client answers; else what became of it, once it has
    // ended (or was found hung).
    QString clientGone()
    {
        if (m_client.running() && !m_client.window().isEmpty())
            return {};
        const QDeadlineTimer deadline(kEndMs);
        while (m_client.running() && !deadline.hasExpired()) {
            if (!m_client.window().isEmpty())
                return {};
            QTest::qWait(100);
        }
        if (m_client.running()) {
            endHungClient();
            m_client.stop();
            return u"the window stopped answering"_s;
        }
        const int code = m_client.stop();
        const QRegularExpressionMatch signal =
            QRegularExpression(u"received signal (SIG\\w+)"_s).match(debuggerReport());
        return signal.hasMatch() ? u"the client crashed (%1)"_s.arg(signal.captured(1))
                                 : u"the client ended (exit code %1)"_s.arg(code);
    }

    // A new X server, large enough for the window's largest size. Empty
    // when it runs, else why not.
    QString startDisplay()
    {
        m_display = std::make_unique<NumberedDisplay>();
        return m_display->start(1280, 1024);
    }

    // Starts the client (under gdb, which writes its stack to a log of this
    // start when the client is stopped by a signal) and waits for its window
    // to end its start. Empty when it did, else why not.
    QString startClient()
    {
        ++m_starts;
        QStringList prefix;
        if (!m_debugger.isEmpty()) {
            m_debuggerLog = m_home.filePath(u"gdb-%1.log"_s.arg(m_starts));
            prefix = m_debugger;
            prefix << u"-ex"_s << u"set logging file "_s + m_debuggerLog
                   << u"-ex"_s << u"set logging overwrite on"_s
                   << u"-ex"_s << u"set logging redirect off"_s
                   << u"-ex"_s << u"set logging enabled on"_s
                   << u"-ex"_s << u"run"_s
                   << u"-ex"_s << u"bt"_s
                   << u"--args"_s;
        }
        // A crashed client leaves its single-instance files behind.
        QProcessEnvironment environment = m_environment;
        environment.insert(u"KORVANTA_TEST_PACKAGE_ID"_s, uniquePackageId());
        const QString started =
            m_client.start(QStringLiteral(KORVANTA_LAUNCHER), environment, m_display->name(), prefix);
        QString problem = started;
        if (problem.isEmpty() && !m_client.waitProperty(u"startupLoadingOverlay"_s, u"active"_s, false, 60000))
            problem = m_client.failure(u"the start"_s);
        if (problem.isEmpty())
            return {};
        if (m_client.running())
            endHungClient();
        m_client.stop();
        const QString stack = debuggerReport();
        return stack.isEmpty() ? problem : problem + u"\ngdb:\n"_s + stack;
    }

private slots:
    void initTestCase()
    {
        if (geteuid() == 0 && !isolationProblem.isEmpty())
            QSKIP(qPrintable(u"as root the soak needs a network namespace of its own: "_s + isolationProblem));
        const QString display = startDisplay();
        if (!display.isEmpty())
            QSKIP(qPrintable(u"no virtual display: "_s + display));
        QVERIFY(m_home.isValid());
        const QString problem = m_provider.start();
        QVERIFY2(problem.isEmpty(), qPrintable(problem));

        QProcessEnvironment environment =
            clientEnvironment(QProcessEnvironment::systemEnvironment(), m_home.path());
        chooseLocalProxyMode(m_home.path());
        m_provider.panel().applyTo(environment);
        // No NetworkManager tool to point the system's DNS elsewhere, and no
        // tool to ask for privileges with (a prompt of the person's desktop).
        const QString noTools = m_home.filePath(u"no-tools"_s);
        QVERIFY(QDir().mkpath(noTools));
        environment.insert(u"KORVANTA_TEST_SYSTEM_DNS_TOOL_DIRS"_s, noTools);
        environment.insert(u"KORVANTA_TEST_TRUSTED_TOOL_DIRS"_s, noTools);
        environment.insert(u"KORVANTA_TEST_SYSTEM_DNS_LOCK_FILE"_s, m_home.filePath(u"system-dns.lock"_s));
        // The desktop's opener only writes down what it was handed: no
        // browser opens a link a random press reached.
        const QString bin = m_home.filePath(u"bin"_s);
        QFile opener(bin + u"/xdg-open"_s);
        QVERIFY(QDir().mkpath(bin) && opener.open(QIODevice::WriteOnly));
        opener.write("#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" + m_home.filePath(u"opened-links.txt"_s).toUtf8()
            + "'\n");
        opener.close();
        QVERIFY(opener.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        environment.insert(u"PATH"_s, bin + u':' + environment.value(u"PATH"_s));

        m_environment = environment;
        const QString gdb = QStandardPaths::findExecutable(u"gdb"_s);
        if (!gdb.isEmpty() && qEnvironmentVariable("KORVANTA_SOAK_WINDOW_GDB") != u"0"_s) {
            m_debugger = {gdb, u"-nx"_s, u"-q"_s, u"-batch"_s,
                u"-ex"_s, u"set debuginfod enabled off"_s,
                u"-ex"_s, u"handle SIGPIPE SIGUSR1 SIGUSR2 SIGALRM SIGTERM nostop noprint pass"_s};
        }
        const QString started = startClient();
        QVERIFY2(started.isEmpty(), qPrintable(started));
    }

    void randomUseOfTheWindow()
    {
        const int seconds = qEnvironmentVariableIsSet("KORVANTA_SOAK_WINDOW_SECONDS")
            ? qEnvironmentVariableIntValue("KORVANTA_SOAK_WINDOW_SECONDS")
            : kDefaultSeconds;
        bool seeded = false;
        m_seed = qEnvironmentVariable("KORVANTA_SOAK_WINDOW_SEED").toUInt(&seeded);
        if (!seeded)
            m_seed = QRandomGenerator::global()->generate();
        m_random.seed(m_seed);
        qInfo("soak: seed %u, %d s (KORVANTA_SOAK_WINDOW_SEED=%u repeats it)", m_seed, seconds, m_seed);

        const bool keepGoing = qEnvironmentVariableIntValue("KORVANTA_SOAK_WINDOW_KEEP_GOING") != 0;
        QStringList crashes;
        m_clock.start();
        const QDeadlineTimer end(qint64(seconds) * 1000);
        qint64 nextReport = 60;
        while (!end.hasExpired()) {
            act();
            const QString gone = clientGone();
            if (!gone.isEmpty()) {
                const QString report = failureReport(gone);
                if (!keepGoing)
                    QFAIL(qPrintable(report));
                qWarning("soak: %s", qPrintable(report));
                crashes << u"%1 at %2 s"_s.arg(gone).arg(m_clock.elapsed() / 1000);
                m_actions.clear();
                // A new X server too: after a crash the old one sometimes
                // never read the next client's connection request, and that
                // client hung in XOpenDisplay.
                const QString display = startDisplay();
                QVERIFY2(display.isEmpty(), qPrintable(u"no virtual display: "_s + display));
                const QString started = startClient();
                QVERIFY2(started.isEmpty(), qPrintable(u"starting again: "_s + started));
                note(u"(the client started again)"_s);
            }
            if (m_clock.elapsed() / 1000 >= nextReport) {
                qInfo("soak: %d actions in %lld s", m_actionCount, nextReport);
                nextReport += 60;
            }
        }
        QStringList tally;
        for (auto it = m_tally.cbegin(); it != m_tally.cend(); ++it)
            tally << u"%1 %2"_s.arg(it.key()).arg(it.value());
        tally.sort();
        qInfo("soak: seed %u, %d actions in %lld s, %lld crashes (%s)", m_seed, m_actionCount,
            m_clock.elapsed() / 1000, qint64(crashes.size()), qPrintable(tally.join(u", "_s)));
        QVERIFY2(crashes.isEmpty(), qPrintable(u"seed %1: "_s.arg(m_seed) + crashes.join(u"; "_s)));
    }

    // The client under gdb is ended by its own SIGTERM, which gdb passes
    // on, rather than through gdb's.
    void cleanupTestCase()
    {
        if (!m_debugger.isEmpty() && m_client.running()) {
            signalClient(SIGTERM);
            QTRY_VERIFY_WITH_TIMEOUT(!m_client.running(), 15000);
        }
        m_client.stop();
    }
};

int main(int argc, char *argv[])
{
    // Before QCoreApplication: a namespace is a thread's, and the processes
    // the test starts come from this one.
    if (geteuid() == 0)
        isolationProblem = isolateNetwork();
    // QtTest ends a test function after five minutes unless told otherwise:
    // give the soak its own time and half an hour for the start and the end.
    if (!qEnvironmentVariableIsSet("QTEST_FUNCTION_TIMEOUT")) {
        const qint64 seconds = qEnvironmentVariableIsSet("KORVANTA_SOAK_WINDOW_SECONDS")
            ? qEnvironmentVariableIntValue("KORVANTA_SOAK_WINDOW_SECONDS")
            : kDefaultSeconds;
        qputenv("QTEST_FUNCTION_TIMEOUT", QByteArray::number((seconds + 1800) * 1000));
    }
    QCoreApplication app(argc, argv);
    TestE2eSoakWindow test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_e2esoakwindow.moc"
