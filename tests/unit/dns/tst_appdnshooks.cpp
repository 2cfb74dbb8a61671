/*
 * Tests how network-access managers are tied to the process-wide DNS proxy, using Qt Test. It
 * covers DnsProxyFactory's choice per host between going direct and using the local SOCKS5 proxy,
 * and real fetches through a configured manager. It also covers answer caching, the managers the
 * QML engine creates, and the no-proxy result when nothing listens. initTestCase starts a fake DNS
 * server, an HTTP server and the application proxy instance, and the later tests share all three.
 * The last test deletes that instance, so it has to stay last; Qt Test runs test functions in
 * declaration order.
 */
#include "dns/appDnsProxy.h"
#include "dns/appDnsQmlFactory.h"
#include "dns/dnsProxyFactory.h"
#include "fakeDnsServer.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QQmlEngine>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <memory>

// Network-access managers configured through the hooks resolve remote names
// through the local SOCKS5 transport and the application resolver, while
// loopback names and address literals go direct. A fake DNS server knows
// "svc.test"; the system fallback is off, so a name that bypassed the
// transport could not be found at all.

namespace {

// Answers every request with 200 and a body naming the Host header it got.
class HttpServer : public QObject {
public:
    // The accept handler is connected before the listen call. Each accepted socket answers once,
    // as soon as its request headers are complete, and then closes.
    bool listen()
    {
        connect(&server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = server.nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, socket, [socket] {
                    // Peeks instead of reading, so a request that arrives in pieces builds up in
                    // the socket until the blank line ending the headers shows. Only then is it
                    // consumed. At most 8192 bytes are inspected.
                    const QByteArray request = socket->peek(8192);
                    if (!request.contains("\r\n\r\n"))
                        return;
                    socket->readAll();
                    QByteArray host;
                    // The match ignores case. For example, the line "Host: svc.test:8080\r"
                    // matches, mid(5) drops "Host:", and trimmed() removes the space and the
                    // carriage return left over from splitting on '\n'. That gives
                    // "svc.test:8080".
                    for (const QByteArray &line : request.split('\n')) {
                        if (line.toLower().startsWith("host:"))
                            host = line.mid(5).trimmed();
                    }
                    // The body carries the Host value, port included, so a test can tell whether
                    // the name or an address reached the server.
                    const QByteArray body = "host=" + host;
                    // Content-Length is the body size: "host=svc.test:8080" gives 18. "Connection:
                    // close" matches the disconnect that follows.
                    socket->write("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: "
                        + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
                    socket->disconnectFromHost();
                });
                // An accepted socket is a child of the QTcpServer until it deletes itself here
                // after the peer or the server has closed.
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
        // QHostAddress::Any accepts IPv4 and IPv6 clients, so a fetch works whichever family
        // "localhost" resolves to.
        return server.listen(QHostAddress::Any);
    }
    quint16 port() const { return server.serverPort(); }

private:
    QTcpServer server;
};

// Result of one GET. status stays 0 when no HTTP answer arrived, and error stays empty on success.
struct Fetched {
    int status = 0;
    QByteArray body;
    QString error;
};

Fetched fetch(QNetworkAccessManager &manager, const QString &url)
{
    // The unique_ptr owns the reply and deletes it on every return path, including the timeout.
    std::unique_ptr<QNetworkReply> reply(manager.get(QNetworkRequest(QUrl(url))));
    Fetched result;
    // Processes events for up to 15 s. A reply that never finishes gives status 0 and the text "no
    // answer".
    if (!QTest::qWaitFor([&] { return reply->isFinished(); }, 15000))
        return {0, {}, QStringLiteral("no answer")};
    result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    result.body = reply->readAll();
    // The error text is filled only on failure, which lets tests use isEmpty() as the success
    // check.
    if (reply->error() != QNetworkReply::NoError)
        result.error = reply->errorString();
    return result;
}

} // namespace

class TestAppDnsHooks : public QObject {
    Q_OBJECT

    FakeDnsServer dns;
    HttpServer http;

    QString url(const char *host) const
    {
        return QStringLiteral("http://%1:%2/page").arg(QString::fromLatin1(host)).arg(http.port());
    }

