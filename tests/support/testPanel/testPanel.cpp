/*
 * Runs a scripted HTTP/1.1 server for tests over TLS or plain TCP. serve() takes each accepted
 * socket and buffers its bytes until takeRequest() cuts out a whole request. It records the
 * request, emits requestReceived, then asks answerFor() for a PanelResponse: a queued interruption
 * first, then a route's handler or sequence, else a 404. A single-shot timer writes the serialised
 * answer after the response's delay and then moves on to the next buffered request, so each
 * connection answers strictly in order. loadScenario() builds the same routes from JSON through
 * readResponse() and substitute().
 */
#include "testPanel.h"

#include "testCertificates.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <memory>

namespace {

// A buffer this large with no blank line yet counts as malformed instead of waiting for more
// bytes.
constexpr qsizetype kMaxHeaderBytes = 64 * 1024;

// Routes and interruptions share this key, e.g. "GET /a", or "* /a" for any method.
QByteArray routeKey(const QByteArray &method, const QByteArray &path)
{
    return method + ' ' + path;
}

// Only the text of the status line; a code missing from this list still goes out, with "Status" as
// its phrase.
QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 204:
        return "No Content";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 303:
        return "See Other";
    case 304:
        return "Not Modified";
    case 307:
        return "Temporary Redirect";
    case 308:
        return "Permanent Redirect";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 429:
        return "Too Many Requests";
    case 500:
        return "Internal Server Error";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    case 504:
        return "Gateway Timeout";
    default:
        return "Status";
    }
}

