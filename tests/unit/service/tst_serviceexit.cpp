// The held-back exit against the fake proxy core: a quit waits for the
// connection to be down, a core that never confirms its stop calls the exit
// off, repeated quits during an exit are dropped, and the hand-off property
// of an elevated restart shows as a transition.
#include "fakeClashApi.h"
#include "fakeCoreControl.h"
#include "serviceFixture.h"
#include "standInTool.h"

#include "platform/privilege_linux.h"

#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

using namespace Qt::Literals::StringLiterals;

namespace {

const QStringList kTags = {u"Tokyo VIP 1"_s, u"Osaka VIP 2"_s};
// Past the service's own minute for a start: on a busy machine the first
// route requests may fail and be repeated.
constexpr int kConnectWaitMs = 65000;
// Longer than the five stop retries (10.5 s of delays) and their calls.
constexpr int kGiveUpWaitMs = 25000;

// Sends one Quit event to the application as QCoreApplication::quit() does
// from the main thread; true when it was held back. Only for quits that are
// held back: one that passes outside the event loop would leave the thread
// unable to run nested loops.
bool sendQuit()
{
    QEvent quit(QEvent::Quit);
    QCoreApplication::sendEvent(QCoreApplication::instance(), &quit);
    return !quit.isAccepted();
}

// Runs the application's event loop, asks it to quit once, and gives the
// loop's exit code; -1 when the loop was still running after `limitMs`
// (ended then from outside the filter, with QCoreApplication::exit).
int quitInsideEventLoop(int limitMs)
{
    QTimer::singleShot(0, QCoreApplication::instance(), [] { QCoreApplication::quit(); });
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, [] { QCoreApplication::exit(-1); });
    limit.start(limitMs);
    return QCoreApplication::exec();
}

int countEvents(const QList<QJsonObject> &events, const QString &name)
{
    return int(eventsNamed(events, name).size());
}

// Ends the test with `failure` when it still runs `limitMs` after the
// watchdog was made and before it is destroyed: for a step whose fault
// spins the main thread in event loops that return at once, where no timer
// of the test can fire. `beforeFailing` runs on the watchdog's thread just
// before (to stop what the test started).
class Watchdog {
public:
    Watchdog(int limitMs, const char *failure, std::function<void()> beforeFailing)
        : m_thread([this, limitMs, failure, beforeFailing = std::move(beforeFailing)] {
            std::unique_lock lock(m_mutex);
            if (m_done.wait_for(lock, std::chrono::milliseconds(limitMs), [this] { return m_finished; }))
                return;
            beforeFailing();
            qFatal("%s", failure);
        })
    {
    }
    ~Watchdog()
    {
        {
            const std::lock_guard lock(m_mutex);
            m_finished = true;
        }
        m_done.notify_one();
        m_thread.join();
    }
    Watchdog(const Watchdog &) = delete;
    Watchdog &operator=(const Watchdog &) = delete;

private:
    std::mutex m_mutex;
    std::condition_variable m_done;
    bool m_finished = false;
    std::thread m_thread;
};

// The process id a stand-in tool wrote to `path`; 0 when there is none.
pid_t pidIn(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? pid_t(file.readAll().trimmed().toLongLong()) : 0;
}

} // namespace

class TestServiceExit : public QObject {
    Q_OBJECT

    std::unique_ptr<ServiceFixture> m_fixture;
    FakeCore m_core;

    service *connected()
    {
        m_fixture = std::make_unique<ServiceFixture>();
        service *connection = m_fixture->createSelectedService(kTags);
        if (!connection)
            return nullptr;
        connection->ToggleConnection();
        if (!QTest::qWaitFor([&] { return connection->isConnected(); }, kConnectWaitMs))
            return nullptr;
        m_fixture->log.take();
        return connection;
    }

private slots:
    void initTestCase() { ServiceFixture::setUpProcess(); }
    void init() { m_core.reset(); }
    void cleanup()
    {
        if (m_fixture && m_fixture->connection) {
            fakecore_set_state_after_stop(0);
            m_fixture->connection->forceDisconnect(u"test_cleanup"_s);
            // A service that has let the exit pass stays exiting.
            QVERIFY(QTest::qWaitFor([&] {
                return !m_fixture->connection->isConnecting()
                    && !m_fixture->connection->isDisconnecting();
            }, 15000));
        }
        m_fixture.reset();
    }

