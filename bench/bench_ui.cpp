// Figures of the client as a person runs it: the real client with its
// window on a private X server with a tray host, against the local demo
// provider, driven through the window (see tests/e2e/e2eWindow.h).
//
// - click-to-connected through the window: from the click on the power
//   button until the window shows connected, next to the core's own
//   start-to-running time for the same subscription started in this process
//   (see coreBaseline.h), the two alternating;
// - resident memory after 200 connects and disconnects through the window,
//   next to after the first (goal: no growth beyond 5 %);
// - CPU while hidden in the tray: signed in, the window closed to the tray,
//   the client's CPU time over 60 s, next to a minimal Qt Quick window idling
//   over the same 60 s (goal: below 0.5 % of one core). Last, as a person
//   who has been connecting leaves the client in the tray.
#include "benchFigures.h"
#include "benchMode.h"
#include "coreBaseline.h"
#include "e2eSupport.h"
#include "e2eWindow.h"

#include "config/shareLink.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <chrono>
#include <vector>

using namespace Qt::Literals::StringLiterals;

using BenchFigures::median;
using BenchFigures::perRound;

namespace {

const int kIdleSeconds = BenchMode::either(60, 1);
const int kConnectRounds = BenchMode::rounds(30);
const int kMemoryCycles = BenchMode::either(200, 2);
// Both processes past their start before the CPU count begins.
const int kIdleSettleMs = BenchMode::either(3000, 500);
constexpr int kConnectWaitMs = 60000;
// Connects the client reports as failed during the memory cycles, before
// the benchmark gives up.
constexpr int kMaxFailedConnects = 5;
// How long a connect may take before the window is looked at for the
// failure message, and again after each such time.
constexpr int kFailureLookMs = 1000;

double residentMiB(qint64 pid)
{
    return double(processUsage(pid).residentKiB) / 1024.0;
}

// The core process the client started or was handed (its child named
// korvanta-core), or 0.
qint64 coreProcessOf(qint64 clientPid)
{
    const QStringList entries = QDir(u"/proc"_s).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        bool numeric = false;
        const qint64 pid = entry.toLongLong(&numeric);
        if (!numeric)
            continue;
        QFile status(u"/proc/%1/status"_s.arg(pid));
        if (!status.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = status.readAll();
        if (text.startsWith("Name:\tkorvanta-core\n")
            && text.contains("\nPPid:\t" + QByteArray::number(clientPid) + '\n'))
            return pid;
    }
    return 0;
}

// User and system CPU time of a process so far, in seconds.
double cpuSeconds(qint64 pid)
{
    const qint64 milliseconds = processUsage(pid).cpuMs;
    return milliseconds < 0 ? -1 : double(milliseconds) / 1000.0;
}

} // namespace

class BenchUi : public QObject {
    Q_OBJECT

    VirtualDisplay m_display;
    DemoProvider m_provider;
    ClientWindow m_client;
    QTemporaryDir m_home;

    bool signIn()
    {
        return m_client.waitProperty(u"startupLoadingOverlay"_s, u"active"_s, false, 60000)
            && m_client.typeInto(u"loginView/emailField"_s, u"ann@example.com"_s, u"loginScroll"_s)
            && m_client.typeInto(u"loginView/passwordField"_s, u"e2e-password"_s, u"loginScroll"_s)
            && m_client.click(u"loginView/loginButton"_s, u"loginScroll"_s)
            && m_client.waitShown(u"headerTitle_0"_s);
    }

    // The connect page loaded and its power button idle ("Click Connect"),
    // as a person sees it before a click.
    bool waitIdle()
    {
        return m_client.waitProperty(u"subscriptionsLoadingOverlay"_s, u"active"_s, false, kConnectWaitMs)
            && m_client.waitProperty(u"powerHero"_s, u"statusText"_s, m_idleText, kConnectWaitMs);
    }

