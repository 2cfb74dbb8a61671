// The fake proxy core: the entry points of singbox.h, answering as the test
// scripted them (see fakeCoreControl.h). Built once per export set, each
// build as a singbox.so of its own folder, so that a test picks one by the
// loader path. Plain C++ without Qt: it stands where a foreign library
// stands.
#include "fakeCoreControl.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#define FAKECORE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using Clock = std::chrono::steady_clock;

struct Answer {
    int kind = FAKECORE_RETURN_EMPTY;
    std::string text;
};

struct Script {
    Answer start;
    Answer stop;
    int stateAfterStart = 2;
    int laterState = 2;
    int laterAfterMs = -1;
    int stateAfterStop = 0;
    std::string statusError;
    bool statusFill = false;
    fakecore_start_hook hook = nullptr;
    void *hookContext = nullptr;
    bool failThisStart = false;
    bool failThisStartSettled = false;
    std::string thisStartFailure;
    std::string settledFailure;

    int state = 0;
    bool laterPending = false;
    Clock::time_point startedAt;
    std::map<std::string, int> calls;
    int liveStrings = 0;
    std::string lastConfig;
};

std::mutex &lock()
{
    static std::mutex mutex;
    return mutex;
}

Script &script()
{
    static Script instance;
    return instance;
}

char *answer(Script &s, const Answer &a)
{
    if (a.kind == FAKECORE_RETURN_NULL)
        return nullptr;
    ++s.liveStrings;
    return strdup(a.kind == FAKECORE_RETURN_TEXT ? a.text.c_str() : "");
}

Answer makeAnswer(int kind, const char *text)
{
    return Answer {kind, text ? text : ""};
}

} // namespace

FAKECORE_EXPORT char *start(void)
{
    std::lock_guard guard(lock());
    ++script().calls["start"];
    return answer(script(), Answer {FAKECORE_RETURN_TEXT, "start is not supported"});
}

FAKECORE_EXPORT char *stop(void)
{
    std::lock_guard guard(lock());
    Script &s = script();
    ++s.calls["stop"];
    if (s.stop.kind == FAKECORE_RETURN_EMPTY) {
        s.state = s.stateAfterStop;
        s.laterPending = false;
    }
    return answer(s, s.stop);
}

#ifndef FAKECORE_WITHOUT_START_CONFIG
FAKECORE_EXPORT char *singbox_start_config(const char *config)
{
    fakecore_start_hook hook = nullptr;
    void *context = nullptr;
    {
        std::lock_guard guard(lock());
        Script &s = script();
        ++s.calls["start_config"];
        s.lastConfig = config ? config : "";
        s.settledFailure.clear();
        hook = s.hook;
        context = s.hookContext;
    }
    // Outside the lock: the hook may call back into the control functions.
    if (hook)
        hook(config, context);
    std::lock_guard guard(lock());
    Script &s = script();
    if (s.failThisStart) {
        s.failThisStart = false;
        if (!s.failThisStartSettled)
            return answer(s, Answer {FAKECORE_RETURN_TEXT, std::move(s.thisStartFailure)});
        s.state = 4;
        s.laterPending = false;
        s.settledFailure = std::move(s.thisStartFailure);
        return answer(s, Answer {});
    }
    if (s.start.kind == FAKECORE_RETURN_EMPTY) {
        s.state = s.stateAfterStart;
        s.laterPending = s.laterAfterMs >= 0;
        s.startedAt = Clock::now();
    }
    return answer(s, s.start);
}
#endif

#ifndef FAKECORE_WITHOUT_STATUS
FAKECORE_EXPORT int singbox_status(char *buffer, int size)
{
    std::lock_guard guard(lock());
    Script &s = script();
    ++s.calls["status"];
    if (s.laterPending
        && Clock::now() - s.startedAt >= std::chrono::milliseconds(s.laterAfterMs)) {
        s.state = s.laterState;
        s.laterPending = false;
    }
    if (buffer && size > 0) {
        if (s.statusFill) {
            std::memset(buffer, 'x', size_t(size));
        } else {
            const std::string &text =
                s.state == 4 && !s.settledFailure.empty() ? s.settledFailure : s.statusError;
            const size_t length = std::min(text.size(), size_t(size - 1));
            std::memcpy(buffer, text.data(), length);
            buffer[length] = '\0';
        }
    }
    return s.state;
}
#endif

#ifndef FAKECORE_WITHOUT_FREE_STRING
FAKECORE_EXPORT void singbox_free_string(char *text)
{
    std::lock_guard guard(lock());
    ++script().calls["free_string"];
    if (text)
        --script().liveStrings;
    std::free(text);
}
#endif

FAKECORE_EXPORT void fakecore_reset(void)
{
    std::lock_guard guard(lock());
    script() = Script {};
}

FAKECORE_EXPORT void fakecore_set_start_return(int kind, const char *text)
{
    std::lock_guard guard(lock());
    script().start = makeAnswer(kind, text);
}

FAKECORE_EXPORT void fakecore_set_stop_return(int kind, const char *text)
{
    std::lock_guard guard(lock());
    script().stop = makeAnswer(kind, text);
}

FAKECORE_EXPORT void fakecore_set_state_after_start(int code, int later_code, int later_after_ms)
{
    std::lock_guard guard(lock());
    script().stateAfterStart = code;
    script().laterState = later_code;
    script().laterAfterMs = later_after_ms;
}

FAKECORE_EXPORT void fakecore_set_state_after_stop(int code)
{
    std::lock_guard guard(lock());
    script().stateAfterStop = code;
}

FAKECORE_EXPORT void fakecore_set_state(int code)
{
    std::lock_guard guard(lock());
    script().state = code;
    script().laterPending = false;
}

FAKECORE_EXPORT void fakecore_set_status_error(const char *text)
{
    std::lock_guard guard(lock());
    script().statusError = text ? text : "";
}

FAKECORE_EXPORT void fakecore_set_status_fill(int fill)
{
    std::lock_guard guard(lock());
    script().statusFill = fill != 0;
}

FAKECORE_EXPORT void fakecore_set_start_hook(fakecore_start_hook hook, void *context)
{
    std::lock_guard guard(lock());
    script().hook = hook;
    script().hookContext = context;
}

FAKECORE_EXPORT void fakecore_fail_this_start(const char *text, int settled)
{
    std::lock_guard guard(lock());
    script().failThisStart = true;
    script().failThisStartSettled = settled != 0;
    script().thisStartFailure = text ? text : "";
}

FAKECORE_EXPORT int fakecore_calls(const char *entry)
{
    std::lock_guard guard(lock());
    const auto found = script().calls.find(entry ? entry : "");
    return found == script().calls.end() ? 0 : found->second;
}

FAKECORE_EXPORT int fakecore_live_strings(void)
{
    std::lock_guard guard(lock());
    return script().liveStrings;
}

FAKECORE_EXPORT const char *fakecore_last_config(void)
{
    std::lock_guard guard(lock());
    return script().lastConfig.c_str();
}
