#pragma once

#include "dns/appDnsResolver.h"

#include <QByteArray>
#include <QNetworkProxy>
#include <QObject>
#include <QPointer>

#include <functional>

class QNetworkAccessManager;
class QTcpServer;

// The local SOCKS5 transport through which the client's Qt networking has
// its host names resolved by the application resolver: a SOCKS5 server on
// 127.0.0.1 (user name and password authentication, CONNECT only) that
// resolves each requested name with its own AppDnsResolver, connects to the
// answer's addresses itself and relays the bytes. Every connection is served
// by a DnsConnection. Everything runs on the owning thread.
class AppDnsProxy : public QObject {
public:
    // What the connections share with the proxy.
    struct State {
        AppDnsResolver *resolver = nullptr;
        QTcpServer *tcpServer = nullptr;
        // Fresh random values at every start, never shown or logged.
        QByteArray userName;
        QByteArray password;
        qint32 connectionCount = 0;
    };

    static constexpr qint32 kMaxConnections = 128;

    // Installs the proxy settings (or NoProxy) on one network-access manager.
    using ManagerConfigurer = std::function<void(QNetworkAccessManager *)>;

    explicit AppDnsProxy(const AppDnsResolver::Options &resolverOptions, QObject *parent = nullptr);
    ~AppDnsProxy() override;

    AppDnsProxy(const AppDnsProxy &) = delete;
    AppDnsProxy &operator=(const AppDnsProxy &) = delete;

    // The process-wide proxy: created once with the given parent (start-up
    // passes the application object), then made to listen. A failure to
    // listen is logged and not fatal: managers then resolve through the
    // system.
    static AppDnsProxy *startApplicationInstance(QObject *parent,
        const AppDnsResolver::Options &resolverOptions = AppDnsResolver::defaultOptions());
    // Null once the process-wide proxy is gone.
    static AppDnsProxy *applicationInstance();

    // Listens on 127.0.0.1 with a port the system picks; true when listening.
    bool listen();
    bool isListening() const;
    quint16 port() const;
    QString errorString() const;
    AppDnsResolver *resolver() const { return state.resolver; }
    qint32 connectionCount() const { return state.connectionCount; }

    // The SOCKS5 settings that reach this transport.
    QNetworkProxy proxySettings() const;

    // A configurer that installs a DnsProxyFactory holding the settings of
    // this moment, or sets NoProxy when the transport is not listening.
    ManagerConfigurer managerConfigurer() const;
    // The process-wide proxy's configurer, or the NoProxy one without it.
    static ManagerConfigurer applicationManagerConfigurer();
    static void configureManager(QNetworkAccessManager *manager);

    // Forgets the process-wide resolver's cached answers, when there is one.
    static void clearApplicationCache();

private:
    void acceptConnections();

    State state;
    static QPointer<AppDnsProxy> s_applicationInstance;
};
