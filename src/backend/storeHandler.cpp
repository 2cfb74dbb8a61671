/*
 * Holds the store's state for the signed-in account: the site configuration, plan catalogue,
 * payment methods, the account's subscriptions and the last price quote. It also drives a purchase
 * from quote to order, checkout and status polling. Loads are sent asynchronously and share a
 * DataLoad that counts the parts still outstanding; quotes, orders and checkout block on
 * sendBlocking. Each request remembers m_generation and the auth session generation and drops its
 * answer once either has moved; clearStoreData moves the generation on every sign-in or session
 * change. The catalogue and the account's subscriptions together give the purchasable plans, and a
 * precise timer wakes at the earliest expiry of a held paid plan.
 */
#include "backend/storeHandler.h"

#include "appSettings.h"
#include "backend/apiResponse.h"
#include "backend/apiTransport.h"
#include "backend/authHandler.h"
#include "backend/planTier.h"
#include "backend/storeOrders.h"
#include "backend/storePlans.h"
#include "backend/subscribeHandler.h"
#include "logger/logStream.h"
#include "network/apiPaths.h"
#include "network/networkError.h"
#include "network/networkRequest.h"
#include "network/networkResult.h"
#include "network/remoteConfig.h"

#include <QDateTime>
#include <QEventLoop>
#include <QLocale>
#include <QScopeGuard>
#include <QSettings>
#include <QUrlQuery>

#include <algorithm>
#include <limits>

namespace {

// The transfer timeout of every request built here, whether through getRequest or
// authorizedRequest.
constexpr int kRequestTimeoutMs = 15000;
// A site configuration counts as fresh while its age in milliseconds is at most this. It is not
// tied to an account.
constexpr qint64 kSiteConfigFreshMs = 1799999;
// The same test applies to the catalogue and the payment methods, which are also fetched again
// when the signed-in email differs from the one they were fetched for.
constexpr qint64 kAccountDataFreshMs = 599999;
// The floor of the hold-off after any catalogue failure: a retry-after of 5 s still holds 30000
// ms, while one of 120 s holds 120000 ms.
constexpr qint64 kCatalogBackoffMinimumMs = 30000;
// QTimer::start takes an int, so a later expiry is capped here. When the capped timer fires,
// wakeForExpiry finds nothing expired and the rebuild arms the timer again.
constexpr qint64 kEligibilityTimerLimitMs = std::numeric_limits<int>::max();
// The expiry is read on the wall clock, the timer runs on the monotonic one:
// waking a little after the instant keeps a clock that runs a hair slow from
// finding the plan still active and waking again a moment later.
constexpr qint64 kEligibilityExpiryMarginMs = 10;

// The catalogue is always requested in this language, whatever the interface language, and failure
// records carry it too.
const QString kCatalogLanguage = QStringLiteral("zh-CN");
// A payment method whose platform matches this, in any letter case, is kept apart as the balance
// method.
const QString kBalancePlatform = QStringLiteral("balance");
// The checkout type that, when the answer has no usable payment link, means the order was paid
// from the balance.
const QString kBalanceCheckoutType = QStringLiteral("balance");

// Settings written by the interface's text lookup; the store only reads them.
const QString kLanguageGroup = QStringLiteral("Language");
// Read together with kLanguageSavedKey and the system locale by storeInterfaceLanguage.
const QString kLanguageKey = QStringLiteral("language");
const QString kLanguageSavedKey = QStringLiteral("languagePreferenceSaved");
// The name keys passed to paymentMethodDisplayName.
const QString kNameKeyChinese = QStringLiteral("zh-CN");
const QString kNameKeyEnglish = QStringLiteral("en-US");

// Failure texts.
const QString kNotLoggedIn = QStringLiteral("Not logged in");
// Given instead of the network text for a 401 or 403 answer while a token is still held.
const QString kRecoveryUnavailable =
    QStringLiteral("Session verification temporarily unavailable. Please try again.");
// Reported while the catalogue backoff runs after a failure that was treated as rate limiting.
const QString kTooManyRequests = QStringLiteral("Too many requests");
const QString kSiteConfigFailed = QStringLiteral("Failed to fetch site config");
const QString kPaymentMethodsFailed = QStringLiteral("Failed to fetch payment methods");
const QString kBalanceUnavailable = QStringLiteral("Balance payment method is unavailable");
const QString kQuoteFailed = QStringLiteral("Failed to calculate order");
const QString kOrderFailed = QStringLiteral("Failed to create order");
const QString kCheckoutFailed = QStringLiteral("Failed to checkout");
const QString kNoCheckoutUrl = QStringLiteral("No checkout URL in response");
const QString kMissingOrderNumber = QStringLiteral("Missing order number");
const QString kOrderStatusFailed = QStringLiteral("Failed to fetch order status");

// Keys of the catalogue's failure record.
const QString kKeyEvent = QStringLiteral("event");
const QString kKeyLanguage = QStringLiteral("language");
const QString kKeyRetryAfterMs = QStringLiteral("retryAfterMs");
const QString kKeyHttpStatus = QStringLiteral("httpStatus");
const QString kKeyRequestId = QStringLiteral("requestId");
const QString kKeyBackendCode = QStringLiteral("backendCode");
const QString kKeyReason = QStringLiteral("reason");
const QString kKeyError = QStringLiteral("error");
// Values written into the failure record that logCatalogFailure logs as one JSON line.
const QString kEventCatalogFailed = QStringLiteral("catalog_fetch_failed");
const QString kReasonCatalogRejected = QStringLiteral("catalog_rejected");
const QString kReasonIncompleteCatalog = QStringLiteral("incomplete_catalog");
const QString kReasonAuthRecoveryFailed = QStringLiteral("auth_recovery_failed");

// Panel keys.
const QString kMsg = QStringLiteral("msg");
const QString kData = QStringLiteral("data");
const QString kCode = QStringLiteral("code");
const QString kQuotePrice = QStringLiteral("price");
const QString kQuoteAmount = QStringLiteral("amount");
const QString kQuoteDiscount = QStringLiteral("discount");
const QString kQuoteCoupon = QStringLiteral("coupon");
const QString kQuoteCouponDiscount = QStringLiteral("coupon_discount");
const QString kQuoteFeeAmount = QStringLiteral("fee_amount");

const char kCatalogTag[] = "[Store][Catalog]: ";
const char kCheckoutTag[] = "[Store][Checkout]: ";

qint64 nowMs()
{
    return QDateTime::currentMSecsSinceEpoch();
}

// Both 401 and 403 mean the panel refused the session, and they lead to session recovery wherever
// a request allows it.
bool refusesSession(int httpStatus)
{
    return httpStatus == 401 || httpStatus == 403;
}

// A value of 0 means never fetched; clearing the store or creating an order sets it back to 0.
// Example with the account limit: data fetched at 1000 is still fresh at 600999 and stale at
// 601000.
bool isFresh(qint64 fetchedAt, qint64 limitMs)
{
    return fetchedAt > 0 && nowMs() - fetchedAt <= limitMs;
}

QString compactJson(const QJsonObject &object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

// The text of a refused payment-method answer that is no authentication
// failure.
QString paymentMethodsRefusal(const QString &message)
{
    // A refusal that carries no text, or a text that reads as success, is shown as the generic
    // failure.
    return message.isEmpty() || isSuccessMessage(message) ? kPaymentMethodsFailed : message;
}

NetworkRequest getRequest(const QUrl &url)
{
    NetworkRequest request;
    request.method = "GET";
    request.url = url;
    request.transferTimeoutMs = kRequestTimeoutMs;
    return request;
}

// Only the language goes into the query; the account comes from the Authorization header.
QUrl catalogUrl()
{
    QUrl url(apiSubscribeListUrl);
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("language"), kCatalogLanguage);
    url.setQuery(query);
    return url;
}

} // namespace

// One catalogue fetch, shared by its request, the retry after recovery and their callbacks. Once
// settled, isCatalogRequestCurrent is false, so the completion runs at most once and later answers
// are dropped.
struct StoreHandler::CatalogFetch {
    int generation = 0;
    quint64 session = 0;
    bool settled = false;
    Completion completion;
};

