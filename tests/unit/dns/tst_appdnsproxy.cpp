/*
 * Drives AppDnsProxy, the local SOCKS5 transport, from a raw client socket. It covers hand-built
 * handshakes, relaying to local Destination servers, DnsConnection's address ordering, racing of
 * connection attempts, the handshake timeout, back-pressure, the connection cap and teardown.
 * Byte-builder helpers compose each request, and handshake_data pairs every request with the exact
 * reply bytes expected and whether the connection should stay open. init creates a fresh listening
 * proxy for each test function and reads its generated credentials; cleanup destroys it. The fake
 * DNS server and the shared Destination live for the whole run.
 */
#include "dns/appDnsProxy.h"
#include "dns/dnsConnection.h"
#include "dnsTestHelpers.h"
#include "fakeDnsServer.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QtEndian>

#include <functional>
#include <memory>

// The local SOCKS5 transport, spoken to by a raw SOCKS5 client. Destinations
// are small servers on loopback addresses; names resolve through a fake DNS
// server, with the system fallback off, so no packet leaves the machine.

namespace {

QByteArray hex(const char *text)
{
    return QByteArray::fromHex(text);
}

// Returns a 10-byte reply with its code at index 1. Reads wait for 10 bytes for a bare reply, and
// for 14 when the 4 bytes of the method and authentication answers come first.
QByteArray reply(quint8 code)
{
    QByteArray bytes = hex("05000001000000000000");
    bytes[1] = char(code);
    return bytes;
}

// Port in big-endian order; for example, 8080 becomes 0x1F 0x90.
QByteArray portBytes(quint16 port)
{
    QByteArray bytes(2, '\0');
    qToBigEndian(port, bytes.data());
    return bytes;
}

QByteArray greeting()
{
    return hex("050102");
}

// A leading byte 1, then the user and the password, each prefixed by its length. User "ab" and
// password "xyz" give 01 02 'a' 'b' 03 'x' 'y' 'z'.
QByteArray authentication(const QByteArray &user, const QByteArray &password)
{
    return char(1) + (char(user.size()) + user) + (char(password.size()) + password);
}

// Four header bytes, a one-byte name length, the name, then the port. For "svc.test" on port 8080
// that is 4 + 1 + 8 + 2 = 15 bytes.
QByteArray connectName(const QByteArray &name, quint16 port)
{
    return hex("05010003") + char(name.size()) + name + portBytes(port);
}

// An IPv4 address is written as 4 big-endian bytes. Any other protocol is treated as IPv6 and
// written as its 16 raw bytes. The two forms differ in the last header byte.
QByteArray connectAddress(const QHostAddress &address, quint16 port)
{
    if (address.protocol() == QAbstractSocket::IPv4Protocol) {
        QByteArray bytes(4, '\0');
        qToBigEndian(address.toIPv4Address(), bytes.data());
        return hex("05010001") + bytes + portBytes(port);
    }
    const Q_IPV6ADDR v6 = address.toIPv6Address();
    return hex("05010004") + QByteArray(reinterpret_cast<const char *>(v6.c), 16) + portBytes(port);
}

// A patterned payload, so that a lost or reordered chunk shows.
QByteArray payload(qsizetype size)
{
    QByteArray bytes(size, '\0');
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char((i * 7 + i / 251) & 0xff);
    return bytes;
}

bool waitForBytes(QTcpSocket &socket, qint64 count, int timeoutMs = 5000)
{
    // Polls with event processing until at least `count` bytes are buffered. Returns false on
    // timeout.
    return QTest::qWaitFor([&] { return socket.bytesAvailable() >= count; }, timeoutMs);
}

// Reads until `size` bytes or the close, without the pauses of qWaitFor, so
// that large transfers run at loopback speed.
QByteArray readAllUntil(QTcpSocket &socket, qsizetype size, int timeoutMs)
{
    QByteArray got;
    QElapsedTimer clock;
    clock.start();
    // Stops once `size` bytes have arrived, the socket is unconnected, or time is up.
    // processEvents blocks for at most 100 ms waiting for new data.
    while (got.size() < size && clock.elapsed() < timeoutMs) {
        got += socket.readAll();
        if (got.size() >= size || socket.state() == QAbstractSocket::UnconnectedState)
            break;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
    }
    // Whatever is still buffered is appended, so the result can exceed `size`.
    // destinationAnswersAndCloses relies on this to catch extra bytes.
    return got + socket.readAll();
}

// A TCP server that records what each connection sends and, when asked,
// answers every connection with a payload and closes it.
class Destination : public QObject {
public:
    // Written to each connection as soon as it is accepted; an empty answer keeps the server
    // silent. closeAfterAnswer then closes the connection gracefully after the write.
    QByteArray answer;
    bool closeAfterAnswer = false;
    // Every accepted socket in order, kept across tests. backPressure inspects the most recent
    // one.
    QList<QTcpSocket *> sockets;
    // Bytes from all connections are appended together. init clears this field, along with answer
    // and closeAfterAnswer, before each test.
    QByteArray received;

