#pragma once

#include "dnsMessage.h"

#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QSet>
#include <QString>
#include <QTcpSocket>
#include <QTimer>
#include <QUdpSocket>

#include <functional>

// One question (a name and an address family) to one DNS server: sent over
// UDP, moved to TCP when the answer comes back truncated, alias chains
// followed across responses. The callback receives exactly one answer, later
// from the event loop, and never after cancel(); the query then deletes
// itself. Sockets never use a proxy: the resolver is what the application's
// own proxy asks, so it must not depend on it.
class DnsQuery : public QObject {
public:
    using Callback = std::function<void(const ParsedAnswer &)>;

    DnsQuery(QObject *parent, const QString &name, int family, const QHostAddress &server,
        quint16 port, int timeoutMs, Callback callback);
    ~DnsQuery() override;

    DnsQuery(const DnsQuery &) = delete;
    DnsQuery &operator=(const DnsQuery &) = delete;

    // Abandons the query without calling the callback; deletes it later.
    void cancel();

private:
    void send();
    void sendTcpMessage();
    void parseDnsResponse(const QByteArray &message, bool strict);
    void readDatagrams();
    void readTcp();
    void finish(const ParsedAnswer &answer);
    void fail(const QString &error);
    void closeSockets();

    QString name;
    quint16 type;
    QHostAddress server;
    quint16 port;
    Callback callback;
    QUdpSocket udpSocket;
    QTcpSocket tcpSocket;
    QTimer timer;
    QByteArray query;
    QByteArray tcpBuffer;
    QSet<QString> sentNames;
    QSet<QString> chainNames;
    quint16 id = 0;
    quint32 minTtl = Dns::kNoTtl;
    qint32 aliasCount = 0;
    bool useTcp = false;
    bool finished = false;
    // A failed writeDatagram also reports errorOccurred; the write's own
    // result says what went wrong.
    bool writingDatagram = false;
};
