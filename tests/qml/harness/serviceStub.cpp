#include "serviceStub.h"

bool ServiceStub::boolResult(const QString &method, const QVariantList &args)
{
    return called(method, args, true).toBool();
}

void ServiceStub::ToggleConnection()
{
    called(QStringLiteral("ToggleConnection"), {});
}

void ServiceStub::forceDisconnect(const QString &source)
{
    called(QStringLiteral("forceDisconnect"), {source});
}

void ServiceStub::forceDisconnect()
{
    forceDisconnect(QStringLiteral("unspecified"));
}

void ServiceStub::LoadSubscription(const QString &subUrl)
{
    called(QStringLiteral("LoadSubscription"), {subUrl});
}

bool ServiceStub::selectProxy(const QString &tag)
{
    return boolResult(QStringLiteral("selectProxy"), {tag});
}

bool ServiceStub::selectProxyAuto(const QString &tag)
{
    return boolResult(QStringLiteral("selectProxyAuto"), {tag});
}

bool ServiceStub::selectSubscription(const QString &name)
{
    return boolResult(QStringLiteral("selectSubscription"), {name});
}

bool ServiceStub::selectSubscriptionRoute(const QString &name, const QString &tag, bool asAuto)
{
    return boolResult(QStringLiteral("selectSubscriptionRoute"), {name, tag, asAuto});
}

bool ServiceStub::requestPrivileges()
{
    return boolResult(QStringLiteral("requestPrivileges"), {});
}

bool ServiceStub::requestPrivilegesWithPassword(const QString &password)
{
    return boolResult(QStringLiteral("requestPrivilegesWithPassword"), {password});
}

void ServiceStub::preparePendingConnection(const QString &subUrl, const QString &tag, bool asAuto)
{
    called(QStringLiteral("preparePendingConnection"), {subUrl, tag, asAuto});
}

void ServiceStub::preparePendingConnection(const QString &subUrl, const QString &tag)
{
    preparePendingConnection(subUrl, tag, false);
}

void ServiceStub::preparePendingConnection(const QString &subUrl)
{
    preparePendingConnection(subUrl, QString(), false);
}

void ServiceStub::clearPendingConnection()
{
    called(QStringLiteral("clearPendingConnection"), {});
}

bool ServiceStub::resumePendingConnection()
{
    return boolResult(QStringLiteral("resumePendingConnection"), {});
}

void ServiceStub::moveApplicationToBackground()
{
    called(QStringLiteral("moveApplicationToBackground"), {});
}

void ServiceStub::uploadLogs()
{
    called(QStringLiteral("uploadLogs"), {});
}

void ServiceStub::recordConnectionFailurePopup(const QString &source, const QString &reasonCode)
{
    called(QStringLiteral("recordConnectionFailurePopup"), {source, reasonCode});
}
