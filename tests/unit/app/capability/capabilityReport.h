#pragma once

// One line on `fd`: `who`, then the capability sets of the calling thread as
// /proc reports them ("who CapInh=... CapPrm=... CapEff=... CapAmb=...").
// And the census of the descriptors it was started with, a line each.
// Plain system calls only, so that the lines are out before the process
// ends with _exit.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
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

// One line on `fd` for each descriptor open in this process, called first
// thing in main: what it inherited from whoever started it ("who fd <n>
// <target>", the target as /proc names it: a path, "socket:[...]",
// "anon_inode:[pidfd]").
inline void reportDescriptors(const char *who, int fd)
{
    DIR *folder = ::opendir("/proc/self/fd");
    if (!folder)
        return;
    while (const dirent *entry = ::readdir(folder)) {
        if (entry->d_name[0] == '.' || std::atoi(entry->d_name) == ::dirfd(folder))
            continue;
        char path[300];
        std::snprintf(path, sizeof(path), "/proc/self/fd/%s", entry->d_name);
        char target[512];
        const ssize_t length = ::readlink(path, target, sizeof(target) - 1);
        target[length > 0 ? length : 0] = '\0';
        char line[1024];
        const int used =
            std::snprintf(line, sizeof(line), "%s fd %s %s\n", who, entry->d_name, target);
        writeAll(fd, line, size_t(used > 0 && used < int(sizeof(line)) ? used : 0));
    }
    ::closedir(folder);
}
