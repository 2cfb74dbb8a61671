/*
 * Opens without following a link, rejects anything fstat shows is not a regular file, then tries
 * one non-blocking flock. A busy lock and a failure both return an invalid descriptor.
 */
#include "platform/exclusiveFileLock.h"

#include "platform/lockFile.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>

UniqueFd tryLockExclusiveFile(const QString &path, mode_t mode)
{
    const QByteArray encoded = QFile::encodeName(path);
    UniqueFd fd(::open(encoded.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, mode));
    if (!fd.isValid())
        return {};
    struct stat status { };
    if (::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode))
        return {};
    if (LockFile::tryLockExclusive(fd.get()) != LockFile::Attempt::Locked)
        return {};
    return fd;
}
