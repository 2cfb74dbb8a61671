// The proxy core as the client uses it: singbox.so linked into this program,
// driven through its five entry points, with real traffic through a sing-box
// server peer on loopback and the route switched through the Clash API.
#include "loopbackHttpServer.h"
#include "processState.h"
#include "singBoxPeer.h"
#include "singbox.h"

#include <QDir>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>
#include <QUuid>

#include <atomic>
#include <dlfcn.h>
#include <functional>
#include <memory>
#include <set>
#include <thread>

namespace {

constexpr int statusBufferSize = 4096;
constexpr int coreTimeoutMs = 20000;
constexpr int requestTimeoutMs = 15000;
const QString selectorTag = QStringLiteral("proxy");
const QString peerTag = QStringLiteral("peer");
const QString directTag = QStringLiteral("direct");

// A string returned by the core, released with singbox_free_string.
QString takeCoreString(char *text)
{
    std::unique_ptr<char, decltype(&singbox_free_string)> owner(text, &singbox_free_string);
    return text ? QString::fromUtf8(text) : QStringLiteral("<null>");
}

struct CoreStatus {
    int code = -1;
    QString error;
};

CoreStatus coreStatus()
{
    char buffer[statusBufferSize] = {};
    const int code = singbox_status(buffer, statusBufferSize);
    buffer[statusBufferSize - 1] = '\0';
    return {code, QString::fromUtf8(buffer)};
}

// Polls the status until it is `wanted`, the core failed, or time is up; the
// event loop keeps running meanwhile (the HTTP server lives on it).
CoreStatus waitForStatus(int wanted)
{
    QDeadlineTimer deadline(coreTimeoutMs);
    CoreStatus status = coreStatus();
    while (status.code != wanted && !deadline.hasExpired()) {
        if (status.code == SINGBOX_STATUS_FAILED)
            break;
        QTest::qWait(5);
        status = coreStatus();
    }
    return status;
}

QString startCore(const QJsonObject &config)
{
    const QByteArray json = QJsonDocument(config).toJson(QJsonDocument::Compact);
    return takeCoreString(singbox_start_config(json.constData()));
}

// Stops the core when a test leaves early, so that the next test starts from
// a stopped core.
struct CoreStopGuard {
    ~CoreStopGuard() { takeCoreString(stop()); }
};

struct ClientPorts {
    quint16 mixed = freeLoopbackPort();
    quint16 controller = freeLoopbackPort();
    QString secret = QUuid::createUuid().toString(QUuid::Id128);
};

// Starts the core on what `config` writes for `ports` and waits until it
// runs. The ports are only a snapshot of free ones: another program (a test
// run beside this one) may take one before the core binds it, and then the
// start is tried again on fresh ports, as the client does.
CoreStatus startRunning(ClientPorts &ports, const std::function<QJsonObject(const ClientPorts &)> &config)
{
    CoreStatus status;
    for (int attempt = 0; attempt < 5; ++attempt) {
        const QString error = startCore(config(ports));
        status = error.isEmpty() ? waitForStatus(SINGBOX_STATUS_RUNNING)
                                 : CoreStatus {SINGBOX_STATUS_FAILED, error};
        if (status.code == SINGBOX_STATUS_RUNNING
            || !status.error.contains(QStringLiteral("address already in use")))
            return status;
        takeCoreString(stop());
        ports = ClientPorts();
    }
    return status;
}

// The shape of configuration the client hands to the core in local-proxy
// mode: a mixed inbound on loopback, a selector "proxy" over the proxy
// outbounds and "direct", the Clash API with a secret.
QJsonObject clientConfig(const ClientPorts &ports, const QJsonArray &proxies,
    const QString &defaultTag, const QString &inboundTag = QStringLiteral("mixed-in"))
{
    QJsonArray selectable;
    for (const QJsonValue &proxy : proxies)
        selectable.append(proxy.toObject().value(QStringLiteral("tag")));
    selectable.append(directTag);

    QJsonArray outbounds {QJsonObject {{QStringLiteral("type"), QStringLiteral("selector")},
        {QStringLiteral("tag"), selectorTag}, {QStringLiteral("outbounds"), selectable},
        {QStringLiteral("default"), defaultTag}}};
    for (const QJsonValue &proxy : proxies)
        outbounds.append(proxy);
    outbounds.append(QJsonObject {
        {QStringLiteral("type"), QStringLiteral("direct")}, {QStringLiteral("tag"), directTag}});

    return QJsonObject {{QStringLiteral("log"),
                            QJsonObject {{QStringLiteral("level"), QStringLiteral("warn")},
                                {QStringLiteral("timestamp"), true},
                                {QStringLiteral("output"), QStringLiteral("stdout")}}},
        {QStringLiteral("inbounds"),
            QJsonArray {QJsonObject {{QStringLiteral("type"), QStringLiteral("mixed")},
                {QStringLiteral("tag"), inboundTag},
                {QStringLiteral("listen"), QStringLiteral("127.0.0.1")},
                {QStringLiteral("listen_port"), ports.mixed}}}},
        {QStringLiteral("outbounds"), outbounds},
        {QStringLiteral("route"), QJsonObject {{QStringLiteral("final"), selectorTag}}},
        {QStringLiteral("experimental"),
            QJsonObject {
                {QStringLiteral("cache_file"), QJsonObject {{QStringLiteral("enabled"), false}}},
                {QStringLiteral("clash_api"),
                    QJsonObject {{QStringLiteral("external_controller"),
                                     QStringLiteral("127.0.0.1:%1").arg(ports.controller)},
                        {QStringLiteral("secret"), ports.secret}}}}}};
}

struct HttpResult {
    int status = 0;
    QByteArray body;
    QString error;
};

HttpResult finish(QNetworkReply *rawReply)
{
    std::unique_ptr<QNetworkReply> reply(rawReply);
    QSignalSpy finished(reply.get(), &QNetworkReply::finished);
    if (!reply->isFinished() && !finished.wait(requestTimeoutMs))
        return {0, {}, QStringLiteral("no answer")};
    HttpResult result;
    result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    result.body = reply->readAll();
    if (reply->error() != QNetworkReply::NoError)
        result.error = reply->errorString();
    return result;
}

// A GET through the core's mixed inbound, used as an HTTP proxy. A fresh
// manager per request and "Connection: close" keep every request on a new
// connection, so that each one follows the route chosen at that moment.
HttpResult fetchThroughProxy(quint16 proxyPort, quint16 serverPort, const QByteArray &path)
{
    QNetworkAccessManager manager;
    manager.setProxy(
        QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), proxyPort));
    QNetworkRequest request(
        QUrl(QStringLiteral("http://127.0.0.1:%1").arg(serverPort) + QString::fromLatin1(path)));
    request.setRawHeader("Connection", "close");
    request.setTransferTimeout(requestTimeoutMs);
    return finish(manager.get(request));
}

