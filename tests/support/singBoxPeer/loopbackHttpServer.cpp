/*
 * Accepts loopback connections and gathers each one's bytes in m_pending until the blank line that
 * ends the head. It then answers once and closes. Sockets are parented to the server; on
 * disconnect they are dropped from m_pending and deleted. The head is recorded before the request
 * line is checked, so a malformed request shows in requestHeads but not in servedPaths.
 */
#include "loopbackHttpServer.h"

#include <QTcpSocket>

namespace {
// A client that sends more than 64 KiB without a blank line is cut off rather than buffered
// without end.
constexpr qsizetype maxRequestHeadBytes = 64 * 1024;
}

LoopbackHttpServer::LoopbackHttpServer(QObject *parent) : QObject(parent)
{
    connect(&m_server, &QTcpServer::newConnection, this, [this] {
        // The loop takes every connection queued behind a single newConnection signal.
        while (QTcpSocket *socket = m_server.nextPendingConnection()) {
            socket->setParent(this);
            m_pending.insert(socket, {});
            connect(
                socket, &QTcpSocket::readyRead, this, [this, socket] { handleReadyRead(socket); });
            connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
                m_pending.remove(socket);
                socket->deleteLater();
            });
        }
    });
}

bool LoopbackHttpServer::listen()
{
    return m_server.listen(QHostAddress::LocalHost, 0);
}

quint16 LoopbackHttpServer::port() const
{
    return m_server.serverPort();
}

void LoopbackHttpServer::handleReadyRead(QTcpSocket *socket)
{
    auto pending = m_pending.find(socket);
    if (pending == m_pending.end())
        return;
    pending->append(socket->readAll());
    const qsizetype headEnd = pending->indexOf("\r\n\r\n");
    if (headEnd < 0) {
        if (pending->size() > maxRequestHeadBytes)
            socket->abort();
        return;
    }

    // The recorded head leaves out the final \r\n\r\n; any body bytes after it are ignored.
    m_requestHeads.append(pending->left(headEnd));
    // "GET /path HTTP/1.1"
    const QByteArrayList requestLine = pending->left(pending->indexOf("\r\n")).split(' ');
    // Once erased, later data on this socket finds no entry and is ignored by the lookup at the
    // top.
    m_pending.erase(pending);
    if (requestLine.size() != 3 || requestLine.at(0) != "GET") {
        socket->write("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        socket->disconnectFromHost();
        return;
    }
    const QByteArray path = requestLine.at(1);
    m_servedPaths.append(path);
    const QByteArray body = bodyFor(path);
    socket->write("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: "
        + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
    socket->disconnectFromHost();
}
