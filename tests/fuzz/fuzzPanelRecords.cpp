/*
 * Reads the body with QJsonDocument, runs the envelope checks on its top-level object, then gives
 * both the "data" member and the whole answer to readEverything. There every record type reads the
 * value twice, as one object and as a list. Values that are not objects or arrays reach fromJson
 * and listFromJson as empty ones through toObject and toArray.
 */
#include "backend/accountRecords.h"
#include "backend/apiResponse.h"
#include "backend/planTier.h"
#include "backend/storeRecords.h"
#include "backend/subscriptionRecords.h"

#include <QJsonDocument>

#include <cstddef>
#include <cstdint>

// A panel answer as the panel (or anyone between) may send it: the envelope
// tests, and every record reader on its "data" member and on the whole
// answer. A reader never fails; nothing may crash, leak or hang.

namespace {

// Each Record needs a static fromJson taking a QJsonObject and must suit API::Read::recordList;
// results are dropped, so only crashes, leaks and hangs count.
template<typename Record>
void readAs(const QJsonValue &value)
{
    Record::fromJson(value.toObject());
    API::Read::recordList<Record>(value);
}

void readEverything(const QJsonValue &value)
{
    readAs<API::AuthTokenResponse>(value);
    readAs<API::SendCodeResponse>(value);
    readAs<API::UserAuthMethod>(value);
    readAs<API::UserDevice>(value);
    readAs<API::UserInfo>(value);
    readAs<API::SubscribeDiscount>(value);
    API::SubscribeDiscount::listFromJson(value.toArray());
    readAs<API::UserSubscribePlan>(value);
    readAs<API::NodeItem>(value);
    readAs<API::UserSubscribeListResponse>(value);
    readAs<API::SubscribePlan>(value);
    readAs<API::PaymentMethod>(value);
    readAs<API::PaymentMethodListResponse>(value);
    readAs<API::SiteConfig>(value);
    readAs<API::CreateOrderResponse>(value);
    // The tier name is looked up only for listed items; the single item gets its tier alone.
    for (const API::UserSubscribeItem &item : API::Read::recordList<API::UserSubscribeItem>(value))
        planTierName(planTier(item));
    planTier(API::UserSubscribeItem::fromJson(value.toObject()));

    API::Read::text(value);
    API::Read::flag(value);
    API::Read::number(value);
    API::Read::int32(value);
    API::Read::int64(value);
    API::Read::textList(value);
    API::Read::wholeNumber(value);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray body(reinterpret_cast<const char *>(data), qsizetype(size));
    const QJsonDocument document = QJsonDocument::fromJson(body);
    const QJsonObject answer = document.object();
    isApiSuccess(answer);
    isApiAuthFailure(answer);
    apiResponseCode(answer);
    isAuthResponseSuccess(answer);
    isAuthResponseExpired(answer);
    isSuccessMessage(answer.value(QStringLiteral("msg")).toString());

    readEverything(answer.value(QStringLiteral("data")));
    // For an array document, object() is empty, so the array itself is passed to reach the list
    // readers.
    readEverything(document.isArray() ? QJsonValue(document.array()) : QJsonValue(answer));
    return 0;
}
