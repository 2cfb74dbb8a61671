#include "clientTree.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

QString copyClientTree(const QString &launcher, const QString &directory, const QString &setcap)
{
    const QDir built = QFileInfo(launcher).dir();
    if (!QFile::setPermissions(directory,
            QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
                | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther))
        return {};
    for (const char *name : {"korvanta", "korvanta-client", "singbox.so"}) {
        if (!QFile::copy(
                built.filePath(QLatin1String(name)), directory + u'/' + QLatin1String(name)))
            return {};
    }
    const QString copy = directory + QStringLiteral("/korvanta");
    if (!setcap.isEmpty()
        && QProcess::execute(
               setcap, {QStringLiteral("cap_net_admin,cap_net_bind_service+ep"), copy})
            != 0)
        return {};
    return copy;
}
