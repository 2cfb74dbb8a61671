#include "processIdentity.h"

#include <sys/auxv.h>
#include <sys/socket.h>
#include <unistd.h>

namespace ProcessIdentity {

unsigned realUserId()
{
    return ::getuid();
}

unsigned realGroupId()
{
    return ::getgid();
}

unsigned effectiveUserId()
{
    return ::geteuid();
}

bool effectiveUserDiffers()
{
    return ::geteuid() != ::getuid();
}

bool isSecureExecution()
{
    // getauxval returns 0 both for "not secure" and for a missing entry; the
    // kernel always supplies AT_SECURE, so 0 means not secure.
    return ::getauxval(AT_SECURE) != 0;
}

std::optional<unsigned> socketPeerUserId(int fd)
{
    ucred credentials {};
    socklen_t size = sizeof(credentials);
    if (fd < 0 || ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0
        || size != sizeof(credentials))
        return std::nullopt;
    return credentials.uid;
}

} // namespace ProcessIdentity
