#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <string>

// Subscription documents: Base64 text that decodes to one share link per line.

// Standard-alphabet Base64 that never fails: stops at the first "=", skips
// every byte outside the alphabet (line breaks included) and drops the bits
// left over at the end.
std::string decodeBase64Lenient(const std::string &text);

// The share links of a downloaded document, read without logging or
// registering anything: what the parser accepted, in order, and what it
// refused and why.
struct SubscriptionLinks {
    struct Refusal {
        // A known scheme in lower case, or "unsupported" for any other text:
        // safe to log, as is the reason word.
        QString scheme;
        QString reason;
    };
    QJsonArray outbounds;
    QStringList tags;
    QList<Refusal> refused;
    // Lines that are not links at all (no "://"), such as a traffic note.
    int skipped = 0;
};
SubscriptionLinks readSubscriptionLinks(const QByteArray &content);

// Turns a downloaded document into a configuration and stores it in
// `*config`. Counts and logs the lines accepted, refused (with the reason
// word of each refusal) and skipped (a link itself is never logged). Returns
// false, leaving `*config` untouched, when no link was accepted, and false
// with an empty object when the configuration cannot be built. Rule-set
// files are not written here: only a connection start needs them.
bool configFromSubscriptionContent(const QByteArray &content, QJsonObject *config);