// Names compare case-insensitively, so a scripted "content-length" still stops serialise() from
// adding its own.
bool hasHeader(const QList<QPair<QByteArray, QByteArray>> &headers, const QByteArray &name)
{
    for (const auto &header : headers) {
        if (header.first.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

// One request read from the front of `buffer`, which loses its bytes; false
// while the request is incomplete. `malformed` is set for input that is no
// HTTP/1.x request.
bool takeRequest(QByteArray &buffer, PanelRequest &request, bool &malformed)
{
    const qsizetype headerEnd = buffer.indexOf("\r\n\r\n");
    if (headerEnd < 0) {
        // Only when no header end is found does size decide anything; a short partial request just
        // waits for more bytes.
        malformed = buffer.size() > kMaxHeaderBytes;
        return false;
    }
    // Splitting on '\n' leaves a trailing '\r' on each line, which the trimmed() calls below
    // remove.
    const QList<QByteArray> lines = buffer.left(headerEnd).split('\n');
    const QList<QByteArray> requestLine = lines.first().trimmed().split(' ');
    // The request line needs exactly three space-separated parts, e.g. "GET /a?x=1 HTTP/1.1".
    if (requestLine.size() != 3 || !requestLine.at(2).startsWith("HTTP/1.")) {
        malformed = true;
        return false;
    }
    PanelRequest parsed;
    parsed.method = requestLine.at(0);
    const QByteArray target = requestLine.at(1);
    const qsizetype queryStart = target.indexOf('?');
    parsed.path = queryStart < 0 ? target : target.left(queryStart);
    parsed.query = queryStart < 0 ? QByteArray() : target.mid(queryStart + 1);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines.at(i).trimmed();
        const qsizetype colon = line.indexOf(':');
        // Lines with no colon, or one at position 0, are skipped rather than failing the request.
        if (colon <= 0)
            continue;
        parsed.headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
    }
    bool lengthOk = true;
    const QByteArray lengthText = parsed.header("content-length");
    // A body is read only by Content-Length; without the header the request has none.
    const qsizetype length = lengthText.isEmpty() ? 0 : lengthText.toLongLong(&lengthOk);
    if (!lengthOk || length < 0) {
        malformed = true;
        return false;
    }
    // The 4 counts the blank-line bytes: with headerEnd 40 and length 10, the body is bytes 44 to
    // 53 and total is 54.
    const qsizetype total = headerEnd + 4 + length;
    if (buffer.size() < total)
        return false;
    parsed.body = buffer.mid(headerEnd + 4, length);
    // Bytes after this request stay in the buffer for the next pipelined one.
    buffer.remove(0, total);
    // `request` is assigned only on success, so callers see it unchanged when false comes back.
    request = parsed;
    return true;
}

QByteArray serialise(const PanelResponse &response, const PanelRequest &request, bool closing)
{
    QByteArray out = "HTTP/1.1 " + QByteArray::number(response.status) + ' '
        + reasonPhrase(response.status) + "\r\n";
    for (const auto &header : response.headers)
        out += header.first + ": " + header.second + "\r\n";
    // A Content-Length is always present, so a keep-alive client can find where the answer ends.
    if (!hasHeader(response.headers, "Content-Length"))
        out += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n";
    // Connection: close tells the client not to reuse the socket the panel is about to drop,
    // unless a test scripted its own value.
    if (closing && !hasHeader(response.headers, "Connection"))
        out += "Connection: close\r\n";
    out += "\r\n";
    // For HEAD the Content-Length still gives the body's size, but the body itself is left out.
    if (request.method != "HEAD")
        out += response.body;
    return out;
}

// State of one accepted connection; it answers one request at a time.
struct ConnectionState {
    // Matches PanelRequest::connectionId and is given out by serve().
    int id = 0;
    QByteArray buffer;
    // True from taking a request until its answer is written; while set, new bytes wait in the
    // socket.
    bool busy = false;
};

// Turns one scenario response object into a PanelResponse, with defaults of status 200, empty
// body, no delay and the "respond" action.
bool readResponse(const QJsonObject &object, PanelResponse &response, QString *error)
{
    response = PanelResponse();
    response.status = object.value(QStringLiteral("status")).toInt(200);
    const QJsonObject headers = object.value(QStringLiteral("headers")).toObject();
    for (auto it = headers.begin(); it != headers.end(); ++it)
        response.headers.append({it.key().toUtf8(), it.value().toString().toUtf8()});
    if (object.contains(QStringLiteral("json"))) {
        const QJsonValue value = object.value(QStringLiteral("json"));
        // A scalar cannot be a document on its own, so it is wrapped in an array and the brackets
        // cut off: "ok" becomes "ok" with its quotes, 5 becomes 5.
        response.body = value.isObject()
            ? QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact)
            : value.isArray()
            ? QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact)
            : QJsonDocument(QJsonArray {value}).toJson(QJsonDocument::Compact).mid(1).chopped(1);
        // A scripted Content-Type wins over the JSON default.
        if (!hasHeader(response.headers, "Content-Type"))
            response.headers.append(
                qMakePair(QByteArray("Content-Type"), QByteArray("application/json")));
    } else {
        response.body = object.value(QStringLiteral("body")).toString().toUtf8();
    }
    response.delayMs = object.value(QStringLiteral("delayMs")).toInt(0);
    response.closeAfter = object.value(QStringLiteral("closeAfter")).toBool(false);
    const QString action =
        object.value(QStringLiteral("action")).toString(QStringLiteral("respond"));
    if (action == QLatin1String("respond")) {
        response.action = PanelResponse::Action::Respond;
    } else if (action == QLatin1String("close")) {
        response.action = PanelResponse::Action::Close;
    } else if (action == QLatin1String("hang")) {
        response.action = PanelResponse::Action::Hang;
    } else {
        // An unknown action fails the whole scenario, not just this response.
        if (error)
            *error = QStringLiteral("unknown action \"%1\"").arg(action);
        return false;
    }
    return true;
}

} // namespace

// With duplicate names the first one sent wins.
QByteArray PanelRequest::header(const QByteArray &name) const
{
    for (const auto &entry : headers) {
        if (entry.first.compare(name, Qt::CaseInsensitive) == 0)
            return entry.second;
    }
    return QByteArray();
}

QUrlQuery PanelRequest::queryItems() const
{
    // The raw query is decoded as UTF-8 and split by QUrlQuery, e.g. "a=1&b=2".
    return QUrlQuery(QString::fromUtf8(query));
}

PanelResponse PanelResponse::json(const QJsonValue &value, int status)
{
    PanelResponse response;
    response.status = status;
    if (value.isArray())
        response.body = QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact);
    else
        response.body = QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact);
    response.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("application/json")));
    return response;
}

