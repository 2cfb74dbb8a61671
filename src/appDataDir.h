#pragma once

#include <QString>

// The absolute path of the per-user application data directory (Qt's
// writable AppDataLocation for the application's organisation and name),
// created with its parents when missing. Throws std::runtime_error("Failed to
// create app data directory") when it cannot be created.
QString ensureAppDataDir();
