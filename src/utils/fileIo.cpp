#include "fileIo.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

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
