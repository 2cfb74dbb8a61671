/*
 * Checks the client half of the system DNS check by calling its functions directly rather than
 * through a running application. Table-driven slots test three things: the two-way mapping between
 * helper exit codes and Result values, the compact JSON startup event with its log line, and the
 * test that decides whether a command line means helper mode. The asynchronous slots pass in
 * lambdas that record their thread, block until cancelled, throw, or overrun a time limit. They
 * then check that the callback runs exactly once on the context's thread, or never after the
 * context dies or the event loop quits. The last slot runs configureOnStartup against an empty
 * tool directory and checks that a second call adds nothing.
 */
#include "dns/systemDns.h"
#include "dnsTestHelpers.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <memory>
#include <stdexcept>
#include <thread>

// The client side of the system-DNS check: reading helper exit codes, the
// diagnostic event, and the two asynchronous entries with their cancel
// paths. The helper process itself is covered by tst_systemdnshelper.

namespace {

// Builds an expected Result from Latin-1 literals. A count of -1 marks a number the exit code
// cannot tell, and startupEvent expects such counts to appear as JSON null in the event.
SystemDns::Result result(const char *status, const char *reason, int inspected, int changed,
    bool needsConfiguration = false)
{
    SystemDns::Result r;
    r.status = QString::fromLatin1(status);
    r.reason = QString::fromLatin1(reason);
    r.inspected = inspected;
    r.changed = changed;
    r.needsConfiguration = needsConfiguration;
    return r;
}

// Parses into an object so that two events compare by content, ignoring key order and spacing.
QJsonObject json(const QByteArray &text)
{
    return QJsonDocument::fromJson(text).object();
}

// The "[Network][DNS]:" lines Qt's message handling saw, as info messages.
QStringList dnsMessages(const QtMessageCapture &capture)
{
    // Only info-level entries count, so a warning or debug line with the same prefix cannot
    // satisfy or break the one-event checks.
    QStringList texts;
    for (const QtMessageCapture::Message &message :
        capture.withPrefix(QStringLiteral("[Network][DNS]:"))) {
        if (message.type == QtInfoMsg)
            texts.append(message.text);
    }
    return texts;
}

// An executor whose listing call blocks until the run is cancelled.
struct BlockingExecutor {
    // Held through shared_ptr so the copies captured by the lambda stay valid on the worker thread
    // even if this struct is gone. running turns true once the listing starts.
    std::shared_ptr<std::atomic_bool> running = std::make_shared<std::atomic_bool>(false);
    // Becomes true only if the loop ended because the cancel flag was set, not because its own
    // limit ran out.
    std::shared_ptr<std::atomic_bool> sawCancel = std::make_shared<std::atomic_bool>(false);