// One store-data load. pendingFetches counts the parts still outstanding, and every part, whether
// it succeeded or failed, passes through completeFetch once.
struct StoreHandler::DataLoad {
    int generation = 0;
    quint64 session = 0;
    int pendingFetches = 0;
};

// ---------------------------------------------------------------------------
// State

StoreHandler *StoreHandler::instance()
{
    // Built on first use from the three other singletons.
    static StoreHandler store(
        AuthHandler::instance(), SubscribeHandler::instance(), RemoteConfig::instance());
    return &store;
}

StoreHandler::StoreHandler(
    AuthHandler *auth, SubscribeHandler *subscriptions, RemoteConfig *remoteConfig)
    : m_auth(auth), m_subscriptions(subscriptions), m_remoteConfig(remoteConfig)
{
    // Signing in or out and starting a new session both throw away all account data and invalidate
    // requests still on their way.
    connect(m_auth, &AuthHandler::isLoggedInChanged, this, &StoreHandler::clearStoreData);
    connect(m_auth, &AuthHandler::sessionGenerationChanged, this, &StoreHandler::clearStoreData);
    // Each new subscription snapshot refreshes purchase eligibility.
    connect(m_subscriptions, &SubscribeHandler::connectionValidationSnapshotUpdated, this,
        &StoreHandler::syncUserSubscriptions);
    // Armed only by rebuildStorePlans, which stops it and starts it again on every rebuild.
    m_eligibilityTimer.setSingleShot(true);
    // A coarse timer may fire a little before the expiry, find the plan still
    // running and have to wait once more.
    m_eligibilityTimer.setTimerType(Qt::PreciseTimer);
    m_eligibilityTimer.setObjectName(QStringLiteral("eligibilityTimer"));
    m_eligibilityTimer.setParent(this);
    connect(&m_eligibilityTimer, &QTimer::timeout, this, &StoreHandler::wakeForExpiry);
    // A snapshot may already be loaded when the store is first built.
    syncUserSubscriptions();
}

StoreHandler::~StoreHandler() = default;

void StoreHandler::setUpdateUrlSource(std::function<QString()> source)
{
    m_updateUrlSource = std::move(source);
}

// An empty token or a moved session generation makes a captured session stale.
bool StoreHandler::isSessionCurrent(quint64 session) const
{
    return !m_auth->token().isEmpty() && m_auth->sessionGeneration() == session;
}

bool StoreHandler::isStoreRequestCurrent(int generation, quint64 session) const
{
    // The generation also moves on clearStoreData and on each new load, so an older load's answers
    // are dropped even within the same session.
    return m_generation == generation && isSessionCurrent(session);
}

bool StoreHandler::isLoadCurrent(const DataLoad &load) const
{
    return isStoreRequestCurrent(load.generation, load.session);
}

bool StoreHandler::isCatalogRequestCurrent(const CatalogFetch &fetch) const
{
    return !fetch.settled && isStoreRequestCurrent(fetch.generation, fetch.session);
}

// Both methods emit isLoadingChanged only on a real change. Receivers may start or cancel work,
// which is why callers check currency after calling them.
void StoreHandler::raiseLoading()
{
    if (m_isLoading)
        return;
    m_isLoading = true;
    emit isLoadingChanged();
}

void StoreHandler::lowerLoading()
{
    if (!m_isLoading)
        return;
    m_isLoading = false;
    emit isLoadingChanged();
}

QString StoreHandler::storeRequestErrorText(const NetworkError &error) const
{
    // A 401 or 403 while a token is still held is reported as a verification problem rather than
    // with the transport's text.
    if (refusesSession(error.httpStatus) && !m_auth->token().isEmpty())
        return kRecoveryUnavailable;
    return error.userMessage();
}

bool StoreHandler::hasStoreData() const
{
    // clearStoreData resets the catalogue and payment-method stamps but not the site
    // configuration's, so the site configuration survives account changes.
    return m_siteConfigFetchedAt > 0 && m_catalogFetchedAt > 0 && m_paymentMethodsFetchedAt > 0;
}

QStringList StoreHandler::subscriptionNames() const
{
    QStringList names;
    names.reserve(qsizetype(m_storePlans.size()));
    for (const API::SubscribePlan &plan : m_storePlans)
        names.append(plan.name);
    return names;
}

QStringList StoreHandler::paymentMethodNames() const
{
    QSettings settings = appSettings();
    settings.beginGroup(kLanguageGroup);
    const QString language = storeInterfaceLanguage(settings.value(kLanguageKey).toString(),
        settings.value(kLanguageSavedKey, false).toBool(), QLocale::system().name());
    // Any language starting with zh, such as zh-TW, gets the Chinese names; every other language
    // gets the English ones.
    const QString nameKey =
        language.startsWith(QLatin1String("zh")) ? kNameKeyChinese : kNameKeyEnglish;
    QStringList names;
    for (const API::PaymentMethod &method : m_paymentMethods)
        names.append(paymentMethodDisplayName(method.name, nameKey));
    return names;
}

void StoreHandler::clearStoreData()
{
    // Records what was on show before the reset, so only signals for things that actually changed
    // are emitted.
    const bool hadPaymentMethods = !m_paymentMethods.empty();
    // A NaN counts as shown: it differs from 0.
    const bool quoteShown = m_quoteAmount != 0 || m_quotePrice != 0 || m_quoteCouponDiscount != 0;
    const bool wasLoading = m_isLoading;

    // Moving the generation invalidates every load, catalogue fetch and blocking wait that
    // captured the old value.
    const int generation = ++m_generation;
    const quint64 session = m_auth->sessionGeneration();

    // Set directly here; the signal goes out below, after all state has been reset.
    m_isLoading = false;
    // Clears the way for the next load to start.
    m_loadInFlight = false;
    m_catalogFetchedAt = 0;
    m_paymentMethodsFetchedAt = 0;
    m_catalogAccount.clear();
    m_paymentMethodsAccount.clear();
    m_catalog.clear();
    m_userSubscriptionsSyncedSinceCatalog = false;
    m_storePlans.clear();
    m_storePlanMaps.clear();
    m_paymentMethods.clear();
    m_paymentMethodIds.clear();
    m_balancePaymentMethodId = 0;
    m_quotePrice = 0;
    m_quoteAmount = 0;
    m_quoteDiscount = 0;
    m_quoteCoupon.clear();
    m_quoteCouponDiscount = 0;
    m_quoteFeeAmount = 0;
    m_eligibilityCurrent = false;
    m_userSubscriptions.clear();
    // Stopped here. The rebuild below arms it again only if eligibility is current, which it no
    // longer is.
    m_eligibilityTimer.stop();
    // A status reply still on its way finds no query in flight and is ignored.
    m_orderStatusInFlight = false;
    m_orderStatusOrderNo.clear();

    // Receivers run other code at once: each step only while nothing newer
    // has started.
    const auto current = [&] {
        return m_generation == generation && m_auth->sessionGeneration() == session;
    };
    if (hadPaymentMethods && current())
        emit paymentMethodsChanged();
    if (quoteShown && current())
        emit preOrderChanged();
    if (wasLoading && current())
        emit isLoadingChanged();
    // With eligibility dropped, the plans become the raw catalogue, which is now empty. announce
    // forces subscriptionsChanged.
    if (current())
        recomputePurchaseEligibility(true);
    if (current())
        emit storeDataChanged();
}

// ---------------------------------------------------------------------------
// Purchase eligibility

bool StoreHandler::purchaseEligibilityCurrent() const
{
    // The installed subscriptions must belong to the current session; a snapshot from an earlier
    // session counts as none.
    return m_eligibilityCurrent && !m_auth->token().isEmpty()
        && m_eligibilitySessionGeneration == m_auth->sessionGeneration();
}

bool StoreHandler::hasPurchaseEligibility() const
{
    return purchaseEligibilityCurrent();
}

bool StoreHandler::hasActivePaidSubscription() const
{
    if (!purchaseEligibilityCurrent())
        return false;
    // Uses wallNow, so tests can set the clock through setWallClock.
    const qint64 now = wallNow();
    return std::any_of(m_userSubscriptions.begin(), m_userSubscriptions.end(),
        [now](const API::UserSubscribeItem &item) { return isActivePaidSubscription(item, now); });
}

