#include "network/remoteConfigDocument.h"

#include <QUrl>

#include <cstddef>
#include <cstdint>

// The remote configuration document as any configuration host may serve it.
// Every API endpoint it yields must make a request URL with a host, and every
// other URL must be one the client may open.

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray body(reinterpret_cast<const char *>(data), qsizetype(size));
    const std::optional<RemoteConfigDocument> document = parseRemoteConfigDocument(body);
    if (!document)
        return 0;
    for (const QString &endpoint : document->apiDomains) {
        const QUrl url(QStringLiteral("https://") + endpoint + QStringLiteral("/v1/x"),
            QUrl::TolerantMode);
        if (url.host().isEmpty())
            __builtin_trap();
    }
    for (const QStringList *urls : {&document->versionUrls, &document->logUploadUrls,
             &document->subplanUrls, &document->paymentReturnUrls}) {
        for (const QString &entry : *urls) {
            const QUrl url(entry, QUrl::StrictMode);
            const QString scheme = url.scheme();
            if (url.host().isEmpty()
                || (scheme != QLatin1String("https") && scheme != QLatin1String("http")))
                __builtin_trap();
        }
    }
    return 0;
}