    // Milliseconds from the click until the power button shows connected;
    // -1 when the window said that the connection failed or nothing came
    // (see m_client.failure()). The probe tells the moment the button's
    // property changes, on a watch set up before the click: asking the
    // window over and over instead would take its main thread from the
    // connect being timed, and see the change only at the next question.
    double clickAndWaitConnected()
    {
        const auto connected = m_client.watchProperty(u"powerHero"_s, u"displayedConnected"_s, true);
        if (!connected || !m_client.click(u"powerButton"_s))
            return -1;
        const auto clicked = m_client.lastInputSent();
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < kConnectWaitMs && m_client.running()) {
            if (connected->wait(kFailureLookMs)) {
                const std::chrono::duration<double, std::milli> elapsed =
                    connected->matchedAt() - clicked;
                return elapsed.count();
            }
            if (m_client.waitShown(u"messageDialog"_s, 0))
                return -1;
        }
        return -1;
    }

    // A click on the connected power button, until it is idle again.
    bool disconnect() { return m_client.click(u"powerButton"_s) && waitIdle(); }

    // One connect and disconnect through the window. A connect the client
    // reports as failed is counted, its message closed as a person closes
    // it, and the cycle tried again.
    bool connectCycle()
    {
        for (;;) {
            if (!waitIdle())
                return false;
            if (clickAndWaitConnected() >= 0)
                return disconnect();
            if (!m_client.waitShown(u"messageDialog"_s, 0) || ++m_failedConnects > kMaxFailedConnects
                || !m_client.click(u"messageOkButton"_s) || !m_client.waitHidden(u"messageDialog"_s))
                return false;
        }
    }

    QString m_idleText;
    int m_failedConnects = 0;

