#pragma once

#include <QElapsedTimer>
#include <QJsonObject>
#include <QString>
#include <QUrl>

// The diagnostic state of one request: its id, what was asked, and whether
// its end has been logged. Shared by the handlers that the network layer
// connects to the reply.
class RequestDiagnostic {
public:
    RequestDiagnostic(const QString &requestId, const QString &method, const QUrl &url);

    // One "[Network][RequestDiagnostic]: " line: `details` plus event,
    // requestId, method, url and totalElapsedMs, as compact JSON.
    void log(const QString &event, QJsonObject details) const;

    qint64 elapsedMs() const;

    const QString requestId;
    const QString method;
    const QUrl url;
    // Set once "request_finished" is written, so that it is written once.
    bool finishedLogged = false;

private:
    QElapsedTimer m_timer;
};
