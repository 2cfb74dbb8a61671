#include "coreProcess/coreJson.h"
#include "coreProcess/corePolicy.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// A message or a configuration as a window that was taken over may send it
// to the core process: read as the core process reads both, and held
// against its policy. Nothing may crash, leak past the sanitizers or hang;
// what the reader takes in it writes out (as the core process hands the
// core what it checked) so that it reads back to the same text, of which
// the policy says the same.

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    CoreJson::Value value;
    std::string error;
    if (!CoreJson::parse(text, &value, &error)) {
        if (error.empty())
            __builtin_trap();
        return 0;
    }
    const std::string refusal = CorePolicy::refusal(value);
    const std::string written = CoreJson::serialize(value);
    CoreJson::Value again;
    if (!CoreJson::parse(written, &again, &error) || CoreJson::serialize(again) != written)
        __builtin_trap();
    if (CorePolicy::refusal(again) != refusal)
        __builtin_trap();
    return 0;
}
