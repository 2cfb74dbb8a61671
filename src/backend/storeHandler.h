#pragma once

#include "backend/storeRecords.h"
#include "backend/subscriptionRecords.h"

#include <QDeadlineTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QVariantList>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <vector>

class AuthHandler;
class NetworkError;
class RemoteConfig;
class SubscribeHandler;
struct NetworkResult;
struct NetworkRequest;

// The store: the panel's plan catalogue, the plans the signed-in account is
// shown and may buy, the account's payment methods, the site's currency
// symbol, order quotes, orders, their checkout and their status.
//
// Every asynchronous step captures the store's own generation and the
// session generation when its operation starts and does nothing once either
// has moved on; a change of sign-in state or session resets the store and
// raises the generation. Blocking operations wait in nested event loops, so
// they check the session again after every wait. Main thread only.
class StoreHandler : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY isLoadingChanged)
    Q_PROPERTY(QStringList subscriptionNames READ subscriptionNames NOTIFY subscriptionsChanged)
    Q_PROPERTY(QStringList paymentMethodNames READ paymentMethodNames NOTIFY paymentMethodsChanged)
    Q_PROPERTY(bool hasSiteConfig READ hasSiteConfig NOTIFY siteConfigChanged)
    Q_PROPERTY(bool hasStoreSubscriptions READ hasStoreSubscriptions NOTIFY subscriptionsChanged)
    Q_PROPERTY(bool hasPaymentMethods READ hasPaymentMethods NOTIFY paymentMethodsChanged)
    Q_PROPERTY(bool hasStoreData READ hasStoreData NOTIFY storeDataChanged)
    Q_PROPERTY(
        bool hasBalancePaymentMethod READ hasBalancePaymentMethod NOTIFY paymentMethodsChanged)
    Q_PROPERTY(double calculatedAmount READ calculatedAmount NOTIFY preOrderChanged)
    Q_PROPERTY(double calculatedPrice READ calculatedPrice NOTIFY preOrderChanged)
    Q_PROPERTY(double couponDiscount READ couponDiscount NOTIFY preOrderChanged)
    // What the quoted payment method adds to the price.
    Q_PROPERTY(double feeAmount READ feeAmount NOTIFY preOrderChanged)
    Q_PROPERTY(QString currencySymbol READ currencySymbol NOTIFY siteConfigChanged)
    Q_PROPERTY(int purchaseEligibilityRevision READ purchaseEligibilityRevision NOTIFY
            purchaseEligibilityChanged)
    Q_PROPERTY(
        bool hasPurchaseEligibility READ hasPurchaseEligibility NOTIFY purchaseEligibilityChanged)
    Q_PROPERTY(bool hasActivePaidSubscription READ hasActivePaidSubscription NOTIFY
            purchaseEligibilityChanged)

