/*
 * Runs the process-wide SOCKS5 transport. The constructor puts a resolver, a local TCP server and
 * random credentials into the shared State, and acceptConnections hands each accepted socket to a
 * DnsConnection parented to the server, counting live connections through their destroyed signal.
 * Network-access managers reach the transport through a configurer that installs a DnsProxyFactory
 * with the current proxySettings, or NoProxy when nothing is listening. The static members find
 * the single instance through a guarded pointer, so they fall back to NoProxy once it is
 * destroyed.
 */
#include "dns/appDnsProxy.h"

#include "dns/dnsConnection.h"
#include "dns/dnsProxyFactory.h"

#include <QNetworkAccessManager>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUuid>

// A guarded pointer: it turns null when the instance is destroyed, so applicationInstance() and
// the static configurers never reach a deleted proxy.
QPointer<AppDnsProxy> AppDnsProxy::s_applicationInstance;

namespace {

// 32 lower-case hexadecimal digits of a fresh random UUID.
QByteArray randomCredential()
{
    return QUuid::createUuid().toByteArray(QUuid::Id128);
}

void setNoProxy(QNetworkAccessManager *manager)
{
    if (manager)
        manager->setProxy(QNetworkProxy(QNetworkProxy::NoProxy));
}

} // namespace

AppDnsProxy::AppDnsProxy(const AppDnsResolver::Options &resolverOptions, QObject *parent)
    : QObject(parent)
{
    state.resolver = new AppDnsResolver(resolverOptions, this);
    state.tcpServer = new QTcpServer(this);
    // Each DnsConnection copies these when it starts and compares the client's credentials against
    // them.
    state.userName = randomCredential();
    state.password = randomCredential();
    state.connectionCount = 0;
    connect(state.tcpServer, &QTcpServer::newConnection, this, [this] { acceptConnections(); });
}

AppDnsProxy::~AppDnsProxy()
{
    // The count must not be touched while the server takes its connections
    // down, and the resolver must outlive them.
    disconnect(state.tcpServer, nullptr, this, nullptr);
    // Connections are direct children of the server, and their destroyed handlers use the server
    // as context. Cutting those handlers here keeps the server's deletion below from decrementing
    // the count.
    const QList<DnsConnection *> connections =
        state.tcpServer->findChildren<DnsConnection *>(Qt::FindDirectChildrenOnly);
    for (DnsConnection *connection : connections)
        disconnect(connection, nullptr, state.tcpServer, nullptr);
    // The credential bytes are overwritten before the arrays are released.
    state.userName.fill('\0');
    state.password.fill('\0');
    state.userName.clear();
    state.password.clear();
    delete state.tcpServer;
    state.tcpServer = nullptr;
    delete state.resolver;
    state.resolver = nullptr;
}

AppDnsProxy *AppDnsProxy::startApplicationInstance(
    QObject *parent, const AppDnsResolver::Options &resolverOptions)
{
    // A proxy is created only on the first call, or after the previous one was destroyed. Later
    // calls ignore parent and resolverOptions and only make sure the proxy is listening.
    if (!s_applicationInstance)
        s_applicationInstance = new AppDnsProxy(resolverOptions, parent);
    AppDnsProxy *proxy = s_applicationInstance.data();
    if (proxy->isListening() || proxy->listen()) {
        qInfo("[Network][DNS]: app resolver initialized (primary/secondary IPv4 and IPv6)");
    } else {
        qWarning().noquote()
            << "[Network][DNS]: local transport unavailable; using system resolver:"
            << (u'"' + proxy->errorString() + u'"');
    }
    return proxy;
}

AppDnsProxy *AppDnsProxy::applicationInstance()
{
    return s_applicationInstance.data();
}

bool AppDnsProxy::listen()
{
    if (state.tcpServer->isListening())
        return true;
    // The transport's own socket must never go through a proxy.
    state.tcpServer->setProxy(QNetworkProxy(QNetworkProxy::NoProxy));
    // Port 0 lets the system choose a free port; port() reports the chosen one, and 0 while not
    // listening.
    return state.tcpServer->listen(QHostAddress::LocalHost, 0);
}

bool AppDnsProxy::isListening() const
{
    return state.tcpServer && state.tcpServer->isListening();
}

quint16 AppDnsProxy::port() const
{
    return isListening() ? state.tcpServer->serverPort() : 0;
}

QString AppDnsProxy::errorString() const
{
    return state.tcpServer ? state.tcpServer->errorString() : QString();
}

void AppDnsProxy::acceptConnections()
{
    while (state.tcpServer->hasPendingConnections()) {
        QTcpSocket *socket = state.tcpServer->nextPendingConnection();
        if (!socket)
            break;
        // Beyond kMaxConnections the socket is dropped at once, and the loop keeps draining so
        // that no pending connection is left waiting.
        if (state.connectionCount >= kMaxConnections) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        ++state.connectionCount;
        // The connection keeps a pointer to state, which outlives it because the destructor
        // deletes the server, the connection's parent, before this object's members go.
        auto *connection = new DnsConnection(socket, &state, state.tcpServer);
        connect(
            connection, &QObject::destroyed, state.tcpServer, [this] { --state.connectionCount; });
    }
}

QNetworkProxy AppDnsProxy::proxySettings() const
{
    // Built from port(), so while nothing is listening this carries port 0; managerConfigurer()
    // never hands that out.
    QNetworkProxy proxy(QNetworkProxy::Socks5Proxy, QStringLiteral("127.0.0.1"), port(),
        QString::fromLatin1(state.userName), QString::fromLatin1(state.password));
    // With the host-name lookup capability Qt hands the name itself to the
    // transport instead of resolving it first.
    proxy.setCapabilities(
        QNetworkProxy::TunnelingCapability | QNetworkProxy::HostNameLookupCapability);
    return proxy;
}

AppDnsProxy::ManagerConfigurer AppDnsProxy::managerConfigurer() const
{
    if (!isListening())
        return setNoProxy;
    const QNetworkProxy settings = proxySettings();
    // The lambda holds a copy of the settings, so managers configured later keep the port of this
    // moment.
    return [settings](QNetworkAccessManager *manager) {
        if (manager)
            manager->setProxyFactory(new DnsProxyFactory(settings));
    };
}

AppDnsProxy::ManagerConfigurer AppDnsProxy::applicationManagerConfigurer()
{
    if (AppDnsProxy *proxy = applicationInstance())
        return proxy->managerConfigurer();
    return setNoProxy;
}

void AppDnsProxy::configureManager(QNetworkAccessManager *manager)
{
    applicationManagerConfigurer()(manager);
}

void AppDnsProxy::clearApplicationCache()
{
    if (AppDnsProxy *proxy = applicationInstance(); proxy && proxy->state.resolver)
        proxy->state.resolver->clearCache();
}
