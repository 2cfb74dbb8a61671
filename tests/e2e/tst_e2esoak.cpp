// The soak run: 200 connect/disconnect cycles of the client's back end in
// local-proxy mode with a download through the mixed port in each, against a
// real sing-box peer. Reports the failures (there must be none), and the
// driver's open descriptors and resident memory at the start and the end.
// Takes a few minutes: label "soak", not part of the default test run.
// KORVANTA_SOAK_CYCLES sets another number of cycles.
#include "e2eHttp.h"
#include "e2eSupport.h"
#include "singBoxPeer.h"

#include <QJsonArray>
#include <QTest>

using namespace Qt::Literals::StringLiterals;

class TestE2eSoak : public QObject {
    Q_OBJECT

private slots:
    void connectDisconnectCycles()
    {
        const int cycles = qEnvironmentVariableIsSet("KORVANTA_SOAK_CYCLES")
            ? qEnvironmentVariableIntValue("KORVANTA_SOAK_CYCLES")
            : 200;
        SingBoxPeer peer;
        QString error;
        QVERIFY2(peer.start(SingBoxPeer::Protocol::Shadowsocks, &error), qPrintable(error));
        FileServerProcess files;
        const quint16 filePort = freeLoopbackPort();
        QVERIFY(files.start(u"127.0.0.1"_s, filePort));
        const QString tag = u"Soak VIP 1"_s;
        PanelProcess panel;
        QVERIFY2(panel.start(e2eScenario({peer.shareLink(tag)}, {tag})), qPrintable(panel.errorText()));
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        panel.applyTo(environment);
        environment.insert(u"KORVANTA_TEST_PACKAGE_ID"_s, uniquePackageId());

        DriverProcess driver;
        QVERIFY(driver.start(environment));
        driver.send(u"login ann@example.com e2e-password"_s);
        QVERIFY(driver.waitFor(u"login"_s).value(u"ok"_s).toBool());
        const QString url =
            driver.waitFor(u"fetched"_s).value(u"subscriptions"_s).toArray().at(0).toString();
        QVERIFY(!url.isEmpty());

        QStringList failures;
        ProcessUsage atStart;
        for (int cycle = 0; cycle < cycles; ++cycle) {
            // The route is selected again after every stop, as the connect
            // page does.
            driver.send(u"select "_s + url);
            if (!driver.waitFor(u"selected"_s).value(u"ok"_s).toBool()) {
                failures << u"cycle %1: no route"_s.arg(cycle);
                continue;
            }
            driver.send(u"connect"_s);
            QJsonObject connected;
            const QString problem = driver.waitForConnected(&connected);
            if (!problem.isEmpty()) {
                failures << u"cycle %1: %2"_s.arg(cycle).arg(problem);
                continue;
            }
            QString failure;
            if (!downloadThroughProxy(quint16(connected.value(u"mixedPort"_s).toInt()),
                    u"localhost"_s, filePort, 256 * 1024 + cycle, &failure))
                failures << u"cycle %1: download: %2"_s.arg(cycle).arg(failure);
            driver.send(u"disconnect"_s);
            if (driver.waitFor(u"disconnected"_s).isEmpty())
                failures << u"cycle %1: no disconnect"_s.arg(cycle);
            // The first cycle has loaded everything a connection needs.
            if (cycle == 0)
                atStart = processUsage(driver.pid());
        }
        const ProcessUsage atEnd = processUsage(driver.pid());
        qInfo("soak: %d cycles, %lld failures; descriptors %d -> %d; resident memory %lld KiB -> %lld KiB",
            cycles, qint64(failures.size()), atStart.descriptors, atEnd.descriptors,
            atStart.residentKiB, atEnd.residentKiB);
        QVERIFY2(failures.isEmpty(), qPrintable(failures.mid(0, 10).join(u'\n')));
        driver.send(u"quit"_s);
        QCOMPARE(driver.waitForExit(), 0);
    }
};

QTEST_GUILESS_MAIN(TestE2eSoak)
#include "tst_e2esoak.moc"
