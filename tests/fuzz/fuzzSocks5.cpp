#include "dns/appDnsProxy.h"
#include "dns/appDnsResolver.h"
#include "dns/dnsConnection.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QHostAddress>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtEndian>

#include <cstddef>
#include <cstdint>

// The SOCKS5 handshake of a local client, over a real loopback connection to
// one DnsConnection. The input is up to three parts separated by the bytes
// ff fe: the greeting, the authentication and the request, each sent as it
// is, except that with the lowest bit of the first byte set the correct
// credentials replace the second part. No destination leaves this machine:
// addresses in the request become loopback addresses, names go to a resolver
// on a closed loopback port, and every port is a closed one.

namespace {

constexpr char kUser[] = "fuzz-user";
constexpr char kPassword[] = "fuzz-password";

struct Transport {
    QTcpServer server;
    AppDnsProxy::State state;
    quint16 closedPort = 0;
};

quint16 closedLoopbackPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    return probe.serverPort();
}

Transport *transport;

void keepLocal(QByteArray &request, quint16 port)
{
    if (request.size() < 4)
        return;
    qsizetype portOffset = -1;
    switch (quint8(request.at(3))) {
    case 1:
        if (request.size() >= 8) {
            qToBigEndian<quint32>(0x7f000001, request.data() + 4);
            portOffset = 8;
        }
        break;
    case 4:
        if (request.size() >= 20) {
            request.replace(4, 16, QByteArray(15, '\0') + '\1');
            portOffset = 20;
        }
        break;
    case 3:
        if (request.size() >= 5) {
            const qsizetype length = quint8(request.at(4));
            const qsizetype available = qMin(length, request.size() - 5);
            QHostAddress literal;
            if (literal.setAddress(QString::fromLatin1(request.mid(5, available))))
                request.replace(5, available, QByteArray(available, 'a'));
            portOffset = 5 + length;
        }
        break;
    default:
        break;
    }
    if (portOffset >= 0 && request.size() >= portOffset + 2)
        qToBigEndian<quint16>(port, request.data() + portOffset);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    static QCoreApplication app(*argc, *argv);
    transport = new Transport;
    transport->closedPort = closedLoopbackPort();
    AppDnsResolver::Options options;
    options.servers = {{QHostAddress(QHostAddress::LocalHost), transport->closedPort}};
    options.systemFallback = false;
    options.logging = false;
    options.queryTimeoutMs = 50;
    transport->state.resolver = new AppDnsResolver(options, &transport->server);
    transport->state.tcpServer = &transport->server;
    transport->state.userName = kUser;
    transport->state.password = kPassword;
    if (!transport->server.listen(QHostAddress::LocalHost))
        qFatal("no loopback listener");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const bool rightCredentials = data[0] & 1;
    QList<QByteArray> parts =
        QByteArray(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1))
            .split('\xff');
    // Rejoin what "ff" alone split: only "ff fe" separates parts.
    QList<QByteArray> sections {QByteArray()};
    for (qsizetype i = 0; i < parts.size(); ++i) {
        if (i > 0) {
            if (parts.at(i).startsWith('\xfe') && sections.size() < 3) {
                sections.append(parts.at(i).mid(1));
                continue;
            }
            sections.last() += '\xff';
        }
        sections.last() += parts.at(i);
    }
    if (rightCredentials && sections.size() >= 2) {
        sections[1] = QByteArray("\x01") + char(sizeof kUser - 1) + kUser
            + char(sizeof kPassword - 1) + kPassword;
    }
    if (sections.size() == 3)
        keepLocal(sections[2], transport->closedPort);

    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, transport->server.serverPort());
    if (!client.waitForConnected(5000) || !transport->server.waitForNewConnection(5000))
        return 0;
    QTcpSocket *accepted = transport->server.nextPendingConnection();
    if (!accepted)
        return 0;
    ++transport->state.connectionCount;
    QPointer<DnsConnection> connection =
        new DnsConnection(accepted, &transport->state, &transport->server);
    QObject::connect(connection.data(), &QObject::destroyed,
        [] { --transport->state.connectionCount; });

    for (const QByteArray &section : sections) {
        client.write(section);
        client.flush();
        QCoreApplication::processEvents();
    }
    client.disconnectFromHost();
    const QDeadlineTimer deadline(5000);
    while (connection && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        // Outside any event loop, deleteLater() waits for this.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    if (connection)
        __builtin_trap(); // a closed client must end its connection
    return 0;
}
