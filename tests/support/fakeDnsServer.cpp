/*
 * Answers DNS queries for tests over UDP and TCP on one address and port number. Each query's
 * question is read, recorded and matched to the Answer set for its name and type, or to the
 * default one; reply builds the response from the query's header and question plus the encoded
 * records. An Answer can drop the reply, delay it, truncate it or rewrite its bytes, or over UDP
 * send a decoy first with a wrong ID or from another port. TCP frames are reassembled per socket,
 * and a reply can be split in two, given a false length prefix or replaced by closing the
 * connection.
 */
#include "fakeDnsServer.h"

#include <QNetworkDatagram>
#include <QNetworkProxy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUdpSocket>
#include <QtEndian>

namespace {

constexpr int kHeaderSize = 12;
constexpr int kListenAttempts = 20;
constexpr int kSplitDelayMs = 50;

void put16(QByteArray &message, qsizetype offset, quint16 value)
{
    qToBigEndian<quint16>(value, message.data() + offset);
}

// The question of a query: its name (lower-case), type and where the question
// section ends. False for a message this server cannot read.
bool readQuestion(const QByteArray &query, QString &name, quint16 &type, qsizetype &end)
{
    if (query.size() < kHeaderSize)
        return false;
    // The name follows the 12-byte header as length-prefixed labels: 7 "example" 3 "com" 0 gives
    // "example.com", then 2 bytes of type and 2 of class, so end is the zero byte's position plus
    // 5.
    qsizetype position = kHeaderSize;
    QByteArray collected;
    while (true) {
        if (position >= query.size())
            return false;
        const int length = quint8(query.at(position));
        if (length == 0)
            break;
        // A length above 63, such as a compression pointer, or a label running past the end
        // rejects the query.
        if (length > 63 || position + 1 + length > query.size())
            return false;
        if (!collected.isEmpty())
            collected.append('.');
        collected.append(query.mid(position + 1, length));
        position += 1 + length;
    }
    position += 1;
    if (query.size() - position < 4)
        return false;
    name = QString::fromLatin1(collected).toLower();
    type = qFromBigEndian<quint16>(query.constData() + position);
    end = position + 4;
    return true;
}

} // namespace

FakeDnsServer::FakeDnsServer(QObject *parent) : QObject(parent) { }

FakeDnsServer::~FakeDnsServer() = default;

bool FakeDnsServer::listen(const QHostAddress &address, quint16 port)
{
    // With port 0 a UDP port is picked on each attempt and TCP must take the same number, for up
    // to 20 tries; a fixed port gets one try.
    for (int attempt = 0; attempt < kListenAttempts; ++attempt) {
        auto candidate = std::make_unique<QUdpSocket>();
        candidate->setProxy(QNetworkProxy::NoProxy);
        if (!candidate->bind(address, port))
            return false;
        auto *server = new QTcpServer(this);
        server->setProxy(QNetworkProxy::NoProxy);
        if (!server->listen(address, candidate->localPort())) {
            delete server;
            if (port != 0)
                return false;
            continue; // the UDP port was taken for TCP; try another
        }
        udp = std::move(candidate);
        tcp = server;
        boundAddress = address;
        boundPort = udp->localPort();
        // A second socket on its own port sends the WrongSourcePort decoy, so that decoy comes
        // from a port other than the server's.
        decoyUdp = std::make_unique<QUdpSocket>();
        decoyUdp->setProxy(QNetworkProxy::NoProxy);
        decoyUdp->bind(address, 0);
        connect(udp.get(), &QUdpSocket::readyRead, this, [this] { readDatagrams(); });
        connect(tcp, &QTcpServer::newConnection, this, [this] { acceptConnections(); });
        return true;
    }
    return false;
}

QString FakeDnsServer::entry() const
{
    // IPv6 goes in brackets, so ::1 on port 5353 reads "[::1]:5353".
    const QString host = boundAddress.protocol() == QAbstractSocket::IPv6Protocol
        ? QStringLiteral("[%1]").arg(boundAddress.toString())
        : boundAddress.toString();
    return QStringLiteral("%1:%2").arg(host).arg(boundPort);
}

void FakeDnsServer::setAnswer(const QString &name, quint16 type, const Answer &answer)
{
    // Names are stored lower-case, matching the lower-case names readQuestion gives.
    answers.insert({name.toLower(), type}, answer);
}

void FakeDnsServer::setDefaultAnswer(const Answer &answer)
{
    defaultAnswer = answer;
}

int FakeDnsServer::questionCount(const QString &name, quint16 type) const
{
    int count = 0;
    for (const Question &question : received) {
        if (question.name == name.toLower() && question.type == type)
            ++count;
    }
    return count;
}

const FakeDnsServer::Answer &FakeDnsServer::answerFor(const QString &name, quint16 type) const
{
    const auto found = answers.constFind({name, type});
    return found != answers.cend() ? found.value() : defaultAnswer;
}

QByteArray FakeDnsServer::reply(
    const QByteArray &query, const Answer &answer, Transport transport, Question *question) const
{
    QString name;
    quint16 type = 0;
    qsizetype questionEnd = 0;
    if (!readQuestion(query, name, type, questionEnd))
        return QByteArray();
    *question = {name, type, qFromBigEndian<quint16>(query.constData()), transport};

    // A truncated reply drops its records and sets the TC bit, chosen per transport, so a test can
    // truncate over UDP and answer in full over TCP.
    const bool truncated = transport == Transport::Udp ? answer.truncateUdp : answer.truncateTcp;
    const QList<DnsTestRecord> records = truncated ? QList<DnsTestRecord>() : answer.records;
    QByteArray message = query.left(questionEnd);
    const quint16 requestFlags = qFromBigEndian<quint16>(query.constData() + 2);
    // 0x8080 sets the response and recursion-available bits; the recursion-desired bit is copied
    // from the query, and the low four bits take rcode.
    quint16 flags = 0x8080 | (requestFlags & 0x0100) | quint16(answer.rcode & 0x0F);
    if (truncated)
        flags |= 0x0200;
    put16(message, 2, flags);
    // Counts: one question, the records as answers, no authority or additional records.
    put16(message, 4, 1);
    put16(message, 6, quint16(records.size()));
    put16(message, 8, 0);
    put16(message, 10, 0);
    message.append(encodeDnsTestRecords(records));
    // The rewrite hook sees the finished message and may return any bytes.
    return answer.rewrite ? answer.rewrite(message, transport) : message;
}