void StoreHandler::syncUserSubscriptions()
{
    // A snapshot is used only when it is loaded and someone is signed in. Otherwise eligibility is
    // dropped and the held subscriptions are forgotten.
    if (!m_auth->token().isEmpty() && m_subscriptions->connectionValidationSnapshotLoaded()) {
        installUserSubscriptions(m_subscriptions->connectionValidationSnapshot());
    } else {
        m_eligibilityCurrent = false;
        m_userSubscriptions.clear();
    }
    recomputePurchaseEligibility(false);
}

void StoreHandler::installUserSubscriptions(std::vector<API::UserSubscribeItem> subscriptions)
{
    // Marks the subscriptions as synced since the catalogue. acceptCatalog clears this mark, so
    // computePurchasablePlans learns whether the subscriptions are newer than the plans.
    m_userSubscriptions = std::move(subscriptions);
    m_userSubscriptionsSyncedSinceCatalog = true;
    m_eligibilityCurrent = true;
    m_eligibilitySessionGeneration = m_auth->sessionGeneration();
}

void StoreHandler::recomputePurchaseEligibility(bool announce)
{
    // announce is forced when the plan maps changed, since subscriptionsChanged reports the list
    // the interface shows.
    const bool mapsChanged = rebuildStorePlans();
    announcePurchaseEligibility(announce || mapsChanged);
}

void StoreHandler::wakeForExpiry()
{
    // The expiry is read on the wall clock and the timer runs on the
    // monotonic one, so a wall clock that runs slow (as slewing makes it over
    // a long wait) wakes the timer before the expiry. Then the plan still
    // runs, nothing changed, and the timer is only armed again.
    const QList<qint32> heldBefore = m_heldPaidPlans;
    const bool mapsChanged = rebuildStorePlans();
    if (!mapsChanged && m_heldPaidPlans == heldBefore)
        return;
    announcePurchaseEligibility(mapsChanged);
}

bool StoreHandler::rebuildStorePlans()
{
    const bool current = purchaseEligibilityCurrent();
    const qint64 now = wallNow();
    // Without current eligibility, the whole catalogue is shown unfiltered.
    std::vector<API::SubscribePlan> plans = current
        ? computePurchasablePlans(
            m_catalog, m_userSubscriptions, now, m_userSubscriptionsSyncedSinceCatalog)
        : m_catalog;
    QVariantList maps;
    maps.reserve(qsizetype(plans.size()));
    for (const API::SubscribePlan &plan : plans)
        maps.append(planVariantMap(plan));
    m_storePlans = std::move(plans);
    // The maps are compared so that a rebuild which changes nothing emits no subscriptionsChanged.
    const bool mapsChanged = maps != m_storePlanMaps;
    if (mapsChanged)
        m_storePlanMaps = maps;

    m_eligibilityTimer.stop();
    // Rebuilt on every pass and sorted, so wakeForExpiry can compare two lists by value.
    m_heldPaidPlans.clear();
    if (current) {
        qint64 earliest = 0;
        for (const API::UserSubscribeItem &item : m_userSubscriptions) {
            if (!isActivePaidSubscription(item, now))
                continue;
            m_heldPaidPlans.append(item.subscribe_id);
            // An expire_time below 1 counts as held but sets no wake-up.
            if (item.expire_time < 1)
                continue;
            const qint64 expiry = panelTimeToMsecs(item.expire_time);
            if (earliest == 0 || expiry < earliest)
                earliest = expiry;
        }
        std::sort(m_heldPaidPlans.begin(), m_heldPaidPlans.end());
        // Example: with now at 1000 and the earliest expiry at 6000, the timer starts for 5010 ms.
        // If no held plan has a date, earliest stays 0 and no timer runs.
        if (earliest > now)
            m_eligibilityTimer.start(int(
                std::min(earliest - now + kEligibilityExpiryMarginMs, kEligibilityTimerLimitMs)));
    }
    return mapsChanged;
}

void StoreHandler::announcePurchaseEligibility(bool announce)
{
    // A receiver of purchaseEligibilityChanged may announce again or change the session.
    // subscriptionsChanged goes out only if neither has happened.
    const int revision = ++m_purchaseEligibilityRevision;
    const quint64 session = m_auth->sessionGeneration();
    emit purchaseEligibilityChanged();
    if (announce && m_purchaseEligibilityRevision == revision
        && m_auth->sessionGeneration() == session)
        emit subscriptionsChanged();
}

void StoreHandler::setWallClock(WallClock clock)
{
    m_wallClock = std::move(clock);
}

qint64 StoreHandler::wallNow() const
{
    return m_wallClock ? m_wallClock() : nowMs();
}

// The pointer points into m_storePlans and lasts only until the next rebuild replaces the vector.
const API::SubscribePlan *StoreHandler::storePlan(int id) const
{
    const auto found = std::find_if(m_storePlans.begin(), m_storePlans.end(),
        [id](const API::SubscribePlan &plan) { return plan.id == id; });
    return found == m_storePlans.end() ? nullptr : &*found;
}

// Checks the rule alone, not whether eligibility is current; plans with an id below 1 or not for
// sale never pass. Example: while paid plan 3 runs, plan 3 may be bought even if hidden, but plan
// 5 may not. With no paid plan running, only shown plans may be bought.
bool StoreHandler::planPurchasableByRule(int id) const
{
    const API::SubscribePlan *plan = storePlan(id);
    if (!plan || plan->id < 1 || !plan->sell)
        return false;
    const qint64 now = wallNow();
    QList<qint32> held;
    for (const API::UserSubscribeItem &item : m_userSubscriptions) {
        if (isActivePaidSubscription(item, now))
            held.append(item.subscribe_id);
    }
    // An account with a paid plan running may only renew what it holds,
    // hidden or not.
    if (!held.isEmpty())
        return held.contains(id);
    return plan->show;
}

bool StoreHandler::canPurchasePlan(int id) const
{
    return purchaseEligibilityCurrent() && planPurchasableByRule(id);
}

bool StoreHandler::supportsPlanQuantity(int id, int quantity) const
{
    if (!purchaseEligibilityCurrent() || !canPurchasePlan(id))
        return false;
    const API::SubscribePlan *plan = storePlan(id);
    // The quantity must be one the plan allows, and planPrice must test true for it.
    return plan && allowedQuantities(*plan).contains(quantity) && planPrice(*plan, quantity);
}

QVariantMap StoreHandler::planSnapshot(int id) const
{
    const API::SubscribePlan *plan = storePlan(id);
    if (!plan)
        return {};
    // Name, description and show are dropped, so a change to only these fields between two
    // snapshots does not count as a changed plan.
    QVariantMap snapshot = planVariantMap(*plan);
    snapshot.remove(QStringLiteral("name"));
    snapshot.remove(QStringLiteral("description"));
    snapshot.remove(QStringLiteral("show"));
    return snapshot;
}

bool StoreHandler::ensurePlanPurchasable(int id, int quantity)
{
    // Eligibility is checked first, so an unverified account is told to verify rather than told
    // the plan is unavailable.
    if (!purchaseEligibilityCurrent()) {
        emit operationFailed(kPlanVerificationRequired);
        return false;
    }
    if (!supportsPlanQuantity(id, quantity)) {
        emit operationFailed(kPlanUnavailable);
        return false;
    }
    if (purchaseEligibilityCurrent() && canPurchasePlan(id))
        return true;
    emit operationFailed(kPlanRestricted);
    return false;
}

QVariantMap StoreHandler::getSubscription(int index) const
{
    // Indexes the plans as currently shown, in the same order as subscriptionNames.
    if (index < 0 || size_t(index) >= m_storePlans.size())
        return {};
    return planVariantMap(m_storePlans[size_t(index)]);
}