    // Idle: the exit logs its request, a disconnect request that stops
    // nothing, and its readiness, and the event loop ends.
    void quitWhileIdle()
    {
        m_fixture = std::make_unique<ServiceFixture>();
        service *connection = m_fixture->createService();
        QSignalSpy exitState(connection, &service::applicationExitStateChanged);
        m_fixture->log.take();

        QCOMPARE(quitInsideEventLoop(kConnectWaitMs), 0);
        QVERIFY(connection->isExiting());
        QCOMPARE(exitState.size(), 1);
        QCOMPARE(fakecore_calls("stop"), 0);
        const QList<QJsonObject> events = connectionEvents(m_fixture->log.take());
        QCOMPARE(eventNames(events),
            QStringList({u"application_exit_requested"_s, u"disconnect_requested"_s,
                u"application_exit_ready"_s}));
        QCOMPARE(eventsNamed(events, u"disconnect_requested"_s).first().value(u"source"_s).toString(),
            u"application_exit"_s);
    }

    // Connected: the quit stops the core first; a second quit meanwhile
    // changes nothing and logs nothing; the loop ends once the core is down.
    void quitWhileConnected()
    {
        service *connection = connected();
        QVERIFY(connection);
        // The core reports "stopping" until a retry finds it stopped.
        fakecore_set_state_after_stop(3);
        QVERIFY(sendQuit());
        QVERIFY(connection->isExiting());
        QVERIFY(connection->isDisconnecting());
        QCOMPARE(fakecore_calls("stop") - m_core.portConflicts(), 1);
        const QStringList before = m_fixture->log.take();
        QVERIFY(sendQuit());
        QVERIFY(m_fixture->log.take().isEmpty());
        QCOMPARE(fakecore_calls("stop") - m_core.portConflicts(), 1);

        fakecore_set_state(0);
        fakecore_set_state_after_stop(0);
        QCOMPARE(quitInsideEventLoop(kConnectWaitMs), 0);
        QVERIFY(!connection->isConnected());
        QVERIFY(fakecore_calls("stop") >= 2);
        const QList<QJsonObject> events = connectionEvents(before + m_fixture->log.take());
        QCOMPARE(countEvents(events, u"application_exit_requested"_s), 1);
        QCOMPARE(countEvents(events, u"application_exit_ready"_s), 1);
        // The readiness comes after the disconnected state, never inside it.
        QVERIFY(eventNames(events).lastIndexOf(u"disconnected_state_applying"_s)
            < eventNames(events).indexOf(u"application_exit_ready"_s));
    }

    // A core that never confirms its stop: the exit is called off once after
    // the retries, the window is asked back, the process lives on; a later
    // quit with a core that now stops ends the loop.
    void exitCalledOffWhenTheCoreKeepsRunning()
    {
        service *connection = connected();
        QVERIFY(connection);
        fakecore_set_state_after_stop(2);
        QSignalSpy blocked(connection, &service::applicationExitBlocked);
        QSignalSpy exitState(connection, &service::applicationExitStateChanged);
        QSignalSpy failures(connection, &service::connectionFailed);

        QVERIFY(sendQuit());
        QVERIFY(connection->isExiting());
        QTRY_VERIFY_WITH_TIMEOUT(connection->connectionCleanupRequired(), kGiveUpWaitMs);
        QVERIFY(!connection->isExiting());
        QCOMPARE(blocked.size(), 1);
        QCOMPARE(exitState.size(), 2);
        QCOMPARE(failures.size(), 1);
        QCOMPARE(failures.first().first().toString(), u"Failed to stop VPN"_s);
        // The first stop and its five retries; a start of the connect that
        // found a port taken by another test run was stopped before it was
        // made again.
        QCOMPARE(fakecore_calls("stop") - m_core.portConflicts(), 6);
        const QList<QJsonObject> events = connectionEvents(m_fixture->log.take());
        QCOMPARE(countEvents(events, u"application_exit_blocked"_s), 1);
        QCOMPARE(countEvents(events, u"application_exit_ready"_s), 0);

        // Nothing is left queued: the event loop keeps running.
        QTest::qWait(200);
        QVERIFY(connection->connectionCleanupRequired());

        fakecore_set_state_after_stop(0);
        QCOMPARE(quitInsideEventLoop(kConnectWaitMs), 0);
        QVERIFY(!connection->connectionCleanupRequired());
        QCOMPARE(blocked.size(), 1);
    }