    // Returns a lambda that ignores the command and holds its own copies of both flags. With a
    // null cancel pointer the loop ends only on its limit, and sawCancel stays false.
    SystemDns::CancellableExecutor executor() const
    {
        return [running = running, sawCancel = sawCancel](
                   const SystemDns::Command &, const std::atomic_bool *cancel) {
            running->store(true);
            // Polls every 5 ms for at most 3000 rounds, about 15 seconds, so a run that is never
            // cancelled still ends.
            for (int i = 0; i < 3000 && !(cancel && cancel->load()); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            // Written after the loop, so a true value shows that the run was cancelled rather than
            // timed out.
            sawCancel->store(cancel && cancel->load());
            // An empty result comes back either way. The cancelling tests check only that no
            // callback ever sees it.
            return SystemDns::CommandResult {};
        };
    }
};

} // namespace

// Lets QTest data columns carry Result by value.
Q_DECLARE_METATYPE(SystemDns::Result)

class TestSystemDnsStartup : public QObject {
    Q_OBJECT

private slots:
    // Each row pairs an exit code with the Result the client must derive from it. Unknown codes
    // such as 1, 127 and -1 all fall to helper_failed. Codes 5 and 126 share
    // authorization_cancelled, and -2 gives helper_still_running. Only codes 9 and 10 give a known
    // inspected count of 0.
    void resultFromHelperExit_data()
    {
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<SystemDns::Result>("expected");

        QTest::newRow("0") << 0 << result("configured", "", -1, -1);
        QTest::newRow("2") << 2 << result("unsupported", "", -1, 0);
        QTest::newRow("3") << 3 << result("failed", "system_dns_inspection_failed", -1, 0);
        QTest::newRow("4") << 4
                           << result("partial_failure",
                                  "apply_failed_rollback_incomplete_or_external_change", -1, -1);
        QTest::newRow("5 not root")
            << 5 << result("app_dns_fallback", "authorization_cancelled", -1, 0);
        QTest::newRow("6") << 6 << result("app_dns_fallback", "helper_already_running", -1, -1);
        QTest::newRow("7") << 7
                           << result("failed", "apply_failed_previous_settings_restored", -1, 0);
        QTest::newRow("8") << 8 << result("already_configured", "", -1, 0);
        QTest::newRow("9") << 9 << result("no_active_adapter", "", 0, 0);
        QTest::newRow("10") << 10
                            << result("app_dns_fallback", "configured_resolvers_unreachable", 0, 0);
        QTest::newRow("126 pkexec dismissed")
            << 126 << result("app_dns_fallback", "authorization_cancelled", -1, 0);
        QTest::newRow("-2 still running")
            << -2 << result("app_dns_fallback", "helper_still_running", -1, -1);
        QTest::newRow("1") << 1 << result("app_dns_fallback", "helper_failed", -1, -1);
        QTest::newRow("127 not executed")
            << 127 << result("app_dns_fallback", "helper_failed", -1, -1);
        QTest::newRow("-1 signal or no start")
            << -1 << result("app_dns_fallback", "helper_failed", -1, -1);
    }

    void resultFromHelperExit()
    {
        QFETCH(int, exitCode);
        QFETCH(SystemDns::Result, expected);

        const SystemDns::Result r = SystemDns::resultFromHelperExit(exitCode);
        QCOMPARE(r.status, expected.status);
        QCOMPARE(r.reason, expected.reason);
        QCOMPARE(r.inspected, expected.inspected);
        QCOMPARE(r.changed, expected.changed);
        // Checked against false rather than the row's value, because no exit code alone can yield
        // needsConfiguration.
        QCOMPARE(r.needsConfiguration, false);
    }

    // The helper's own exit code for each outcome, and that the client reads
    // it back as the same outcome.
    void helperExitCode_data()
    {
        QTest::addColumn<SystemDns::Result>("outcome");
        QTest::addColumn<int>("exitCode");

        QTest::newRow("configured") << result("configured", "", 2, 2) << 0;
        QTest::newRow("already") << result("already_configured", "", 1, 0) << 8;
        QTest::newRow("none") << result("no_active_adapter", "", 0, 0) << 9;
        QTest::newRow("unsupported")
            << result("unsupported", "networkmanager_unavailable", 0, 0) << 2;
        QTest::newRow("unreachable")
            << result("app_dns_fallback", "configured_resolvers_unreachable", 0, 0) << 10;
        QTest::newRow("partial") << result(
            "partial_failure", "apply_failed_rollback_incomplete_or_external_change", 2, 1, true)
                                 << 4;
        QTest::newRow("restored") << result("failed", "apply_failed_previous_settings_restored", 2,
            0, true) << 7;
        QTest::newRow("inspection invalid")
            << result("failed", "networkmanager_inspection_invalid", 0, 0) << 3;
    }

    void helperExitCode()
    {
        QFETCH(SystemDns::Result, outcome);
        QFETCH(int, exitCode);

        // The Result-to-code direction must give the row's exit code for this outcome.
        QCOMPARE(SystemDns::helperExitCode(outcome), exitCode);
        // Only the status survives the round trip. For example, unsupported with
        // networkmanager_unavailable maps to 2, which reads back as unsupported with an empty
        // reason. The inspection-invalid row returns as system_dns_inspection_failed. So reason
        // and counts are not compared.
        QCOMPARE(SystemDns::resultFromHelperExit(exitCode).status, outcome.status);
    }

