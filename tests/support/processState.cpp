/*
 * Inspects a running Linux process through /proc for tests: its per-thread capabilities,
 * descriptors, watches, signals, sockets, memory, mappings and environment. Each reader takes a
 * fresh snapshot of a /proc file. Where a file cannot be read it yields empty or default values,
 * so a process or thread that ends meanwhile causes no error. The capability helpers share
 * parseStatus and capabilitySet. fixedCoreEnvironment runs CoreLaunch's environment filter inside
 * this process, so its result can be compared with environmentOf.
 */
#include "processState.h"

#include "coreProcess/coreLaunch.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <climits>
#include <csignal>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

namespace ProcessState {

namespace {

// A file that cannot be opened gives an empty array, which callers treat as a process, thread or
// descriptor that is gone.
QByteArray readProcFile(const QString &path)
{
    QFile file(path);
    // /proc files report a size of 0: read until the end.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// These are matched against the maps text as "/" plus the prefix, so each one matches any mapped
// file whose name starts with it.
const QStringList kDesktopLibraries = {QStringLiteral("libQt6Gui"),
    QStringLiteral("libQt6Quick"), QStringLiteral("libQt6Qml"), QStringLiteral("libQt6Widgets"),
    QStringLiteral("libGL"), QStringLiteral("libEGL"), QStringLiteral("libgtk"),
    QStringLiteral("libgdk"), QStringLiteral("libX11"), QStringLiteral("libxcb"),
    QStringLiteral("libwayland")};

// The value of the field `name` of a status file ("Name:\tvalue"), trimmed;
// empty when there is none.
QByteArray statusField(const QByteArray &status, const char *name)
{
    // The colon belongs to the prefix, and only the start of a line is matched. For "Pid", the
    // line "Pid:\t42" gives "42" and "PPid:" does not match. Only the first matching line counts.
    const QByteArray prefix = QByteArray(name) + ':';
    for (const QByteArray &line : status.split('\n')) {
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).trimmed();
    }
    return {};
}

// Each thread of `pid` with its status file; threads that ended meanwhile
// are left out.
QList<std::pair<QString, QByteArray>> threadStatuses(qint64 pid)
{
    QList<std::pair<QString, QByteArray>> threads;
    // Each thread is a directory under task, named by its thread id.
    QDirIterator tasks(QStringLiteral("/proc/%1/task").arg(pid), QDir::Dirs | QDir::NoDotAndDotDot);
    while (tasks.hasNext()) {
        const QString task = tasks.next();
        const QByteArray status = readProcFile(task + QStringLiteral("/status"));
        // An empty read means the thread exited between the listing and the read.
        if (!status.isEmpty())
            threads.append({QFileInfo(task).fileName(), status});
    }
    return threads;
}

// A socket of one table of /proc/<pid>/net: the fields of its line (sl
// local_address rem_address st tx_queue:rx_queue tr:when retrnsmt uid
// timeout inode ...) and its local port.
struct Socket {
    QList<QByteArray> fields;
    int port = 0;
};

// The sockets of table `table` ("tcp", "udp6", ...) of `pid` in `state`,
// hexadecimal as the table gives it.
QList<Socket> socketsIn(qint64 pid, const char *table, const char *state)
{
    QList<Socket> sockets;
    const QList<QByteArray> lines =
        readProcFile(QStringLiteral("/proc/%1/net/%2").arg(pid).arg(QLatin1String(table)))
            .split('\n');
    for (const QByteArray &line : lines) {
        // simplified() collapses the column padding so that fields split on single spaces. The
        // header line has "st" as its fourth field, so it fails the state test, and so does the
        // empty last line.
        QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() < 4 || fields.at(3) != state)
            continue;
        // The local address ends in ":PORT" in hexadecimal for IPv4 and IPv6 alike; for example,
        // "0100007F:1F90" gives port 8080.
        const int port = fields.at(1).mid(fields.at(1).lastIndexOf(':') + 1).toInt(nullptr, 16);
        sockets.append({std::move(fields), port});
    }
    return sockets;
}

} // namespace

// Each line starting with "Cap" maps its name before the colon to its hexadecimal mask; for
// example, "CapEff:\t0000000000003000" gives CapEff = 0x3000. The bounding set is read too.
CapabilitySets parseStatus(const QByteArray &status)
{
    CapabilitySets sets;
    for (const QByteArray &line : status.split('\n')) {
        if (line.startsWith("Cap"))
            sets.insert(QString::fromLatin1(line.left(line.indexOf(':'))),
                line.mid(line.indexOf(':') + 1).trimmed().toULongLong(nullptr, 16));
    }
    return sets;
}

