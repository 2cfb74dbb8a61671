/*
 * Keeps a store for the test panel in memory: plans, payment methods, coupons and orders. Each
 * store route goes through serve(), which first hands out any scripted answers for the path and
 * then needs a signed-in user from PanelAccounts before calling the route method. quote, purchase,
 * renewal and reset build an Order and price it with price(); all of them except quote keep the
 * order through createOrder. An order becomes paid through checkout with a balance method or
 * through the pay page. payOrder then adds or changes a subscription in PanelSubscriptions.
 */
#include "panelStore.h"

#include "panelAccounts.h"
#include "panelSubscriptions.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QUrlQuery>

#include <algorithm>
#include <cmath>

namespace {

// These codes go only into the envelope's code member; refusal() passes no HTTP status to
// PanelResponse::json.
constexpr int kInvalidParams = 400;
constexpr int kNotFound = 404;
constexpr int kInsufficientBalance = 60002;
// One unit of quantity is 30 days, or 2592000 seconds. It sets how far purchases and renewals move
// the expiry.
constexpr qint64 kSecondsPerUnit = 30 * 86400;

QJsonObject envelope(int code, const QString &message, const QJsonValue &data = QJsonValue())
{
    QJsonObject answer {{QStringLiteral("code"), code}, {QStringLiteral("msg"), message}};
    if (!data.isUndefined())
        answer.insert(QStringLiteral("data"), data);
    return answer;
}

PanelResponse success(const QJsonValue &data)
{
    return PanelResponse::json(envelope(200, QStringLiteral("success"), data));
}

PanelResponse refusal(int code, const char *message)
{
    return PanelResponse::json(envelope(code, QString::fromUtf8(message)));
}

// The body of a JSON request, or nothing when it is not one.
std::optional<QJsonObject> jsonBody(const PanelRequest &request)
{
    const QJsonDocument document = QJsonDocument::fromJson(request.body);
    // The content type is tested by prefix, so application/json followed by a charset parameter is
    // accepted.
    if (!document.isObject() || !request.header("content-type").startsWith("application/json"))
        return std::nullopt;
    return document.object();
}

// A whole JSON number of at least 1, else 0.
qint64 positiveId(const QJsonValue &value)
{
    const double number = value.toDouble();
    // 3.0 gives 3, while 2.5, 0, -1, the string "3" and a missing member all give 0, which callers
    // treat as no id.
    return value.isDouble() && number >= 1 && number == std::trunc(number) ? qint64(number) : 0;
}

} // namespace

PanelStore::PanelStore(
    TestPanel *panel, PanelAccounts *accounts, PanelSubscriptions *subscriptions, QObject *parent)
    : QObject(parent), m_panel(panel), m_accounts(accounts), m_subscriptions(subscriptions)
{
    serve("GET", kCatalogPath, &PanelStore::catalog);
    serve("GET", kPaymentMethodPath, &PanelStore::paymentMethods);
    serve("POST", kQuotePath, &PanelStore::quote);
    serve("POST", kPurchasePath, &PanelStore::purchase);
    serve("POST", kRenewalPath, &PanelStore::renewal);
    serve("POST", kResetPath, &PanelStore::reset);
    serve("POST", kCheckoutPath, &PanelStore::checkout);
    serve("GET", kOrderDetailPath, &PanelStore::orderDetail);
    // The pay page is registered directly, without serve(), so it needs no Authorization and takes
    // no scripted answers.
    panel->setRouteHandler(
        "GET", kPayPagePath, [this](const PanelRequest &request) { return payPage(request); });
    // The subscription list embeds the plans this store sells; the guard
    // keeps a list answered after the store is gone from reaching it.
    subscriptions->setPlanSource([store = QPointer<PanelStore>(this)](qint64 id) {
        const Plan *known = store ? store->plan(id) : nullptr;
        return known ? planObject(*known) : QJsonObject();
    });
}