private slots:
    void initTestCase()
    {
        QString problem = m_display.start();
        if (problem.isEmpty())
            problem = m_display.startTrayHost();
        if (!problem.isEmpty())
            QSKIP(qPrintable(u"no virtual desktop: "_s + problem));
        problem = m_provider.start();
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        QProcessEnvironment environment =
            clientEnvironment(QProcessEnvironment::systemEnvironment(), m_home.path());
        chooseLocalProxyMode(m_home.path());
        m_provider.panel().applyTo(environment);
        environment.insert(u"KORVANTA_TEST_PACKAGE_ID"_s, uniquePackageId());
        problem = m_client.start(QStringLiteral(KORVANTA_LAUNCHER), environment, m_display.name());
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        QVERIFY2(signIn(), qPrintable(m_client.failure(u"sign in"_s)));
        m_client.setQuickClicks(true);
        m_idleText = m_client.text(u"tap_connect"_s);
        QVERIFY(!m_idleText.isEmpty());
    }

    // Milliseconds from the click on the power button until the window
    // shows connected, over kConnectRounds rounds, each next to the core's
    // own start-to-running time with the same subscription's routes.
    void clickToConnected()
    {
        QJsonArray outbounds;
        QStringList tags;
        const QStringList routes = DemoProvider::routeNames();
        for (int i = 0; i < routes.size(); ++i) {
            const QString link = m_provider.peer(i).shareLink(routes.at(i));
            parseShareLink(shareLinkUrl(link), outbounds, tags, link.section(u"://"_s, 0, 0));
        }
        QCOMPARE(tags.size(), routes.size());

        std::vector<double> window, coreStart, coreBaseline;
        for (int round = 0; round < kConnectRounds; ++round) {
            const CoreTimes core = coreStartAndSelect(outbounds, tags, false);
            QVERIFY2(core.startMs >= 0 && core.selectMs >= 0, "the core alone did not start");
            coreStart.push_back(core.startMs);
            coreBaseline.push_back(core.startMs + core.selectMs);

            QVERIFY2(waitIdle(), qPrintable(m_client.failure(u"the idle power button"_s)));
            const double ms = clickAndWaitConnected();
            QVERIFY2(ms >= 0, qPrintable(m_client.failure(u"connected"_s)));
            window.push_back(ms);
            QVERIFY2(disconnect(), qPrintable(m_client.failure(u"disconnect"_s)));
        }
        const double windowMs = median(window);
        const double baselineMs = median(coreBaseline);
        // Each round's click and core start come back to back; see
        // bench_service for why the medians of their ratios and of their
        // differences are the steadier figures.
        const std::vector<double> ratios = perRound(window, coreBaseline, false);
        const std::vector<double> differences = perRound(window, coreBaseline, true);
        qInfo("click to connected through the window, median of %d rounds: %.1f ms "
              "(first %.1f, min %.1f, max %.1f); the core alone: start to running %.1f ms, "
              "with one route selection %.1f ms; window / core %.2fx, median of the rounds' own "
              "ratios %.2fx; the window adds %.1f ms (median of the rounds' own differences)",
            kConnectRounds, windowMs, window.front(), *std::min_element(window.begin(), window.end()),
            *std::max_element(window.begin(), window.end()), median(coreStart), baselineMs,
            baselineMs > 0 ? windowMs / baselineMs : 0.0, median(ratios), median(differences));
    }

    // Resident memory after the first connect and disconnect through the
    // window and after kMemoryCycles of them (goal: no more than 5 % growth),
    // with the figures in between to show a trend.
    void memoryOverConnectCycles()
    {
        QVERIFY2(connectCycle(), qPrintable(m_client.failure(u"first cycle"_s)));
        const double first = residentMiB(m_client.pid());
        QVERIFY(first > 0);
        QStringList trend;
        for (int cycle = 2; cycle <= kMemoryCycles; ++cycle) {
            QVERIFY2(connectCycle(), qPrintable(m_client.failure(u"cycle %1"_s.arg(cycle))));
            if (cycle % 50 == 0)
                trend << u"%1: %2"_s.arg(cycle).arg(residentMiB(m_client.pid()), 0, 'f', 1);
        }
        const double last = residentMiB(m_client.pid());
        const double growth = (last / first - 1) * 100;
        qInfo("resident memory after 1 connect and disconnect: %.1f MiB; after %d: %.1f MiB "
              "(%+.1f %%, goal <= 5 %%: %s); by cycle: %s; connects that failed and were "
              "tried again: %d",
            first, kMemoryCycles, last, growth, growth <= 5 ? "met" : "missed",
            qPrintable(trend.join(u", "_s)), m_failedConnects);
    }

    void cpuWhileHiddenInTheTray()
    {
        // Closing the window asks once what closing should do.
        QVERIFY2(m_client.closeWindow(), qPrintable(m_client.problem()));
        QVERIFY2(m_client.click(u"minimizeToTrayOption"_s), qPrintable(m_client.failure(u"tray"_s)));
        QVERIFY2(m_client.click(u"closeChoiceOkButton"_s), qPrintable(m_client.failure(u"OK"_s)));
        QTRY_VERIFY_WITH_TIMEOUT(!m_client.window().value(u"visible"_s).toBool(), 10000);

        QProcess minimal;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"DISPLAY"_s, m_display.name());
        environment.insert(u"QT_QPA_PLATFORM"_s, u"xcb"_s);
        minimal.setProcessEnvironment(environment);
        minimal.start(QStringLiteral(KORVANTA_MINIMAL_WINDOW), {});
        QVERIFY(minimal.waitForStarted());
        QTest::qWait(kIdleSettleMs);

        const double clientStart = cpuSeconds(m_client.pid());
        const double minimalStart = cpuSeconds(minimal.processId());
        QElapsedTimer clock;
        clock.start();
        QTest::qWait(kIdleSeconds * 1000);
        const double seconds = double(clock.nsecsElapsed()) / 1e9;
        const double client = (cpuSeconds(m_client.pid()) - clientStart) / seconds * 100;
        const double baseline = (cpuSeconds(minimal.processId()) - minimalStart) / seconds * 100;
        minimal.terminate();
        minimal.waitForFinished();
        QVERIFY(clientStart >= 0 && minimalStart >= 0);
        const ProcessUsage usage = processUsage(m_client.pid());
        const qint64 core = coreProcessOf(m_client.pid());
        const double coreMiB = core > 0 ? residentMiB(core) : 0.0;
        qInfo("CPU over %.0f s hidden in the tray: client %.3f %% of one core (goal < 0.5 %%: %s), "
              "minimal Qt Quick window %.3f %%; client resident memory %.1f MiB, core process "
              "%.1f MiB, together %.1f MiB",
            seconds, client, client < 0.5 ? "met" : "missed", baseline,
            double(usage.residentKiB) / 1024.0, coreMiB,
            double(usage.residentKiB) / 1024.0 + coreMiB);
    }

    void cleanupTestCase() { m_client.stop(); }
};

QTEST_GUILESS_MAIN(BenchUi)
#include "bench_ui.moc"
