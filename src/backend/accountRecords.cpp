/*
 * Builds account reply records from parsed JSON objects, reading every field through the Read
 * helpers; nested data comes through Read::object, lists through Read::recordList and
 * Read::textList. Fields handled as optional are assigned only when their key holds a non-null
 * value, so an absent or null key leaves them as the record initialises them.
 */
#include "backend/accountRecords.h"

#include "backend/apiResponse.h"

using namespace API;

namespace {

// Optional fields are present when the key holds anything but null.
bool holdsValue(const QJsonObject &json, const QString &key)
{
    // Both checks are needed: value() of a missing key is Undefined, which isNull does not report.
    return json.contains(key) && !json.value(key).isNull();
}

} // namespace

AuthTokenResponse AuthTokenResponse::fromJson(const QJsonObject &json)
{
    AuthTokenResponse response;
    response.msg = Read::text(json.value(QStringLiteral("msg")));
    // The token sits under "data", e.g. {"msg":"ok","data":{"token":"t"}} gives msg "ok" and token
    // "t".
    const QJsonObject data = Read::object(json.value(QStringLiteral("data")));
    response.token = Read::text(data.value(QStringLiteral("token")));
    return response;
}

SendCodeResponse SendCodeResponse::fromJson(const QJsonObject &json)
{
    SendCodeResponse response;
    response.msg = Read::text(json.value(QStringLiteral("msg")));
    const QJsonObject data = Read::object(json.value(QStringLiteral("data")));
    response.status = Read::flag(data.value(QStringLiteral("status")));
    const QString codeKey = QStringLiteral("code");
    // A reply whose data has no code, or a null one, leaves response.code as constructed.
    if (holdsValue(data, codeKey))
        response.code = Read::text(data.value(codeKey));
    return response;
}

UserAuthMethod UserAuthMethod::fromJson(const QJsonObject &json)
{
    UserAuthMethod method;
    method.auth_type = Read::text(json.value(QStringLiteral("auth_type")));
    method.auth_identifier = Read::text(json.value(QStringLiteral("auth_identifier")));
    method.verified = Read::flag(json.value(QStringLiteral("verified")));
    return method;
}

UserDevice UserDevice::fromJson(const QJsonObject &json)
{
    UserDevice device;
    // The device id is read as 32-bit, its timestamps as 64-bit.
    device.id = Read::int32(json.value(QStringLiteral("id")));
    device.ip = Read::text(json.value(QStringLiteral("ip")));
    device.identifier = Read::text(json.value(QStringLiteral("identifier")));
    device.user_agent = Read::text(json.value(QStringLiteral("user_agent")));
    device.online = Read::flag(json.value(QStringLiteral("online")));
    device.enabled = Read::flag(json.value(QStringLiteral("enabled")));
    device.created_at = Read::int64(json.value(QStringLiteral("created_at")));
    device.updated_at = Read::int64(json.value(QStringLiteral("updated_at")));
    return device;
}

UserInfo UserInfo::fromJson(const QJsonObject &json)
{
    UserInfo info;
    info.id = Read::int64(json.value(QStringLiteral("id")));
    info.avatar = Read::text(json.value(QStringLiteral("avatar")));
    info.balance = Read::number(json.value(QStringLiteral("balance")));
    info.commission = Read::number(json.value(QStringLiteral("commission")));
    info.referral_percentage = Read::number(json.value(QStringLiteral("referral_percentage")));
    info.only_first_purchase = Read::flag(json.value(QStringLiteral("only_first_purchase")));
    info.gift_amount = Read::number(json.value(QStringLiteral("gift_amount")));
    info.telegram = Read::int32(json.value(QStringLiteral("telegram")));
    info.refer_code = Read::text(json.value(QStringLiteral("refer_code")));
    info.referer_id = Read::int32(json.value(QStringLiteral("referer_id")));
    info.enable = Read::flag(json.value(QStringLiteral("enable")));
    const QString isAdminKey = QStringLiteral("is_admin");
    // is_admin and deleted_at are the only UserInfo fields guarded this way; every other field is
    // read whatever the key holds.
    if (holdsValue(json, isAdminKey))
        info.is_admin = Read::flag(json.value(isAdminKey));
    info.enable_balance_notify = Read::flag(json.value(QStringLiteral("enable_balance_notify")));
    info.enable_login_notify = Read::flag(json.value(QStringLiteral("enable_login_notify")));
    info.enable_subscribe_notify =
        Read::flag(json.value(QStringLiteral("enable_subscribe_notify")));
    info.enable_trade_notify = Read::flag(json.value(QStringLiteral("enable_trade_notify")));
    // Arrays of objects become lists of the records built above, through Read::recordList.
    info.auth_methods =
        Read::recordList<UserAuthMethod>(json.value(QStringLiteral("auth_methods")));
    info.user_devices = Read::recordList<UserDevice>(json.value(QStringLiteral("user_devices")));
    info.rules = Read::textList(json.value(QStringLiteral("rules")));
    info.created_at = Read::int64(json.value(QStringLiteral("created_at")));
    info.updated_at = Read::int64(json.value(QStringLiteral("updated_at")));
    const QString deletedAtKey = QStringLiteral("deleted_at");
    // A null or missing deleted_at leaves the field as the record initialises it instead of
    // reading it as a number.
    if (holdsValue(json, deletedAtKey))
        info.deleted_at = Read::int64(json.value(deletedAtKey));
    return info;
}
