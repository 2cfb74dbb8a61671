#pragma once

#include <QObject>
#include <QString>

#include <functional>

// What the self-updater needs of the connection service: to stop the VPN
// before an installer replaces the client, and to learn when it is down or
// could not be brought down. The connection service implements it; its
// property and slot names are the ones below.
class UpdateConnection {
public:
    struct Events {
        // isConnectedChanged, connectionTransitionChanged or
        // connectionCleanupRequiredChanged.
        std::function<void()> changed;
        // connectionFailed, with the service's text.
        std::function<void(const QString &error)> failed;
        // applicationExitBlocked.
        std::function<void()> exitBlocked;
    };

    virtual ~UpdateConnection() = default;

    virtual bool isConnected() const = 0;
    virtual bool isConnecting() const = 0;
    virtual bool isDisconnecting() const = 0;
    virtual bool isExiting() const = 0;
    virtual bool connectionCleanupRequired() const = 0;
    // While set, the service starts no connection, requests no privileges and
    // resumes no pending connection.
    virtual void setUpdateInstalling(bool installing) = 0;
    virtual void forceDisconnect(const QString &source) = 0;
    // Delivers the service's signals to the handlers through queued
    // connections with `receiver` as context, so that each handler sees the
    // service after it has finished the change that it announced.
    virtual void subscribeUpdateEvents(QObject *receiver, Events events) = 0;
};

// The usual body of UpdateConnection::subscribeUpdateEvents for a service
// class that declares the five signals named above.
template<typename Service>
void connectUpdateEvents(Service *service, QObject *receiver, UpdateConnection::Events events)
{
    const auto changed = [handler = std::move(events.changed)] { handler(); };
    QObject::connect(service, &Service::isConnectedChanged, receiver, changed, Qt::QueuedConnection);
    QObject::connect(
        service, &Service::connectionTransitionChanged, receiver, changed, Qt::QueuedConnection);
    QObject::connect(service, &Service::connectionCleanupRequiredChanged, receiver, changed,
        Qt::QueuedConnection);
    QObject::connect(service, &Service::connectionFailed, receiver, std::move(events.failed),
        Qt::QueuedConnection);
    QObject::connect(service, &Service::applicationExitBlocked, receiver,
        std::move(events.exitBlocked), Qt::QueuedConnection);
}