PanelResponse PanelResponse::text(const QByteArray &body, int status, const QByteArray &contentType)
{
    PanelResponse response;
    response.status = status;
    response.body = body;
    // Passing an empty content type sends the body with no Content-Type header.
    if (!contentType.isEmpty())
        response.headers.append(qMakePair(QByteArray("Content-Type"), contentType));
    return response;
}

PanelResponse PanelResponse::empty(int status)
{
    PanelResponse response;
    response.status = status;
    return response;
}

PanelResponse PanelResponse::redirect(int status, const QByteArray &location)
{
    // Its body is empty; the status should be a redirect code such as 302 for clients to follow
    // it.
    return empty(status).withHeader("Location", location);
}

// Status, headers and body are never sent for a Close action; only the delay matters.
PanelResponse PanelResponse::closeConnection(int delayMs)
{
    PanelResponse response;
    response.action = Action::Close;
    response.delayMs = delayMs;
    return response;
}

PanelResponse PanelResponse::hang()
{
    PanelResponse response;
    response.action = Action::Hang;
    return response;
}

// The with... builders return changed copies so they chain; withHeader appends, so a repeated name
// goes out twice.
PanelResponse PanelResponse::withHeader(const QByteArray &name, const QByteArray &value) const
{
    PanelResponse copy = *this;
    copy.headers.append({name, value});
    return copy;
}

PanelResponse PanelResponse::withDelay(int ms) const
{
    PanelResponse copy = *this;
    copy.delayMs = ms;
    return copy;
}

PanelResponse PanelResponse::closingAfter() const
{
    PanelResponse copy = *this;
    copy.closeAfter = true;
    return copy;
}

TestPanel::TestPanel(Transport transport, const QHostAddress &address, QObject *parent)
    : QObject(parent), m_transport(transport), m_address(address)
{
}

// The server and every served socket are children of the panel, so QObject deletes them with it.
TestPanel::~TestPanel() = default;

QString TestPanel::caFile()
{
    // The first call in a process makes the certificates; later calls and every panel share them.
    return TestCertificates::instance().caFile();
}

bool TestPanel::listen(quint16 port)
{
    // A second listen() replaces the server; routes, interruptions and records are kept.
    close();
    if (m_transport == Transport::Https) {
        const TestCertificates &certificates = TestCertificates::instance();
        if (!certificates.isValid()) {
            m_error = certificates.errorText();
            return false;
        }
        auto *server = new QSslServer(this);
        server->setSslConfiguration(certificates.serverConfiguration());
        m_server = server;
    } else {
        m_server = new QTcpServer(this);
    }
    // For https the server queues a socket only once its TLS handshake has finished, so serve()
    // never sees a half-open TLS connection.
    connect(m_server, &QTcpServer::pendingConnectionAvailable, this, &TestPanel::acceptConnections);
    if (!m_server->listen(m_address, port)) {
        m_error = m_server->errorString();
        // Dropping the failed server makes port() report 0 again.
        delete m_server;
        m_server = nullptr;
        return false;
    }
    m_error.clear();
    return true;
}

void TestPanel::close()
{
    // Sockets already accepted belong to the panel, not the server, so open connections keep being
    // answered after close().
    delete m_server;
    m_server = nullptr;
}

quint16 TestPanel::port() const
{
    // 0 whenever the panel is not listening.
    return m_server ? m_server->serverPort() : 0;
}

QString TestPanel::hostPort() const
{
    // IPv6 hosts need brackets before the port, e.g. "[::1]:8443".
    const QString host = m_address.protocol() == QAbstractSocket::IPv6Protocol
        ? QStringLiteral("[%1]").arg(m_address.toString())
        : m_address.toString();
    return QStringLiteral("%1:%2").arg(host).arg(port());
}

QString TestPanel::origin() const
{
    return (m_transport == Transport::Https ? QStringLiteral("https://")
                                            : QStringLiteral("http://"))
        + hostPort();
}

QUrl TestPanel::url(const QString &pathAndQuery) const
{
    // `pathAndQuery` is appended as is, so it should begin with "/".
    return QUrl(origin() + pathAndQuery);
}