    bool listen(const QHostAddress &address, quint16 port = 0)
    {
        connect(&server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = server.nextPendingConnection()) {
                sockets.append(socket);
                connect(socket, &QTcpSocket::readyRead, this,
                    [this, socket] { received += socket->readAll(); });
                if (!answer.isEmpty()) {
                    socket->write(answer);
                    if (closeAfterAnswer)
                        socket->disconnectFromHost();
                }
            }
        });
        return server.listen(address, port);
    }
    quint16 port() const { return server.serverPort(); }
    QTcpServer server;
};

// A port on which nothing listens.
quint16 closedPort()
{
    // Binds an ephemeral loopback port and releases it at once, so a connect to that port should
    // be refused. Returns 0 if the bind fails.
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost))
        return 0;
    const quint16 port = probe.serverPort();
    probe.close();
    return port;
}

QStringList texts(std::initializer_list<const char *> items)
{
    QStringList list;
    for (const char *item : items)
        list.append(QString::fromLatin1(item));
    return list;
}

// Builds one DnsTestRecord::a entry per address, all under `name`.
FakeDnsServer::Answer answer(std::initializer_list<const char *> ipv4, const char *name)
{
    FakeDnsServer::Answer a;
    for (const char *address : ipv4)
        a.records.append(DnsTestRecord::a(QString::fromLatin1(name), QString::fromLatin1(address)));
    return a;
}

using RequestBuilder =
    std::function<QByteArray(const QByteArray &user, const QByteArray &password)>;

} // namespace

// Registers RequestBuilder so QTest::addColumn and QFETCH can carry it. Builders take the
// credentials as arguments because each proxy gets new ones in init, which runs after the data
// function.
Q_DECLARE_METATYPE(RequestBuilder)

class TestAppDnsProxy : public QObject {
    Q_OBJECT

    FakeDnsServer dns;
    Destination destination;
    std::unique_ptr<AppDnsProxy> proxy;
    QByteArray user;
    QByteArray password;

    // Resolver options that name only the fake DNS server, built through fakeServerOptions.
    AppDnsResolver::Options resolverOptions() const { return fakeServerOptions({&dns}); }

    std::unique_ptr<QTcpSocket> openClient()
    {
        auto client = std::make_unique<QTcpSocket>();
        // NoProxy makes the client connect straight to the transport's port rather than through
        // any proxy set for the application.
        client->setProxy(QNetworkProxy::NoProxy);
        client->connectToHost(QHostAddress::LocalHost, proxy->port());
        return client;
    }

    // Greeting, authentication and CONNECT for `name`, then the success reply.
    std::unique_ptr<QTcpSocket> openRelay(const QByteArray &name, quint16 port)
    {
        auto client = openClient();
        client->write(greeting() + authentication(user, password) + connectName(name, port));
        // Expects 14 bytes: the 4 answering greeting and authentication, then a 10-byte success
        // reply. Any other outcome returns null, which fails the caller's QVERIFY.
        if (!waitForBytes(*client, 14) || client->read(14) != hex("05020100") + reply(0))
            return nullptr;
        return client;
    }

    // Picks the transport's outbound socket by matching its peer port to the destination port.
    // This relies on the transport's sockets being children of the proxy object.
    QTcpSocket *upstreamOf(quint16 destinationPort) const
    {
        const QList<QTcpSocket *> sockets = proxy->findChildren<QTcpSocket *>();
        for (QTcpSocket *socket : sockets) {
            if (socket->peerPort() == destinationPort)
                return socket;
        }
        return nullptr;
    }

