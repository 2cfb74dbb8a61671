#pragma once

#include <QByteArray>
#include <QStringList>

#include <optional>

// What the client reads of a remote configuration document.
struct RemoteConfigDocument {
    QStringList apiDomains;
    QStringList versionUrls;
    QStringList logUploadUrls;
    QStringList paymentReturnUrls;
    QStringList subplanUrls;
};

// The document's five keys, filtered: API endpoints as lower-case host names
// or addresses with an optional port, HTTPS URLs for the version document,
// the log upload and the plan presentation, HTTP(S) URLs for the payment
// return. Nothing when none of them names a usable entry.
std::optional<RemoteConfigDocument> parseRemoteConfigDocument(const QByteArray &body);
