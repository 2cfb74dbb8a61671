// The file that carries the network capabilities (see capableLaunch.h for
// who guards what). It checks the installed files and hands out: the
// capabilities to the core process alone, and the window to a client that
// holds none. Holding capabilities, this process is the boundary between the
// user who started it and them: it hands on only the session's environment
// (and, to the window alone, the user's BROWSER) and the client's own
// options, the capabilities only to an installed copy that only root can
// change (capableInstall.h), and it starts exactly the files it checked.
// Anywhere else it drops them and starts the client as an ordinary program,
// which then starts its core process itself.
#include "coreProcess/coreLaunch.h"
#include "platform/capableInstall.h"
#include "platform/capableLaunch.h"
#include "platform/processIdentity.h"
#include "platform/secureExecution.h"
#include "platform/uniqueFd.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <fcntl.h>
#include <optional>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// Names the program that opens links where xdg-open is missing. The window,
// which holds no capability, may run it; the core process never gets it. So
// it is held aside while this process holds capabilities and handed back
// once they are dropped, for the window alone.
constexpr char kWindowOnlyVariable[] = "BROWSER";

// The directory of this executable as the kernel knows it, whatever the
// command line or the environment say.
std::string ownDirectory()
{
    char path[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof(path) - 1);
    if (length <= 0)
        return {};
    const std::string file(path, size_t(length));
    const size_t slash = file.rfind('/');
    return slash == std::string::npos ? std::string() : file.substr(0, slash);
}

// Starts the checked core program with the capabilities, on the fixed
// environment, with `coreEnd` as its socket. The capabilities are raised to
// ambient in the core's own child only, between fork and exec. The core is
// started by a short-lived intermediate child, so that it is not a child of
// the client this process becomes: the client never has to reap it. It
// ends on its own when the client's end of the socket closes or when this
// process, which becomes the window, ends: it gets a process descriptor of
// this process for that. False with errno when it could not be started.
bool startCoreWithCapabilities(int coreFile, int coreEnd)
{
    // A process holding capabilities gets no test seam: a test build's
    // variables choose what a process loads and runs.
    const std::vector<std::string> environment =
        CoreLaunch::fixedEnvironment(environ, /*allowTestVariables=*/false);
    // Without process descriptors in the kernel the core ends with its
    // socket alone, and says so.
    const UniqueFd window(CoreLaunch::openOwnProcessDescriptor());
    if (!window.isValid() && errno != ENOSYS)
        return false;
    const pid_t intermediate = ::fork();
    if (intermediate < 0)
        return false;
    if (intermediate == 0) {
        const pid_t core = CoreLaunch::spawnCore(coreFile, std::string(), coreEnd, window.get(),
            environment, &CapableLaunch::passCapabilitiesOn);
        ::_exit(core > 0 ? 0 : 1);
    }
    int status = 0;
    while (::waitpid(intermediate, &status, 0) < 0) {
        if (errno != EINTR)
            return false;
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        errno = ECHILD;
        return false;
    }
    return true;
}

// Keeps `fd` open across exec, for the client.
bool inheritable(int fd)
{
    const int flags = ::fcntl(fd, F_GETFD);
    return flags >= 0 && ::fcntl(fd, F_SETFD, flags & ~FD_CLOEXEC) == 0;
}

} // namespace

int main(int argc, char *argv[])
{
    // Capabilities held here come from the launcher file (secure-execution
    // mode) or from whoever started it with ambient ones; either way only the
    // session's environment and the client's own options go on while they
    // are held.
    const bool passing = CapableLaunch::holdsPassableCapabilities();
    const bool cut = passing || ProcessIdentity::isSecureExecution();
    std::optional<std::string> windowOnly;
    if (const char *value = std::getenv(kWindowOnlyVariable); cut && value)
        windowOnly = value;
    if (cut)
        SecureExecution::cutEnvironment();
    std::vector<char *> arguments = cut ? SecureExecution::ownArguments(argc, argv)
                                        : SecureExecution::clientArguments(argc, argv);

    const std::string directory = ownDirectory();
    if (directory.empty()) {
        std::fprintf(stderr, "korvanta: cannot find its own location\n");
        return 127;
    }
    std::string client = directory + '/' + CapableLaunch::kClientFileName;
    arguments[0] = client.data();

    if (!passing) {
        ::execv(client.c_str(), arguments.data());
        std::fprintf(
            stderr, "korvanta: cannot start %s: %s\n", client.c_str(), std::strerror(errno));
        return 127;
    }

    const CapableInstall::Check check = CapableInstall::checkRunningLauncher();
    UniqueFd clientEnd;
    std::string socketOption;
    if (!check.problem.empty()) {
        std::fprintf(stderr,
            "korvanta: starting the client without the network capabilities: %s "
            "(TUN mode needs the client installed in a system folder)\n",
            check.problem.c_str());
    } else {
        int ends[2];
        if (CoreLaunch::makeSocketPair(ends)) {
            const UniqueFd coreEnd(ends[0]);
            clientEnd.reset(ends[1]);
            if (startCoreWithCapabilities(check.core.get(), coreEnd.get())
                && inheritable(clientEnd.get())) {
                socketOption =
                    CoreLaunch::kClientSocketOption + std::to_string(clientEnd.get());
            } else {
                clientEnd.reset();
            }
        }
        if (socketOption.empty())
            std::fprintf(stderr,
                "korvanta: starting the client without the network capabilities: the core "
                "process cannot be started: %s\n",
                std::strerror(errno));
    }

    // Nothing from here on holds a capability: not this process, not the
    // client it becomes, not anything that client starts.
    if (!CapableLaunch::dropAllCapabilities()) {
        std::fprintf(stderr, "korvanta: cannot drop the network capabilities: %s\n",
            std::strerror(errno));
        return 1;
    }
    if (windowOnly)
        ::setenv(kWindowOnlyVariable, windowOnly->c_str(), 1);
    if (check.problem.empty()) {
        if (!socketOption.empty())
            arguments.insert(arguments.end() - 1, socketOption.data());
        // The descriptor, not the name: the file checked is the file started.
        ::fexecve(check.client.get(), arguments.data(), environ);
    } else {
        ::execv(client.c_str(), arguments.data());
    }
    std::fprintf(stderr, "korvanta: cannot start %s: %s\n", client.c_str(), std::strerror(errno));
    return 127;
}
