// What the connection service adds to a start and a stop of the real core,
// against a sing-box server peer on loopback, in local-proxy mode and, as
// root, in TUN mode (in a network namespace of its own, see below):
//  - click to connected: ToggleConnection() until isConnected, which takes
//    the native start, the readiness poll and the route selection through
//    the Clash API;
//  - disconnect: ToggleConnection() while connected until the service is
//    idle again (native stop, status and cache files confirmed);
//  - baseline, alternating with the above in the same run: what a connection
//    needs at the least, the core's own start-to-running time for the same
//    kind of configuration (singbox_start_config until status 2) plus one
//    route-selection request to its Clash API.
// Prints medians and the ratio click-to-connected / baseline, and the median
// of each run's own ratio; asserts nothing about them. The core's own start
// falls into two groups (around 4 and around 9 ms on an idle machine) in
// about equal parts, so a median of starts may land in either and the ratio
// of two medians swings with it; a run's service connect and baseline come
// back to back, and the median of their ratios is the steadier figure; the
// median of their differences says what the service adds.
//
// TUN mode changes the routes of the network namespace it runs in, so it is
// measured by a second copy of this program started with kTunArgument in a
// fresh network namespace (unshare --net), whose output is passed on.
#include "benchFigures.h"
#include "benchMode.h"
#include "coreBaseline.h"
#include "serviceFixture.h"
#include "singBoxPeer.h"

#include "config/shareLink.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QStandardPaths>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <unistd.h>
#include <vector>

using namespace Qt::Literals::StringLiterals;

using BenchFigures::median;
using BenchFigures::perRound;

