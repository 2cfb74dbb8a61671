#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

// The account's subscriptions as the panel lists them
// (GET /v1/public/user/subscribe). Fields bear the names of their JSON keys.
// Times are panel times (see panelTimeToMsecs); money is in hundredths of
// the currency unit; traffic is in bytes.
namespace API {

struct SubscribeDiscount {
    qint32 quantity = 0;
    double discount = 0; // percent of the full price

    static SubscribeDiscount fromJson(const QJsonObject &json);
    static std::vector<SubscribeDiscount> listFromJson(const QJsonArray &json);
};

struct UserSubscribePlan {
    qint32 id = 0;
    QString name;
    QString description;
    qint64 replacement = 0;
    qint64 traffic = 0;
    qint32 device_limit = 0;
    qint32 reset_cycle = 0;
    bool renewal_reset = false;
    QString language;
    double unit_price = 0;
    QString unit_time;
    std::vector<SubscribeDiscount> discount;
    bool show = false;
    // Only when the panel sent a JSON boolean.
    std::optional<bool> sell;
    // Only when the panel sent a whole number of 0 or more.
    std::optional<qint64> updated_at;
    // The object passed isCompleteSubscribePlan.
    bool complete = false;

    static UserSubscribePlan fromJson(const QJsonObject &json);
};

struct NodeItem {
    qint32 id = 0;
    QString name;
    QString uuid;
    QString protocol;
    qint32 port = 0;
    QString address;
    QStringList tags;
    QString country;
    QString city;
    qint64 created_at = 0;

    static NodeItem fromJson(const QJsonObject &json);
};

struct UserSubscribeItem {
    qint64 id = 0;
    qint32 user_id = 0;
    qint64 order_id = 0;
    qint32 subscribe_id = 0;
    // The same key read as a 64-bit number, in decimal; "0" when missing.
    QString subscribe_id_string = QStringLiteral("0");
    UserSubscribePlan subscribe;
    qint64 start_time = 0;
    qint64 expire_time = 0; // 0 or less: never expires
    qint64 finished_at = 0;
    qint64 reset_time = 0;
    qint64 traffic = 0; // 0 or less: unlimited
    qint64 download = 0;
    qint64 upload = 0;
    QString token;
    qint32 status = 0;
    qint64 created_at = 0;
    qint64 updated_at = 0;
    bool is_try_out = false;
    std::vector<NodeItem> nodes;

    static UserSubscribeItem fromJson(const QJsonObject &json);
};

struct UserSubscribeListResponse {
    QString msg;
    std::vector<UserSubscribeItem> list;

    static UserSubscribeListResponse fromJson(const QJsonObject &json);
};

} // namespace API

// Panel times: 1 to 99999999999 are seconds since the epoch, larger values
// are already milliseconds, 0 or less means "not set" (gives 0 here).
qint64 panelTimeToMsecs(qint64 panelTime);

// Whether a list answer can be trusted as the account's complete list:
// every item carries well-formed ids, expiry, status and a plan name.
bool isCompleteUserSubscribeList(const QJsonObject &answer);
// Whether a plan object carries everything the store prices and shows.
bool isCompleteSubscribePlan(const QJsonObject &plan);

// A subscription may connect: it has a token, an allowed status, traffic
// left and has not expired by the clock (milliseconds since the epoch).
bool isUsableSubscribeItem(const API::UserSubscribeItem &item);
bool isUsableSubscribeItem(const API::UserSubscribeItem &item, qint64 nowMsecs);

// The first "token" query item of a subscription URL, fully decoded.
QString tokenFromSubscriptionUrl(const QString &url);