QVariantList StoreHandler::purchasablePlans() const
{
    QVariantList plans;
    // Eligibility is checked on every pass, and the list is empty when it is not current.
    // catalog_index is the plan's position in m_storePlans and can be used with getSubscription.
    for (size_t index = 0; index < m_storePlans.size() && purchaseEligibilityCurrent(); ++index) {
        if (!planPurchasableByRule(m_storePlans[index].id))
            continue;
        QVariantMap map = planVariantMap(m_storePlans[index]);
        map.insert(QStringLiteral("catalog_index"), int(index));
        plans.append(map);
    }
    return plans;
}

QVariantMap StoreHandler::getPaymentMethod(int index) const
{
    // The balance method is not in this list, so indexes skip it.
    if (index < 0 || size_t(index) >= m_paymentMethods.size())
        return {};
    const API::PaymentMethod &method = m_paymentMethods[size_t(index)];
    return {
        {QStringLiteral("id"), method.id},
        {QStringLiteral("name"), method.name},
        {QStringLiteral("platform"), method.platform},
        {QStringLiteral("icon"), method.icon},
        {QStringLiteral("icon_url"), paymentIconUrl(method.icon)},
        {QStringLiteral("fee_percent"), method.fee_percent},
        {QStringLiteral("fee_amount"), method.fee_amount},
    };
}

// ---------------------------------------------------------------------------
// Session recovery

void StoreHandler::retryAfterAuthRecovery(QObject *context, const QString &failedToken,
    std::function<bool()> stillWanted, std::function<void()> retry,
    std::function<void(const QString &)> failure)
{
    // Blocks in a nested event loop while the silent sign-in runs.
    const bool recovered = m_auth->recoverFromAuthFailure(failedToken);
    // The nested loop can run other code, so the caller may no longer want the result.
    if (!stillWanted())
        return;
    // Retries only with a token in hand; otherwise it reports the auth handler's recovery error.
    const auto decide = [this, stillWanted, retry, failure](bool restored) {
        if (!stillWanted())
            return;
        if (restored && !m_auth->token().isEmpty())
            retry();
        else
            failure(m_auth->authRecoveryError());
    };
    // When recovery is still running further up the stack, decide waits for authRecoveryFinished
    // once and is dropped along with the context.
    if (m_auth->isRecoveringSession()) {
        // A sign-in further up the stack is still waiting for its answer.
        connect(
            m_auth, &AuthHandler::authRecoveryFinished, context, decide, Qt::SingleShotConnection);
        return;
    }
    decide(recovered);
}

// ---------------------------------------------------------------------------
// Catalogue

void StoreHandler::fetchCatalog(int generation, quint64 session, Completion completion)
{
    // allowRecovery is true only for the first request. The retry after recovery passes false, so
    // one fetch recovers at most once.
    auto fetch = std::make_shared<CatalogFetch>();
    fetch->generation = generation;
    fetch->session = session;
    fetch->completion = std::move(completion);
    requestCatalog(fetch, true);
}

void StoreHandler::requestCatalog(const std::shared_ptr<CatalogFetch> &fetch, bool allowRecovery)
{
    if (!isCatalogRequestCurrent(*fetch))
        return;
    // The token sent is captured so that recovery knows which token the panel refused.
    const QString token = m_auth->token();
    NetworkRequest request = getRequest(catalogUrl());
    request.headers.insert("Authorization", token.toUtf8());
    ApiTransport::current().send(
        request, this,
        [this, fetch, allowRecovery, token](const NetworkResult &result) {
            handleCatalogResult(fetch, allowRecovery, token, result);
        },
        [this, fetch] { return isCatalogRequestCurrent(*fetch); });
}

void StoreHandler::handleCatalogResult(const std::shared_ptr<CatalogFetch> &fetch,
    bool allowRecovery, const QString &token, const NetworkResult &result)
{
    if (!isCatalogRequestCurrent(*fetch))
        return;
    const auto recover = [this, fetch, token] {
        retryAfterAuthRecovery(
            this, token, [this, fetch] { return isCatalogRequestCurrent(*fetch); },
            [this, fetch] { requestCatalog(fetch, false); },
            [this, fetch](const QString &error) {
                logCatalogFailure(
                    fetch, error, {{kKeyError, error}, {kKeyReason, kReasonAuthRecoveryFailed}}, 0);
            });
    };

    if (result.error) {
        const NetworkError &error = *result.error;
        // Example: a first 403 starts recovery and a retry; a 403 on the retry is logged with
        // kRecoveryUnavailable.
        if (refusesSession(error.httpStatus) && allowRecovery) {
            recover();
            return;
        }
        logCatalogFailure(fetch,
            refusesSession(error.httpStatus) ? kRecoveryUnavailable : error.userMessage(),
            error.toJson(), error.retryAfterSeconds);
        return;
    }

    const QJsonObject answer = result.json().object();
    if (isApiSuccess(answer)) {
        acceptCatalog(fetch, answer, result);
        return;
    }
    // A panel-level auth refusal inside an HTTP success is recovered the same way.
    if (isApiAuthFailure(answer) && allowRecovery) {
        recover();
        return;
    }
    QString message = API::Read::text(answer.value(kMsg));
    // An empty or success-looking message on a refusal becomes kCatalogIncomplete.
    if (message.isEmpty() || isSuccessMessage(message))
        message = kCatalogIncomplete;
    QJsonObject details {
        {kKeyHttpStatus, result.httpStatus},
        {kKeyRequestId, result.requestId},
        {kKeyReason, kReasonCatalogRejected},
    };
    // The backend code, when present, lets logCatalogFailure recognise rate limiting.
    if (answer.contains(kCode))
        details.insert(kKeyBackendCode, answer.value(kCode));
    logCatalogFailure(fetch, message, details, 0);
}

void StoreHandler::acceptCatalog(const std::shared_ptr<CatalogFetch> &fetch,
    const QJsonObject &answer, const NetworkResult &result)
{
    const QJsonValue data = answer.value(kData);
    if (!isCompleteCatalog(data)) {
        Logger() << kCatalogTag << "rejected incomplete catalog; retained previous plans";
        logCatalogFailure(fetch, kCatalogIncomplete,
            {{kKeyHttpStatus, result.httpStatus}, {kKeyRequestId, result.requestId},
                {kKeyReason, kReasonIncompleteCatalog}},
            0);
        return;
    }
    m_catalog =
        API::Read::recordList<API::SubscribePlan>(data.toObject().value(QStringLiteral("list")));
    // The subscriptions now held predate this catalogue until the next install.
    m_userSubscriptionsSyncedSinceCatalog = false;
    m_catalogFetchedAt = nowMs();
    m_catalogAccount = m_auth->userEmail();
    Logger() << kCatalogTag << "loaded" << qint64(m_catalog.size())
             << "language=" << kCatalogLanguage;
    // A zero deadline has already expired, so the next request is not held off.
    m_catalogBackoff = QDeadlineTimer(0);
    m_lastCatalogError.clear();
    // Receivers of the signals emitted here may start newer work. The completion runs only if this
    // fetch is still current; otherwise it never runs.
    recomputePurchaseEligibility(true);
    if (!isCatalogRequestCurrent(*fetch))
        return;
    fetch->settled = true;
    fetch->completion(true, QString());
}

void StoreHandler::logCatalogFailure(const std::shared_ptr<CatalogFetch> &fetch,
    const QString &message, QJsonObject details, int retryAfterSeconds)
{
    if (!isCatalogRequestCurrent(*fetch))
        return;
    // Treated as rate limiting when the HTTP status is 429 or the backend code is 401. The caller,
    // and any requests held off later, then get kTooManyRequests.
    const bool tooManyRequests = details.value(kKeyHttpStatus).toInteger() == 429
        || details.value(kKeyBackendCode).toInteger() == 401;
    // This text, not the detailed message, is what requests receive while the backoff runs.
    m_lastCatalogError = tooManyRequests ? kTooManyRequests : kCatalogIncomplete;
    // Every failure holds further catalogue requests off for a while, not
    // only a rate limit.
    const qint64 backoffMs =
        std::max<qint64>(qint64(retryAfterSeconds) * 1000, kCatalogBackoffMinimumMs);
    // Both loadStoreData and fetchSubscriptions refuse to start until this deadline passes.
    m_catalogBackoff = QDeadlineTimer(backoffMs, Qt::PreciseTimer);
    details.insert(kKeyEvent, kEventCatalogFailed);
    details.insert(kKeyLanguage, kCatalogLanguage);
    details.insert(kKeyRetryAfterMs, backoffMs);
    Logger() << kCatalogTag << compactJson(details);
    // Settled before the completion, so nothing the completion triggers can settle this fetch
    // again.
    fetch->settled = true;
    fetch->completion(false, tooManyRequests ? kTooManyRequests : message);
}

