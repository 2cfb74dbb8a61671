#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QTcpServer>

#include <functional>

class QTcpSocket;

// The Clash API of a fake core: an HTTP/1.1 responder on 127.0.0.1 that
// records every request and answers as the test set it (a status after a
// delay, or no answer at all). FakeCore starts it on the controller port of
// each configuration the service hands to the fake core.
class FakeClashApi : public QObject {
    Q_OBJECT

public:
    struct Request {
        QByteArray method;
        QByteArray path;
        QByteArray authorization;
        QByteArray body;
    };

    // A status of 0 never answers (the connection stays open);
    // kDropConnection closes it without an answer.
    static constexpr int kDropConnection = -1;
    struct Answer {
        int status = 204;
        int delayMs = 0;
    };

    explicit FakeClashApi(QObject *parent = nullptr);

    bool listen(quint16 port);
    void close();
    bool isListening() const { return m_server.isListening(); }

    void setAnswer(const Answer &answer) { m_answer = answer; }
    QList<Request> requests() const { return m_requests; }
    void clearRequests() { m_requests.clear(); }

signals:
    void requestReceived();

private:
    void handleReadyRead(QTcpSocket *socket);

    QTcpServer m_server;
    Answer m_answer;
    QHash<QTcpSocket *, QByteArray> m_pending;
    QList<Request> m_requests;
};

// The fake core of this test (korvanta-core runs the build the test names):
// resets its script, and for every configuration the service starts it with
// listens in this process on the mixed inbound's port and starts a
// FakeClashApi on the controller port. As the real core does, a start whose
// port another program holds fails with the bind error, naming the port.
class FakeCore {
public:
    FakeCore();
    ~FakeCore();
    FakeCore(const FakeCore &) = delete;
    FakeCore &operator=(const FakeCore &) = delete;

    // The script back to its defaults, the API answering 204 at once.
    void reset();
    FakeClashApi &clashApi() { return m_clashApi; }
    // The "experimental"/"clash_api" object of the last start.
    QJsonObject lastClashApi() const;
    // Starts that failed on a port another program held (since the reset):
    // the service then stops the core and starts again on new ports, so a
    // test that counts starts or stops leaves these out; another test run
    // on the machine may cause them at any time.
    int portConflicts() const { return m_portConflicts; }
    // A port that cannot be bound fails the start itself (false), or the
    // start returns "" with the core already failed (true), as the real core
    // reports it once its start has settled.
    void setBindFailureSettles(bool settles) { m_bindFailureSettles = settles; }
    // Runs before each start with its configuration, before the fake binds
    // its ports (until reset).
    void setBeforeStart(std::function<void(const QJsonObject &config)> beforeStart)
    {
        m_beforeStart = std::move(beforeStart);
    }

private:
    static void onStart(const char *config, void *context);

    FakeClashApi m_clashApi;
    QTcpServer m_mixed;
    std::function<void(const QJsonObject &config)> m_beforeStart;
    bool m_bindFailureSettles = false;
    int m_portConflicts = 0;
};
