#pragma once

#include "dns/appDnsResolver.h"
#include "dnsTestMessage.h"

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QMetaType>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>

class QTcpServer;
class QTcpSocket;
class QUdpSocket;

// A scripted DNS server for tests: UDP and TCP on one loopback port, run by
// the test's own event loop. Each question (name and type) gets the Answer
// set for it, or the default answer (NOERROR without records).
//
//     FakeDnsServer dns;
//     QVERIFY(dns.listen());
//     dns.setAnswer("example.test", 1, {.records = {DnsTestRecord::a("example.test",
//     "192.0.2.1")}}); dns.setAnswer("slow.test", 28, {.delayMs = 500});
//     qputenv("KORVANTA_TEST_DNS_SERVERS", dns.entry().toUtf8());
//     ... dns.questions() / dns.questionCount("example.test", 1)
class FakeDnsServer : public QObject {
public:
    enum class Transport { Udp, Tcp };

    // Sent over UDP just before the real reply, to be ignored by the client:
    // a reply with another id, or one from another source port. The decoy
    // answers the question with kDecoyIpv4 or kDecoyIpv6, so a client that
    // took it shows it.
    enum class Decoy { None, WrongId, WrongSourcePort };
    static inline const QString kDecoyIpv4 = QStringLiteral("203.0.113.66");
    static inline const QString kDecoyIpv6 = QStringLiteral("2001:db8::66");

    struct Answer {
        QList<DnsTestRecord> records = {}; // the answer section
        int rcode = 0;
        int delayMs = 0;
        bool drop = false; // never reply
        bool truncateUdp = false; // UDP reply has TC and no records; TCP gets the records
        bool truncateTcp = false; // the TCP reply has TC too
        Decoy decoy = Decoy::None;
        // Applied to the encoded reply (without the TCP prefix) to damage it.
        std::function<QByteArray(const QByteArray &reply, Transport transport)> rewrite = {};
        int tcpLengthPrefix = -1; // sent instead of the real length when >= 0
        bool splitTcp = false; // TCP reply written in two parts, 50 ms apart
        bool closeTcp = false; // TCP: close the connection instead of replying
    };

    struct Question {
        QString name; // lower-case
        quint16 type = 0;
        quint16 id = 0;
        Transport transport = Transport::Udp;
    };

    explicit FakeDnsServer(QObject *parent = nullptr);
    ~FakeDnsServer() override;

    // Port 0 picks a free port that is free for both UDP and TCP.
    bool listen(const QHostAddress &address = QHostAddress::LocalHost, quint16 port = 0);
    QHostAddress address() const { return boundAddress; }
    quint16 port() const { return boundPort; }
    // "127.0.0.1:5353" or "[::1]:5353", as the test seam of the resolver
    // list takes it.
    QString entry() const;
    AppDnsResolver::Server server() const { return {boundAddress, boundPort}; }

    void setAnswer(const QString &name, quint16 type, const Answer &answer);
    void setDefaultAnswer(const Answer &answer);

    QList<Question> questions() const { return received; }
    int questionCount(const QString &name, quint16 type) const;
    void clearQuestions() { received.clear(); }

private:
    void readDatagrams();
    void acceptConnections();
    void readTcp(QTcpSocket *socket);
    const Answer &answerFor(const QString &name, quint16 type) const;
    // Builds the reply to `query`, or an empty array for a query it cannot read.
    QByteArray reply(const QByteArray &query, const Answer &answer, Transport transport,
        Question *question) const;
    void sendUdp(const QByteArray &bytes, const QByteArray &decoy, const Answer &answer,
        const QHostAddress &peer, quint16 peerPort);
    void sendTcp(QPointer<QTcpSocket> socket, const QByteArray &bytes, const Answer &answer);

    std::unique_ptr<QUdpSocket> udp;
    std::unique_ptr<QUdpSocket> decoyUdp;
    QTcpServer *tcp = nullptr;
    QHostAddress boundAddress;
    quint16 boundPort = 0;
    QHash<QPair<QString, quint16>, Answer> answers;
    Answer defaultAnswer;
    QList<Question> received;
    QHash<QTcpSocket *, QByteArray> tcpBuffers;
};

// Lets QtTest tables carry scripted answers.
Q_DECLARE_METATYPE(FakeDnsServer::Answer)
