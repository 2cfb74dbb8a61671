// TUN mode end to end inside two network namespaces made for the run: the
// client's (the back end, the test panel) and the server's (a sing-box peer
// and a file server on a public-looking address), joined by a veth pair.
// With the client connected in TUN mode, a plain curl in the client's
// namespace reaches the server address through the TUN device and the peer;
// after the disconnect the route is gone. Needs root and /dev/net/tun.
#include "e2eFileContent.h"
#include "e2eSupport.h"
#include "singBoxPeer.h"

#include <QJsonArray>
#include <QTest>

#include <unistd.h>

using namespace Qt::Literals::StringLiterals;

namespace {

constexpr quint16 kFilePort = 8080;
constexpr qint64 kFileBytes = 2 * 1024 * 1024 + 5;
const QString kTag = u"Frankfurt VIP 1"_s;

} // namespace

class TestE2eTun : public QObject {
    Q_OBJECT

    NetworkNamespaces m_namespaces;

    // The device the client's namespace sends the server address through.
    QString routeDevice() { return m_namespaces.clientRouteDevice(m_namespaces.serverPublicAddress()); }

    bool hasTunDevice() { return !m_namespaces.clientTunDevices().isEmpty(); }

private slots:
    void initTestCase()
    {
        if (geteuid() != 0)
            QSKIP("TUN mode end to end needs root (network namespaces and a TUN device)");
        const QString problem = m_namespaces.create();
        if (!problem.isEmpty())
            QSKIP(qPrintable(u"network namespaces are not available: "_s + problem));
    }

    void curlThroughTheTunDevice()
    {
        SingBoxPeer peer;
        const QString peerProblem = startPeerInServer(peer, m_namespaces);
        QVERIFY2(peerProblem.isEmpty(), qPrintable(peerProblem));
        FileServerProcess files;
        QVERIFY(files.start(m_namespaces.serverPublicAddress(), kFilePort, m_namespaces.inServer()));

        PanelProcess panel;
        QVERIFY2(panel.start(e2eScenario({peer.shareLink(kTag)}, {kTag}), m_namespaces.inClient()),
            qPrintable(panel.errorText()));
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        panel.applyTo(environment);
        environment.insert(u"KORVANTA_TEST_PACKAGE_ID"_s, uniquePackageId());

        DriverProcess driver;
        QVERIFY2(driver.start(environment, {}, m_namespaces.inClient()), driver.errors().constData());
        driver.send(u"login ann@example.com e2e-password"_s);
        QVERIFY(driver.waitFor(u"login"_s).value(u"ok"_s).toBool());
        const QString url =
            driver.waitFor(u"fetched"_s).value(u"subscriptions"_s).toArray().at(0).toString();
        QVERIFY(!url.isEmpty());
        driver.send(u"tun on"_s);
        QVERIFY(driver.waitFor(u"tun"_s).value(u"enabled"_s).toBool());
        driver.send(u"select "_s + url);
        QVERIFY(driver.waitFor(u"selected"_s).value(u"ok"_s).toBool());
        const QString directDevice = routeDevice();
        QVERIFY(!hasTunDevice());

        driver.send(u"connect"_s);
        QJsonObject connected;
        const QString problem = driver.waitForConnected(&connected);
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        QVERIFY(hasTunDevice());
        QVERIFY2(routeDevice() != directDevice, qPrintable(routeDevice()));

        const QString fileUrl = u"http://%1:%2/bytes/%3"_s.arg(m_namespaces.serverPublicAddress())
                                    .arg(kFilePort)
                                    .arg(kFileBytes);
        QByteArray body;
        QCOMPARE(m_namespaces.runInClient(
                     {u"curl"_s, u"-sS"_s, u"--max-time"_s, u"60"_s, fileUrl}, &body),
            0);
        QVERIFY2(body == e2eFileContent(0, kFileBytes),
            qPrintable(u"%1 bytes arrived"_s.arg(body.size())));
        QTRY_VERIFY_WITH_TIMEOUT(peer.log().contains("inbound connection to "
                                     + m_namespaces.serverPublicAddress().toUtf8() + ':'
                                     + QByteArray::number(kFilePort)),
            10000);

        driver.send(u"disconnect"_s);
        QVERIFY(!driver.waitFor(u"disconnected"_s).isEmpty());
        QVERIFY(!hasTunDevice());
        QCOMPARE(routeDevice(), directDevice);
        driver.send(u"quit"_s);
        QCOMPARE(driver.waitForExit(), 0);
    }
};

QTEST_GUILESS_MAIN(TestE2eTun)
#include "tst_e2etun.moc"
