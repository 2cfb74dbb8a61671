// Reports whether the process runs in secure-execution mode and what is left
// after the start-up restriction: one "env:NAME" line per variable and one
// "arg:TEXT" line per kept argument after the program name.
#include "platform/processIdentity.h"
#include "platform/secureExecution.h"

#include <cstdio>
#include <unistd.h>

int main(int argc, char *argv[])
{
    SecureExecution::restrictEnvironment();
    const std::vector<char *> kept = SecureExecution::clientArguments(argc, argv);
    std::printf("secure=%d\n", ProcessIdentity::isSecureExecution() ? 1 : 0);
    for (char **entry = environ; entry && *entry; ++entry) {
        const QByteArray text(*entry);
        std::printf("env:%s\n", text.left(text.indexOf('=')).constData());
    }
    for (size_t i = 1; i + 1 < kept.size(); ++i)
        std::printf("arg:%s\n", kept[i]);
    return 0;
}