    // The columns mirror the parameters of startupSystemDnsEvent. The two write flags decide
    // whether the helperExit and preInspected keys appear at all. So the still-running row passes
    // -2 yet expects no helperExit key.
    void startupEvent_data()
    {
        QTest::addColumn<SystemDns::Result>("outcome");
        QTest::addColumn<int>("helperExit");
        QTest::addColumn<bool>("writeHelperExit");
        QTest::addColumn<int>("preInspected");
        QTest::addColumn<bool>("writePreInspected");
        QTest::addColumn<QByteArray>("expected");

        QTest::newRow("no helper needed")
            << result("already_configured", "", 2, 0) << 0 << false << 0 << false
            << QByteArray(R"({"event":"startup_system_dns","outcome":"already_configured",)"
                          R"("detail":"","inspected":2,"changed":0})");
        QTest::newRow("no networkmanager")
            << result("unsupported", "networkmanager_unavailable", 0, 0) << 0 << false << 0 << false
            << QByteArray(R"({"event":"startup_system_dns","outcome":"unsupported",)"
                          R"("detail":"networkmanager_unavailable","inspected":0,"changed":0})");
        // Exit 0 leaves both counts unknown, so they are written as null. Both flags are set, so
        // helperExit 0 and preInspected 3 are added.
        QTest::newRow("successful helper")
            << SystemDns::resultFromHelperExit(0) << 0 << true << 3 << true
            << QByteArray(R"({"event":"startup_system_dns","outcome":"configured","detail":"",)"
                          R"("inspected":null,"changed":null,"helperExit":0,"preInspected":3})");
        QTest::newRow("helper still running")
            << SystemDns::resultFromHelperExit(-2) << -2 << false << 1 << true
            << QByteArray(R"({"event":"startup_system_dns","outcome":"app_dns_fallback",)"
                          R"("detail":"helper_still_running","inspected":null,"changed":null,)"
                          R"("preInspected":1})");
        // Exit 126 knows that nothing changed, so changed is 0 while inspected stays null.
        QTest::newRow("pkexec dismissed")
            << SystemDns::resultFromHelperExit(126) << 126 << true << 1 << true
            << QByteArray(R"({"event":"startup_system_dns","outcome":"app_dns_fallback",)"
                          R"("detail":"authorization_cancelled","inspected":null,"changed":0,)"
                          R"("helperExit":126,"preInspected":1})");
    }

    void startupEvent()
    {
        QFETCH(SystemDns::Result, outcome);
        QFETCH(int, helperExit);
        QFETCH(bool, writeHelperExit);
        QFETCH(int, preInspected);
        QFETCH(bool, writePreInspected);
        QFETCH(QByteArray, expected);

        const QByteArray event = startupSystemDnsEvent(
            outcome, helperExit, writeHelperExit, preInspected, writePreInspected);
        // The event must be single-line compact JSON, with no newline and no space after a colon,
        // so one log line holds exactly one event.
        QVERIFY2(!event.contains('\n') && !event.contains(": "), event.constData());
        QCOMPARE(json(event), json(expected));

        // Created before logging so it sees the call below. The log output must be this same event
        // text behind the DNS prefix, as one info message.
        const QtMessageCapture capture;
        logStartupSystemDns(outcome, helperExit, writeHelperExit, preInspected, writePreInspected);
        QCOMPARE(dnsMessages(capture),
            QStringList {QStringLiteral("[Network][DNS]: ") + QString::fromUtf8(event)});
    }

    // Only a command line of exactly the one option is helper mode.
    void helperCommandLine_data()
    {
        QTest::addColumn<QByteArrayList>("arguments");
        QTest::addColumn<bool>("helper");

        QTest::newRow("the option alone")
            << QByteArrayList {"korvanta", "--configure-system-dns"} << true;
        QTest::newRow("no arguments") << QByteArrayList {"korvanta"} << false;
        // Any extra argument, before or after the option, means a normal start.
        QTest::newRow("another argument after it")
            << QByteArrayList {"korvanta", "--configure-system-dns", "--tun-enabled"} << false;
        QTest::newRow("after another argument")
            << QByteArrayList {"korvanta", "--tun-enabled", "--configure-system-dns"} << false;
        // An option with an attached value is not the bare option.
        QTest::newRow("with a value")
            << QByteArrayList {"korvanta", "--configure-system-dns=1"} << false;
    }

