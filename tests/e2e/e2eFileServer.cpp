// korvanta-e2e-files: a plain HTTP/1.1 file server for the end-to-end tests,
// run where the test needs it (inside a network namespace, for one).
//
//   korvanta-e2e-files <address> <port>
//
// Every GET of /bytes/<n> is answered with n bytes of e2eFileContent (so the
// receiver can check them), every other path with 404; each connection
// carries one request. It prints "listening" once it accepts connections.
#include "e2eFileContent.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

#include <cstdio>

namespace {

constexpr qint64 kChunkBytes = 256 * 1024;

void serve(QTcpSocket *socket)
{
    QByteArray *head = new QByteArray;
    QObject::connect(socket, &QObject::destroyed, [head] { delete head; });
    QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket, head] {
        head->append(socket->readAll());
        if (!head->contains("\r\n\r\n"))
            return;
        const QList<QByteArray> requestLine = head->left(head->indexOf("\r\n")).split(' ');
        const QByteArray path = requestLine.value(1);
        bool ok = false;
        const qint64 size = path.startsWith("/bytes/") ? path.mid(7).toLongLong(&ok) : -1;
        if (!ok || size < 0) {
            socket->write("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
            socket->disconnectFromHost();
            return;
        }
        socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: "
            + QByteArray::number(size) + "\r\nConnection: close\r\n\r\n");
        // Written as the socket drains, so that a large file never sits in
        // memory whole.
        auto sent = std::make_shared<qint64>(0);
        const auto writeMore = [socket, sent, size] {
            while (*sent < size && socket->bytesToWrite() < kChunkBytes) {
                const qint64 length = std::min(kChunkBytes, size - *sent);
                socket->write(e2eFileContent(*sent, length));
                *sent += length;
            }
            if (*sent >= size && socket->bytesToWrite() == 0)
                socket->disconnectFromHost();
        };
        QObject::connect(socket, &QTcpSocket::bytesWritten, socket, writeMore);
        writeMore();
    });
    QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    QTcpServer server;
    if (arguments.size() != 3
        || !server.listen(QHostAddress(arguments.at(1)), quint16(arguments.at(2).toUInt()))) {
        std::fprintf(stderr, "usage: korvanta-e2e-files <address> <port> (%s)\n",
            qPrintable(server.errorString()));
        return 2;
    }
    QObject::connect(&server, &QTcpServer::newConnection, &server, [&server] {
        while (server.hasPendingConnections())
            serve(server.nextPendingConnection());
    });
    std::printf("listening\n");
    std::fflush(stdout);
    return QCoreApplication::exec();
}
