#include "config/config.h"
#include "config/shareLink.h"
#include "coreProcess/coreJson.h"
#include "coreProcess/corePolicy.h"
#include "logger/encryptedLogStore.h"
#include "subscription/subscription.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>
#include <QUrl>

#include <cstddef>
#include <cstdint>
#include <string>

// Feeds each input three ways: as one share link, as a subscription document
// in plain text (Base64-encoded first, as the panel serves it), and raw to the
// lenient decoder. Nothing may crash, leak past the sanitizers or hang, and
// every outbound the parser accepts must be one the core process starts: its
// policy may be no narrower than the parser.

namespace {

bool coreProcessAccepts(const QJsonArray &outbounds, const QStringList &tags)
{
    ProxyConfigOptions options;
    options.noRules = true;
    const QJsonObject config = buildConfig(outbounds, tags, QStringLiteral("127.0.0.1:24601"),
        QStringLiteral("0123456789abcdef").repeated(4), QStringLiteral("proxy"), false, QString(),
        1080, options);
    const QByteArray json = QJsonDocument(config).toJson(QJsonDocument::Compact);
    CoreJson::Value value;
    std::string error;
    return !config.isEmpty() && CoreJson::parse(json.toStdString(), &value, &error)
        && CorePolicy::refusal(value).empty();
}

} // namespace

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
            if (outbounds.size() != 1 || tags.size() != 1 || !coreProcessAccepts(outbounds, tags))
                __builtin_trap();
        }
    }

    QJsonObject config;
    configFromSubscriptionContent(bytes.toBase64(), &config);
    configFromSubscriptionContent(bytes, &config);
    return 0;
}
