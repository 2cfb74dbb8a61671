#include "coreConfinement.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace CoreConfinement {

namespace {

struct StatusField {
    const char *name; // with its colon, as "CapInh:"
    uint64_t value = 0;
    bool found = false;
};

// Reads the named fields of a status file as hexadecimal numbers: the
// capability sets are, NoNewPrivs (0 or 1) reads the same either way, and
// of some fields only their presence counts.
template <size_t N>
bool readStatus(const char *path, StatusField (&fields)[N])
{
    FILE *file = std::fopen(path, "re");
    if (!file)
        return false;
    char line[256];
    while (std::fgets(line, sizeof line, file)) {
        for (StatusField &field : fields) {
            const size_t length = std::strlen(field.name);
            if (std::strncmp(line, field.name, length) == 0) {
                char *end = nullptr;
                field.value = std::strtoull(line + length, &end, 16);
                field.found = end != line + length;
            }
        }
    }
    std::fclose(file);
    for (const StatusField &field : fields) {
        if (!field.found)
            return false;
    }
    return true;
}

// The first thread of this process that still has an inheritable or
// ambient capability or lacks no_new_privs, as its status path; empty when
// none does, "?" when the threads cannot be listed.
std::string threadHandingOn()
{
    DIR *tasks = ::opendir("/proc/self/task");
    if (!tasks)
        return "?";
    std::string found;
    while (const dirent *entry = ::readdir(tasks)) {
        if (entry->d_name[0] == '.')
            continue;
        const std::string path = std::string("/proc/self/task/") + entry->d_name + "/status";
        StatusField fields[] = {{"CapInh:"}, {"CapAmb:"}, {"NoNewPrivs:"}};
        if (!readStatus(path.c_str(), fields)
            || fields[0].value != 0 || fields[1].value != 0 || fields[2].value != 1) {
            found = path;
            break;
        }
    }
    ::closedir(tasks);
    return found;
}

std::string withReason(const char *what)
{
    return std::string(what) + ": " + std::strerror(errno);
}

} // namespace

bool keepCapabilitiesToThisProcess(std::string *error)
{
    __user_cap_header_struct header {_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] {};
    if (::syscall(SYS_capget, &header, data) != 0) {
        *error = withReason("cannot read its capability sets");
        return false;
    }
    // Permitted and effective stay: this process is the one that uses them.
    for (__user_cap_data_struct &word : data)
        word.inheritable = 0;
    if (::syscall(SYS_capset, &header, data) != 0) {
        *error = withReason("cannot empty its inheritable capabilities");
        return false;
    }
    if (::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0) != 0) {
        *error = withReason("cannot empty its ambient capabilities");
        return false;
    }
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
        *error = withReason("cannot set no_new_privs");
        return false;
    }
    const std::string thread = threadHandingOn();
    if (!thread.empty()) {
        *error = thread == "?" ? std::string("cannot list its threads")
                               : "a thread kept capabilities it could hand on (" + thread + ")";
        return false;
    }
    return true;
}

bool dropUnneededCapabilities(std::string *error)
{
    __user_cap_header_struct header {_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] {};
    if (::syscall(SYS_capget, &header, data) != 0) {
        *error = withReason("cannot read its capability sets");
        return false;
    }
    __user_cap_data_struct &word = data[CAP_TO_INDEX(CAP_NET_BIND_SERVICE)];
    word.permitted &= ~CAP_TO_MASK(CAP_NET_BIND_SERVICE);
    word.effective &= ~CAP_TO_MASK(CAP_NET_BIND_SERVICE);
    if (::syscall(SYS_capset, &header, data) != 0) {
        *error = withReason("cannot drop the capability to listen below port 1024");
        return false;
    }
    return true;
}

bool refuseDumpsAndTracing(std::string *error)
{
    if (::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0) {
        *error = withReason("cannot make itself non-dumpable");
        return false;
    }
    return true;
}

bool dropThreadCapabilities()
{
    __user_cap_header_struct header {_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] {};
    // All sets empty; the kernel applies them to the calling thread only.
    return ::syscall(SYS_capset, &header, data) == 0;
}

bool readCapabilities(uint64_t *effective, uint64_t *permitted)
{
    StatusField fields[] = {{"CapEff:"}, {"CapPrm:"}};
    if (!readStatus("/proc/self/status", fields))
        return false;
    *effective = fields[0].value;
    *permitted = fields[1].value;
    return true;
}

WindowWatch checkWindowDescriptor(int fd, std::string *error)
{
    if (::fcntl(fd, F_GETFD) < 0) {
        // None was handed on: right only where the kernel has none to give.
        const long own = ::syscall(SYS_pidfd_open, ::getpid(), 0U);
        if (own < 0 && errno == ENOSYS)
            return WindowWatch::Unsupported;
        if (own >= 0)
            ::close(int(own));
        *error = "descriptor " + std::to_string(fd) + " holds no process descriptor of the window";
        return WindowWatch::Refused;
    }
    // Only a process descriptor's fdinfo names a process ("Pid:", -1 once
    // it has been reaped).
    const std::string info = "/proc/self/fdinfo/" + std::to_string(fd);
    StatusField fields[] = {{"Pid:"}};
    if (!readStatus(info.c_str(), fields)) {
        *error = "descriptor " + std::to_string(fd) + " is not a process descriptor of the window";
        return WindowWatch::Refused;
    }
    if (::fcntl(fd, F_SETFD, FD_CLOEXEC) != 0) {
        *error = withReason("cannot keep the window's process descriptor to itself");
        return WindowWatch::Refused;
    }
    return WindowWatch::Watched;
}

} // namespace CoreConfinement
