#include "dns/appDnsQmlFactory.h"

#include "logger/logStream.h"

#include <QCoreApplication>
#include <QDir>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTimer>

namespace {

// The answer to a request the interface may not make: it fails with
// "content access denied" once the caller has had a chance to connect.
class RefusedReply : public QNetworkReply {
public:
    RefusedReply(QNetworkAccessManager::Operation operation, const QNetworkRequest &request,
        QObject *parent)
        : QNetworkReply(parent)
    {
        setRequest(request);
        setUrl(request.url());
        setOperation(operation);
        // Opened first: opening clears the error text.
        open(ReadOnly | Unbuffered);
        setError(ContentAccessDenied, QStringLiteral("The interface loads nothing from the web"));
        setFinished(true);
        QTimer::singleShot(0, this, [this] {
            emit errorOccurred(ContentAccessDenied);
            emit finished();
        });
    }

    void abort() override { }

protected:
    qint64 readData(char *, qint64) override { return -1; }
};

// A file the client brought along: one under the folder of its executable.
// Anything else on disk (the user's files, the system's) is not the
// interface's to read.
bool isOwnFile(const QUrl &url)
{
    if (!url.isLocalFile())
        return false;
    const QString ownFolder = QDir::cleanPath(QCoreApplication::applicationDirPath());
    const QString path = QDir::cleanPath(url.toLocalFile());
    return !ownFolder.isEmpty() && path.startsWith(ownFolder + QLatin1Char('/'));
}

// Everything the interface shows comes with the client (qrc:, data:, its own
// files, image providers); what the provider sends arrives through the back
// end. So the engine itself reaches no server by any scheme (http, https,
// the preconnect-http and preconnect-https that only open a connection, or
// any other): rich text or an image source that names one fetches nothing,
// outside the user's choice and outside the VPN.
class LocalOnlyAccessManager : public QNetworkAccessManager {
public:
    using QNetworkAccessManager::QNetworkAccessManager;

protected:
    QNetworkReply *createRequest(
        Operation operation, const QNetworkRequest &request, QIODevice *outgoingData) override
    {
        const QUrl url = request.url();
        const QString scheme = url.scheme().toLower();
        if (scheme == QLatin1String("qrc") || scheme == QLatin1String("data") || isOwnFile(url))
            return QNetworkAccessManager::createRequest(operation, request, outgoingData);
        Logger() << "[QmlNetwork]: Refused a " << scheme << " request of the interface to "
                 << url.host();
        return new RefusedReply(operation, request, this);
    }
};

} // namespace

AppDnsQmlFactory::AppDnsQmlFactory(AppDnsProxy::ManagerConfigurer managerConfigurer)
    : configurer(std::move(managerConfigurer))
{
}

AppDnsQmlFactory::~AppDnsQmlFactory() = default;

QNetworkAccessManager *AppDnsQmlFactory::create(QObject *parent)
{
    auto *manager = new LocalOnlyAccessManager(parent);
    if (configurer)
        configurer(manager);
    return manager;
}
