#include "config/shareLink.h"
#include "logger/encryptedLogStore.h"
#include "subscription/subscription.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QStringList>
#include <QUrl>

#include <cstddef>
#include <cstdint>
#include <string>

// Feeds each input three ways: as one share link, as a subscription document
// in plain text (Base64-encoded first, as the panel serves it), and raw to the
// lenient decoder. Nothing may crash, leak past the sanitizers or hang.

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    static QCoreApplication app(*argc, *argv);
    QCoreApplication::setOrganizationName(QStringLiteral("korvanta"));
    QCoreApplication::setApplicationName(QStringLiteral("korvanta"));
    // Resolves the log directory, so that log lines are written as they come
    // instead of piling up in memory as they would before start-up is done.
    flushEncryptedLogs();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));

    const QString link = QString::fromUtf8(bytes).trimmed();
    const qsizetype separator = link.indexOf(QStringLiteral("://"));
    if (separator >= 0) {
        QJsonArray outbounds;
        QStringList tags;
        if (parseShareLink(shareLinkUrl(link), outbounds, tags, link.left(separator))) {
            if (outbounds.size() != 1 || tags.size() != 1)
                __builtin_trap();
        }
    }

    QJsonObject config;
    configFromSubscriptionContent(bytes.toBase64(), &config);
    configFromSubscriptionContent(bytes, &config);
    return 0;
}
