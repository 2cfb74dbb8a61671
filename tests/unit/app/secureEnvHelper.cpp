// Reports whether the process runs in secure-execution mode and what the
// loader variables hold after the start-up scrub, one "NAME=value" per line.
#include "platform/processIdentity.h"

#include <cstdio>

int main()
{
    ProcessIdentity::scrubLoaderEnvironment();
    std::printf("secure=%d\n", ProcessIdentity::isSecureExecution() ? 1 : 0);
    QStringList names = ProcessIdentity::loaderEnvironmentVariables();
    names.append(QStringLiteral("KORVANTA_APPTEST_UNRELATED"));
    for (const QString &name : std::as_const(names)) {
        const QByteArray key = name.toLatin1();
        std::printf("%s=%s\n", key.constData(),
            qEnvironmentVariableIsSet(key.constData()) ? qgetenv(key.constData()).constData()
                                                       : "<unset>");
    }
    return 0;
}