    // The transport's accepted socket for a client is the one whose peer port equals the client's
    // local port.
    QTcpSocket *proxySideOf(const QTcpSocket &client) const
    {
        const QList<QTcpSocket *> sockets = proxy->findChildren<QTcpSocket *>();
        for (QTcpSocket *socket : sockets) {
            if (socket->peerPort() == client.localPort())
                return socket;
        }
        return nullptr;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(dns.listen());
        dns.setAnswer(QStringLiteral("svc.test"), 1, answer({"127.0.0.1"}, "svc.test"));
        FakeDnsServer::Answer nxdomain;
        // rcode 3 is set for both question types, so missing.test fails whichever family is asked.
        nxdomain.rcode = 3;
        dns.setAnswer(QStringLiteral("missing.test"), 1, nxdomain);
        dns.setAnswer(QStringLiteral("missing.test"), 28, nxdomain);
        QVERIFY(destination.listen(QHostAddress::LocalHost));
    }

    void init()
    {
        // A new proxy for every test function keeps connection counts and credentials from
        // carrying over.
        proxy = std::make_unique<AppDnsProxy>(resolverOptions());
        QVERIFY(proxy->listen());
        // Credentials are generated per instance and read back here for the request builders.
        user = proxy->proxySettings().user().toLatin1();
        password = proxy->proxySettings().password().toLatin1();
        destination.received.clear();
        destination.answer.clear();
        destination.closeAfterAnswer = false;
    }

    // Destroying the proxy after each test closes whatever connections it still holds.
    void cleanup() { proxy.reset(); }

    void settingsAndCredentials()
    {
        const QNetworkProxy settings = proxy->proxySettings();
        QCOMPARE(settings.type(), QNetworkProxy::Socks5Proxy);
        QCOMPARE(settings.hostName(), QStringLiteral("127.0.0.1"));
        QCOMPARE(settings.port(), proxy->port());
        // The capabilities are compared as one integer, so adding or dropping any flag fails the
        // test.
        QCOMPARE(int(settings.capabilities()), 17);
        // Both the user and the password must be exactly 32 lowercase hex characters.
        const QRegularExpression form(QStringLiteral("^[0-9a-f]{32}$"));
        QVERIFY(form.match(settings.user()).hasMatch());
        QVERIFY(form.match(settings.password()).hasMatch());
        QVERIFY(settings.user() != settings.password());
        // A second instance, never listening, gets credentials different from the first.
        AppDnsProxy other(resolverOptions());
        QVERIFY(other.proxySettings().user() != settings.user());
        QVERIFY(other.proxySettings().password() != settings.password());
    }

