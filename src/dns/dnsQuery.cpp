/*
 * One DnsQuery asks one server for one name's A or AAAA records, over UDP first and over
 * length-prefixed TCP after a truncated UDP answer. The constructor wires timer and socket
 * reactions and schedules send on the event loop. Each response passes through parseDnsResponse,
 * which either switches to TCP, re-asks the next name of an alias chain through send, or calls
 * finish. finish and fail deliver the callback at most once and schedule deletion; the finished
 * flag makes every later entry a no-op.
 */
#include "dnsQuery.h"

#include <QNetworkDatagram>
#include <QNetworkProxy>
#include <QRandomGenerator>
#include <QtEndian>

namespace {

constexpr qint64 kMaxDatagramBytes = 65536;
// The largest TCP message plus its two-byte length prefix.
constexpr qint64 kTcpReadBufferBytes = 65537;
// send fails once more than this many distinct names have been asked, or when a name repeats.
constexpr int kMaxSentNames = 16;

// A 300-byte message gets the prefix 0x01 0x2C.
QByteArray lengthPrefixed(const QByteArray &message)
{
    QByteArray framed;
    framed.reserve(message.size() + 2);
    framed.append(char((message.size() >> 8) & 0xFF));
    framed.append(char(message.size() & 0xFF));
    framed.append(message);
    return framed;
}

} // namespace

DnsQuery::DnsQuery(QObject *parent, const QString &name, int family, const QHostAddress &server,
    quint16 port, int timeoutMs, Callback callback)
    : QObject(parent),
      name(name),
      type(Dns::typeForFamily(family)),
      server(server),
      port(port),
      callback(std::move(callback))
{
    // No proxy, so queries go straight to the server rather than through any application-wide
    // proxy.
    udpSocket.setProxy(QNetworkProxy::NoProxy);
    tcpSocket.setProxy(QNetworkProxy::NoProxy);
    udpSocket.setReadBufferSize(kMaxDatagramBytes);
    tcpSocket.setReadBufferSize(kTcpReadBufferBytes);

    timer.setSingleShot(true);
    connect(&timer, &QTimer::timeout, this, [this] { fail(QStringLiteral("DNS timeout")); });
    connect(&udpSocket, &QUdpSocket::readyRead, this, [this] { readDatagrams(); });
    // Errors raised during writeDatagram are left to send's size check, and UDP errors after the
    // switch to TCP are ignored.
    connect(&udpSocket, &QUdpSocket::errorOccurred, this, [this] {
        if (!useTcp && !writingDatagram)
            fail(QStringLiteral("DNS UDP transport failed"));
    });
    connect(&tcpSocket, &QTcpSocket::connected, this, [this] { sendTcpMessage(); });
    connect(&tcpSocket, &QTcpSocket::readyRead, this, [this] { readTcp(); });
    connect(&tcpSocket, &QTcpSocket::errorOccurred, this,
        [this] { fail(QStringLiteral("DNS TCP transport failed")); });

    // Started once, so the timeout covers the whole query, alias re-asks and TCP fallback
    // included.
    timer.start(timeoutMs);
    // The first message never leaves from inside the creator's call.
    QTimer::singleShot(0, this, [this] { send(); });
}

DnsQuery::~DnsQuery()
{
    finished = true;
    // Closing the sockets below must not reach this half-destroyed object.
    udpSocket.disconnect(this);
    tcpSocket.disconnect(this);
    timer.stop();
    closeSockets();
}

// The callback is dropped even when the query already finished, so the caller never hears back
// after cancelling.
void DnsQuery::cancel()
{
    if (!finished) {
        finished = true;
        timer.stop();
        closeSockets();
    }
    callback = nullptr;
    deleteLater();
}

void DnsQuery::send()
{
    if (finished)
        return;
    if (sentNames.contains(name) || sentNames.size() > kMaxSentNames) {
        fail(QStringLiteral("Invalid DNS alias chain"));
        return;
    }
    sentNames.insert(name);
    // Each name asked gets a fresh random id; `query` is kept for the TCP connected reaction.
    id = quint16(QRandomGenerator::global()->generate() & 0xFFFF);
    query = buildDnsQuery(id, name, type);

    if (!useTcp) {
        writingDatagram = true;
        const qint64 written = udpSocket.writeDatagram(query, server, port);
        writingDatagram = false;
        if (written != query.size())
            fail(QStringLiteral("DNS UDP send failed"));
        return;
    }
    // While a connection is still being set up, its connected reaction sends; an open connection
    // is reused for the next alias name.
    if (tcpSocket.state() != QAbstractSocket::ConnectedState) {
        if (tcpSocket.state() == QAbstractSocket::UnconnectedState)
            tcpSocket.connectToHost(server, port, QIODevice::ReadWrite);
        return; // the connected reaction sends `query`
    }
    sendTcpMessage();
}

