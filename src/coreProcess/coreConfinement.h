#pragma once

// What keeps korvanta-core to itself: the capabilities it may hold stay in
// this process and pass to nothing it might start, it holds only those that
// a configuration it accepts needs, nothing reads its memory, and its life is
// bound to the window's. Plain C++ and system calls, no Qt.

#include <cstdint>
#include <string>

namespace CoreConfinement {

// Empties the inheritable and ambient capability sets and sets
// no_new_privs, then checks that every thread of the process has them so.
// The sets are per thread and a new thread copies its creator's, so this is
// called while the main thread is the only one, before any library that
// starts threads of its own (the proxy core's runtime) is loaded. False
// with the reason when the kernel refused or a thread kept anything.
bool keepCapabilitiesToThisProcess(std::string *error);

// Drops from the permitted and effective sets what no configuration it
// accepts needs: CAP_NET_BIND_SERVICE, since it listens only from port 1024
// up. Called, like the above, while the main thread is the only one, so that
// no thread keeps it. False with the reason when the kernel refused.
bool dropUnneededCapabilities(std::string *error);

// Makes this process non-dumpable: no core dump of its memory (which holds
// the configuration's secrets), and no other process of its user may trace
// it or read its memory. Its own entries in /proc become root's; it still
// reaches its own descriptors there (/proc/self/fd). False with the reason
// when the kernel refused.
bool refuseDumpsAndTracing(std::string *error);

// Empties the effective and permitted sets of the calling thread alone
// (capabilities are per thread): from then on it opens files with its
// user's own rights. For a short-lived thread that reads what the user
// names; false when the kernel refused.
bool dropThreadCapabilities();

// "CapEff" and "CapPrm" of this process; false when they cannot be read.
bool readCapabilities(uint64_t *effective, uint64_t *permitted);

enum class WindowWatch {
    // `fd` is a process descriptor: polling it tells when the window ends.
    Watched,
    // Nothing at `fd`, on a kernel without process descriptors: only the
    // socket tells when the window has gone.
    Unsupported,
    // Anything else: not started as the window starts it.
    Refused,
};

// Whether `fd`, as the window's process descriptor, can be watched; made
// close-on-exec when it can. `error` says why not for Refused.
WindowWatch checkWindowDescriptor(int fd, std::string *error);

} // namespace CoreConfinement
