#pragma once

#include "uniqueFd.h"

#include <QByteArray>

#include <chrono>

// Per-user lock files in a shared directory such as /tmp. A lock is an
// exclusive flock on an open descriptor; the file itself is never removed.
namespace LockFile {

// Opens `path` as a lock file of the real user: created exclusively with mode
// 0600 (and handed to the real user and group when the effective user
// differs), or opened when it exists. Symbolic links are not followed. The
// descriptor is closed and an invalid one returned when the file cannot be
// opened, is not a regular file or does not belong to the real user.
UniqueFd openForRealUser(const QByteArray &path);

enum class Attempt {
    Locked,
    Busy, // held elsewhere, or the call was interrupted: worth another try
    Failed,
};

// One non-blocking attempt at an exclusive flock.
Attempt tryLockExclusive(int fd);

// Repeats tryLockExclusive every `retryInterval` while the lock is busy, until
// `limit` has passed on the monotonic clock (a limit of 0 tries once). Any
// other failure gives up at once. Blocks the calling thread meanwhile.
bool lockExclusiveWithin(int fd, std::chrono::milliseconds limit,
    std::chrono::milliseconds retryInterval = std::chrono::milliseconds(1));

// Gives a file to the real user and group without following a symbolic link.
bool handToRealUser(const QByteArray &path);

} // namespace LockFile
