/* The scripting interface of the fake proxy core, a stand-in for singbox.so
 * that korvanta-core loads in its place in test builds (named by the
 * environment entry KORVANTA_TEST_CORE_LIBRARY) to show what the real core
 * cannot be made to do: failed and null starts, lifecycle codes out of
 * range, a stop that never confirms, builds without some entry points. The
 * test process scripts it with these functions; the script is shared with
 * every core process the test starts (fakeCoreState.h).
 *
 * The fake keeps one lifecycle code. A start that returns "" moves it to the
 * code set by fakecore_set_state_after_start (and, optionally, to a later
 * code once some time has passed or the code has been read some times); a
 * stop that returns "" moves it to the
 * code set by fakecore_set_state_after_stop. Every call is counted. */
#ifndef KORVANTA_FAKE_CORE_CONTROL_H
#define KORVANTA_FAKE_CORE_CONTROL_H

#ifdef __cplusplus
extern "C" {
#endif

enum {
    FAKECORE_RETURN_EMPTY = 0, /* "" */
    FAKECORE_RETURN_NULL = 1, /* a null pointer */
    FAKECORE_RETURN_TEXT = 2 /* the given text */
};

/* Start and stop answer "", a start leads to 2 (running), a stop to 0; the
 * state is 0, the error text empty, the counters zero. */
void fakecore_reset(void);
void fakecore_set_start_return(int kind, const char *text);
void fakecore_set_stop_return(int kind, const char *text);
/* After a successful start the code is `code`; when later_after_ms is 0 or
 * more it becomes `later_code` that many milliseconds after the start. */
void fakecore_set_state_after_start(int code, int later_code, int later_after_ms);
/* After a successful start the first `reads` calls of singbox_status answer
 * `code`, the later ones `later_code`. */
void fakecore_set_state_after_start_reads(int code, int later_code, int reads);
void fakecore_set_state_after_stop(int code);
void fakecore_set_state(int code);
/* The text that singbox_status writes for any code (normally only for 4). */
void fakecore_set_status_error(const char *text);
/* When set, singbox_status fills the whole buffer with 'x', without a NUL. */
void fakecore_set_status_fill(int fill);
/* When set, stop never returns (a teardown that hangs); it still counts. */
void fakecore_set_stop_hangs(int hangs);
/* Called before a start (from the test's start observer): the next start
 * fails with `text` whatever the script says, as the real core does when a
 * listener cannot bind its port. With `settled` 0 that start answers `text`
 * and the code stays as it was; otherwise it answers "" and the code is 4
 * with `text` as the status error until the following start (the real
 * core's start that settled as failed before it returned). */
void fakecore_fail_this_start(const char *text, int settled);

/* Every stop writes `line` and a line feed to standard error 5 ms after it
 * has returned, from a thread of its own, as the real core's logger writes a
 * warning about its stop; "" writes nothing. */
void fakecore_set_stop_output(const char *line);

/* How often an entry point was called: "start_config", "stop", "status",
 * "free_string". */
int fakecore_calls(const char *entry);
/* Strings handed out and not yet released through singbox_free_string. */
int fakecore_live_strings(void);
/* The configuration of the last start; "" before the first. */
const char *fakecore_last_config(void);

#ifdef __cplusplus
}
#endif

#endif
