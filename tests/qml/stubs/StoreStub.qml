import QtQuick

// Stands in for StoreHandler (`store`).
Stub {
    property bool isLoading: false
    property list<string> subscriptionNames: []
    property list<string> paymentMethodNames: []
    property bool hasSiteConfig: false
    property bool hasStoreSubscriptions: false
    property bool hasPaymentMethods: false
    property bool hasStoreData: false
    property bool hasBalancePaymentMethod: false
    property double calculatedAmount: 0
    property double calculatedPrice: 0
    property double couponDiscount: 0
    property double feeAmount: 0
    property string currencySymbol: ""
    property int purchaseEligibilityRevision: 0
    property bool hasPurchaseEligibility: false
    property bool hasActivePaidSubscription: false

    signal siteConfigChanged()
    signal subscriptionsChanged()
    signal paymentMethodsChanged()
    signal storeDataChanged()
    signal preOrderChanged()
    signal purchaseEligibilityChanged()
    signal orderCreated(string orderNo)
    signal checkoutReady(string checkoutUrl, string checkoutType, string payUrl, string qrCode,
                         string urlScheme)
    signal balanceCheckoutCompleted(string orderNo)
    signal orderStatusUpdated(string orderNo, int status)
    signal orderStatusFailed(string orderNo, string error)
    signal operationFailed(string error)

    function fetchSiteConfig(): bool {
        return _called("fetchSiteConfig", [], true)
    }
    function fetchSubscriptions(): bool {
        return _called("fetchSubscriptions", [], true)
    }
    function fetchPaymentMethods(): bool {
        return _called("fetchPaymentMethods", [], true)
    }
    function ensureSiteConfig(): bool {
        return _called("ensureSiteConfig", [], true)
    }
    function ensureStoreData(): bool {
        return _called("ensureStoreData", [], true)
    }
    function refreshStoreData(): bool {
        return _called("refreshStoreData", [], true)
    }
    // Also stands for the overload without a coupon.
    function preCreateOrder(subscribeId: int, quantity: int, paymentId: int, coupon: string): bool {
        return _called("preCreateOrder", [subscribeId, quantity, paymentId, coupon], true)
    }
    // Also stands for the overload without a coupon.
    function createOrder(subscribeId: int, quantity: int, paymentId: int, coupon: string): bool {
        return _called("createOrder", [subscribeId, quantity, paymentId, coupon], true)
    }
    function createResetTrafficOrder(userSubscribeId: double, paymentId: int): bool {
        return _called("createResetTrafficOrder", [userSubscribeId, paymentId], true)
    }
    function createBalanceOrder(subscribeId: int, quantity: int): bool {
        return _called("createBalanceOrder", [subscribeId, quantity], true)
    }
    // Also stands for the overload without a device.
    function checkoutOrder(orderNo: string, device: string): bool {
        return _called("checkoutOrder", [orderNo, device], true)
    }
    function fetchOrderStatus(orderNo: string): bool {
        return _called("fetchOrderStatus", [orderNo], true)
    }
    function cancelOrderStatusPolling() {
        _called("cancelOrderStatusPolling", [], undefined)
    }
    function getSubscription(index: int): var {
        return _called("getSubscription", [index], ({}))
    }
    function purchasablePlans(): var {
        return _called("purchasablePlans", [], [])
    }
    function canPurchasePlan(id: int): bool {
        return _called("canPurchasePlan", [id], true)
    }
    function supportsPlanQuantity(id: int, quantity: int): bool {
        return _called("supportsPlanQuantity", [id, quantity], true)
    }
    function getPaymentMethod(index: int): var {
        return _called("getPaymentMethod", [index], ({}))
    }
}
