/*
 * Computes the plans the store offers and previews their prices. computePurchasablePlans merges
 * the panel catalogue with the plan copies embedded in the account's active paid subscriptions. It
 * keeps one entry per id holding the newest catalogue version and lets a newer embedded copy
 * overwrite that entry or add a plan the catalogue lacks. A plan is taken off sale when any
 * catalogue version or copy that is not older than the shown entry is not for sale.
 * allowedQuantities and planPrice derive the quantities and cents prices from the discount tiers,
 * and planVariantMap uses both to build the interface's map.
 */
#include "backend/storePlans.h"

#include "backend/planTier.h"

#include <QHash>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

constexpr qint64 kInt32Max = std::numeric_limits<qint32>::max();

// A panel time that is set: in milliseconds, or 0 when it is not known.
qint64 knownTimeMs(qint64 panelTime)
{
    // Panel times below 1 count as unknown.
    return panelTime >= 1 ? panelTimeToMsecs(panelTime) : 0;
}

// One source (a catalogue version or a subscription's copy of the plan) that
// is not for sale takes the result entry off sale unless the source is known
// to be older than the entry.
bool marksNotForSale(bool sourceNotForSale, qint64 sourceTime, qint64 entryTime)
{
    if (!sourceNotForSale)
        return false;
    const qint64 source = knownTimeMs(sourceTime);
    const qint64 entry = knownTimeMs(entryTime);
    // With source at 100 ms and entry at 200 ms the source is older and gives false; equal times,
    // or either time unknown, give true.
    return entry == 0 || source == 0 || source >= entry;
}

bool embeddedNotForSale(const API::UserSubscribePlan &plan)
{
    // A copy without a sell flag does not count as not for sale.
    return plan.sell.has_value() && !*plan.sell;
}

qint64 embeddedTime(const API::UserSubscribePlan &plan)
{
    return plan.updated_at.value_or(0);
}

bool isQualifyingSubscription(const API::UserSubscribeItem &item, qint64 nowMs)
{
    // The embedded plan's own id must match subscribe_id, so a copy describing another plan is
    // ignored.
    return item.id >= 1 && isActivePaidSubscription(item, nowMs)
        && item.subscribe.id == item.subscribe_id;
}

// The plan a subscription was sold under, written over a catalogue entry (or
// a blank plan when the catalogue does not list it).
void applyEmbeddedPlan(API::SubscribePlan &target, const API::UserSubscribePlan &source, qint32 id,
    qint64 updatedAt, bool restricted)
{
    target.id = id;
    target.name = source.name;
    target.language = source.language;
    target.description = source.description;
    target.unit_price = source.unit_price;
    target.unit_time = source.unit_time;
    target.discount = source.discount;
    target.show = source.show;
    // A copy without a sell flag yields not for sale, as does any restricting copy.
    target.sell = source.sell.value_or(false) && !restricted;
    target.updated_at = updatedAt;
    // An out-of-range replacement leaves the target's existing value; fields not copied here, such
    // as speed_limit, keep the catalogue entry's values.
    if (source.replacement >= 0 && source.replacement <= kInt32Max)
        target.replacement = qint32(source.replacement);
    target.traffic = source.traffic;
    target.device_limit = source.device_limit;
    target.reset_cycle = source.reset_cycle;
    target.renewal_reset = source.renewal_reset;
}

bool isValidTier(const API::SubscribeDiscount &tier)
{
    // planPrice rejects the whole plan when any single tier fails this test.
    return tier.quantity >= 1 && std::isfinite(tier.discount) && tier.discount >= 0
        && tier.discount <= 100;
}

} // namespace

bool isActivePaidSubscription(const API::UserSubscribeItem &item, qint64 nowMs)
{
    // Only the VIP tier counts, and only statuses 0 to 3.
    if (item.subscribe_id < 1 || planTier(item) != kPlanTierVip)
        return false;
    if (item.status < 0 || item.status > 3)
        return false;
    // An expire_time below 1 means no expiry; otherwise the subscription is active only strictly
    // before its expiry instant.
    return item.expire_time < 1 || nowMs < panelTimeToMsecs(item.expire_time);
}