// A request to the Clash API; no Authorization header when bearer is empty.
HttpResult clashRequest(const ClientPorts &ports, const QByteArray &verb, const QString &path,
    const QString &bearer, const QByteArray &body = {})
{
    QNetworkAccessManager manager;
    manager.setProxy(QNetworkProxy::NoProxy);
    QNetworkRequest request(
        QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(ports.controller).arg(path)));
    request.setTransferTimeout(requestTimeoutMs);
    if (!bearer.isEmpty())
        request.setRawHeader("Authorization", "Bearer " + bearer.toUtf8());
    if (!body.isEmpty())
        request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    return finish(manager.sendCustomRequest(request, verb, body));
}

HttpResult selectRoute(const ClientPorts &ports, const QString &bearer, const QString &outbound)
{
    const QByteArray body = QJsonDocument(
        QJsonObject {{QStringLiteral("name"),
            outbound}}).toJson(QJsonDocument::Compact);
    return clashRequest(ports, "PUT", QStringLiteral("/proxies/") + selectorTag, bearer, body);
}

QString selectedRoute(const ClientPorts &ports)
{
    const HttpResult result =
        clashRequest(ports, "GET", QStringLiteral("/proxies/") + selectorTag, ports.secret);
    return QJsonDocument::fromJson(result.body).object().value(QStringLiteral("now")).toString();
}

