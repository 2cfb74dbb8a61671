/*
 * Turns the panel's JSON answers into subscription records and judges whether an answer is
 * complete and whether an item may connect. The fromJson readers fill every field through the Read
 * helpers without rejecting anything. The completeness checks read the raw JSON on their own, and
 * a plan keeps the result of its check in its complete flag. panelTimeToMsecs turns panel times,
 * given in seconds or milliseconds, into milliseconds; isUsableSubscribeItem relies on it for
 * expiry. tokenFromSubscriptionUrl reads the token back out of a subscription URL.
 */
#include "backend/subscriptionRecords.h"

#include "backend/apiResponse.h"

#include <QDateTime>
#include <QUrl>
#include <QUrlQuery>

#include <algorithm>
#include <cmath>
#include <limits>

using namespace API;

namespace {

// Panel times up to this value are read as seconds and larger ones as milliseconds: 1700000000
// becomes 1700000000000, while 1700000000000 is already above the bound and is kept as it is.
constexpr qint64 kLargestSecondsValue = 99999999999;
constexpr qint64 kInt32Max = std::numeric_limits<qint32>::max();
constexpr qint64 kInt32Min = std::numeric_limits<qint32>::min();

// Only a JSON string holding some non-white-space character passes; a number, or a string of
// spaces, fails.
bool isNonBlankString(const QJsonValue &value)
{
    return value.isString() && !value.toString().trimmed().isEmpty();
}

// Read::wholeNumber decides what counts as whole; a value it rejects fails, and so does a whole
// value outside the inclusive bounds.
bool isWholeInRange(const QJsonValue &value, qint64 low, qint64 high)
{
    const std::optional<qint64> whole = Read::wholeNumber(value);
    return whole && *whole >= low && *whole <= high;
}

// A tier needs a quantity from 1 up to the int32 maximum and a finite numeric percent from 0 to
// 100 inclusive; a discount given as a string fails even when it holds a number.
bool isCompleteDiscountTier(const QJsonValue &tier)
{
    if (!tier.isObject())
        return false;
    const QJsonObject object = tier.toObject();
    if (!isWholeInRange(object.value(QStringLiteral("quantity")), 1, kInt32Max))
        return false;
    const QJsonValue discount = object.value(QStringLiteral("discount"));
    if (!discount.isDouble())
        return false;
    const double percent = discount.toDouble();
    return std::isfinite(percent) && percent >= 0 && percent <= 100;
}

// Each of the five keys must first be whole. Then id must be positive, subscribe_id positive and
// within int32, order_id non-negative and status within int32, while expire_time may be any whole
// value. The nested plan needs only a string name here; its full check is isCompleteSubscribePlan.
bool isCompleteListItem(const QJsonValue &element)
{
    if (!element.isObject())
        return false;
    const QJsonObject item = element.toObject();
    for (const char *key : {"id", "order_id", "subscribe_id", "expire_time", "status"}) {
        if (!Read::wholeNumber(item.value(QLatin1String(key))))
            return false;
    }
    const qint64 max = std::numeric_limits<qint64>::max();
    if (!isWholeInRange(item.value(QStringLiteral("id")), 1, max))
        return false;
    if (!isWholeInRange(item.value(QStringLiteral("subscribe_id")), 1, kInt32Max))
        return false;
    if (!isWholeInRange(item.value(QStringLiteral("order_id")), 0, max))
        return false;
    if (!isWholeInRange(item.value(QStringLiteral("status")), kInt32Min, kInt32Max))
        return false;
    const QJsonValue plan = item.value(QStringLiteral("subscribe"));
    return plan.isObject() && plan.toObject().value(QStringLiteral("name")).isString();
}

} // namespace

// No range check here: a tier that isCompleteDiscountTier would reject is still read.
SubscribeDiscount SubscribeDiscount::fromJson(const QJsonObject &json)
{
    SubscribeDiscount tier;
    tier.quantity = Read::int32(json.value(QStringLiteral("quantity")));
    tier.discount = Read::number(json.value(QStringLiteral("discount")));
    return tier;
}

std::vector<SubscribeDiscount> SubscribeDiscount::listFromJson(const QJsonArray &json)
{
    return Read::recordList<SubscribeDiscount>(json);
}

