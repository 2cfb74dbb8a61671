#pragma once

#include "backend/subscriptionRecords.h"

#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantList>
#include <QVariantMap>

#include <memory>
#include <vector>

class AuthHandler;
class SubscriptionPresentation;
class QSettings;
struct NetworkResult;

// The subscription URL of a token: the panel's "/api/subscribe" with the
// single query item token; empty for an empty token. Its text form is the
// identity of a subscription throughout the client.
QUrl subscriptionUrlWithToken(const QString &token);

// Mode 1 keeps the tags that say FREE (any case), modes 2 and 3 the others;
// any other mode keeps nothing.
QStringList filterTagsByTier(const QStringList &tags, int mode);

// "SVIP", or "SVIP" followed by white space, punctuation or a Han character.
bool isSvipPlanName(const QString &planName);

// Remembered route choices: "[[auto]]", "[[cluster]]" and a route-group key,
// or (written by earlier versions) a node tag. Gives the canonical value, or
// empty when the text is rejected.
QString normalizeSelection(const QString &text);
// One element, uniformly at random; empty for an empty list.
QString randomElement(const QStringList &list);
// The tags of one route group (or of every tier of a plain cluster name).
QStringList filterTagsByCluster(const QStringList &tags, const QString &clusterKey);
// A random VIP tag, or a random tag when there is none.
QString randomTagPreferringVip(const QStringList &tags);
// The positive account id in canonical decimal, else empty.
QString accountIdFromUserId(const QString &userId);

// Issue codes that forbid or end a connection; the interface shows them as
// "<code>_title" and "<code>_message".
namespace SubscriptionIssue {
inline const QString unavailable = QStringLiteral("subscription_unavailable");
inline const QString verifyFailed = QStringLiteral("subscription_verify_failed");
inline const QString expired = QStringLiteral("subscription_expired");
inline const QString noRemainingTraffic = QStringLiteral("no_remaining_traffic");
} // namespace SubscriptionIssue

// The subscriptions of the signed-in account: the list shown to the user
// (each with its downloaded configuration in SubscriptionHandler), the
// connection validation snapshot (the last complete list the panel gave),
// the routes each subscription may use, the remembered route choice per
// account and subscription, and the free-plan claim.
//
// Fetches run as batches numbered by a generation: a reset (any session
// change) or a newer foreground batch makes every step of an older one do
// nothing. Signals run other code at once, so every step checks its batch
// again after each emission. Main thread only.
class SubscribeHandler : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY isLoadingChanged)
    Q_PROPERTY(int subscriptionCount READ subscriptionCount NOTIFY subscriptionsChanged)
    Q_PROPERTY(bool hasFetchedNodes READ hasFetchedNodes NOTIFY subscriptionsChanged)
    Q_PROPERTY(QString currentTier READ currentTier NOTIFY subscriptionsChanged)
    Q_PROPERTY(bool currentTierIsFree READ currentTierIsFree NOTIFY subscriptionsChanged)
    Q_PROPERTY(int rememberedSelectionRevision READ rememberedSelectionRevision NOTIFY
            rememberedSelectionChanged)

