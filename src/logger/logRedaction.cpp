#include "logRedaction.h"

// Redaction rules are not in place yet.
void registerSensitiveValues(const QJsonValue &) { }

QString redactLogText(const QString &text)
{
    return text;
}
