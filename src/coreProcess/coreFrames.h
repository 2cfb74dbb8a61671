#pragma once

// The frames of the core process's socket: a 4-byte big-endian length, then
// that many bytes of compact JSON (UTF-8). Plain C++, used by both ends.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace CoreFrames {

// The largest frame either side sends or accepts, and so the largest
// configuration the core process reads (it travels escaped inside a start
// request): with what the reader builds of it, a refused frame keeps the core
// process under 100 MiB.
inline constexpr uint32_t kMaxFrameBytes = 4u * 1024u * 1024u;

std::string encode(std::string_view payload);

// Sends all of `data` on the stream socket `fd` within `timeout`, waiting
// for room as needed and never blocking in the send itself, so that a peer
// that stops reading holds the caller no longer than that. False when the
// socket broke (errno as the send left it) or time ran out (ETIMEDOUT).
bool sendAll(int fd, const char *data, size_t size, std::chrono::milliseconds timeout);

// Splits a byte stream into frames. A frame longer than the limit is not
// kept: its bytes are skipped as they arrive and it is reported once as
// Oversized, so the stream stays in step.
class Reader {
public:
    enum class Result { NeedMore, Frame, Oversized };

    void append(const char *data, size_t size) { m_buffer.append(data, size); }
    // The next complete frame in `payload`, if any.
    Result next(std::string *payload);

private:
    std::string m_buffer;
    uint64_t m_skip = 0;
};

} // namespace CoreFrames
