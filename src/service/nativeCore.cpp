#include "nativeCore.h"

#include "logger/logStream.h"
#include "platform/sharedObjectPath.h"
#include "singbox.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QLibrary>

#include <array>

// The core is a load-time dependency of the client (it links singbox.so), but
// the back-end library is also linked into programs that never load it; the
// references stay weak so that those link, and read as null there.
#pragma weak start
#pragma weak stop

namespace {

constexpr char kMissingStartConfig[] =
    "The packaged sing-box library does not support in-memory configuration "
    "(singbox_start_config). Update the native library with the application.";
constexpr char kLegacyReadiness[] =
    "[Service][Native]: Loaded sing-box has no lifecycle status export; using legacy Clash-only "
    "readiness. Asynchronous startup errors may be available only in native files. Empty start "
    "return or empty kernel/stderr logs are not proof of native startup success.";

template<typename Function>
Function resolveExport(const QString &path, const char *name)
{
    return reinterpret_cast<Function>(QLibrary::resolve(path, name));
}

DesktopNativeApi buildNativeApi()
{
    DesktopNativeApi api;
    api.stop = &::stop;
    // `start` is never called: its address only tells which file the loader
    // took, so that the optional entry points come from that same file.
    const auto *startAddress = reinterpret_cast<const void *>(&::start);
    const QString path = startAddress ? sharedObjectPathOf(startAddress) : QString();
    if (!path.isEmpty()) {
        api.startConfig = resolveExport<NativeStartConfigFunction>(path, "singbox_start_config");
        api.status = resolveExport<NativeStatusFunction>(path, "singbox_status");
        api.freeString = resolveExport<NativeFreeStringFunction>(path, "singbox_free_string");
    }
    if (!api.startConfig)
        api.loadError = QString::fromLatin1(kMissingStartConfig);

    api.diagnostics = nativeArtifactInfo(path, true);
    api.diagnostics.insert(QStringLiteral("startExport"), api.startConfig != nullptr);
    api.diagnostics.insert(QStringLiteral("stopExport"), api.stop != nullptr);
    api.diagnostics.insert(QStringLiteral("statusExport"), api.status != nullptr);
    api.diagnostics.insert(QStringLiteral("freeStringExport"), api.freeString != nullptr);
    if (!api.loadError.isEmpty())
        api.diagnostics.insert(QStringLiteral("loadError"), api.loadError);

    Logger() << "[Service][NativeArtifact]: "
             << QJsonDocument(api.diagnostics).toJson(QJsonDocument::Compact).toStdString();
    if (api.loadError.isEmpty() && !api.status)
        Logger() << kLegacyReadiness;
    return api;
}

} // namespace

const DesktopNativeApi &desktopNativeApi()
{
    static const DesktopNativeApi api = buildNativeApi();
    return api;
}

int queryNativeStatus(QString &error)
{
    error.clear();
    const DesktopNativeApi &api = desktopNativeApi();
    if (!api.loadError.isEmpty()) {
        error = api.loadError;
        return NativeFailed;
    }
    if (!api.status)
        return NativeUnavailable;

    std::array<char, kNativeStatusBufferSize> buffer {};
    const int code = api.status(buffer.data(), kNativeStatusBufferSize);
    // The core's text is trusted to fit, not to be terminated.
    buffer.back() = '\0';
    if (code >= NativeStopped && code <= NativeStopping)
        return code;
    if (code == NativeFailed) {
        error = QString::fromUtf8(buffer.data());
        if (error.isEmpty())
            error = QStringLiteral("sing-box failed to start");
        return NativeFailed;
    }
    error = QStringLiteral("sing-box returned an unknown lifecycle state: %1").arg(code);
    return NativeFailed;
}

QString takeNativeString(char *text, const QString &nullText)
{
    if (!text)
        return nullText;
    const QString result = QString::fromUtf8(text);
    if (const NativeFreeStringFunction release = desktopNativeApi().freeString)
        release(text);
    return result;
}

QJsonObject nativeArtifactInfo(const QString &path, bool withHash)
{
    QJsonObject info {{QStringLiteral("path"), path},
        {QStringLiteral("exists"), !path.isEmpty() && QFileInfo::exists(path)}};
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        info.insert(QStringLiteral("readError"), file.errorString());
        return info;
    }
    info.insert(QStringLiteral("bytes"), file.size());
    if (withHash) {
        QCryptographicHash hash(QCryptographicHash::Sha256);
        if (hash.addData(&file))
            info.insert(QStringLiteral("sha256"), QString::fromLatin1(hash.result().toHex()));
        else
            info.insert(QStringLiteral("readError"), file.errorString());
    }
    return info;
}

QString nativeLifecycleName(int code)
{
    switch (code) {
    case NativeStopped:
        return QStringLiteral("stopped");
    case NativeStarting:
        return QStringLiteral("starting");
    case NativeRunning:
        return QStringLiteral("running");
    case NativeStopping:
        return QStringLiteral("stopping");
    case NativeFailed:
        return QStringLiteral("failed");
    default:
        return QStringLiteral("unavailable");
    }
}