std::vector<API::SubscribePlan> computePurchasablePlans(
    const std::vector<API::SubscribePlan> &catalog,
    const std::vector<API::UserSubscribeItem> &subscriptions, qint64 nowMs, bool syncedSinceCatalog)
{
    std::vector<API::SubscribePlan> result;
    // Every catalogue version is kept per id for the later not-for-sale passes, and
    // resultIndexById maps an id to its position in result.
    QHash<qint32, QList<const API::SubscribePlan *>> catalogEntriesById;
    QHash<qint32, qsizetype> resultIndexById;

    // One entry per id, at its first position, with its newest version.
    for (const API::SubscribePlan &plan : catalog) {
        if (plan.id < 1)
            continue;
        catalogEntriesById[plan.id].append(&plan);
        const auto known = resultIndexById.constFind(plan.id);
        if (known == resultIndexById.cend()) {
            resultIndexById.insert(plan.id, qsizetype(result.size()));
            result.push_back(plan);
            continue;
        }
        API::SubscribePlan &entry = result[size_t(*known)];
        // A later version replaces the entry only when both times are known and it is strictly
        // newer; otherwise the first occurrence stays, at its first position.
        if (entry.updated_at >= 1 && plan.updated_at >= 1
            && panelTimeToMsecs(plan.updated_at) > panelTimeToMsecs(entry.updated_at))
            entry = plan;
    }
    for (API::SubscribePlan &entry : result) {
        for (const API::SubscribePlan *source : std::as_const(catalogEntriesById[entry.id])) {
            if (marksNotForSale(!source->sell, source->updated_at, entry.updated_at))
                entry.sell = false;
        }
    }

    QHash<qint32, QList<const API::UserSubscribePlan *>> activePlansById;
    QHash<qint32, const API::UserSubscribePlan *> latestActivePlan;
    QList<qint32> activePlanIds;
    // The latest copy per id is chosen by time when both times are known and differ, and otherwise
    // a complete copy wins over an incomplete one. activePlanIds keeps first-seen order, which
    // sets the order in which plans missing from the catalogue are appended.
    for (const API::UserSubscribeItem &item : subscriptions) {
        if (!isQualifyingSubscription(item, nowMs))
            continue;
        const qint32 id = item.subscribe_id;
        const API::UserSubscribePlan *plan = &item.subscribe;
        activePlansById[id].append(plan);
        const auto latest = latestActivePlan.find(id);
        if (latest == latestActivePlan.end()) {
            latestActivePlan.insert(id, plan);
            activePlanIds.append(id);
            continue;
        }
        const API::UserSubscribePlan *stored = *latest;
        const qint64 planTime = embeddedTime(*plan);
        const qint64 storedTime = embeddedTime(*stored);
        if (planTime > 0 && storedTime > 0
            && panelTimeToMsecs(planTime) != panelTimeToMsecs(storedTime)) {
            if (panelTimeToMsecs(planTime) > panelTimeToMsecs(storedTime))
                *latest = plan;
        } else if (!stored->complete && plan->complete) {
            *latest = plan;
        }
    }

    for (const qint32 id : std::as_const(activePlanIds)) {
        const API::UserSubscribePlan &latest = *latestActivePlan.value(id);
        const qint64 latestTime = embeddedTime(latest);
        const auto known = resultIndexById.constFind(id);
        API::SubscribePlan *entry =
            known == resultIndexById.cend() ? nullptr : &result[size_t(*known)];
        if (entry) {
            // When both times are known, a newer catalogue entry wins and a newer copy overrides.
            // With equal or unknown times the copy overrides only if subscriptions were synced
            // after the catalogue was fetched.
            bool goOn = syncedSinceCatalog;
            if (latestTime > 0 && entry->updated_at > 0) {
                const qint64 latestMs = panelTimeToMsecs(latestTime);
                const qint64 entryMs = panelTimeToMsecs(entry->updated_at);
                if (entryMs > latestMs)
                    continue;
                if (latestMs > entryMs)
                    goOn = true;
            }
            if (!goOn)
                continue;
        }
        bool restricted = false;
        for (const API::UserSubscribePlan *plan : std::as_const(activePlansById[id])) {
            if (!embeddedNotForSale(*plan))
                continue;
            const qint64 planTime = embeddedTime(*plan);
            // A not-for-sale copy restricts unless it is known to be older than the latest copy; a
            // copy without updated_at always restricts.
            if (!plan->updated_at || latestTime <= 0 || planTime <= 0
                || panelTimeToMsecs(planTime) >= panelTimeToMsecs(latestTime))
                restricted = true;
        }
        // Only a complete copy with a known sell flag overwrites or adds a plan. Otherwise an
        // existing entry can still be taken off sale, but a plan absent from the catalogue is not
        // added.
        if (latest.complete && latest.sell.has_value()) {
            if (entry) {
                applyEmbeddedPlan(*entry, latest, id, latestTime, restricted);
            } else {
                API::SubscribePlan added;
                applyEmbeddedPlan(added, latest, id, latestTime, restricted);
                // The index is updated so that the final pass also checks the added plan.
                resultIndexById.insert(id, qsizetype(result.size()));
                result.push_back(added);
            }
        } else if (entry && restricted) {
            entry->sell = false;
        }
    }

    // Versions that were passed over still take a plan off sale when they
    // are not older than what is shown.
    for (API::SubscribePlan &entry : result) {
        // Versions are rechecked against the entry's final time, which an applied copy may have
        // changed; an id with a single version is not rechecked.
        const auto &sources = catalogEntriesById[entry.id];
        if (sources.size() > 1) {
            for (const API::SubscribePlan *source : sources) {
                if (marksNotForSale(!source->sell, source->updated_at, entry.updated_at))
                    entry.sell = false;
            }
        }
        const auto &copies = activePlansById[entry.id];
        if (copies.size() > 1) {
            for (const API::UserSubscribePlan *copy : copies) {
                if (marksNotForSale(
                        embeddedNotForSale(*copy), embeddedTime(*copy), entry.updated_at))
                    entry.sell = false;
            }
        }
    }
    return result;
}

