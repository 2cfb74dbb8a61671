#pragma once

#include "dns/appDnsProxy.h"

#include <QQmlNetworkAccessManagerFactory>

// Gives every network-access manager the QML engine creates the proxy
// settings of the local DNS transport, as they were when the factory was
// made. The engine may call create() from its own threads; the configurer
// only copies settings captured earlier.
class AppDnsQmlFactory : public QQmlNetworkAccessManagerFactory {
public:
    explicit AppDnsQmlFactory(AppDnsProxy::ManagerConfigurer configurer);
    ~AppDnsQmlFactory() override;

    QNetworkAccessManager *create(QObject *parent) override;

private:
    AppDnsProxy::ManagerConfigurer configurer;
};
