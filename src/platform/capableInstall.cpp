/*
 * Checks that a launcher's folder and the files beside it can be changed only by root, and returns
 * open descriptors of the client and core files it checked. checkFolder walks the absolute path
 * from / one component at a time. It opens each folder relative to the one before without
 * following links and examines the open descriptor, not the name. It then opens and checks four
 * files in the last folder. checkRunningLauncher runs that walk on the running executable's path,
 * then confirms the path still names the running file.
 */
#include "platform/capableInstall.h"

#include "coreProcess/coreLaunch.h"
#include "platform/capableLaunch.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace CapableInstall {

namespace {

// Looks only at the group and others write bits; the owner's bit is not checked because the owner
// must be root anyway.
bool othersMayWrite(const struct stat &info)
{
    return (info.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

// The folder at `path`, already open: root's, and closed to writers other
// than root unless `stickyAllowed` and it is sticky.
std::string folderProblem(const std::string &path, int fd, bool stickyAllowed)
{
    struct stat info { };
    if (::fstat(fd, &info) != 0)
        return path + " cannot be examined: " + std::strerror(errno);
    if (!S_ISDIR(info.st_mode))
        return path + " is not a folder";
    if (info.st_uid != 0)
        return "the folder " + path + " is not owned by root";
    // The sticky exception applies only to folders above the last one; the folder holding the
    // files is checked with stickyAllowed false.
    if (othersMayWrite(info) && !(stickyAllowed && (info.st_mode & S_ISVTX)))
        return "users other than root may write to the folder " + path;
    return {};
}

std::string fileProblem(const std::string &path, int fd)
{
    struct stat info { };
    if (::fstat(fd, &info) != 0)
        return path + " cannot be examined: " + std::strerror(errno);
    // A file opened with O_PATH and O_NOFOLLOW is not followed if it is a symbolic link, so fstat
    // reports the link itself, which is refused here.
    if (S_ISLNK(info.st_mode))
        return path + " is a symbolic link";
    if (!S_ISREG(info.st_mode))
        return path + " is not a regular file";
    if (info.st_uid != 0)
        return path + " is not owned by root";
    if (othersMayWrite(info))
        return "users other than root may write to " + path;
    return {};
}

// Empty components from repeated or trailing slashes are dropped, so "/usr//lib/" gives "usr" and
// "lib".
std::vector<std::string> components(const std::string &path)
{
    std::vector<std::string> parts;
    size_t start = 0;
    while (start < path.size()) {
        const size_t slash = path.find('/', start);
        const size_t end = slash == std::string::npos ? path.size() : slash;
        if (end > start)
            parts.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

} // namespace

Check checkFolder(const std::string &directory, const std::string &launcherName)
{
    Check check;
    if (directory.empty() || directory.front() != '/') {
        check.problem = "the folder \"" + directory + "\" is not an absolute path";
        return check;
    }
    if (launcherName.empty() || launcherName.find('/') != std::string::npos) {
        check.problem = "\"" + launcherName + "\" is not a file name";
        return check;
    }
    const std::vector<std::string> parts = components(directory);
    for (const std::string &part : parts) {
        // Rejecting "." and ".." keeps the folders walked below the same as the ones the path
        // names.
        if (part == "." || part == "..") {
            check.problem = "the folder \"" + directory + "\" is not a plain path";
            return check;
        }
    }

    std::string path = "/";
    // An O_PATH descriptor is enough for fstat and openat, so the folders need not be readable.
    UniqueFd folder(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!folder.isValid()) {
        check.problem = std::string("/ cannot be opened: ") + std::strerror(errno);
        return check;
    }
    // Every folder is root's, so the entry below a sticky folder is root's
    // too: nobody else can rename or remove it.
    for (const std::string &part : parts) {
        check.problem = folderProblem(path, folder.get(), true);
        if (!check.problem.empty())
            return check;
        // A slash is added only after a folder other than /, so "/" then "usr" gives "/usr", then
        // "/usr/lib".
        path += (path.size() > 1 ? "/" : "") + part;
        folder.reset(
            ::openat(folder.get(), part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!folder.isValid()) {
            check.problem = errno == ENOTDIR ? path + " is a symbolic link or not a folder"
                                             : path + " cannot be opened: " + std::strerror(errno);
            return check;
        }
    }
    check.problem = folderProblem(path, folder.get(), false);
    if (!check.problem.empty())
        return check;

    // Avoids a double slash in messages when the folder is / itself.
    const std::string prefix = path.size() > 1 ? path + '/' : path;
    // All four files are checked, but only the client and core descriptors are kept for the
    // caller.
    const std::string names[] = {launcherName, CapableLaunch::kClientFileName,
        CoreLaunch::kCoreFileName, CoreLaunch::kCoreLibraryName};
    UniqueFd client;
    UniqueFd core;
    for (const std::string &name : names) {
        UniqueFd file(::openat(folder.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        if (!file.isValid()) {
            check.problem = prefix + name + " cannot be opened: " + std::strerror(errno);
            return check;
        }
        check.problem = fileProblem(prefix + name, file.get());
        if (!check.problem.empty())
            return check;
        if (name == CapableLaunch::kClientFileName)
            client = std::move(file);
        else if (name == CoreLaunch::kCoreFileName)
            core = std::move(file);
    }
    check.client = std::move(client);
    check.core = std::move(core);
    return check;
}

Check checkRunningLauncher()
{
    Check check;
    // The kernel's name of the running file: a link that was started
    // resolves to its target, a removed file ends in " (deleted)".
    char buffer[PATH_MAX];
    // readlink adds no terminating zero, so the returned length is what builds the path string
    // below.
    const ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
    struct stat running { };
    // Opening /proc/self/exe gives the running file itself, even if its path now names another
    // file, so its device and inode can be compared below.
    UniqueFd self(::open("/proc/self/exe", O_PATH | O_CLOEXEC));
    if (length <= 0 || !self.isValid() || ::fstat(self.get(), &running) != 0) {
        check.problem =
            std::string("the running launcher cannot be found: ") + std::strerror(errno);
        return check;
    }
    const std::string path(buffer, size_t(length));
    const size_t slash = path.rfind('/');
    // For a launcher directly in /, the last slash is at index 0, so its folder is "/".
    const std::string directory = slash == 0 ? std::string("/") : path.substr(0, slash);
    check = checkFolder(directory, path.substr(slash + 1));
    if (!check.problem.empty())
        return check;
    struct stat named { };
    // The path is looked up again and must name the same device and inode as the running file.
    // Otherwise the checked descriptors are dropped and the check fails.
    if (::stat(path.c_str(), &named) != 0 || named.st_dev != running.st_dev
        || named.st_ino != running.st_ino) {
        check.client.reset();
        check.core.reset();
        check.problem = path + " is not the file that is running";
    }
    return check;
}

} // namespace CapableInstall
