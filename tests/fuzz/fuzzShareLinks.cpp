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
#include <cstdio>
#include <mutex>
#include <string>

// Feeds each input three ways: as one share link, as a subscription document
// in plain text (Base64-encoded first, as the panel serves it), and raw to the
// lenient decoder. Nothing may crash, leak past the sanitizers or hang, and
// every outbound the parser accepts must be one the core process starts: its
// policy may be no narrower than the parser.
//
// Only the parsing runs here, not its logging: the document reader and the
// composition of the configuration neither log nor register anything, so
// that no input writes a sealed log line or leaves a secret in the
// process-wide redaction set. Either would make each input slower than the
// last and memory grow without end.

namespace {

bool coreProcessAccepts(const QJsonArray &outbounds, const QStringList &tags)
{
    ProxyConfigOptions options;
    options.noRules = true;
    const QJsonObject config = composeConfig(outbounds, tags,
        QStringLiteral("127.0.0.1:24601"), QStringLiteral("0123456789abcdef").repeated(4),
        QStringLiteral("proxy"), false, QString(), 1080, options);
    const QByteArray json = QJsonDocument(config).toJson(QJsonDocument::Compact);
    CoreJson::Value value;
    std::string error;
    return !config.isEmpty() && CoreJson::parse(json.toStdString(), &value, &error)
        && CorePolicy::refusal(value).empty();
}

// A document's links together: one link alone is the case above.
void checkDocument(const QByteArray &content)
{
    const SubscriptionLinks links = readSubscriptionLinks(content);
    if (links.outbounds.size() != links.tags.size()
        || (links.tags.size() > 1 && !coreProcessAccepts(links.outbounds, links.tags)))
        __builtin_trap();
}

// The parse logged a line after all: the log store's queue holds it (no log
// folder is ever resolved here, so it stays there).
void checkNothingLogged()
{
    LogStoreState &store = logStore();
    const std::lock_guard lock(store.mutex);
    if (!store.pending.isEmpty()) {
        std::fprintf(stderr, "the parse wrote a log line\n");
        __builtin_trap();
    }
}

} // namespace

// AddressSanitizer keeps the call stack of every allocation, once per
// distinct stack. Qt is built without frame pointers, so the fast unwinder
// reads the frames above a Qt function as noise: nearly every allocation in
// Qt makes a "new" stack, and the store of them grows for the whole run,
// taking memory and, as it grows, more time for each allocation. Two frames
// (the allocator and its caller) are read right and keep the store small.
// A finding is replayed with more (the environment's ASAN_OPTIONS win), e.g.
// ASAN_OPTIONS=malloc_context_size=30:fast_unwind_on_malloc=0.
extern "C" const char *__asan_default_options()
{
    return "malloc_context_size=2";
}

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    static QCoreApplication app(*argc, *argv);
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

    checkDocument(bytes.toBase64());
    checkDocument(bytes);
    checkNothingLogged();
    return 0;
}