    void helperCommandLine()
    {
        QFETCH(QByteArrayList, arguments);
        QFETCH(bool, helper);

        // Builds a null-terminated argv as main receives it. The pointers point into the
        // QByteArrays in arguments, so that list must outlive the call.
        std::vector<char *> argv;
        for (QByteArray &argument : arguments)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        QCOMPARE(isSystemDnsHelperCommandLine(int(arguments.size()), argv.data()), helper);
    }

    void inspectAsyncDeliversOnTheContextThread()
    {
        QObject context;
        std::atomic<QThread *> executorThread {nullptr};
        // Records which thread runs it, and returns exit 0 only when a cancel pointer was passed
        // in.
        const auto executor = [&executorThread](
                                  const SystemDns::Command &, const std::atomic_bool *cancel) {
            executorThread.store(QThread::currentThread());
            SystemDns::CommandResult r;
            r.exitCode = cancel ? 0 : -1; // the run's cancel flag must be handed in
            return r;
        };
        int calls = 0;
        QThread *callbackThread = nullptr;
        SystemDns::Result got;
        SystemDns::inspectAsync(
            SystemDns::Platform::Linux, executor, &context, [&](const SystemDns::Result &r) {
                ++calls;
                callbackThread = QThread::currentThread();
                got = r;
            });
        // Nothing is delivered synchronously. The count is still 0 right after inspectAsync
        // returns.
        QCOMPARE(calls, 0);
        // QTRY_COMPARE spins the event loop, which lets the queued result reach the callback.
        QTRY_COMPARE(calls, 1);
        QCOMPARE(callbackThread, QThread::currentThread());
        // The command must have run on another thread, while the callback ran on the thread that
        // owns context.
        QVERIFY(executorThread.load() && executorThread.load() != QThread::currentThread());
        // An empty listing from a command that was given the flag.
        QCOMPARE(got.status, QStringLiteral("no_active_adapter"));
        // A further wait shows that the result is not delivered a second time.
        QTest::qWait(50);
        QCOMPARE(calls, 1);
    }

    // Destroying the context cancels the running command and waits for the
    // worker; the callback never runs.
    void inspectAsyncContextDestroyed()
    {
        BlockingExecutor blocking;
        auto context = std::make_unique<QObject>();
        bool called = false;
        SystemDns::inspectAsync(SystemDns::Platform::Linux, blocking.executor(), context.get(),
            [&called](const SystemDns::Result &) { called = true; });
        QTRY_VERIFY(blocking.running->load());
        // reset must set the cancel flag and join the worker before it returns, because sawCancel
        // is read at once with no retry.
        context.reset();
        QVERIFY(blocking.sawCancel->load());
        // Gives any stray queued callback time to arrive before called is checked.
        QTest::qWait(50);
        QVERIFY(!called);
    }

    // Quitting the application must cancel a listing that is still running, and the callback must
    // never run even though context is still alive.
    void inspectAsyncApplicationQuit()
    {
        BlockingExecutor blocking;
        QObject context;
        bool called = false;
        SystemDns::inspectAsync(SystemDns::Platform::Linux, blocking.executor(), &context,
            [&called](const SystemDns::Result &) { called = true; });
        QTRY_VERIFY(blocking.running->load());
        // The quit is queued so that exec() starts its loop and then returns almost at once.
        QTimer::singleShot(0, QCoreApplication::instance(), &QCoreApplication::quit);
        QCoreApplication::exec();
        // Read right after exec returns, so the cancellation must take place during the quit, not
        // later.
        QVERIFY(blocking.sawCancel->load());
        QTest::qWait(50);
        QVERIFY(!called);
    }

    void monitorHelperAsync_data()
    {
        QTest::addColumn<int>("behaviour"); // 0 returns, 1 throws, 2 outlives the limit
        QTest::addColumn<int>("limitMs");
        QTest::addColumn<int>("expected");

        // A normal return passes 7 through. An exception becomes -1. Running past limitMs reports
        // -2, even though the operation later returns 7.
        QTest::newRow("exit code") << 0 << 10000 << 7;
        QTest::newRow("exception") << 1 << 10000 << -1;
        // A 300 ms limit against a 150 ms sleep followed by an open-ended wait, so the limit is
        // what ends this run.
        QTest::newRow("limit passed") << 2 << 300 << -2;
    }

