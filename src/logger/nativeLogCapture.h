#pragma once

class QProcess;

// Native output capture: descriptors 1 and 2 are replaced by pipes, and one
// detached thread per pipe turns every line written to them (by the client,
// the libraries it loads, and the lines of the core process that
// CoreConnection writes there) into a record of the log source "stdout" or
// "stderr".

// Starts both captures once per process, writes the session lines, flushes
// the captures at quit (when an application object exists) and flushes the
// store. Later calls only flush the store.
void redirectStdioToLogFile();

// Waits, at most 2 s, until both capture threads have read everything
// written to descriptors 1 and 2 before the call. Safe from any thread.
// Output that reaches this process from elsewhere is handed over first
// (setNativeCaptureFeeder).
void flushNativeCaptures();

// Some output reaches descriptors 1 and 2 only when this process passes it
// on: the core process sends its lines over its socket, and the main thread
// writes them here as it reads them. A flush calls `feeder` before it waits,
// on the thread that flushes, so that lines still on their way are written
// first; a feeder that cannot run on that thread does nothing. One feeder per
// process; nullptr removes it.
void setNativeCaptureFeeder(void (*feeder)());

// flushNativeCaptures, then the store's flush; connected to the
// application's about-to-quit signal by redirectStdioToLogFile.
void flushLogsAtQuit();

// 0: capture never started, 1: started, 2: both captures running.
int nativeCaptureState();

// Descriptors 1 and 2 of this process are close-on-exec once captured, so a
// program started with exec would begin with them closed and its first
// opened file would receive its stray output. Launchers give such a child
// /dev/null instead:
//
// - between fork and exec, call openStdioForChild() (async-signal-safe);
// - for a QProcess, call keepChildStdioOpen(process) before starting it.
//
// Descriptors the launcher has already pointed elsewhere (QProcess's own
// channels) are left alone. QProcess::startDetached does not run the modifier
// (Qt 6.4): for a detached start, point the child's output and error at
// QProcess::nullDevice() with setStandardOutputFile/setStandardErrorFile.
void openStdioForChild();
void keepChildStdioOpen(QProcess &process);
