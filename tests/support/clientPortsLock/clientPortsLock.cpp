// The lock on the client's preferred ports for a whole test program.
//
// The service takes the first free port from its preferred ones and the core
// binds it a moment later, so two programs starting connections at the same
// time can pick the same port in between. Within one CTest run the resource
// lock korvanta_client_ports keeps such tests apart; this lock does the same
// between runs, such as two checkouts tested at once on one machine or a
// run in a chroot beside one outside it. It is an abstract Unix socket name,
// which lives in the network namespace as the ports do, and the kernel lets
// it go when the program ends however it ends.
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <ctime>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

constexpr char kLockName[] = "korvanta-test-client-ports";
// Longer than any one such test takes; past it the program runs unlocked
// rather than not at all.
constexpr int kWaitSeconds = 900;

class ClientPortsLock {
public:
    ClientPortsLock()
    {
        m_socket = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (m_socket < 0)
            return;
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        // sun_path[0] stays 0: the name is abstract.
        std::memcpy(address.sun_path + 1, kLockName, sizeof kLockName - 1);
        const auto length = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + sizeof kLockName - 1);
        const std::time_t deadline = std::time(nullptr) + kWaitSeconds;
        bool told = false;
        while (bind(m_socket, reinterpret_cast<const sockaddr *>(&address), length) != 0) {
            if (errno != EADDRINUSE || std::time(nullptr) > deadline) {
                std::fprintf(stderr, "client ports lock: not held (%s)\n", std::strerror(errno));
                return;
            }
            if (!told) {
                std::fprintf(stderr, "client ports lock: waiting for another test run\n");
                told = true;
            }
            usleep(200 * 1000);
        }
    }
    ~ClientPortsLock()
    {
        if (m_socket >= 0)
            close(m_socket);
    }
    ClientPortsLock(const ClientPortsLock &) = delete;
    ClientPortsLock &operator=(const ClientPortsLock &) = delete;

private:
    int m_socket = -1;
};

const ClientPortsLock lock;

} // namespace
