#include "backend/planTier.h"

#include <QStringList>

namespace {

// Latin words are searched in the lower-cased name, the Chinese ones (the
// Simplified and Traditional forms) in the name as it is.
const QStringList kFreeLatinWords = {QStringLiteral("free")};
const QStringList kFreeChineseWords = {QStringLiteral("免费"), QStringLiteral("免費")};
const QStringList kTrialLatinWords = {QStringLiteral("gift"), QStringLiteral("trial")};
const QStringList kTrialChineseWords = {
    QStringLiteral("试用"), QStringLiteral("試用"), QStringLiteral("注册"), QStringLiteral("註冊")};

bool containsAny(const QString &text, const QStringList &words)
{
    for (const QString &word : words) {
        if (text.contains(word))
            return true;
    }
    return false;
}

} // namespace

int planTier(const API::UserSubscribeItem &item)
{
    if (item.is_try_out)
        return kPlanTierTrial;
    const QString &name = item.subscribe.name;
    const QString lowered = name.toLower();
    // Free words win over trial words: "Free Trial" is a free plan.
    if (containsAny(lowered, kFreeLatinWords) || containsAny(name, kFreeChineseWords))
        return kPlanTierFree;
    if (containsAny(lowered, kTrialLatinWords) || containsAny(name, kTrialChineseWords))
        return kPlanTierTrial;
    return kPlanTierVip;
}

QString planTierName(int tier)
{
    switch (tier) {
    case kPlanTierFree:
        return QStringLiteral("free");
    case kPlanTierTrial:
        return QStringLiteral("vip_trial");
    case kPlanTierVip:
        return QStringLiteral("vip");
    default:
        return {};
    }
}
