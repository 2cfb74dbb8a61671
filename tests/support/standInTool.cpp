/*
 * Writes the body after a /bin/sh line and adds execute permission for owner, group and others;
 * returns false when any step fails.
 */
#include "standInTool.h"

#include <QFile>

bool writeStandInTool(const QString &directory, const QString &name, const QByteArray &body)
{
    QFile file(directory + u'/' + name);
    if (!file.open(QIODevice::WriteOnly) || file.write("#!/bin/sh\n" + body) < 0)
        return false;
    file.close();
    return file.setPermissions(
        file.permissions() | QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther);
}