void FakeDnsServer::readDatagrams()
{
    while (udp->hasPendingDatagrams()) {
        const QNetworkDatagram datagram = udp->receiveDatagram();
        Question question;
        QString name;
        quint16 type = 0;
        qsizetype end = 0;
        if (!readQuestion(datagram.data(), name, type, end))
            continue;
        const Answer answer = answerFor(name, type);
        const QByteArray bytes = reply(datagram.data(), answer, Transport::Udp, &question);
        // The question is recorded before the drop check, so a dropped query still counts in
        // questionCount.
        received.append(question);
        if (answer.drop)
            continue;
        QByteArray decoy;
        if (answer.decoy != Decoy::None) {
            // Type 28 (AAAA) gets an IPv6 decoy, every other type an IPv4 A record.
            const DnsTestRecord record = type == 28 ? DnsTestRecord::aaaa(name, kDecoyIpv6)
                                                    : DnsTestRecord::a(name, kDecoyIpv4);
            Question ignored;
            decoy = reply(datagram.data(), {.records = {record}}, Transport::Udp, &ignored);
            // XOR with 0x5A5A always changes the ID, so this decoy's ID never matches the query's.
            if (answer.decoy == Decoy::WrongId)
                put16(decoy, 0, qFromBigEndian<quint16>(decoy.constData()) ^ 0x5A5A);
        }
        const QHostAddress peer = datagram.senderAddress();
        const quint16 peerPort = quint16(datagram.senderPort());
        // The reply and decoy are captured by value for the delayed send; a delay of 0 still runs
        // from the event loop.
        QTimer::singleShot(answer.delayMs, this, [this, bytes, decoy, answer, peer, peerPort] {
            sendUdp(bytes, decoy, answer, peer, peerPort);
        });
    }
}

void FakeDnsServer::sendUdp(const QByteArray &bytes, const QByteArray &decoy, const Answer &answer,
    const QHostAddress &peer, quint16 peerPort)
{
    // Any decoy goes out before the real reply, so a client that takes the first datagram takes
    // the decoy.
    if (answer.decoy == Decoy::WrongId)
        udp->writeDatagram(decoy, peer, peerPort);
    else if (answer.decoy == Decoy::WrongSourcePort)
        decoyUdp->writeDatagram(decoy, peer, peerPort);
    udp->writeDatagram(bytes, peer, peerPort);
}

void FakeDnsServer::acceptConnections()
{
    while (QTcpSocket *socket = tcp->nextPendingConnection()) {
        socket->setParent(this);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { readTcp(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            tcpBuffers.remove(socket);
            socket->deleteLater();
        });
    }
}

void FakeDnsServer::readTcp(QTcpSocket *socket)
{
    QByteArray &buffer = tcpBuffers[socket];
    buffer.append(socket->readAll());
    while (buffer.size() >= 2) {
        const quint16 length = qFromBigEndian<quint16>(buffer.constData());
        // Waits for the whole frame: a prefix of 0x0020 needs 34 bytes buffered, and a partial
        // frame stays for the next readyRead.
        if (buffer.size() < length + 2)
            return;
        const QByteArray query = buffer.mid(2, length);
        // Frames are removed one at a time, so several queries arriving in one read are each
        // answered.
        buffer.remove(0, length + 2);

        QString name;
        quint16 type = 0;
        qsizetype end = 0;
        if (!readQuestion(query, name, type, end))
            continue;
        const Answer answer = answerFor(name, type);
        Question question;
        const QByteArray bytes = reply(query, answer, Transport::Tcp, &question);
        received.append(question);
        if (answer.drop)
            continue;
        QTimer::singleShot(
            answer.delayMs, this, [this, target = QPointer<QTcpSocket>(socket), bytes, answer] {
                sendTcp(target, bytes, answer);
            });
    }
}

void FakeDnsServer::sendTcp(
    QPointer<QTcpSocket> socket, const QByteArray &bytes, const Answer &answer)
{
    if (!socket)
        return;
    // closeTcp answers by closing the connection instead of sending anything.
    if (answer.closeTcp) {
        socket->disconnectFromHost();
        return;
    }
    QByteArray framed(2, '\0');
    // A tcpLengthPrefix of 0 or more replaces the true length, letting a test send a prefix that
    // disagrees with the message.
    put16(framed, 0,
        answer.tcpLengthPrefix >= 0 ? quint16(answer.tcpLengthPrefix) : quint16(bytes.size()));
    framed.append(bytes);
    if (!answer.splitTcp) {
        socket->write(framed);
        return;
    }
    // The length prefix and part of the message first, the rest later, so
    // the reader sees an incomplete message in between.
    const qsizetype firstPart = qMin<qsizetype>(framed.size() / 2, 7);
    // With a 40-byte frame the first write is 7 bytes, the prefix and 5 message bytes, less than
    // the 12-byte header.
    socket->write(framed.left(firstPart));
    socket->flush();
    QTimer::singleShot(kSplitDelayMs, this, [socket, rest = framed.mid(firstPart)] {
        if (socket)
            socket->write(rest);
    });
}
