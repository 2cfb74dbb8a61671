#include "platform/childProcess.h"

#include "logger/nativeLogCapture.h"

#include <cerrno>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

int runChildAndWait(const QByteArrayList &arguments)
{
    if (arguments.isEmpty() || arguments.first().isEmpty())
        return -1;

    // Everything the child needs is prepared before fork: between fork and
    // exec only async-signal-safe calls are allowed.
    std::vector<char *> argv;
    argv.reserve(size_t(arguments.size()) + 1);
    for (const QByteArray &argument : arguments)
        argv.push_back(const_cast<char *>(argument.constData()));
    argv.push_back(nullptr);

    const pid_t child = ::fork();
    if (child == 0) {
        // The captured standard streams are not inherited; the child gets
        // /dev/null there rather than closed descriptors.
        openStdioForChild();
        ::execv(argv.front(), argv.data());
        ::_exit(127);
    }
    if (child < 0)
        return -1;

    int status = 0;
    pid_t waited = -1;
    do {
        waited = ::waitpid(child, &status, 0);
    } while (waited < 0 && errno == EINTR);
    if (waited == child && WIFEXITED(status))
        return WEXITSTATUS(status);
    return -1;
}
