#pragma once

#include "nativeCore.h"
#include "version/updateConnection.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

// The connection life cycle of the client: prepares a sing-box configuration
// for the selected subscription and route, has the proxy core started in its
// own process (korvanta-core, through CoreConnection), waits until the core
// runs and has taken the route through its Clash API, stops it with retries,
// and ends a connection whose subscription may no longer be used. Published
// to QML as `service`; one per process, a child of the application object.
// Everything runs on the main thread.
//
// The state lives in flags rather than one enumeration, because a route
// selection waits in a nested event loop and a stop may complete inside it:
// every step that may run after such a wait, or after a timer, compares the
// generation it started in before it changes anything.
class service : public QObject, public UpdateConnection {
    Q_OBJECT
    Q_PROPERTY(bool isConnected READ isConnected NOTIFY isConnectedChanged)
    Q_PROPERTY(bool isConnecting READ isConnecting NOTIFY connectionTransitionChanged)
    Q_PROPERTY(bool isDisconnecting READ isDisconnecting NOTIFY connectionTransitionChanged)
    Q_PROPERTY(bool connectionTransitionActive READ connectionTransitionActive NOTIFY
            connectionTransitionChanged)
    Q_PROPERTY(bool connectionCleanupRequired READ connectionCleanupRequired NOTIFY
            connectionCleanupRequiredChanged)
    Q_PROPERTY(bool isExiting READ isExiting NOTIFY applicationExitStateChanged)
    Q_PROPERTY(QStringList proxyTags READ proxyTags NOTIFY proxyTagsChanged)
    Q_PROPERTY(
        QString selectedSubscription READ selectedSubscription NOTIFY selectedSubscriptionChanged)
    Q_PROPERTY(QString connectedSubscription READ connectedSubscription NOTIFY
            connectedSubscriptionChanged)
    Q_PROPERTY(qint64 connectedSubscriptionId READ connectedSubscriptionId NOTIFY
            connectedSubscriptionChanged)
    Q_PROPERTY(QString connectedSubscriptionIdString READ connectedSubscriptionIdString NOTIFY
            connectedSubscriptionChanged)
    Q_PROPERTY(QString selectedProxy READ selectedProxy NOTIFY selectedProxyChanged)
    Q_PROPERTY(bool autoRoute READ autoRoute NOTIFY autoRouteChanged)
    Q_PROPERTY(bool tunEnabled READ tunEnabled WRITE setTunEnabled NOTIFY tunEnabledChanged)
    Q_PROPERTY(bool hasPrivileges READ hasPrivileges NOTIFY hasPrivilegesChanged)
    Q_PROPERTY(bool canRequestPrivileges READ canRequestPrivileges CONSTANT)
    Q_PROPERTY(QString elevationExplanation READ elevationExplanation CONSTANT)
    Q_PROPERTY(QString elevationUnavailableReason READ elevationUnavailableReason CONSTANT)
    Q_PROPERTY(QString privilegeRequestFailure READ privilegeRequestFailure NOTIFY
            privilegeRequestFailureChanged)
    Q_PROPERTY(QString systemUserName READ systemUserName CONSTANT)
    Q_PROPERTY(bool usesNativeVpnApi READ usesNativeVpnApi CONSTANT)
    Q_PROPERTY(bool requiresPasswordInput READ requiresPasswordInput CONSTANT)
    Q_PROPERTY(bool isUploadingLogs READ isUploadingLogs NOTIFY isUploadingLogsChanged)
    Q_PROPERTY(int localProxyPort READ localProxyPort NOTIFY localProxyPortChanged)

public:
    enum class ConnectionDiagnosticDetail { Basic = 0, Full = 1 };

    explicit service(QObject *parent = nullptr);
    ~service() override;

