#include "fileIo.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

// Newer kernels warn about (or, when told to, refuse) executing an in-memory
// file made without saying whether it may be executed; older ones do not know
// the flag and refuse it, and need no such word.
#ifndef MFD_EXEC
#define MFD_EXEC 0x0010U
#endif

UniqueFd openPrivateFile(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    return UniqueFd(::open(name.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
}

bool writeAllBytes(int fd, const QByteArray &bytes)
{
    const char *data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, data, size_t(left));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        data += written;
        left -= written;
    }
    return true;
}

QByteArray readBytesAt(int fd, qint64 offset, qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    qsizetype done = 0;
    while (done < size) {
        const ssize_t got = ::pread(fd, bytes.data() + done, size_t(size - done), offset + done);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return {};
        if (got == 0)
            break;
        done += got;
    }
    bytes.truncate(done);
    return bytes;
}

UniqueFd openRegularFileForReading(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    UniqueFd fd(::open(name.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat status {};
    if (!fd.isValid() || ::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode))
        return {};
    return fd;
}

UniqueFd sealedCopy(int fd, const char *name, MemfdCreator create)
{
    if (!create)
        create = &::memfd_create;
    constexpr unsigned kFlags = MFD_CLOEXEC | MFD_ALLOW_SEALING;
    UniqueFd copy(create(name, kFlags | MFD_EXEC));
    // Only a kernel that does not know the flag is asked again without it. A
    // kernel that refuses executable in-memory files (EACCES) would make one
    // that cannot be started either.
    if (!copy.isValid() && errno == EINVAL)
        copy.reset(create(name, kFlags));
    if (!copy.isValid())
        return {};

    constexpr qsizetype kChunkBytes = 262144;
    for (qint64 offset = 0;;) {
        const QByteArray chunk = readBytesAt(fd, offset, kChunkBytes);
        if (chunk.isEmpty())
            break;
        if (!writeAllBytes(copy.get(), chunk))
            return {};
        offset += chunk.size();
    }
    // readBytesAt gives an empty array on an error as at the end: the copy
    // must then be as long as the original still is.
    struct stat original {};
    struct stat copied {};
    if (::fstat(fd, &original) != 0 || ::fstat(copy.get(), &copied) != 0
        || original.st_size != copied.st_size)
        return {};
    if (::fcntl(copy.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0
        || ::lseek(copy.get(), 0, SEEK_SET) != 0)
        return {};
    return copy;
}