// Whether the core in this process still listens on `port`. Asked of this
// process's own sockets, not by connecting: under a parallel run another
// program may take a port the moment the core lets it go.
bool coreListensOn(quint16 port)
{
    return ProcessState::listensOn(QCoreApplication::applicationPid(), port);
}

int openDescriptorCount()
{
    return int(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System).size());
}

} // namespace

enum class StartKind { Runs, PortTaken, RuleSetNeverArrives };

Q_DECLARE_METATYPE(SingBoxPeer::Protocol)
Q_DECLARE_METATYPE(StartKind)

class TestSingBoxCore : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void statusIsStoppedBeforeAnyStart();
    void startExportOnlyLocatesTheLibrary();
    void refusesBadConfiguration_data();
    void refusesBadConfiguration();
    void stopWhenNothingRunsIsHarmless();
    void routesThroughPeerAndSwitchesSelector_data();
    void routesThroughPeerAndSwitchesSelector();
    void secondStartWhileRunningIsRefused();
    void startReturnsOnceSettledOrAtItsBound_data();
    void startReturnsOnceSettledOrAtItsBound();
    void failedStartReportsItsErrorUntilStopped();
    void stopRightAfterStartEndsTheStartup();
    void repeatedStartStopKeepsDescriptors();

private:
    LoopbackHttpServer m_http;
};

void TestSingBoxCore::initTestCase()
{
    QVERIFY2(QFileInfo(SingBoxPeer::commandPath()).isExecutable(),
        qPrintable(SingBoxPeer::commandPath()));
    QVERIFY(m_http.listen());
}

void TestSingBoxCore::statusIsStoppedBeforeAnyStart()
{
    const CoreStatus status = coreStatus();
    QCOMPARE(status.code, int(SINGBOX_STATUS_STOPPED));
    QCOMPARE(status.error, QString());
}

void TestSingBoxCore::startExportOnlyLocatesTheLibrary()
{
    // The client finds the library file from the address of `start`.
    Dl_info info {};
    QVERIFY(dladdr(reinterpret_cast<void *>(&start), &info) != 0);
    QVERIFY2(QByteArray(info.dli_fname).endsWith("/singbox.so"), info.dli_fname);

    QVERIFY(!takeCoreString(start()).isEmpty());
    QCOMPARE(coreStatus().code, int(SINGBOX_STATUS_STOPPED));
    singbox_free_string(nullptr);
}

void TestSingBoxCore::refusesBadConfiguration_data()
{
    QTest::addColumn<QByteArray>("config");
    QTest::addColumn<QString>("expectedInError");

    const ClientPorts ports;
    const QJsonObject valid = clientConfig(ports, {}, directTag);
    auto variant = [&valid](auto change) {
        QJsonObject config = valid;
        change(config);
        return QJsonDocument(config).toJson(QJsonDocument::Compact);
    };

    QTest::newRow("empty text") << QByteArray("") << QString();
    QTest::newRow("cut-off JSON") << QJsonDocument(valid).toJson().left(40) << QString();
    QTest::newRow("not an object") << QByteArray("[1,2,3]") << QString();
    QTest::newRow("unknown top-level key")
        << variant([](QJsonObject &c) { c.insert(QStringLiteral("tunnels"), QJsonArray {}); })
        << QStringLiteral("tunnels");
    QTest::newRow("unknown outbound type") << variant([](QJsonObject &c) {
        QJsonArray outbounds = c.value(QStringLiteral("outbounds")).toArray();
        outbounds.append(QJsonObject {{QStringLiteral("type"), QStringLiteral("teleport")},
            {QStringLiteral("tag"), QStringLiteral("t")}});
        c.insert(QStringLiteral("outbounds"), outbounds);
    }) << QStringLiteral("teleport");
    QTest::newRow("duplicate outbound tag") << variant([](QJsonObject &c) {
        QJsonArray outbounds = c.value(QStringLiteral("outbounds")).toArray();
        outbounds.append(QJsonObject {{QStringLiteral("type"), QStringLiteral("direct")},
            {QStringLiteral("tag"), directTag}});
        c.insert(QStringLiteral("outbounds"), outbounds);
    }) << QStringLiteral("duplicate");
    QTest::newRow("listen address not an address") << variant([](QJsonObject &c) {
        QJsonArray inbounds = c.value(QStringLiteral("inbounds")).toArray();
        QJsonObject mixed = inbounds.at(0).toObject();
        mixed.insert(QStringLiteral("listen"), QStringLiteral("loopback"));
        inbounds.replace(0, mixed);
        c.insert(QStringLiteral("inbounds"), inbounds);
    }) << QStringLiteral("loopback");
    QTest::newRow("listen port out of range") << variant([](QJsonObject &c) {
        QJsonArray inbounds = c.value(QStringLiteral("inbounds")).toArray();
        QJsonObject mixed = inbounds.at(0).toObject();
        mixed.insert(QStringLiteral("listen_port"), 70000);
        inbounds.replace(0, mixed);
        c.insert(QStringLiteral("inbounds"), inbounds);
    }) << QString();
}

