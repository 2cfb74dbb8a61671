/* The fake core's script and counters, kept in a file that the test process
 * and the core process (which loads the fake as its singbox.so) both map, so
 * that a test scripts the core it talks to through korvanta-core. The test
 * process makes the file on first use and names it in the environment entry
 * KORVANTA_TEST_FAKE_CORE_STATE, which the core processes it starts
 * inherit. Internal to the fake core. */
#ifndef KORVANTA_FAKE_CORE_STATE_H
#define KORVANTA_FAKE_CORE_STATE_H

#include <pthread.h>
#include <stddef.h>
#include <stdint.h>

#define FAKECORE_STATE_VARIABLE "KORVANTA_TEST_FAKE_CORE_STATE"

enum { FAKECORE_TEXT_BYTES = 8192, FAKECORE_CONFIG_BYTES = 4 * 1024 * 1024 };

struct FakeCoreAnswer {
    int kind;
    char text[FAKECORE_TEXT_BYTES];
};

struct FakeCoreScript {
    struct FakeCoreAnswer start;
    struct FakeCoreAnswer stop;
    int stateAfterStart;
    int laterState;
    int laterAfterMs;
    int laterAfterReads;
    int stateAfterStop;
    char statusError[FAKECORE_TEXT_BYTES];
    int statusFill;
    /* fakecore_set_stop_hangs: stop never returns. */
    int stopHangs;
    /* fakecore_fail_this_start: the next start's failure, and the failure a
     * settled one left for singbox_status. */
    int failNextStart;
    int failNextStartSettled;
    char nextStartFailure[FAKECORE_TEXT_BYTES];
    char settledFailure[FAKECORE_TEXT_BYTES];
    /* fakecore_set_stop_output: a line the stop writes to standard error. */
    char stopOutput[FAKECORE_TEXT_BYTES];

    int state;
    int laterPending;
    int64_t startedAtNs;
    int readsSinceStart;
    int calls[5]; /* start, stop, start_config, status, free_string */
    int liveStrings;
    size_t lastConfigSize;
    char lastConfig[FAKECORE_CONFIG_BYTES];
};

struct FakeCoreShared {
    uint64_t magic;
    pthread_mutex_t mutex;
    struct FakeCoreScript script;
};

#ifdef __cplusplus
/* The shared state, mapped on first use: in the test process made (and the
 * environment entry set) when `create`; in the core process the file the
 * entry names, or a private copy without it. */
FakeCoreShared *fakeCoreShared(bool create);
/* The defaults of fakecore_reset. */
void fakeCoreResetScript(FakeCoreScript *script);
/* Index of an entry point name in FakeCoreScript::calls, or -1. */
int fakeCoreCallIndex(const char *entry);

/* Holds the shared mutex. */
class FakeCoreLock {
public:
    explicit FakeCoreLock(FakeCoreShared *shared);
    ~FakeCoreLock();
    FakeCoreLock(const FakeCoreLock &) = delete;
    FakeCoreLock &operator=(const FakeCoreLock &) = delete;

private:
    FakeCoreShared *m_shared;
};
#endif

#endif