    // A quit while sudo still checks the administrator password (up to
    // 30 s) does not wait for it: sudo is stopped, the request fails, and
    // the event loop ends at once. A request that goes on waiting for sudo
    // after the quit would spin (every event loop returns at once from then
    // on, so nothing it waits for is ever delivered): the watchdog ends the
    // test then, within its bound.
    void quitDuringAPasswordCheck()
    {
        m_fixture = std::make_unique<ServiceFixture>();
        m_fixture->createService();
        m_fixture->log.take();
        QTemporaryDir tools;
        QVERIFY(tools.isValid());
        // A sudo that would take half a minute: it notes its process, reads
        // the password and waits.
        QVERIFY(writeStandInTool(tools.path(), u"sudo"_s,
            "echo $$ > \"$0.pid\"\ncat > /dev/null\nexec sleep 30\n"));
        QVERIFY(writeStandInTool(tools.path(), u"setcap"_s, "exit 0\n"));
        qputenv("KORVANTA_TEST_TRUSTED_TOOL_DIRS", tools.path().toUtf8());
        const auto untrust = qScopeGuard([] { qunsetenv("KORVANTA_TEST_TRUSTED_TOOL_DIRS"); });
        const QString pidFile = tools.filePath(u"sudo.pid"_s);

        std::optional<bool> granted;
        QTimer request;
        request.setSingleShot(true);
        QObject::connect(&request, &QTimer::timeout, [&granted] {
            granted = Privilege::requestElevationWithPassword(u"pw"_s, QString());
        });
        request.start(0);
        // The quit comes once sudo runs, from inside the request's wait.
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&poll, &pidFile] {
            if (QFile(pidFile).size() > 0) {
                poll.stop();
                QCoreApplication::quit();
            }
        });
        poll.start(20);
        QTimer limit;
        limit.setSingleShot(true);
        QObject::connect(&limit, &QTimer::timeout, [] { QCoreApplication::exit(-1); });
        limit.start(kGiveUpWaitMs);
        int code = 0;
        {
            const Watchdog watchdog(2 * kGiveUpWaitMs,
                "the password request went on after the quit instead of stopping sudo",
                [&pidFile] {
                    if (const pid_t sudo = pidIn(pidFile); sudo > 0)
                        ::kill(sudo, SIGKILL);
                });
            code = QCoreApplication::exec();
        }
        QCOMPARE(code, 0);

        QCOMPARE(granted, std::optional<bool>(false));
        QCOMPARE(m_fixture->log.take()
                     .filter(u"[Privilege] sudo process stopped: the application is quitting"_s)
                     .size(),
            1);
        const pid_t sudo = pidIn(pidFile);
        QVERIFY(sudo > 0);
        QVERIFY2(::kill(sudo, 0) != 0 && errno == ESRCH, "sudo outlived the request");
    }

    // The hand-off to an elevated restart shows as a connection starting;
    // setting the same value again emits nothing.
    void elevationHandoffProperty()
    {
        m_fixture = std::make_unique<ServiceFixture>();
        service *connection = m_fixture->createService();
        QSignalSpy transition(connection, &service::connectionTransitionChanged);
        QCoreApplication *application = QCoreApplication::instance();

        application->setProperty("elevationHandoffPending", true);
        QCOMPARE(transition.size(), 1);
        QVERIFY(connection->isConnecting());
        QVERIFY(connection->connectionTransitionActive());
        application->setProperty("elevationHandoffPending", true);
        QCOMPARE(transition.size(), 1);

        application->setProperty("elevationHandoffPending", false);
        QCOMPARE(transition.size(), 2);
        QVERIFY(!connection->isConnecting());
        application->setProperty("elevationHandoffPending", QVariant());
        QCOMPARE(transition.size(), 2);
    }
};

QTEST_GUILESS_MAIN(TestServiceExit)
#include "tst_serviceexit.moc"