    void handshake_data()
    {
        QTest::addColumn<RequestBuilder>("request");
        QTest::addColumn<QByteArray>("expected");
        QTest::addColumn<bool>("relaying");

        // The port is read in the data function and captured by value in the builders below.
        const quint16 port = destination.port();
        const auto ok = [](const QByteArray &u, const QByteArray &p) {
            return greeting() + authentication(u, p);
        };
        const auto row = [](const char *name, RequestBuilder request, const QByteArray &expected,
                             bool relaying) {
            QTest::newRow(name) << request << expected << relaying;
        };
        // Prefix of every row that gets past authentication: 2 bytes answering the greeting and 2
        // answering the authentication.
        const QByteArray authed = hex("05020100");

        row(
            "greeting, authentication and CONNECT in one write",
            [=](const QByteArray &u, const QByteArray &p) {
                return ok(u, p) + connectName("svc.test", port);
            },
            authed + reply(0), true);
        row(
            "name in capitals",
            [=](const QByteArray &u, const QByteArray &p) {
                return ok(u, p) + connectName("SVC.Test", port);
            },
            authed + reply(0), true);
        row(
            "IPv4 address",
            [=](const QByteArray &u, const QByteArray &p) {
                return ok(u, p) + connectAddress(QHostAddress::LocalHost, port);
            },
            authed + reply(0), true);
        // The client offers a single method, not the one the transport asks for. It gets a
        // two-byte refusal and the connection closes.
        row(
            "only the method without authentication",
            [](const QByteArray &, const QByteArray &) { return hex("050100"); }, hex("05ff"),
            false);
        // A wrong version or an empty method list gets a full reply with code 1 instead of a
        // method answer.
        row(
            "greeting version 4",
            [](const QByteArray &, const QByteArray &) { return hex("040102"); }, reply(1), false);
        row(
            "no methods", [](const QByteArray &, const QByteArray &) { return hex("0500"); },
            reply(1), false);
        // Wrong authentication versions and an empty user name get only the method answer, then a
        // close with no authentication answer.
        row(
            "authentication version 2",
            [](const QByteArray &u, const QByteArray &p) {
                QByteArray auth = authentication(u, p);
                auth[0] = 2;
                return greeting() + auth;
            },
            hex("0502"), false);
        row(
            "empty user name",
            [](const QByteArray &, const QByteArray &p) {
                return greeting() + authentication(QByteArray(), p);
            },
            hex("0502"), false);
        // Flips the first character while keeping the length. The authentication status byte
        // becomes 1 instead of 0.
        row(
            "wrong user name",
            [](const QByteArray &u, const QByteArray &p) {
                QByteArray wrong = u;
                wrong[0] = wrong[0] == 'a' ? 'b' : 'a';
                return greeting() + authentication(wrong, p);
            },
            hex("05020101"), false);
        // Dropping the last password character leaves 31 characters, which is rejected the same
        // way.
        row(
            "password cut short",
            [](const QByteArray &u, const QByteArray &p) {
                return greeting() + authentication(u, p.chopped(1));
            },
            hex("05020101"), false);
        // Changing the command byte at index 1 to 2 or 3, or setting the reserved byte at index 2,
        // gives code 7.
        row(
            "BIND",
            [=](const QByteArray &u, const QByteArray &p) {
                QByteArray request = connectName("svc.test", port);
                request[1] = 2;
                return ok(u, p) + request;
            },
            authed + reply(7), false);
        row(
            "UDP ASSOCIATE",
            [=](const QByteArray &u, const QByteArray &p) {
                QByteArray request = connectName("svc.test", port);
                request[1] = 3;
                return ok(u, p) + request;
            },
            authed + reply(7), false);
        row(
            "reserved byte set",
            [=](const QByteArray &u, const QByteArray &p) {
                QByteArray request = connectName("svc.test", port);
                request[2] = 1;
                return ok(u, p) + request;
            },
            authed + reply(7), false);
        // Address type byte 2 and a zero-length domain both give code 8.
        row(
            "address type 2",
            [=](const QByteArray &u, const QByteArray &p) {
                return ok(u, p) + hex("0501000201020304") + portBytes(port);
            },
            authed + reply(8), false);
        row(
            "empty domain",
            [=](const QByteArray &u, const QByteArray &p) {
                return ok(u, p) + hex("0501000300") + portBytes(port);
            },
            authed + reply(8), false);
        // Port 0 is refused with code 1 before any connection attempt.
        row(
            "port 0",
            [=](const QByteArray &u, const QByteArray &p) {
                return ok(u, p) + connectName("svc.test", 0);
            },
            authed + reply(1), false);
        // An NXDOMAIN name gives code 4, and a name whose every address refuses gives code 5.
        row(
            "name that does not resolve",
            [=](const QByteArray &u, const QByteArray &p) {
                return ok(u, p) + connectName("missing.test", port);
            },
            authed + reply(4), false);
        row(
            "every address refuses",
            [=](const QByteArray &u, const QByteArray &p) {
                return ok(u, p) + connectName("svc.test", closedPort());
            },
            authed + reply(5), false);
        // 2 + 4095 = 4097 bytes in one write, one more than 4096. The answer is a bare code-1
        // reply without any method answer.
        row(
            "handshake over 4096 bytes",
            [](const QByteArray &, const QByteArray &) {
                return hex("0501") + QByteArray(4095, char(2));
            },
            reply(1), false);
    }

