// The file that carries the network capabilities (see capableLaunch.h): it
// starts the client beside it. Holding capabilities, this process is the
// boundary between the user who started it and them: it hands on only the
// session's environment and the client's own options, and the capabilities
// only to an installed copy that only root can change (capableInstall.h),
// starting exactly the client file it checked. Anywhere else it drops them
// and starts the client as an ordinary program.
#include "platform/capableInstall.h"
#include "platform/capableLaunch.h"
#include "platform/processIdentity.h"
#include "platform/secureExecution.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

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

} // namespace

int main(int argc, char *argv[])
{
    // Capabilities held here come from the launcher file (secure-execution
    // mode) or from whoever started it; either way only the session's
    // environment and the client's own options go on with them.
    const bool passing = CapableLaunch::holdsPassableCapabilities();
    const bool cut = passing || ProcessIdentity::isSecureExecution();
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

    if (passing) {
        const CapableInstall::Check check = CapableInstall::checkRunningLauncher();
        if (check.problem.empty()) {
            if (CapableLaunch::passCapabilitiesOn()) {
                // The descriptor, not the name: the file checked is the file started.
                ::fexecve(check.client.get(), arguments.data(), environ);
                std::fprintf(stderr, "korvanta: cannot start %s: %s\n", client.c_str(),
                    std::strerror(errno));
                return 127;
            }
            std::fprintf(stderr,
                "korvanta: starting the client without the network capabilities: they cannot "
                "be passed on: %s\n",
                std::strerror(errno));
        } else {
            std::fprintf(stderr,
                "korvanta: starting the client without the network capabilities: %s "
                "(TUN mode needs the client installed in a system folder)\n",
                check.problem.c_str());
        }
        if (!CapableLaunch::dropAllCapabilities()) {
            std::fprintf(stderr, "korvanta: cannot drop the network capabilities: %s\n",
                std::strerror(errno));
            return 1;
        }
    }
    ::execv(client.c_str(), arguments.data());
    std::fprintf(stderr, "korvanta: cannot start %s: %s\n", client.c_str(), std::strerror(errno));
    return 127;
}
