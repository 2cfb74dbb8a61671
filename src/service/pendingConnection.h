#pragma once

// The connection stored across an elevated restart: keys of the settings
// group "Service". The subscription is stored by id; the key of the older
// version, which named it by URL, is only ever removed.
namespace PendingConnection {

inline constexpr char kServiceGroup[] = "Service";
inline constexpr char kPendingSubscriptionLegacyKey[] = "pendingConnectSubscription";
inline constexpr char kPendingSubscriptionIdKey[] = "pendingConnectSubscriptionId";
inline constexpr char kPendingUserIdKey[] = "pendingConnectUserId";
inline constexpr char kPendingOutboundKey[] = "pendingConnectOutbound";
inline constexpr char kPendingAutoKey[] = "pendingConnectAuto";

} // namespace PendingConnection