    void handshake()
    {
        QFETCH(RequestBuilder, request);
        QFETCH(QByteArray, expected);
        QFETCH(bool, relaying);

        // The whole request goes out in one write. Comparing as hex means any extra or missing
        // byte fails the test.
        const auto client = openClient();
        client->write(request(user, password));
        // On timeout, prints up to 64 received bytes as hex.
        QVERIFY2(waitForBytes(*client, expected.size()), client->peek(64).toHex().constData());
        QCOMPARE(client->readAll().toHex(), expected.toHex());
        // Relaying rows must stay connected and count one connection. The others must close, send
        // nothing more, and count zero.
        if (relaying) {
            QCOMPARE(client->state(), QAbstractSocket::ConnectedState);
        } else {
            QTRY_COMPARE(client->state(), QAbstractSocket::UnconnectedState);
            QVERIFY(client->readAll().isEmpty());
        }
        QTRY_COMPARE(proxy->connectionCount(), relaying ? 1 : 0);
    }

    void ipv6Destination()
    {
        Destination v6;
        // Skipped when no IPv6 loopback can be bound.
        if (!v6.listen(QHostAddress::LocalHostIPv6))
            QSKIP("no IPv6 loopback on this machine");
        const auto client = openClient();
        // "ping" rides in the same write as the request and must still reach the IPv6 destination.
        client->write(greeting() + authentication(user, password)
            + connectAddress(QHostAddress::LocalHostIPv6, v6.port()) + "ping");
        QVERIFY(waitForBytes(*client, 14));
        QCOMPARE(client->readAll(), hex("05020100") + reply(0));
        QTRY_COMPARE(v6.received, QByteArray("ping"));
    }

    // Bytes sent right behind the request reach the destination first.
    void earlyBytesComeFirst()
    {
        const auto client = openClient();
        client->write(greeting() + authentication(user, password)
            + connectName("svc.test", destination.port()) + "early,");
        QVERIFY(waitForBytes(*client, 14));
        // Discards the 14 handshake bytes before sending more data.
        client->readAll();
        client->write("late");
        QTRY_COMPARE(destination.received, QByteArray("early,late"));
    }

    void attemptOrder_data()
    {
        QTest::addColumn<QStringList>("addresses");
        QTest::addColumn<QStringList>("expected");

        // The expected orders alternate families starting with IPv4, whatever the input order.
        // They keep at most 8 addresses and drop repeats by address value, so "fd00:0::1" counts
        // as fd00::1.
        QTest::newRow("two IPv4 and three IPv6")
            << texts({"10.0.0.1", "10.0.0.2", "fd00::1", "fd00::2", "fd00::3"})
            << texts({"10.0.0.1", "fd00::1", "10.0.0.2", "fd00::2", "fd00::3"});
        QStringList ten;
        for (int i = 1; i <= 10; ++i)
            ten << QStringLiteral("10.0.0.%1").arg(i);
        QTest::newRow("ten of one family") << ten << ten.mid(0, 8);
        QTest::newRow("repeats dropped")
            << texts({"fd00::1", "10.0.0.1", "fd00:0::1", "10.0.0.1", "10.0.0.2"})
            << texts({"10.0.0.1", "fd00::1", "10.0.0.2"});
        QStringList mixed;
        for (int i = 1; i <= 6; ++i)
            mixed << QStringLiteral("10.0.0.%1").arg(i) << QStringLiteral("fd00::%1").arg(i);
        QTest::newRow("cap with both families") << mixed << mixed.mid(0, 8);
    }

    void attemptOrder()
    {
        QFETCH(QStringList, addresses);
        QFETCH(QStringList, expected);

        QList<QHostAddress> input;
        for (const QString &text : addresses)
            input.append(QHostAddress(text));
        QStringList order;
        // attemptOrder is called directly on DnsConnection, without any socket or proxy.
        for (const QHostAddress &address : DnsConnection::attemptOrder(input))
            order.append(address.toString());
        // Expected strings go through QHostAddress::toString so both sides use the same text form.
        QStringList normalised;
        for (const QString &text : expected)
            normalised.append(QHostAddress(text).toString());
        QCOMPARE(order, normalised);
    }

