// The connection service end to end with the real proxy core (singbox.so
// linked into this program) in local-proxy mode: a signed-in test-panel
// account, a subscription document whose routes are two sing-box server
// peers on loopback, traffic through the local proxy port, a route switch
// while connected, and the stop.
#include "backend/subscribeHandler.h"
#include "loopbackHttpServer.h"
#include "panelSubscriptions.h"
#include "processState.h"
#include "serviceFixture.h"
#include "singBoxPeer.h"

#include "service/coreConnection.h"
#include "service/nativeCore.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QSignalSpy>

#include <memory>

using namespace Qt::Literals::StringLiterals;

namespace {

constexpr int kWaitMs = 20000;

struct HttpResult {
    int status = 0;
    QByteArray body;
};

HttpResult finish(QNetworkReply *rawReply)
{
    std::unique_ptr<QNetworkReply> reply(rawReply);
    QSignalSpy finished(reply.get(), &QNetworkReply::finished);
    if (!reply->isFinished() && !finished.wait(kWaitMs))
        return {};
    return {reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), reply->readAll()};
}

// A GET through the mixed inbound as an HTTP proxy, on a fresh connection.
// The server is named by host name: the client's routing sends private
// addresses straight out, a name goes to the selected route, and the peer
// resolves it.
HttpResult fetchThroughProxy(quint16 proxyPort, quint16 serverPort, const QByteArray &path)
{
    QNetworkAccessManager manager;
    manager.setProxy(QNetworkProxy(QNetworkProxy::HttpProxy, u"127.0.0.1"_s, proxyPort));
    QNetworkRequest request(
        QUrl(u"http://localhost:%1"_s.arg(serverPort) + QString::fromLatin1(path)));
    request.setRawHeader("Connection", "close");
    request.setTransferTimeout(kWaitMs);
    return finish(manager.get(request));
}

// The selector as the Clash API shows it to a client without the secret.
int unauthorisedSelectorStatus(const QString &controller)
{
    QNetworkAccessManager manager;
    manager.setProxy(QNetworkProxy::NoProxy);
    QNetworkRequest request(QUrl(u"http://"_s + controller + u"/proxies/proxy"_s));
    request.setTransferTimeout(kWaitMs);
    return finish(manager.get(request)).status;
}

QString linkTo(const SingBoxPeer &peer, const QString &tag)
{
    const QJsonObject outbound = peer.clientOutbound(tag);
    return shadowsocksLink(peer.port(), tag, outbound.value(u"password"_s).toString(),
        outbound.value(u"method"_s).toString());
}

// Connections the peer carried to the loopback HTTP server.
int carried(SingBoxPeer &peer, quint16 serverPort)
{
    return int(peer.log().count("inbound connection to localhost:" + QByteArray::number(serverPort)));
}

} // namespace

class TestServiceConnect : public QObject {
    Q_OBJECT

    LoopbackHttpServer m_http;

private slots:
    void initTestCase()
    {
        ServiceFixture::setUpProcess();
        QVERIFY(m_http.listen());
    }

