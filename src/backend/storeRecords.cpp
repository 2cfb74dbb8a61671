/*
 * Turns the panel's store answers into the API records: each fromJson reads its keys one by one
 * through the Read helpers and fills the struct field of the same name. The list, checkout, order
 * and detail answers first take the nested data object and read their fields from it, while the
 * top-level msg stays outside it. OrderDetail builds its nested payment method and plan with
 * PaymentMethod::fromJson and SubscribePlan::fromJson, so an order's plan is read exactly as a
 * catalogue plan is. Only the checkout links and the commission tell a missing or null key apart
 * from a present one.
 */
#include "backend/storeRecords.h"

#include "backend/apiResponse.h"

#include <QJsonArray>

using namespace API;

// Reads one plan object key by key. Unlike the order detail it reads created_at and updated_at
// through Read::int64, so those two keys go through the same helper as the plan's other integer
// fields.
SubscribePlan SubscribePlan::fromJson(const QJsonObject &json)
{
    SubscribePlan plan;
    plan.id = Read::int32(json.value(QStringLiteral("id")));
    plan.name = Read::text(json.value(QStringLiteral("name")));
    plan.language = Read::text(json.value(QStringLiteral("language")));
    plan.description = Read::text(json.value(QStringLiteral("description")));
    plan.unit_price = Read::number(json.value(QStringLiteral("unit_price")));
    plan.unit_time = Read::text(json.value(QStringLiteral("unit_time")));
    // QJsonValue::toArray gives an empty array when the key is missing or holds no array, so such
    // a plan ends up with no discount tiers.
    plan.discount =
        SubscribeDiscount::listFromJson(json.value(QStringLiteral("discount")).toArray());
    plan.replacement = Read::int32(json.value(QStringLiteral("replacement")));
    plan.inventory = Read::int32(json.value(QStringLiteral("inventory")));
    plan.traffic = Read::int64(json.value(QStringLiteral("traffic")));
    plan.speed_limit = Read::int32(json.value(QStringLiteral("speed_limit")));
    plan.device_limit = Read::int32(json.value(QStringLiteral("device_limit")));
    plan.quota = Read::int32(json.value(QStringLiteral("quota")));
    // The same empty-array rule holds here: a missing or non-array nodes value leaves the node
    // list empty, and each element that is present is read through Read::int32.
    const QJsonArray nodes = json.value(QStringLiteral("nodes")).toArray();
    plan.nodes.reserve(nodes.size());
    for (const QJsonValue &node : nodes)
        plan.nodes.push_back(Read::int32(node));
    plan.node_tags = Read::textList(json.value(QStringLiteral("node_tags")));
    plan.show = Read::flag(json.value(QStringLiteral("show")));
    plan.sell = Read::flag(json.value(QStringLiteral("sell")));
    plan.sort = Read::int32(json.value(QStringLiteral("sort")));
    plan.deduction_ratio = Read::number(json.value(QStringLiteral("deduction_ratio")));
    plan.allow_deduction = Read::flag(json.value(QStringLiteral("allow_deduction")));
    plan.reset_cycle = Read::int32(json.value(QStringLiteral("reset_cycle")));
    plan.renewal_reset = Read::flag(json.value(QStringLiteral("renewal_reset")));
    plan.show_original_price = Read::flag(json.value(QStringLiteral("show_original_price")));
    plan.created_at = Read::int64(json.value(QStringLiteral("created_at")));
    plan.updated_at = Read::int64(json.value(QStringLiteral("updated_at")));
    return plan;
}

PaymentMethod PaymentMethod::fromJson(const QJsonObject &json)
{
    PaymentMethod method;
    method.id = Read::int32(json.value(QStringLiteral("id")));
    method.name = Read::text(json.value(QStringLiteral("name")));
    method.platform = Read::text(json.value(QStringLiteral("platform")));
    method.description = Read::text(json.value(QStringLiteral("description")));
    method.icon = Read::text(json.value(QStringLiteral("icon")));
    method.fee_mode = Read::int32(json.value(QStringLiteral("fee_mode")));
    method.fee_percent = Read::number(json.value(QStringLiteral("fee_percent")));
    method.fee_amount = Read::number(json.value(QStringLiteral("fee_amount")));
    return method;
}

// The methods sit under data.list, so the answer is unwrapped twice: first the data object, then
// its list, read record by record with PaymentMethod::fromJson.
PaymentMethodListResponse PaymentMethodListResponse::fromJson(const QJsonObject &json)
{
    PaymentMethodListResponse response;
    response.msg = Read::text(json.value(QStringLiteral("msg")));
    const QJsonObject data = Read::object(json.value(QStringLiteral("data")));
    response.list = Read::recordList<PaymentMethod>(data.value(QStringLiteral("list")));
    return response;
}

