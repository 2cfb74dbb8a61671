#include "tunnelState.h"

#include <QDateTime>

std::atomic<bool> tunnelActive {false};
std::atomic<qint64> routeRecoveryDeadline {0};

bool isRouteRecoveryActive()
{
    for (;;) {
        qint64 deadline = routeRecoveryDeadline.load();
        if (deadline <= 0)
            return false;
        if (QDateTime::currentMSecsSinceEpoch() < deadline)
            return true;
        // Only a deadline that is still the passed one is cleared; a raise
        // that happened meanwhile wins and is read again.
        if (routeRecoveryDeadline.compare_exchange_strong(deadline, 0))
            return false;
    }
}

void raiseRouteRecoveryDeadline()
{
    const qint64 target = QDateTime::currentMSecsSinceEpoch() + kRouteRecoveryWindowMs;
    qint64 current = routeRecoveryDeadline.load();
    while (current < target && !routeRecoveryDeadline.compare_exchange_weak(current, target)) { }
}
