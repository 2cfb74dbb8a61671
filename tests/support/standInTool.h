#pragma once

#include <QByteArray>
#include <QString>

// Writes a stand-in for a system tool (sudo, setcap, pkexec, ...): the shell
// script `body` as the executable file `name` in `directory`, which a test
// names as a trusted tool folder (KORVANTA_TEST_TRUSTED_TOOL_DIRS). False
// when it could not be written.
bool writeStandInTool(const QString &directory, const QString &name, const QByteArray &body);
