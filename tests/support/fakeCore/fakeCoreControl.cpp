// The test process's side of the fake core: the scripting functions of
// fakeCoreControl.h, on the state it shares with the core processes it
// starts (fakeCoreState.h).
#include "fakeCoreControl.h"
#include "fakeCoreState.h"

#include <cstring>

namespace {

FakeCoreShared *shared()
{
    // True: the first call here makes the file and sets the environment entry, so only core
    // processes started after it inherit the script.
    return fakeCoreShared(true);
}

void copyText(char *target, const char *text)
{
    // Texts longer than FAKECORE_TEXT_BYTES - 1 bytes are cut there and always end in a NUL; a
    // null text is stored as "".
    std::strncpy(target, text ? text : "", FAKECORE_TEXT_BYTES - 1);
    target[FAKECORE_TEXT_BYTES - 1] = '\0';
}

void setAnswer(FakeCoreAnswer &answer, int kind, const char *text)
{
    answer.kind = kind;
    // The text is stored for every kind, but the core uses it only for FAKECORE_RETURN_TEXT.
    copyText(answer.text, text);
}

} // namespace

extern "C" {

void fakecore_reset(void)
{
    FakeCoreLock lock(shared());
    fakeCoreResetScript(&shared()->script);
}

void fakecore_set_start_return(int kind, const char *text)
{
    FakeCoreLock lock(shared());
    setAnswer(shared()->script.start, kind, text);
}

void fakecore_set_stop_return(int kind, const char *text)
{
    FakeCoreLock lock(shared());
    setAnswer(shared()->script.stop, kind, text);
}

void fakecore_set_state_after_start(int code, int later_code, int later_after_ms)
{
    FakeCoreLock lock(shared());
    shared()->script.stateAfterStart = code;
    shared()->script.laterState = later_code;
    shared()->script.laterAfterMs = later_after_ms;
    // The two triggers exclude each other: setting one turns the other off with -1, and the core
    // tests the read count first.
    shared()->script.laterAfterReads = -1;
}

void fakecore_set_state_after_start_reads(int code, int later_code, int reads)
{
    FakeCoreLock lock(shared());
    shared()->script.stateAfterStart = code;
    shared()->script.laterState = later_code;
    shared()->script.laterAfterMs = -1;
    shared()->script.laterAfterReads = reads;
}

void fakecore_set_state_after_stop(int code)
{
    FakeCoreLock lock(shared());
    shared()->script.stateAfterStop = code;
}

void fakecore_set_state(int code)
{
    FakeCoreLock lock(shared());
    shared()->script.state = code;
    // Cancelling the pending later change keeps a later status read from overwriting the code set
    // here.
    shared()->script.laterPending = 0;
}

void fakecore_set_status_error(const char *text)
{
    FakeCoreLock lock(shared());
    copyText(shared()->script.statusError, text);
}

void fakecore_set_status_fill(int fill)
{
    FakeCoreLock lock(shared());
    shared()->script.statusFill = fill != 0;
}

void fakecore_set_stop_hangs(int hangs)
{
    FakeCoreLock lock(shared());
    shared()->script.stopHangs = hangs != 0;
}

void fakecore_fail_this_start(const char *text, int settled)
{
    FakeCoreLock lock(shared());
    // The core clears this flag in the next singbox_start_config, so the failure applies to one
    // start only and overrides the start answer.
    shared()->script.failNextStart = 1;
    shared()->script.failNextStartSettled = settled != 0;
    copyText(shared()->script.nextStartFailure, text);
}

void fakecore_set_stop_output(const char *line)
{
    FakeCoreLock lock(shared());
    copyText(shared()->script.stopOutput, line);
}

int fakecore_calls(const char *entry)
{
    FakeCoreLock lock(shared());
    const int index = fakeCoreCallIndex(entry);
    // An unknown or null name answers 0 rather than indexing the counters with -1.
    return index < 0 ? 0 : shared()->script.calls[index];
}

int fakecore_live_strings(void)
{
    FakeCoreLock lock(shared());
    return shared()->script.liveStrings;
}

const char *fakecore_last_config(void)
{
    // The text stays in place until the next start overwrites it.
    return shared()->script.lastConfig;
}

} // extern "C"
