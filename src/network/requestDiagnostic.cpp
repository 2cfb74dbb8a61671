/*
 * Writes one-line JSON diagnostics for a single request, each stamped with the request's id,
 * method, URL and the time elapsed since the object was built.
 */
#include "requestDiagnostic.h"

#include "logger/logStream.h"

#include <QJsonDocument>

RequestDiagnostic::RequestDiagnostic(
    const QString &id, const QString &requestMethod, const QUrl &requestUrl)
    : requestId(id), method(requestMethod), url(requestUrl)
{
    m_timer.start();
}

void RequestDiagnostic::log(const QString &event, QJsonObject details) const
{
    // These fields are inserted after the caller's details, so they replace any detail of the same
    // name.
    details.insert(QStringLiteral("event"), event);
    details.insert(QStringLiteral("requestId"), requestId);
    details.insert(QStringLiteral("method"), method);
    details.insert(QStringLiteral("url"), QString::fromUtf8(url.toEncoded(QUrl::FullyEncoded)));
    details.insert(QStringLiteral("totalElapsedMs"), m_timer.elapsed());
    Logger() << "[Network][RequestDiagnostic]: "
             << QString::fromUtf8(QJsonDocument(details).toJson(QJsonDocument::Compact));
}

qint64 RequestDiagnostic::elapsedMs() const
{
    return m_timer.elapsed();
}