quint64 capabilitySet(const CapabilitySets &sets, const char *name)
{
    // A set missing from the map reads as all bits set, so a status that could not be read never
    // passes as holding nothing.
    return sets.value(QLatin1String(name), ~quint64(0));
}

QString text(const CapabilitySets &sets)
{
    QStringList fields;
    // The bounding set is left out of the text, and each mask is printed in hexadecimal without
    // leading zeros.
    for (const char *name : {"CapInh", "CapPrm", "CapEff", "CapAmb"})
        fields << QStringLiteral("%1=%2").arg(QLatin1String(name)).arg(capabilitySet(sets, name), 0, 16);
    return fields.join(u' ');
}

bool holdsNone(const CapabilitySets &sets)
{
    // The bounding set is not part of this test.
    return capabilitySet(sets, "CapPrm") == 0 && capabilitySet(sets, "CapEff") == 0
        && capabilitySet(sets, "CapAmb") == 0 && capabilitySet(sets, "CapInh") == 0;
}

CapabilitySets processSets(qint64 pid)
{
    // A process that has ended gives an empty map, which holdsNone rejects.
    return parseStatus(readProcFile(QStringLiteral("/proc/%1/status").arg(pid)));
}

QStringList threadWaitChannels(qint64 pid, const QString &threadName)
{
    QStringList channels;
    QDirIterator tasks(QStringLiteral("/proc/%1/task").arg(pid), QDir::Dirs | QDir::NoDotAndDotDot);
    while (tasks.hasNext()) {
        const QString task = tasks.next();
        // Threads are selected by their comm name, which the kernel cuts to 15 characters; every
        // thread with that name is reported.
        if (QString::fromUtf8(readProcFile(task + QStringLiteral("/comm")).trimmed()) != threadName)
            continue;
        const QByteArray channel = readProcFile(task + QStringLiteral("/wchan")).trimmed();
        // A wchan of "0" means the thread is not waiting in the kernel. It is kept as an empty
        // string so that a running thread can be told from a sleeping one.
        channels << (channel == "0" ? QString() : QString::fromLatin1(channel));
    }
    return channels;
}

QStringList threadsHoldingCapabilities(qint64 pid, QStringList *all)
{
    QStringList holding;
    for (const auto &[thread, status] : threadStatuses(pid)) {
        const CapabilitySets sets = parseStatus(status);
        const QString line = thread + QStringLiteral(": ") + text(sets);
        // Every thread is added to all, whatever it holds, so all must not be null.
        all->append(line);
        if (!holdsNone(sets))
            holding << line;
    }
    return holding;
}

QStringList threadsHandingCapabilitiesOn(qint64 pid, QStringList *all)
{
    QStringList handing;
    for (const auto &[thread, status] : threadStatuses(pid)) {
        const CapabilitySets sets = parseStatus(status);
        const QByteArray noNewPrivs = statusField(status, "NoNewPrivs");
        const QString line = QStringLiteral("%1: CapInh=%2 CapAmb=%3 NoNewPrivs=%4")
                                 .arg(thread)
                                 .arg(capabilitySet(sets, "CapInh"), 0, 16)
                                 .arg(capabilitySet(sets, "CapAmb"), 0, 16)
                                 .arg(QString::fromLatin1(noNewPrivs));
        all->append(line);
        // A thread counts when it has any inheritable or ambient bit, or when NoNewPrivs is not
        // exactly "1", which includes a missing field.
        if (capabilitySet(sets, "CapInh") != 0 || capabilitySet(sets, "CapAmb") != 0
            || noNewPrivs != "1")
            handing << line;
    }
    return handing;
}

QStringList filesOpen(qint64 pid)
{
    QStringList files;
    const QDir folder(QStringLiteral("/proc/%1/fd").arg(pid));
    // QDir::System is needed for the descriptor links to be listed at all, since many of them
    // point at no ordinary file.
    for (const QString &fd : folder.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
        // The link's own text: a path for files and folders, "pidfd:[...]",
        // "socket:[...]" and the like for what has none.
        const QString target = QFile::symLinkTarget(folder.filePath(fd));
        const QFileInfo info(folder.filePath(fd));
        // Only descriptors on paths that are files or folders are kept; those under
        // /sys/fs/cgroup/ are skipped.
        if (target.startsWith(u'/') && (info.isFile() || info.isDir())
            && !target.startsWith(QStringLiteral("/sys/fs/cgroup/")))
            files << fd + QStringLiteral(" -> ") + target;
    }
    return files;
}

