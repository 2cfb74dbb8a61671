// End-to-end figures of the client's back end (korvanta-e2e-driver) with a
// real sing-box peer, each next to a baseline measured in the same run:
//
// - download throughput through the client's mixed port, against the same
//   download through a `sing-box run` client process given the same
//   configuration (built by the client's own builder) and the same peer;
// - TUN-mode throughput (curl inside a client network namespace) against a
//   `sing-box run` process given the same TUN configuration (the client's
//   own builder) in the same namespace, and against the mixed port there;
//   what the TUN device's packet size costs, by the same sing-box run with
//   larger MTUs (root only);
// - click-to-connected in TUN mode against click-to-connected in
//   local-proxy mode (root only);
// - processor time while idle, in per cent of one core over a minute: the
//   back end connected without traffic (local proxy; TUN mode as root). The
//   client hidden in the tray with its window is bench_ui's.
//
// Downloads are made by curl, so that the measuring side costs the same for
// both; the better of three rounds counts.
#include "appConfig.h"
#include "benchMode.h"
#include "config/config.h"
#include "config/shareLink.h"
#include "e2eSupport.h"
#include "singBoxPeer.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QTest>
#include <QUrl>

#include <algorithm>
#include <unistd.h>


using namespace Qt::Literals::StringLiterals;

namespace {

const qint64 kDownloadBytes = BenchMode::either(256LL, 4LL) * 1024 * 1024;
const int kRounds = BenchMode::rounds(3);
const int kIdleMs = BenchMode::either(60000, 1000);
// A connection's last steps may still be finishing when it is made.
const int kConnectedSettleMs = BenchMode::either(5000, 500);
const QString kTag = u"Bench VIP 1"_s;

// Bytes per second of one curl download, or -1.
double curlSpeed(const QStringList &prefix, const QString &url, const QString &proxy = QString())
{
    QStringList command = prefix;
    command << u"curl"_s << u"-sS"_s << u"-o"_s << u"/dev/null"_s << u"--max-time"_s << u"300"_s
            << u"-w"_s << u"%{size_download} %{speed_download}"_s;
    if (!proxy.isEmpty())
        command << u"--proxy"_s << proxy;
    command << url;
    QByteArray output;
    if (runProgram(command, &output, 320000) != 0)
        return -1;
    const QList<QByteArray> fields = output.trimmed().split(' ');
    if (fields.value(0).toLongLong() != kDownloadBytes)
        return -1;
    return fields.value(1).toDouble();
}

QString mbps(double bytesPerSecond)
{
    return QString::number(bytesPerSecond / 1e6, 'f', 1) + u" MB/s"_s;
}

// Processor time of a process over kIdleMs after settleMs, in per cent of
// one core, in all and of its main thread (the event loop, QML and the calls
// into the core); -1 when the process could not be read.
struct IdleShare {
    double all = -1;
    double mainThread = -1;
};

IdleShare idleShare(qint64 pid, int settleMs)
{
    QTest::qWait(settleMs);
    const ProcessUsage before = processUsage(pid);
    QElapsedTimer clock;
    clock.start();
    QTest::qWait(kIdleMs);
    const ProcessUsage after = processUsage(pid);
    const double elapsedMs = double(clock.elapsed());
    IdleShare share;
    if (before.cpuMs >= 0 && after.cpuMs >= 0)
        share.all = 100.0 * double(after.cpuMs - before.cpuMs) / elapsedMs;
    if (before.mainThreadCpuMs >= 0 && after.mainThreadCpuMs >= 0)
        share.mainThread = 100.0 * double(after.mainThreadCpuMs - before.mainThreadCpuMs) / elapsedMs;
    return share;
}


} // namespace

class BenchE2e : public QObject {
    Q_OBJECT

