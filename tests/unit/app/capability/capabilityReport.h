#pragma once

// One line on `fd`: `who`, then the capability sets of the calling thread as
// /proc reports them ("who CapInh=... CapPrm=... CapEff=... CapAmb=...").
// Plain system calls only, so that the line is out before the process ends
// with _exit.
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <initializer_list>
#include <unistd.h>

inline void writeAll(int fd, const char *text, size_t length)
{
    while (length > 0) {
        const ssize_t written = ::write(fd, text, length);
        if (written <= 0)
            return;
        text += written;
        length -= size_t(written);
    }
}

inline void reportCapabilities(const char *who, int fd = 1)
{
    char status[8192];
    const int statusFd = ::open("/proc/thread-self/status", O_RDONLY | O_CLOEXEC);
    const ssize_t length = statusFd < 0 ? -1 : ::read(statusFd, status, sizeof(status) - 1);
    if (statusFd >= 0)
        ::close(statusFd);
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
    writeAll(fd, line, size_t(used));
}