    // The first address never answers the connection attempt; the second,
    // started 250 ms later, wins and carries the stream.
    void secondAttemptWinsWhenTheFirstHangs()
    {
        Destination reachable;
        QVERIFY(reachable.listen(QHostAddress(QStringLiteral("127.0.0.3"))));
        // A listener whose accept queue is full drops further SYNs.
        QTcpServer silent;
        silent.setListenBacklogSize(0);
        // Uses the same port as `reachable`, so one CONNECT port leads to a hanging address and a
        // working one.
        QVERIFY(silent.listen(QHostAddress(QStringLiteral("127.0.0.2")), reachable.port()));
        silent.pauseAccepting();
        std::vector<std::unique_ptr<QTcpSocket>> fillers;
        // Four fillers occupy the zero-length, paused accept queue; the 200 ms wait gives them
        // time to settle there.
        for (int i = 0; i < 4; ++i) {
            fillers.push_back(std::make_unique<QTcpSocket>());
            fillers.back()->connectToHost(silent.serverAddress(), silent.serverPort());
        }
        QTest::qWait(200);
        // The hanging address comes first in the answer, so without the second attempt the relay
        // would stall.
        dns.setAnswer(
            QStringLiteral("hang.test"), 1, answer({"127.0.0.2", "127.0.0.3"}, "hang.test"));

        const auto client = openRelay("hang.test", reachable.port());
        QVERIFY(client);
        client->write("through");
        QTRY_COMPARE(reachable.received, QByteArray("through"));
        // The hanging attempt was given up once the other one connected.
        const auto hanging = [this] {
            int count = 0;
            // Counts transport sockets still aimed at the hanging address. QTRY waits because
            // abandoning that attempt happens asynchronously.
            for (QTcpSocket *socket : proxy->findChildren<QTcpSocket *>())
                count += socket->peerAddress() == QHostAddress(QStringLiteral("127.0.0.2")) ? 1 : 0;
            return count;
        };
        QTRY_COMPARE(hanging(), 0);
    }

    void handshakeTimesOut()
    {
        const auto client = openClient();
        // Sends only the greeting and then stays silent.
        client->write(greeting());
        QVERIFY(waitForBytes(*client, 2));
        QCOMPARE(client->readAll(), hex("0502"));
        // Waits up to 20 s for the 10-byte reply with code 4 that ends the stalled handshake.
        QVERIFY(QTest::qWaitFor([&] { return client->bytesAvailable() >= 10; }, 20000));
        QCOMPARE(client->readAll(), reply(4));
        QTRY_COMPARE(client->state(), QAbstractSocket::UnconnectedState);
        QTRY_COMPARE(proxy->connectionCount(), 0);
    }

    // A destination that answers and closes: every byte reaches the client,
    // then a graceful close.
    void destinationAnswersAndCloses()
    {
        // 3 MiB + 17 = 3,145,745 bytes, an odd size large enough for many relay chunks.
        destination.answer = payload(3 * 1024 * 1024 + 17);
        destination.closeAfterAnswer = true;
        const auto client = openRelay("svc.test", destination.port());
        QVERIFY(client);
        // Asks for one byte more than the payload, so the read runs until the close. Equal sizes
        // then show nothing extra arrived.
        const QByteArray got = readAllUntil(*client, destination.answer.size() + 1, 20000);
        QTRY_COMPARE(client->state(), QAbstractSocket::UnconnectedState);
        QCOMPARE(got.size(), destination.answer.size());
        QVERIFY(got == destination.answer);
        QTRY_COMPARE(proxy->connectionCount(), 0);
    }

