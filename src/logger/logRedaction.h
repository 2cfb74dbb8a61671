#pragma once

#include <QJsonValue>
#include <QString>

// Adds the string values of secret keys ("server", "password", "uuid",
// "private_key", "secret", "token", any case) found anywhere in `value` to the
// process-wide set that every log line is redacted against. Values are never
// removed for the life of the process.
void registerSensitiveValues(const QJsonValue &value);

// Replaces registered values and anything that looks like a secret or an
// identifying address by fixed markers.
QString redactLogText(const QString &text);