public:
    // Reason keys of operationFailed, translated by the interface.
    static inline const QString kPlanUnavailable = QStringLiteral("store_plan_unavailable");
    static inline const QString kPlanRestricted = QStringLiteral("store_plan_restricted");
    static inline const QString kPlanVerificationRequired =
        QStringLiteral("store_plan_verification_required");
    static inline const QString kCatalogIncomplete = QStringLiteral("store_catalog_incomplete");

    // Made on first use; lives until the process ends.
    static StoreHandler *instance();
    ~StoreHandler() override;

    // Where the checkout's return address comes from first: the update page
    // of the version check. Until one is set the payment return URLs of the
    // remote configuration are used.
    void setUpdateUrlSource(std::function<QString()> source);

    // The wall clock on which the panel's expiry times are read, in ms since
    // the epoch: the system's unless a test sets another (one that runs slow,
    // say).
    using WallClock = std::function<qint64()>;
    void setWallClock(WallClock clock);

    bool isLoading() const { return m_isLoading; }
    QStringList subscriptionNames() const;
    QStringList paymentMethodNames() const;
    bool hasSiteConfig() const { return m_siteConfigFetchedAt > 0; }
    bool hasStoreSubscriptions() const { return m_catalogFetchedAt > 0; }
    bool hasPaymentMethods() const { return m_paymentMethodsFetchedAt > 0; }
    bool hasStoreData() const;
    bool hasBalancePaymentMethod() const { return m_balancePaymentMethodId != 0; }
    double calculatedAmount() const { return m_quoteAmount / 100; }
    double calculatedPrice() const { return m_quotePrice / 100; }
    double couponDiscount() const { return m_quoteCouponDiscount / 100; }
    double feeAmount() const { return m_quoteFeeAmount / 100; }
    QString currencySymbol() const { return m_currencySymbol; }
    int purchaseEligibilityRevision() const { return m_purchaseEligibilityRevision; }
    bool hasPurchaseEligibility() const;
    bool hasActivePaidSubscription() const;

    // The reset on every change of sign-in state or session.
    void clearStoreData();
    // A token is held and the session generation is still `session`.
    bool isSessionCurrent(quint64 session) const;
    // The text operationFailed carries for a failed store request.
    QString storeRequestErrorText(const NetworkError &error) const;

    // Copies the account's subscriptions from the subscription handler's
    // snapshot and rebuilds the store plan list.
    void syncUserSubscriptions();
    // Rebuilds the store plan list; `announce` emits subscriptionsChanged
    // even when the plan maps stayed the same.
    void recomputePurchaseEligibility(bool announce);
    // The eligibility timer's recomputation: announced only when what the
    // account may buy changed.
    void wakeForExpiry();
    // Rebuilds the store plan list and the paid plans held, and arms the
    // timer for the next expiry; true when the plan maps changed.
    bool rebuildStorePlans();
    // A new revision with purchaseEligibilityChanged, and with `announce`
    // subscriptionsChanged too.
    void announcePurchaseEligibility(bool announce);
    qint64 wallNow() const;
    // The plan map of a store plan without the fields that may change
    // without changing what is bought; empty when the list has no such plan.
    QVariantMap planSnapshot(int id) const;
    // Emits operationFailed with a reason key and answers false when the
    // account may not buy that plan in that quantity now.
    bool ensurePlanPurchasable(int id, int quantity);

    // Loads site configuration, catalogue and payment methods side by side.
    bool loadStoreData(bool force);

    const std::vector<API::SubscribePlan> &catalog() const { return m_catalog; }
    const std::vector<API::SubscribePlan> &storePlans() const { return m_storePlans; }

public slots:
    bool fetchSiteConfig();
    bool fetchSubscriptions();
    bool fetchPaymentMethods();
    bool ensureSiteConfig();
    bool ensureStoreData();
    bool refreshStoreData();
    bool preCreateOrder(int subscribeId, int quantity, int paymentId, const QString &coupon);
    bool preCreateOrder(int subscribeId, int quantity, int paymentId);
    bool createOrder(int subscribeId, int quantity, int paymentId, const QString &coupon);
    bool createOrder(int subscribeId, int quantity, int paymentId);
    bool createResetTrafficOrder(qlonglong userSubscribeId, int paymentId);
    bool createBalanceOrder(int subscribeId, int quantity);
    bool checkoutOrder(const QString &orderNo, const QString &device);
    bool checkoutOrder(const QString &orderNo);
    bool fetchOrderStatus(const QString &orderNo);
    void cancelOrderStatusPolling();
    QVariantMap getSubscription(int index) const;
    QVariantList purchasablePlans() const;
    bool canPurchasePlan(int id) const;
    bool supportsPlanQuantity(int id, int quantity) const;
    QVariantMap getPaymentMethod(int index) const;

signals:
    void isLoadingChanged();
    void siteConfigChanged();
    void subscriptionsChanged();
    void paymentMethodsChanged();
    void storeDataChanged();
    void preOrderChanged();
    void purchaseEligibilityChanged();
    void orderCreated(const QString &orderNo);
    void checkoutReady(const QString &checkoutUrl, const QString &checkoutType,
        const QString &payUrl, const QString &qrCode, const QString &urlScheme);
    void balanceCheckoutCompleted(const QString &orderNo);
    void orderStatusUpdated(const QString &orderNo, int status);
    void orderStatusFailed(const QString &orderNo, const QString &error);
    void operationFailed(const QString &error);

protected:
    // Only instance() and tests (as a fresh start of the client) build one,
    // on objects that outlive it.
    StoreHandler(AuthHandler *auth, SubscribeHandler *subscriptions, RemoteConfig *remoteConfig);