SiteConfig SiteConfig::fromJson(const QJsonObject &json)
{
    SiteConfig config;
    config.host = Read::text(json.value(QStringLiteral("host")));
    config.site_name = Read::text(json.value(QStringLiteral("site_name")));
    config.site_desc = Read::text(json.value(QStringLiteral("site_desc")));
    config.site_logo = Read::text(json.value(QStringLiteral("site_logo")));
    config.keywords = Read::text(json.value(QStringLiteral("keywords")));
    config.custom_html = Read::text(json.value(QStringLiteral("custom_html")));
    config.custom_data = Read::text(json.value(QStringLiteral("custom_data")));
    // Both currency fields come from the nested currency object and not from the top level of the
    // site configuration.
    const QJsonObject currency = Read::object(json.value(QStringLiteral("currency")));
    config.currency_unit = Read::text(currency.value(QStringLiteral("currency_unit")));
    config.currency_symbol = Read::text(currency.value(QStringLiteral("currency_symbol")));
    return config;
}

CreateOrderResponse CreateOrderResponse::fromJson(const QJsonObject &json)
{
    CreateOrderResponse response;
    response.msg = Read::text(json.value(QStringLiteral("msg")));
    const QJsonObject data = Read::object(json.value(QStringLiteral("data")));
    response.order_no = Read::text(data.value(QStringLiteral("order_no")));
    return response;
}

CheckoutResponse CheckoutResponse::fromJson(const QJsonObject &json)
{
    CheckoutResponse response;
    response.msg = Read::text(json.value(QStringLiteral("msg")));
    const QJsonObject data = Read::object(json.value(QStringLiteral("data")));
    response.type = Read::text(data.value(QStringLiteral("type")));
    // Any key that is missing or null gives nullopt. Every other value goes through Read::text, so
    // {"payurl": null} leaves payurl empty, while {"payurl": ""} gives an engaged optional that
    // holds an empty string.
    const auto link = [&data](const char *key) -> std::optional<QString> {
        const QJsonValue value = data.value(QLatin1String(key));
        if (value.isUndefined() || value.isNull())
            return std::nullopt;
        return Read::text(value);
    };
    // Each of the five links is read on its own, so one answer can carry several of them; this
    // function does not choose between them.
    response.checkout_url = link("checkout_url");
    response.payurl = link("payurl");
    response.pay_url = link("pay_url");
    response.qrcode = link("qrcode");
    response.urlscheme = link("urlscheme");
    return response;
}

OrderDetail OrderDetail::fromJson(const QJsonObject &json)
{
    OrderDetail detail;
    detail.msg = Read::text(json.value(QStringLiteral("msg")));
    const QJsonObject data = Read::object(json.value(QStringLiteral("data")));
    detail.id = Read::int32(data.value(QStringLiteral("id")));
    detail.user_id = Read::int32(data.value(QStringLiteral("user_id")));
    detail.order_no = Read::text(data.value(QStringLiteral("order_no")));
    detail.type = Read::int32(data.value(QStringLiteral("type")));
    detail.quantity = Read::int32(data.value(QStringLiteral("quantity")));
    detail.price = Read::number(data.value(QStringLiteral("price")));
    detail.amount = Read::number(data.value(QStringLiteral("amount")));
    detail.gift_amount = Read::number(data.value(QStringLiteral("gift_amount")));
    detail.discount = Read::number(data.value(QStringLiteral("discount")));
    detail.coupon = Read::text(data.value(QStringLiteral("coupon")));
    detail.coupon_discount = Read::number(data.value(QStringLiteral("coupon_discount")));
    // Commission is only assigned when the key holds a non-null value, so a missing or null
    // commission stays nullopt and is never mistaken for a commission of 0.
    const QJsonValue commission = data.value(QStringLiteral("commission"));
    if (!commission.isUndefined() && !commission.isNull())
        detail.commission = Read::number(commission);
    // A missing payment object still gives a PaymentMethod, whose fields are whatever the Read
    // helpers return for absent keys.
    detail.payment = PaymentMethod::fromJson(Read::object(data.value(QStringLiteral("payment"))));
    detail.method = Read::text(data.value(QStringLiteral("method")));
    detail.fee_amount = Read::number(data.value(QStringLiteral("fee_amount")));
    detail.trade_no = Read::text(data.value(QStringLiteral("trade_no")));
    detail.status = Read::int32(data.value(QStringLiteral("status")));
    detail.subscribe_id = Read::int32(data.value(QStringLiteral("subscribe_id")));
    // The order's plan is read with the catalogue parser, so it shares the catalogue plan's field
    // rules.
    detail.subscribe =
        SubscribePlan::fromJson(Read::object(data.value(QStringLiteral("subscribe"))));
    // A number or a numeric text alike.
    detail.created_at = data.value(QStringLiteral("created_at")).toVariant().toLongLong();
    // updated_at goes through the same QVariant conversion as created_at, so a numeric string such
    // as "1700" and the number 1700 both give 1700.
    detail.updated_at = data.value(QStringLiteral("updated_at")).toVariant().toLongLong();
    return detail;
}
