#pragma once

#include <QString>

// File capabilities put the process that carries them into secure-execution
// mode, in which the dynamic loader ignores a RUNPATH of $ORIGIN: a client
// that needs singbox.so from beside itself could not even start. So the file
// that carries the capabilities is a small launcher without that dependency;
// it cuts the environment and the command line down (secure execution), hands
// the two capabilities to the client beside it as ambient capabilities, and
// executes it. The client then starts as a normal process that holds them,
// and keeps them to itself.
//
// Who guards what: the launcher is the boundary between the user who starts
// it and the capabilities. It passes them on only to an installed copy that
// only root can change (capableInstall.h), starts exactly the client file it
// checked, and hands on only the session's environment and the client's own
// options. The client it starts is not in secure-execution mode (ambient
// capabilities do not make it so), so the client's own environment cut does
// nothing then; it guards only a client file that carries capabilities itself.
// The client empties its ambient and inheritable sets before any thread
// exists, so that nothing it starts inherits the capabilities.
namespace CapableLaunch {

inline constexpr char kLauncherFileName[] = "korvanta";
inline constexpr char kClientFileName[] = "korvanta-client";

// The launcher beside the running client: the file that gets the
// capabilities and that an elevated restart starts.
QString launcherPath();

// Launcher side: whether this process, not running as root, holds one of
// the network capabilities that it would pass on.
bool holdsPassableCapabilities();

// Launcher side: raises the network capabilities that this process holds
// into its inheritable and ambient sets, so that a program it executes keeps
// them. False when one that it holds could not be passed on.
bool passCapabilitiesOn();

// Launcher side: empties every capability set of this process (permitted,
// effective, inheritable, ambient), so that a program it executes starts
// with none. False when the kernel refused.
bool dropAllCapabilities();

// Client side: empties the ambient and inheritable sets of the calling
// thread, so that no program this process starts (helpers, the web browser,
// an installer) inherits the capabilities; the process itself keeps them.
// The sets are per thread and a new thread copies its creator's: the client
// calls this before any thread exists.
void keepCapabilitiesToThisProcess();

} // namespace CapableLaunch
