#include "appSettings.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

constexpr QFile::Permissions kOwnerOnly = QFile::ReadOwner | QFile::WriteOwner;
constexpr QFile::Permissions kAllPermissionBits = QFile::ReadOwner | QFile::WriteOwner
    | QFile::ExeOwner | QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther
    | QFile::WriteOther | QFile::ExeOther;

QSettings makeSettings()
{
    return QSettings(QSettings::IniFormat, QSettings::UserScope,
        QCoreApplication::organizationName(), QCoreApplication::applicationName());
}

// Creates the file empty with mode 0600 when it does not exist and narrows an
// existing file to 0600. Failures are left to the settings object, which then
// works as it would without this step.
void keepOwnerOnly(const QString &path)
{
    if (path.isEmpty())
        return;
    QFile file(path);
    if (!file.exists()) {
        QDir().mkpath(QFileInfo(path).absolutePath());
        if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly, kOwnerOnly))
            file.close();
    }
    // The umask may have taken bits away at creation, or an older file may be
    // readable by others: set the mode outright.
    if (file.exists() && (file.permissions() & kAllPermissionBits) != kOwnerOnly)
        file.setPermissions(kOwnerOnly);
}

} // namespace

QSettings appSettings()
{
    keepOwnerOnly(makeSettings().fileName());
    return makeSettings();
}
