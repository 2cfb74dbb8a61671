#pragma once

#include "backend/subscriptionRecords.h"

#include <QString>

// The tier of a subscription, from its trial flag and words in its plan's
// name alone. 1 free, 2 trial, 3 VIP; nothing else is returned.
constexpr int kPlanTierFree = 1;
constexpr int kPlanTierTrial = 2;
constexpr int kPlanTierVip = 3;

int planTier(const API::UserSubscribeItem &item);

// The text form of a tier wherever it travels as text: "free", "vip_trial"
// or "vip"; an empty text for any other number.
QString planTierName(int tier);