    bool isConnected() const override { return m_connected; }
    bool isConnecting() const override
    {
        return (m_connecting || m_elevationPending) && !m_disconnecting;
    }
    bool isDisconnecting() const override { return m_disconnecting; }
    bool connectionTransitionActive() const
    {
        return m_connecting || m_disconnecting || m_elevationPending || m_exiting;
    }
    bool connectionCleanupRequired() const override { return m_cleanupRequired; }
    bool isExiting() const override { return m_exiting; }
    QStringList proxyTags() const { return m_proxyTags; }
    QString selectedSubscription() const { return m_selectedSubscription; }
    QString connectedSubscription() const { return m_connectedSubscription; }
    qint64 connectedSubscriptionId() const { return m_connectedSubscriptionId; }
    QString connectedSubscriptionIdString() const;
    QString selectedProxy() const { return m_selectedProxy; }
    bool autoRoute() const { return m_autoRoute; }
    bool tunEnabled() const { return m_tunEnabled; }
    bool hasPrivileges() const;
    bool canRequestPrivileges() const;
    QString elevationExplanation() const;
    // Why no administrator password can be asked for, naming what must be
    // mended first: the reason code "client_not_installed" for a copy of the
    // client that the capabilities may not go to (not installed where only
    // root can change it: installing a tool would not help it), else
    // "<tool>_not_installed" for the first missing tool the password needs
    // (sudo, setcap), or empty when it can be. Looked up at every read, like
    // canRequestPrivileges.
    QString elevationUnavailableReason() const;
    // Why the last privilege request failed, when no other password could
    // mend it: one of the codes of elevationUnavailableReason, found only
    // once the request ran, or "sudo_not_permitted" when sudo took the
    // password but will not let this account run setcap. Empty after a
    // request that succeeded or failed otherwise (a wrong password, say).
    QString privilegeRequestFailure() const { return m_privilegeRequestFailure; }
    // The login name of the user the client runs for, which the
    // administrator gives sudo.
    QString systemUserName() const;
    bool usesNativeVpnApi() const { return false; }
    bool requiresPasswordInput() const { return true; }
    bool isUploadingLogs() const { return m_uploadingLogs; }
    int localProxyPort() const { return m_mixedPort; }

    // The self-updater marks the time it installs an update: meanwhile no
    // connection, privilege request or pending connection is taken on.
    void setUpdateInstalling(bool installing) override { m_updateInstalling = installing; }
    void subscribeUpdateEvents(QObject *receiver, Events events) override
    {
        connectUpdateEvents(this, receiver, std::move(events));
    }
    bool updateInstalling() const { return m_updateInstalling; }

    // The Clash API address ("127.0.0.1:<port>") of the current or next core.
    QString controller() const { return m_controller; }

    // TUN mode for the next start; changed only while idle (serviceTun.cpp).
    void setTunEnabled(bool enabled);

    // Holds the application's quit back until the connection is down
    // (serviceExit.cpp).
    bool eventFilter(QObject *watched, QEvent *event) override;

signals:
    void isUploadingLogsChanged();
    void logUploadSucceeded();
    void logUploadFailed(const QString &reason, int retryAfterSeconds);
    void isConnectedChanged();
    void connectionTransitionChanged();
    void connectionCleanupRequiredChanged();
    void applicationExitStateChanged();
    void applicationExitBlocked();
    void proxyTagsChanged();
    void selectedSubscriptionChanged();
    void connectedSubscriptionChanged();
    void selectedProxyChanged();
    void autoRouteChanged();
    void tunEnabledChanged();
    void hasPrivilegesChanged();
    void privilegeRequestFailureChanged();
    void localProxyPortChanged();
    void pendingConnectionResumeStarted(const QString &subscriptionUrl);
    void connectionFailed(const QString &error);

public slots:
    void ToggleConnection();
    void forceDisconnect(const QString &source) override;
    void forceDisconnect();
    void LoadSubscription(const QString &subUrl);
    bool selectProxy(const QString &tag);
    bool selectProxyAuto(const QString &tag);
    bool selectSubscription(const QString &name);
    bool selectSubscriptionRoute(const QString &name, const QString &tag, bool asAuto);
    void moveApplicationToBackground();
    void recordConnectionFailurePopup(const QString &source, const QString &reasonCode);
    void uploadLogs();
    bool requestPrivileges();
    bool requestPrivilegesWithPassword(const QString &password);
    void preparePendingConnection(
        const QString &subUrl, const QString &tag = QString(), bool asAuto = false);
    void clearPendingConnection();
    bool resumePendingConnection();

private:
    class ReadinessPoll;

    // Held-back exit (serviceExit.cpp).
    void installExitHoldBack();
    bool isIdleForExit() const;
    void scheduleExitFinalization();
    void finalizeApplicationExit();
    // Refusals shared by both privilege requests.
    bool isBusyForPrivileges() const;
    bool refusesUninstalledClient(const char *logPrefix);
    // Runs a privilege request with the service marked as busy with it.
    bool runElevationRequest(const std::function<bool()> &request);
    void setElevationPending(bool pending);
    void setPrivilegeRequestFailure(const QString &failure);

    // Start (connect button to the native start).
    void toggleConnectionDesktop();
    bool beginConnectionAttempt(qint64 subscriptionId);
    void chooseCorePorts();
    // The prepared configuration written out and taken out of memory; empty,
    // with `tooLarge` set to the failure, when the core process would not
    // take it whole.
    QByteArray takeCurrentConfig(QString *tooLarge);
    QString callNativeStart(const QByteArray &configJson);
    // Starts the core; chooses the ports again and retries a few times when
    // another program took one of them meanwhile (servicePorts.cpp). The
    // start's error, or the failure that ended the last retry.
    QString startCoreOnFreePorts(QByteArray configJson);
    bool prepareCurrentConfig(const QString &tag);
    void applyConnectedState();

