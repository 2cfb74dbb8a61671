#pragma once

#include "dns/appDnsProxy.h"

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QTimer>

class QTcpSocket;

// One client of the local SOCKS5 transport: the handshake (greeting, user
// name and password, CONNECT), the resolution of the destination, staggered
// connection attempts across its addresses, and the relay with
// back-pressure. It reacts to Qt signals through connected functions and
// deletes itself later once closed.
class DnsConnection : public QObject {
public:
    enum State : qint32 {
        Greeting = 0,
        Authenticating = 1,
        Request = 2,
        Connecting = 3,
        Relaying = 4,
        Closing = 5,
    };

    // SOCKS5 reply codes sent.
    enum Reply : quint8 {
        Succeeded = 0,
        GeneralFailure = 1,
        HostUnreachable = 4,
        ConnectionRefused = 5,
        CommandNotSupported = 7,
        AddressTypeNotSupported = 8,
    };

    static constexpr int kHandshakeTimeoutMs = 12000;
    static constexpr int kStaggerMs = 250;
    static constexpr int kAttemptTimeoutMs = 3000;
    static constexpr int kCloseGraceMs = 1000;
    static constexpr qsizetype kMaxHandshakeBytes = 4096;
    static constexpr qint64 kSocketBufferBytes = 262144;
    static constexpr qint64 kRelayChunkBytes = 65536;
    static constexpr int kMaxAddresses = 8;

    // Takes over `client`; the parent is the transport's listening server.
    DnsConnection(QTcpSocket *client, AppDnsProxy::State *owner, QObject *parent);

    // The order in which a destination's addresses are tried: IPv4 and IPv6
    // alternating, IPv4 first, repeats dropped, at most kMaxAddresses.
    static QList<QHostAddress> attemptOrder(const QList<QHostAddress> &addresses);

private:
    void receive();
    bool parseGreeting();
    bool parseAuthentication();
    bool parseRequest();
    void onResolved(const AppDnsResolver::Result &result);
    void connectNext();
    void onAttemptConnected(QTcpSocket *attempt);
    void onAttemptFailed(QTcpSocket *attempt);
    void dropAttempt(QTcpSocket *attempt);
    void pump();
    bool relay(QTcpSocket *from, QTcpSocket *to);
    void fail(Reply reply);
    void shutdown();
    void close();

    QTcpSocket *client = nullptr;
    QTcpSocket *upstream = nullptr;
    AppDnsProxy::State *owner = nullptr;
    QByteArray userName;
    QByteArray password;
    QByteArray buffer;
    QList<QHostAddress> addressQueue;
    QList<QTcpSocket *> attempts;
    QTimer handshakeTimer;
    QTimer staggerTimer;
    quint16 port = 0;
    State state = Greeting;
    bool closed = false;
    bool pumping = false;
};
