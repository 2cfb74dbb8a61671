#pragma once

// One line on standard output: `who`, then the capability sets of the
// calling thread as /proc reports them ("who CapInh=... CapPrm=... CapEff=...
// CapAmb=..."). Plain system calls only: it runs before any library is set
// up, and the line must be out before the process ends with _exit.
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <initializer_list>
#include <unistd.h>

inline void reportCapabilities(const char *who)
{
    char status[8192];
    const int fd = ::open("/proc/thread-self/status", O_RDONLY | O_CLOEXEC);
    const ssize_t length = fd < 0 ? -1 : ::read(fd, status, sizeof(status) - 1);
    if (fd >= 0)
        ::close(fd);
    status[length > 0 ? length : 0] = '\0';

    char line[256];
    int used = std::snprintf(line, sizeof(line), "%s", who);
    for (const char *name : {"CapInh:", "CapPrm:", "CapEff:", "CapAmb:"}) {
        const char *at = std::strstr(status, name);
        unsigned long long mask = ~0ULL;
        if (at)
            std::sscanf(at + std::strlen(name), "%llx", &mask);
        used += std::snprintf(line + used, sizeof(line) - size_t(used), " %.6s=%llx", name, mask);
    }
    line[used++] = '\n';
    [[maybe_unused]] const ssize_t written = ::write(1, line, size_t(used));
}