    // Readiness.
    void chooseDefaultOutboundAfterConnect(quint64 startGeneration);
    void completeConnectionStartup(bool automatic);

    // Stop.
    void attemptNativeStop(quint64 stopGeneration, int attempt);
    // Asks the core to stop and confirms it by its lifecycle: empty when the
    // core is down, else why it is not known to be.
    QString stopNativeCore();
    void scheduleDisconnectRetry(quint64 stopGeneration, int retry, const QString &reason);
    void finishFailedDisconnect(quint64 stopGeneration, const QString &reason);
    void applyDisconnectedState();
    void endTransition();
    void finishDeferredTransitionReset(bool outerSelectorPending);

    // Failures and validity.
    void failActiveConnection(const QString &reason);
    // The core process ended: a connection in progress or up ends at once.
    void handleCoreProcessEnded();
    // A core process to start the next connection with: the one running, or
    // in local-proxy mode a new one after the last ended. False (and the
    // attempt failed) when there is none.
    bool ensureCoreProcess();
    void handleConnectionValidationSnapshotUpdated();
    // Ends a connection whose core has stopped by itself; true when it did.
    bool endConnectionOfStoppedCore();
    void handleLoginStateChanged();
    void logConnectionFailureSignal(const QString &error);

    // Route selection.
    bool pushProxySelection(const QString &tag, bool startupVerification, int timeoutMs);
    bool runSelectionGuard(const QString &tag);
    bool applyProxyChoice(const char *operation, const QString &tag, bool automatic);
    QString currentSubscription() const;
    bool isBusyForSelection() const;

    // Subscription and route in use.
    bool selectSubscriptionImpl(const QString &name, const QString &tag, bool asAuto);
    QString connectionGateReason() const;
    void clearPreparedRoute();
    void resetRouteSelection();
    bool isTierGroupTag(const QString &tag) const;

    // Diagnostics.
    void logConnectionEvent(const QString &event, QJsonObject fields,
        ConnectionDiagnosticDetail detail = ConnectionDiagnosticDetail::Basic) const;
    void recordAttemptStarted(const QString &source);
    void recordAttemptFinished(const QString &outcome, const QString &reason);
    bool reportOperationRejected(
        const QString &operation, const QString &reasonCode, QJsonObject details = {}) const;

    bool m_connected = false;
    bool m_updateInstalling = false;
    bool m_tunEnabled = false;
    bool m_autoRoute = false;
    bool m_uploadingLogs = false;
    QJsonObject m_currentConfig;
    QString m_selectedSubscription;
    QString m_connectedSubscription;
    qint64 m_connectedSubscriptionId = 0;
    QString m_preparedSubscription;
    qint64 m_preparedSubscriptionId = 0;
    QString m_preparedOutbound;
    bool m_preparedAuto = false;
    quint64 m_generation = 0;
    quint64 m_disconnectGeneration = 0;
    bool m_routePrepared = false;
    bool m_connecting = false;
    bool m_disconnecting = false;
    bool m_disconnectRetryScheduled = false;
    bool m_cleanupRequired = false;
    bool m_coreStartIssued = false;
    bool m_coreStopConfirmed = false;
    bool m_selectorPending = false;
    bool m_transitionResetDeferred = false;
    bool m_elevationPending = false;
    QString m_privilegeRequestFailure;
    bool m_exiting = false;
    bool m_exitReady = false;
    bool m_exitFinalizationQueued = false;
    // What the core last said of its lifecycle, for the connection events.
    mutable NativeStatusMemo m_nativeStatus;
    QElapsedTimer m_attemptTimer;
    QJsonObject m_attemptRecord;
    QJsonObject m_lastSelectorResult;
    QStringList m_attemptLogFiles;
    bool m_startupActive = false;
    QJsonArray m_outbounds;
    QStringList m_proxyTags;
    QString m_controller;
    QString m_clashSecret;
    int m_mixedPort = 1080;
    QString m_selectorTag;
    QString m_selectedProxy;
    QString m_configuredDefault;
};

// Forgets the connection stored for an elevated restart: removes the
// pending-connection keys (and the older "pendingConnectSubscription") from
// the settings group "Service" and writes the file at once.
void clearPendingConnectionSettings();

// Deletes the configuration files that earlier versions kept in the
// application data directory; true when none of them is left.
bool removeLegacyConfigurationFiles();

// Deletes the core's cache database ("cache.db" with its "-shm" and "-wal"
// companions) from `directory`; true when none of them is left. An empty
// directory holds none of them.
bool removeSingBoxCacheFilesIn(const QString &directory);