    void monitorHelperAsync()
    {
        QFETCH(int, behaviour);
        QFETCH(int, limitMs);
        QFETCH(int, expected);

        // Lets the over-limit operation finish once the result has been checked. It is shared so
        // the lambda's copy outlives this frame.
        const auto release = std::make_shared<std::atomic_bool>(false);
        const SystemDns::HelperOperation operation = [behaviour, release](
                                                         const std::atomic_bool &) -> int {
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
            if (behaviour == 1)
                throw std::runtime_error("launch failed");
            while (behaviour == 2 && !release->load())
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            return 7;
        };
        QObject context;
        QList<int> codes;
        SystemDns::monitorHelperAsync(
            &context, operation, [&codes](int code) { codes.append(code); }, limitMs);
        // Allows up to 15 seconds. Whichever way the operation ends, exactly one code must arrive.
        QTRY_COMPARE_WITH_TIMEOUT(codes.size(), 1, 15000);
        QCOMPARE(codes.first(), expected);
        // Releasing the late operation must not produce a second callback when its 7 finally comes
        // back.
        release->store(true);
        QTest::qWait(250);
        QCOMPARE(codes.size(), 1);
        // Whatever monitorHelperAsync parented to context must be gone once the result is
        // delivered.
        QCOMPARE(context.children().size(), 0);
    }

    void monitorHelperAsyncContextDestroyed()
    {
        const auto sawCancel = std::make_shared<std::atomic_bool>(false);
        const auto started = std::make_shared<std::atomic_bool>(false);
        const SystemDns::HelperOperation operation = [sawCancel, started](
                                                         const std::atomic_bool &cancelled) {
            started->store(true);
            // Polls every 5 ms for at most 1000 rounds, about 5 seconds, so a run that is never
            // cancelled still ends.
            for (int i = 0; i < 1000 && !cancelled.load(); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            sawCancel->store(cancelled.load());
            return 0;
        };
        auto context = std::make_unique<QObject>();
        bool called = false;
        SystemDns::monitorHelperAsync(
            context.get(), operation, [&called](int) { called = true; }, 10000);
        QTRY_VERIFY(started->load());
        context.reset();
        // Unlike the inspectAsync case, the cancel flag only has to be seen eventually, so it is
        // polled with QTRY.
        QTRY_VERIFY(sawCancel->load());
        QTest::qWait(250);
        QVERIFY(!called);
    }

    // The start-up check against a machine without nmcli: one event, no
    // helper, and a second call does nothing.
    void configureOnStartupRunsOnce()
    {
        QTemporaryDir tools;
        QVERIFY(tools.isValid());
        // An empty directory as the only tool location means nmcli cannot be found, so no helper
        // can start.
        qputenv("KORVANTA_TEST_SYSTEM_DNS_TOOL_DIRS", QFile::encodeName(tools.path()));
        const QtMessageCapture capture;
        QObject context;
        SystemDns::configureOnStartup(&context);
        // The second call on the same context must add no second event.
        SystemDns::configureOnStartup(&context);
        QTRY_COMPARE(dnsMessages(capture).size(), 1);
        // Waits longer so that a late second event would still be caught by the count below.
        QTest::qWait(300);
        // Cleared before the remaining checks, which return early if they fail.
        qunsetenv("KORVANTA_TEST_SYSTEM_DNS_TOOL_DIRS");

        const QStringList messages = dnsMessages(capture);
        QCOMPARE(messages.size(), 1);
        const QString prefix = QStringLiteral("[Network][DNS]: ");
        QVERIFY(messages.first().startsWith(prefix));
        // With the prefix stripped, the rest must equal the event. The counts are 0 rather than
        // null because no helper ran.
        QCOMPARE(json(messages.first().mid(prefix.size()).toUtf8()),
            json(R"({"event":"startup_system_dns","outcome":"unsupported",)"
                 R"("detail":"networkmanager_unavailable","inspected":0,"changed":0})"));
    }
};

// Runs the slots in a QCoreApplication, whose event loop the asynchronous and quit tests need.
QTEST_GUILESS_MAIN(TestSystemDnsStartup)
#include "tst_systemdnsstartup.moc"
