#pragma once

#include <QByteArrayList>

// Starts arguments[0] with `arguments` as its argument vector (no search
// path), keeping this process's environment (standard output and error are
// /dev/null once the native output is captured), and waits
// for it. Returns the child's exit status (0 to 255; 127 when it could not be
// executed), or -1 when it could not be started, was ended by a signal or the
// wait failed. Blocks the calling thread for as long as the child runs.
int runChildAndWait(const QByteArrayList &arguments);
