#include "transportHandshake.h"

#include "dns/appDnsProxy.h"
#include "processState.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTcpSocket>

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace {

// The server's handshake flight (its certificate among it) is far larger
// than anything the transport writes to the client before it: the SOCKS5
// replies take a few bytes.
constexpr qint64 kServerFlightBytes = 512;
// How long the network thread may take to work through the flight.
constexpr int kBlockWaitMs = 5000;
// A thread that merely meets a busy lock leaves its futex wait at once; one
// that waits for the main thread stays there.
constexpr auto kSteadyBlock = std::chrono::milliseconds(30);
constexpr auto kSample = std::chrono::milliseconds(1);

bool networkThreadBlocked()
{
    const QStringList channels = ProcessState::threadWaitChannels(
        QCoreApplication::applicationPid(), QStringLiteral("QNetworkAccessM"));
    return std::any_of(channels.cbegin(), channels.cend(),
        [](const QString &channel) { return channel.startsWith(QLatin1String("futex")); });
}

// Waits, without running the event loop, until a network thread has been
// blocked for kSteadyBlock.
bool waitForBlockedNetworkThread()
{
    const QDeadlineTimer deadline(kBlockWaitMs);
    auto blockedSince = std::chrono::steady_clock::time_point();
    while (!deadline.hasExpired()) {
        const auto now = std::chrono::steady_clock::now();
        if (!networkThreadBlocked())
            blockedSince = {};
        else if (blockedSince == std::chrono::steady_clock::time_point())
            blockedSince = now;
        else if (now - blockedSince >= kSteadyBlock)
            return true;
        std::this_thread::sleep_for(kSample);
    }
    return false;
}

struct Watched {
    QPointer<QTcpSocket> socket;
    qint64 relayed = 0;
};

} // namespace

bool runAtTransportHandshake(
    AppDnsProxy *proxy, const std::function<void()> &action, int timeoutMs)
{
    QObject scope;
    std::vector<std::unique_ptr<Watched>> watched;
    bool caught = false;
    const auto watchNewClients = [&] {
        // The transport's end of each client connection is the socket that
        // was accepted on its own port.
        for (QTcpSocket *socket : proxy->findChildren<QTcpSocket *>()) {
            if (socket->localPort() != proxy->port()
                || std::any_of(watched.cbegin(), watched.cend(),
                    [socket](const auto &entry) { return entry->socket == socket; }))
                continue;
            Watched *entry = watched.emplace_back(std::make_unique<Watched>(Watched {socket})).get();
            QObject::connect(socket, &QTcpSocket::bytesWritten, &scope, [&, entry](qint64 bytes) {
                entry->relayed += bytes;
                if (!caught && entry->relayed >= kServerFlightBytes)
                    caught = waitForBlockedNetworkThread();
            });
        }
    };
    // One pass of the event loop at a time. A pass delivers posted events
    // before it reads sockets, so the signal that the network thread hands
    // over while the relay waits here stays undelivered until the next pass,
    // which the action comes before.
    QAbstractEventDispatcher *dispatcher = QAbstractEventDispatcher::instance();
    const QDeadlineTimer deadline(timeoutMs);
    while (!caught && !deadline.hasExpired()) {
        watchNewClients();
        if (!dispatcher->processEvents(QEventLoop::AllEvents))
            std::this_thread::sleep_for(kSample);
    }
    if (!caught)
        return false;
    action();
    return true;
}