// Blocks until the catalogue alone has been fetched. Fresh data for the same account returns true
// at once. A load already running returns false without a message, and a running backoff fails
// with the last catalogue error.
bool StoreHandler::fetchSubscriptions()
{
    if (m_auth->token().isEmpty()) {
        emit operationFailed(kNotLoggedIn);
        return false;
    }
    if (isFresh(m_catalogFetchedAt, kAccountDataFreshMs) && m_catalogAccount == m_auth->userEmail())
        return true;
    if (m_loadInFlight)
        return false;
    if (!m_catalogBackoff.hasExpired()) {
        emit operationFailed(m_lastCatalogError);
        return false;
    }

    const quint64 session = m_auth->sessionGeneration();
    // Takes a generation of its own. If clearStoreData or a later load moves it, the wait ends
    // through the signals below.
    const int generation = ++m_generation;
    m_loadInFlight = true;

    QEventLoop loop;
    bool finished = false;
    bool ok = false;
    // The wait ends on a session or sign-in change, or when a loading change shows that this fetch
    // is no longer the one running.
    connect(m_auth, &AuthHandler::sessionGenerationChanged, &loop, &QEventLoop::quit);
    connect(m_auth, &AuthHandler::isLoggedInChanged, &loop, &QEventLoop::quit);
    connect(this, &StoreHandler::isLoadingChanged, &loop, [&] {
        if (!(m_generation == generation && isSessionCurrent(session) && m_loadInFlight))
            loop.quit();
    });
    // raiseLoading emits isLoadingChanged, whose receivers may already have reset the store.
    raiseLoading();
    if (!isStoreRequestCurrent(generation, session))
        return false;
    fetchCatalog(generation, session, [&](bool succeeded, const QString &error) {
        finished = true;
        ok = succeeded;
        if (!succeeded)
            emit operationFailed(error);
        loop.quit();
    });
    // The completion may have run already. If the generation moved in the meantime, newer work
    // owns the loading state and it is left as it is.
    if (!finished) {
        if (m_generation != generation)
            return false;
        if (isSessionCurrent(session))
            loop.exec();
    }
    if (!isStoreRequestCurrent(generation, session))
        return false;
    if (!finished) {
        // The wait ended for another reason: the fetch is abandoned.
        ++m_generation;
        m_loadInFlight = false;
        lowerLoading();
        return false;
    }
    m_loadInFlight = false;
    lowerLoading();
    // lowerLoading emits a signal, and its receivers may start something newer.
    if (m_generation != generation)
        return false;
    if (isSessionCurrent(session))
        emit storeDataChanged();
    return ok && isStoreRequestCurrent(generation, session);
}

// ---------------------------------------------------------------------------
// Store data load

bool StoreHandler::ensureStoreData()
{
    return loadStoreData(false);
}

bool StoreHandler::refreshStoreData()
{
    return loadStoreData(true);
}

// Starts the parts that are stale (or all three, with force) and returns at once. true means a
// load is running or nothing was needed, and a load already running counts as accepted. The
// catalogue backoff holds off the whole load, even one that needs only the site configuration or
// payment methods.
bool StoreHandler::loadStoreData(bool force)
{
    if (m_auth->token().isEmpty()) {
        emit operationFailed(kNotLoggedIn);
        return false;
    }
    if (m_loadInFlight)
        return true;

    const QString email = m_auth->userEmail();
    const bool needSiteConfig = force || !isFresh(m_siteConfigFetchedAt, kSiteConfigFreshMs);
    const bool needCatalog =
        force || !isFresh(m_catalogFetchedAt, kAccountDataFreshMs) || m_catalogAccount != email;
    const bool needPaymentMethods = force
        || !isFresh(m_paymentMethodsFetchedAt, kAccountDataFreshMs)
        || m_paymentMethodsAccount != email;
    // Nothing is stale, so the interface is told the data is ready without any request.
    if (!needSiteConfig && !needCatalog && !needPaymentMethods) {
        emit storeDataChanged();
        return true;
    }
    if (!m_catalogBackoff.hasExpired()) {
        emit operationFailed(m_lastCatalogError);
        return false;
    }

    auto load = std::make_shared<DataLoad>();
    load->session = m_auth->sessionGeneration();
    load->generation = ++m_generation;
    m_loadInFlight = true;
    raiseLoading();
    // Receivers of raiseLoading's signal may have cleared the store and moved the generation.
    if (!isLoadCurrent(*load))
        return false;
    // Set before any request goes out, so a part that completes early counts against the full
    // total. Example: force gives 3, and only the third completeFetch finishes the load.
    load->pendingFetches = int(needSiteConfig) + int(needCatalog) + int(needPaymentMethods);

    if (needSiteConfig) {
        ApiTransport::current().send(
            getRequest(QUrl(apiSiteConfigUrl)), this,
            [this, load](const NetworkResult &result) { handleSiteConfigResult(load, result); },
            [this, load] { return isLoadCurrent(*load); });
    }
    if (needCatalog) {
        // Catalogue failures have already been logged and held off by logCatalogFailure; here they
        // only count toward this load.
        fetchCatalog(load->generation, load->session, [this, load](bool ok, const QString &error) {
            if (!isLoadCurrent(*load))
                return;
            if (ok)
                completeFetch(load);
            else
                reportFetchFailure(load, error);
        });
    }
    if (needPaymentMethods)
        requestPaymentMethods(load, m_auth->token(), true);
    return true;
}

void StoreHandler::reportFetchFailure(const std::shared_ptr<DataLoad> &load, const QString &error)
{
    if (!isLoadCurrent(*load))
        return;
    // Each failed part emits its own message, so one load may emit several. The part still counts
    // as done, so the load can end.
    emit operationFailed(error);
    completeFetch(load);
}

void StoreHandler::completeFetch(const std::shared_ptr<DataLoad> &load)
{
    if (--load->pendingFetches > 0)
        return;
    finishStoreDataLoad(load);
}

void StoreHandler::finishStoreDataLoad(const std::shared_ptr<DataLoad> &load)
{
    if (!isLoadCurrent(*load))
        return;
    m_loadInFlight = false;
    lowerLoading();
    // lowerLoading's receivers may have cleared the store, so only a still-current load reports
    // its data.
    if (isLoadCurrent(*load))
        emit storeDataChanged();
}

// ---------------------------------------------------------------------------
// Site configuration and payment methods

void StoreHandler::applySiteConfig(const API::SiteConfig &config)
{
    m_currencySymbol = config.currency_symbol;
    // Only a site configuration accepted here makes the data count as fresh.
    m_siteConfigFetchedAt = nowMs();
}

void StoreHandler::applyPaymentMethods(const API::PaymentMethodListResponse &response)
{
    m_paymentMethods.clear();
    m_balancePaymentMethodId = 0;
    // If several balance methods come back, the last one's id is kept.
    for (const API::PaymentMethod &method : response.list) {
        // The balance is offered on its own, never in the list of methods.
        if (method.platform.compare(kBalancePlatform, Qt::CaseInsensitive) == 0)
            m_balancePaymentMethodId = method.id;
        else
            m_paymentMethods.push_back(method);
    }
    // The ids are in the same order as m_paymentMethods, so an index means the same method in
    // both.
    m_paymentMethodIds.clear();
    for (const API::PaymentMethod &method : m_paymentMethods)
        m_paymentMethodIds.append(method.id);
    m_paymentMethodsFetchedAt = nowMs();
    // Stamped with the account, so signing in under another email fetches again.
    m_paymentMethodsAccount = m_auth->userEmail();
}

