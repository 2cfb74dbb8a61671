#pragma once

#include "contextGuard.h"
#include "endpointPool.h"
#include "remoteConfigDocument.h"

#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QStringList>

#include <functional>
#include <optional>

struct NetworkResult;

// The endpoint lists of the client's services. Only the configuration hosts
// are built in; at every start the document at configPath() is fetched from
// one of them, and it names the panel API endpoints and the URLs of the
// version document, the log upload, the plan presentation and the payment
// return. The document is never stored; only each pool's pin survives a
// restart.
//
// Requests that find their pool empty wait through whenReady(). At most one
// fetch runs at a time; every refresh() and whenReady() during a fetch joins
// it. Everything runs on the main thread.
class RemoteConfig : public QObject {
    Q_OBJECT

public:
    // The process-wide object, made on first use and kept until exit.
    static RemoteConfig *instance();

    // The process uses instance(); a separate object serves tests.
    explicit RemoteConfig(QObject *parent = nullptr);

    // Starts a fetch unless one is running.
    void refresh();

    // Runs `function` now when a document has been applied, or when the last
    // fetch began less than 30 s ago and has ended (successfully or not);
    // otherwise runs it when the fetch it starts or joins ends, whatever the
    // outcome. Not run once `context` (when given) is destroyed.
    void whenReady(QObject *context, std::function<void()> function);

    // parseRemoteConfigDocument(), under the name its callers know.
    static std::optional<RemoteConfigDocument> parse(const QByteArray &body);

    QString configPath() const { return m_configPath; }
    EndpointPool &configDomains() { return m_configDomains; }
    EndpointPool &apiDomains() { return m_apiDomains; }
    EndpointPool &versionUrls() { return m_versionUrls; }
    EndpointPool &logUploadUrls() { return m_logUploadUrls; }
    EndpointPool &subplanUrls() { return m_subplanUrls; }
    QStringList paymentReturnUrls() const { return m_paymentReturnUrls; }
    // Started when a fetch begins; invalid before the first.
    const QElapsedTimer &lastFetch() const { return m_lastFetch; }

signals:
    // An applied document changed the plan presentation URL list.
    void subplanUrlsChanged();

private:
    struct ReadyCallback {
        ContextGuard context;
        std::function<void()> function;
    };

    void apply(const NetworkResult &result);
    void finishRefresh();

    QString m_configPath;
    EndpointPool m_configDomains;
    EndpointPool m_apiDomains;
    EndpointPool m_versionUrls;
    EndpointPool m_logUploadUrls;
    EndpointPool m_subplanUrls;
    QStringList m_paymentReturnUrls;
    QList<ReadyCallback> m_waiters;
    QElapsedTimer m_lastFetch;
    bool m_applied = false;
    bool m_refreshing = false;
};
