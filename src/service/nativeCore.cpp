#include "nativeCore.h"

#include "coreConnection.h"
#include "coreProcess/coreJson.h"
#include "coreProcess/corePolicy.h"
#include "logger/logStream.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QThreadPool>

#include <array>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>

namespace {

constexpr char kLegacyReadiness[] =
    "[Service][Native]: Loaded sing-box has no lifecycle status export; using legacy Clash-only "
    "readiness. Asynchronous startup errors may be available only in native files. Empty start "
    "return or empty kernel/stderr logs are not proof of native startup success.";

#ifdef KORVANTA_TEST_SEAMS
NativeStartObserver g_startObserver = nullptr;
void *g_startObserverContext = nullptr;
#endif

// A copy the caller owns and releases with std::free (through
// remoteFreeString); null only when allocation failed.
char *ownedCopy(const QString &text)
{
    return ::strdup(text.toUtf8().constData());
}

// The answer of the core process to `op`, or nullopt with the reason.
std::optional<QJsonObject> ask(const QJsonObject &request, QString *error)
{
    return CoreConnection::instance().request(request, error);
}

// What an entry point that returns a string returned: its text, null, or
// the text of an error (a refused configuration, or no core process).
char *stringResult(const std::optional<QJsonObject> &answer, const QString &error)
{
    if (!answer)
        return ownedCopy(error);
    if (answer->contains(QStringLiteral("error")))
        return ownedCopy(answer->value(QStringLiteral("error")).toString());
    const QJsonValue result = answer->value(QStringLiteral("result"));
    return result.isString() ? ownedCopy(result.toString()) : nullptr;
}

// The start request for a configuration, as the core process receives it.
QJsonObject startRequest(const QString &config)
{
    return QJsonObject {{QStringLiteral("op"), QStringLiteral("start")},
        {QStringLiteral("config"), config}};
}

char *remoteStartConfig(const char *config)
{
#ifdef KORVANTA_TEST_SEAMS
    if (g_startObserver)
        g_startObserver(config, g_startObserverContext);
#endif
    QString error;
    const auto answer = ask(startRequest(QString::fromUtf8(config)), &error);
    return stringResult(answer, error);
}

char *remoteStop()
{
    // A core process that has ended runs no core: nothing is left to stop.
    if (!CoreConnection::instance().isConnected())
        return ownedCopy(QString());
    QString error;
    const auto answer = ask(QJsonObject {{QStringLiteral("op"), QStringLiteral("stop")}}, &error);
    return stringResult(answer, error);
}

int remoteStatus(char *buffer, int size)
{
    // A core process that has ended runs no core: the core is stopped.
    if (!CoreConnection::instance().isConnected()) {
        if (buffer && size > 0)
            buffer[0] = '\0';
        return NativeStopped;
    }
    QString error;
    const auto answer = ask(QJsonObject {{QStringLiteral("op"), QStringLiteral("status")}}, &error);
    const QByteArray text = answer ? answer->value(QStringLiteral("text")).toString().toUtf8()
                                   : error.toUtf8();
    if (buffer && size > 0) {
        const size_t length = std::min(size_t(text.size()), size_t(size - 1));
        std::memcpy(buffer, text.constData(), length);
        buffer[length] = '\0';
    }
    return answer ? answer->value(QStringLiteral("code")).toInt(NativeFailed) : NativeFailed;
}

void remoteFreeString(char *text)
{
    std::free(text);
}

// Logs the record's description with the hash of the library file. Hashing
// the core library (tens of megabytes) takes a noticeable part of a second,
// and the record is built on the first click of Connect: the hash is taken
// and the line logged on a worker thread (the log is safe to write from any
// thread), and the hash joins the record on this one.
void describeWithHash(DesktopNativeApi *api, const QString &path)
{
    QThreadPool::globalInstance()->start([api, path, described = api->diagnostics]() mutable {
        const QJsonObject file = nativeArtifactInfo(path, true);
        for (auto entry = file.begin(); entry != file.end(); ++entry)
            described.insert(entry.key(), entry.value());
        Logger() << "[Service][NativeArtifact]: "
                 << QJsonDocument(described).toJson(QJsonDocument::Compact).toStdString();
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [api, described] { api->diagnostics = described; },
            Qt::QueuedConnection);
    });
}

