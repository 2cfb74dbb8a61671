/*
 * Runs TrayHandler against a real system tray. main starts a virtual X server and a tray host
 * through TrayDesktop, points the Qt platform at them, and only then creates the QApplication, so
 * the xcb connection goes to that display. When either tool is missing or fails to start,
 * g_missing holds the reason, the platform falls back to offscreen and initTestCase skips the
 * whole class. The single test inspects the icon, its menu entries and the close-behaviour
 * choices, then drives the menu and icon activation and checks signals and stored settings.
 * TrayDesktop's destructor stops both processes once the test run has returned.
 */
#include "appSettings.h"
#include "trayHandler.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QSystemTrayIcon>
#include <QTest>

#include <memory>

namespace {

// A private X display with a system tray host from Debian (trayer), started
// before the application object so that Qt connects to it.
class TrayDesktop {
public:
    // Returns false with m_missing set only when a tool is absent. A failed start or a timeout
    // returns false with m_missing empty, and main supplies its own message for that case. On
    // success, DISPLAY and the xcb platform are set in this process's environment.
    bool start()
    {
        const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
        const QString trayer = QStandardPaths::findExecutable(QStringLiteral("trayer"));
        if (xvfb.isEmpty() || trayer.isEmpty()) {
            m_missing = QStringLiteral("Xvfb and trayer are needed (packages xvfb, trayer)");
            return false;
        }
        // -displayfd picks a free display and reports its number.
        m_server.start(xvfb,
            {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                QStringLiteral("0"), QStringLiteral("1280x800x24"), QStringLiteral("-nolisten"),
                QStringLiteral("tcp")});
        // Xvfb writes the display number to stdout (fd 1) once it accepts connections; up to 15 s
        // is allowed for that line.
        if (!m_server.waitForStarted() || !m_server.waitForReadyRead(15000))
            return false;
        // A reported "3\n", for example, becomes ":3".
        const QByteArray display = ':' + m_server.readLine().trimmed();
        qputenv("DISPLAY", display);
        qputenv("QT_QPA_PLATFORM", "xcb");
        // The environment is read after qputenv, so trayer inherits the new DISPLAY and connects
        // to the same server.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        m_host.setProcessEnvironment(environment);
        m_host.start(trayer,
            {QStringLiteral("--edge"), QStringLiteral("top"), QStringLiteral("--align"),
                QStringLiteral("right"), QStringLiteral("--height"), QStringLiteral("24"),
                QStringLiteral("--widthtype"), QStringLiteral("request")});
        // Only the launch of trayer is awaited, not its registration as tray owner; initTestCase
        // polls for the tray instead.
        return m_host.waitForStarted();
    }

    ~TrayDesktop()
    {
        // The tray host is stopped first, while its X server is still up. Any process still
        // running 3 s after terminate is killed and then waited for again.
        for (QProcess *process : {&m_host, &m_server}) {
            if (process->state() != QProcess::NotRunning) {
                process->terminate();
                if (!process->waitForFinished(3000))
                    process->kill();
                process->waitForFinished(3000);
            }
        }
    }

    QString missing() const { return m_missing; }

private:
    QProcess m_server;
    QProcess m_host;
    QString m_missing;
};

// Set in main before the application object exists and read by initTestCase; an empty value means
// the tray desktop is running.
QString g_missing;

} // namespace

