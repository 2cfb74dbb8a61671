#include "fakeClashApi.h"

#include "fakeCoreControl.h"

#include "service/nativeCore.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpSocket>
#include <QTimer>

FakeClashApi::FakeClashApi(QObject *parent)
    : QObject(parent)
{
    connect(&m_server, &QTcpServer::newConnection, this, [this] {
        // Loops because several connections may be pending when the signal arrives.
        while (QTcpSocket *socket = m_server.nextPendingConnection()) {
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { handleReadyRead(socket); });
            connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
                m_pending.remove(socket);
                // Deleted later because the socket is still emitting the signal.
                socket->deleteLater();
            });
        }
    });
}

bool FakeClashApi::listen(quint16 port)
{
    // Closing first lets a later start listen on a different port.
    close();
    return m_server.listen(QHostAddress::LocalHost, port);
}

void FakeClashApi::close()
{
    m_server.close();
}

void FakeClashApi::handleReadyRead(QTcpSocket *socket)
{
    // operator[] adds an empty buffer for a socket seen for the first time; bytes build up across
    // readyRead calls.
    QByteArray &buffer = m_pending[socket];
    buffer += socket->readAll();
    const qsizetype headerEnd = buffer.indexOf("\r\n\r\n");
    if (headerEnd < 0)
        return;
    // Splitting on newlines and trimming each line also drops the carriage returns; a request line
    // such as GET /x HTTP/1.1 gives method GET and path /x.
    const QList<QByteArray> lines = buffer.left(headerEnd).split('\n');
    Request request;
    const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
    request.method = first.value(0);
    request.path = first.value(1);
    qsizetype contentLength = 0;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines.at(i).trimmed();
        const qsizetype colon = line.indexOf(':');
        const QByteArray name = line.left(colon).trimmed().toLower();
        const QByteArray value = line.mid(colon + 1).trimmed();
        if (name == "content-length")
            contentLength = value.toLongLong();
        else if (name == "authorization")
            request.authorization = value;
    }
    // The whole body must have arrived: a header ending at offset 100 with Content-Length 5 needs
    // 109 bytes.
    if (buffer.size() < headerEnd + 4 + contentLength)
        return;
    request.body = buffer.mid(headerEnd + 4, contentLength);
    // Any bytes after the body are discarded along with the buffer.
    m_pending.remove(socket);
    m_requests.append(request);
    emit requestReceived();

    // Copied now, so a setAnswer during the delay does not change this reply.
    const Answer answer = m_answer;
    if (answer.status == 0)
        return;
    if (answer.status == kDropConnection) {
        socket->abort();
        return;
    }
    // The socket is the timer's context, so the reply is skipped if the socket is gone before
    // delayMs has passed.
    QTimer::singleShot(answer.delayMs, socket, [socket, answer] {
        socket->write("HTTP/1.1 " + QByteArray::number(answer.status)
            + " Answer\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        socket->disconnectFromHost();
    });
}

FakeCore::FakeCore()
{
    reset();
}

FakeCore::~FakeCore()
{
    // Stops start callbacks from reaching this object once it is destroyed.
    setNativeStartObserver(nullptr, nullptr);
}

void FakeCore::reset()
{
    fakecore_reset();
    // Registered after the fake core is reset, with this object as the context handed back to
    // onStart.
    setNativeStartObserver(&FakeCore::onStart, this);
    m_clashApi.close();
    m_clashApi.setAnswer({});
    m_clashApi.clearRequests();
}

QJsonObject FakeCore::lastClashApi() const
{
    return QJsonDocument::fromJson(fakecore_last_config())
        .object()
        .value(QStringLiteral("experimental"))
        .toObject()
        .value(QStringLiteral("clash_api"))
        .toObject();
}

void FakeCore::onStart(const char *config, void *context)
{
    auto *core = static_cast<FakeCore *>(context);
    const QString controller = QJsonDocument::fromJson(config)
                                   .object()
                                   .value(QStringLiteral("experimental"))
                                   .toObject()
                                   .value(QStringLiteral("clash_api"))
                                   .toObject()
                                   .value(QStringLiteral("external_controller"))
                                   .toString();
    const quint16 port = controller.section(QLatin1Char(':'), -1).toUShort();
    // The service chose a port that was free; another program (another test
    // run on the machine) may have taken it since, and would then answer in
    // this core's place.
    if (port != 0 && !core->m_clashApi.listen(port))
        qWarning("fake core: the Clash API port %u is taken by another program", unsigned(port));
}
