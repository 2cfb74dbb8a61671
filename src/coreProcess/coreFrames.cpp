/*
 * Frames JSON payloads for the core process's socket and splits them back out of the stream.
 * encode() writes the length header that Reader::next() reads, so both ends must agree on 4
 * big-endian bytes followed by the payload. sendAll() writes a frame without ever blocking in
 * send(). A Reader keeps the received bytes and how much of a refused frame is still to come
 * between calls, so it must be fed with append() and drained with next() until NeedMore.
 */
#include "coreFrames.h"

#include <algorithm>
#include <cerrno>

#include <poll.h>
#include <sys/socket.h>

namespace CoreFrames {

std::string encode(std::string_view payload)
{
    // The header is the payload length, most significant byte first: a 2-byte payload "{}" becomes
    // 00 00 00 02 followed by "{}".
    const auto size = static_cast<uint32_t>(payload.size());
    std::string frame;
    frame.reserve(payload.size() + 4);
    frame.push_back(char((size >> 24) & 0xFF));
    frame.push_back(char((size >> 16) & 0xFF));
    frame.push_back(char((size >> 8) & 0xFF));
    frame.push_back(char(size & 0xFF));
    frame.append(payload);
    return frame;
}

bool sendAll(int fd, const char *data, size_t size, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (size > 0) {
        // MSG_NOSIGNAL turns a closed peer into an EPIPE failure rather than a SIGPIPE, and
        // MSG_DONTWAIT turns a full buffer into EAGAIN, which leads to the poll below.
        const ssize_t written = ::send(fd, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (written >= 0) {
            data += written;
            size -= size_t(written);
            continue;
        }
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            return false;
        // Rounded up so that a remainder under a millisecond still gives poll a wait of 1 ms
        // rather than 0, which would spin.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            errno = ETIMEDOUT;
            return false;
        }
        pollfd pending {fd, POLLOUT, 0};
        // A poll timeout or an interruption just loops: the next send either makes progress or
        // reaches the deadline check above.
        if (::poll(&pending, 1, int(left.count())) < 0 && errno != EINTR)
            return false;
    }
    return true;
}

Reader::Result Reader::next(std::string *payload)
{
    // First discards what is left of an oversized frame. Until all of it has gone, no header can
    // be read.
    if (m_skip > 0) {
        const size_t skipped = size_t(std::min<uint64_t>(m_skip, m_buffer.size()));
        m_buffer.erase(0, skipped);
        m_skip -= skipped;
        if (m_skip > 0)
            return Result::NeedMore;
    }
    if (m_buffer.size() < 4)
        return Result::NeedMore;
    const auto byte = [this](size_t i) { return uint32_t(static_cast<unsigned char>(m_buffer[i])); };
    const uint32_t size = (byte(0) << 24) | (byte(1) << 16) | (byte(2) << 8) | byte(3);
    // A header of 0x00500000 (5 MiB) is over the limit: the header is dropped, m_skip becomes
    // 5242880, and what is already buffered of the frame is discarded now. The rest is discarded
    // by later calls, and Oversized is reported only here, once.
    if (size > kMaxFrameBytes) {
        m_buffer.erase(0, 4);
        m_skip = size;
        const size_t skipped = size_t(std::min<uint64_t>(m_skip, m_buffer.size()));
        m_buffer.erase(0, skipped);
        m_skip -= skipped;
        return Result::Oversized;
    }
    // Compared as size - 4 rather than size + 4 so that no addition can overflow. The buffer holds
    // at least 4 bytes here.
    if (m_buffer.size() - 4 < size)
        return Result::NeedMore;
    payload->assign(m_buffer, 4, size);
    m_buffer.erase(0, size_t(size) + 4);
    return Result::Frame;
}

} // namespace CoreFrames