    void connectsSwitchesAndStops()
    {
        SingBoxPeer first;
        SingBoxPeer second;
        QString error;
        QVERIFY2(first.start(SingBoxPeer::Protocol::Shadowsocks, &error), qPrintable(error));
        QVERIFY2(second.start(SingBoxPeer::Protocol::Shadowsocks, &error), qPrintable(error));
        const QString tokyo = u"Tokyo VIP 1"_s;
        const QString osaka = u"Osaka VIP 2"_s;

        ServiceFixture fixture;
        QVERIFY(fixture.signIn());
        service *connection = fixture.createService();
        const QString url = fixture.subscriptionUrl(u"peers"_s);
        fixture.serveDocument(subscriptionDocument({linkTo(first, tokyo), linkTo(second, osaka)}));
        connection->LoadSubscription(url);
        QCOMPARE(connection->proxyTags(), QStringList({tokyo, osaka}));
        QCOMPARE(connection->selectedProxy(), tokyo);

        QSignalSpy connectedSignal(connection, &service::isConnectedChanged);
        QSignalSpy failures(connection, &service::connectionFailed);
        connection->ToggleConnection();
        QTRY_VERIFY_WITH_TIMEOUT(connection->isConnected() || !failures.isEmpty(), kWaitMs);
        QVERIFY2(failures.isEmpty(), qPrintable(failures.value(0).value(0).toString()));
        QCOMPARE(connectedSignal.size(), 1);

        // The core's Clash API listens at the service's controller and wants
        // the secret that only the service holds.
        QCOMPARE(unauthorisedSelectorStatus(connection->controller()), 401);

        // The core process listens on both ports while connected. Whether it
        // still does after the stop is asked of it, not of the port: once it
        // lets a port go, another program (another test's core, under a
        // parallel run) may take it at once.
        const quint16 proxyPort = quint16(connection->localProxyPort());
        const auto controllerPort = quint16(connection->controller().section(u':', -1).toUInt());
        const qint64 corePid = CoreConnection::instance().corePid();
        QVERIFY(corePid > 0);
        QVERIFY(ProcessState::listensOn(corePid, proxyPort));
        QVERIFY(ProcessState::listensOn(corePid, controllerPort));
        HttpResult fetched = fetchThroughProxy(proxyPort, m_http.port(), "/via-tokyo");
        QVERIFY2(fetched.status == 200, first.log().constData());
        QCOMPARE(fetched.body, LoopbackHttpServer::bodyFor("/via-tokyo"));
        QTRY_COMPARE_WITH_TIMEOUT(carried(first, m_http.port()), 1, kWaitMs);
        QCOMPARE(carried(second, m_http.port()), 0);

        QVERIFY(connection->selectProxy(osaka));
        QCOMPARE(connection->selectedProxy(), osaka);
        fetched = fetchThroughProxy(proxyPort, m_http.port(), "/via-osaka");
        QCOMPARE(fetched.body, LoopbackHttpServer::bodyFor("/via-osaka"));
        QTRY_COMPARE_WITH_TIMEOUT(carried(second, m_http.port()), 1, kWaitMs);
        QCOMPARE(carried(first, m_http.port()), 1);

        connection->ToggleConnection();
        QVERIFY(!connection->isConnected());
        QVERIFY(!connection->connectionTransitionActive());
        QVERIFY(!ProcessState::listensOn(corePid, proxyPort));
        QVERIFY(!ProcessState::listensOn(corePid, controllerPort));
        QString statusError;
        QCOMPARE(queryNativeStatus(statusError), 0);
        QVERIFY(statusError.isEmpty());

        // The log describes the library that was loaded, by its hash (taken
        // off the main thread, so the line may come a moment later).
        const QJsonObject artifact = desktopNativeApi().diagnostics;
        QFile library(artifact.value(u"path"_s).toString());
        QVERIFY2(library.open(QIODevice::ReadOnly), qPrintable(library.fileName()));
        const QString sha256 = QString::fromLatin1(
            QCryptographicHash::hash(library.readAll(), QCryptographicHash::Sha256).toHex());
        bool logged = false;
        const auto lookForTheLine = [&] {
            for (const QString &logLine : fixture.log.take())
                logged = logged || (logLine.startsWith(u"[Service][NativeArtifact]: "_s)
                                       && logLine.contains(u"\"sha256\":\""_s + sha256 + u'"'));
            return logged;
        };
        QTRY_VERIFY2_WITH_TIMEOUT(lookForTheLine(), qPrintable(u"no line with the hash "_s + sha256),
            kWaitMs);
    }
    // The whole chain with the account's real subscription handler: the
    // panel lists a VIP subscription whose document names the peers, the
    // service connects with it, and the next list that shows it expired
    // ends the connection.
    void followsTheAccountsSubscriptions()
    {
        SingBoxPeer peer;
        QString error;
        QVERIFY2(peer.start(SingBoxPeer::Protocol::Shadowsocks, &error), qPrintable(error));
        const QString tokyo = u"Tokyo VIP 1"_s;

        SessionPanel session;
        QVERIFY(session.listening());
        PanelSubscriptions subscriptions(&session.panel, &session.accounts);
        PanelSubscriptions::Subscription vip;
        vip.id = 11;
        vip.userId = 7;
        vip.token = u"token-11"_s;
        vip.planName = u"VIP"_s;
        vip.nodeTags = {tokyo};
        vip.expireTime = QDateTime::currentSecsSinceEpoch() + 30 * 86400;
        subscriptions.addSubscription(vip);
        subscriptions.setDocumentResponse(
            vip.token, PanelResponse::text(subscriptionDocument({linkTo(peer, tokyo)})));

        SubscriptionHandler::instance()->clear();
        service connection;
        QVERIFY(AuthHandler::instance()->login(SessionPanel::kEmail, SessionPanel::kPassword));
        SubscribeHandler *handler = SubscribeHandler::instance();
        QSignalSpy snapshots(handler, &SubscribeHandler::connectionValidationSnapshotUpdated);
        QVERIFY(handler->fetchNodes());
        QTRY_VERIFY_WITH_TIMEOUT(handler->hasFetchedNodes() && !handler->isLoading(), kWaitMs);

        const QString url = subscriptionUrlWithToken(vip.token).toString();
        QVERIFY(connection.selectSubscriptionRoute(url, tokyo, false));
        QSignalSpy failures(&connection, &service::connectionFailed);
        connection.ToggleConnection();
        QTRY_VERIFY_WITH_TIMEOUT(connection.isConnected() || !failures.isEmpty(), kWaitMs);
        QVERIFY2(failures.isEmpty(), qPrintable(failures.value(0).value(0).toString()));
        QCOMPARE(connection.connectedSubscriptionIdString(), u"11"_s);
        const HttpResult fetched =
            fetchThroughProxy(quint16(connection.localProxyPort()), m_http.port(), "/vip");
        QCOMPARE(fetched.body, LoopbackHttpServer::bodyFor("/vip"));

        vip.expireTime = QDateTime::currentSecsSinceEpoch() - 60;
        subscriptions.updateSubscription(vip);
        const qsizetype seen = snapshots.size();
        QVERIFY(handler->refreshNodesInBackground());
        QTRY_VERIFY_WITH_TIMEOUT(snapshots.size() > seen, kWaitMs);
        QVERIFY(!connection.isConnected());
        QVERIFY(!connection.connectionTransitionActive());
        QCOMPARE(failures.size(), 1);
        QCOMPARE(failures.first().first().toString(), u"subscription_expired"_s);
        AuthHandler::instance()->logout();
    }
};

QTEST_GUILESS_MAIN(TestServiceConnect)
#include "tst_serviceconnect.moc"
