#include "dns/appDnsQmlFactory.h"

#include <QNetworkAccessManager>

AppDnsQmlFactory::AppDnsQmlFactory(AppDnsProxy::ManagerConfigurer managerConfigurer)
    : configurer(std::move(managerConfigurer))
{
}

AppDnsQmlFactory::~AppDnsQmlFactory() = default;

QNetworkAccessManager *AppDnsQmlFactory::create(QObject *parent)
{
    auto *manager = new QNetworkAccessManager(parent);
    if (configurer)
        configurer(manager);
    return manager;
}
