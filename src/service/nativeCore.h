#pragma once

#include <QJsonObject>
#include <QString>

// The proxy core's entry points as the connection service reaches them. The
// core (singbox.so) is a load-time dependency: `stop` is imported, and the
// entry points that older builds of the library lack are looked up in the
// same file at run time.

using NativeStartConfigFunction = char *(*)(const char *config);
using NativeStopFunction = char *(*)();
using NativeStatusFunction = int (*)(char *buffer, int size);
using NativeFreeStringFunction = void (*)(char *text);

struct DesktopNativeApi {
    // Null when the library cannot start from an in-memory configuration.
    NativeStartConfigFunction startConfig = nullptr;
    // Null only in a program that does not load the core at all.
    NativeStopFunction stop = nullptr;
    // Null when the library cannot report its lifecycle.
    NativeStatusFunction status = nullptr;
    // Null when the library cannot release its strings: they are left to it.
    NativeFreeStringFunction freeString = nullptr;
    // Why no connection can start; empty when `startConfig` was found.
    QString loadError;
    // The library file and its exports, as logged once.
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

// Built on first use (once, thread-safely) and never rebuilt; the first call
// logs the "[Service][NativeArtifact]" line.
const DesktopNativeApi &desktopNativeApi();

// The core's lifecycle code, -1 to 4. `error` is emptied and then set for 4:
// the core's own text, the load error, "sing-box failed to start" or the text
// for an unknown code (which is reported as 4).
int queryNativeStatus(QString &error);

// The text of a string returned by the core (`nullText` for null), released
// through the core when it can release it.
QString takeNativeString(char *text, const QString &nullText);

// "path", "exists", and "bytes" with "sha256" (when `withHash`) or
// "readError".
QJsonObject nativeArtifactInfo(const QString &path, bool withHash);

// "stopped", "starting", "running", "stopping", "failed", or "unavailable"
// for any other code.
QString nativeLifecycleName(int code);