    // With the system fallback off, only the fake DNS server can answer, so a name that skipped
    // the transport has nowhere to resolve.
    static AppDnsResolver::Options resolverOptions()
    {
        AppDnsResolver::Options options = AppDnsResolver::defaultOptions();
        options.systemFallback = false;
        options.logging = false;
        return options;
    }

private slots:
    void initTestCase()
    {
        // The fake DNS server has to be listening before its entry is exported for the proxy
        // started below.
        QVERIFY(dns.listen());
        FakeDnsServer::Answer answer;
        answer.records = {
            DnsTestRecord::a(QStringLiteral("svc.test"), QStringLiteral("127.0.0.1"), 300)};
        // Only svc.test, for question type 1, has an answer: loopback with a TTL of 300. That
        // points fetches of svc.test at the local HTTP server.
        dns.setAnswer(QStringLiteral("svc.test"), 1, answer);
        // The environment entry is set before the instance starts. The final check in this method
        // then expects exactly one server, the fake one.
        QVERIFY(http.listen());
        // The process-wide proxy takes its servers from the resolver seam.
        qputenv("KORVANTA_TEST_DNS_SERVERS", dns.entry().toUtf8());
        // Declares the one info message the start is expected to log. Qt Test fails this function
        // if the message does not appear.
        QTest::ignoreMessage(QtInfoMsg,
            "[Network][DNS]: app resolver initialized (primary/secondary IPv4 and IPv6)");
        AppDnsProxy *proxy =
            AppDnsProxy::startApplicationInstance(QCoreApplication::instance(), resolverOptions());
        QVERIFY(proxy && proxy->isListening());
        QCOMPARE(AppDnsProxy::applicationInstance(), proxy);
        QCOMPARE(proxy->resolver()->boundedOptions().servers.size(), 1);
    }

    // Each row gives a host name and whether the factory must return NoProxy. These go direct: the
    // empty host, "localhost" in any case, names ending in ".localhost", and every address
    // literal, remote ones included. Any other name uses the local proxy, including "mylocalhost"
    // and "localhost.test".
    void queryProxy_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<bool>("direct");

        QTest::newRow("empty") << QString() << true;
        QTest::newRow("localhost") << QStringLiteral("localhost") << true;
        QTest::newRow("capitals") << QStringLiteral("LOCALHOST") << true;
        QTest::newRow("subdomain of localhost") << QStringLiteral("api.Localhost") << true;
        QTest::newRow("ipv4 literal") << QStringLiteral("127.0.0.1") << true;
        QTest::newRow("ipv6 literal") << QStringLiteral("::1") << true;
        QTest::newRow("remote literal") << QStringLiteral("203.0.113.7") << true;
        QTest::newRow("name") << QStringLiteral("svc.test") << false;
        QTest::newRow("ends in localhost without dot") << QStringLiteral("mylocalhost") << false;
        QTest::newRow("localhost as first label") << QStringLiteral("localhost.test") << false;
    }

    void queryProxy()
    {
        QFETCH(QString, host);
        QFETCH(bool, direct);

        // The factory is built around the running instance's SOCKS5 settings. Proxied rows expect
        // exactly these settings back.
        const QNetworkProxy local = AppDnsProxy::applicationInstance()->proxySettings();
        DnsProxyFactory factory(local);
        QNetworkProxyQuery query;
        query.setPeerHostName(host);
        query.setPeerPort(443);
        const QList<QNetworkProxy> proxies = factory.queryProxy(query);
        // The factory returns one entry either way, never an empty list or a chain.
        QCOMPARE(proxies.size(), 1);
        if (direct) {
            QCOMPARE(proxies.first().type(), QNetworkProxy::NoProxy);
        } else {
            QCOMPARE(proxies.first(), local);
        }
    }

    void managerResolvesThroughTheTransport()
    {
        QNetworkAccessManager manager;
        // configureManager installs a DnsProxyFactory on the manager, which the dynamic_cast
        // confirms.
        AppDnsProxy::configureManager(&manager);
        QVERIFY(dynamic_cast<DnsProxyFactory *>(manager.proxyFactory()));
        // Clears the recorded questions so the counts below cover only this test.
        dns.clearQuestions();

        const Fetched first = fetch(manager, url("svc.test"));
        QVERIFY2(first.error.isEmpty(), qPrintable(first.error));
        QCOMPARE(first.status, 200);
        // The transport got the name, not an address.
        QCOMPARE(first.body, "host=svc.test:" + QByteArray::number(http.port()));
        // Exactly one question of type 1 for svc.test reached the fake server.
        QCOMPARE(dns.questionCount(QStringLiteral("svc.test"), 1), 1);

        // Answers are cached until the application cache is cleared.
        QCOMPARE(fetch(manager, url("svc.test")).status, 200);
        QCOMPARE(dns.questionCount(QStringLiteral("svc.test"), 1), 1);
        // After the application cache is cleared, the same fetch has to ask again, so the count
        // goes from 1 to 2.
        AppDnsProxy::clearApplicationCache();
        QCOMPARE(fetch(manager, url("svc.test")).status, 200);
        QCOMPARE(dns.questionCount(QStringLiteral("svc.test"), 1), 2);
    }

