#pragma once

// SIGINT, SIGTERM and SIGHUP as events of the Qt event loop, for the test
// fixtures that run as processes of their own: a Ctrl+C in the terminal, a
// `kill` or the end of the terminal session then ends them through their
// destructors (and the destructors of their statics), which remove what they
// keep in the temporary folder.
#include <functional>

namespace StopSignals {

// Catches the three signals from now on: each one calls `stop(signal)` on
// the event loop of the thread that called this, once it runs. False when
// they cannot be caught. Call once per process.
bool catchOnEventLoop(std::function<void(int signal)> stop);

// The last stop signal that arrived (even before the event loop ran), 0 when
// none has.
int received();

} // namespace StopSignals
