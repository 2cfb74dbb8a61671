/*
 * Routes connections to remote host names through one fixed proxy and lets loopback names and
 * address literals connect directly.
 */
#include "dns/dnsProxyFactory.h"

#include <QHostAddress>

DnsProxyFactory::DnsProxyFactory(const QNetworkProxy &proxy) : localProxy(proxy) { }

DnsProxyFactory::~DnsProxyFactory() = default;

bool DnsProxyFactory::bypassesTransport(const QString &host)
{
    // Lower-cased first, so "LocalHost" also bypasses; any text that QHostAddress parses as an
    // address bypasses too.
    const QString name = host.toLower();
    if (name.isEmpty() || name == QLatin1String("localhost")
        || name.endsWith(QLatin1String(".localhost")))
        return true;
    QHostAddress address;
    return address.setAddress(name);
}

QList<QNetworkProxy> DnsProxyFactory::queryProxy(const QNetworkProxyQuery &query)
{
    if (bypassesTransport(query.peerHostName()))
        return {QNetworkProxy(QNetworkProxy::NoProxy)};
    return {localProxy};
}