namespace {

// The site configuration's answer: the configuration when accepted, else
// the error text.
std::optional<API::SiteConfig> readSiteConfig(const QJsonObject &answer, QString *error)
{
    const QString message = API::Read::text(answer.value(kMsg));
    // Acceptance rests on the message text alone; the data is read from whatever object the answer
    // holds.
    if (isSuccessMessage(message))
        return API::SiteConfig::fromJson(API::Read::object(answer.value(kData)));
    *error = message.isEmpty() ? kSiteConfigFailed : message;
    return std::nullopt;
}

} // namespace

void StoreHandler::handleSiteConfigResult(
    const std::shared_ptr<DataLoad> &load, const NetworkResult &result)
{
    if (!isLoadCurrent(*load))
        return;
    if (result.error) {
        // This request carries no token, so no session recovery is tried.
        reportFetchFailure(load, result.error->userMessage());
        return;
    }
    QString error;
    const std::optional<API::SiteConfig> config = readSiteConfig(result.json().object(), &error);
    if (!config) {
        reportFetchFailure(load, error);
        return;
    }
    applySiteConfig(*config);
    emit siteConfigChanged();
    completeFetch(load);
}

bool StoreHandler::fetchSiteConfig()
{
    // The blocking counterpart for the site configuration alone; fresh data returns true without
    // emitting any signal.
    if (isFresh(m_siteConfigFetchedAt, kSiteConfigFreshMs))
        return true;
    raiseLoading();
    NetworkResult result;
    try {
        // sendBlocking reports a transport failure by throwing NetworkError.
        result = ApiTransport::current().sendBlocking(getRequest(QUrl(apiSiteConfigUrl)));
    } catch (const NetworkError &error) {
        lowerLoading();
        emit operationFailed(storeRequestErrorText(error));
        return false;
    }
    QString error;
    const std::optional<API::SiteConfig> config = readSiteConfig(result.json().object(), &error);
    if (!config) {
        lowerLoading();
        emit operationFailed(error);
        return false;
    }
    applySiteConfig(*config);
    lowerLoading();
    emit siteConfigChanged();
    emit storeDataChanged();
    return true;
}

bool StoreHandler::ensureSiteConfig()
{
    return fetchSiteConfig();
}

void StoreHandler::requestPaymentMethods(
    const std::shared_ptr<DataLoad> &load, const QString &token, bool allowRecovery)
{
    if (!isLoadCurrent(*load))
        return;
    NetworkRequest request = getRequest(QUrl(apiPaymentMethodUrl));
    // The token is passed in, so the retry after recovery sends the new one.
    request.headers.insert("Authorization", token.toUtf8());
    ApiTransport::current().send(
        request, this,
        [this, load, token, allowRecovery](const NetworkResult &result) {
            handlePaymentMethodsResult(load, token, allowRecovery, result);
        },
        [this, load] { return isLoadCurrent(*load); });
}

void StoreHandler::handlePaymentMethodsResult(const std::shared_ptr<DataLoad> &load,
    const QString &token, bool allowRecovery, const NetworkResult &result)
{
    if (!isLoadCurrent(*load))
        return;
    const auto recover = [this, load, token] {
        retryAfterAuthRecovery(
            this, token, [this, load] { return isLoadCurrent(*load); },
            [this, load] { requestPaymentMethods(load, m_auth->token(), false); },
            [this, load](const QString &error) { reportFetchFailure(load, error); });
    };
    if (result.error) {
        // Example: a 500 fails at once; a first 401 recovers and retries; a 401 on the retry fails
        // with kRecoveryUnavailable.
        if (!refusesSession(result.error->httpStatus))
            reportFetchFailure(load, result.error->userMessage());
        else if (allowRecovery)
            recover();
        else
            reportFetchFailure(load, kRecoveryUnavailable);
        return;
    }
    const QJsonObject answer = result.json().object();
    // Parsed before the success test, so a refusal can show the panel's own message.
    const API::PaymentMethodListResponse response =
        API::PaymentMethodListResponse::fromJson(answer);
    if (isApiSuccess(answer)) {
        applyPaymentMethods(response);
        emit paymentMethodsChanged();
        completeFetch(load);
    } else if (!isApiAuthFailure(answer)) {
        reportFetchFailure(load, paymentMethodsRefusal(response.msg));
    } else if (allowRecovery) {
        recover();
    } else {
        reportFetchFailure(load, kRecoveryUnavailable);
    }
}

// Throws NetworkError on a transport failure; the callers catch it.
QJsonDocument StoreHandler::sendAuthorizedGet(const QUrl &url, const QString &token)
{
    NetworkRequest request = getRequest(url);
    request.headers.insert("Authorization", token.toUtf8());
    return ApiTransport::current().sendBlocking(request).json();
}

// The blocking variant of the payment-method fetch, with one recovery and one retry. Session
// currency is checked after every step that can run other code.
bool StoreHandler::fetchPaymentMethods()
{
    if (m_auth->token().isEmpty()) {
        emit operationFailed(kNotLoggedIn);
        return false;
    }
    if (isFresh(m_paymentMethodsFetchedAt, kAccountDataFreshMs)
        && m_paymentMethodsAccount == m_auth->userEmail())
        return true;
    const quint64 session = m_auth->sessionGeneration();
    raiseLoading();
    if (!isSessionCurrent(session))
        return false;

    try {
        QString token = m_auth->token();
        QJsonObject answer = sendAuthorizedGet(QUrl(apiPaymentMethodUrl), token).object();
        if (!isSessionCurrent(session))
            return false;
        // Only a panel-level auth refusal leads to recovery here; HTTP errors arrive as
        // exceptions.
        if (!isApiSuccess(answer) && isApiAuthFailure(answer)) {
            const bool recovered = m_auth->recoverFromAuthFailure(token);
            if (!isSessionCurrent(session))
                return false;
            if (!recovered) {
                lowerLoading();
                if (isSessionCurrent(session))
                    emit operationFailed(m_auth->authRecoveryError());
                return false;
            }
            token = m_auth->token();
            // With no token after recovery, the old refused answer stays and ends as
            // kRecoveryUnavailable.
            if (!token.isEmpty())
                answer = sendAuthorizedGet(QUrl(apiPaymentMethodUrl), token).object();
        }
        if (!isSessionCurrent(session))
            return false;
        const API::PaymentMethodListResponse response =
            API::PaymentMethodListResponse::fromJson(answer);
        if (isApiSuccess(answer)) {
            applyPaymentMethods(response);
            lowerLoading();
            if (!isSessionCurrent(session))
                return false;
            emit paymentMethodsChanged();
            if (isSessionCurrent(session))
                emit storeDataChanged();
            return true;
        }
        lowerLoading();
        if (isSessionCurrent(session))
            emit operationFailed(isApiAuthFailure(answer) ? kRecoveryUnavailable
                                                          : paymentMethodsRefusal(response.msg));
        return false;
    } catch (const NetworkError &error) {
        // A moved session has already reset loading, so nothing is lowered or reported.
        if (isSessionCurrent(session)) {
            lowerLoading();
            if (isSessionCurrent(session))
                emit operationFailed(storeRequestErrorText(error));
        }
        return false;
    }
}

bool StoreHandler::createBalanceOrder(int subscribeId, int quantity)
{
    const quint64 session = m_auth->sessionGeneration();
    // Payment methods are fetched only if no balance id is known yet.
    if (m_balancePaymentMethodId == 0 && !fetchPaymentMethods())
        return false;
    if (!isSessionCurrent(session))
        return false;
    // A value still 0 after a successful fetch means the panel offers no balance method.
    if (m_balancePaymentMethodId == 0) {
        emit operationFailed(kBalanceUnavailable);
        return false;
    }
    return createOrder(subscribeId, quantity, m_balancePaymentMethodId, QString());
}

// ---------------------------------------------------------------------------
// Orders

NetworkRequest StoreHandler::authorizedRequest(
    const QByteArray &method, const QUrl &url, const QByteArray &body, const QString &token) const
{
    // A body, when given, is sent as JSON.
    NetworkRequest request = method == "POST" ? makePostRequest(url) : getRequest(url);
    request.body = body;
    if (!body.isEmpty())
        request.contentType = "application/json";
    request.headers.insert("Authorization", token.toUtf8());
    request.transferTimeoutMs = kRequestTimeoutMs;
    request.attemptTimeoutMs = 0;
    return request;
}