qint64 processDescriptorTarget(qint64 pid, int fd)
{
    // The fdinfo of a descriptor that refers to a process carries a "Pid:" line naming it. Any
    // other descriptor, or one closed meanwhile, gives 0.
    const QByteArray pidLine =
        statusField(readProcFile(QStringLiteral("/proc/%1/fdinfo/%2").arg(pid).arg(fd)), "Pid");
    return pidLine.isEmpty() ? 0 : pidLine.toLongLong();
}

QStringList inheritableDescriptors(qint64 pid)
{
    // O_CLOEXEC as fdinfo's octal "flags" show it.
    constexpr quint64 closeOnExec = 02000000;
    QStringList inheritable;
    const QDir folder(QStringLiteral("/proc/%1/fdinfo").arg(pid));
    for (const QString &fd : folder.entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot)) {
        // Standard input, output and error are skipped.
        if (fd.toInt() <= 2)
            continue;
        const QByteArray flags = statusField(readProcFile(folder.filePath(fd)), "flags");
        // A descriptor closed meanwhile has no entry left to read.
        if (flags.isEmpty() || (flags.toULongLong(nullptr, 8) & closeOnExec) != 0)
            continue;
        // The link's own text, "socket:[...]" and the like included.
        char target[PATH_MAX];
        const QByteArray link =
            QFile::encodeName(QStringLiteral("/proc/%1/fd/%2").arg(pid).arg(fd));
        // readlink neither terminates the text nor succeeds always, and it returns -1 on failure,
        // so only a positive length is used.
        const ssize_t length = ::readlink(link.constData(), target, sizeof target);
        inheritable << fd + QStringLiteral(" -> ")
                + QFile::decodeName(QByteArray(target, length > 0 ? int(length) : 0));
    }
    return inheritable;
}

QList<quint64> watchedInodes(qint64 pid)
{
    QList<quint64> inodes;
    const QDir folder(QStringLiteral("/proc/%1/fdinfo").arg(pid));
    for (const QString &fd : folder.entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot)) {
        // "inotify wd:1 ino:5e2 sdev:16 mask:... ", one line per watch.
        for (const QByteArray &line : readProcFile(folder.filePath(fd)).split('\n')) {
            // Only inotify descriptors have such lines. Each watch adds its inode, which fdinfo
            // gives in hexadecimal: "ino:5e2" gives 1506.
            if (!line.startsWith("inotify "))
                continue;
            for (const QByteArray &field : line.split(' ')) {
                if (field.startsWith("ino:"))
                    inodes << field.mid(4).toULongLong(nullptr, 16);
            }
        }
    }
    return inodes;
}

quint64 caughtSignals(qint64 pid)
{
    // SigCgt is the hexadecimal mask of the signals that have a handler installed; a missing field
    // gives 0.
    return statusField(readProcFile(QStringLiteral("/proc/%1/status").arg(pid)), "SigCgt")
        .toULongLong(nullptr, 16);
}

QList<int> caughtOutsideSignals(qint64 pid)
{
    const quint64 caught = caughtSignals(pid);
    QList<int> found;
    for (const int signal : {SIGHUP, SIGINT, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGTERM, SIGTSTP,
             SIGTTIN, SIGTTOU, SIGXCPU, SIGVTALRM, SIGWINCH}) {
        // Signal n is bit n-1; for example, SIGTERM (15) is bit 14, mask 0x4000.
        if (caught & (quint64(1) << (signal - 1)))
            found << signal;
    }
    return found;
}

QStringList privilegedListeners(qint64 pid)
{
    QStringList found;
    // A TCP socket listens in state 0A; an unconnected UDP socket is bound
    // in state 07.
    const std::pair<const char *, const char *> tables[] = {
        {"tcp", "0A"}, {"tcp6", "0A"}, {"udp", "07"}, {"udp6", "07"}};
    for (const auto &[table, state] : tables) {
        for (const Socket &socket : socketsIn(pid, table, state)) {
            // Only ports 1 to 1023 are reported, with the whole table line, so port 0 never
            // counts.
            if (socket.port > 0 && socket.port < 1024)
                found << QLatin1String(table) + u' ' + QString::fromLatin1(socket.fields.join(' '));
        }
    }
    return found;
}

