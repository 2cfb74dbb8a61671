#pragma once

#include <QNetworkProxy>
#include <QNetworkProxyFactory>

// Sends every remote host name to the local SOCKS5 transport, so that it is
// resolved by the application resolver; loopback names and address literals
// go direct. Owned by the network-access manager it is installed on.
class DnsProxyFactory : public QNetworkProxyFactory {
public:
    explicit DnsProxyFactory(const QNetworkProxy &localProxy);
    ~DnsProxyFactory() override;

    QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery &query) override;

    // Whether a host goes without the transport.
    static bool bypassesTransport(const QString &host);

private:
    QNetworkProxy localProxy;
};