void TestPanel::setRoute(
    const QByteArray &method, const QByteArray &path, const PanelResponse &response)
{
    setRouteSequence(method, path, {response});
}

void TestPanel::setRouteSequence(
    const QByteArray &method, const QByteArray &path, const QList<PanelResponse> &responses)
{
    Route route;
    route.sequence = responses;
    // Replacing a route also resets its answered count, so a new sequence starts at its first
    // entry.
    m_routes.insert(routeKey(method, path), route);
}

void TestPanel::setRouteHandler(const QByteArray &method, const QByteArray &path, Handler handler)
{
    Route route;
    // A handler route has no sequence; the handler is called for every request.
    route.handler = std::move(handler);
    m_routes.insert(routeKey(method, path), route);
}

void TestPanel::interruptRoute(
    const QByteArray &method, const QByteArray &path, const QList<PanelResponse> &responses)
{
    // Queued answers accumulate across calls and are used before any route.
    m_interruptions[routeKey(method, path)] += responses;
}

void TestPanel::removeRoute(const QByteArray &method, const QByteArray &path)
{
    // Pending interruptions of the same key stay queued.
    m_routes.remove(routeKey(method, path));
}

void TestPanel::clearRoutes()
{
    // Recorded requests and connection ids survive this.
    m_routes.clear();
    m_interruptions.clear();
}

bool TestPanel::loadScenario(const QJsonObject &scenario, QString *error)
{
    // Routes loaded before a failing entry stay installed; the error stops only the rest.
    const QJsonValue routes = scenario.value(QStringLiteral("routes"));
    if (!routes.isArray()) {
        if (error)
            *error = QStringLiteral("a scenario needs a \"routes\" array");
        return false;
    }
    for (const QJsonValue &entry : routes.toArray()) {
        const QJsonObject object = entry.toObject();
        // A route without "method" matches any method.
        const QByteArray method =
            object.value(QStringLiteral("method")).toString(QStringLiteral("*")).toUtf8();
        const QByteArray path = object.value(QStringLiteral("path")).toString().toUtf8();
        if (!path.startsWith('/')) {
            if (error)
                *error = QStringLiteral("a route needs a \"path\" that begins with \"/\"");
            return false;
        }
        QList<QJsonObject> objects;
        // Each entry of "responses" becomes one step of the sequence; a non-object entry reads as
        // an empty object, i.e. a plain 200.
        if (object.contains(QStringLiteral("responses"))) {
            for (const QJsonValue &response : object.value(QStringLiteral("responses")).toArray())
                objects.append(response.toObject());
        } else {
            // Without "responses" the route object itself is the response; readResponse ignores
            // its "method" and "path" keys.
            objects.append(object);
        }
        if (objects.isEmpty()) {
            if (error)
                *error = QStringLiteral("route %1 has no responses").arg(QString::fromUtf8(path));
            return false;
        }
        QList<PanelResponse> responses;
        for (const QJsonObject &responseObject : objects) {
            PanelResponse response;
            if (!readResponse(responseObject, response, error))
                return false;
            // Placeholders are filled in now, so they carry the port the panel has at load time.
            response.body = substitute(response.body);
            for (auto &header : response.headers)
                header.second = substitute(header.second);
            responses.append(response);
        }
        setRouteSequence(method, path, responses);
    }
    return true;
}

QByteArray TestPanel::substitute(const QByteArray &text) const
{
    QByteArray result = text;
    result.replace("{{hostPort}}", hostPort().toUtf8());
    result.replace("{{origin}}", origin().toUtf8());
    return result;
}

QList<PanelRequest> TestPanel::requests(const QByteArray &path) const
{
    // An empty path means every recorded request.
    if (path.isEmpty())
        return m_requests;
    QList<PanelRequest> matching;
    for (const PanelRequest &request : m_requests) {
        // Exact path match; the query plays no part.
        if (request.path == path)
            matching.append(request);
    }
    return matching;
}

int TestPanel::requestCount(const QByteArray &path) const
{
    return int(requests(path).size());
}

void TestPanel::clearRecords()
{
    // Connection ids stay unique for the panel's life: a connection kept
    // alive from before must not look like a new one.
    m_requests.clear();
}

