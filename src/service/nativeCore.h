#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QObject>
#include <QString>

#include <cstddef>
#include <optional>
#include <utility>

// The proxy core's entry points as the connection service reaches them. The
// core (singbox.so) runs in korvanta-core, a process of its own (see
// coreConnection.h); each entry point here sends its call there and returns
// what the core returned, so the service sees the core as it always did. The
// exports of the library come from the core process: a library that lacks
// an entry point leaves it null here as well, but for the stop, which the
// core process always answers.

using NativeStartConfigFunction = char *(*)(const char *config);
using NativeStopFunction = char *(*)();
using NativeStatusFunction = int (*)(char *buffer, int size);
using NativeFreeStringFunction = void (*)(char *text);

struct DesktopNativeApi {
    // Null when the library cannot start from an in-memory configuration.
    NativeStartConfigFunction startConfig = nullptr;
    // Never null (set when the record is built): the core process answers a
    // stop, with the reason when its library has none.
    NativeStopFunction stop = nullptr;
    // Null when the library cannot report its lifecycle.
    NativeStatusFunction status = nullptr;
    // Null when the library cannot release its strings: they are left to it.
    NativeFreeStringFunction freeString = nullptr;
    // Why no connection can start; empty when `startConfig` was found.
    QString loadError;
    // The library file and its exports, as logged once; its hash joins them
    // a moment after the record is built, when the line is logged.
    QJsonObject diagnostics;
};

// The lifecycle codes that queryNativeStatus returns.
enum NativeLifecycleState : int {
    NativeUnavailable = -1,
    NativeStopped = 0,
    NativeStarting = 1,
    NativeRunning = 2,
    NativeStopping = 3,
    NativeFailed = 4,
};

inline constexpr int kNativeStatusBufferSize = 4096;

// Built on first use from the core process's description of its library,
// once (thread-safely), and never rebuilt; that build logs the
// "[Service][NativeArtifact]" line. While no core process answers, the
// record says why in `loadError` and is built again on the next use. Call
// on the main thread.
const DesktopNativeApi &desktopNativeApi();

// The core's lifecycle code, -1 to 4. `error` is emptied and then set for 4:
// the core's own text, the load error, "sing-box failed to start" or the text
// for an unknown code (which is reported as 4).
int queryNativeStatus(QString &error);

// The core's lifecycle as last asked for, for the connection events: each
// event reports the core's state, and asking the core process costs a round
// trip. An answer stays good for the rest of the pass of the event loop in
// which it was asked, unless the core is started or stopped or its process
// ends meanwhile (forget()); after that, recent() asks again. Main thread.
class NativeStatusMemo : public QObject {
public:
    // Asks the core (queryNativeStatus) and remembers the answer.
    int ask(QString &error);
    // The remembered answer while it is good, else ask().
    int recent(QString &error);
    // The core was started or stopped: no answer is good any more.
    void forget();

private:
    std::optional<std::pair<int, QString>> m_answer;
    bool m_expiryQueued = false;
};

// Whether the core process takes `config`, written out as `json`, whole: its
// start request within one frame, and its text and its number of values
// within what the core process reads. (The builder's configuration grows
// with the routes of the subscription; every other limit of the core
// process is one that the builder never comes near.)
bool coreTakesConfig(const QJsonObject &config, const QByteArray &json);

// The values of `value`, counted as the core process's reader counts them:
// every object, list, text, number, truth value and null, itself included.
size_t valueCount(const QJsonValue &value);

// The text of a string returned by an entry point (`nullText` for null),
// released afterwards. (The core process releases the core's own string
// through the core when the library can.)
QString takeNativeString(char *text, const QString &nullText);

// "path", "exists", and "bytes" with "sha256" (when `withHash`) or
// "readError".
QJsonObject nativeArtifactInfo(const QString &path, bool withHash);

// "stopped", "starting", "running", "stopping", "failed", or "unavailable"
// for any other code.
QString nativeLifecycleName(int code);

#ifdef KORVANTA_TEST_SEAMS
// Test builds: called with the configuration of every start just before it
// is sent to the core process (a test's stand-in for the core's Clash API
// listens on the port it names).
using NativeStartObserver = void (*)(const char *config, void *context);
void setNativeStartObserver(NativeStartObserver observer, void *context);
#endif
