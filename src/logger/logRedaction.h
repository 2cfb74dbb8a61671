#pragma once

#include <QJsonValue>
#include <QString>

// Adds the non-empty string values of secret keys ("server", "password",
// "uuid", "private_key", "secret", "token", any case, whole key) found
// anywhere in `value` to the process-wide set that every log line is redacted
// against. Values are never removed for the life of the process.
void registerSensitiveValues(const QJsonValue &value);

// Adds `value`, when not empty, to the same set: for personal data that no
// configuration carries, such as the account's e-mail address.
void registerSensitiveText(const QString &value);

// Returns `text` with registered values (also where a URL carries them
// percent-encoded, wholly or in part), share links, bearer tokens, JSON Web
// Tokens, key=value secrets and public IPv4/IPv6 addresses replaced by fixed
// markers. Safe to call from any thread.
QString redactLogText(const QString &text);
