#pragma once

#include <QString>

// The file of the loaded shared object that holds `address` (a function or
// object of that library), as the dynamic loader names it; empty when the
// loader cannot tell.
QString sharedObjectPathOf(const void *address);
