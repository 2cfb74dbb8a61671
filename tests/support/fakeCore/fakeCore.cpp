// The fake proxy core: the entry points of singbox.h, answering as the test
// scripted them (see fakeCoreControl.h). Built once per export set, each
// build as a singbox.so of its own folder; korvanta-core loads the build a
// test names. Plain C++ without Qt: it stands where a foreign library stands.
// The script lives in a file the test process shares (fakeCoreState.h).
#include "fakeCoreControl.h"
#include "fakeCoreState.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>

#include <unistd.h>

// C linkage and default visibility keep each entry point's plain name in the library's dynamic
// symbol table, where the loading program looks it up.
#define FAKECORE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

enum { CallStart, CallStop, CallStartConfig, CallStatus, CallFreeString };

constexpr int kStopOutputDelayMs = 5;

FakeCoreShared *shared()
{
    // False: the core side opens the file the test process named in the environment, or keeps a
    // private state; it never makes one.
    return fakeCoreShared(false);
}

int64_t nowNs()
{
    timespec now {};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
}

char *answer(FakeCoreScript &s, const FakeCoreAnswer &a)
{
    if (a.kind == FAKECORE_RETURN_NULL)
        return nullptr;
    // Each non-null answer is a fresh heap copy counted here and counted back by
    // singbox_free_string, so a test sees strings never released; an empty answer copies ""
    // whatever text the script holds.
    ++s.liveStrings;
    return ::strdup(a.kind == FAKECORE_RETURN_TEXT ? a.text : "");
}

} // namespace

FAKECORE_EXPORT char *start(void)
{
    FakeCoreLock lock(shared());
    FakeCoreScript &s = shared()->script;
    ++s.calls[CallStart];
    FakeCoreAnswer unsupported {FAKECORE_RETURN_TEXT, "start is not supported"};
    return answer(s, unsupported);
}

FAKECORE_EXPORT char *stop(void)
{
    {
        FakeCoreLock lock(shared());
        FakeCoreScript &s = shared()->script;
        ++s.calls[CallStop];
        // The thread holds its own copy of the line, so it reads nothing shared after the lock is
        // released, and being detached it outlives this call.
        if (s.stopOutput[0] != '\0') {
            // After the stop's answer, as a logger of the core's own writes it.
            std::thread([line = std::string(s.stopOutput) + '\n'] {
                std::this_thread::sleep_for(std::chrono::milliseconds(kStopOutputDelayMs));
                [[maybe_unused]] const ssize_t written =
                    ::write(STDERR_FILENO, line.data(), line.size());
            }).detach();
        }
        // A hanging stop leaves this block without answering, so the lock is released before it
        // pauses for good and other calls still get through.
        if (!s.stopHangs) {
            // Only a stop answering "" moves the code and cancels a later change pending from the
            // start; a null or text answer leaves the code as it was.
            if (s.stop.kind == FAKECORE_RETURN_EMPTY) {
                s.state = s.stateAfterStop;
                s.laterPending = 0;
            }
            return answer(s, s.stop);
        }
    }
    // A teardown that never ends, holding no lock meanwhile.
    for (;;)
        ::pause();
}

#ifndef FAKECORE_WITHOUT_START_CONFIG
FAKECORE_EXPORT char *singbox_start_config(const char *config)
{
    FakeCoreLock lock(shared());
    FakeCoreScript &s = shared()->script;
    ++s.calls[CallStartConfig];
    // At most FAKECORE_CONFIG_BYTES - 1 bytes are kept, so a longer configuration is cut and the
    // buffer always ends in a NUL; a null one is stored as "".
    const size_t size = std::min(config ? std::strlen(config) : 0, size_t(FAKECORE_CONFIG_BYTES - 1));
    std::memcpy(s.lastConfig, config ? config : "", size);
    s.lastConfig[size] = '\0';
    s.lastConfigSize = size;
    s.settledFailure[0] = '\0';
    if (s.failNextStart) {
        s.failNextStart = 0;
        FakeCoreAnswer failure {};
        if (!s.failNextStartSettled) {
            failure.kind = FAKECORE_RETURN_TEXT;
            std::memcpy(failure.text, s.nextStartFailure, sizeof failure.text);
            return answer(s, failure);
        }
        // A settled failure answers "" yet leaves code 4, and status reports its text until the
        // next start clears it.
        s.state = 4;
        s.laterPending = 0;
        std::memcpy(s.settledFailure, s.nextStartFailure, sizeof s.settledFailure);
        failure.kind = FAKECORE_RETURN_EMPTY;
        return answer(s, failure);
    }
    if (s.start.kind == FAKECORE_RETURN_EMPTY) {
        s.state = s.stateAfterStart;
        // A later change is armed only when one trigger is 0 or more, and both the start time and
        // the read count restart here.
        s.laterPending = s.laterAfterMs >= 0 || s.laterAfterReads >= 0;
        s.startedAtNs = nowNs();
        s.readsSinceStart = 0;
    }
    return answer(s, s.start);
}
#endif

#ifndef FAKECORE_WITHOUT_STATUS
FAKECORE_EXPORT int singbox_status(char *buffer, int size)
{
    FakeCoreLock lock(shared());
    FakeCoreScript &s = shared()->script;
    ++s.calls[CallStatus];
    // Reads are counted before the check: with laterAfterReads 2, reads 1 and 2 answer the start
    // code and read 3 the later one.
    ++s.readsSinceStart;
    const bool laterNow = s.laterAfterReads >= 0
        ? s.readsSinceStart > s.laterAfterReads
        : nowNs() - s.startedAtNs >= int64_t(s.laterAfterMs) * 1000000;
    if (s.laterPending && laterNow) {
        s.state = s.laterState;
        s.laterPending = 0;
    }
    // With fill off the text is cut to size - 1 bytes, so size 4 and "bind failed" write "bin" and
    // a NUL; a null buffer or a size of 0 or less writes nothing but still returns the code.
    if (buffer && size > 0) {
        if (s.statusFill) {
            std::memset(buffer, 'x', size_t(size));
        } else {
            const char *text =
                s.state == 4 && s.settledFailure[0] != '\0' ? s.settledFailure : s.statusError;
            const size_t length = std::min(std::strlen(text), size_t(size - 1));
            std::memcpy(buffer, text, length);
            buffer[length] = '\0';
        }
    }
    return s.state;
}
#endif

#ifndef FAKECORE_WITHOUT_FREE_STRING
FAKECORE_EXPORT void singbox_free_string(char *text)
{
    FakeCoreLock lock(shared());
    FakeCoreScript &s = shared()->script;
    ++s.calls[CallFreeString];
    if (text)
        --s.liveStrings;
    std::free(text);
}
#endif