private:
    struct CatalogFetch;
    struct DataLoad;
    using Completion = std::function<void(bool ok, const QString &error)>;

    bool isStoreRequestCurrent(int generation, quint64 session) const;
    bool isLoadCurrent(const DataLoad &load) const;
    bool isCatalogRequestCurrent(const CatalogFetch &fetch) const;
    void raiseLoading();
    void lowerLoading();

    // Catalogue.
    void fetchCatalog(int generation, quint64 session, Completion completion);
    void requestCatalog(const std::shared_ptr<CatalogFetch> &fetch, bool allowRecovery);
    void handleCatalogResult(const std::shared_ptr<CatalogFetch> &fetch, bool allowRecovery,
        const QString &token, const NetworkResult &result);
    void acceptCatalog(const std::shared_ptr<CatalogFetch> &fetch, const QJsonObject &answer,
        const NetworkResult &result);
    void logCatalogFailure(const std::shared_ptr<CatalogFetch> &fetch, const QString &message,
        QJsonObject details, int retryAfterSeconds);

    // One retry of an asynchronous request after the session was restored.
    void retryAfterAuthRecovery(QObject *context, const QString &failedToken,
        std::function<bool()> stillWanted, std::function<void()> retry,
        std::function<void(const QString &)> failure);

    // Store data load.
    void completeFetch(const std::shared_ptr<DataLoad> &load);
    void reportFetchFailure(const std::shared_ptr<DataLoad> &load, const QString &error);
    void finishStoreDataLoad(const std::shared_ptr<DataLoad> &load);
    void handleSiteConfigResult(const std::shared_ptr<DataLoad> &load, const NetworkResult &result);
    void requestPaymentMethods(
        const std::shared_ptr<DataLoad> &load, const QString &token, bool allowRecovery);
    void handlePaymentMethodsResult(const std::shared_ptr<DataLoad> &load, const QString &token,
        bool allowRecovery, const NetworkResult &result);

    // Site configuration and payment methods.
    QJsonDocument sendAuthorizedGet(const QUrl &url, const QString &token);
    void applySiteConfig(const API::SiteConfig &config);
    void applyPaymentMethods(const API::PaymentMethodListResponse &response);

    // Eligibility.
    bool purchaseEligibilityCurrent() const;
    void installUserSubscriptions(std::vector<API::UserSubscribeItem> subscriptions);
    bool planPurchasableByRule(int id) const;
    const API::SubscribePlan *storePlan(int id) const;

    // Orders: a blocking request that carries the session token.
    NetworkRequest authorizedRequest(const QByteArray &method, const QUrl &url,
        const QByteArray &body, const QString &token) const;
    QString checkoutReturnUrlNow() const;

    AuthHandler *m_auth;
    SubscribeHandler *m_subscriptions;
    RemoteConfig *m_remoteConfig;
    std::function<QString()> m_updateUrlSource;

    bool m_isLoading = false;
    bool m_quoteBusy = false;
    bool m_orderBusy = false;
    QString m_currencySymbol = QStringLiteral("$");
    std::vector<API::SubscribePlan> m_catalog;
    bool m_userSubscriptionsSyncedSinceCatalog = false;
    std::vector<API::SubscribePlan> m_storePlans;
    QVariantList m_storePlanMaps;
    std::vector<API::PaymentMethod> m_paymentMethods;
    QList<int> m_paymentMethodIds;
    int m_balancePaymentMethodId = 0;
    double m_quotePrice = 0;
    double m_quoteAmount = 0;
    double m_quoteDiscount = 0;
    QString m_quoteCoupon;
    double m_quoteCouponDiscount = 0;
    double m_quoteFeeAmount = 0;
    bool m_orderStatusInFlight = false;
    QString m_orderStatusOrderNo;
    int m_generation = 0;
    bool m_loadInFlight = false;
    QDeadlineTimer m_catalogBackoff {0};
    QString m_lastCatalogError;
    qint64 m_siteConfigFetchedAt = 0;
    qint64 m_catalogFetchedAt = 0;
    qint64 m_paymentMethodsFetchedAt = 0;
    QString m_catalogAccount;
    QString m_paymentMethodsAccount;
    bool m_eligibilityCurrent = false;
    quint64 m_eligibilitySessionGeneration = 0;
    int m_purchaseEligibilityRevision = 0;
    std::vector<API::UserSubscribeItem> m_userSubscriptions;
    QTimer m_eligibilityTimer;
    // The plans of the active paid subscriptions at the last rebuild, sorted.
    QList<qint32> m_heldPaidPlans;
    WallClock m_wallClock;
};