void TestPanel::acceptConnections()
{
    // Drains every queued connection per signal; the m_server check stops the loop if a slot
    // closed the panel.
    while (m_server && m_server->hasPendingConnections()) {
        QTcpSocket *socket = m_server->nextPendingConnection();
        if (socket)
            serve(socket);
    }
}

PanelResponse TestPanel::answerFor(const PanelRequest &request)
{
    // Interruptions for the exact method come first, then those for "*", and both come before any
    // route, so an interruption of "*" preempts an exact-method route.
    for (const QByteArray &method : {request.method, QByteArray("*")}) {
        const auto interrupted = m_interruptions.find(routeKey(method, request.path));
        if (interrupted != m_interruptions.end() && !interrupted->isEmpty())
            return interrupted->takeFirst();
    }
    // An exact-method route beats a "*" route for the same path.
    auto it = m_routes.find(routeKey(request.method, request.path));
    if (it == m_routes.end())
        it = m_routes.find(routeKey("*", request.path));
    if (it == m_routes.end())
        return PanelResponse::text("no route for " + request.method + ' ' + request.path, 404);
    Route &route = it.value();
    if (route.handler)
        return route.handler(request);
    // Sequence steps are clamped so the last one repeats: with two answers, requests 1, 2, 3 get
    // indices 0, 1, 1.
    const int index = qMin(route.answered, int(route.sequence.size()) - 1);
    ++route.answered;
    return route.sequence.at(index);
}

void TestPanel::serve(QTcpSocket *socket)
{
    // Reparenting keeps the socket alive when close() deletes the server.
    socket->setParent(this);
    auto state = std::make_shared<ConnectionState>();
    // Ids start at 1 and are never reused, since clearRecords() leaves the count alone.
    state->id = ++m_connectionCount;

    // Reads and answers the next complete request, one at a time, so that
    // answers leave in the order the requests came.
    auto process = std::make_shared<std::function<void()>>();
    // The closure holds only a weak reference to itself; a strong one would form a cycle and never
    // be freed. The readyRead connection holds the strong one, so the closure goes when the socket
    // does.
    std::weak_ptr<std::function<void()>> weakProcess = process;
    *process = [this, socket, state, weakProcess] {
        if (state->busy)
            return;
        state->buffer += socket->readAll();
        PanelRequest request;
        bool malformed = false;
        if (!takeRequest(state->buffer, request, malformed)) {
            if (malformed) {
                // A malformed request gets a bare 400 and the connection closes; nothing is
                // recorded.
                socket->write(
                    "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
                socket->disconnectFromHost();
            }
            return;
        }
        request.connectionId = state->id;
        // The request is recorded and announced before the answer is chosen, so a slot may still
        // change the routes for this very request.
        m_requests.append(request);
        emit requestReceived(request);
        const PanelResponse response = answerFor(request);
        if (response.action == PanelResponse::Action::Hang) {
            // A hung connection stays busy for good: later requests on it are never read or
            // answered.
            state->busy = true;
            return;
        }
        state->busy = true;
        const bool closing = response.action == PanelResponse::Action::Close || response.closeAfter
            || request.header("connection").compare("close", Qt::CaseInsensitive) == 0;
        // Precise: a coarse timer may fire 5 % early, and tests rely on an
        // answer never coming before its delay.
        QTimer::singleShot(qMax(0, response.delayMs), Qt::PreciseTimer, socket,
            [socket, state, weakProcess, response, request, closing] {
                // A Close action writes nothing; the connection just closes after the delay.
                if (response.action == PanelResponse::Action::Respond)
                    socket->write(serialise(response, request, closing));
                state->busy = false;
                if (closing) {
                    socket->disconnectFromHost();
                    return;
                }
                // Bytes of a pipelined request may already sit in the buffer, and readyRead will
                // not fire again for them, so the next request is processed here.
                if (auto next = weakProcess.lock())
                    (*next)();
            });
    };

    connect(socket, &QTcpSocket::readyRead, socket, [process] { (*process)(); });
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    // Bytes that arrived before the readyRead connection was made would otherwise wait until more
    // came.
    if (socket->bytesAvailable() > 0)
        (*process)();
}