UserSubscribePlan UserSubscribePlan::fromJson(const QJsonObject &json)
{
    UserSubscribePlan plan;
    plan.id = Read::int32(json.value(QStringLiteral("id")));
    plan.name = Read::text(json.value(QStringLiteral("name")));
    plan.description = Read::text(json.value(QStringLiteral("description")));
    plan.replacement = Read::int64(json.value(QStringLiteral("replacement")));
    plan.traffic = Read::int64(json.value(QStringLiteral("traffic")));
    plan.device_limit = Read::int32(json.value(QStringLiteral("device_limit")));
    plan.reset_cycle = Read::int32(json.value(QStringLiteral("reset_cycle")));
    plan.renewal_reset = Read::flag(json.value(QStringLiteral("renewal_reset")));
    plan.language = Read::text(json.value(QStringLiteral("language")));
    plan.unit_price = Read::number(json.value(QStringLiteral("unit_price")));
    plan.unit_time = Read::text(json.value(QStringLiteral("unit_time")));
    plan.discount =
        SubscribeDiscount::listFromJson(json.value(QStringLiteral("discount")).toArray());
    plan.show = Read::flag(json.value(QStringLiteral("show")));
    // sell is assigned only when the JSON holds a boolean; otherwise the plan keeps the struct's
    // default.
    const QJsonValue sell = json.value(QStringLiteral("sell"));
    if (sell.isBool())
        plan.sell = sell.toBool();
    // A negative or non-whole updated_at leaves the field at its default.
    const std::optional<qint64> updatedAt =
        Read::wholeNumber(json.value(QStringLiteral("updated_at")));
    if (updatedAt && *updatedAt >= 0)
        plan.updated_at = *updatedAt;
    // Records whether the raw plan passed the completeness check, so a reader can tell a real
    // value from one that is only a default.
    plan.complete = isCompleteSubscribePlan(json);
    return plan;
}

NodeItem NodeItem::fromJson(const QJsonObject &json)
{
    NodeItem node;
    node.id = Read::int32(json.value(QStringLiteral("id")));
    node.name = Read::text(json.value(QStringLiteral("name")));
    node.uuid = Read::text(json.value(QStringLiteral("uuid")));
    node.protocol = Read::text(json.value(QStringLiteral("protocol")));
    node.port = Read::int32(json.value(QStringLiteral("port")));
    node.address = Read::text(json.value(QStringLiteral("address")));
    node.tags = Read::textList(json.value(QStringLiteral("tags")));
    node.country = Read::text(json.value(QStringLiteral("country")));
    node.city = Read::text(json.value(QStringLiteral("city")));
    node.created_at = Read::int64(json.value(QStringLiteral("created_at")));
    return node;
}

UserSubscribeItem UserSubscribeItem::fromJson(const QJsonObject &json)
{
    UserSubscribeItem item;
    item.id = Read::int64(json.value(QStringLiteral("id")));
    item.user_id = Read::int32(json.value(QStringLiteral("user_id")));
    item.order_id = Read::int64(json.value(QStringLiteral("order_id")));
    // subscribe_id_string is built from the int64 reading, so its decimal form can differ from
    // subscribe_id, which holds the int32 reading of the same value.
    const QJsonValue subscribeId = json.value(QStringLiteral("subscribe_id"));
    item.subscribe_id = Read::int32(subscribeId);
    item.subscribe_id_string = QString::number(Read::int64(subscribeId));
    item.subscribe =
        UserSubscribePlan::fromJson(Read::object(json.value(QStringLiteral("subscribe"))));
    item.start_time = Read::int64(json.value(QStringLiteral("start_time")));
    item.expire_time = Read::int64(json.value(QStringLiteral("expire_time")));
    item.finished_at = Read::int64(json.value(QStringLiteral("finished_at")));
    item.reset_time = Read::int64(json.value(QStringLiteral("reset_time")));
    item.traffic = Read::int64(json.value(QStringLiteral("traffic")));
    item.download = Read::int64(json.value(QStringLiteral("download")));
    item.upload = Read::int64(json.value(QStringLiteral("upload")));
    item.token = Read::text(json.value(QStringLiteral("token")));
    item.status = Read::int32(json.value(QStringLiteral("status")));
    item.created_at = Read::int64(json.value(QStringLiteral("created_at")));
    item.updated_at = Read::int64(json.value(QStringLiteral("updated_at")));
    item.is_try_out = Read::flag(json.value(QStringLiteral("is_try_out")));
    item.nodes = Read::recordList<NodeItem>(json.value(QStringLiteral("nodes")));
    return item;
}

