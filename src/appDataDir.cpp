/*
 * Returns the writable application data path, creating it with its parents when missing; an empty
 * path or a failed mkpath throws.
 */
#include "appDataDir.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <stdexcept>

QString ensureAppDataDir()
{
    const QString path = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    if (!path.isEmpty() && QFileInfo(path).isDir())
        return path;
    if (path.isEmpty() || !QDir().mkpath(path))
        throw std::runtime_error("Failed to create app data directory");
    return path;
}
