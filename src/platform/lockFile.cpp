/*
 * Opens per-user lock files and locks them with flock. openForRealUser supplies the descriptor,
 * and tryLockExclusive or lockExclusiveWithin take the lock on it. handToRealUser re-owns a file
 * by path for the real user.
 */
#include "lockFile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace LockFile {

namespace {

bool ownedRegularFile(int fd)
{
    struct stat info { };
    if (::fstat(fd, &info) != 0)
        return false;
    return S_ISREG(info.st_mode) && info.st_uid == ::getuid();
}

} // namespace

UniqueFd openForRealUser(const QByteArray &path)
{
    // O_EXCL tells creation from finding an existing file: only a file this call created is
    // chowned, while an existing one is reopened and must already belong to the real user.
    UniqueFd fd(::open(path.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd.isValid()) {
        if (::geteuid() != ::getuid() && ::fchown(fd.get(), ::getuid(), ::getgid()) != 0)
            return {};
    } else if (errno == EEXIST) {
        fd.reset(::open(path.constData(), O_RDWR | O_NOFOLLOW | O_CLOEXEC));
    }
    if (!fd.isValid() || !ownedRegularFile(fd.get()))
        return {};
    return fd;
}

Attempt tryLockExclusive(int fd)
{
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
        return Attempt::Locked;
    // An interrupted call counts as busy, so lockExclusiveWithin retries instead of giving up.
    if (errno == EWOULDBLOCK || errno == EINTR)
        return Attempt::Busy;
    return Attempt::Failed;
}

bool lockExclusiveWithin(
    int fd, std::chrono::milliseconds limit, std::chrono::milliseconds retryInterval)
{
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        const Attempt attempt = tryLockExclusive(fd);
        if (attempt != Attempt::Busy)
            return attempt == Attempt::Locked;
        if (std::chrono::steady_clock::now() - start >= limit)
            return false;
        std::this_thread::sleep_for(retryInterval);
    }
}

bool handToRealUser(const QByteArray &path)
{
    return ::lchown(path.constData(), ::getuid(), ::getgid()) == 0;
}

} // namespace LockFile
