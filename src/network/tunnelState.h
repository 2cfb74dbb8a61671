#pragma once

#include <QtGlobal>

#include <atomic>

// The route state of the process. The connection service writes it; the HTTP
// layer reads it to give requests fresh connections while the tunnel is up and
// for a while after each change, and to end requests that a change cut off.

// Whether the tunnel is up. Written only by the connection service, always by
// exchange; after every exchange that changed it the service calls
// NetworkHandler::abortInFlightRequests().
extern std::atomic<bool> tunnelActive;

// End of the recovery period after a tunnel change, in milliseconds since the
// epoch (wall clock); 0 means none. Writers only ever raise it
// (raiseRouteRecoveryDeadline); readers reset a passed value to 0.
extern std::atomic<qint64> routeRecoveryDeadline;

inline constexpr qint64 kRouteRecoveryWindowMs = 75000;

// Whether the recovery deadline lies ahead. A deadline that has passed is
// reset to 0, unless it was raised meanwhile.
bool isRouteRecoveryActive();

// Raises the deadline to now + kRouteRecoveryWindowMs; never lowers it.
void raiseRouteRecoveryDeadline();
