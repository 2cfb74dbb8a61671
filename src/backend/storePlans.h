#pragma once

#include "backend/storeRecords.h"
#include "backend/subscriptionRecords.h"

#include <QList>
#include <QVariantMap>

#include <optional>
#include <vector>

// The store's plan arithmetic: which plans an account is shown and may buy,
// and what each quantity of a plan costs. Pure functions of their inputs, so
// that tables of cases can call them directly. Times are panel times (see
// panelTimeToMsecs); money is in hundredths of the currency unit.

// The largest amount in cents that the price arithmetic handles exactly in a
// double: 2^52 - 1.
constexpr qint64 kMaxExactCents = 4503599627370495;

// A subscription the account pays for and may still use at `nowMs`: a plan
// id, the VIP tier, a status from 0 to 3 and no expiry or one still ahead.
bool isActivePaidSubscription(const API::UserSubscribeItem &item, qint64 nowMs);

// The store plan list of an account: the catalogue with one entry per plan
// id (its newest version), corrected by the plans the account's active paid
// subscriptions were sold under. `syncedSinceCatalog` says the subscriptions
// were read after the catalogue, so that their copies win ties.
std::vector<API::SubscribePlan> computePurchasablePlans(
    const std::vector<API::SubscribePlan> &catalog,
    const std::vector<API::UserSubscribeItem> &subscriptions, qint64 nowMs,
    bool syncedSinceCatalog);

// 1 and every tier's quantity of at least 1, once each, ascending.
QList<int> allowedQuantities(const API::SubscribePlan &plan);

// The prices of one quantity of a plan, in cents, when the plan can be sold
// in it: a whole unit price within the exact range, a product within it, and
// only valid discount tiers.
struct PlanPrice {
    qint64 originalCents = 0;
    qint64 totalCents = 0;
};
std::optional<PlanPrice> planPrice(const API::SubscribePlan &plan, int quantity);

// The map QML reads for one plan: its fields, the quantities it is offered
// in and their prices in currency units.
QVariantMap planVariantMap(const API::SubscribePlan &plan);
