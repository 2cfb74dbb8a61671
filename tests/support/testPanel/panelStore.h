#pragma once

// The store side of the test panel: the plan catalogue, the payment methods,
// order quotes, purchases, renewals and traffic resets, the checkout and the
// order detail, with the bodies and answer codes of the real panel. Tokens
// are checked by PanelAccounts; paid orders change the account's
// subscriptions in PanelSubscriptions. The site configuration (with its
// currency) is served by PanelAccounts.
//
//     TestPanel panel;
//     panel.listen();
//     PanelAccounts accounts(&panel);
//     PanelSubscriptions subscriptions(&panel, &accounts);
//     PanelStore store(&panel, &accounts, &subscriptions);
//     store.addPlan({.id = 1, .name = "VIP Monthly", .unitPrice = 1500,
//         .discounts = {{3, 95}, {12, 80}}});
//     store.addPaymentMethod({.id = 2, .name = "Alipay", .platform = "alipay"});
//     store.addPaymentMethod({.id = 9, .name = "Balance", .platform = "balance"});
//     ... the client quotes, orders and checks out ...
//     QCOMPARE(store.orders().first().status, PanelStore::kStatusPending);
//
// A quote prices quantity x unit price with the best discount tier that
// applies, less a coupon's fixed amount, plus the payment method's fee. A
// checkout with the balance pays the order at once from the account's
// balance; any other method answers with a link to /pay?order_no=..., which
// pays the order when it is opened (also from a real web browser when the
// panel runs on its own). A paid purchase adds a subscription to the
// account, a renewal extends it and a traffic reset clears its counters.
//
// Scenario files (see testPanel.h) may carry "plans": [{"id", "name",
// "description", "unitPrice", "unitTime", "discounts": [[quantity, percent]],
// "show", "sell", "updatedAt", "replacement", "traffic", "deviceLimit"}],
// "paymentMethods": [{"id", "name", "platform", "icon", "feeMode",
// "feePercent", "feeAmount"}] and "coupons": {"CODE": cents off}.

#include "testPanel.h"

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>

class PanelAccounts;
class PanelSubscriptions;

class PanelStore : public QObject {
    Q_OBJECT

public:
    struct Plan {
        qint64 id = 0;
        QString name;
        QString description;
        double unitPrice = 1500; // hundredths of the currency unit
        QString unitTime = QStringLiteral("Month");
        QList<QPair<int, double>> discounts; // quantity, percent paid
        bool show = true;
        bool sell = true;
        qint64 updatedAt = 1700000000; // panel time
        qint64 replacement = 1000;
        qint64 traffic = 107374182400;
        qint64 deviceLimit = 3;
    };

    struct PaymentMethod {
        qint64 id = 0;
        QString name;
        QString platform;
        QString icon;
        int feeMode = 0;
        double feePercent = 0;
        double feeAmount = 0;
    };

    enum OrderType { kTypePurchase = 1, kTypeRenewal = 2, kTypeReset = 3 };
    static constexpr int kStatusPending = 1;
    static constexpr int kStatusPaid = 2;

    struct Order {
        QString orderNo;
        qint64 userId = 0;
        int type = kTypePurchase;
        qint64 planId = 0;
        qint64 userSubscribeId = 0;
        int quantity = 1;
        qint64 paymentId = 0;
        double price = 0;
        double amount = 0;
        double discount = 0;
        QString coupon;
        double couponDiscount = 0;
        double feeAmount = 0;
        int status = kStatusPending;
        qint64 createdAt = 0;
    };

    static inline const QByteArray kCatalogPath = "/v1/public/subscribe/list";
    static inline const QByteArray kPaymentMethodPath = "/v1/public/portal/payment-method";
    static inline const QByteArray kQuotePath = "/v1/public/order/pre";
    static inline const QByteArray kPurchasePath = "/v1/public/order/purchase";
    static inline const QByteArray kRenewalPath = "/v1/public/order/renewal";
    static inline const QByteArray kResetPath = "/v1/public/order/reset";
    static inline const QByteArray kCheckoutPath = "/v1/public/portal/order/checkout";
    static inline const QByteArray kOrderDetailPath = "/v1/public/order/detail";
    static inline const QByteArray kPayPagePath = "/pay";

    // Serves the store routes of `panel` from now on.
    PanelStore(TestPanel *panel, PanelAccounts *accounts, PanelSubscriptions *subscriptions,
        QObject *parent = nullptr);

    void addPlan(const Plan &plan);
    // Replaces the plan with the same id.
    void updatePlan(const Plan &plan);
    void removePlans();
    void addPaymentMethod(const PaymentMethod &method);
    void addCoupon(const QString &code, double centsOff);

    // The next requests of one of the store's paths get these answers, in
    // order, before the path is served again.
    void scriptAnswers(const QByteArray &path, const QList<PanelResponse> &answers);

    QList<Order> orders() const { return m_orders; }
    // Pays an order as the payment provider would; false for an unknown one.
    bool payOrder(const QString &orderNo);

    static QJsonObject planObject(const Plan &plan);
    static QJsonObject paymentMethodObject(const PaymentMethod &method);

    bool loadScenario(const QJsonObject &scenario, QString *error = nullptr);

    int requestCount(const QByteArray &path) const;

private:
    using Route = PanelResponse (PanelStore::*)(const PanelRequest &, qint64 userId);

    void serve(const QByteArray &method, const QByteArray &path, Route route);
    PanelResponse catalog(const PanelRequest &request, qint64 userId);
    PanelResponse paymentMethods(const PanelRequest &request, qint64 userId);
    PanelResponse quote(const PanelRequest &request, qint64 userId);
    PanelResponse purchase(const PanelRequest &request, qint64 userId);
    PanelResponse renewal(const PanelRequest &request, qint64 userId);
    PanelResponse reset(const PanelRequest &request, qint64 userId);
    PanelResponse checkout(const PanelRequest &request, qint64 userId);
    PanelResponse orderDetail(const PanelRequest &request, qint64 userId);
    PanelResponse payPage(const PanelRequest &request);

    // Fills the prices of an order from its plan, quantity, coupon and
    // payment method; an error message when they do not make an order.
    QString price(Order &order, const QJsonObject &body) const;
    PanelResponse createOrder(Order order);
    const Plan *plan(qint64 id) const;
    const PaymentMethod *paymentMethod(qint64 id) const;
    Order *order(const QString &orderNo);

    TestPanel *m_panel;
    PanelAccounts *m_accounts;
    PanelSubscriptions *m_subscriptions;
    QList<Plan> m_plans;
    QList<PaymentMethod> m_paymentMethods;
    QHash<QString, double> m_coupons;
    QHash<QByteArray, QList<PanelResponse>> m_scripted;
    QList<Order> m_orders;
    qint64 m_nextOrder = 0;
    qint64 m_nextSubscriptionId = 80000;
};
