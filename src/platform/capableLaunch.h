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
namespace CapableLaunch {

inline constexpr char kLauncherFileName[] = "korvanta";
inline constexpr char kClientFileName[] = "korvanta-client";

// The launcher beside the running client: the file that gets the
// capabilities and that an elevated restart starts.
QString launcherPath();

// Launcher side: raises the network capabilities that this process holds
// into its inheritable and ambient sets, so that a program it executes keeps
// them. False when one that it holds could not be passed on.
bool passCapabilitiesOn();

// Client side: empties the ambient and inheritable sets, so that no program
// this process starts (helpers, the web browser, an installer) inherits the
// capabilities; the process itself keeps them.
void keepCapabilitiesToThisProcess();

} // namespace CapableLaunch
