// The held-back exit: the proxy core runs in korvanta-core, which stops it by
// itself once this process's end of their socket closes, but nobody would
// then confirm that stop or clear what the connection left. So the process
// must not end while the core may still hold the routing, the TUN interface
// or its cache files. Every quit reaches the application object as a Quit
// event; the service, installed as its event filter, holds the first one
// back, disconnects, and lets the application quit once nothing is running.
#include "service.h"

#include "platform/privilege_linux.h"

#include <QCoreApplication>
#include <QDynamicPropertyChangeEvent>
#include <QTimer>

void service::installExitHoldBack()
{
    if (QCoreApplication *application = QCoreApplication::instance())
        application->installEventFilter(this);
    // Queued: the check runs after the step that emitted has finished, so a
    // quit never happens inside a stop or a state change.
    for (const auto signal : {&service::isConnectedChanged, &service::connectionTransitionChanged,
             &service::connectionCleanupRequiredChanged})
        connect(this, signal, this, &service::scheduleExitFinalization, Qt::QueuedConnection);
}

bool service::isIdleForExit() const
{
    return !m_connected && !m_connecting && !m_disconnecting && !m_routePrepared
        && !m_coreStartIssued && !m_cleanupRequired && !m_selectorPending
        && !m_transitionResetDeferred;
}

bool service::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != QCoreApplication::instance())
        return QObject::eventFilter(watched, event);

    if (event->type() == QEvent::Quit) {
        if (m_exitReady)
            return false;
        event->ignore();
        // Repeated requests during an exit are dropped, not queued.
        if (m_exiting)
            return true;
        m_exiting = true;
        logConnectionEvent(QStringLiteral("application_exit_requested"), {});
        emit applicationExitStateChanged();
        emit connectionTransitionChanged();
        forceDisconnect(QStringLiteral("application_exit"));
        scheduleExitFinalization();
        return true;
    }

    if (event->type() == QEvent::DynamicPropertyChange
        && static_cast<QDynamicPropertyChangeEvent *>(event)->propertyName()
            == Privilege::kHandoffPendingProperty)
        setElevationPending(watched->property(Privilege::kHandoffPendingProperty).toBool());
    return false;
}

void service::scheduleExitFinalization()
{
    if (!m_exiting || m_exitReady || m_exitFinalizationQueued || !isIdleForExit())
        return;
    m_exitFinalizationQueued = true;
    QTimer::singleShot(0, this, &service::finalizeApplicationExit);
}

void service::finalizeApplicationExit()
{
    m_exitFinalizationQueued = false;
    // Conditions are tested again: a start or a selection may have begun
    // since the check; the next change of state queues another one.
    if (!m_exiting || !isIdleForExit())
        return;
    m_exitReady = true;
    logConnectionEvent(QStringLiteral("application_exit_ready"), {});
    QCoreApplication::quit();
}