    // A client that reads nothing: the transport holds at most one buffer's
    // worth on each side and leaves the rest to TCP flow control.
    void backPressure()
    {
        // 48 MiB, far more than the transport's buffers and the kernel's socket buffers hold.
        destination.answer = payload(48 * 1024 * 1024);
        auto client = openRelay("svc.test", destination.port());
        QVERIFY(client);
        // Caps the client's Qt read buffer at 4096 bytes. Once that is full the socket stops
        // reading, and the kernel receive window fills.
        client->setReadBufferSize(4096);

        QTcpSocket *upstream = nullptr;
        QTcpSocket *clientSide = nullptr;
        // The double parentheses make the assignment inside QTRY_VERIFY an intended condition;
        // both sockets appear asynchronously.
        QTRY_VERIFY((upstream = upstreamOf(destination.port())));
        QTRY_VERIFY((clientSide = proxySideOf(*client)));
        // Saturated: the client's side holds (nearly) a buffer's worth, so
        // the transport has stopped reading the destination, which still has
        // bytes waiting. How much the upstream side has read ahead by then
        // depends on when its socket last woke.
        QTRY_VERIFY2_WITH_TIMEOUT(upstream->bytesAvailable() > 0
                && clientSide->bytesToWrite()
                    >= DnsConnection::kSocketBufferBytes - DnsConnection::kRelayChunkBytes,
            qPrintable(QStringLiteral("upstream holds %1, client side %2")
                           .arg(upstream->bytesAvailable())
                           .arg(clientSide->bytesToWrite())),
            20000);
        // The kernel may still widen the client's receive window and let a
        // little more through; whatever moves, the transport never holds more
        // than one buffer's worth on either side, and the rest waits at the
        // destination.
        QElapsedTimer watch;
        watch.start();
        // For 300 ms, sampling every 10 ms, neither side of the transport may hold more than one
        // buffer's worth.
        while (watch.elapsed() < 300) {
            QVERIFY(upstream->bytesAvailable() <= DnsConnection::kSocketBufferBytes);
            QVERIFY(clientSide->bytesToWrite() <= DnsConnection::kSocketBufferBytes);
            QTest::qWait(10);
        }
        // The destination's socket still has unsent bytes, so the remainder waits there.
        QVERIFY(destination.sockets.last()->bytesToWrite() > 0);

        // Draining the client lets everything through, in order.
        client->setReadBufferSize(0);
        // Up to 60 s for the whole 48 MiB to arrive.
        const QByteArray got = readAllUntil(*client, destination.answer.size(), 60000);
        QCOMPARE(got.size(), destination.answer.size());
        QVERIFY(got == destination.answer);
    }

    void connectionCap()
    {
        // Opened in batches that fit the listen backlog, so that none waits
        // for a SYN retransmission.
        std::vector<std::unique_ptr<QTcpSocket>> clients;
        // Each batch is min(32, slots left), and the proxy must count every open client before the
        // next batch starts.
        while (int(clients.size()) < AppDnsProxy::kMaxConnections) {
            const int batch = qMin(32, AppDnsProxy::kMaxConnections - int(clients.size()));
            for (int i = 0; i < batch; ++i)
                clients.push_back(openClient());
            QTRY_COMPARE(proxy->connectionCount(), int(clients.size()));
        }

        // One client over the cap is closed without receiving a single byte.
        const auto extra = openClient();
        extra->write(greeting());
        QTRY_COMPARE(extra->state(), QAbstractSocket::UnconnectedState);
        QVERIFY(extra->readAll().isEmpty());
        QCOMPARE(proxy->connectionCount(), AppDnsProxy::kMaxConnections);

        // Aborting one client frees a slot, and the next client gets its method answer.
        clients.front()->abort();
        QTRY_COMPARE(proxy->connectionCount(), AppDnsProxy::kMaxConnections - 1);
        const auto next = openClient();
        next->write(greeting());
        QVERIFY(waitForBytes(*next, 2));
        QCOMPARE(next->readAll(), hex("0502"));
    }

    // Taking the transport down with connections in every state leaves
    // nothing behind.
    void destructionWithLiveConnections()
    {
        // One connection relaying and one stopped after the greeting, so the proxy counts 2.
        const auto relaying = openRelay("svc.test", destination.port());
        QVERIFY(relaying);
        const auto greeted = openClient();
        greeted->write(greeting());
        QVERIFY(waitForBytes(*greeted, 2));
        QTRY_COMPARE(proxy->connectionCount(), 2);
        // Destroying the proxy must close both client connections, whatever state each was in.
        proxy.reset();
        QTRY_COMPARE(relaying->state(), QAbstractSocket::UnconnectedState);
        QTRY_COMPARE(greeted->state(), QAbstractSocket::UnconnectedState);
    }
};

// Runs the tests without a GUI application object.
QTEST_GUILESS_MAIN(TestAppDnsProxy)
#include "tst_appdnsproxy.moc"
