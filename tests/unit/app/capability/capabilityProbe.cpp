// Planted in place of korvanta-client and korvanta-core: says what it was
// started with. As the core (its first argument names it so, as the
// launcher starts it) it writes its capabilities, environment and
// descriptors into its socket at descriptor 3, its standard output being
// the null device. As the client it writes its capabilities, environment,
// arguments and descriptors to standard output, then copies what its core
// wrote into the socket the launcher named (--core-socket=<n>) until the
// core ends.
#include "capabilityReport.h"

#include <cstdlib>
#include <poll.h>
#include <string>

extern char **environ;

namespace {

constexpr char kSocketOption[] = "--core-socket=";
constexpr int kCoreSocket = 3;
constexpr int kCoreWaitMs = 30000;

void reportLines(int fd, const std::string &who, const char *kind, char **entries)
{
    for (char **entry = entries; entry && *entry; ++entry) {
        const std::string line = who + ' ' + kind + ' ' + *entry + '\n';
        writeAll(fd, line.data(), line.size());
    }
}

} // namespace

int main(int, char *argv[])
{
    const std::string self = argv[0];
    const std::string who = self.substr(self.rfind('/') + 1);
    if (who == "korvanta-core") {
        reportDescriptors("korvanta-core", kCoreSocket);
        reportCapabilities("korvanta-core", kCoreSocket);
        reportLines(kCoreSocket, who, "env", environ);
        return 0;
    }

    reportDescriptors(who.c_str(), 1);
    reportCapabilities(who.c_str());
    reportLines(1, who, "env", environ);
    reportLines(1, who, "arg", argv + 1);
    for (char **argument = argv + 1; *argument; ++argument) {
        if (std::strncmp(*argument, kSocketOption, std::strlen(kSocketOption)) != 0)
            continue;
        const int socket = std::atoi(*argument + std::strlen(kSocketOption));
        pollfd readable {socket, POLLIN, 0};
        char buffer[4096];
        while (::poll(&readable, 1, kCoreWaitMs) > 0) {
            const ssize_t count = ::read(socket, buffer, sizeof(buffer));
            if (count <= 0)
                break;
            writeAll(1, buffer, size_t(count));
        }
    }
    return 0;
}
