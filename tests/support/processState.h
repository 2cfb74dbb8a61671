#pragma once

// What /proc says about a running process, for the tests that check who
// holds the network capabilities: the capability sets of each thread, the
// libraries mapped and the environment of the core process, the files and
// process descriptors it holds, its privileged listeners and peak memory;
// and what its threads wait for.

#include <QHash>
#include <QList>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

namespace ProcessState {

// Capability sets by name ("CapInh", "CapPrm", "CapEff", "CapAmb", ...), as
// a status file gives them; a set that is missing reads as all bits.
using CapabilitySets = QHash<QString, quint64>;

inline constexpr quint64 kNetAdmin = quint64(1) << 12;

CapabilitySets parseStatus(const QByteArray &status);
quint64 capabilitySet(const CapabilitySets &sets, const char *name);
// "CapInh=... CapPrm=... CapEff=... CapAmb=...".
QString text(const CapabilitySets &sets);
// All four sets are empty.
bool holdsNone(const CapabilitySets &sets);

// The sets of the process itself (its main thread).
CapabilitySets processSets(qint64 pid);

// Every thread of `pid`, one line each ("<tid>: <sets>") into `all`;
// returns the lines of the threads that hold anything.
QStringList threadsHoldingCapabilities(qint64 pid, QStringList *all);

// Every thread of `pid`, one line each ("<tid>: CapInh=... CapAmb=...
// NoNewPrivs=...") into `all`; returns the lines of the threads that could
// hand a capability on to a program they start: an inheritable or ambient
// capability, or no no_new_privs.
QStringList threadsHandingCapabilitiesOn(qint64 pid, QStringList *all);

// The descriptors of `pid` that name a regular file or a folder, as
// "<fd> -> <path>". The control-group files that a Go runtime keeps open to
// follow the process's CPU limit are left out.
QStringList filesOpen(qint64 pid);
// The process that the process descriptor (pidfd) `fd` of `pid` names; 0
// when `fd` is not one, -1 when its process has been reaped.
qint64 processDescriptorTarget(qint64 pid, int fd);

// The descriptors of `pid` above standard input, output and error that a
// program it starts would inherit (those not close-on-exec), as
// "<fd> -> <target>".
QStringList inheritableDescriptors(qint64 pid);

// The inode numbers that the inotify watches of `pid` watch.
QList<quint64> watchedInodes(qint64 pid);

// The signals `pid` catches (its "SigCgt" mask), as a bit per signal:
// bit n - 1 for signal n.
quint64 caughtSignals(qint64 pid);
// Of the signals that reach a process from outside it (a terminal, the
// session, kill), those `pid` catches, in increasing order.
QList<int> caughtOutsideSignals(qint64 pid);

// The TCP ports below 1024 listened on, and the UDP ports below 1024 bound,
// in the network namespace of `pid`, one line of /proc/<pid>/net/* each.
QStringList privilegedListeners(qint64 pid);

// Whether `pid` itself holds a TCP socket listening on `port` (IPv4 or
// IPv6). Unlike a connection attempt, this cannot mistake another program
// that took the port once `pid` let it go for `pid`.
bool listensOn(qint64 pid, quint16 port);

// The peak resident memory of `pid` (VmHWM) in KiB; -1 when unknown.
qint64 peakResidentKiB(qint64 pid);

// What each thread of `pid` named `threadName` (its "comm", as the kernel
// cuts it to 15 bytes) waits in: the kernel function of its "wchan", such as
// a futex wait for a thread blocked on a lock or semaphore, or a poll for an
// event loop with nothing to do; empty for a thread that runs.
QStringList threadWaitChannels(qint64 pid, const QString &threadName);

// The running processes whose program is the file `program`.
QList<qint64> processesOf(const QString &program);

// The libraries of the desktop (Qt GUI and Quick, GL, GTK, X, Wayland) that
// `pid` has mapped, by name.
QStringList desktopLibrariesMapped(qint64 pid);
// Whether `pid` has a file whose path contains `name` mapped.
bool maps(qint64 pid, const QString &name);

// The environment of `pid`, "NAME=value" entries sorted.
QStringList environmentOf(qint64 pid);

// The environment korvanta-core gets from a launcher that holds the
// capabilities and was started with `environment`, entries sorted.
QStringList fixedCoreEnvironment(const QProcessEnvironment &environment);

} // namespace ProcessState