public:
    // Made on first use; lives until the process ends.
    static SubscribeHandler *instance();
    ~SubscribeHandler() override;

    bool isLoading() const { return m_isLoading; }
    int subscriptionCount() const { return int(m_displayableSubscriptions.size()); }
    bool hasFetchedNodes() const { return m_hasFetchedNodes; }
    QString currentTier() const;
    bool currentTierIsFree() const;
    int rememberedSelectionRevision() const { return m_rememberedSelectionRevision; }

    const std::vector<API::UserSubscribeItem> &displayableSubscriptions() const
    {
        return m_displayableSubscriptions;
    }
    bool connectionValidationSnapshotLoaded() const { return m_connectionValidationSnapshotLoaded; }
    const std::vector<API::UserSubscribeItem> &connectionValidationSnapshot() const
    {
        return m_connectionValidationSnapshot;
    }

    // Identity and tier of a subscription.
    QString subscriptionUrlAt(int index) const;
    QString tierForSubscriptionUrl(const QString &subscriptionUrl) const;
    qint64 subscriptionIdForUrl(const QString &subscriptionUrl) const;

    // The routes a subscription may use: picked by hand, chosen
    // automatically, and chosen automatically among the routes of the
    // running configuration.
    QStringList selectableTagsForSubscription(
        const QString &subscriptionUrl, const QStringList &tags) const;
    QStringList autoRouteTagsForSubscription(
        const QString &subscriptionUrl, const QStringList &tags) const;
    QStringList routeTagsForSubscription(
        const QString &subscriptionUrl, const QStringList &availableTags) const;

    // Remembered route choices.
    QString selectionSettingsKey(const QString &subscriptionUrl) const;
    void rememberSelection(const QString &subscriptionUrl, const QString &value);
    void rememberAutoSelection(const QString &subscriptionUrl);
    void rememberTagSelection(const QString &subscriptionUrl, const QString &tag);
    QString rememberedSelection(const QString &subscriptionUrl) const;
    // The route to use among `tags`: a selectable tag of the remembered
    // choice, or (with *automatic set) an automatic tag; empty when none.
    QString resolveRememberedSelection(
        const QString &subscriptionUrl, const QStringList &tags, bool *automatic = nullptr) const;

    void resetSubscriptions();
    void handleAccountChanged();
    void indexSubscriptions(const std::vector<API::UserSubscribeItem> &items);
    void clearSelectionMigration();

public slots:
    bool fetchNodes();
    bool refreshNodesInBackground();
    bool ensureNodesLoaded();
    bool claimFreeSubscription();

public:
    Q_INVOKABLE QVariantMap getSubscription(int index) const;
    Q_INVOKABLE QString subscriptionTier(int index) const;
    Q_INVOKABLE bool subscriptionTierIsFree(int index) const;
    Q_INVOKABLE QVariantMap routeGroupForTag(const QString &tag) const;
    Q_INVOKABLE QVariantList getNodes(int subscriptionIndex) const;
    Q_INVOKABLE QVariantList getNodesForAvailableTags(
        int subscriptionIndex, const QStringList &availableTags) const;
    Q_INVOKABLE QString clusterForTag(int subscriptionIndex, const QString &tag) const;
    Q_INVOKABLE QString randomTagForCluster(int subscriptionIndex, const QString &cluster) const;
    Q_INVOKABLE QString randomAvailableTagForCluster(
        int subscriptionIndex, const QString &cluster, const QStringList &availableTags) const;
    Q_INVOKABLE QString randomTagForSubscription(int subscriptionIndex) const;
    Q_INVOKABLE QString randomAvailableTagForSubscription(
        int subscriptionIndex, const QStringList &availableTags) const;
    Q_INVOKABLE bool hasAvailableRouteForSubscription(int subscriptionIndex) const;
    Q_INVOKABLE bool isSubscriptionUsableForConnection(const QString &subscriptionUrl) const;
    Q_INVOKABLE QString connectionUsabilityIssueForSubscription(
        const QString &subscriptionUrl, qlonglong subscriptionId) const;
    Q_INVOKABLE QString connectionUsabilityIssueForSubscription(
        const QString &subscriptionUrl) const;
    Q_INVOKABLE QString connectionUsabilityIssueForSubscriptionIdString(
        const QString &subscriptionUrl, const QString &subscriptionId) const;
    Q_INVOKABLE QString subscriptionIdStringForUrl(const QString &subscriptionUrl) const;
    Q_INVOKABLE QString subscriptionUrlForIdString(const QString &subscriptionId) const;
    Q_INVOKABLE QString connectionTerminationIssueForSubscription(
        const QString &subscriptionUrl, qlonglong subscriptionId) const;
    Q_INVOKABLE QString connectionTerminationIssueForSubscription(
        const QString &subscriptionUrl) const;
    Q_INVOKABLE bool rememberedAutoForSubscription(const QString &subscriptionUrl) const;
    Q_INVOKABLE QString rememberedClusterForSubscription(const QString &subscriptionUrl) const;
    Q_INVOKABLE QString clusterFlagIconPath(const QString &cluster) const;
    Q_INVOKABLE QString clusterDisplayName(const QString &cluster, const QString &language) const;

