#pragma once

// The real client with its window, for the end-to-end interface tests: a
// private X server, the client started on it as a person starts it, its
// window seen through the test build's window probe (see src/windowProbe.h) and
// driven by real pointer and keyboard input of the X server (xdotool), so
// that every click and key goes the way a person's does.

#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>

class QLocalSocket;

// Xvfb on a display number of its own, stopped again in the destructor.
class VirtualDisplay {
public:
    ~VirtualDisplay();
    // Empty when the server runs, else why not.
    QString start(int width = 1280, int height = 800);
    // ":N"
    QString name() const { return m_name; }
    // A system tray host (trayer) on the display, before the client starts.
    QString startTrayHost();

private:
    QProcess m_server;
    QProcess m_trayHost;
    QString m_name;
};

class ClientWindow {
public:
    ClientWindow();
    ~ClientWindow();

    // Starts `program` (the launcher users start) on `display` in
    // `environment` (see clientEnvironment()) and waits until its window
    // answers. Empty when it does, else why not.
    // `prefix` runs it through a command (such as "ip netns exec <name>").
    QString start(const QString &program, const QProcessEnvironment &environment,
        const QString &display, const QStringList &prefix = {});
    // Ends the client; its exit code, or -1 when it had to be killed.
    int stop();
    qint64 pid() const { return m_process.processId(); }
    bool running() const { return m_process.state() != QProcess::NotRunning; }
    // Once it has ended: whether it returned from main rather than died of a
    // signal, and the code it returned.
    bool exitedNormally() const { return m_process.exitStatus() == QProcess::NormalExit; }
    int exitCode() const { return m_process.exitCode(); }

    // What the probe says of the item at `path` (objectNames separated
    // by "/"); {"found": 0} when there is none.
    QJsonObject find(const QString &path, const QStringList &properties = {});
    QJsonObject window();
    // The interface's text for a translation key in its current language.
    QString text(const QString &key);
    bool screenshot(const QString &file);

    // Waits until `condition` holds for the item (at most timeoutMs).
    bool waitUntil(const QString &path, const std::function<bool(const QJsonObject &)> &condition,
        int timeoutMs = 30000, const QStringList &properties = {});
    bool waitShown(const QString &path, int timeoutMs = 30000);
    bool waitHidden(const QString &path, int timeoutMs = 30000);
    bool waitText(const QString &path, const QString &text, int timeoutMs = 30000);
    bool waitProperty(const QString &path, const QString &property, const QJsonValue &value,
        int timeoutMs = 30000);

    // A watch of a property of one item, on a probe connection of its own
    // (the probe's "watch" command): once it is in place the window is asked
    // nothing more, and the probe answers the moment the property holds the
    // value. For a benchmark that times what follows an input without
    // asking the window over and over meanwhile.
    class PropertyWatch {
    public:
        explicit PropertyWatch(QLocalSocket *socket) : m_socket(socket) { }
        ~PropertyWatch();
        PropertyWatch(const PropertyWatch &) = delete;
        PropertyWatch &operator=(const PropertyWatch &) = delete;
        // Whether the property has taken the value, waiting up to timeoutMs
        // for it; may be called again after a false.
        bool wait(int timeoutMs);
        // When the probe's answer came.
        std::chrono::steady_clock::time_point matchedAt() const { return m_matchedAt; }

    private:
        QLocalSocket *m_socket;
        std::chrono::steady_clock::time_point m_matchedAt;
    };
    // Null (see problem()) when the item or its property is not there.
    std::unique_ptr<PropertyWatch> watchProperty(
        const QString &path, const QString &property, const QJsonValue &value);

    // Clicks the middle of the item once it is shown, enabled and still,
    // first turning the mouse wheel over `scrollArea` until the item is in
    // sight. False (see problem()) when that did not come to pass.
    bool click(const QString &path, const QString &scrollArea = {});
    // Clicks the field, selects what it holds and types `text` over it.
    bool typeInto(const QString &path, const QString &text, const QString &scrollArea = {});
    // Asks the window to close as a window manager's close button does.
    bool closeWindow();
    // Keys as xdotool names them ("Return", "ctrl+a").
    bool pressKeys(const QString &keys);
    bool typeText(const QString &text);
    // xdotool waits its repeat delay (100 ms) after a single click too
    // before it ends, and click() returns only then. A benchmark that times
    // what follows a click turns that wait off; the tests keep it, as their
    // steps have always had it.
    void setQuickClicks(bool quick) { m_quickClicks = quick; }
    // When the last click or key had gone out: xdotool ends right after it
    // has sent the release (with quick clicks), which is what a button acts
    // on. For a benchmark that times what follows.
    std::chrono::steady_clock::time_point lastInputSent() const { return m_lastInputSent; }

    // What went wrong last, for a failure message; with a screenshot of the
    // window saved next to the test's output when possible.
    QString problem() const { return m_problem; }
    QString failure(const QString &what);

private:
    QJsonObject request(const QJsonObject &message);
    bool xdotool(const QStringList &arguments);
    bool bringIntoSight(const QString &path, const QString &scrollArea, QJsonObject *item);

    QProcess m_process;
    QLocalSocket *m_socket = nullptr;
    QString m_socketPath;
    QString m_display;
    QString m_problem;
    int m_failureShots = 0;
    std::chrono::steady_clock::time_point m_lastInputSent;
    bool m_quickClicks = false;
};