void PanelStore::serve(const QByteArray &method, const QByteArray &path, Route route)
{
    // Scripted answers are used in the order they were queued, before anything else and even
    // without a signed-in user. Only when none are left does the route method see the request.
    m_panel->setRouteHandler(method, path, [this, path, route](const PanelRequest &request) {
        QList<PanelResponse> &scripted = m_scripted[path];
        if (!scripted.isEmpty())
            return scripted.takeFirst();
        PanelResponse answer;
        // On refusal, authorizedUser fills answer, which is returned unchanged.
        const std::optional<qint64> userId = m_accounts->authorizedUser(request, &answer);
        if (!userId)
            return answer;
        return (this->*route)(request, *userId);
    });
}

void PanelStore::addPlan(const Plan &plan)
{
    m_plans.append(plan);
}

void PanelStore::updatePlan(const Plan &plan)
{
    // Replaces every plan with the same id; an id not yet known adds nothing.
    for (Plan &known : m_plans) {
        if (known.id == plan.id)
            known = plan;
    }
}

void PanelStore::removePlans()
{
    m_plans.clear();
}

void PanelStore::addPaymentMethod(const PaymentMethod &method)
{
    m_paymentMethods.append(method);
}

void PanelStore::addCoupon(const QString &code, double centsOff)
{
    m_coupons.insert(code, centsOff);
}

void PanelStore::scriptAnswers(const QByteArray &path, const QList<PanelResponse> &answers)
{
    // New answers are added after any still queued for the path, and each one is served once.
    m_scripted[path].append(answers);
}

int PanelStore::requestCount(const QByteArray &path) const
{
    return m_panel->requestCount(path);
}

// Tiers become {quantity, discount} objects. Fields the store does not model are sent as fixed
// values, and created_at repeats updatedAt.
QJsonObject PanelStore::planObject(const Plan &plan)
{
    QJsonArray discounts;
    for (const auto &[quantity, percent] : plan.discounts)
        discounts.append(QJsonObject {
            {QStringLiteral("quantity"), quantity}, {QStringLiteral("discount"), percent}});
    return {
        {QStringLiteral("id"), plan.id},
        {QStringLiteral("name"), plan.name},
        {QStringLiteral("language"), QStringLiteral("zh-CN")},
        {QStringLiteral("description"), plan.description},
        {QStringLiteral("unit_price"), plan.unitPrice},
        {QStringLiteral("unit_time"), plan.unitTime},
        {QStringLiteral("discount"), discounts},
        {QStringLiteral("replacement"), plan.replacement},
        {QStringLiteral("inventory"), -1},
        {QStringLiteral("traffic"), plan.traffic},
        {QStringLiteral("speed_limit"), 0},
        {QStringLiteral("device_limit"), plan.deviceLimit},
        {QStringLiteral("quota"), 0},
        {QStringLiteral("nodes"), QJsonArray()},
        {QStringLiteral("node_tags"), QJsonArray()},
        {QStringLiteral("show"), plan.show},
        {QStringLiteral("sell"), plan.sell},
        {QStringLiteral("sort"), 0},
        {QStringLiteral("deduction_ratio"), 0},
        {QStringLiteral("allow_deduction"), false},
        {QStringLiteral("reset_cycle"), 0},
        {QStringLiteral("renewal_reset"), false},
        {QStringLiteral("show_original_price"), true},
        {QStringLiteral("created_at"), plan.updatedAt},
        {QStringLiteral("updated_at"), plan.updatedAt},
    };
}

QJsonObject PanelStore::paymentMethodObject(const PaymentMethod &method)
{
    return {
        {QStringLiteral("id"), method.id},
        {QStringLiteral("name"), method.name},
        {QStringLiteral("platform"), method.platform},
        {QStringLiteral("description"), QString()},
        {QStringLiteral("icon"), method.icon},
        {QStringLiteral("fee_mode"), method.feeMode},
        {QStringLiteral("fee_percent"), method.feePercent},
        {QStringLiteral("fee_amount"), method.feeAmount},
    };
}

PanelResponse PanelStore::catalog(const PanelRequest &, qint64)
{
    QJsonArray list;
    for (const Plan &plan : std::as_const(m_plans))
        list.append(planObject(plan));
    return success(
        QJsonObject {{QStringLiteral("list"), list}, {QStringLiteral("total"), list.size()}});
}

PanelResponse PanelStore::paymentMethods(const PanelRequest &, qint64)
{
    QJsonArray list;
    for (const PaymentMethod &method : std::as_const(m_paymentMethods))
        list.append(paymentMethodObject(method));
    return success(QJsonObject {{QStringLiteral("list"), list}});
}

