#pragma once

#include <QSettings>

// The one settings file of the client: INI format, user scope, named after
// the application's organisation and application names. Every piece of code
// that reads or writes a setting opens its own short-lived object here, uses
// it inside one function and lets it go.
//
// The file holds sign-in secrets, so it is created owner-only (0600) before
// anything writes it, and a file found with wider permissions is narrowed.
// Qt rewrites the file by atomic replacement and carries the existing file's
// permissions over, so it stays owner-only whatever the umask.
QSettings appSettings();
