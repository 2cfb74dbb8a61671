// Local-proxy mode end to end with real processes: the test panel, three
// sing-box server peers (vless, shadowsocks, hysteria2), a file server, and
// the client's back end driven without a window. Sign in, fetch the
// subscriptions, connect, download through the mixed port over each peer,
// disconnect, sign out; and a quit while connected that disconnects first.
#include "e2eHttp.h"
#include "e2eSupport.h"
#include "singBoxPeer.h"

#include <QJsonArray>
#include <QTest>

using namespace Qt::Literals::StringLiterals;

namespace {

constexpr qint64 kFileBytes = 3 * 1024 * 1024 + 17;
const QStringList kTags = {u"Tokyo VIP 1"_s, u"Osaka VIP 2"_s, u"Seoul VIP 3"_s};

} // namespace

class TestE2eProxy : public QObject {
    Q_OBJECT

    SingBoxPeer m_peers[3];
    FileServerProcess m_files;
    quint16 m_filePort = 0;
    PanelProcess m_panel;
    QProcessEnvironment m_environment;

    // A driver signed in with the subscription fetched; its URL.
    QString signIn(DriverProcess &driver)
    {
        if (!driver.start(m_environment))
            return {};
        driver.send(u"login ann@example.com e2e-password"_s);
        if (!driver.waitFor(u"login"_s).value(u"ok"_s).toBool())
            return {};
        return driver.waitFor(u"fetched"_s).value(u"subscriptions"_s).toArray().at(0).toString();
    }

    int carried(int peer)
    {
        return int(m_peers[peer].log().count(
            "inbound connection to localhost:" + QByteArray::number(m_filePort)));
    }

private slots:
    void initTestCase()
    {
        QString error;
        const SingBoxPeer::Protocol protocols[] = {SingBoxPeer::Protocol::PlainVless,
            SingBoxPeer::Protocol::Shadowsocks, SingBoxPeer::Protocol::Hysteria2};
        QStringList links;
        for (int i = 0; i < 3; ++i) {
            QVERIFY2(m_peers[i].start(protocols[i], &error), qPrintable(error));
            links << m_peers[i].shareLink(kTags.at(i));
        }
        m_filePort = freeLoopbackPort();
        QVERIFY(m_files.start(u"127.0.0.1"_s, m_filePort));
        QVERIFY2(m_panel.start(e2eScenario(links, kTags)), qPrintable(m_panel.errorText()));
        m_environment = QProcessEnvironment::systemEnvironment();
        m_panel.applyTo(m_environment);
        m_environment.insert(u"KORVANTA_TEST_PACKAGE_ID"_s, uniquePackageId());
    }

    // The whole way a user goes, over each kind of peer in turn.
    void connectDownloadOverEachPeer()
    {
        DriverProcess driver;
        const QString url = signIn(driver);
        QVERIFY2(!url.isEmpty(), driver.errors().constData());

        driver.send(u"select "_s + url + u' ' + kTags.at(0));
        const QJsonObject selected = driver.waitFor(u"selected"_s);
        QVERIFY(selected.value(u"ok"_s).toBool());
        QCOMPARE(selected.value(u"proxy"_s).toString(), kTags.at(0));
        QCOMPARE(selected.value(u"tags"_s).toArray().size(), 3);

        driver.send(u"connect"_s);
        QJsonObject connected;
        const QString problem = driver.waitForConnected(&connected);
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        const quint16 proxyPort = quint16(connected.value(u"mixedPort"_s).toInt());
        // The driver and its core process, which holds the port.
        const QList<qint64> processes = processTree(driver.pid());

        for (int peer = 0; peer < 3; ++peer) {
            if (peer > 0) {
                driver.send(u"route "_s + kTags.at(peer));
                QVERIFY(driver.waitFor(u"route"_s).value(u"ok"_s).toBool());
            }
            QString failure;
            QVERIFY2(downloadThroughProxy(proxyPort, u"localhost"_s, m_filePort, kFileBytes, &failure),
                qPrintable(kTags.at(peer) + u": "_s + failure));
            QTRY_COMPARE_WITH_TIMEOUT(carried(peer), 1, 10000);
        }

        driver.send(u"disconnect"_s);
        QVERIFY(!driver.waitFor(u"disconnected"_s).isEmpty());
        QVERIFY(portLetGo(proxyPort, processes));
        driver.send(u"logout"_s);
        QVERIFY(!driver.waitFor(u"logout"_s).value(u"loggedIn"_s).toBool());
        driver.send(u"quit"_s);
        QCOMPARE(driver.waitForExit(), 0);
    }

    // A quit while connected: the connection goes down first, then the
    // process ends normally.
    void quitWhileConnected()
    {
        DriverProcess driver;
        const QString url = signIn(driver);
        QVERIFY(!url.isEmpty());
        driver.send(u"select "_s + url);
        QVERIFY(driver.waitFor(u"selected"_s).value(u"ok"_s).toBool());
        driver.send(u"connect"_s);
        QJsonObject connected;
        const QString problem = driver.waitForConnected(&connected);
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        const QList<qint64> processes = processTree(driver.pid());

        driver.send(u"quit"_s);
        QVERIFY(!driver.waitFor(u"disconnected"_s).isEmpty());
        QCOMPARE(driver.waitFor(u"exiting"_s).value(u"code"_s).toInt(), 0);
        QCOMPARE(driver.waitForExit(), 0);
        QVERIFY(portLetGo(quint16(connected.value(u"mixedPort"_s).toInt()), processes));
    }
};

QTEST_GUILESS_MAIN(TestE2eProxy)
#include "tst_e2eproxy.moc"