    // The environment of one run of the back end or the client against the
    // panel, with single-instance files of its own.
    static QProcessEnvironment environmentFor(const PanelProcess &panel)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        panel.applyTo(environment);
        environment.insert(u"KORVANTA_TEST_PACKAGE_ID"_s, uniquePackageId());
        return environment;
    }

    QString signIn(DriverProcess &driver, const QProcessEnvironment &environment,
        const QStringList &prefix = {})
    {
        if (!driver.start(environment, {}, prefix))
            return {};
        driver.send(u"login ann@example.com e2e-password"_s);
        if (!driver.waitFor(u"login"_s).value(u"ok"_s).toBool())
            return {};
        return driver.waitFor(u"fetched"_s).value(u"subscriptions"_s).toArray().at(0).toString();
    }

    // Milliseconds from the connect button to the connected state; the port
    // of the mixed inbound in *mixedPort.
    qint64 connect(DriverProcess &driver, const QString &url, int *mixedPort)
    {
        driver.send(u"select "_s + url);
        if (!driver.waitFor(u"selected"_s).value(u"ok"_s).toBool())
            return -1;
        QElapsedTimer timer;
        timer.start();
        driver.send(u"connect"_s);
        QJsonObject connected;
        if (!driver.waitForConnected(&connected).isEmpty())
            return -1;
        const qint64 elapsed = timer.elapsed();
        *mixedPort = connected.value(u"mixedPort"_s).toInt();
        return elapsed;
    }

