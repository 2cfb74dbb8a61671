/*
 * Serves one client of the local SOCKS5 transport as a state machine. Greeting, Authenticating and
 * Request parse the handshake from a buffer. Connecting resolves the requested host through the
 * shared resolver and races staggered TCP attempts to its addresses, and Relaying copies bytes
 * both ways with bounded write backlogs. A failure sends a reply code while the handshake is still
 * running; shutdown then lets written bytes drain, and close aborts the sockets and deletes the
 * connection, which lowers the proxy's count.
 */
#include "dns/dnsConnection.h"

#include <QNetworkProxy>
#include <QTcpSocket>
#include <QtEndian>

#include <sodium.h>

namespace {

constexpr quint8 kSocksVersion = 5;
constexpr quint8 kAuthVersion = 1;
constexpr quint8 kMethodUserPassword = 2;
constexpr quint8 kCommandConnect = 1;
constexpr quint8 kAddressIPv4 = 1;
constexpr quint8 kAddressDomain = 3;
constexpr quint8 kAddressIPv6 = 4;

quint8 byteAt(const QByteArray &bytes, qsizetype index)
{
    return quint8(bytes.at(index));
}

// The bound address and port of a reply are always 0.0.0.0:0.
QByteArray replyMessage(quint8 code)
{
    QByteArray reply(10, '\0');
    reply[0] = char(kSocksVersion);
    reply[1] = char(code);
    reply[3] = char(kAddressIPv4);
    return reply;
}

// Credentials are compared without leaking through timing how much of a
// guess was right.
bool sameSecret(const QByteArray &given, const QByteArray &expected)
{
    return given.size() == expected.size()
        && sodium_memcmp(given.constData(), expected.constData(), size_t(expected.size())) == 0;
}

} // namespace

DnsConnection::DnsConnection(
    QTcpSocket *clientSocket, AppDnsProxy::State *ownerState, QObject *parent)
    : QObject(parent),
      client(clientSocket),
      owner(ownerState),
      userName(ownerState->userName),
      password(ownerState->password)
{
    // Reparented so the client socket dies with this connection. Its read buffer is bounded, so an
    // unread client backs up through TCP instead of growing memory.
    client->setParent(this);
    client->setReadBufferSize(kSocketBufferBytes);
    handshakeTimer.setSingleShot(true);
    staggerTimer.setSingleShot(true);
    // This timer runs until a connection attempt succeeds, so a slow client, resolver or server
    // all end in a HostUnreachable reply.
    connect(&handshakeTimer, &QTimer::timeout, this, [this] { fail(HostUnreachable); });
    connect(&staggerTimer, &QTimer::timeout, this, [this] { connectNext(); });
    handshakeTimer.start(kHandshakeTimeoutMs);

    connect(client, &QTcpSocket::readyRead, this, [this] { receive(); });
    connect(client, &QTcpSocket::bytesWritten, this, [this] { pump(); });
    connect(client, &QTcpSocket::disconnected, this, [this] { close(); });
    connect(client, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError error) {
        // The disconnected signal follows a remote close.
        if (error != QAbstractSocket::RemoteHostClosedError)
            close();
    });
    // Bytes that arrived before the connections existed are read too.
    QTimer::singleShot(0, this, [this] { receive(); });
}

QList<QHostAddress> DnsConnection::attemptOrder(const QList<QHostAddress> &addresses)
{
    QList<QHostAddress> v4;
    QList<QHostAddress> v6;
    for (const QHostAddress &address : addresses) {
        QList<QHostAddress> &family = address.protocol() == QAbstractSocket::IPv6Protocol ? v6 : v4;
        if (!family.contains(address))
            family.append(address);
    }
    QList<QHostAddress> order;
    // The families alternate, starting with IPv4, up to kMaxAddresses: IPv4 a, b, c and IPv6 x
    // give the order a, x, b, c. Each family keeps its first-seen order without duplicates.
    for (qsizetype i = 0; order.size() < kMaxAddresses && (i < v4.size() || i < v6.size()); ++i) {
        if (i < v4.size())
            order.append(v4.at(i));
        if (i < v6.size() && order.size() < kMaxAddresses)
            order.append(v6.at(i));
    }
    return order;
}

