#pragma once

#include <QString>

// A copy of the client as it is installed anywhere: the launcher, the client,
// the core process's program and singbox.so side by side in `directory`
// (which others may enter), the launcher with the network capabilities when
// `setcap` is given. `launcher` is the built launcher whose folder holds the
// other three. Returns the copied launcher, or an empty text.
QString copyClientTree(
    const QString &launcher, const QString &directory, const QString &setcap = QString());

// The build installed as `cmake --install` does into `prefix` (a test build,
// which `cmake --install` itself refuses), made enterable by all first (a
// temporary folder is the creator's alone). Returns the folder that holds
// the launcher, the client, the core process's program and singbox.so, or an
// empty text, with what the install said in `errors`.
QString installClientTree(const QString &prefix, QString *errors = nullptr);