// Asks the panel to price an order and stores the quote, blocking on the request. m_quoteBusy
// turns away a second call made from a nested event loop while this one waits, and the scope guard
// clears it on every return.
bool StoreHandler::preCreateOrder(
    int subscribeId, int quantity, int paymentId, const QString &coupon)
{
    if (m_quoteBusy)
        return false;
    m_quoteBusy = true;
    const auto clearBusy = qScopeGuard([this] { m_quoteBusy = false; });

    if (m_auth->token().isEmpty()) {
        emit operationFailed(kNotLoggedIn);
        return false;
    }
    if (!ensurePlanPurchasable(subscribeId, quantity))
        return false;
    // Compared after the request: a plan that changed in the meantime makes the quote fail as
    // unavailable.
    const QVariantMap before = planSnapshot(subscribeId);
    const quint64 session = m_auth->sessionGeneration();
    raiseLoading();
    if (!isSessionCurrent(session))
        return false;

    NetworkResult result;
    try {
        result =
            ApiTransport::current().sendBlocking(authorizedRequest("POST", QUrl(apiOrderPreUrl),
                orderRequestBody(subscribeId, quantity, paymentId, coupon), m_auth->token()));
    } catch (const NetworkError &error) {
        if (isSessionCurrent(session)) {
            lowerLoading();
            emit operationFailed(storeRequestErrorText(error));
        }
        return false;
    }
    if (!isSessionCurrent(session))
        return false;
    if (planSnapshot(subscribeId) != before) {
        lowerLoading();
        if (isSessionCurrent(session))
            emit operationFailed(kPlanUnavailable);
        return false;
    }
    // Eligibility may have moved during the wait, so the rule is checked again before the answer
    // is used.
    if (!ensurePlanPurchasable(subscribeId, quantity) || !isSessionCurrent(session)) {
        if (isSessionCurrent(session))
            lowerLoading();
        return false;
    }

    const QJsonObject answer = result.json().object();
    const QString message = API::Read::text(answer.value(kMsg));
    const QJsonObject quote = API::Read::object(answer.value(kData));
    if (!isSuccessMessage(message)) {
        lowerLoading();
        if (isSessionCurrent(session))
            emit operationFailed(message.isEmpty() ? kQuoteFailed : message);
        return false;
    }
    // Only price, amount and coupon discount must pass isValidQuoteAmount; the other fields are
    // read as they come.
    for (const QString &key : {kQuotePrice, kQuoteAmount, kQuoteCouponDiscount}) {
        if (!isValidQuoteAmount(quote.value(key))) {
            Logger() << kCheckoutTag << "rejected invalid quote field " << key;
            lowerLoading();
            if (isSessionCurrent(session))
                emit operationFailed(kQuoteFailed);
            return false;
        }
    }
    m_quotePrice = API::Read::number(quote.value(kQuotePrice));
    m_quoteAmount = API::Read::number(quote.value(kQuoteAmount));
    m_quoteDiscount = API::Read::number(quote.value(kQuoteDiscount));
    m_quoteCoupon = API::Read::text(quote.value(kQuoteCoupon));
    m_quoteCouponDiscount = API::Read::number(quote.value(kQuoteCouponDiscount));
    m_quoteFeeAmount = API::Read::number(quote.value(kQuoteFeeAmount));
    if (!isSessionCurrent(session))
        return false;
    lowerLoading();
    if (isSessionCurrent(session))
        emit preOrderChanged();
    return true;
}

bool StoreHandler::preCreateOrder(int subscribeId, int quantity, int paymentId)
{
    return preCreateOrder(subscribeId, quantity, paymentId, QString());
}

// Blocks through two requests: a fresh read of the account's subscriptions, then the purchase or
// renewal. The fresh list is installed as eligibility, held plans restrict what may be bought, and
// a renewal target is chosen before the plan is checked once more against its snapshot.
bool StoreHandler::createOrder(int subscribeId, int quantity, int paymentId, const QString &coupon)
{
    if (m_orderBusy)
        return false;
    m_orderBusy = true;
    const auto clearBusy = qScopeGuard([this] { m_orderBusy = false; });

    if (m_auth->token().isEmpty()) {
        emit operationFailed(kNotLoggedIn);
        return false;
    }
    if (!ensurePlanPurchasable(subscribeId, quantity))
        return false;
    const QVariantMap before = planSnapshot(subscribeId);
    const quint64 session = m_auth->sessionGeneration();
    raiseLoading();
    if (!isSessionCurrent(session))
        return false;

    // The account's subscriptions as the panel sees them now decide between
    // a purchase and a renewal.
    NetworkResult listResult;
    try {
        listResult = ApiTransport::current().sendBlocking(
            authorizedRequest("GET", QUrl(apiUserSubscribeUrl), QByteArray(), m_auth->token()));
    } catch (const NetworkError &error) {
        if (isSessionCurrent(session)) {
            emit operationFailed(storeRequestErrorText(error));
            lowerLoading();
        }
        return false;
    }
    if (!isSessionCurrent(session))
        return false;
    const QJsonDocument listDocument = listResult.json();
    // Anything but a complete, successful list means the account cannot be verified, and no order
    // is sent.
    if (!listDocument.isObject() || !isApiSuccess(listDocument.object())
        || !isCompleteUserSubscribeList(listDocument.object())) {
        emit operationFailed(kPlanVerificationRequired);
        if (isSessionCurrent(session))
            lowerLoading();
        return false;
    }
    std::vector<API::UserSubscribeItem> subscriptions =
        API::UserSubscribeListResponse::fromJson(listDocument.object()).list;
    // The vector is taken by value, so the local list below stays intact.
    installUserSubscriptions(subscriptions);
    recomputePurchaseEligibility(false);
    if (!isSessionCurrent(session))
        return false;

    const qint64 now = nowMs();
    QList<qint32> held;
    for (const API::UserSubscribeItem &item : subscriptions) {
        if (isActivePaidSubscription(item, now))
            held.append(item.subscribe_id);
    }
    // Example: while plan 3 runs, buying plan 5 fails as restricted, while buying plan 3 goes on.
    if (!held.isEmpty() && !held.contains(subscribeId)) {
        emit operationFailed(kPlanRestricted);
        if (isSessionCurrent(session))
            lowerLoading();
        return false;
    }

    // The subscription renewed: the first running one of this plan, else the
    // first of this plan at all.
    const API::UserSubscribeItem *target = nullptr;
    // Items with an id below 1, a tier other than VIP, or a status outside 0 to 3 are skipped.
    for (const API::UserSubscribeItem &item : subscriptions) {
        if (item.subscribe_id != subscribeId || item.id < 1 || planTier(item) != kPlanTierVip
            || item.status < 0 || item.status > 3)
            continue;
        // Example: of two VIP items of the plan, with the first expired and the second running,
        // the second is renewed; with both expired, the first is renewed. An item with no expiry
        // counts as running.
        if (item.expire_time < 1 || now < panelTimeToMsecs(item.expire_time)) {
            target = &item;
            break;
        }
        if (!target)
            target = &item;
    }

    if (planSnapshot(subscribeId) != before) {
        lowerLoading();
        if (isSessionCurrent(session))
            emit operationFailed(kPlanUnavailable);
        return false;
    }
    if (!ensurePlanPurchasable(subscribeId, quantity) || !isSessionCurrent(session)) {
        if (isSessionCurrent(session))
            lowerLoading();
        return false;
    }

    NetworkResult result;
    try {
        // With a target, the order renews that item by its own id; without one, it buys the plan
        // anew.
        result = ApiTransport::current().sendBlocking(target
                ? authorizedRequest("POST", QUrl(apiOrderRenewalUrl),
                    renewalRequestBody(target->id, quantity, paymentId, coupon), m_auth->token())
                : authorizedRequest("POST", QUrl(apiOrderPurchaseUrl),
                    orderRequestBody(subscribeId, quantity, paymentId, coupon), m_auth->token()));
    } catch (const NetworkError &error) {
        if (isSessionCurrent(session)) {
            lowerLoading();
            emit operationFailed(storeRequestErrorText(error));
        }
        return false;
    }
    if (!isSessionCurrent(session))
        return false;
    const API::CreateOrderResponse response =
        API::CreateOrderResponse::fromJson(result.json().object());
    lowerLoading();
    if (!isSessionCurrent(session))
        return false;
    if (!isSuccessMessage(response.msg)) {
        emit operationFailed(response.msg.isEmpty() ? kOrderFailed : response.msg);
        return false;
    }
    // The order changes what the account holds: the next load asks again.
    m_catalogFetchedAt = 0;
    m_paymentMethodsFetchedAt = 0;
    emit storeDataChanged();
    if (isSessionCurrent(session))
        emit orderCreated(response.order_no);
    return true;
}

