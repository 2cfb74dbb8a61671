#include "nativeLogCapture.h"

#include "buildConfig.h"
#include "encryptedLogStore.h"
#include "logStream.h"

#include <QCoreApplication>
#include <QProcess>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

constexpr size_t kReadBlock = 4096;
constexpr int kIdlePollMs = 20;
constexpr qsizetype kMaxLineBytes = 65536;
constexpr auto kFlushWait = 2s;
constexpr auto kOversizedRecord = "[Logging]: oversized or unavailable native record omitted";

struct Capture {
    const char *name;
    int readFd;
    int writeFd;
    std::atomic<quint64> flushRequested {0};
    std::atomic<quint64> flushAcknowledged {0};
    std::atomic<bool> running {true};
};

// Never freed: the threads run until the process ends, and a flush may run
// during static destruction.
std::atomic<Capture *> stdoutCapture {nullptr};
std::atomic<Capture *> stderrCapture {nullptr};
std::atomic<int> captureState {0};
std::atomic<void (*)()> captureFeeder {nullptr};

void setCloseOnExec(int fd)
{
    const int flags = ::fcntl(fd, F_GETFD);
    if (flags >= 0)
        ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}

int duplicateOnto(int from, int to)
{
    int result;
    do {
        result = ::dup2(from, to);
    } while (result < 0 && errno == EINTR);
    return result;
}

void writeNativeLogLine(const Capture &capture, const QByteArray &line, bool oversized)
{
    try {
        const QString text =
            oversized ? QString::fromLatin1(kOversizedRecord) : QString::fromUtf8(line);
        // The captured text goes in last, so place markers inside it stay.
        const QString record = QStringLiteral("%1 [%2]: %3")
                                   .arg(logLinePrefix(), QString::fromLatin1(capture.name), text);
        appendLogRecord(capture.name, record);
    } catch (...) {
    }
}

void captureThreadMain(Capture *capture)
{
    QByteArray line;
    bool oversized = false;
    char block[kReadBlock];
    for (;;) {
        const quint64 requested = capture->flushRequested.load();
        pollfd pending {capture->readFd, POLLIN, 0};
        const int ready = ::poll(&pending, 1, kIdlePollMs);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (ready == 0) {
            // Idle for a whole poll that began after the request: everything
            // written before it has been read.
            capture->flushAcknowledged.store(requested);
            continue;
        }
        const ssize_t got = ::read(capture->readFd, block, sizeof block);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        for (ssize_t i = 0; i < got; ++i) {
            const char byte = block[i];
            if (byte == '\n') {
                writeNativeLogLine(*capture, line, oversized);
                line.clear();
                oversized = false;
            } else if (oversized) {
                continue;
            } else if (line.size() < kMaxLineBytes) {
                try {
                    line.append(byte);
                } catch (...) {
                    line.clear();
                    oversized = true;
                }
            } else {
                oversized = true;
            }
        }
    }
    if (!line.isEmpty() || oversized)
        writeNativeLogLine(*capture, line, oversized);
    capture->running.store(false);
    ::close(capture->readFd);
}

// Points descriptor `fd` at a pipe read by a new capture thread. Whatever
// fails, `fd` stays open: on the pipe, on /dev/null, or (when even /dev/null
// cannot be placed) on what it was before, so a later open() can never take
// its number.
Capture *startNativeCapture(FILE *stream, int fd, const char *name)
{
    const int devNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (devNull < 0)
        return nullptr;
    if (duplicateOnto(devNull, fd) < 0) {
        if (devNull != fd)
            ::close(devNull);
        return nullptr;
    }
    if (devNull != fd)
        ::close(devNull);

    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        return nullptr;

    auto *capture = new Capture {name, ends[0], ends[1]};
    try {
        std::thread(captureThreadMain, capture).detach();
    } catch (...) {
        ::close(ends[0]);
        ::close(ends[1]);
        delete capture;
        return nullptr;
    }

    if (duplicateOnto(capture->writeFd, fd) < 0) {
        // The thread reads end of file and ends; fd keeps discarding.
        ::close(capture->writeFd);
        capture->writeFd = -1;
        return nullptr;
    }
    // Programs started with exec do not inherit the pipe; their launchers
    // give them their own descriptors (see openStdioForChild).
    setCloseOnExec(fd);
    std::setvbuf(stream, nullptr, _IONBF, 0);
    return capture;
}

void waitForCapture(
    const Capture *capture, quint64 target, std::chrono::steady_clock::time_point deadline)
{
    if (!capture)
        return;
    while (capture->running.load() && capture->flushAcknowledged.load() < target
        && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
}

void appendSessionLine(const char *source)
{
    appendLogRecord(source,
        QStringLiteral("%1 [StdioSession]: app=%2 version=%3")
            .arg(logLinePrefix(), BuildConfig::displayName(), BuildConfig::version()));
}

} // namespace

void redirectStdioToLogFile()
{
    int expected = 0;
    if (captureState.compare_exchange_strong(expected, 1)) {
        Capture *out = startNativeCapture(stdout, STDOUT_FILENO, "stdout");
        Capture *err = startNativeCapture(stderr, STDERR_FILENO, "stderr");
        stdoutCapture.store(out);
        stderrCapture.store(err);
        if (out && err)
            captureState.store(2);

        appendSessionLine("stdout");
        appendSessionLine("stderr");
        Logger() << "[Logging]: native encrypted capture ready="
                 << (captureState.load() == 2 ? 1 : 0);

        if (QCoreApplication *app = QCoreApplication::instance())
            QObject::connect(
                app, &QCoreApplication::aboutToQuit, app, &flushLogsAtQuit, Qt::DirectConnection);
    }
    flushEncryptedLogs();
}

void setNativeCaptureFeeder(void (*feeder)())
{
    captureFeeder.store(feeder);
}

void flushNativeCaptures()
{
    try {
        if (void (*feeder)() = captureFeeder.load())
            feeder();
        const auto deadline = std::chrono::steady_clock::now() + kFlushWait;
        Capture *out = stdoutCapture.load();
        Capture *err = stderrCapture.load();
        const quint64 outTarget = out ? out->flushRequested.fetch_add(1) + 1 : 0;
        const quint64 errTarget = err ? err->flushRequested.fetch_add(1) + 1 : 0;
        waitForCapture(out, outTarget, deadline);
        waitForCapture(err, errTarget, deadline);
    } catch (...) {
    }
}

void flushLogsAtQuit()
{
    flushNativeCaptures();
    flushEncryptedLogs();
}

int nativeCaptureState()
{
    return captureState.load();
}

void openStdioForChild()
{
    // Only async-signal-safe calls: this runs between fork and exec.
    for (int fd : {STDOUT_FILENO, STDERR_FILENO}) {
        const int flags = ::fcntl(fd, F_GETFD);
        if (flags >= 0 && !(flags & FD_CLOEXEC))
            continue; // survives exec already
        const int devNull = ::open("/dev/null", O_WRONLY);
        if (devNull < 0)
            continue;
        if (devNull != fd) {
            ::dup2(devNull, fd);
            ::close(devNull);
        }
    }
}

void keepChildStdioOpen(QProcess &process)
{
    process.setChildProcessModifier(&openStdioForChild);
}