signals:
    void isLoadingChanged();
    void subscriptionsChanged();
    void nodesFetched();
    void connectionValidationSnapshotUpdated();
    void connectionValidationRefreshFailed(const QString &error);
    void fetchFailed(const QString &error);
    void freeSubscriptionClaimed();
    void freeSubscriptionClaimUnavailable(qlonglong remainingSeconds);
    void freeSubscriptionClaimFailed(const QString &error);
    void rememberedSelectionChanged();

protected:
    // Only instance() and tests (as a fresh start of the client) build one,
    // on a session and a presentation that outlive it.
    SubscribeHandler(AuthHandler *auth, SubscriptionPresentation *presentation);

private:
    struct Batch;
    struct Downloads;

    bool fetchNodesFromApi(bool background);
    bool isFetchCurrent(const Batch &batch) const;
    void requestSubscriptionList(
        const std::shared_ptr<Batch> &batch, const QString &token, bool allowAuthRecovery);
    void handleSubscriptionListResult(const std::shared_ptr<Batch> &batch, const QString &token,
        bool allowAuthRecovery, const NetworkResult &result);
    void recoverSubscriptionListAuth(const std::shared_ptr<Batch> &batch,
        const QString &refusedToken, const QString &backendMessage);
    void continueAfterAuthRecovery(
        const std::shared_ptr<Batch> &batch, bool recovered, const QString &backendMessage);
    void completeFetch(const Batch &batch);
    void failFetch(const Batch &batch, const QString &error, const QString &reason,
        const QString &backendMessage);
    void downloadConfigurations(
        const std::shared_ptr<Batch> &batch, std::vector<API::UserSubscribeItem> items);
    void handleConfigurationResult(const std::shared_ptr<Batch> &batch,
        const std::shared_ptr<Downloads> &downloads, const QUrl &url, const NetworkResult &result);
    void finishConfigDownloads(
        const std::shared_ptr<Batch> &batch, const std::shared_ptr<Downloads> &downloads);

    void reorderSubscriptions();
    void removeLegacySubscriptionSettings();
    // Writes a pending or legacy choice of one indexed subscription.
    void flushSelection(QSettings &settings, const API::UserSubscribeItem &item);
    // subscriptionIdForUrl, replaced by the cached id when there is one.
    qint64 cachedSubscriptionIdForUrl(const QString &subscriptionUrl) const;
    bool sessionIsCurrent() const;
    QStringList storedTags(const QString &subscriptionUrl) const;
    QString randomSelectableTagOfCluster(
        const QString &subscriptionUrl, const QStringList &tags, const QString &cluster) const;
    // The item at the index when it may connect, else nullptr.
    const API::UserSubscribeItem *usableItemAt(int index) const;

    AuthHandler *m_auth;
    SubscriptionPresentation *m_presentation;

    QString m_accountId;
    quint64 m_accountGeneration = 0;
    QHash<QString, QString> m_tierByUrl;
    QHash<QString, bool> m_svipByUrl;
    QHash<QString, qint64> m_subscriptionIdByUrl;
    QHash<QString, QString> m_selectionMigration;
    QHash<qint64, QString> m_pendingSelections;
    bool m_isLoading = false;
    bool m_hasFetchedNodes = false;
    std::vector<API::UserSubscribeItem> m_displayableSubscriptions;
    bool m_connectionValidationSnapshotLoaded = false;
    std::vector<API::UserSubscribeItem> m_connectionValidationSnapshot;
    bool m_backgroundRefreshActive = false;
    int m_rememberedSelectionRevision = 0;
    int m_fetchGeneration = 0;
};
