/*
 * Moves the calling process into new network and mount namespaces, brings up loopback there, and
 * bind-mounts generated copies of resolv.conf and nsswitch.conf over the real ones, so name
 * lookups can only go to 127.0.0.1. enterResolverSandbox runs the steps in order and stops at the
 * first failure, returning its message. The helpers likewise return an empty string on success.
 * The mount tree is made private before any bind mount, so those mounts do not propagate back into
 * the host's namespace.
 */
#include "resolverSandbox.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cerrno>
#include <cstring>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Reads errno, so it must be called right after the failing call, before anything else can change
// errno.
QString systemError(const char *what)
{
    return QStringLiteral("%1: %2").arg(
        QString::fromUtf8(what), QString::fromUtf8(std::strerror(errno)));
}

QString bringLoopbackUp()
{
    // The socket only serves as a handle for the interface ioctls; a UDP one needs no connection.
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return systemError("socket");
    ifreq request {};
    // Copying at most IFNAMSIZ - 1 bytes into the zeroed request keeps the name terminated.
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    QString error;
    // The current flags are read first so that adding IFF_UP keeps the others; a fresh network
    // namespace starts with lo down, and then nothing could reach 127.0.0.1.
    if (::ioctl(fd, SIOCGIFFLAGS, &request) != 0) {
        error = systemError("SIOCGIFFLAGS lo");
    } else {
        request.ifr_flags |= IFF_UP;
        if (::ioctl(fd, SIOCSIFFLAGS, &request) != 0)
            error = systemError("SIOCSIFFLAGS lo");
    }
    ::close(fd);
    return error;
}

// Puts `content` over `target` inside this mount namespace only.
QString bindFile(const QString &directory, const char *target, const QByteArray &content)
{
    if (!QFile::exists(QString::fromUtf8(target)))
        return QString(); // nothing to replace; the C library's default applies
    // The copy takes the target's file name inside the temporary directory, e.g. /etc/resolv.conf
    // becomes <directory>/resolv.conf.
    const QString source = directory + u'/' + QFileInfo(QString::fromUtf8(target)).fileName();
    QFile file(source);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        return QStringLiteral("cannot write %1").arg(source);
    file.close();
    // A bind mount needs an existing file at both ends, which is why the target's existence is
    // checked first.
    if (::mount(QFile::encodeName(source).constData(), target, nullptr, MS_BIND, nullptr) != 0)
        return systemError(target);
    return QString();
}

} // namespace

QString enterResolverSandbox(int systemResolverTimeoutSeconds)
{
    if (::geteuid() != 0)
        return QStringLiteral("needs root for private network and mount namespaces");
    if (::unshare(CLONE_NEWNET | CLONE_NEWNS) != 0)
        return systemError("unshare");
    // Mounts made from here on stay inside this process's namespace.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return systemError("making / private");
    if (const QString error = bringLoopbackUp(); !error.isEmpty())
        return error;

    QTemporaryDir directory(QDir::tempPath() + QStringLiteral("/korvanta-resolver-sandbox-XXXXXX"));
    if (!directory.isValid())
        return QStringLiteral("cannot create a temporary directory");
    const QByteArray resolvConf = QByteArrayLiteral("nameserver 127.0.0.1\noptions timeout:")
        + QByteArray::number(systemResolverTimeoutSeconds) + QByteArrayLiteral(" attempts:1\n");
    if (const QString error = bindFile(directory.path(), "/etc/resolv.conf", resolvConf);
        !error.isEmpty())
        return error;
    // "hosts: files dns" reads /etc/hosts first and only then DNS, whatever sources the machine's
    // own nsswitch.conf lists.
    if (const QString error = bindFile(
            directory.path(), "/etc/nsswitch.conf", QByteArrayLiteral("hosts: files dns\n"));
        !error.isEmpty())
        return error;
    // The bind mounts keep the files alive; the directory itself goes away.
    return QString();
}