bool listensOn(qint64 pid, quint16 port)
{
    // The net tables list the sockets of the whole network namespace, not only those of this
    // process. So listening sockets on the port are first collected by inode, which is the tenth
    // field. The process's own descriptors are then searched for one that names such an inode.
    QSet<QByteArray> inodes;
    for (const char *table : {"tcp", "tcp6"}) {
        for (const Socket &socket : socketsIn(pid, table, "0A")) {
            if (socket.port == port && socket.fields.size() > 9)
                inodes.insert(socket.fields.at(9));
        }
    }
    const QDir folder(QStringLiteral("/proc/%1/fd").arg(pid));
    const QStringList fds = folder.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
    for (const QString &fd : fds) {
        // The link reads "socket:[<inode>]".
        const QByteArray target = QFile::encodeName(QFile::symLinkTarget(folder.filePath(fd)));
        const qsizetype open = target.indexOf("socket:[");
        // For "socket:[12345]", the text after the eight characters of "socket:[", with the
        // closing bracket chopped off, is "12345".
        if (open >= 0 && inodes.contains(target.mid(open + 8).chopped(1)))
            return true;
    }
    return false;
}

qint64 peakResidentKiB(qint64 pid)
{
    const QByteArray peak =
        statusField(readProcFile(QStringLiteral("/proc/%1/status").arg(pid)), "VmHWM");
    bool number = false;
    // VmHWM reads like "10240 kB", and the number before the space is returned. A field that is
    // missing or not a number gives -1.
    const qint64 kib = peak.split(' ').first().toLongLong(&number);
    return number ? kib : -1;
}

QList<qint64> processesOf(const QString &program)
{
    QList<qint64> pids;
    const QStringList entries =
        QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        bool number = false;
        const qint64 pid = entry.toLongLong(&number);
        // Entries that are not numbers, such as "self", are skipped. A process whose exe link
        // cannot be read gives an empty target, so program must be the exact path the link shows.
        if (number
            && QFile::symLinkTarget(QStringLiteral("/proc/") + entry + QStringLiteral("/exe"))
                == program)
            pids << pid;
    }
    return pids;
}

QStringList desktopLibrariesMapped(qint64 pid)
{
    const QString mapped =
        QString::fromUtf8(readProcFile(QStringLiteral("/proc/%1/maps").arg(pid)));
    QStringList found;
    for (const QString &library : kDesktopLibraries) {
        if (mapped.contains(u'/' + library))
            found << library;
    }
    return found;
}

bool maps(qint64 pid, const QString &name)
{
    // This is a plain substring test over the whole maps text, addresses and paths included.
    return QString::fromUtf8(readProcFile(QStringLiteral("/proc/%1/maps").arg(pid))).contains(name);
}

QStringList environmentOf(qint64 pid)
{
    QStringList entries;
    // environ holds entries separated by NUL bytes and ends with one, so the empty pieces are
    // dropped.
    for (const QByteArray &entry :
        readProcFile(QStringLiteral("/proc/%1/environ").arg(pid)).split('\0')) {
        if (!entry.isEmpty())
            entries << QString::fromUtf8(entry);
    }
    // The list is sorted so that it compares equal to fixedCoreEnvironment's result whatever the
    // original order.
    entries.sort();
    return entries;
}

QStringList fixedCoreEnvironment(const QProcessEnvironment &environment)
{
    // Builds a null-terminated array of "NAME=value" C strings in the shape of a process's
    // environ. The pointers point into entries, which is not resized after they are taken, so they
    // stay valid for the call.
    std::vector<std::string> entries;
    for (const QString &name : environment.keys())
        entries.push_back((name + u'=' + environment.value(name)).toStdString());
    std::vector<char *> pointers;
    for (std::string &entry : entries)
        pointers.push_back(entry.data());
    pointers.push_back(nullptr);
    QStringList fixed;
    for (const std::string &entry : CoreLaunch::fixedEnvironment(pointers.data(), false))
        fixed << QString::fromStdString(entry);
    fixed.sort();
    return fixed;
}

} // namespace ProcessState
