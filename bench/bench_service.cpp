// What the connection service adds to a start and a stop of the real core,
// in local-proxy mode against a sing-box server peer on loopback:
//  - click to connected: ToggleConnection() until isConnected, which takes
//    the native start, the readiness poll and the route selection through
//    the Clash API;
//  - disconnect: ToggleConnection() while connected until the service is
//    idle again (native stop, status and cache files confirmed);
//  - baseline, in the same run: the core's own start-to-running time for
//    the same configuration (singbox_start_config until status 2), the
//    figure of bench_singboxcore.
// Prints medians and ratios; asserts nothing about them.
#include "serviceFixture.h"
#include "singBoxPeer.h"

#include "config/config.h"
#include "config/shareLink.h"
#include "service/nativeCore.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

using namespace Qt::Literals::StringLiterals;

namespace {

constexpr int kRuns = 10;
constexpr int kWaitMs = 20000;

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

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

// The core alone: the service's kind of configuration, handed straight to
// the entry point, until the core reports that it runs.
double coreStartToRunning(const QJsonArray &outbounds, const QStringList &tags)
{
    const QJsonObject config = buildConfig(outbounds, tags, u"127.0.0.1:24611"_s,
        u"bench-secret"_s, u"proxy"_s, false, tags.first(), 1090);
    const QByteArray json = QJsonDocument(config).toJson(QJsonDocument::Compact);
    const DesktopNativeApi &api = desktopNativeApi();
    QElapsedTimer clock;
    clock.start();
    const QString error = takeNativeString(api.startConfig(json.constData()), u"null"_s);
    QString statusError;
    while (error.isEmpty() && queryNativeStatus(statusError) == NativeStarting
        && clock.elapsed() < kWaitMs) { }
    const double elapsedMs = clock.nsecsElapsed() / 1e6;
    takeNativeString(api.stop(), u"null"_s);
    return error.isEmpty() ? elapsedMs : -1;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    ServiceFixture::setUpProcess();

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

    QJsonArray outbounds;
    QStringList tags;
    parseShareLink(shareLinkUrl(link), outbounds, tags, u"ss"_s);

    std::vector<double> core;
    std::vector<double> connect;
    std::vector<double> disconnect;
    for (int run = 0; run < kRuns; ++run) {
        const double coreMs = coreStartToRunning(outbounds, tags);
        if (coreMs < 0) {
            std::fprintf(stderr, "the core did not start\n");
            return 1;
        }
        core.push_back(coreMs);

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

        clock.restart();
        connection->ToggleConnection();
        disconnect.push_back(waitFor(connection,
            [&] { return !connection->isConnected() && !connection->connectionTransitionActive(); },
            clock));
        if (connection->isConnected()) {
            std::fprintf(stderr, "the service did not disconnect\n");
            return 1;
        }
    }

    const double coreMedian = median(core);
    const double connectMedian = median(connect);
    std::printf("runs: %d\n", kRuns);
    std::printf("core start to running (baseline):  %8.2f ms\n", coreMedian);
    std::printf("service click to connected:        %8.2f ms  (%.2fx the core's start)\n",
        connectMedian, coreMedian > 0 ? connectMedian / coreMedian : 0.0);
    std::printf("service disconnect:                %8.2f ms\n", median(disconnect));
    return 0;
}
