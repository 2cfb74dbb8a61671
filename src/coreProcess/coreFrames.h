#pragma once

// The frames of the core process's socket: a 4-byte big-endian length, then
// that many bytes of compact JSON (UTF-8). Plain C++, used by both ends.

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
