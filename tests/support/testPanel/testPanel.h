#pragma once

// The test panel: a local HTTP/1.1 server over TLS (or plain TCP) that plays
// the provider's side for tests and for trying a test build by hand. It serves
// the configuration document and whatever else a test scripts.
//
// In a test:
//
//     TestPanel panel;                              // https on 127.0.0.1
//     QVERIFY2(panel.listen(), qPrintable(panel.errorText()));
//     panel.setRoute("GET", "/korvanta.json",
//                    PanelResponse::json(QJsonObject{{"api_domains", panel.hostPort()}}));
//     panel.setRouteSequence("POST", "/v1/auth/login",
//                            {PanelResponse::empty(503), PanelResponse::json(answer)});
//     panel.setRouteHandler("*", "/echo", [](const PanelRequest &r) {
//         return PanelResponse::text(r.body);
//     });
//     ... send requests to panel.url("/korvanta.json") ...
//     QCOMPARE(panel.requestCount("/korvanta.json"), 1);
//     QCOMPARE(panel.requests("/v1/auth/login").last().header("content-type"), "application/json");
//
// A route is a method ("*" for any) and an exact path; the query is not part
// of the match. Each answer may be delayed (delayMs), may close the
// connection instead of answering (PanelResponse::closeConnection), may never
// answer (PanelResponse::hang) or may close after answering (closeAfter).
// Requests without a route get 404. Every request is recorded with the
// connection it came on, so a test can see whether connections were reused.
//
// The client trusts the panel through the CA of TestCertificates: set
// KORVANTA_TEST_CA_FILE to TestPanel::caFile() before the first request of
// the process (test builds only read it then), and KORVANTA_TEST_CONFIG_HOSTS
// to hostPort() to make the panel the configuration host. Panels may listen
// on 127.0.0.1 to 127.0.0.9; the certificate names all of them, "localhost"
// and every name under "panel.test".
//
// Scenario files (JSON) script a panel without code; the standalone program
// (korvanta-test-panel, see scripts/test-panel.sh) loads them:
//
//     {"routes": [
//         {"method": "GET", "path": "/korvanta.json",
//          "json": {"api_domains": ["{{hostPort}}"]}},
//         {"method": "POST", "path": "/v1/auth/login",
//          "responses": [{"status": 503}, {"status": 200, "json": {"code": 200}}]}
//     ]}
//
// A response object takes "status" (default 200), "headers" (object),
// "body" (text) or "json" (any JSON value), "delayMs", "action" ("respond",
// "close" or "hang") and "closeAfter"; "responses" gives a sequence whose
// last entry repeats. "{{hostPort}}" and "{{origin}}" in bodies and header
// values become the panel's "127.0.0.1:port" and "https://127.0.0.1:port".

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QMetaType>
#include <QObject>
#include <QPair>
#include <QUrl>
#include <QUrlQuery>

#include <functional>

class QTcpServer;
class QTcpSocket;

struct PanelRequest {
    QByteArray method;
    // The path as sent, without the query.
    QByteArray path;
    QByteArray query;
    // Header names as sent; look them up with header().
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    // 1 for the first connection the panel accepted, 2 for the next, ...
    int connectionId = 0;

    // The value of a header, names compared case-insensitively; empty when
    // absent.
    QByteArray header(const QByteArray &name) const;
    QUrlQuery queryItems() const;
};

struct PanelResponse {
    enum class Action {
        Respond, // answer after delayMs
        Close, // read the request, then close the connection without answering
        Hang, // read the request and never answer
    };

    int status = 200;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    int delayMs = 0;
    Action action = Action::Respond;
    // Close the connection once the answer is written.
    bool closeAfter = false;

    static PanelResponse json(const QJsonValue &value, int status = 200);
    static PanelResponse text(
        const QByteArray &body, int status = 200, const QByteArray &contentType = "text/plain");
    static PanelResponse empty(int status);
    static PanelResponse redirect(int status, const QByteArray &location);
    static PanelResponse closeConnection(int delayMs = 0);
    static PanelResponse hang();

    PanelResponse withHeader(const QByteArray &name, const QByteArray &value) const;
    PanelResponse withDelay(int ms) const;
    PanelResponse closingAfter() const;
};

Q_DECLARE_METATYPE(PanelRequest)
Q_DECLARE_METATYPE(PanelResponse)

class TestPanel : public QObject {
    Q_OBJECT

public:
    enum class Transport { Https, Http };
    using Handler = std::function<PanelResponse(const PanelRequest &)>;

    explicit TestPanel(Transport transport = Transport::Https,
        const QHostAddress &address = QHostAddress(QStringLiteral("127.0.0.1")),
        QObject *parent = nullptr);
    ~TestPanel() override;

    // Port 0 lets the system choose. False with errorText() on failure.
    bool listen(quint16 port = 0);
    void close();
    QString errorText() const { return m_error; }

    quint16 port() const;
    QHostAddress address() const { return m_address; }
    // "127.0.0.1:8443": an endpoint as the configuration document names one.
    QString hostPort() const;
    // "https://127.0.0.1:8443"
    QString origin() const;
    QUrl url(const QString &pathAndQuery) const;

    // The CA file a client must trust to reach any panel of this process.
    static QString caFile();

    // Every request of the route gets this answer.
    void setRoute(const QByteArray &method, const QByteArray &path, const PanelResponse &response);
    // Answers in order; the last one repeats.
    void setRouteSequence(
        const QByteArray &method, const QByteArray &path, const QList<PanelResponse> &responses);
    void setRouteHandler(const QByteArray &method, const QByteArray &path, Handler handler);
    // The next requests of the route get these answers, one each; after them
    // the route answers as it did before (404 when it has no route).
    void interruptRoute(
        const QByteArray &method, const QByteArray &path, const QList<PanelResponse> &responses);
    void removeRoute(const QByteArray &method, const QByteArray &path);
    void clearRoutes();

    // Loads the routes of a scenario object (format above) in addition to
    // the current ones; call after listen() so that the placeholders know the
    // port. False with `error` set when the scenario is malformed.
    bool loadScenario(const QJsonObject &scenario, QString *error = nullptr);

    // The text with "{{hostPort}}" and "{{origin}}" replaced (see above).
    QByteArray substitute(const QByteArray &text) const;

    // Requests seen so far, of one path or (empty path) of all.
    QList<PanelRequest> requests(const QByteArray &path = QByteArray()) const;
    int requestCount(const QByteArray &path = QByteArray()) const;
    // Connections accepted so far (for https: those whose handshake ended);
    // also the id of the latest one.
    int connectionCount() const { return m_connectionCount; }
    // Forgets the requests seen; connection ids keep counting.
    void clearRecords();

signals:
    // A request was read completely; emitted before it is answered.
    void requestReceived(const PanelRequest &request);

private:
    struct Route {
        QList<PanelResponse> sequence;
        Handler handler;
        int answered = 0;
    };

    void acceptConnections();
    void serve(QTcpSocket *socket);
    PanelResponse answerFor(const PanelRequest &request);

    Transport m_transport;
    QHostAddress m_address;
    QTcpServer *m_server = nullptr;
    QString m_error;
    QHash<QByteArray, Route> m_routes;
    QHash<QByteArray, QList<PanelResponse>> m_interruptions;
    QList<PanelRequest> m_requests;
    int m_connectionCount = 0;
};
