#pragma once

#include <QString>
#include <QStringList>

// Absolute path of a system tool (pkexec, sudo, setcap, nmcli, askpass
// programs) found in the trusted tool directories of the build, or an empty
// string. The search path of the environment is never consulted: a tool that
// runs as root, or is handed a password, must not be one the user's
// environment chose.
QString findTrustedTool(const QString &name);

// The same lookup over a narrower list of directories, in their order.
QString findTrustedTool(const QString &name, const QStringList &directories);