void DnsQuery::sendTcpMessage()
{
    if (finished)
        return;
    const QByteArray framed = lengthPrefixed(query);
    if (tcpSocket.write(framed) != framed.size())
        fail(QStringLiteral("DNS TCP send failed"));
}

void DnsQuery::readDatagrams()
{
    while (!finished && !useTcp && udpSocket.hasPendingDatagrams()) {
        const QNetworkDatagram datagram = udpSocket.receiveDatagram(kMaxDatagramBytes);
        // Only the server we asked may answer; anything else on this port is
        // noise or an attempt to inject an answer.
        const bool fromServer =
            datagram.senderAddress().isEqual(server, QHostAddress::ConvertV4MappedToIPv4)
            && datagram.senderPort() == port;
        // Datagrams from elsewhere are dropped without failing the query.
        if (fromServer)
            parseDnsResponse(datagram.data(), false);
    }
}

// Handles at most one framed message per call; bytes after it stay in tcpBuffer. Example: prefix
// 0x00 0x40 waits for 66 buffered bytes.
void DnsQuery::readTcp()
{
    if (finished)
        return;
    tcpBuffer.append(tcpSocket.readAll());
    if (tcpBuffer.size() < 2)
        return;
    const quint16 length = qFromBigEndian<quint16>(tcpBuffer.constData());
    if (length < Dns::kHeaderSize) {
        fail(QStringLiteral("Invalid DNS TCP length"));
        return;
    }
    if (tcpBuffer.size() < length + 2)
        return;
    const QByteArray message = tcpBuffer.mid(2, length);
    tcpBuffer.remove(0, length + 2);
    parseDnsResponse(message, true);
}

// `strict` is set for TCP, where an unmatched or truncated response is fatal; over UDP such
// datagrams are ignored and the query waits until its timeout.
void DnsQuery::parseDnsResponse(const QByteArray &message, bool strict)
{
    if (finished)
        return;
    ParsedAnswer answer = parseDnsMessage(message, id, name, type);
    if (!answer.matched) {
        if (strict)
            fail(QStringLiteral("Invalid DNS response"));
        return;
    }
    if (answer.truncated) {
        if (strict) {
            fail(QStringLiteral("Truncated DNS TCP response"));
        } else if (!useTcp) {
            useTcp = true;
            udpSocket.close();
            // The same message, same id, goes out once the connection is up.
            tcpSocket.connectToHost(server, port, QIODevice::ReadWrite);
        }
        return;
    }

    minTtl = qMin(minTtl, answer.minTtl);
    // Seeding with the first name asked makes an alias back to it count as a cycle across
    // responses.
    if (chainNames.isEmpty())
        chainNames.insert(name);
    for (const QString &alias : std::as_const(answer.aliases)) {
        if (chainNames.contains(alias)) {
            fail(QStringLiteral("Invalid DNS alias cycle"));
            return;
        }
        chainNames.insert(alias);
    }
    // Alias counts add up over all responses, so the Dns::kMaxAliases limit holds for the whole
    // chain.
    aliasCount += answer.aliasCount;
    if (aliasCount > Dns::kMaxAliases) {
        fail(QStringLiteral("DNS alias chain exceeds limit"));
        return;
    }
    if (answer.error.isEmpty() && !answer.nextName.isEmpty()) {
        name = answer.nextName;
        send();
        return;
    }
    // The reported TTL is the smallest seen across every response of the chain.
    answer.minTtl = minTtl;
    finish(answer);
}

void DnsQuery::finish(const ParsedAnswer &answer)
{
    if (finished)
        return;
    finished = true;
    // Setting finished and taking the callback before cleanup make any reentrant finish or fail a
    // no-op; deletion is deferred so the object outlives this call.
    Callback deliver = std::move(callback);
    timer.stop();
    closeSockets();
    callback = nullptr;
    if (deliver)
        deliver(answer);
    deleteLater();
}

void DnsQuery::fail(const QString &error)
{
    ParsedAnswer answer;
    answer.error = error;
    finish(answer);
}

void DnsQuery::closeSockets()
{
    udpSocket.close();
    // abort drops the TCP connection at once, discarding unsent data.
    tcpSocket.abort();
}
