#pragma once

#include "cppStub.h"

#include <QStringList>

// Stands in for the connection service (`service`). Written in C++ because
// two of its slots begin with a capital letter, which QML does not allow.
// Every property is writable so that tests can set the state; the values the
// real object keeps constant notify through a signal of their own name here.
//
// With `simulating` set it also runs the connection life cycle the pages
// rely on: a selection prepares a route, ToggleConnection starts (connected
// at the next turn of the event loop) or stops, a stop is confirmed inside
// the call and empties the route list, a start without a prepared route
// fails, and a write of tunEnabled is refused as the real one refuses it.
// Configured values beside the results: "routeTags" (the tags a selection
// prepares), "subscriptionIds" (a map of URL to id string for the connected
// subscription), "stopFails" (a stop leaves a clean-up required) and
// "stopDeferred" (a stop is confirmed at the next turn instead).
class ServiceStub : public CppStub {
    Q_OBJECT
    Q_PROPERTY(bool isConnected MEMBER m_isConnected NOTIFY isConnectedChanged)
    Q_PROPERTY(bool isConnecting MEMBER m_isConnecting NOTIFY connectionTransitionChanged)
    Q_PROPERTY(bool isDisconnecting MEMBER m_isDisconnecting NOTIFY connectionTransitionChanged)
    Q_PROPERTY(bool connectionTransitionActive MEMBER m_connectionTransitionActive NOTIFY
            connectionTransitionChanged)
    Q_PROPERTY(bool connectionCleanupRequired MEMBER m_connectionCleanupRequired NOTIFY
            connectionCleanupRequiredChanged)
    Q_PROPERTY(bool isExiting MEMBER m_isExiting NOTIFY applicationExitStateChanged)
    Q_PROPERTY(QStringList proxyTags MEMBER m_proxyTags NOTIFY proxyTagsChanged)
    Q_PROPERTY(QString selectedSubscription MEMBER m_selectedSubscription NOTIFY
            selectedSubscriptionChanged)
    Q_PROPERTY(QString connectedSubscription MEMBER m_connectedSubscription NOTIFY
            connectedSubscriptionChanged)
    Q_PROPERTY(qlonglong connectedSubscriptionId MEMBER m_connectedSubscriptionId NOTIFY
            connectedSubscriptionChanged)
    Q_PROPERTY(QString connectedSubscriptionIdString MEMBER m_connectedSubscriptionIdString NOTIFY
            connectedSubscriptionChanged)
    Q_PROPERTY(QString selectedProxy MEMBER m_selectedProxy NOTIFY selectedProxyChanged)
    Q_PROPERTY(bool autoRoute MEMBER m_autoRoute NOTIFY autoRouteChanged)
    Q_PROPERTY(bool tunEnabled READ tunEnabled WRITE setTunEnabled NOTIFY tunEnabledChanged)
    Q_PROPERTY(bool hasPrivileges MEMBER m_hasPrivileges NOTIFY hasPrivilegesChanged)
    Q_PROPERTY(bool canRequestPrivileges MEMBER m_canRequestPrivileges NOTIFY
            canRequestPrivilegesChanged)
    Q_PROPERTY(QString elevationExplanation MEMBER m_elevationExplanation NOTIFY
            elevationExplanationChanged)
    Q_PROPERTY(QString elevationUnavailableReason MEMBER m_elevationUnavailableReason NOTIFY
            elevationUnavailableReasonChanged)
    Q_PROPERTY(QString privilegeRequestFailure MEMBER m_privilegeRequestFailure NOTIFY
            privilegeRequestFailureChanged)
    Q_PROPERTY(QString systemUserName MEMBER m_systemUserName NOTIFY systemUserNameChanged)
    Q_PROPERTY(bool usesNativeVpnApi MEMBER m_usesNativeVpnApi NOTIFY usesNativeVpnApiChanged)
    Q_PROPERTY(bool requiresPasswordInput MEMBER m_requiresPasswordInput NOTIFY
            requiresPasswordInputChanged)
    Q_PROPERTY(bool isUploadingLogs MEMBER m_isUploadingLogs NOTIFY isUploadingLogsChanged)
    Q_PROPERTY(int localProxyPort MEMBER m_localProxyPort NOTIFY localProxyPortChanged)

public:
    using CppStub::CppStub;

    bool tunEnabled() const { return m_tunEnabled; }
    // Recorded as a call "setTunEnabled"; refused when its configured result
    // is false, and while simulating as the real service refuses it.
    void setTunEnabled(bool enabled);

public slots:
    void ToggleConnection();
    void forceDisconnect(const QString &source);
    void forceDisconnect();
    void LoadSubscription(const QString &subUrl);
    bool selectProxy(const QString &tag);
    bool selectProxyAuto(const QString &tag);
    bool selectSubscription(const QString &name);
    bool selectSubscriptionRoute(const QString &name, const QString &tag, bool asAuto);
    bool requestPrivileges();
    bool requestPrivilegesWithPassword(const QString &password);
    void preparePendingConnection(const QString &subUrl, const QString &tag, bool asAuto);
    void preparePendingConnection(const QString &subUrl, const QString &tag);
    void preparePendingConnection(const QString &subUrl);
    void clearPendingConnection();
    bool resumePendingConnection();
    void moveApplicationToBackground();
    void uploadLogs();
    void recordConnectionFailurePopup(const QString &source, const QString &reasonCode);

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
    // Only here: the real object keeps these values constant.
    void canRequestPrivilegesChanged();
    void elevationExplanationChanged();
    void elevationUnavailableReasonChanged();
    void systemUserNameChanged();
    void usesNativeVpnApiChanged();
    void requiresPasswordInputChanged();

private:
    bool boolResult(const QString &method, const QVariantList &args);
    // The simulated life cycle.
    bool busyForSelection() const;
    bool prepareRoute(const QString &subscription, const QString &tag, bool automatic);
    void stop();
    void finishStart(quint64 attempt);
    void applyDisconnectedState();

    bool m_isConnected = false;
    bool m_isConnecting = false;
    bool m_isDisconnecting = false;
    bool m_connectionTransitionActive = false;
    bool m_connectionCleanupRequired = false;
    bool m_isExiting = false;
    QStringList m_proxyTags;
    QString m_selectedSubscription;
    QString m_connectedSubscription;
    qlonglong m_connectedSubscriptionId = 0;
    QString m_connectedSubscriptionIdString;
    QString m_selectedProxy;
    bool m_autoRoute = false;
    bool m_tunEnabled = true;
    bool m_hasPrivileges = true;
    bool m_canRequestPrivileges = true;
    QString m_elevationExplanation = QStringLiteral(
        "TUN mode requires network administrator privileges to create a virtual network "
        "interface.\n\nThis is a one-time setup. You will be asked to authenticate, and then the "
        "app will have permission to manage VPN connections without further prompts.");
    // Empty: a password can be asked for, as on a system with sudo.
    QString m_elevationUnavailableReason;
    // Empty: the last request failed for no lasting reason, or none ran.
    QString m_privilegeRequestFailure;
    QString m_systemUserName = QStringLiteral("ann");
    bool m_usesNativeVpnApi = false;
    bool m_requiresPasswordInput = true;
    bool m_isUploadingLogs = false;
    int m_localProxyPort = 1080;
    quint64 m_attempt = 0;
};
