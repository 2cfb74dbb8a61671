#pragma once

#include <QByteArrayList>
#include <QHash>
#include <QTcpServer>

class QTcpSocket;

// A plain HTTP/1.1 server on 127.0.0.1 that answers every GET with 200 and
// the body "served:" followed by the request path, then closes the
// connection. It records the paths it served and the heads of the requests,
// so a test can tell that a request made through a proxy really arrived and
// how it was sent.
class LoopbackHttpServer : public QObject {
    Q_OBJECT

public:
    explicit LoopbackHttpServer(QObject *parent = nullptr);

    bool listen();
    quint16 port() const;
    QByteArrayList servedPaths() const { return m_servedPaths; }
    // The request line and header lines of every request, as received.
    QByteArrayList requestHeads() const { return m_requestHeads; }

    static QByteArray bodyFor(const QByteArray &path) { return "served:" + path; }

private:
    void handleReadyRead(QTcpSocket *socket);

    QTcpServer m_server;
    QHash<QTcpSocket *, QByteArray> m_pending;
    QByteArrayList m_servedPaths;
    QByteArrayList m_requestHeads;
};
