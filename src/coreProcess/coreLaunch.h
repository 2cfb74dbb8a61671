#pragma once

// Starting korvanta-core, the small process that runs the proxy core. Plain
// C++ and POSIX, no Qt: the launcher (which holds the network capabilities)
// uses it as well as the client.
//
// Who guards what: the window process never holds a capability. The core
// process is the only one that may, and it only ever starts and stops the
// proxy core with a configuration that asks for nothing the client's own
// configuration builder does not write (see corePolicy.h), with copies of
// the files it names that it read with its user's rights. The two talk over
// an AF_UNIX socket pair that has no name in the file system: only the
// process that was handed the other end can reach the core.

#include <sys/types.h>

#include <string>
#include <vector>

namespace CoreLaunch {

inline constexpr char kCoreFileName[] = "korvanta-core";
// The proxy core that korvanta-core loads from its own folder.
inline constexpr char kCoreLibraryName[] = "singbox.so";
// korvanta-core finds its end of the socket pair at this descriptor.
inline constexpr int kCoreSocketFd = 3;
// ...and a process descriptor (pidfd) of the window process at this one: it
// ends when the window ends, even while another process holds a copy of the
// socket.
inline constexpr int kWindowProcessFd = 4;
// The client option that names the descriptor of its end: "--core-socket=<n>".
inline constexpr char kClientSocketOption[] = "--core-socket=";
// The search path the core process gets; nothing from the caller's.
inline constexpr char kFixedPath[] = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";
// The prefix of the variables a test build may hand to the core process.
inline constexpr char kTestVariablePrefix[] = "KORVANTA_TEST_";

// The environment of korvanta-core, built from `environment` (a
// NULL-terminated "NAME=value" list such as `environ`): HOME when it is an
// absolute path, for the Go runtime, and the fixed PATH. No folder of the
// user's: the files the core needs (the rule sets) are named in the
// configuration and read by the core process itself (coreRuleSets.h).
// Nothing that changes what the core loads or runs (LD_*, GODEBUG, GO*,
// locale, desktop or toolkit variables) is kept. KORVANTA_TEST_* variables
// are kept only when `allowTestVariables` (test builds, and never for a core
// process that will hold capabilities).
std::vector<std::string> fixedEnvironment(char **environment, bool allowTestVariables);

// What the child does between fork and exec, beyond placing the socket:
// e.g. the launcher raises the capabilities into the ambient set of this
// child only. Runs in the forked child, so it may only make
// async-signal-safe calls; false makes the child exit with status 127.
using ChildPreparation = bool (*)();

// A process descriptor (pidfd, close-on-exec) of the calling process, for
// the process that is or will become the window to hand to its core
// process. -1 with errno set when there is none; ENOSYS: the kernel has no
// process descriptors, and the core process then ends only with its socket.
int openOwnProcessDescriptor();

// Starts korvanta-core with `coreEnd` at kCoreSocketFd and `windowFd` (the
// window's process descriptor, or -1 on a kernel without them) at
// kWindowProcessFd, the given environment, an empty signal mask, default
// signal dispositions and no other descriptor than 0, 1, 2 and those two.
// The program is `coreFileFd` (executed with fexecve, so exactly the file
// that was checked runs; it waits above the others, close-on-exec) when it
// is 0 or more, else `corePath`. Returns the child's pid, or -1 with errno
// set when it could not be forked. A failed exec shows as the child's exit
// status 127 and, to the caller, as the end of its socket.
pid_t spawnCore(int coreFileFd, const std::string &corePath, int coreEnd, int windowFd,
    const std::vector<std::string> &environment, ChildPreparation prepare = nullptr);

// A connected AF_UNIX stream socket pair, both ends close-on-exec (the
// child's end loses that flag when spawnCore places it). False with errno.
bool makeSocketPair(int ends[2]);

} // namespace CoreLaunch