const PanelStore::Plan *PanelStore::plan(qint64 id) const
{
    // The returned pointer points into m_plans and may not stay valid after the list changes; the
    // order and payment method lookups below behave the same way.
    for (const Plan &known : m_plans) {
        if (known.id == id)
            return &known;
    }
    return nullptr;
}

const PanelStore::PaymentMethod *PanelStore::paymentMethod(qint64 id) const
{
    for (const PaymentMethod &known : m_paymentMethods) {
        if (known.id == id)
            return &known;
    }
    return nullptr;
}

PanelStore::Order *PanelStore::order(const QString &orderNo)
{
    for (Order &known : m_orders) {
        if (known.orderNo == orderNo)
            return &known;
    }
    return nullptr;
}

// Fills the price fields of the order and returns an empty string, or the reason it cannot be
// priced. For example, unit price 1000, quantity 3 and tiers (1, 100) and (3, 90) give percent 90,
// price 3000 and discount 3000 - 2700 = 300. A coupon of 100 leaves 2600 payable, and a 2% fee
// adds floor(52) = 52, so the amount is 2652.
QString PanelStore::price(Order &order, const QJsonObject &body) const
{
    const Plan *chosen = plan(order.planId);
    const PaymentMethod *method = paymentMethod(order.paymentId);
    // A plan that is no longer sold cannot be priced, and this holds for renewals and resets too.
    if (!chosen || !chosen->sell)
        return QStringLiteral("Subscribe plan does not exist");
    if (!method)
        return QStringLiteral("Payment method does not exist");
    // A reset is priced at the plan's replacement value, and no tier discount is computed.
    if (order.type == kTypeReset) {
        order.price = double(chosen->replacement);
    } else {
        double percent = 100;
        // Tiers hold the percent still paid. The lowest one among the tiers whose quantity the
        // order reaches wins; when none qualifies, the percent stays 100.
        for (const auto &[quantity, paid] : chosen->discounts) {
            if (quantity <= order.quantity)
                percent = std::min(percent, paid);
        }
        order.price = chosen->unitPrice * order.quantity;
        order.discount = order.price - std::floor(order.price * percent / 100);
    }
    const QJsonValue coupon = body.value(QStringLiteral("coupon"));
    // A coupon member that is not a string reads as an empty code and is looked up like any other
    // code.
    if (!coupon.isUndefined()) {
        order.coupon = coupon.toString();
        if (!m_coupons.contains(order.coupon))
            return QStringLiteral("Coupon does not exist");
        order.couponDiscount = m_coupons.value(order.coupon);
    }
    // Discounts larger than the price clamp payable to zero, so only the flat fee remains.
    const double payable = std::max(0.0, order.price - order.discount - order.couponDiscount);
    order.feeAmount = std::floor(payable * method->feePercent / 100) + method->feeAmount;
    order.amount = payable + order.feeAmount;
    return QString();
}

// Prices an order without keeping it, so a quote neither adds an order nor advances the order
// counter.
PanelResponse PanelStore::quote(const PanelRequest &request, qint64 userId)
{
    const std::optional<QJsonObject> body = jsonBody(request);
    if (!body)
        return refusal(kInvalidParams, "Invalid Params");
    Order order;
    order.userId = userId;
    order.planId = positiveId(body->value(QStringLiteral("subscribe_id")));
    order.quantity = int(positiveId(body->value(QStringLiteral("quantity"))));
    order.paymentId = positiveId(body->value(QStringLiteral("payment")));
    // positiveId gives 0 for a missing or invalid quantity, which is refused here before pricing.
    if (order.quantity < 1)
        return refusal(kInvalidParams, "Invalid Params");
    const QString error = price(order, *body);
    if (!error.isEmpty())
        return PanelResponse::json(envelope(kInvalidParams, error));
    return success(QJsonObject {
        {QStringLiteral("price"), order.price},
        {QStringLiteral("amount"), order.amount},
        {QStringLiteral("discount"), order.discount},
        {QStringLiteral("coupon"), order.coupon},
        {QStringLiteral("coupon_discount"), order.couponDiscount},
        {QStringLiteral("fee_amount"), order.feeAmount},
    });
}

