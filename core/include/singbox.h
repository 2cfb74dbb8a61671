/* The C interface of singbox.so, the sing-box proxy core built from the Go
 * wrapper in this folder.
 *
 * Strings returned by start, stop and singbox_start_config belong to the
 * library and must be released with singbox_free_string. Every function may
 * be called from any thread; the client calls them from its main thread. */
#ifndef KORVANTA_SINGBOX_H
#define KORVANTA_SINGBOX_H

#ifdef __cplusplus
extern "C" {
#endif

/* Lifecycle codes of singbox_status. */
enum {
    SINGBOX_STATUS_STOPPED = 0,
    SINGBOX_STATUS_STARTING = 1,
    SINGBOX_STATUS_RUNNING = 2,
    SINGBOX_STATUS_STOPPING = 3,
    SINGBOX_STATUS_FAILED = 4
};

/* Present so that the client can find the library file from its address.
 * The core has no configuration of its own to start from: the result is
 * always an error text. */
char *start(void);

/* Stops the running core and returns once its teardown is complete: "" when
 * the core is down (also when nothing was running), an error text otherwise.
 * Afterwards singbox_status reports 0. */
char *stop(void);

/* Parses a complete sing-box configuration (JSON, UTF-8) and starts the core
 * with it. Returns "" when the core accepted the configuration, or an error
 * text when the configuration was refused or a core is already running.
 * After "" the call has waited for the start to settle, for 300 ms at most:
 * singbox_status then reports 2 (running) or 4 (failed, with the error), or
 * still 1 for a start that takes longer, and moves on from there. */
char *singbox_start_config(const char *config);

/* The lifecycle code (0 stopped, 1 starting, 2 running, 3 stopping, 4 failed).
 * For 4 the error text is written into buf, cut to size - 1 bytes and
 * NUL-terminated; for the other codes buf receives an empty string. Cheap,
 * never blocks on a start or stop in progress. */
int singbox_status(char *buf, int size);

/* Releases a string returned by start, stop or singbox_start_config. */
void singbox_free_string(char *text);

#ifdef __cplusplus
}
#endif

#endif
