// Planted in place of singbox.so: the core's entry points, so that the
// client loads it, and a constructor that says which capabilities the
// client holds when a library's code first runs, then ends the process.
#include "capabilityReport.h"

namespace {

char empty[] = "";

[[gnu::constructor]] void reportAndEnd()
{
    reportCapabilities("core");
    ::_exit(0);
}

} // namespace

extern "C" {
[[gnu::visibility("default")]] char *start(void)
{
    return empty;
}
[[gnu::visibility("default")]] char *stop(void)
{
    return empty;
}
[[gnu::visibility("default")]] char *singbox_start_config(const char *)
{
    return empty;
}
[[gnu::visibility("default")]] int singbox_status(char *buffer, int size)
{
    if (buffer && size > 0)
        buffer[0] = '\0';
    return 0;
}
[[gnu::visibility("default")]] void singbox_free_string(char *) { }
}
