/*
 * Measures the least a connection needs: the core started in this process on the configuration
 * that buildConfig makes from the given outbounds, then one route selection through its Clash API.
 * coreStartAndSelect makes a fresh controller port and secret, hands the compact JSON to the
 * native start entry point, and polls the status until it leaves the starting state. Only when it
 * reports running does selectRoute time a PUT to the selector with the same secret. The core is
 * stopped before returning, so each call starts from a stopped core.
 */
#include "coreBaseline.h"

#include "config/config.h"
#include "service/nativeCore.h"
#include "singBoxPeer.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>

#include <cstdio>
#include <memory>

using namespace Qt::Literals::StringLiterals;

namespace {

constexpr int kWaitMs = 20000;
const QString kSelectorTag = u"proxy"_s;

// Milliseconds of one route selection through the Clash API, as the service
// makes it (PUT of the outbound's name to the selector), or -1.
double selectRoute(const QString &controller, const QString &secret, const QString &tag)
{
    QNetworkAccessManager manager;
    // Without this the loopback request to the controller could be routed through a proxy
    // configured in the environment, which would time the wrong path.
    manager.setProxy(QNetworkProxy::NoProxy);
    QNetworkRequest request(QUrl(u"http://"_s + controller + u"/proxies/"_s + kSelectorTag));
    request.setRawHeader("Authorization", "Bearer " + secret.toUtf8());
    request.setHeader(QNetworkRequest::ContentTypeHeader, u"application/json"_s);
    request.setTransferTimeout(kWaitMs);
    QElapsedTimer clock;
    clock.start();
    std::unique_ptr<QNetworkReply> reply(
        manager.put(request, QJsonDocument(QJsonObject {{u"name"_s, tag}}).toJson(QJsonDocument::Compact)));
    QEventLoop loop;
    QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // The loop is entered only while the finished signal that quits it is still to come; a reply
    // that has already finished would otherwise leave exec waiting until the transfer timeout.
    if (!reply->isFinished())
        loop.exec();
    const double elapsedMs = clock.nsecsElapsed() / 1e6;
    return reply->error() == QNetworkReply::NoError ? elapsedMs : -1;
}

} // namespace

CoreTimes coreStartAndSelect(const QJsonArray &outbounds, const QStringList &tags, bool tun)
{
    const QString controller = u"127.0.0.1:%1"_s.arg(freeLoopbackPort());
    const QString secret = makeClashSecret();
    const QJsonObject config = buildConfig(
        outbounds, tags, controller, secret, kSelectorTag, tun, tags.first(), freeLoopbackPort());
    const QByteArray json = QJsonDocument(config).toJson(QJsonDocument::Compact);
    const DesktopNativeApi &api = desktopNativeApi();
    CoreTimes times;
    QElapsedTimer clock;
    clock.start();
    const QString error = takeNativeString(api.startConfig(json.constData()), u"null"_s);
    QString statusError;
    int code = NativeFailed;
    // code starts as NativeFailed, so a non-empty start error skips the loop and goes to the
    // failure branch. The loop spins with no sleep and ends on any status other than starting, or
    // after kWaitMs with the status still starting.
    while (error.isEmpty() && (code = queryNativeStatus(statusError)) == NativeStarting
        && clock.elapsed() < kWaitMs) { }
    if (error.isEmpty() && code == NativeRunning) {
        times.startMs = clock.nsecsElapsed() / 1e6;
        times.selectMs = selectRoute(controller, secret, tags.first());
    } else {
        std::fprintf(stderr, "the core did not start: %s\n", qPrintable(error + statusError));
    }
    // Stop runs on both branches, so a failed or timed-out start does not leave a core behind for
    // the next round.
    takeNativeString(api.stop(), u"null"_s);
    return times;
}
