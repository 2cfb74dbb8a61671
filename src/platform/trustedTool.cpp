#include "trustedTool.h"

#include "buildConfig.h"

#include <QStandardPaths>

QString findTrustedTool(const QString &name)
{
    return findTrustedTool(name, BuildConfig::trustedToolDirectories());
}

QString findTrustedTool(const QString &name, const QStringList &directories)
{
    // findExecutable falls back to PATH for an empty list.
    if (directories.isEmpty() || name.isEmpty() || name.contains(u'/'))
        return {};
    return QStandardPaths::findExecutable(name, directories);
}
