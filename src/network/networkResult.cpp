/*
 * Turns a result's body into JSON. When the body does not parse, it writes one diagnostic line
 * tagged with the request id and returns the null document, so a caller only ever sees a parsed
 * document or a null one.
 */
#include "networkResult.h"

#include "logger/logStream.h"

#include <QJsonObject>

QJsonDocument NetworkResult::json() const
{
    QJsonParseError parseError;
    QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        // The line records the parse error code and its byte offset, not the body itself.
        const QJsonObject event {
            {QStringLiteral("event"), QStringLiteral("response_parse_failed")},
            {QStringLiteral("requestId"), requestId},
            {QStringLiteral("parseErrorCode"), int(parseError.error)},
            {QStringLiteral("parseOffset"), parseError.offset},
        };
        Logger() << "[Network][RequestDiagnostic]: "
                 << QString::fromUtf8(QJsonDocument(event).toJson(QJsonDocument::Compact));
        return QJsonDocument();
    }
    return document;
}