// One pass over the tray icon with a real tray host: the icon is embedded,
// the menu carries the texts and check marks, and its entries act.
class TestTrayHost : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // QSKIP in initTestCase skips every test function of the class.
        if (!g_missing.isEmpty())
            QSKIP(qPrintable(g_missing));
        QSettings settings = appSettings();
        settings.clear();
        settings.sync();
        // The tray can become available some time after trayer has started, so availability is
        // polled for up to 10 s.
        QTRY_VERIFY_WITH_TIMEOUT(QSystemTrayIcon::isSystemTrayAvailable(), 10000);
    }

    void iconAndMenu()
    {
        TrayHandler tray(QIcon(QStringLiteral(":/branding/logo.svg")), nullptr);
        QVERIFY(tray.available());
        QVERIFY(tray.trayIcon()->isVisible());
        QCOMPARE(tray.trayIcon()->toolTip(), QStringLiteral("Korvanta VPN"));
        // The host has embedded the icon once it has a place on the screen.
        QTRY_VERIFY_WITH_TIMEOUT(!tray.trayIcon()->geometry().isEmpty(), 10000);

        // The expected order is open entry, close-behaviour submenu, separator, exit entry; the
        // indices below depend on it.
        const QList<QAction *> entries = tray.menu()->actions();
        QCOMPARE(entries.size(), 4);
        QCOMPARE(entries.at(0)->text(), QStringLiteral("Open app"));
        QVERIFY(entries.at(1)->menu());
        QCOMPARE(entries.at(1)->text(), QStringLiteral("Close behavior"));
        QVERIFY(entries.at(2)->isSeparator());
        QCOMPARE(entries.at(3)->text(), QStringLiteral("Exit app"));
        const QList<QAction *> choices = entries.at(1)->menu()->actions();
        QCOMPARE(choices.size(), 3);
        QCOMPARE(choices.at(0)->text(), QStringLiteral("Ask every time"));
        QCOMPARE(choices.at(1)->text(), QStringLiteral("Minimize to tray"));
        QCOMPARE(choices.at(2)->text(), QStringLiteral("Exit app"));
        // Settings were cleared in initTestCase, so the absent value reads as "ask" and the first
        // choice is checked.
        QVERIFY(choices.at(0)->isChecked());

        // The existing QAction objects are updated in place, which is why the entries fetched
        // earlier show the new texts. The exit choice shares the exit_application text, while the
        // ask choice has no key here and keeps its default.
        tray.setMenuTranslations({{QStringLiteral("open_app"), QStringLiteral(u"打开 %1")},
            {QStringLiteral("close_behavior"), QStringLiteral(u"关闭时")},
            {QStringLiteral("exit_application"), QStringLiteral(u"退出")}});
        QCOMPARE(entries.at(0)->text(), QStringLiteral(u"打开 Korvanta VPN"));
        QCOMPARE(entries.at(1)->text(), QStringLiteral(u"关闭时"));
        QCOMPARE(choices.at(2)->text(), QStringLiteral(u"退出"));
        QCOMPARE(entries.at(3)->text(), QStringLiteral(u"退出"));
        QCOMPARE(choices.at(0)->text(), QStringLiteral("Ask every time"));
        // An empty map restores the defaults.
        tray.setMenuTranslations({});
        QCOMPARE(entries.at(0)->text(), QStringLiteral("Open app"));

        // Choosing the tray entry persists it and moves the check mark.
        choices.at(1)->trigger();
        QCOMPARE(tray.closeBehavior(), QStringLiteral("tray"));
        QCOMPARE(appSettings().value(QStringLiteral("Tray/closeBehavior")).toString(),
            QStringLiteral("tray"));
        QVERIFY(choices.at(1)->isChecked());
        QVERIFY(!choices.at(0)->isChecked());
        // Setting the behaviour in code moves the check mark too, not only choosing it from the
        // menu.
        tray.setCloseBehavior(QStringLiteral("exit"));
        QVERIFY(choices.at(2)->isChecked());

        // With a tray, minimising leaves the application running.
        tray.minimizeToTray();
        QVERIFY(!tray.exitRequested());

        QSignalSpy shown(&tray, &TrayHandler::showWindowRequested);
        entries.at(0)->trigger();
        // activated is emitted directly to simulate clicks; together with the open entry, exactly
        // two of the four activation reasons must request the window to reach 3.
        emit tray.trayIcon()->activated(QSystemTrayIcon::Trigger);
        emit tray.trayIcon()->activated(QSystemTrayIcon::DoubleClick);
        emit tray.trayIcon()->activated(QSystemTrayIcon::Context);
        emit tray.trayIcon()->activated(QSystemTrayIcon::MiddleClick);
        QCOMPARE(shown.size(), 3);

        QSignalSpy exiting(&tray, &TrayHandler::exitRequestedChanged);
        // exitRequested was still false after minimizeToTray, so the exit entry causes exactly one
        // change signal.
        entries.at(3)->trigger();
        QVERIFY(tray.exitRequested());
        QCOMPARE(exiting.size(), 1);
    }
};

int main(int argc, char *argv[])
{
    TrayDesktop desktop;
    // An empty missing() means a process failed to start, not that a tool is absent.
    if (!desktop.start())
        g_missing = desktop.missing().isEmpty() ? QStringLiteral("Could not start Xvfb and trayer")
                                                : desktop.missing();
    // Without the X setup, the offscreen platform lets QApplication start anyway so that the skip
    // can be reported.
    if (!g_missing.isEmpty())
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // This must follow the environment changes, because QApplication reads QT_QPA_PLATFORM and
    // DISPLAY when it is constructed.
    QApplication app(argc, argv);
    TestTrayHost test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_trayhost.moc"
