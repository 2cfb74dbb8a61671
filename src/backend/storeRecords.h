#pragma once

#include "backend/subscriptionRecords.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

// The store's panel answers: the plan catalogue, payment methods, the site
// configuration and order creation. Fields bear the names of their JSON keys;
// money is in hundredths of the currency unit, traffic in bytes.
namespace API {

// One plan of the catalogue (also the subscribe object of an order detail).
// Unlike UserSubscribePlan it has no completeness flag: the store tests each
// catalogue object with isCompleteSubscribePlan itself.
struct SubscribePlan {
    qint32 id = 0;
    QString name;
    QString language;
    QString description;
    double unit_price = 0;
    QString unit_time;
    std::vector<SubscribeDiscount> discount;
    qint32 replacement = 0;
    qint32 inventory = 0;
    qint64 traffic = 0;
    qint32 speed_limit = 0;
    qint32 device_limit = 0;
    qint32 quota = 0;
    std::vector<qint32> nodes;
    QStringList node_tags;
    bool show = false;
    bool sell = false;
    qint32 sort = 0;
    double deduction_ratio = 0;
    bool allow_deduction = false;
    qint32 reset_cycle = 0;
    bool renewal_reset = false;
    bool show_original_price = false;
    qint64 created_at = 0;
    qint64 updated_at = 0;

    static SubscribePlan fromJson(const QJsonObject &json);
};

struct PaymentMethod {
    qint32 id = 0;
    QString name;
    QString platform;
    QString description;
    QString icon;
    qint32 fee_mode = 0;
    double fee_percent = 0;
    double fee_amount = 0;

    static PaymentMethod fromJson(const QJsonObject &json);
};

// The whole answer of GET /v1/public/portal/payment-method.
struct PaymentMethodListResponse {
    QString msg;
    std::vector<PaymentMethod> list; // data.list

    static PaymentMethodListResponse fromJson(const QJsonObject &json);
};

// The data object of GET /v1/common/site/config.
struct SiteConfig {
    QString host;
    QString site_name;
    QString site_desc;
    QString site_logo;
    QString keywords;
    QString custom_html;
    QString custom_data;
    QString currency_unit; // currency.currency_unit
    QString currency_symbol; // currency.currency_symbol

    static SiteConfig fromJson(const QJsonObject &json);
};

// The whole answer of an order purchase, renewal or traffic reset.
struct CreateOrderResponse {
    QString msg;
    QString order_no; // data.order_no

    static CreateOrderResponse fromJson(const QJsonObject &json);
};

// The whole answer of POST /v1/public/portal/order/checkout. The links are
// present when data holds the key with a value other than null; a value
// that is not text reads as empty.
struct CheckoutResponse {
    QString msg;
    QString type; // data.type
    std::optional<QString> checkout_url;
    std::optional<QString> payurl;
    std::optional<QString> pay_url;
    std::optional<QString> qrcode;
    std::optional<QString> urlscheme;

    static CheckoutResponse fromJson(const QJsonObject &json);
};

// The whole answer of GET /v1/public/order/detail.
struct OrderDetail {
    QString msg;
    qint32 id = 0;
    qint32 user_id = 0;
    QString order_no;
    qint32 type = 0;
    qint32 quantity = 0;
    double price = 0;
    double amount = 0;
    double gift_amount = 0;
    double discount = 0;
    QString coupon;
    double coupon_discount = 0;
    std::optional<double> commission;
    PaymentMethod payment;
    QString method;
    double fee_amount = 0;
    QString trade_no;
    qint32 status = 0;
    qint32 subscribe_id = 0;
    SubscribePlan subscribe;
    qint64 created_at = 0;
    qint64 updated_at = 0;

    static OrderDetail fromJson(const QJsonObject &json);
};

} // namespace API
