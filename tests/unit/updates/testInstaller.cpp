// Stands in for a release's installer in the self-updater's tests: records
// the directory it was started in, the file it runs from (its name, its mode,
// and whether it is sealed against writes) and its environment in
// "installer-record.txt" of that directory, and exits.

#include <cstdio>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

extern char **environ;

int main()
{
    char cwd[4096] = {};
    if (!getcwd(cwd, sizeof cwd))
        return 1;
    struct stat self {};
    if (stat("/proc/self/exe", &self) != 0)
        return 1;
    char mode[16] = {};
    std::snprintf(mode, sizeof mode, "%o", unsigned(self.st_mode & 07777));

    char exe[4096] = {};
    if (readlink("/proc/self/exe", exe, sizeof exe - 1) < 0)
        return 1;
    const int selfFile = open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
    const int seals = selfFile >= 0 ? fcntl(selfFile, F_GET_SEALS) : -1;
    const bool sealed = seals >= 0 && (seals & F_SEAL_WRITE) && (seals & F_SEAL_SHRINK)
        && (seals & F_SEAL_GROW);

    std::string record = std::string("cwd=") + cwd + "\nmode=" + mode + "\nexe=" + exe
        + "\nsealed=" + (sealed ? "yes" : "no") + "\n";
    for (char **variable = environ; *variable; ++variable)
        record += std::string("env=") + *variable + "\n";

    // Written aside and renamed, so that a reader never sees half of it.
    FILE *file = std::fopen("installer-record.txt.part", "w");
    if (!file)
        return 1;
    const bool written = std::fwrite(record.data(), 1, record.size(), file) == record.size();
    if (std::fclose(file) != 0 || !written)
        return 1;
    return std::rename("installer-record.txt.part", "installer-record.txt") == 0 ? 0 : 1;
}