// Builds the record from the core process's description of its library;
// false (with `loadError` saying why) while no core process answers.
bool buildNativeApi(DesktopNativeApi *api)
{
    CoreConnection &connection = CoreConnection::instance();
    QString error;
    if (!connection.isConnected() && !connection.hasBegun())
        connection.begin(std::nullopt, &error);
    // A stop is always sent: the core process answers it even for a library
    // without one (with the reason), and with no core process there is
    // nothing left to stop.
    api->stop = &remoteStop;
    const auto hello = ask(QJsonObject {{QStringLiteral("op"), QStringLiteral("hello")}}, &error);
    if (!hello) {
        api->startConfig = nullptr;
        api->status = nullptr;
        api->freeString = nullptr;
        api->loadError = error;
        return false;
    }
    const QJsonObject exports = hello->value(QStringLiteral("exports")).toObject();
    const QString path = hello->value(QStringLiteral("library")).toString();
    if (exports.value(QStringLiteral("startConfig")).toBool())
        api->startConfig = &remoteStartConfig;
    if (exports.value(QStringLiteral("status")).toBool())
        api->status = &remoteStatus;
    if (exports.value(QStringLiteral("freeString")).toBool())
        api->freeString = &remoteFreeString;
    api->loadError = hello->value(QStringLiteral("loadError")).toString();

    api->diagnostics = nativeArtifactInfo(path, false);
    api->diagnostics.insert(QStringLiteral("startExport"), api->startConfig != nullptr);
    api->diagnostics.insert(QStringLiteral("stopExport"), api->stop != nullptr);
    api->diagnostics.insert(QStringLiteral("statusExport"), api->status != nullptr);
    api->diagnostics.insert(QStringLiteral("freeStringExport"), api->freeString != nullptr);
    if (!api->loadError.isEmpty())
        api->diagnostics.insert(QStringLiteral("loadError"), api->loadError);
    describeWithHash(api, path);
    if (api->loadError.isEmpty() && !api->status)
        Logger() << kLegacyReadiness;
    return true;
}

} // namespace

const DesktopNativeApi &desktopNativeApi()
{
    static std::mutex mutex;
    static DesktopNativeApi api;
    static bool built = false;
    std::lock_guard guard(mutex);
    if (!built)
        built = buildNativeApi(&api);
    return api;
}

#ifdef KORVANTA_TEST_SEAMS
void setNativeStartObserver(NativeStartObserver observer, void *context)
{
    g_startObserver = observer;
    g_startObserverContext = context;
}
#endif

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

int NativeStatusMemo::ask(QString &error)
{
    const int code = queryNativeStatus(error);
    m_answer.emplace(code, error);
    if (!m_expiryQueued) {
        m_expiryQueued = true;
        // Anything may happen once the event loop runs again.
        QMetaObject::invokeMethod(
            this,
            [this] {
                m_expiryQueued = false;
                m_answer.reset();
            },
            Qt::QueuedConnection);
    }
    return code;
}

int NativeStatusMemo::recent(QString &error)
{
    if (!m_answer)
        return ask(error);
    error = m_answer->second;
    return m_answer->first;
}

void NativeStatusMemo::forget()
{
    m_answer.reset();
}

size_t valueCount(const QJsonValue &value)
{
    size_t count = 1;
    if (value.isObject()) {
        const QJsonObject object = value.toObject();
        for (auto it = object.begin(); it != object.end(); ++it)
            count += valueCount(it.value());
    } else if (value.isArray()) {
        for (const QJsonValue &item : value.toArray())
            count += valueCount(item);
    }
    return count;
}

bool coreTakesConfig(const QJsonObject &config, const QByteArray &json)
{
    if (size_t(json.size()) > CorePolicy::kMaxConfigBytes)
        return false;
    // The connection numbers each request; the widest number stands for it.
    QJsonObject request = startRequest(QString::fromUtf8(json));
    request.insert(QStringLiteral("id"), std::numeric_limits<qint64>::max());
    return QJsonDocument(request).toJson(QJsonDocument::Compact).size()
        <= qsizetype(CoreConnection::kMaxFrameBytes)
        && valueCount(config) <= CoreJson::kMaxValues;
}

QString takeNativeString(char *text, const QString &nullText)
{
    if (!text)
        return nullText;
    const QString result = QString::fromUtf8(text);
    // Every string here is this process's own copy of what the core
    // returned; the core process has already released (or kept) the core's.
    std::free(text);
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