void TestSingBoxCore::refusesBadConfiguration()
{
    QFETCH(QByteArray, config);
    QFETCH(QString, expectedInError);
    CoreStopGuard guard;

    const QString error = takeCoreString(singbox_start_config(config.constData()));
    QVERIFY2(!error.isEmpty(), config.constData());
    if (!expectedInError.isEmpty())
        QVERIFY2(error.contains(expectedInError), qPrintable(error));
    // Nothing was started: the status stays stopped and stop has nothing to do.
    QCOMPARE(coreStatus().code, int(SINGBOX_STATUS_STOPPED));
    QCOMPARE(takeCoreString(stop()), QString());
}

void TestSingBoxCore::stopWhenNothingRunsIsHarmless()
{
    QCOMPARE(takeCoreString(stop()), QString());
    QCOMPARE(takeCoreString(stop()), QString());
    QCOMPARE(coreStatus().code, int(SINGBOX_STATUS_STOPPED));
    QVERIFY(!takeCoreString(singbox_start_config(nullptr)).isEmpty());
    QCOMPARE(coreStatus().code, int(SINGBOX_STATUS_STOPPED));
}

void TestSingBoxCore::routesThroughPeerAndSwitchesSelector_data()
{
    QTest::addColumn<SingBoxPeer::Protocol>("protocol");
    QTest::newRow("vless") << SingBoxPeer::Protocol::Vless;
    QTest::newRow("shadowsocks") << SingBoxPeer::Protocol::Shadowsocks;
    QTest::newRow("hysteria2") << SingBoxPeer::Protocol::Hysteria2;
}

