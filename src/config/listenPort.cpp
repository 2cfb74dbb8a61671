/*
 * Picks local TCP ports for the core and finds out which of them another program held.
 * chooseListenPort tests candidate ports with probeListenPort, which binds a throw-away server and
 * releases it at once, and falls back to a port the system assigns. takenListenPort scans the
 * core's error text for Go's bind failure and reports the first matching port that the caller
 * asked about.
 */
#include "listenPort.h"

#include "logger/logStream.h"

#include <QNetworkProxy>
#include <QRegularExpression>
#include <QTcpServer>

namespace {

constexpr int kCandidates = 100;

} // namespace

quint16 probeListenPort(const QHostAddress &address, quint16 port)
{
    QTcpServer server;
    // An application-wide proxy must not decide what can be bound locally.
    server.setProxy(QNetworkProxy::NoProxy);
    if (!server.listen(address, port))
        return 0;
    const quint16 bound = server.serverPort();
    server.close();
    return bound;
}

int chooseListenPort(const QString &address, int preferred, const char *label)
{
    const QHostAddress host(address);
    int chosen = 0;
    // With preferred 1080 the candidates are 1080 to 1179. With 65500, the ports 65500 to 65535
    // are tried and 65536 to 65599 are skipped.
    for (int candidate = preferred; candidate < preferred + kCandidates; ++candidate) {
        if (candidate < 1 || candidate > 65535)
            continue;
        if (probeListenPort(host, quint16(candidate)) != 0) {
            chosen = candidate;
            break;
        }
    }
    // Port 0 asks the system for any free port, and probe returns the port it received.
    if (chosen == 0)
        chosen = probeListenPort(host, 0);

    if (chosen == 0) {
        Logger() << "[Config] No free " << label << " port found; using " << preferred;
        return preferred;
    }
    if (chosen != preferred)
        Logger() << "[Config] Port " << preferred << " is in use; " << label << " uses " << chosen;
    return chosen;
}

int takenListenPort(const QString &coreError, const QList<int> &ports)
{
    // Go's text for EADDRINUSE, after the address the listener tried.
    static const QRegularExpression taken(
        QStringLiteral(":(\\d{1,5}): bind: address already in use"));
    QRegularExpressionMatchIterator matches = taken.globalMatch(coreError);
    while (matches.hasNext()) {
        // With several bind failures in one text, the first one whose port is in `ports` is
        // returned.
        const int port = matches.next().captured(1).toInt();
        if (ports.contains(port))
            return port;
    }
    return 0;
}