    void loopbackGoesDirect_data()
    {
        QTest::addColumn<QString>("address");
        // One address literal and one loopback name; both must bypass the transport.
        QTest::newRow("127.0.0.1") << url("127.0.0.1");
        QTest::newRow("localhost") << url("localhost");
    }

    void loopbackGoesDirect()
    {
        QFETCH(QString, address);

        QNetworkAccessManager manager;
        AppDnsProxy::configureManager(&manager);
        dns.clearQuestions();
        const Fetched fetched = fetch(manager, address);
        QVERIFY2(fetched.error.isEmpty(), qPrintable(fetched.error));
        QCOMPARE(fetched.status, 200);
        // No DNS question was asked and the transport holds no connection, so the request went
        // straight to the HTTP server.
        QVERIFY(dns.questions().isEmpty());
        QCOMPARE(AppDnsProxy::applicationInstance()->connectionCount(), 0);
    }

    // Every manager the QML engine makes gets the transport too, though it
    // reaches no web server at all: an XMLHttpRequest of the engine for a
    // name only the fake DNS knows is refused before any name is asked for.
    void qmlEngineUsesTheFactory()
    {
        // The factory gets the same configurer the application uses, so every manager the engine
        // creates passes through it.
        AppDnsQmlFactory factory(AppDnsProxy::applicationManagerConfigurer());
        QQmlEngine engine;
        engine.setNetworkAccessManagerFactory(&factory);
        QVERIFY(dynamic_cast<DnsProxyFactory *>(engine.networkAccessManager()->proxyFactory()));

        // The script assigns to an undeclared global `result` when the request is DONE. The value
        // has the form "status text".
        const QJSValue load = engine.evaluate(
            QStringLiteral("(function(url) {\n"
                           "  var request = new XMLHttpRequest();\n"
                           "  request.onreadystatechange = function() {\n"
                           "    if (request.readyState === XMLHttpRequest.DONE)\n"
                           "      result = request.status + ' ' + request.responseText;\n"
                           "  };\n"
                           "  request.open('GET', url);\n"
                           "  request.send();\n"
                           "})"));
        QVERIFY2(load.isCallable(), qPrintable(load.toString()));
        dns.clearQuestions();
        const QJSValue started = load.call({url("svc.test")});
        QVERIFY2(!started.isError(), qPrintable(started.toString()));
        // Waits up to 15 s for "0 ": status 0 and an empty response text.
        QTRY_COMPARE_WITH_TIMEOUT(
            engine.globalObject().property(QStringLiteral("result")).toString(),
            QStringLiteral("0 "), 15000);
        QVERIFY(dns.questions().isEmpty());
    }

    void notListeningMeansNoProxy()
    {
        // Constructed without listen(), so the proxy is not listening.
        AppDnsProxy idle(resolverOptions());
        QVERIFY(!idle.isListening());
        QNetworkAccessManager manager;
        // A configurer from a proxy that is not listening leaves the manager with NoProxy and no
        // proxy factory.
        idle.managerConfigurer()(&manager);
        QCOMPARE(manager.proxy().type(), QNetworkProxy::NoProxy);
        QVERIFY(!manager.proxyFactory());

        // The same result through the QML engine's factory.
        AppDnsQmlFactory factory(idle.managerConfigurer());
        QQmlEngine engine;
        engine.setNetworkAccessManagerFactory(&factory);
        QCOMPARE(engine.networkAccessManager()->proxy().type(), QNetworkProxy::NoProxy);
        QVERIFY(!engine.networkAccessManager()->proxyFactory());
    }

    // Last: takes the process-wide proxy down.
    void managerConfiguredAfterTheProxyIsGone()
    {
        // Deleting the instance also clears the registration: applicationInstance() returns null
        // afterwards.
        delete AppDnsProxy::applicationInstance();
        QVERIFY(!AppDnsProxy::applicationInstance());
        QNetworkAccessManager manager;
        // With no instance, configureManager installs neither a proxy nor a factory.
        AppDnsProxy::configureManager(&manager);
        QCOMPARE(manager.proxy().type(), QNetworkProxy::NoProxy);
        QVERIFY(!manager.proxyFactory());
        // Clearing the application cache is also exercised with no instance present.
        AppDnsProxy::clearApplicationCache();
    }
};

QTEST_GUILESS_MAIN(TestAppDnsHooks)
#include "tst_appdnshooks.moc"
