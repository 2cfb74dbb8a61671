#pragma once

#include "e2eFileContent.h"

#include <QByteArray>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTcpSocket>

#include <memory>

// A GET of /bytes/<size> from the file server at host:port through the
// client's mixed port as an HTTP proxy, on a fresh connection; true when the
// body arrived whole and right.
inline bool downloadThroughProxy(quint16 proxyPort, const QString &host, quint16 port, qint64 size,
    QString *problem, int timeoutMs = 60000)
{
    QNetworkAccessManager manager;
    manager.setProxy(QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), proxyPort));
    QNetworkRequest request(QUrl(QStringLiteral("http://%1:%2/bytes/%3").arg(host).arg(port).arg(size)));
    request.setRawHeader("Connection", "close");
    request.setTransferTimeout(timeoutMs);
    std::unique_ptr<QNetworkReply> reply(manager.get(request));
    QSignalSpy finished(reply.get(), &QNetworkReply::finished);
    if (!reply->isFinished() && !finished.wait(timeoutMs)) {
        *problem = QStringLiteral("no answer");
        return false;
    }
    const QByteArray body = reply->readAll();
    if (reply->error() != QNetworkReply::NoError) {
        *problem = reply->errorString();
        return false;
    }
    if (body != e2eFileContent(0, size)) {
        *problem = QStringLiteral("%1 bytes arrived, not the %2 that were sent").arg(body.size()).arg(size);
        return false;
    }
    return true;
}

inline bool acceptsConnections(quint16 port)
{
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), port);
    return socket.waitForConnected(2000);
}
