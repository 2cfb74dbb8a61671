#include "coreRuleSets.h"

#include "coreConfinement.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

namespace CoreRuleSets {

namespace {

using CoreJson::Value;

// Where the core finds a copy: this process's own descriptor.
constexpr char kCopyPathPrefix[] = "/proc/self/fd/";
constexpr char kRuleSetSuffix[] = ".srs";

Value *memberOf(Value *object, std::string_view name)
{
    for (CoreJson::Member &member : object->members) {
        if (member.first == name)
            return &member.second;
    }
    return nullptr;
}

std::string reason()
{
    return std::strerror(errno);
}

bool writeAll(int fd, const char *data, size_t size)
{
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        data += written;
        size -= size_t(written);
    }
    return true;
}

// The file at `path` copied into a sealed memory file called `name`; an
// invalid descriptor with the reason in `error` when it is not taken. Runs
// in a thread that holds no capability.
UniqueFd copyFile(const std::string &path, const std::string &name, std::string *error)
{
    const std::string file = "the rule set file \"" + path + '"';
    // Without waiting: a FIFO opens at once rather than when a writer comes,
    // and is refused below like everything else that is not a regular file.
    const UniqueFd source(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!source.isValid()) {
        *error = file + " cannot be opened: " + reason();
        return {};
    }
    // The kernel's own file systems hold no rule sets, and their files are
    // no ordinary files: they read what this process may see of itself and
    // the machine, and some of them (pagemap, say) read 0 as their size and
    // go on for gigabytes. Asked of the file opened, so a link leads nowhere
    // else.
    struct statfs fileSystem {};
    if (::fstatfs(source.get(), &fileSystem) != 0) {
        *error = file + " cannot be read: " + reason();
        return {};
    }
    if (fileSystem.f_type == PROC_SUPER_MAGIC || fileSystem.f_type == SYSFS_MAGIC) {
        *error = file + " is a file of the kernel's "
            + (fileSystem.f_type == PROC_SUPER_MAGIC ? "proc" : "sysfs") + " file system";
        return {};
    }
    struct stat status {};
    if (::fstat(source.get(), &status) != 0) {
        *error = file + " cannot be read: " + reason();
        return {};
    }
    if (!S_ISREG(status.st_mode)) {
        *error = file + " is not a regular file";
        return {};
    }
    const std::string tooLarge =
        file + " is larger than " + std::to_string(kMaxRuleSetBytes / (1024 * 1024)) + " MiB";
    if (uint64_t(status.st_size) > kMaxRuleSetBytes) {
        *error = tooLarge;
        return {};
    }
    UniqueFd copy(::memfd_create(name.c_str(), MFD_CLOEXEC | MFD_ALLOW_SEALING));
    if (!copy.isValid()) {
        *error = "cannot copy " + file + ": " + reason();
        return {};
    }
    // Counted as it is read: the file may have grown since fstat.
    char block[65536];
    size_t total = 0;
    for (;;) {
        const ssize_t got = ::read(source.get(), block, sizeof block);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            *error = file + " cannot be read: " + reason();
            return {};
        }
        if (got == 0)
            break;
        total += size_t(got);
        if (total > kMaxRuleSetBytes) {
            *error = tooLarge;
            return {};
        }
        if (!writeAll(copy.get(), block, size_t(got))) {
            *error = "cannot copy " + file + ": " + reason();
            return {};
        }
    }
    if (::fcntl(copy.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL)
        != 0) {
        *error = "cannot seal the copy of " + file + ": " + reason();
        return {};
    }
    return copy;
}

} // namespace

std::string takeCopies(Value *config, std::vector<UniqueFd> *copies)
{
    Value *route = memberOf(config, "route");
    Value *ruleSets = route ? memberOf(route, "rule_set") : nullptr;
    if (!ruleSets || ruleSets->items.empty())
        return {};

    std::vector<UniqueFd> taken;
    std::string error;
    // Capabilities are per thread: this one gives up all of its own before
    // it opens anything, so every file is opened with the user's rights
    // alone, while the process keeps what the core needs.
    const auto readFiles = [&] {
        if (!CoreConfinement::dropThreadCapabilities()) {
            error = "cannot give up its capabilities to read the rule set files: " + reason();
            return;
        }
        for (const Value &ruleSet : ruleSets->items) {
            const Value *path = ruleSet.member("path");
            const Value *tag = ruleSet.member("tag");
            if (!path || !path->isString() || !tag || !tag->isString()) {
                error = "a rule set names no file";
                return;
            }
            UniqueFd copy = copyFile(path->text, tag->text + kRuleSetSuffix, &error);
            if (!copy.isValid())
                return;
            taken.push_back(std::move(copy));
        }
    };
    try {
        std::thread reader(readFiles);
        reader.join();
    } catch (const std::system_error &) {
        return "cannot start the thread that reads the rule set files";
    }
    if (!error.empty())
        return error;

    for (size_t i = 0; i < taken.size(); ++i) {
        memberOf(&ruleSets->items[i], "path")->text =
            kCopyPathPrefix + std::to_string(taken[i].get());
    }
    for (UniqueFd &copy : taken)
        copies->push_back(std::move(copy));
    return {};
}

} // namespace CoreRuleSets
