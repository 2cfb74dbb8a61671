#pragma once

#include "platform/uniqueFd.h"

#include <QByteArray>
#include <QString>

// Opens `path` for reading and writing, creating it with mode 0600 (the umask
// applies), close-on-exec.
UniqueFd openPrivateFile(const QString &path);

// Writes all of `bytes` at the current offset, retrying after interruptions.
// Fails on any other error or on a write that writes nothing.
bool writeAllBytes(int fd, const QByteArray &bytes);

// Reads up to `size` bytes at `offset`; returns fewer only at end of file and
// an empty array on error.
QByteArray readBytesAt(int fd, qint64 offset, qsizetype size);

// Opens the regular file at `path` for reading, close-on-exec; refuses a
// symbolic link in the last step and anything that is not a regular file.
UniqueFd openRegularFileForReading(const QString &path);

// How an anonymous file in memory is made: memfd_create's signature.
using MemfdCreator = int (*)(const char *name, unsigned int flags);

// A private copy of everything `fd` holds from its start: an anonymous file
// in memory named `name` (made by `create`, memfd_create unless a test says
// otherwise), sealed against every change of its content and size,
// close-on-exec, positioned at its start. Whoever can still write the
// original cannot change the copy. Invalid when it cannot be made.
UniqueFd sealedCopy(int fd, const char *name, MemfdCreator create = nullptr);
