#pragma once

#include "backend/subscriptionRecords.h"
#include "subscription/presentationDocument.h"

#include <QVariantMap>

#include <vector>

// What the interface shows of an accepted presentation document: labels,
// descriptions, emoji, colours and order of route groups, of a
// subscription's plan and of the store's catalogue plans. An empty value
// (no document) answers every lookup with an empty result.
//
// Entry maps hold "label", "description", "emoji", "color" ({"light",
// "dark"}) and "order", each only when the group has it.
class PresentationLookups {
public:
    PresentationLookups() = default;
    explicit PresentationLookups(ParsedPresentation parsed) : m_data(std::move(parsed)) { }

    const QJsonObject &document() const { return m_data.document; }

    // A route group of the subscriptions page ("group:res" or a section).
    QVariantMap group(const QString &groupId, const QString &locale) const;
    // The plan of a subscription: by catalogue id, then plan name or group
    // key, then the tier text ("free", "vip_trial", "vip"); a group's
    // "badge_name" is preferred to its "name".
    QVariantMap plan(const QString &name, const QString &catalogId, const QString &tier,
        const QString &locale) const;
    // A catalogue plan's display name; the name as passed when none is given.
    QString storePlanName(const QString &backendName, const QString &locale) const;
    // A catalogue plan's group with "id" (the group key) and always a
    // "label"; empty when no group lists the plan.
    QVariantMap storeGroup(
        const QString &backendName, const QString &catalogId, const QString &locale) const;

private:
    QVariantMap entryMap(
        const QString &key, const QString &locale, const QString &labelMember) const;

    ParsedPresentation m_data;
};

// The locale's text of a localized text: the locale, its Chinese script or
// region fall-back, its language, then "en"; empty when none has a text.
QString localizedText(const QJsonObject &texts, const QString &locale);

// Sort key of a subscription's plan: its group's "order", else 20 for VIP,
// 25 for trial and 40 for free subscriptions.
int planOrder(const PresentationLookups &presentation, const API::UserSubscribeItem &item);

// Stable: plan order, then the later expiry (none first), an active status,
// a paid order, the later creation and the larger id.
void sortByPlanOrder(
    const PresentationLookups &presentation, std::vector<API::UserSubscribeItem> &items);