PanelResponse PanelStore::createOrder(Order order)
{
    // The order number is a fixed four-digit prefix followed by the counter, which is incremented
    // first and padded with zeros to eight digits.
    order.orderNo = QStringLiteral("2026%1").arg(++m_nextOrder, 8, 10, QLatin1Char('0'));
    // Wall-clock seconds; orderDetail reports this value as both the creation time and the update
    // time.
    order.createdAt = QDateTime::currentSecsSinceEpoch();
    m_orders.append(order);
    return success(QJsonObject {{QStringLiteral("order_no"), order.orderNo}});
}

PanelResponse PanelStore::purchase(const PanelRequest &request, qint64 userId)
{
    const std::optional<QJsonObject> body = jsonBody(request);
    if (!body)
        return refusal(kInvalidParams, "Invalid Params");
    Order order;
    order.userId = userId;
    order.planId = positiveId(body->value(QStringLiteral("subscribe_id")));
    order.quantity = int(positiveId(body->value(QStringLiteral("quantity"))));
    order.paymentId = positiveId(body->value(QStringLiteral("payment")));
    if (order.quantity < 1)
        return refusal(kInvalidParams, "Invalid Params");
    const QString error = price(order, *body);
    if (!error.isEmpty())
        return PanelResponse::json(envelope(kInvalidParams, error));
    return createOrder(order);
}

PanelResponse PanelStore::renewal(const PanelRequest &request, qint64 userId)
{
    const std::optional<QJsonObject> body = jsonBody(request);
    if (!body)
        return refusal(kInvalidParams, "Invalid Params");
    Order order;
    order.type = kTypeRenewal;
    order.userId = userId;
    order.userSubscribeId = positiveId(body->value(QStringLiteral("user_subscribe_id")));
    order.quantity = int(positiveId(body->value(QStringLiteral("quantity"))));
    order.paymentId = positiveId(body->value(QStringLiteral("payment")));
    // Only a subscription held by the signed-in user yields a plan; another user's subscription id
    // leaves the plan unset, and the order is refused below.
    for (const PanelSubscriptions::Subscription &held : m_subscriptions->subscriptions()) {
        if (held.id == order.userSubscribeId && held.userId == userId)
            order.planId = held.planId;
    }
    // The same refusal text also covers a missing or invalid quantity.
    if (order.planId == 0 || order.quantity < 1)
        return refusal(kInvalidParams, "Subscription does not exist");
    const QString error = price(order, *body);
    if (!error.isEmpty())
        return PanelResponse::json(envelope(kInvalidParams, error));
    return createOrder(order);
}

PanelResponse PanelStore::reset(const PanelRequest &request, qint64 userId)
{
    const std::optional<QJsonObject> body = jsonBody(request);
    if (!body)
        return refusal(kInvalidParams, "Invalid Params");
    Order order;
    order.type = kTypeReset;
    order.userId = userId;
    order.userSubscribeId = positiveId(body->value(QStringLiteral("user_subscribe_id")));
    order.paymentId = positiveId(body->value(QStringLiteral("payment")));
    for (const PanelSubscriptions::Subscription &held : m_subscriptions->subscriptions()) {
        if (held.id == order.userSubscribeId && held.userId == userId)
            order.planId = held.planId;
    }
    if (order.planId == 0)
        return refusal(kInvalidParams, "Subscription does not exist");
    const QString error = price(order, *body);
    if (!error.isEmpty())
        return PanelResponse::json(envelope(kInvalidParams, error));
    return createOrder(order);
}