// Runs once per peer protocol, each time in the same process: every row after
// the first is also a new start after a completed stop.
void TestSingBoxCore::routesThroughPeerAndSwitchesSelector()
{
    QFETCH(SingBoxPeer::Protocol, protocol);
    CoreStopGuard guard;
    SingBoxPeer peer;
    QString peerError;
    QVERIFY2(peer.start(protocol, &peerError), qPrintable(peerError));

    ClientPorts ports;
    const CoreStatus running = startRunning(ports, [&](const ClientPorts &chosen) {
        return clientConfig(chosen, {peer.clientOutbound(peerTag)}, peerTag);
    });
    QVERIFY2(running.code == SINGBOX_STATUS_RUNNING, qPrintable(running.error));
    QCOMPARE(running.error, QString());

    // Through the peer: the request arrives and the peer logged carrying it.
    const QByteArray viaPeer = "/via-peer/" + QByteArray(QTest::currentDataTag());
    HttpResult fetched = fetchThroughProxy(ports.mixed, m_http.port(), viaPeer);
    QVERIFY2(fetched.error.isEmpty(), qPrintable(fetched.error));
    QCOMPARE(fetched.status, 200);
    QCOMPARE(fetched.body, LoopbackHttpServer::bodyFor(viaPeer));
    QTRY_COMPARE_WITH_TIMEOUT(peer.connectionsTo(m_http.port()), 1, requestTimeoutMs);
    QCOMPARE(selectedRoute(ports), peerTag);

    // The Clash API refuses a switch without the secret or with a wrong one.
    QCOMPARE(selectRoute(ports, QString(), directTag).status, 401);
    QCOMPARE(selectRoute(ports, QStringLiteral("wrong-secret"), directTag).status, 401);
    QCOMPARE(selectedRoute(ports), peerTag);

    // With the secret the selector switches, and traffic no longer reaches the peer.
    QCOMPARE(selectRoute(ports, ports.secret, directTag).status, 204);
    QCOMPARE(selectedRoute(ports), directTag);
    const QByteArray direct = "/direct/" + QByteArray(QTest::currentDataTag());
    fetched = fetchThroughProxy(ports.mixed, m_http.port(), direct);
    QCOMPARE(fetched.status, 200);
    QCOMPARE(fetched.body, LoopbackHttpServer::bodyFor(direct));
    QVERIFY(m_http.servedPaths().contains(direct));

    // Back to the peer: it carries the next request again.
    QCOMPARE(selectRoute(ports, ports.secret, peerTag).status, 204);
    fetched = fetchThroughProxy(ports.mixed, m_http.port(), viaPeer);
    QCOMPARE(fetched.status, 200);
    QTRY_COMPARE_WITH_TIMEOUT(peer.connectionsTo(m_http.port()), 2, requestTimeoutMs);

    // stop returns once the core is down: status 0 and both ports closed.
    QCOMPARE(takeCoreString(stop()), QString());
    const CoreStatus stopped = coreStatus();
    QCOMPARE(stopped.code, int(SINGBOX_STATUS_STOPPED));
    QCOMPARE(stopped.error, QString());
    QVERIFY(!coreListensOn(ports.mixed));
    QVERIFY(!coreListensOn(ports.controller));
    QCOMPARE(peer.connectionsTo(m_http.port()), 2);
}

void TestSingBoxCore::secondStartWhileRunningIsRefused()
{
    CoreStopGuard guard;
    ClientPorts first;
    QCOMPARE(startRunning(first, [](const ClientPorts &chosen) {
        return clientConfig(chosen, {}, directTag);
    }).code, int(SINGBOX_STATUS_RUNNING));

    const ClientPorts second;
    QVERIFY(!startCore(clientConfig(second, {}, directTag)).isEmpty());
    // The running core is untouched and the refused one never listened.
    QCOMPARE(coreStatus().code, int(SINGBOX_STATUS_RUNNING));
    QVERIFY(coreListensOn(first.mixed));
    QVERIFY(!coreListensOn(second.mixed));

    QCOMPARE(takeCoreString(stop()), QString());
    QCOMPARE(coreStatus().code, int(SINGBOX_STATUS_STOPPED));
}

void TestSingBoxCore::startReturnsOnceSettledOrAtItsBound_data()
{
    QTest::addColumn<StartKind>("kind");
    QTest::addColumn<int>("settledCode");
    QTest::newRow("runs") << StartKind::Runs << int(SINGBOX_STATUS_RUNNING);
    QTest::newRow("listen port taken") << StartKind::PortTaken << int(SINGBOX_STATUS_FAILED);
    // A remote rule set is fetched during the start; a server that accepts
    // the connection and never answers holds the start up indefinitely.
    QTest::newRow("rule set never arrives")
        << StartKind::RuleSetNeverArrives << int(SINGBOX_STATUS_STARTING);
}