void DnsConnection::receive()
{
    // While Connecting, client bytes stay unread in the socket's bounded buffer and are relayed
    // once the upstream is up.
    if (closed || state == Connecting || state == Closing)
        return;
    if (state == Relaying) {
        pump();
        return;
    }

    buffer += client->readAll();
    // The buffer holds only handshake bytes, so a client that sends more than kMaxHandshakeBytes
    // without finishing is refused.
    if (buffer.size() > kMaxHandshakeBytes) {
        fail(GeneralFailure);
        return;
    }
    // Several handshake messages may arrive in one read. Each parser removes what it consumed and
    // returns true to let the loop go on to the next step.
    while (!buffer.isEmpty() && !closed) {
        bool complete = false;
        switch (state) {
        case Greeting:
            complete = parseGreeting();
            break;
        case Authenticating:
            complete = parseAuthentication();
            break;
        case Request:
            // The request is the last step: what follows it belongs to the
            // relayed stream.
            parseRequest();
            return;
        default:
            return;
        }
        if (!complete)
            return;
    }
}

bool DnsConnection::parseGreeting()
{
    if (buffer.size() < 2)
        return false;
    // Greeting layout: the version byte, a method count, then that many method bytes. A count of
    // zero is refused.
    const int methodCount = byteAt(buffer, 1);
    if (byteAt(buffer, 0) != kSocksVersion || methodCount < 1) {
        fail(GeneralFailure);
        return false;
    }
    if (buffer.size() < 2 + methodCount)
        return false;
    const bool offered = buffer.mid(2, methodCount).contains(char(kMethodUserPassword));
    buffer.remove(0, 2 + methodCount);
    // Only the user-name and password method is accepted. Without it the client gets the refusal
    // answer and the connection shuts down.
    if (!offered) {
        client->write(QByteArray::fromHex("05ff"));
        shutdown();
        return false;
    }
    client->write(QByteArray::fromHex("0502"));
    state = Authenticating;
    return true;
}

bool DnsConnection::parseAuthentication()
{
    if (buffer.size() < 2)
        return false;
    // Layout: version, name length, name, password length, password. The password length byte sits
    // right after the name, so two size checks are needed.
    const int nameLength = byteAt(buffer, 1);
    if (byteAt(buffer, 0) != kAuthVersion || nameLength < 1) {
        shutdown();
        return false;
    }
    if (buffer.size() < nameLength + 3)
        return false;
    const int passwordLength = byteAt(buffer, 2 + nameLength);
    if (buffer.size() < nameLength + passwordLength + 3)
        return false;
    const QByteArray givenName = buffer.mid(2, nameLength);
    const QByteArray givenPassword = buffer.mid(3 + nameLength, passwordLength);
    buffer.remove(0, nameLength + passwordLength + 3);
    // Both are checked, so a wrong name costs as much as a wrong password.
    const bool nameMatches = sameSecret(givenName, userName);
    const bool passwordMatches = sameSecret(givenPassword, password);
    // A failed check answers with the failure status and ends the connection; there is no second
    // try.
    if (!nameMatches || !passwordMatches) {
        client->write(QByteArray::fromHex("0101"));
        shutdown();
        return false;
    }
    client->write(QByteArray::fromHex("0100"));
    state = Request;
    return true;
}

