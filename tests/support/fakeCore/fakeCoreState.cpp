/*
 * Maps the fake core's shared state. The test process makes a temporary file the size of
 * FakeCoreShared, maps it shared, sets up a process-shared robust mutex, the default script and a
 * magic value, and names the file in the environment. A core process maps the file named there,
 * accepting it only when it carries that magic value, or else falls back to an anonymous mapping
 * of its own. fakeCoreShared does this once per process, and FakeCoreLock holds the mutex around
 * the script's reads and writes.
 */
#include "fakeCoreState.h"

#include "fakeCoreControl.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

constexpr uint64_t kMagic = 0x4b4f5246414b4531ULL;

FakeCoreShared *mapFile(int fd)
{
    // MAP_SHARED makes writes visible to every process that maps the same file.
    void *memory = ::mmap(nullptr, sizeof(FakeCoreShared), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    return memory == MAP_FAILED ? nullptr : static_cast<FakeCoreShared *>(memory);
}

bool initialise(FakeCoreShared *shared)
{
    pthread_mutexattr_t attributes;
    // Process-shared so the lock works across processes; robust so a holder that dies hands the
    // next locker EOWNERDEAD instead of a lock held for ever.
    if (::pthread_mutexattr_init(&attributes) != 0
        || ::pthread_mutexattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED) != 0
        || ::pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST) != 0
        || ::pthread_mutex_init(&shared->mutex, &attributes) != 0)
        return false;
    ::pthread_mutexattr_destroy(&attributes);
    fakeCoreResetScript(&shared->script);
    shared->magic = kMagic;
    return true;
}

FakeCoreShared *create()
{
    const char *folder = std::getenv("TMPDIR");
    char path[4096];
    std::snprintf(path, sizeof path, "%s/korvanta-fake-core-XXXXXX",
        folder && *folder ? folder : "/tmp");
    const int fd = ::mkstemp(path);
    if (fd < 0)
        return nullptr;
    FakeCoreShared *shared = nullptr;
    // The file is grown to the full struct, over 4 MiB of configuration buffer, before mapping,
    // since touching mapped pages past a file's end faults.
    if (::ftruncate(fd, sizeof(FakeCoreShared)) == 0)
        shared = mapFile(fd);
    ::close(fd);
    if (!shared || !initialise(shared) || ::setenv(FAKECORE_STATE_VARIABLE, path, 1) != 0) {
        ::unlink(path);
        return nullptr;
    }
    // The file goes when the test process ends; core processes hold their
    // own mapping of it.
    static std::string removeAtExit;
    // A static string, since the capture-less lambda that atexit takes can still reach it.
    removeAtExit = path;
    std::atexit([] { ::unlink(removeAtExit.c_str()); });
    return shared;
}

FakeCoreShared *open()
{
    const char *path = std::getenv(FAKECORE_STATE_VARIABLE);
    if (path && *path) {
        const int fd = ::open(path, O_RDWR | O_CLOEXEC);
        if (fd >= 0) {
            FakeCoreShared *shared = mapFile(fd);
            ::close(fd);
            if (shared && shared->magic == kMagic)
                return shared;
        }
    }
    // No test process scripts this core: a private state of its own.
    auto *shared = static_cast<FakeCoreShared *>(
        ::mmap(nullptr, sizeof(FakeCoreShared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    if (shared == MAP_FAILED || !initialise(shared))
        std::abort();
    return shared;
}

} // namespace

FakeCoreShared *fakeCoreShared(bool makeFile)
{
    static FakeCoreShared *shared = nullptr;
    static std::once_flag once;
    // Only the first call's argument counts; later calls return the same pointer whatever they
    // pass.
    std::call_once(once, [makeFile] {
        shared = makeFile ? create() : open();
        if (!shared)
            std::abort();
    });
    return shared;
}

void fakeCoreResetScript(FakeCoreScript *script)
{
    // Clearing up to and including lastConfig's first byte zeroes every field before it and leaves
    // lastConfig as "", without touching its remaining 4 MiB.
    std::memset(script, 0, offsetof(FakeCoreScript, lastConfig) + 1);
    script->start.kind = FAKECORE_RETURN_EMPTY;
    script->stop.kind = FAKECORE_RETURN_EMPTY;
    script->stateAfterStart = 2;
    script->laterState = 2;
    script->laterAfterMs = -1;
    script->laterAfterReads = -1;
    script->stateAfterStop = 0;
}

int fakeCoreCallIndex(const char *entry)
{
    static const char *const names[] = {"start", "stop", "start_config", "status", "free_string"};
    for (int i = 0; i < 5; ++i) {
        if (entry && std::strcmp(entry, names[i]) == 0)
            return i;
    }
    return -1;
}

FakeCoreLock::FakeCoreLock(FakeCoreShared *shared) : m_shared(shared)
{
    // A core process killed while it held the lock leaves it to the next.
    if (::pthread_mutex_lock(&m_shared->mutex) == EOWNERDEAD)
        ::pthread_mutex_consistent(&m_shared->mutex);
}

FakeCoreLock::~FakeCoreLock()
{
    ::pthread_mutex_unlock(&m_shared->mutex);
}
