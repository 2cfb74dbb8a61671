#pragma once

#include <QString>

// File capabilities put the process that carries them into secure-execution
// mode, in which the dynamic loader ignores a RUNPATH of $ORIGIN: a program
// that needs singbox.so from beside itself could not even start. So the file
// that carries the capabilities is a small launcher without that dependency.
//
// Who guards what, in three processes:
//  - The launcher (`korvanta`, the file with the capabilities) checks and
//    hands out. It is the boundary between the user who starts it and the
//    capabilities: whenever it holds them it cuts its environment and command
//    line down to the session's and the client's own (secure execution or
//    not); it passes them on only where root alone can change the installed
//    files (capableInstall.h), and then only to the core process, raised to
//    ambient for that one child, started from the very file it checked on a
//    fixed environment (coreProcess/coreLaunch.h). Then it drops every
//    capability and becomes the client, again the very file it checked,
//    handing it its end of the socket pair to the core process.
//  - The core process (`korvanta-core`) holds the capabilities and nothing
//    of the desktop: no Qt GUI, GL, GTK or X library, none of the user's
//    configuration or caches. It runs only configurations of the kind the
//    client's builder writes, reads the files they name itself with the
//    user's rights, keeps only the capability a configuration needs
//    (CAP_NET_ADMIN of the two it is handed), hands it to nothing it might
//    start, and ends with the socket or with the window, whose process
//    descriptor the launcher hands it.
//  - The client (`korvanta-client`) is the window and holds no privilege at
//    all: whatever the user's environment, theme or plugins make it load, it
//    can do no more than the user. Should it ever start with a capability
//    (a capability set on its own file, or one handed down), it empties
//    every set before any other code runs.
namespace CapableLaunch {

inline constexpr char kLauncherFileName[] = "korvanta";
inline constexpr char kClientFileName[] = "korvanta-client";

// The launcher beside the running client: the file that gets the
// capabilities and that an elevated restart starts.
QString launcherPath();

// Launcher side: whether this process, not running as root, holds one of
// the network capabilities that it would pass on.
bool holdsPassableCapabilities();

// Launcher side, in the child that becomes the core process: raises the
// network capabilities that this process holds into its inheritable and
// ambient sets, so that the program it executes keeps them. False when one
// that it holds could not be passed on. Only system calls: it runs between
// fork and exec.
bool passCapabilitiesOn();

// Empties every capability set of the calling thread (permitted, effective,
// inheritable, ambient), so that it and a program it executes hold none.
// False when the kernel refused. The sets are per thread and a new thread
// copies its creator's: called while the main thread is the only one, it
// empties them for the whole process.
bool dropAllCapabilities();

} // namespace CapableLaunch
