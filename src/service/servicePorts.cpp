// The core's start on the ports the service chose. The choice is only a
// snapshot: another program may take the mixed or the Clash API port before
// the core binds it. The start then fails for a reason that has nothing to
// do with the route, so the service stops the core, chooses the ports again
// and starts once more, a few times at most.
#include "service.h"

#include "config/listenPort.h"
#include "logger/logStream.h"
#include "nativeCore.h"

#include <QUrl>

namespace {

constexpr int kPortConflictRetries = 3;

} // namespace

QString service::startCoreOnFreePorts(QByteArray configJson)
{
    for (int retry = 0;; ++retry) {
        const QString error = callNativeStart(configJson);
        // The core reports a listener that could not bind either as the
        // start's error or, once the start has settled, as its failed state.
        QString failure = error;
        if (failure.isEmpty() && desktopNativeApi().status) {
            // The start's event has just asked the core, after the start.
            QString statusError;
            if (m_nativeStatus.recent(statusError) == NativeFailed)
                failure = statusError;
        }
        const int controllerPort = QUrl(QStringLiteral("http://") + m_controller).port();
        const int taken = takenListenPort(failure, {m_mixedPort, controllerPort});
        if (taken == 0)
            return error;
        const char *label = taken == m_mixedPort ? "mixed proxy" : "Clash API";
        if (retry == kPortConflictRetries) {
            Logger() << "[Service][Ports]: The " << label << " port " << taken
                     << " was taken again; giving up after " << retry << " new choices";
            return failure;
        }
        // A start that failed may have got part of the way (a listener that
        // did bind); the core starts again only once it is known to be down.
        // Otherwise the start fails, and the disconnect that follows goes on
        // asking the core to stop.
        const QString stopFailure = stopNativeCore();
        if (!stopFailure.isEmpty()) {
            Logger() << "[Service][Ports]: The core did not confirm its stop after the " << label
                     << " port " << taken << " was taken; not starting it again: " << stopFailure;
            return failure;
        }
        Logger() << "[Service][Ports]: Another program took the " << label << " port " << taken
                 << " before the core bound it; choosing the ports again";
        logConnectionEvent(QStringLiteral("core_port_taken"),
            {{QStringLiteral("port"), taken}, {QStringLiteral("label"), QLatin1String(label)},
                {QStringLiteral("retry"), retry + 1}});

        chooseCorePorts();
        if (!prepareCurrentConfig(m_configuredDefault))
            return failure;
        QString tooLarge;
        configJson = takeCurrentConfig(&tooLarge);
        if (!tooLarge.isEmpty())
            return tooLarge;
    }
}
