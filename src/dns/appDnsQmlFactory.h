#pragma once

#include "dns/appDnsProxy.h"

#include <QQmlNetworkAccessManagerFactory>

// Makes the network-access managers of the QML engine: they refuse every
// request but those for qrc: and data: addresses and the client's own files
// (the interface loads nothing from anywhere else itself), and carry the proxy settings of the local DNS transport, as they were when
// the factory was made, for whatever else they reach. The engine may call
// create() from its own threads; the configurer only copies settings
// captured earlier.
class AppDnsQmlFactory : public QQmlNetworkAccessManagerFactory {
public:
    explicit AppDnsQmlFactory(AppDnsProxy::ManagerConfigurer configurer);
    ~AppDnsQmlFactory() override;

    QNetworkAccessManager *create(QObject *parent) override;

private:
    AppDnsProxy::ManagerConfigurer configurer;
};
