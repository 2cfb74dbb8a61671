// The QML engine of the client loads nothing from the web: an image source
// or rich text that names a web server reaches no server, whatever the text
// that carried it got past. A local listener stands for that server.
#include "appLog.h"
#include "dns/appDnsProxy.h"
#include "dns/appDnsQmlFactory.h"

#include <QCoreApplication>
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
    QString url(const char *path) const
    {
        return u"http://127.0.0.1:%1%2"_s.arg(server.serverPort()).arg(QLatin1String(path));
    }

    QTcpServer server;
    int connections = 0;
    QStringList requests;
};

// An image and rich text with an image, both from the listener.
QByteArray scene(const Listener &listener)
{
    return QStringLiteral(
        "import QtQuick\n"
        "Item {\n"
        "    width: 200; height: 200\n"
        "    Image { objectName: \"image\"; source: \"%1\" }\n"
        "    Text { textFormat: Text.RichText; text: \"<p>news<img src='%2'></p>\" }\n"
        "}\n")
        .arg(listener.url("/image.png"), listener.url("/rich.png"))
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

    // Without the client's factory the listener does see both requests: the
    // scene really asks for them.
    void plainEngineFetches()
    {
        Listener listener;
        QVERIFY(listener.listen());
        QQmlEngine engine;
        QQmlComponent component(&engine);
        component.setData(scene(listener), QUrl(u"qrc:/scene.qml"_s));
        std::unique_ptr<QObject> root(component.create());
        QVERIFY2(root, qPrintable(component.errorString()));
        QTRY_COMPARE_WITH_TIMEOUT(listener.requests.size(), 2, 15000);
        listener.requests.sort();
        QCOMPARE(listener.requests, QStringList({u"GET /image.png"_s, u"GET /rich.png"_s}));
    }

    void clientEngineFetchesNothing()
    {
        Listener listener;
        QVERIFY(listener.listen());
        AppLog log;
        log.take();
        AppDnsQmlFactory factory(AppDnsProxy::applicationManagerConfigurer());
        QQmlEngine engine;
        engine.setNetworkAccessManagerFactory(&factory);
        QQmlComponent component(&engine);
        component.setData(scene(listener), QUrl(u"qrc:/scene.qml"_s));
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
                    if (line.startsWith(u"[QmlNetwork]: Refused"_s))
                        refusals << line;
                return refusals.size() >= 2;
            },
            15000));
        QCOMPARE(refusals.size(), 2);
        QVERIFY(listener.requests.isEmpty());
        QCOMPARE(listener.connections, 0);
    }
};

QTEST_MAIN(TestQmlNetwork)
#include "tst_qmlnetwork.moc"
