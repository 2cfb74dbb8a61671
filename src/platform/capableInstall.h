#pragma once

#include "platform/uniqueFd.h"

#include <string>

// Where the network capabilities may go. The launcher hands them to the
// core process beside it (korvanta-core), which loads singbox.so from the
// same folder; the launcher itself and the client it starts are in that folder
// too. Whoever can change one of those files, or put a file of that name
// there, runs code with the capabilities or in place of the client the user
// meant to start. So they go only to an installed copy that only root can
// change:
//  - every folder from "/" down to the one holding the files is owned by root;
//    a folder above it may be writable by others only when it is sticky (as
//    /tmp is), because then nobody else may rename or remove the root-owned
//    entry below it; the folder holding the files may not be writable by
//    others at all, since anyone could add a library of a name the loader
//    looks for there;
//  - the launcher, `korvanta-client`, `korvanta-core` and `singbox.so` are
//    regular files (not symbolic links) owned by root that neither group nor
//    others may write.
// The check walks the path one folder at a time from an open descriptor and
// never follows a link, so what is checked is what is there.
namespace CapableInstall {

struct Check {
    // Why the capabilities may not go to the files, in plain words naming
    // the file; empty when they may.
    std::string problem;
    // The client and the core process's program, opened without following a
    // link (O_PATH, close-on-exec), when the check passed: starting such a
    // descriptor starts the file that was checked, whatever happens to its
    // name meanwhile.
    UniqueFd client;
    UniqueFd core;
};

// Checks the folder `directory` (absolute, without "." or ".." or links)
// with the launcher named `launcherName` in it.
Check checkFolder(const std::string &directory, const std::string &launcherName);

// The same for the folder of the running executable, which must be the file
// of its name there (not a copy or link elsewhere that was started).
Check checkRunningLauncher();

} // namespace CapableInstall