namespace {

const int kRuns = BenchMode::rounds(50);
constexpr int kWaitMs = 20000;
constexpr char kTunArgument[] = "--tun-in-namespace";

// Milliseconds until `done` holds, checked whenever the service signals.
double waitFor(service *connection, const std::function<bool()> &done, const QElapsedTimer &clock)
{
    QEventLoop loop;
    const auto check = [&] {
        if (done())
            loop.quit();
    };
    QObject::connect(connection, &service::isConnectedChanged, &loop, check, Qt::QueuedConnection);
    QObject::connect(
        connection, &service::connectionTransitionChanged, &loop, check, Qt::QueuedConnection);
    QObject::connect(connection, &service::connectionFailed, &loop, &QEventLoop::quit);
    QTimer::singleShot(kWaitMs, &loop, &QEventLoop::quit);
    if (!done())
        loop.exec();
    return clock.nsecsElapsed() / 1e6;
}

// Lets the event loop finish what a step left behind (queued calls, deferred
// deletions such as a network manager whose thread must end), so that it is
// not counted in the next measurement.
void settle()
{
    QCoreApplication::sendPostedEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// One series of kRuns, baseline and service alternating; prints its medians.
int measure(bool tun)
{
    SingBoxPeer peer;
    QString peerError;
    if (!peer.start(SingBoxPeer::Protocol::Shadowsocks, &peerError)) {
        std::fprintf(stderr, "peer: %s\n", qPrintable(peerError));
        return 1;
    }
    const QString tag = u"Tokyo VIP 1"_s;
    const QJsonObject outbound = peer.clientOutbound(tag);
    const QString link = shadowsocksLink(peer.port(), tag, outbound.value(u"password"_s).toString(),
        outbound.value(u"method"_s).toString());

    ServiceFixture fixture;
    if (!fixture.signIn()) {
        std::fprintf(stderr, "cannot sign in to the test panel\n");
        return 1;
    }
    service *connection = fixture.createService();
    const QString url = fixture.subscriptionUrl(u"bench"_s);
    fixture.serveDocument(subscriptionDocument({link}));
    if (tun) {
        connection->setTunEnabled(true);
        if (!connection->tunEnabled()) {
            std::fprintf(stderr, "the service refused TUN mode\n");
            return 1;
        }
    }

    QJsonArray outbounds;
    QStringList tags;
    parseShareLink(shareLinkUrl(link), outbounds, tags, u"ss"_s);

    std::vector<double> start;
    std::vector<double> select;
    std::vector<double> baseline;
    std::vector<double> connect;
    std::vector<double> disconnect;
    for (int run = 0; run < kRuns; ++run) {
        const CoreTimes core = coreStartAndSelect(outbounds, tags, tun);
        if (core.startMs < 0 || core.selectMs < 0) {
            std::fprintf(stderr, "the core alone did not start or select its route\n");
            return 1;
        }
        start.push_back(core.startMs);
        select.push_back(core.selectMs);
        baseline.push_back(core.startMs + core.selectMs);

        // The routes are emptied by every stop; make them current again.
        connection->LoadSubscription(url);
        QElapsedTimer clock;
        clock.start();
        connection->ToggleConnection();
        connect.push_back(waitFor(connection, [&] { return connection->isConnected(); }, clock));
        if (!connection->isConnected()) {
            std::fprintf(stderr, "the service did not connect\n");
            return 1;
        }
        settle();

        clock.restart();
        connection->ToggleConnection();
        disconnect.push_back(waitFor(connection,
            [&] { return !connection->isConnected() && !connection->connectionTransitionActive(); },
            clock));
        if (connection->isConnected()) {
            std::fprintf(stderr, "the service did not disconnect\n");
            return 1;
        }
        settle();
    }

    const double baselineMedian = median(baseline);
    const double connectMedian = median(connect);
    std::printf("%s, medians of %d runs:\n", tun ? "TUN mode" : "local-proxy mode", kRuns);
    std::printf("  core start to running:              %8.2f ms\n", median(start));
    std::printf("  one route selection:                %8.2f ms\n", median(select));
    std::printf("  baseline (start + selection):       %8.2f ms\n", baselineMedian);
    std::printf("  service click to connected:         %8.2f ms  (%.2fx the baseline)\n",
        connectMedian, baselineMedian > 0 ? connectMedian / baselineMedian : 0.0);
    std::printf("  median of the runs' own ratios:     %8.2fx\n",
        median(perRound(connect, baseline, false)));
    std::printf("  what the service adds (median of the runs' own differences): %.2f ms\n",
        median(perRound(connect, baseline, true)));
    std::printf("  service disconnect:                 %8.2f ms\n", median(disconnect));
    std::fflush(stdout);
    return 0;
}

// TUN mode in a network namespace of its own: this program again, under
// unshare, with its loopback brought up. Its output becomes ours.
int measureTunInNamespace(const QString &program)
{
    if (geteuid() != 0) {
        std::printf("TUN mode: not measured (needs root for a network namespace and a TUN device)\n");
        return 0;
    }
    const QString unshare = QStandardPaths::findExecutable(u"unshare"_s);
    if (unshare.isEmpty()) {
        std::printf("TUN mode: not measured (unshare is not installed)\n");
        return 0;
    }
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    child.start(unshare, {u"--net"_s, u"--"_s, program, QString::fromLatin1(kTunArgument)});
    if (!child.waitForStarted() || !child.waitForFinished(-1))
        return 1;
    return child.exitStatus() == QProcess::NormalExit ? child.exitCode() : 1;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    ServiceFixture::setUpProcess();
    if (app.arguments().contains(QLatin1String(kTunArgument))) {
        // A new namespace has only its loopback, and that is down. The core
        // in TUN mode follows the default interface (without one it holds
        // its network back), so the namespace gets one, as a machine on a
        // network has: one end of a veth pair with a default route through
        // it, whose other end stays in the namespace.
        const QList<QStringList> steps = {
            {u"link"_s, u"set"_s, u"lo"_s, u"up"_s},
            {u"link"_s, u"add"_s, u"eth0"_s, u"type"_s, u"veth"_s, u"peer"_s, u"name"_s, u"eth1"_s},
            {u"addr"_s, u"add"_s, u"10.233.0.2/24"_s, u"dev"_s, u"eth0"_s},
            {u"link"_s, u"set"_s, u"eth0"_s, u"up"_s},
            {u"link"_s, u"set"_s, u"eth1"_s, u"up"_s},
            {u"route"_s, u"add"_s, u"default"_s, u"via"_s, u"10.233.0.1"_s},
        };
        for (const QStringList &step : steps) {
            if (QProcess::execute(u"ip"_s, step) != 0) {
                std::printf("TUN mode: not measured (cannot set up the namespace: ip %s)\n",
                    qPrintable(step.join(u' ')));
                return 0;
            }
        }
        return measure(true);
    }
    if (const int result = measure(false))
        return result;
    return measureTunInNamespace(QCoreApplication::applicationFilePath());
}