QList<int> allowedQuantities(const API::SubscribePlan &plan)
{
    // Quantity 1 is always offered, and each tier quantity is added once; tiers 12, 3, 3 give [1,
    // 3, 12].
    QList<int> quantities {1};
    for (const API::SubscribeDiscount &tier : plan.discount) {
        if (tier.quantity >= 1 && !quantities.contains(tier.quantity))
            quantities.append(tier.quantity);
    }
    std::sort(quantities.begin(), quantities.end());
    return quantities;
}

std::optional<PlanPrice> planPrice(const API::SubscribePlan &plan, int quantity)
{
    if (quantity < 1)
        return std::nullopt;
    const double unitPrice = plan.unit_price;
    if (!std::isfinite(unitPrice) || unitPrice < 0 || unitPrice > double(kMaxExactCents))
        return std::nullopt;
    if (unitPrice != std::trunc(unitPrice))
        return std::nullopt;
    const qint64 unitCents = qint64(unitPrice);
    // The overflow check divides instead of multiplying, so unitCents * quantity stays within
    // kMaxExactCents.
    if (unitCents > kMaxExactCents / quantity)
        return std::nullopt;
    double payablePercent = 100.0;
    for (const API::SubscribeDiscount &tier : plan.discount) {
        if (!isValidTier(tier))
            return std::nullopt;
        // The lowest payable percent among tiers at or below the quantity applies. With 1000
        // cents, quantity 12 and tiers {3: 90, 12: 80}, the result is 12000 original and 9600
        // total cents.
        if (tier.quantity <= quantity)
            payablePercent = std::min(payablePercent, tier.discount);
    }
    const double payableFraction = payablePercent / 100.0;
    const qint64 originalCents = unitCents * quantity;
    // The fraction is applied to the whole product and the result cut off,
    // not rounded: the server's quote is what is charged, this is a preview.
    const qint64 totalCents = qint64(payableFraction * double(originalCents));
    return PlanPrice {originalCents, totalCents};
}

QVariantMap planVariantMap(const API::SubscribePlan &plan)
{
    QVariantList quantities;
    QVariantList priceOptions;
    for (const int quantity : allowedQuantities(plan)) {
        const std::optional<PlanPrice> price = planPrice(plan, quantity);
        // A quantity without a price is dropped from both lists, so a plan with an invalid tier
        // lists no quantities at all.
        if (!price)
            continue;
        quantities.append(quantity);
        priceOptions.append(QVariantMap {
            {QStringLiteral("quantity"), quantity},
            {QStringLiteral("original_price"), double(price->originalCents) / 100.0},
            {QStringLiteral("total_price"), double(price->totalCents) / 100.0},
        });
    }
    QVariantList tiers;
    // Tiers are passed through as they are, invalid ones included.
    for (const API::SubscribeDiscount &tier : plan.discount) {
        tiers.append(QVariantMap {
            {QStringLiteral("quantity"), tier.quantity},
            {QStringLiteral("discount"), tier.discount},
        });
    }
    // unit_price and replacement are converted from cents by dividing by 100; the other fields are
    // passed through unchanged.
    return {
        {QStringLiteral("id"), plan.id},
        {QStringLiteral("name"), plan.name},
        {QStringLiteral("description"), plan.description},
        {QStringLiteral("unit_price"), plan.unit_price / 100.0},
        {QStringLiteral("unit_time"), plan.unit_time},
        {QStringLiteral("show"), plan.show},
        {QStringLiteral("sell"), plan.sell},
        {QStringLiteral("quantities"), quantities},
        {QStringLiteral("price_options"), priceOptions},
        {QStringLiteral("discount"), tiers},
        {QStringLiteral("replacement"), double(plan.replacement) / 100.0},
        {QStringLiteral("traffic"), plan.traffic},
        {QStringLiteral("speed_limit"), plan.speed_limit},
        {QStringLiteral("device_limit"), plan.device_limit},
        {QStringLiteral("reset_cycle"), plan.reset_cycle},
        {QStringLiteral("renewal_reset"), plan.renewal_reset},
    };
}