bool StoreHandler::createOrder(int subscribeId, int quantity, int paymentId)
{
    return createOrder(subscribeId, quantity, paymentId, QString());
}

// Needs no plan eligibility, only positive ids and a signed-in account.
bool StoreHandler::createResetTrafficOrder(qlonglong userSubscribeId, int paymentId)
{
    if (m_orderBusy)
        return false;
    m_orderBusy = true;
    const auto clearBusy = qScopeGuard([this] { m_orderBusy = false; });

    if (m_auth->token().isEmpty()) {
        emit operationFailed(kNotLoggedIn);
        return false;
    }
    if (userSubscribeId < 1 || paymentId < 1) {
        emit operationFailed(kOrderFailed);
        return false;
    }
    const quint64 session = m_auth->sessionGeneration();
    raiseLoading();
    if (!isSessionCurrent(session))
        return false;

    NetworkResult result;
    try {
        result =
            ApiTransport::current().sendBlocking(authorizedRequest("POST", QUrl(apiOrderResetUrl),
                resetTrafficRequestBody(userSubscribeId, paymentId), m_auth->token()));
    } catch (const NetworkError &error) {
        if (isSessionCurrent(session)) {
            lowerLoading();
            emit operationFailed(storeRequestErrorText(error));
        }
        return false;
    }
    if (!isSessionCurrent(session))
        return false;
    const API::CreateOrderResponse response =
        API::CreateOrderResponse::fromJson(result.json().object());
    lowerLoading();
    if (!isSessionCurrent(session))
        return false;
    if (!isSuccessMessage(response.msg)) {
        emit operationFailed(response.msg.isEmpty() ? kOrderFailed : response.msg);
        return false;
    }
    emit orderCreated(response.order_no);
    return true;
}

// ---------------------------------------------------------------------------
// Checkout and order status

QString StoreHandler::checkoutReturnUrlNow() const
{
    // With no update-URL source set, an empty URL is passed to checkoutReturnUrl.
    return checkoutReturnUrl(
        m_updateUrlSource ? m_updateUrlSource() : QString(), m_remoteConfig->paymentReturnUrls());
}

// Blocks on the checkout request and turns the answer into checkoutReady, balanceCheckoutCompleted
// or operationFailed.
bool StoreHandler::checkoutOrder(const QString &orderNo, const QString &device)
{
    if (m_auth->token().isEmpty()) {
        emit operationFailed(kNotLoggedIn);
        return false;
    }
    const quint64 session = m_auth->sessionGeneration();
    raiseLoading();
    if (!isSessionCurrent(session))
        return false;

    NetworkResult result;
    try {
        result = ApiTransport::current().sendBlocking(
            authorizedRequest("POST", QUrl(apiOrderCheckoutUrl),
                checkoutRequestBody(orderNo, checkoutReturnUrlNow(), device), m_auth->token()));
    } catch (const NetworkError &error) {
        if (isSessionCurrent(session)) {
            lowerLoading();
            emit operationFailed(storeRequestErrorText(error));
        }
        return false;
    }
    if (!isSessionCurrent(session))
        return false;
    const API::CheckoutResponse response = API::CheckoutResponse::fromJson(result.json().object());
    // Loading is lowered before the answer is judged, on success and failure alike.
    lowerLoading();
    if (!isSuccessMessage(response.msg)) {
        if (isSessionCurrent(session))
            emit operationFailed(response.msg.isEmpty() ? kCheckoutFailed : response.msg);
        return false;
    }
    if (!isSessionCurrent(session))
        return false;

    // The interface opens these in the web browser: anything but an https
    // link with a host counts as no link at all.
    const auto usable = [](const char *key, const std::optional<QString> &link) {
        if (!link || link->isEmpty())
            return QString();
        const QString checked = usablePaymentLink(*link);
        if (checked.isEmpty())
            Logger() << kCheckoutTag << "ignored unusable payment link " << key;
        return checked;
    };
    const QString checkoutUrl = usable("checkout_url", response.checkout_url);
    const QString payurl = usable("payurl", response.payurl);
    // payurl wins over pay_url when both are usable.
    const QString payUrl = !payurl.isEmpty() ? payurl : usable("pay_url", response.pay_url);
    const QString qrCode = usable("qrcode", response.qrcode);
    const QString urlScheme = usable("urlscheme", response.urlscheme);

    // Example: a balance order answered with type balance and no links ends in
    // balanceCheckoutCompleted.
    if (checkoutUrl.isEmpty() && payUrl.isEmpty() && qrCode.isEmpty() && urlScheme.isEmpty()) {
        if (response.type == kBalanceCheckoutType) {
            emit balanceCheckoutCompleted(orderNo);
            return true;
        }
        // Nothing the user could pay with: a failure, not a success.
        emit operationFailed(kNoCheckoutUrl);
        return false;
    }
    emit checkoutReady(checkoutUrl, response.type, payUrl, qrCode, urlScheme);
    return true;
}

bool StoreHandler::checkoutOrder(const QString &orderNo)
{
    return checkoutOrder(orderNo, QString());
}

// Sends one asynchronous status query and reports the result through orderStatusUpdated or
// orderStatusFailed.
bool StoreHandler::fetchOrderStatus(const QString &orderNo)
{
    if (m_auth->token().isEmpty()) {
        emit orderStatusFailed(orderNo, kNotLoggedIn);
        return false;
    }
    if (orderNo.isEmpty()) {
        emit orderStatusFailed(orderNo, kMissingOrderNumber);
        return false;
    }
    // One query at a time: a caller polling faster than the panel answers
    // sends nothing more.
    if (m_orderStatusInFlight)
        return true;
    // The order number is remembered so that a reply for a cancelled or replaced query can be told
    // apart.
    m_orderStatusInFlight = true;
    m_orderStatusOrderNo = orderNo;

    QUrl url(apiOrderDetailUrl);
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("order_no"), orderNo);
    url.setQuery(query);
    const quint64 session = m_auth->sessionGeneration();
    ApiTransport::current().send(authorizedRequest("GET", url, QByteArray(), m_auth->token()), this,
        [this, orderNo, session](const NetworkResult &result) {
            // The reply is dropped if the session moved, polling was cancelled, or the tracked
            // order is no longer this one.
            if (!isSessionCurrent(session) || !m_orderStatusInFlight
                || m_orderStatusOrderNo != orderNo)
                return;
            m_orderStatusInFlight = false;
            m_orderStatusOrderNo.clear();
            if (result.error) {
                emit orderStatusFailed(orderNo, result.error->userMessage());
                return;
            }
            const API::OrderDetail detail = API::OrderDetail::fromJson(result.json().object());
            if (isSuccessMessage(detail.msg)) {
                emit orderStatusUpdated(
                    detail.order_no.isEmpty() ? orderNo : detail.order_no, detail.status);
                return;
            }
            emit orderStatusFailed(orderNo, detail.msg.isEmpty() ? kOrderStatusFailed : detail.msg);
        },
        {});
    return true;
}

// The reply still on its way is then ignored, and the next fetchOrderStatus sends at once.
void StoreHandler::cancelOrderStatusPolling()
{
    m_orderStatusInFlight = false;
    m_orderStatusOrderNo.clear();
}