PanelResponse PanelStore::checkout(const PanelRequest &request, qint64 userId)
{
    const std::optional<QJsonObject> body = jsonBody(request);
    if (!body)
        return refusal(kInvalidParams, "Invalid Params");
    const QString orderNo = body->value(QStringLiteral("orderNo")).toString();
    // Another user's order number is answered exactly like an unknown one.
    Order *known = order(orderNo);
    if (!known || known->userId != userId)
        return refusal(kNotFound, "Order does not exist");
    const PaymentMethod *method = paymentMethod(known->paymentId);
    // A balance method pays at once: the amount comes off the account and the order is paid within
    // the same request. Any other method gets a link to the pay page instead.
    if (method && method->platform.compare(QLatin1String("balance"), Qt::CaseInsensitive) == 0) {
        PanelAccounts::Account account = m_accounts->account(userId);
        // When the balance is short, neither the account nor the order changes.
        if (account.balance < known->amount)
            return refusal(kInsufficientBalance, "Insufficient balance");
        account.balance -= known->amount;
        m_accounts->updateAccount(account);
        payOrder(orderNo);
        return success(QJsonObject {{QStringLiteral("type"), QStringLiteral("balance")}});
    }
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("order_no"), orderNo);
    // The link is built on the panel's own address, with order_no percent-encoded in the query.
    QUrl link = m_panel->url(QString::fromLatin1(kPayPagePath));
    link.setQuery(query);
    return success(QJsonObject {
        {QStringLiteral("type"), QStringLiteral("url")},
        {QStringLiteral("checkout_url"), link.toString(QUrl::FullyEncoded)},
    });
}

PanelResponse PanelStore::orderDetail(const PanelRequest &request, qint64 userId)
{
    const QString orderNo =
        request.queryItems().queryItemValue(QStringLiteral("order_no"), QUrl::FullyDecoded);
    const Order *known = order(orderNo);
    if (!known || known->userId != userId)
        return refusal(kNotFound, "Order does not exist");
    const PaymentMethod *method = paymentMethod(known->paymentId);
    const Plan *bought = plan(known->planId);
    // id is the order's position in m_orders plus one, taken from the pointer that order()
    // returned, so the first order stored has id 1.
    return success(QJsonObject {
        {QStringLiteral("id"), qint64(known - m_orders.constData()) + 1},
        {QStringLiteral("user_id"), known->userId},
        {QStringLiteral("order_no"), known->orderNo},
        {QStringLiteral("type"), known->type},
        {QStringLiteral("quantity"), known->quantity},
        {QStringLiteral("price"), known->price},
        {QStringLiteral("amount"), known->amount},
        {QStringLiteral("gift_amount"), 0},
        {QStringLiteral("discount"), known->discount},
        {QStringLiteral("coupon"), known->coupon},
        {QStringLiteral("coupon_discount"), known->couponDiscount},
        {QStringLiteral("commission"), QJsonValue()},
        {QStringLiteral("payment"), method ? paymentMethodObject(*method) : QJsonObject()},
        {QStringLiteral("method"), method ? method->platform : QString()},
        {QStringLiteral("fee_amount"), known->feeAmount},
        {QStringLiteral("trade_no"), QString()},
        {QStringLiteral("status"), known->status},
        {QStringLiteral("subscribe_id"), known->planId},
        {QStringLiteral("subscribe"), bought ? planObject(*bought) : QJsonObject()},
        {QStringLiteral("created_at"), known->createdAt},
        {QStringLiteral("updated_at"), known->createdAt},
    });
}

PanelResponse PanelStore::payPage(const PanelRequest &request)
{
    const QString orderNo =
        request.queryItems().queryItemValue(QStringLiteral("order_no"), QUrl::FullyDecoded);
    // An already paid order is answered with success again, because payOrder returns true without
    // changing anything.
    if (!payOrder(orderNo))
        return PanelResponse::text("Unknown order\n", 404);
    return PanelResponse::text("Payment received for order " + orderNo.toUtf8() + "\n");
}