// The start call waits for the start to settle, so that the first status
// read after it already shows the outcome, but never longer than its bound:
// a start that returned before the bound has settled, and one that has not
// settled is still starting once the bound has passed.
void TestSingBoxCore::startReturnsOnceSettledOrAtItsBound()
{
    QFETCH(StartKind, kind);
    QFETCH(int, settledCode);
    constexpr qint64 boundMs = 300;
    CoreStopGuard guard;

    QTcpServer occupant;
    QVERIFY(occupant.listen(QHostAddress::LocalHost, 0));
    ClientPorts ports;
    QJsonObject config = clientConfig(ports, {}, directTag);
    if (kind == StartKind::PortTaken) {
        ports.mixed = occupant.serverPort();
        config = clientConfig(ports, {}, directTag);
    } else if (kind == StartKind::RuleSetNeverArrives) {
        QJsonObject route = config.value(QStringLiteral("route")).toObject();
        route.insert(QStringLiteral("rule_set"),
            QJsonArray {QJsonObject {{QStringLiteral("type"), QStringLiteral("remote")},
                {QStringLiteral("tag"), QStringLiteral("silent")},
                {QStringLiteral("format"), QStringLiteral("binary")},
                {QStringLiteral("url"),
                    QStringLiteral("http://127.0.0.1:%1/silent.srs").arg(occupant.serverPort())}}});
        config.insert(QStringLiteral("route"), route);
    }

    QElapsedTimer clock;
    clock.start();
    QCOMPARE(startCore(config), QString());
    const qint64 elapsedMs = clock.elapsed();
    const CoreStatus status = coreStatus();
    if (settledCode == SINGBOX_STATUS_STARTING)
        QVERIFY2(elapsedMs >= boundMs, qPrintable(QString::number(elapsedMs)));
    // On a loaded machine a start may outlast the bound.
    QVERIFY2(status.code == settledCode || (elapsedMs >= boundMs && status.code == SINGBOX_STATUS_STARTING),
        qPrintable(QStringLiteral("status %1 after %2 ms: %3")
                       .arg(status.code)
                       .arg(elapsedMs)
                       .arg(status.error)));

    // Whatever the start is doing, stop ends it.
    QCOMPARE(takeCoreString(stop()), QString());
    QCOMPARE(coreStatus().code, int(SINGBOX_STATUS_STOPPED));
    QVERIFY(!coreListensOn(ports.controller));
}

// A configuration the core accepts but cannot bring up (its listen port is
// taken) fails although the start call accepted it: status 4 with the error,
// until stop resets it to 0.
void TestSingBoxCore::failedStartReportsItsErrorUntilStopped()
{
    CoreStopGuard guard;
    QTcpServer occupant;
    QVERIFY(occupant.listen(QHostAddress::LocalHost, 0));
    ClientPorts ports;
    ports.mixed = occupant.serverPort();
    // A multi-byte tag puts multi-byte characters into the error text.
    const QString tag = QStringLiteral("入口-ä");

    QCOMPARE(startCore(clientConfig(ports, {}, directTag, tag)), QString());
    const CoreStatus failed = waitForStatus(SINGBOX_STATUS_FAILED);
    QCOMPARE(failed.code, int(SINGBOX_STATUS_FAILED));
    QVERIFY2(
        failed.error.contains(QStringLiteral("address already in use")), qPrintable(failed.error));
    QVERIFY2(failed.error.contains(tag), qPrintable(failed.error));
    // The failed core released what it had opened.
    QVERIFY(!coreListensOn(ports.controller));

    // The error text always fits the buffer, ends in NUL and is never cut
    // inside a character.
    const QByteArray full = failed.error.toUtf8();
    for (int size = 1; size <= full.size() + 2; ++size) {
        QByteArray buffer(size + 1, 'x');
        QCOMPARE(singbox_status(buffer.data(), size), int(SINGBOX_STATUS_FAILED));
        QCOMPARE(buffer.at(size), 'x');
        const QByteArray written(buffer.constData());
        QVERIFY2(written.size() < size, qPrintable(QStringLiteral("size %1").arg(size)));
        QVERIFY(full.startsWith(written));
        if (full.size() < size)
            QCOMPARE(written, full);
        else
            QVERIFY(written.size() >= size - 4); // at most one character dropped
        QCOMPARE(QString::fromUtf8(written).toUtf8(), written);
    }
    QCOMPARE(singbox_status(nullptr, 0), int(SINGBOX_STATUS_FAILED));

    QCOMPARE(takeCoreString(stop()), QString());
    QCOMPARE(coreStatus().code, int(SINGBOX_STATUS_STOPPED));
    QCOMPARE(coreStatus().error, QString());

    // The same process can start again once the port is free.
    occupant.close();
    QCOMPARE(startRunning(ports, [&](const ClientPorts &chosen) {
        return clientConfig(chosen, {}, directTag, tag);
    }).code, int(SINGBOX_STATUS_RUNNING));
    QCOMPARE(takeCoreString(stop()), QString());
}

