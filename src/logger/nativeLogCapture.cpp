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
#include <pthread.h>
#include <string>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

constexpr size_t kReadBlock = 4096;
// Only where no wake-up descriptor could be made: the idle wait after which
// a flush request counts as met.
constexpr int kIdlePollMs = 20;
constexpr qsizetype kMaxLineBytes = 65536;
constexpr auto kFlushWait = 2s;
constexpr auto kOversizedRecord = "[Logging]: oversized or unavailable native record omitted";

struct Capture {
    const char *name;
    int readFd;
    int writeFd;
    // Written to by a flush, so that the thread wakes only for output or a
    // flush, never on a clock (a client hidden in the tray stays idle); -1
    // when it could not be made.
    int wakeFd = -1;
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

// Reads one block from the pipe and hands on its complete lines; false at
// end of file or on an error.
bool readBlock(Capture *capture, QByteArray &line, bool &oversized)
{
    char block[kReadBlock];
    ssize_t got;
    do {
        got = ::read(capture->readFd, block, sizeof block);
    } while (got < 0 && errno == EINTR);
    if (got <= 0)
        return false;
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
    return true;
}

// Whether the pipe holds something to read now; -1 on an error.
int pipeReady(const Capture *capture, int timeoutMs)
{
    pollfd pending {capture->readFd, POLLIN, 0};
    return ::poll(&pending, 1, timeoutMs);
}

void captureThreadMain(Capture *capture)
{
    // "log stdout", "log stderr": the thread as a person finds it in ps or gdb.
    ::pthread_setname_np(::pthread_self(), (std::string("log ") + capture->name).c_str());
    QByteArray line;
    bool oversized = false;
    for (;;) {
        if (capture->wakeFd < 0) {
            // Without a wake-up descriptor: an idle poll that began after a
            // request and found the pipe empty means every byte written
            // before the request has been read.
            const quint64 requested = capture->flushRequested.load();
            const int ready = pipeReady(capture, kIdlePollMs);
            if (ready < 0 && errno == EINTR)
                continue;
            if (ready < 0)
                break;
            if (ready == 0) {
                capture->flushAcknowledged.store(requested);
                continue;
            }
            if (!readBlock(capture, line, oversized))
                break;
            continue;
        }
        pollfd pending[2] = {{capture->readFd, POLLIN, 0}, {capture->wakeFd, POLLIN, 0}};
        if (::poll(pending, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (pending[1].revents != 0) {
            // A flush: every byte written before its request is in the pipe
            // now, so reading until the pipe is empty meets it.
            quint64 count = 0;
            [[maybe_unused]] const ssize_t cleared = ::read(capture->wakeFd, &count, sizeof count);
            const quint64 requested = capture->flushRequested.load();
            int ready;
            bool open = true;
            while ((ready = pipeReady(capture, 0)) > 0 || (ready < 0 && errno == EINTR)) {
                if (ready > 0 && !(open = readBlock(capture, line, oversized)))
                    break;
            }
            if (!open || ready < 0)
                break;
            capture->flushAcknowledged.store(requested);
            continue;
        }
        if (pending[0].revents != 0 && !readBlock(capture, line, oversized))
            break;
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
    capture->wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    try {
        std::thread(captureThreadMain, capture).detach();
    } catch (...) {
        ::close(ends[0]);
        ::close(ends[1]);
        if (capture->wakeFd >= 0)
            ::close(capture->wakeFd);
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

// Asks the thread of `capture` to read what was written so far; the number
// the thread acknowledges once it has.
quint64 requestFlush(Capture *capture)
{
    if (!capture)
        return 0;
    const quint64 target = capture->flushRequested.fetch_add(1) + 1;
    if (capture->wakeFd >= 0) {
        const quint64 one = 1;
        [[maybe_unused]] const ssize_t written = ::write(capture->wakeFd, &one, sizeof one);
    }
    return target;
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
        const quint64 outTarget = requestFlush(out);
        const quint64 errTarget = requestFlush(err);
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
