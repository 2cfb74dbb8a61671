// The file that carries the network capabilities (see capableLaunch.h): it
// starts the client beside it, in secure-execution mode only with the
// session's environment, the client's own options and the two capabilities.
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
    const bool secure = ProcessIdentity::isSecureExecution();
    if (secure)
        SecureExecution::restrictEnvironment();
    std::vector<char *> arguments = SecureExecution::clientArguments(argc, argv);

    const std::string directory = ownDirectory();
    if (directory.empty()) {
        std::fprintf(stderr, "korvanta: cannot find its own location\n");
        return 127;
    }
    std::string client = directory + '/' + CapableLaunch::kClientFileName;
    if (secure && !CapableLaunch::passCapabilitiesOn()) {
        std::fprintf(stderr, "korvanta: cannot pass the network capabilities on: %s\n",
            std::strerror(errno));
        return 1;
    }
    arguments[0] = client.data();
    ::execv(client.c_str(), arguments.data());
    std::fprintf(stderr, "korvanta: cannot start %s: %s\n", client.c_str(), std::strerror(errno));
    return 127;
}
