#pragma once

#include <QStringList>

// Who the process runs as, and whether the kernel started it in
// secure-execution mode (set-user-id, set-group-id or file capabilities).
namespace ProcessIdentity {

unsigned realUserId();
unsigned realGroupId();
unsigned effectiveUserId();
bool effectiveUserDiffers();
bool isSecureExecution();

// In secure-execution mode the process may hold more rights than the user who
// started it, so nothing that user puts into the environment may decide which
// code is loaded. Removes the variables that make Qt, QML or the GL stack load
// plugins, imports, compiled QML or fonts from other places, and returns the
// names that were set. Does nothing outside secure-execution mode. Must run
// before the application object exists.
QStringList scrubLoaderEnvironment();

// The variables scrubLoaderEnvironment removes.
QStringList loaderEnvironmentVariables();

} // namespace ProcessIdentity
