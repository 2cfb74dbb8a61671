#include "coreLaunch.h"

#include <cerrno>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace CoreLaunch {

namespace {

bool startsWith(const char *text, const char *prefix)
{
    return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

// The value of `entry` ("NAME=value") when its name is `name`, else null.
const char *valueOf(const char *entry, const char *name)
{
    const size_t length = std::strlen(name);
    return std::strncmp(entry, name, length) == 0 && entry[length] == '=' ? entry + length + 1
                                                                          : nullptr;
}

// Closes every descriptor from `first` on. close_range when the kernel has
// it; otherwise one by one up to the descriptor limit.
void closeFrom(int first)
{
#ifdef SYS_close_range
    if (::syscall(SYS_close_range, static_cast<unsigned>(first), ~0U, 0U) == 0)
        return;
#endif
    const long limit = ::sysconf(_SC_OPEN_MAX);
    for (long fd = first; fd < (limit > 0 ? limit : 1024); ++fd)
        ::close(static_cast<int>(fd));
}

// Where the program file waits for fexecve: above the descriptors the core
// keeps, close-on-exec.
constexpr int kProgramFd = kWindowProcessFd + 1;

[[noreturn]] void childMain(int coreFileFd, const char *corePath, int coreEnd, int windowFd,
    char **environment, ChildPreparation prepare)
{
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int signal = 1; signal < NSIG; ++signal) {
        if (signal != SIGKILL && signal != SIGSTOP)
            ::signal(signal, SIG_DFL);
    }

    // Each descriptor first gets a copy above the fixed places, so that none
    // is overwritten while another still waits to be moved; then the socket
    // and the window's descriptor go to their places, the program file just
    // above them, and everything else is closed.
    const int socket = ::fcntl(coreEnd, F_DUPFD_CLOEXEC, kProgramFd + 1);
    const int window = windowFd >= 0 ? ::fcntl(windowFd, F_DUPFD_CLOEXEC, kProgramFd + 1) : -1;
    const int program = coreFileFd >= 0 ? ::fcntl(coreFileFd, F_DUPFD_CLOEXEC, kProgramFd + 1) : -1;
    if (socket < 0 || (windowFd >= 0 && window < 0) || (coreFileFd >= 0 && program < 0))
        ::_exit(127);
    if (::dup2(socket, kCoreSocketFd) != kCoreSocketFd)
        ::_exit(127);
    if (window >= 0) {
        if (::dup2(window, kWindowProcessFd) != kWindowProcessFd)
            ::_exit(127);
    } else {
        ::close(kWindowProcessFd);
    }
    if (program >= 0 && ::dup3(program, kProgramFd, O_CLOEXEC) != kProgramFd)
        ::_exit(127);
    closeFrom(program >= 0 ? kProgramFd + 1 : kProgramFd);

    // The core's own output travels over the socket; nothing it writes may
    // reach the caller's terminal or log pipes.
    const int null = ::open("/dev/null", O_RDWR);
    if (null < 0)
        ::_exit(127);
    for (int fd = 0; fd <= 2; ++fd) {
        if (fd != null && ::dup2(null, fd) != fd)
            ::_exit(127);
    }
    if (null > 2)
        ::close(null);

    if (prepare && !prepare())
        ::_exit(127);

    char name[] = "korvanta-core";
    char *arguments[] = {name, nullptr};
    if (program >= 0)
        ::fexecve(kProgramFd, arguments, environment);
    else
        ::execve(corePath, arguments, environment);
    ::_exit(127);
}

} // namespace

std::vector<std::string> fixedEnvironment(char **environment, bool allowTestVariables)
{
    std::vector<std::string> result;
    std::string home;
    for (char **entry = environment; entry && *entry; ++entry) {
        if (const char *value = valueOf(*entry, "HOME"); value && value[0] == '/')
            home = value;
        else if (allowTestVariables && startsWith(*entry, kTestVariablePrefix))
            result.emplace_back(*entry);
    }
    if (!home.empty())
        result.push_back("HOME=" + home);
    result.push_back(std::string("PATH=") + kFixedPath);
    return result;
}

int openOwnProcessDescriptor()
{
#ifdef SYS_pidfd_open
    return int(::syscall(SYS_pidfd_open, ::getpid(), 0U));
#else
    errno = ENOSYS;
    return -1;
#endif
}

bool makeSocketPair(int ends[2])
{
    return ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) == 0;
}

pid_t spawnCore(int coreFileFd, const std::string &corePath, int coreEnd, int windowFd,
    const std::vector<std::string> &environment, ChildPreparation prepare)
{
    // Everything the child needs is built before the fork: after it, only
    // async-signal-safe calls.
    std::vector<std::string> entries = environment;
    std::vector<char *> pointers;
    pointers.reserve(entries.size() + 1);
    for (std::string &entry : entries)
        pointers.push_back(entry.data());
    pointers.push_back(nullptr);
    const std::string path = corePath;

    const pid_t pid = ::fork();
    if (pid == 0)
        childMain(coreFileFd, path.c_str(), coreEnd, windowFd, pointers.data(), prepare);
    return pid;
}

} // namespace CoreLaunch