UserSubscribeListResponse UserSubscribeListResponse::fromJson(const QJsonObject &json)
{
    UserSubscribeListResponse response;
    response.msg = Read::text(json.value(QStringLiteral("msg")));
    const QJsonObject data = Read::object(json.value(QStringLiteral("data")));
    response.list = Read::recordList<UserSubscribeItem>(data.value(QStringLiteral("list")));
    return response;
}

// Zero or a negative time means there is no time and gives 0.
qint64 panelTimeToMsecs(qint64 panelTime)
{
    if (panelTime <= 0)
        return 0;
    return panelTime > kLargestSecondsValue ? panelTime : panelTime * 1000;
}

// An empty list counts as complete, while a single incomplete element makes the whole answer
// incomplete.
bool isCompleteUserSubscribeList(const QJsonObject &answer)
{
    const QJsonValue data = answer.value(QStringLiteral("data"));
    if (!data.isObject())
        return false;
    const QJsonValue list = data.toObject().value(QStringLiteral("list"));
    if (!list.isArray())
        return false;
    const QJsonArray items = list.toArray();
    return std::all_of(items.begin(), items.end(),
        [](const QJsonValue &element) { return isCompleteListItem(element); });
}

// discount may be null, which toArray turns into an empty array that passes. language may be
// absent, but when present it must be a string, so a JSON null fails. unit_price must be a
// non-negative whole number.
bool isCompleteSubscribePlan(const QJsonObject &plan)
{
    if (!isWholeInRange(plan.value(QStringLiteral("id")), 1, kInt32Max))
        return false;
    if (!isNonBlankString(plan.value(QStringLiteral("name"))))
        return false;
    if (!isWholeInRange(
            plan.value(QStringLiteral("unit_price")), 0, std::numeric_limits<qint64>::max()))
        return false;
    if (!isNonBlankString(plan.value(QStringLiteral("unit_time"))))
        return false;
    if (!plan.value(QStringLiteral("show")).isBool()
        || !plan.value(QStringLiteral("sell")).isBool())
        return false;
    const QJsonValue discount = plan.value(QStringLiteral("discount"));
    if (!discount.isArray() && !discount.isNull())
        return false;
    const QJsonValue language = plan.value(QStringLiteral("language"));
    if (!language.isUndefined() && !language.isString())
        return false;
    // A discount that is not an array reaches this point only as null; its empty array makes
    // all_of return true.
    const QJsonArray tiers = discount.toArray();
    return std::all_of(tiers.begin(), tiers.end(),
        [](const QJsonValue &tier) { return isCompleteDiscountTier(tier); });
}

bool isUsableSubscribeItem(const UserSubscribeItem &item)
{
    return isUsableSubscribeItem(item, QDateTime::currentMSecsSinceEpoch());
}

// An item is usable only with a non-empty token, a status from 0 to 2, traffic left over and no
// expiry. A traffic of zero or less means no traffic limit, and an expire_time of zero or less
// means the item never expires.
bool isUsableSubscribeItem(const UserSubscribeItem &item, qint64 nowMsecs)
{
    if (item.token.isEmpty())
        return false;
    if (item.status < 0 || item.status > 2)
        return false;
    if (item.traffic > 0) {
        // Each counter is at most 2^63-1, so the sum of two non-negative
        // counters is compared without overflow by subtracting instead.
        const qint64 download = std::max<qint64>(0, item.download);
        const qint64 upload = std::max<qint64>(0, item.upload);
        // Example: with traffic 100, download 60 and upload 40, the check 40 >= 100 - 60 holds, so
        // the traffic is used up and the item is unusable.
        if (download >= item.traffic || upload >= item.traffic - download)
            return false;
    }
    if (item.expire_time <= 0)
        return true;
    // Strictly before the expiry: at exactly the expiry millisecond the item is no longer usable.
    return nowMsecs < panelTimeToMsecs(item.expire_time);
}

// Reads back the token that subscriptionUrlWithToken puts in the URL. An empty or invalid URL, or
// one with no token item, gives an empty string; the value comes back fully percent-decoded.
QString tokenFromSubscriptionUrl(const QString &url)
{
    if (url.isEmpty())
        return {};
    const QUrl parsed(url, QUrl::TolerantMode);
    if (!parsed.isValid())
        return {};
    return QUrlQuery(parsed).queryItemValue(QStringLiteral("token"), QUrl::FullyDecoded);
}
