#pragma once

#include <QByteArray>

// The content of the end-to-end file server's files: byte i of every file is
// a fixed function of i (a pseudo-random block of a prime length, repeated),
// so a receiver can check any download without a copy, and the server fills
// a large file as fast as it can copy memory.
inline QByteArray e2eFileContent(qint64 offset, qint64 length)
{
    constexpr qint64 kPeriod = 65521;
    static const QByteArray block = [] {
        QByteArray bytes(2 * kPeriod, Qt::Uninitialized);
        quint32 state = 2463534242u;
        for (qint64 i = 0; i < kPeriod; ++i) {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            bytes[i] = bytes[i + kPeriod] = char(state >> 24);
        }
        return bytes;
    }();
    QByteArray bytes;
    bytes.reserve(length);
    while (bytes.size() < length) {
        const qint64 at = (offset + bytes.size()) % kPeriod;
        bytes.append(block.constData() + at, qMin(kPeriod, length - bytes.size()));
    }
    return bytes;
}
