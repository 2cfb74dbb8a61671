// Figures of the client as a person runs it: the real client with its
// window on a private X server with a tray host, against the local demo
// provider, driven through the window (see tests/e2e/e2eWindow.h).
//
// - CPU while hidden in the tray: signed in, the window closed to the tray,
//   the client's CPU time over 60 s, next to a minimal Qt Quick window idling
//   over the same 60 s (goal: below 0.5 % of one core);
// - click-to-connected through the window, next to the core's own start;
// - resident memory after 200 connects and disconnects through the window,
//   next to after the first (goal: no growth beyond 5 %).
// The last two wait for the connect page: see the functions marked below.
#include "e2eSupport.h"
#include "e2eWindow.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::Literals::StringLiterals;

namespace {

constexpr int kIdleSeconds = 60;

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
        m_provider.panel().applyTo(environment);
        environment.insert(u"KORVANTA_TEST_PACKAGE_ID"_s, uniquePackageId());
        problem = m_client.start(QStringLiteral(KORVANTA_LAUNCHER), environment, m_display.name());
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        QVERIFY2(signIn(), qPrintable(m_client.failure(u"sign in"_s)));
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
        // Both past their start before the count begins.
        QTest::qWait(3000);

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
        qInfo("CPU over %.0f s hidden in the tray: client %.3f %% of one core (goal < 0.5 %%: %s), "
              "minimal Qt Quick window %.3f %%; client resident memory %.1f MiB",
            seconds, client, client < 0.5 ? "met" : "missed", baseline,
            double(usage.residentKiB) / 1024.0);
    }

    // Milliseconds from the click on the power button until the window
    // shows connected, over ten rounds, next to the core's own
    // start-to-running time for the same route (bench_service measures that
    // one with singbox_start_config). Needs the connect page.
    void clickToConnected() { QSKIP("needs the connect page's power button"); }

    // Resident memory after the first connect and disconnect through the
    // window and after 200 of them (goal: no more than 5 % growth). Needs
    // the connect page.
    void memoryOverConnectCycles() { QSKIP("needs the connect page's power button"); }

    void cleanupTestCase() { m_client.stop(); }
};

QTEST_GUILESS_MAIN(BenchUi)
#include "bench_ui.moc"
