#pragma once

#include "platform/uniqueFd.h"

#include <QString>

#include <sys/types.h>

// Opens a lock file and takes an exclusive `flock` on it at once, without
// waiting. The file is created with `mode` when missing, opened without
// following a symbolic link and must be a regular file; it is never written
// or removed, only its lock matters. Returns the descriptor that holds the
// lock (closing it releases the lock), or an invalid one when the file cannot
// be opened, is no regular file, or is locked elsewhere.
UniqueFd tryLockExclusiveFile(const QString &path, mode_t mode);