bool PanelStore::payOrder(const QString &orderNo)
{
    Order *paid = order(orderNo);
    if (!paid)
        return false;
    // Returning before any change means a second payment neither adds another subscription nor
    // extends one again.
    if (paid->status == kStatusPaid)
        return true;
    paid->status = kStatusPaid;
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    const Plan *bought = plan(paid->planId);
    // A purchase creates a new subscription. With quantity 2 it expires 5184000 seconds from now.
    // When the plan is no longer known, the name falls back to VIP and traffic and replacement to
    // 0.
    if (paid->type == kTypePurchase) {
        PanelSubscriptions::Subscription added;
        added.id = ++m_nextSubscriptionId;
        added.userId = paid->userId;
        added.token = QStringLiteral("order-%1").arg(paid->orderNo);
        added.planName = bought ? bought->name : QStringLiteral("VIP");
        added.planId = paid->planId;
        added.expireTime = now + paid->quantity * kSecondsPerUnit;
        added.traffic = bought ? bought->traffic : 0;
        added.replacement = bought ? bought->replacement : 0;
        added.nodeTags = {QStringLiteral("HK-VIP-01"), QStringLiteral("JP-VIP-01")};
        m_subscriptions->addSubscription(added);
        return true;
    }
    // Each held subscription is a copy; changes reach PanelSubscriptions only through
    // updateSubscription.
    for (PanelSubscriptions::Subscription held : m_subscriptions->subscriptions()) {
        if (held.id != paid->userSubscribeId)
            continue;
        if (paid->type == kTypeRenewal)
            held.expireTime = std::max(held.expireTime, now) + paid->quantity * kSecondsPerUnit;
        else
            held.download = held.upload = 0;
        m_subscriptions->updateSubscription(held);
    }
    return true;
}

bool PanelStore::loadScenario(const QJsonObject &scenario, QString *error)
{
    const auto fail = [error](const QString &text) {
        if (error)
            *error = text;
        return false;
    };
    // Scenario entries are added to what the store already holds. The first invalid entry stops
    // loading, and the entries before it stay added.
    for (const QJsonValue &value : scenario.value(QStringLiteral("plans")).toArray()) {
        const QJsonObject object = value.toObject();
        Plan plan;
        plan.id = object.value(QStringLiteral("id")).toInteger();
        plan.name = object.value(QStringLiteral("name")).toString();
        if (plan.id <= 0 || plan.name.trimmed().isEmpty())
            return fail(QStringLiteral("every plan needs a positive \"id\" and a \"name\""));
        plan.description = object.value(QStringLiteral("description")).toString();
        // A missing member keeps the default value that Plan gives, passed here as the fallback.
        plan.unitPrice = object.value(QStringLiteral("unitPrice")).toDouble(plan.unitPrice);
        plan.unitTime = object.value(QStringLiteral("unitTime")).toString(plan.unitTime);
        for (const QJsonValue &tier : object.value(QStringLiteral("discounts")).toArray())
            plan.discounts.append({tier[0].toInt(), tier[1].toDouble()});
        plan.show = object.value(QStringLiteral("show")).toBool(plan.show);
        plan.sell = object.value(QStringLiteral("sell")).toBool(plan.sell);
        plan.updatedAt = object.value(QStringLiteral("updatedAt")).toInteger(plan.updatedAt);
        plan.replacement = object.value(QStringLiteral("replacement")).toInteger(plan.replacement);
        plan.traffic = object.value(QStringLiteral("traffic")).toInteger(plan.traffic);
        plan.deviceLimit = object.value(QStringLiteral("deviceLimit")).toInteger(plan.deviceLimit);
        addPlan(plan);
    }
    for (const QJsonValue &value : scenario.value(QStringLiteral("paymentMethods")).toArray()) {
        const QJsonObject object = value.toObject();
        PaymentMethod method;
        method.id = object.value(QStringLiteral("id")).toInteger();
        method.platform = object.value(QStringLiteral("platform")).toString();
        if (method.id <= 0 || method.platform.isEmpty())
            return fail(
                QStringLiteral("every payment method needs a positive \"id\" and a \"platform\""));
        // Names are text, or an object of names by locale sent as its text.
        const QJsonValue name = object.value(QStringLiteral("name"));
        method.name = name.isObject()
            ? QString::fromUtf8(QJsonDocument(name.toObject()).toJson(QJsonDocument::Compact))
            : name.toString();
        method.icon = object.value(QStringLiteral("icon")).toString();
        method.feeMode = object.value(QStringLiteral("feeMode")).toInt();
        method.feePercent = object.value(QStringLiteral("feePercent")).toDouble();
        method.feeAmount = object.value(QStringLiteral("feeAmount")).toDouble();
        addPaymentMethod(method);
    }
    const QJsonObject coupons = scenario.value(QStringLiteral("coupons")).toObject();
    // Each coupon maps a code to the amount taken off the payable sum before the fee.
    for (auto it = coupons.begin(); it != coupons.end(); ++it)
        addCoupon(it.key(), it.value().toDouble());
    return true;
}
