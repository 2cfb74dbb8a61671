// The QML engine of the client loads nothing from the web: an image source
// or rich text that names a web server reaches no server, whatever the text
// that carried it got past. A local listener stands for that server.
#include "appLog.h"
#include "dns/appDnsProxy.h"
#include "dns/appDnsQmlFactory.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <memory>

using namespace Qt::Literals::StringLiterals;

namespace {

// Records the request line of every connection and never answers.
class Listener : public QObject {
public:
    bool listen()
    {
        connect(&server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = server.nextPendingConnection()) {
                ++connections;
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    const QByteArray head = socket->peek(4096);
                    if (head.contains("\r\n"))
                        requests << QString::fromLatin1(head.left(head.indexOf(' ', 4)));
                    socket->readAll();
                });
            }
        });
        return server.listen(QHostAddress::LocalHost);
    }
    QString url(const QString &scheme, const char *path) const
    {
        return u"%1://127.0.0.1:%2%3"_s.arg(scheme).arg(server.serverPort()).arg(QLatin1String(path));
    }

    QTcpServer server;
    int connections = 0;
    QStringList requests;
};

// An image and rich text with an image, both from the listener.
QByteArray scene(const Listener &listener, const QString &scheme)
{
    return QStringLiteral(
        "import QtQuick\n"
        "Item {\n"
        "    width: 200; height: 200\n"
        "    Image { objectName: \"image\"; source: \"%1\" }\n"
        "    Text { textFormat: Text.RichText; text: \"<p>news<img src='%2'></p>\" }\n"
        "}\n")
        .arg(listener.url(scheme, "/image.png"), listener.url(scheme, "/rich.png"))
        .toUtf8();
}

} // namespace

class TestQmlNetwork : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QCoreApplication::setOrganizationName(u"korvanta"_s);
        QCoreApplication::setApplicationName(u"korvanta"_s);
    }

    // Every scheme that reaches a server: plain and encrypted requests, and
    // the preconnect schemes that only open a connection (and for https
    // send a TLS hello).
    void remoteSchemes_data()
    {
        QTest::addColumn<QString>("scheme");
        for (const char *scheme : {"http", "https", "preconnect-http", "preconnect-https"})
            QTest::newRow(scheme) << QString::fromLatin1(scheme);
    }

    // Without the client's factory the listener does see connections: the
    // scene really asks for the server.
    void plainEngineFetches_data() { remoteSchemes_data(); }
    void plainEngineFetches()
    {
        QFETCH(QString, scheme);
        Listener listener;
        QVERIFY(listener.listen());
        QQmlEngine engine;
        QQmlComponent component(&engine);
        component.setData(scene(listener, scheme), QUrl(u"qrc:/scene.qml"_s));
        std::unique_ptr<QObject> root(component.create());
        QVERIFY2(root, qPrintable(component.errorString()));
        QTRY_VERIFY_WITH_TIMEOUT(listener.connections > 0, 15000);
        if (scheme == u"http"_s) {
            QTRY_COMPARE_WITH_TIMEOUT(listener.requests.size(), 2, 15000);
            listener.requests.sort();
            QCOMPARE(listener.requests, QStringList({u"GET /image.png"_s, u"GET /rich.png"_s}));
        }
    }

    void clientEngineFetchesNothing_data() { remoteSchemes_data(); }
    void clientEngineFetchesNothing()
    {
        QFETCH(QString, scheme);
        Listener listener;
        QVERIFY(listener.listen());
        AppLog log;
        log.take();
        AppDnsQmlFactory factory(AppDnsProxy::applicationManagerConfigurer());
        QQmlEngine engine;
        engine.setNetworkAccessManagerFactory(&factory);
        QQmlComponent component(&engine);
        component.setData(scene(listener, scheme), QUrl(u"qrc:/scene.qml"_s));
        std::unique_ptr<QObject> root(component.create());
        QVERIFY2(root, qPrintable(component.errorString()));

        // Both requests were made and refused: the image failed, and the
        // log names both refusals.
        auto *image = root->findChild<QQuickItem *>(u"image"_s);
        QVERIFY(image);
        QTRY_COMPARE_WITH_TIMEOUT(image->property("status").toInt(), 3, 15000); // Image.Error
        QStringList refusals;
        QVERIFY(QTest::qWaitFor(
            [&] {
                for (const QString &line : log.take())
                    if (line.startsWith(u"[QmlNetwork]: Refused a "_s + scheme + u' '))
                        refusals << line;
                return refusals.size() >= 2;
            },
            15000));
        QCOMPARE(refusals.size(), 2);
        QVERIFY(listener.requests.isEmpty());
        QCOMPARE(listener.connections, 0);
    }

    // What the engine's manager lets through: only what comes with the
    // client (its resources, data: addresses, files beside its executable).
    void managerAllowsOnlyLocal_data()
    {
        QTest::addColumn<QUrl>("url");
        QTest::addColumn<bool>("refused");
        const QString own = QCoreApplication::applicationDirPath();
        QTest::newRow("qrc") << QUrl(u"qrc:/no/such/resource.png"_s) << false;
        QTest::newRow("data") << QUrl(u"data:text/plain,hello"_s) << false;
        QTest::newRow("own file") << QUrl::fromLocalFile(own + u"/no-such-file.png"_s) << false;
        QTest::newRow("file elsewhere") << QUrl::fromLocalFile(u"/etc/hostname"_s) << true;
        QTest::newRow("file out of its own folder")
            << QUrl::fromLocalFile(own + u"/../../../../../../etc/hostname"_s) << true;
        QTest::newRow("file of a folder named like its own")
            << QUrl::fromLocalFile(own + u"-other/x.png"_s) << true;
        QTest::newRow("http") << QUrl(u"http://127.0.0.1:9/x"_s) << true;
        QTest::newRow("https") << QUrl(u"https://127.0.0.1:9/x"_s) << true;
        QTest::newRow("preconnect-http") << QUrl(u"preconnect-http://127.0.0.1:9"_s) << true;
        QTest::newRow("preconnect-https") << QUrl(u"preconnect-https://127.0.0.1:9"_s) << true;
        QTest::newRow("ftp") << QUrl(u"ftp://127.0.0.1:9/x"_s) << true;
        QTest::newRow("unknown scheme") << QUrl(u"gopher://127.0.0.1:9/x"_s) << true;
        QTest::newRow("upper-case scheme") << QUrl(u"HTTPS://127.0.0.1:9/x"_s) << true;
    }
    void managerAllowsOnlyLocal()
    {
        QFETCH(QUrl, url);
        QFETCH(bool, refused);
        AppDnsQmlFactory factory(AppDnsProxy::applicationManagerConfigurer());
        QObject parent;
        QNetworkAccessManager *manager = factory.create(&parent);
        QNetworkReply *reply = manager->get(QNetworkRequest(url));
        QTRY_VERIFY_WITH_TIMEOUT(reply->isFinished(), 15000);
        QCOMPARE(reply->error() == QNetworkReply::ContentAccessDenied, refused);
    }
};

QTEST_MAIN(TestQmlNetwork)
#include "tst_qmlnetwork.moc"