private slots:
    void initTestCase() { AppConfig::instance()->setNoRules(true); }

    void mixedPortAgainstSingBoxProcess()
    {
        SingBoxPeer peer;
        QString error;
        QVERIFY2(peer.start(SingBoxPeer::Protocol::Shadowsocks, &error), qPrintable(error));
        FileServerProcess files;
        const quint16 filePort = freeLoopbackPort();
        QVERIFY(files.start(u"127.0.0.1"_s, filePort));
        const QString link = peer.shareLink(kTag);
        PanelProcess panel;
        QVERIFY2(panel.start(e2eScenario({link}, {kTag})), qPrintable(panel.errorText()));
        const QProcessEnvironment environment = environmentFor(panel);

        DriverProcess driver;
        const QString url = signIn(driver, environment);
        QVERIFY(!url.isEmpty());
        int clientPort = 0;
        QVERIFY(connect(driver, url, &clientPort) >= 0);

        // The baseline: the same builder, the same outbound, its own ports.
        QJsonArray outbounds;
        QStringList tags;
        QVERIFY(parseShareLink(QUrl(link), outbounds, tags, u"ss"_s));
        const quint16 baselinePort = freeLoopbackPort();
        QJsonObject config = buildConfig(outbounds, tags,
            u"127.0.0.1:%1"_s.arg(freeLoopbackPort()), makeClashSecret(), u"proxy"_s, false, kTag,
            baselinePort, currentProxyConfigOptions());
        QVERIFY(!config.isEmpty());
        // Only the log level differs: the start is recognised by an
        // information line (one more line per connection, not per byte).
        QJsonObject log = config.value(u"log"_s).toObject();
        log.insert(u"level"_s, u"info"_s);
        config.insert(u"log"_s, log);
        SingBoxPeer baseline;
        QVERIFY2(baseline.run(config, &error), qPrintable(error));

        const QString fileUrl = u"http://localhost:%1/bytes/%2"_s.arg(filePort).arg(kDownloadBytes);
        double client = -1;
        double singBox = -1;
        // Alternating rounds, so that drift of the machine hits both.
        for (int round = 0; round < kRounds; ++round) {
            client = std::max(client, curlSpeed({}, fileUrl, u"http://127.0.0.1:%1"_s.arg(clientPort)));
            singBox = std::max(singBox, curlSpeed({}, fileUrl, u"http://127.0.0.1:%1"_s.arg(baselinePort)));
        }
        QVERIFY(client > 0 && singBox > 0);
        qInfo("mixed port: client %s, sing-box run %s, ratio %.3f", qPrintable(mbps(client)),
            qPrintable(mbps(singBox)), client / singBox);
        driver.send(u"quit"_s);
        driver.waitForExit();
    }

    void tunAgainstMixedPort()
    {
        if (geteuid() != 0)
            QSKIP("TUN mode needs root (network namespaces and a TUN device)");
        NetworkNamespaces namespaces;
        const QString problem = namespaces.create();
        if (!problem.isEmpty())
            QSKIP(qPrintable(u"network namespaces are not available: "_s + problem));
        SingBoxPeer peer;
        const QString peerProblem = startPeerInServer(peer, namespaces);
        QVERIFY2(peerProblem.isEmpty(), qPrintable(peerProblem));
        FileServerProcess files;
        QVERIFY(files.start(namespaces.serverPublicAddress(), 8080, namespaces.inServer()));
        PanelProcess panel;
        QVERIFY2(panel.start(e2eScenario({peer.shareLink(kTag)}, {kTag}), namespaces.inClient()),
            qPrintable(panel.errorText()));
        const QProcessEnvironment environment = environmentFor(panel);
        DriverProcess driver;
        const QString url = signIn(driver, environment, namespaces.inClient());
        QVERIFY(!url.isEmpty());
        const QString fileUrl =
            u"http://%1:8080/bytes/%2"_s.arg(namespaces.serverPublicAddress()).arg(kDownloadBytes);

        // The baseline: the same builder in TUN mode, run by the sing-box
        // command in the client's namespace while the client is disconnected
        // (two TUN devices with automatic routes would take each other's).
        QJsonArray outbounds;
        QStringList tags;
        QVERIFY(parseShareLink(QUrl(peer.shareLink(kTag)), outbounds, tags, u"ss"_s));
        QJsonObject tunConfig = buildConfig(outbounds, tags,
            u"127.0.0.1:%1"_s.arg(freeLoopbackPort()), makeClashSecret(), u"proxy"_s, true, kTag,
            freeLoopbackPort(), currentProxyConfigOptions());
        QVERIFY(!tunConfig.isEmpty());
        QJsonObject log = tunConfig.value(u"log"_s).toObject();
        log.insert(u"level"_s, u"info"_s);
        tunConfig.insert(u"log"_s, log);
        SingBoxPeer singBoxTun;
        QString error;
        singBoxTun.setCommandPrefix(namespaces.inClient());
        // The same with larger packets on the TUN device: the core's default
        // MTU, and the largest.
        const QList<int> largerMtus {9000, 65535};
        QList<double> largerMtuSpeeds(largerMtus.size(), -1);
        const auto withMtu = [&tunConfig](int mtu) {
            QJsonObject config = tunConfig;
            QJsonArray inbounds = config.value(u"inbounds"_s).toArray();
            QJsonObject tunInbound = inbounds.at(0).toObject();
            tunInbound.insert(u"mtu"_s, mtu);
            inbounds.replace(0, tunInbound);
            config.insert(u"inbounds"_s, inbounds);
            return config;
        };

        QList<qint64> tunConnect;
        QList<qint64> proxyConnect;
        double tun = -1;
        double singBox = -1;
        double mixed = -1;
        for (int round = 0; round < kRounds; ++round) {
            int port = 0;
            driver.send(u"tun on"_s);
            QVERIFY(driver.waitFor(u"tun"_s).value(u"enabled"_s).toBool());
            tunConnect << connect(driver, url, &port);
            QVERIFY(tunConnect.last() >= 0);
            tun = std::max(tun, curlSpeed(namespaces.inClient(), fileUrl));
            driver.send(u"disconnect"_s);
            QVERIFY(!driver.waitFor(u"disconnected"_s).isEmpty());

            QVERIFY2(singBoxTun.run(tunConfig, &error), qPrintable(error));
            singBox = std::max(singBox, curlSpeed(namespaces.inClient(), fileUrl));
            singBoxTun.stop();
            for (qsizetype i = 0; i < largerMtus.size(); ++i) {
                QVERIFY2(singBoxTun.run(withMtu(largerMtus.at(i)), &error), qPrintable(error));
                largerMtuSpeeds[i] = std::max(largerMtuSpeeds.at(i), curlSpeed(namespaces.inClient(), fileUrl));
                singBoxTun.stop();
            }

            driver.send(u"tun off"_s);
            QVERIFY(!driver.waitFor(u"tun"_s).value(u"enabled"_s).toBool());
            proxyConnect << connect(driver, url, &port);
            QVERIFY(proxyConnect.last() >= 0);
            mixed = std::max(mixed, curlSpeed(namespaces.inClient(), fileUrl, u"http://127.0.0.1:%1"_s.arg(port)));
            driver.send(u"disconnect"_s);
            QVERIFY(!driver.waitFor(u"disconnected"_s).isEmpty());
        }
        QVERIFY(tun > 0 && singBox > 0 && mixed > 0);
        std::sort(tunConnect.begin(), tunConnect.end());
        std::sort(proxyConnect.begin(), proxyConnect.end());
        const qint64 tunMedian = tunConnect.at(tunConnect.size() / 2);
        const qint64 proxyMedian = proxyConnect.at(proxyConnect.size() / 2);
        qInfo("TUN throughput: client %s, sing-box run %s, ratio %.3f", qPrintable(mbps(tun)),
            qPrintable(mbps(singBox)), tun / singBox);
        qInfo("TUN next to the mixed port: client %s, mixed port %s, ratio %.3f; sing-box run's "
              "TUN next to the mixed port %.3f",
            qPrintable(mbps(tun)), qPrintable(mbps(mixed)), tun / mixed, singBox / mixed);
        for (qsizetype i = 0; i < largerMtus.size(); ++i) {
            qInfo("sing-box run's TUN with MTU %d (the client's is %d): %s, %.3f of the mixed port",
                largerMtus.at(i), tunConfig.value(u"inbounds"_s).toArray().at(0)[u"mtu"_s].toInt(),
                qPrintable(mbps(largerMtuSpeeds.at(i))), largerMtuSpeeds.at(i) / mixed);
        }
        qInfo("click-to-connected: TUN %lld ms, local proxy %lld ms (medians of %d), ratio %.3f",
            tunMedian, proxyMedian, kRounds, double(tunMedian) / double(std::max<qint64>(proxyMedian, 1)));

        // Connected in TUN mode, with nothing going through the device.
        int port = 0;
        driver.send(u"tun on"_s);
        QVERIFY(driver.waitFor(u"tun"_s).value(u"enabled"_s).toBool());
        QVERIFY(connect(driver, url, &port) >= 0);
        const IdleShare share = idleShare(driver.pid(), kConnectedSettleMs);
        qInfo("idle while connected (TUN mode, no traffic): %.3f %% of one core over %d s, "
              "main thread %.3f %%",
            share.all, kIdleMs / 1000, share.mainThread);
        driver.send(u"quit"_s);
        driver.waitForExit();
    }

    // Connected in local-proxy mode, with nothing going through the core.
    void idleWhileConnected()
    {
        SingBoxPeer peer;
        QString error;
        QVERIFY2(peer.start(SingBoxPeer::Protocol::Shadowsocks, &error), qPrintable(error));
        PanelProcess panel;
        QVERIFY2(panel.start(e2eScenario({peer.shareLink(kTag)}, {kTag})), qPrintable(panel.errorText()));
        const QProcessEnvironment environment = environmentFor(panel);
        DriverProcess driver;
        const QString url = signIn(driver, environment);
        QVERIFY(!url.isEmpty());
        int port = 0;
        QVERIFY(connect(driver, url, &port) >= 0);

        const IdleShare share = idleShare(driver.pid(), kConnectedSettleMs);
        driver.send(u"state"_s);
        QVERIFY(driver.waitFor(u"state"_s).value(u"connected"_s).toBool());
        qInfo("idle while connected (local proxy, no traffic): %.3f %% of one core over %d s, "
              "main thread %.3f %%",
            share.all, kIdleMs / 1000, share.mainThread);
        driver.send(u"quit"_s);
        driver.waitForExit();
    }
};

QTEST_GUILESS_MAIN(BenchE2e)
#include "bench_e2e.moc"
