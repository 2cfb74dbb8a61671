#include "processIdentity.h"

#include <sys/auxv.h>
#include <unistd.h>

namespace ProcessIdentity {

unsigned realUserId()
{
    return ::getuid();
}

unsigned realGroupId()
{
    return ::getgid();
}

unsigned effectiveUserId()
{
    return ::geteuid();
}

bool effectiveUserDiffers()
{
    return ::geteuid() != ::getuid();
}

bool isSecureExecution()
{
    // getauxval returns 0 both for "not secure" and for a missing entry; the
    // kernel always supplies AT_SECURE, so 0 means not secure.
    return ::getauxval(AT_SECURE) != 0;
}

QStringList loaderEnvironmentVariables()
{
    return {
        QStringLiteral("QT_PLUGIN_PATH"),
        QStringLiteral("QT_QPA_PLATFORM_PLUGIN_PATH"),
        QStringLiteral("QT_QPA_GENERIC_PLUGINS"),
        QStringLiteral("QT_QPA_FONTDIR"),
        QStringLiteral("QML_IMPORT_PATH"),
        QStringLiteral("QML2_IMPORT_PATH"),
        QStringLiteral("QML_DISK_CACHE_PATH"),
        QStringLiteral("QML_FORCE_DISK_CACHE"),
        QStringLiteral("QT_QUICK_CONTROLS_STYLE_PATH"),
        QStringLiteral("QT_QUICK_CONTROLS_CONF"),
        QStringLiteral("LIBGL_DRIVERS_PATH"),
        QStringLiteral("__EGL_VENDOR_LIBRARY_DIRS"),
        QStringLiteral("__EGL_VENDOR_LIBRARY_FILENAMES"),
        QStringLiteral("VK_ICD_FILENAMES"),
        QStringLiteral("VK_LAYER_PATH"),
    };
}

QStringList scrubLoaderEnvironment()
{
    QStringList removed;
    if (!isSecureExecution())
        return removed;
    const QStringList names = loaderEnvironmentVariables();
    for (const QString &name : names) {
        const QByteArray key = name.toLatin1();
        if (qEnvironmentVariableIsSet(key.constData())) {
            qunsetenv(key.constData());
            removed.append(name);
        }
    }
    return removed;
}

} // namespace ProcessIdentity