bool DnsConnection::parseRequest()
{
    if (buffer.size() < 5)
        return false;
    if (byteAt(buffer, 0) != kSocksVersion || byteAt(buffer, 1) != kCommandConnect
        || byteAt(buffer, 2) != 0) {
        fail(CommandNotSupported);
        return false;
    }

    QString host;
    qsizetype portOffset = 0;
    switch (byteAt(buffer, 3)) {
    case kAddressDomain: {
        const int length = byteAt(buffer, 4);
        if (length == 0) {
            fail(AddressTypeNotSupported);
            return false;
        }
        // Domain form: four header bytes, a length byte, the name, then two port bytes, so a name
        // of length L needs L + 7 bytes.
        if (buffer.size() < length + 7)
            return false;
        host = QString::fromLatin1(buffer.mid(5, length));
        portOffset = 5 + length;
        break;
    }
    case kAddressIPv4:
        // IPv4 form: four header bytes, four address bytes and the port at offset 8, ten bytes in
        // all. The IPv6 form needs 22 bytes, with the port at offset 20.
        if (buffer.size() < 10)
            return false;
        host = QHostAddress(qFromBigEndian<quint32>(buffer.constData() + 4)).toString();
        portOffset = 8;
        break;
    case kAddressIPv6: {
        if (buffer.size() < 22)
            return false;
        Q_IPV6ADDR bytes;
        memcpy(bytes.c, buffer.constData() + 4, 16);
        host = QHostAddress(bytes).toString();
        portOffset = 20;
        break;
    }
    default:
        fail(AddressTypeNotSupported);
        return false;
    }

    port = qFromBigEndian<quint16>(buffer.constData() + portOffset);
    if (port == 0) {
        fail(GeneralFailure);
        return false;
    }
    // Bytes after the request stay in the buffer and are sent upstream first once a connection
    // succeeds.
    buffer.remove(0, portOffset + 2);
    state = Connecting;
    // This connection is the guarded context, so the resolver drops a result that arrives after
    // the connection is deleted.
    owner->resolver->resolve(
        host, this, [this](const AppDnsResolver::Result &result) { onResolved(result); });
    return true;
}

void DnsConnection::onResolved(const AppDnsResolver::Result &result)
{
    if (state != Connecting || closed)
        return;
    // A failed lookup comes back with no addresses and is answered with HostUnreachable; otherwise
    // attempts follow attemptOrder.
    if (result.addresses.isEmpty()) {
        fail(HostUnreachable);
        return;
    }
    addressQueue = attemptOrder(result.addresses);
    connectNext();
}

void DnsConnection::connectNext()
{
    if (state != Connecting || closed)
        return;

    // With the queue empty, the attempts still running are awaited. The client gets
    // ConnectionRefused only when none is left.
    if (addressQueue.isEmpty()) {
        if (attempts.isEmpty())
            fail(ConnectionRefused);
        return;
    }

    auto *attempt = new QTcpSocket(this);
    attempt->setProxy(QNetworkProxy::NoProxy);
    attempt->setReadBufferSize(kSocketBufferBytes);
    attempts.append(attempt);
    connect(
        attempt, &QTcpSocket::connected, this, [this, attempt] { onAttemptConnected(attempt); });
    connect(
        attempt, &QTcpSocket::errorOccurred, this, [this, attempt] { onAttemptFailed(attempt); });
    // Each attempt has its own deadline. The attempt is the timer's context, so a dropped attempt
    // cannot fire it, and the contains check ignores an attempt already settled.
    QTimer::singleShot(kAttemptTimeoutMs, attempt, [this, attempt] {
        if (attempts.contains(attempt))
            onAttemptFailed(attempt);
    });
    const QHostAddress address = addressQueue.takeFirst();
    const bool more = !addressQueue.isEmpty();
    attempt->connectToHost(address, port);
    // A connection attempt may fail inside connectToHost and move on by
    // itself; the stagger only matters while this attempt is still running.
    if (more && state == Connecting && !closed && attempts.contains(attempt))
        staggerTimer.start(kStaggerMs);
}

void DnsConnection::dropAttempt(QTcpSocket *attempt)
{
    // Signals are cut first so that abort() cannot call back into onAttemptFailed. Deletion is
    // deferred because this may run inside the attempt's own signal.
    disconnect(attempt, nullptr, this, nullptr);
    attempt->abort();
    attempt->deleteLater();
}

void DnsConnection::onAttemptFailed(QTcpSocket *attempt)
{
    // removeOne fails for an attempt already handled, so the timeout and the error signal of one
    // attempt cannot both move on.
    if (state != Connecting || closed || !attempts.removeOne(attempt))
        return;
    dropAttempt(attempt);
    connectNext();
}