// A user may cancel a connection while the core is still starting: stop then
// waits for the start in progress and still leaves nothing behind.
void TestSingBoxCore::stopRightAfterStartEndsTheStartup()
{
    CoreStopGuard guard;
    for (int attempt = 0; attempt < 5; ++attempt) {
        const ClientPorts ports;
        QCOMPARE(startCore(clientConfig(ports, {}, directTag)), QString());
        QCOMPARE(takeCoreString(stop()), QString());
        QCOMPARE(coreStatus().code, int(SINGBOX_STATUS_STOPPED));
        QVERIFY(!coreListensOn(ports.mixed));
        QVERIFY(!coreListensOn(ports.controller));
    }
}

// Many start/stop cycles, each with a request through the core, while another
// thread keeps reading the status: no failure, no lost descriptor.
void TestSingBoxCore::repeatedStartStopKeepsDescriptors()
{
    constexpr int cycles = 50;
    CoreStopGuard guard;

    std::atomic<bool> reading {true};
    std::atomic<int> invalidCodes {0};
    std::set<int> seenCodes;
    std::thread reader([&] {
        char buffer[64];
        while (reading.load()) {
            const int code = singbox_status(buffer, sizeof buffer);
            if (code < SINGBOX_STATUS_STOPPED || code > SINGBOX_STATUS_FAILED)
                ++invalidCodes;
            else
                seenCodes.insert(code);
        }
    });
    auto joinReader = qScopeGuard([&] {
        reading = false;
        reader.join();
    });

    int descriptorsBefore = 0;
    for (int cycle = 0; cycle <= cycles; ++cycle) {
        // The first cycle is a warm-up: the Go runtime and Qt open some
        // descriptors once per process.
        if (cycle == 1)
            descriptorsBefore = openDescriptorCount();
        ClientPorts ports;
        const CoreStatus running = startRunning(ports, [](const ClientPorts &chosen) {
            return clientConfig(chosen, {}, directTag);
        });
        QVERIFY2(running.code == SINGBOX_STATUS_RUNNING,
            qPrintable(
                QStringLiteral("cycle %1: %2 %3").arg(cycle).arg(running.code).arg(running.error)));
        const QByteArray path = "/cycle/" + QByteArray::number(cycle);
        const HttpResult fetched = fetchThroughProxy(ports.mixed, m_http.port(), path);
        QVERIFY2(fetched.status == 200,
            qPrintable(QStringLiteral("cycle %1: %2").arg(cycle).arg(fetched.error)));
        const QString stopError = takeCoreString(stop());
        QVERIFY2(stopError.isEmpty(),
            qPrintable(QStringLiteral("cycle %1: %2").arg(cycle).arg(stopError)));
        QCOMPARE(coreStatus().code, int(SINGBOX_STATUS_STOPPED));
    }
    const int descriptorsAfter = openDescriptorCount();

    joinReader.dismiss();
    reading = false;
    reader.join();
    QCOMPARE(invalidCodes.load(), 0);
    QVERIFY(seenCodes.count(SINGBOX_STATUS_STOPPED) == 1);
    QVERIFY2(descriptorsAfter <= descriptorsBefore,
        qPrintable(QStringLiteral("open descriptors grew from %1 to %2")
                       .arg(descriptorsBefore)
                       .arg(descriptorsAfter)));
}

QTEST_GUILESS_MAIN(TestSingBoxCore)
#include "tst_singboxcore.moc"
