#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

// The panel's answers about the account itself: sign-in and registration
// tokens, verification-code requests and the account details. Fields bear the
// names of their JSON keys; money is in hundredths of the currency unit.
namespace API {

// The whole answer of a sign-in or registration request.
struct AuthTokenResponse {
    QString msg;
    QString token; // data.token

    static AuthTokenResponse fromJson(const QJsonObject &json);
};

// The whole answer of a request for a verification code.
struct SendCodeResponse {
    QString msg;
    bool status = false; // data.status
    // Present when data holds "code" with any value but null; a value that is
    // not a string reads as an empty text.
    std::optional<QString> code;

    static SendCodeResponse fromJson(const QJsonObject &json);
};

struct UserAuthMethod {
    QString auth_type;
    QString auth_identifier;
    bool verified = false;

    static UserAuthMethod fromJson(const QJsonObject &json);
};

struct UserDevice {
    qint32 id = 0;
    QString ip;
    QString identifier;
    QString user_agent;
    bool online = false;
    bool enabled = false;
    qint64 created_at = 0;
    qint64 updated_at = 0;

    static UserDevice fromJson(const QJsonObject &json);
};

// The data object of GET /v1/public/user/info.
struct UserInfo {
    qint64 id = 0;
    QString avatar;
    double balance = 0;
    double commission = 0;
    double referral_percentage = 0;
    bool only_first_purchase = false;
    double gift_amount = 0;
    qint32 telegram = 0;
    QString refer_code;
    qint32 referer_id = 0;
    bool enable = false;
    std::optional<bool> is_admin; // present unless missing or null
    bool enable_balance_notify = false;
    bool enable_login_notify = false;
    bool enable_subscribe_notify = false;
    bool enable_trade_notify = false;
    std::vector<UserAuthMethod> auth_methods;
    std::vector<UserDevice> user_devices;
    QStringList rules;
    qint64 created_at = 0;
    qint64 updated_at = 0;
    std::optional<qint64> deleted_at; // present unless missing or null

    static UserInfo fromJson(const QJsonObject &json);
};

} // namespace API
