#pragma once

#include <QByteArray>

// The content of the end-to-end file server's files: byte i of every file is
// a fixed function of i, so a receiver can check any download without a copy.
inline QByteArray e2eFileContent(qint64 offset, qint64 length)
{
    QByteArray bytes(length, Qt::Uninitialized);
    for (qint64 i = 0; i < length; ++i) {
        const quint64 at = quint64(offset + i);
        bytes[i] = char((at * 2654435761u >> 7) ^ (at >> 13));
    }
    return bytes;
}