void DnsConnection::onAttemptConnected(QTcpSocket *attempt)
{
    if (state != Connecting || closed || !attempts.removeOne(attempt))
        return;

    upstream = attempt;
    for (QTcpSocket *other : std::as_const(attempts))
        dropAttempt(other);
    attempts.clear();
    disconnect(upstream, nullptr, this, nullptr);
    // Stopping both timers keeps a late handshake timeout or stagger from acting on a relaying
    // connection.
    handshakeTimer.stop();
    staggerTimer.stop();
    state = Relaying;

    client->write(replyMessage(Succeeded));
    if (!buffer.isEmpty()) {
        upstream->write(buffer);
        buffer.clear();
    }
    connect(upstream, &QTcpSocket::readyRead, this, [this] { pump(); });
    connect(upstream, &QTcpSocket::bytesWritten, this, [this] { pump(); });
    connect(upstream, &QTcpSocket::disconnected, this, [this] { pump(); });
    connect(upstream, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError error) {
        // After a remote close the disconnected signal drives the pump, so
        // the bytes still buffered reach the client.
        if (error != QAbstractSocket::RemoteHostClosedError)
            shutdown();
    });
    pump();
}

void DnsConnection::pump()
{
    // The pumping flag keeps a signal raised during relaying from starting a nested pump.
    if (closed || state != Relaying || pumping)
        return;
    pumping = true;
    // Upstream to client goes first. Once the upstream has closed and all its buffered bytes have
    // been passed on, the connection shuts down.
    if (relay(upstream, client)) {
        if (upstream->state() == QAbstractSocket::UnconnectedState) {
            // The rest follows on the client's bytesWritten.
            if (upstream->bytesAvailable() == 0)
                shutdown();
        } else {
            relay(client, upstream);
        }
    }
    pumping = false;
}

bool DnsConnection::relay(QTcpSocket *from, QTcpSocket *to)
{
    // A side whose peer holds a full write backlog is not read; its bytes
    // wait in its own bounded read buffer, so TCP flow control slows the
    // sender.
    while (from->bytesAvailable() > 0 && to->bytesToWrite() < kSocketBufferBytes) {
        // Each read is limited to the room left below kSocketBufferBytes, and to at most
        // kRelayChunkBytes.
        const qint64 room = kSocketBufferBytes - to->bytesToWrite();
        const QByteArray chunk = from->read(qMin(kRelayChunkBytes, room));
        if (chunk.isEmpty())
            break;
        // A short write shuts the connection down, and returning false stops pump from relaying
        // the other way.
        if (to->write(chunk) != chunk.size()) {
            shutdown();
            return false;
        }
    }
    return true;
}

void DnsConnection::fail(Reply reply)
{
    if (closed || state == Closing)
        return;
    // Once relaying has begun, a SOCKS reply would land inside the relayed stream, so only the
    // socket is closed.
    if (state != Relaying)
        client->write(replyMessage(reply));
    shutdown();
}

void DnsConnection::shutdown()
{
    state = Closing;
    handshakeTimer.stop();
    staggerTimer.stop();
    // Lets the bytes already written drain before the close.
    client->disconnectFromHost();
    // A socket that is still closing gets kCloseGraceMs to drain; one that is already unconnected
    // closes at once.
    if (client->state() != QAbstractSocket::UnconnectedState)
        QTimer::singleShot(kCloseGraceMs, this, [this] { close(); });
    else
        close();
}

void DnsConnection::close()
{
    if (closed)
        return;
    // This flag makes close run only once, and every later callback that checks it, such as a
    // queued receive or the grace timer, does nothing before the deferred deletion.
    closed = true;
    handshakeTimer.stop();
    staggerTimer.stop();
    disconnect(client, nullptr, this, nullptr);
    client->abort();
    for (QTcpSocket *attempt : std::as_const(attempts)) {
        disconnect(attempt, nullptr, this, nullptr);
        attempt->abort();
    }
    if (upstream) {
        disconnect(upstream, nullptr, this, nullptr);
        upstream->abort();
    }
    // Deleting this connection lowers the proxy's count through the destroyed signal.
    deleteLater();
}
