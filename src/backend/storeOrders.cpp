/*
 * Builds the compact JSON bodies of the store's order, renewal, traffic reset and checkout
 * requests, and reads panel answers without any I/O. It checks that a catalogue answer is complete
 * and consistent, bounds quote amounts, filters payment links, picks the interface language, and
 * turns payment method names and icons into display text and built-in logo URLs. The request
 * builders share one compact serializer, and the catalogue and quote checks share one whole-number
 * range test.
 */
#include "backend/storeOrders.h"

#include "backend/apiResponse.h"
#include "backend/storePlans.h"
#include "backend/subscriptionRecords.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>
#include <QUrl>

#include <limits>

namespace {

const QString kLanguageChinese = QStringLiteral("zh");
const QString kLanguageTraditional = QStringLiteral("zh-Hant");
const QString kLanguageEnglish = QStringLiteral("en");
const QString kNameKeyEnglish = QStringLiteral("en-US");
// The same logo directory in two forms: the resource path is used to test that a file exists, and
// the qrc URL form is what paymentIconUrl returns.
const QString kPaymentLogoResource = QStringLiteral(":/payment/");
const QString kPaymentLogoUrl = QStringLiteral("qrc:/payment/");

QByteArray compact(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// Both bounds are inclusive; a value that is not a whole number fails, so with low 1 and high 10,
// 5 passes and 10.5 does not.
bool isWholeBetween(const QJsonValue &value, qint64 low, qint64 high)
{
    const std::optional<qint64> whole = API::Read::wholeNumber(value);
    return whole && *whole >= low && *whole <= high;
}

} // namespace

QByteArray orderRequestBody(int subscribeId, int quantity, int paymentId, const QString &coupon)
{
    QJsonObject body {
        {QStringLiteral("subscribe_id"), subscribeId},
        {QStringLiteral("quantity"), quantity},
        {QStringLiteral("payment"), paymentId},
    };
    // An empty coupon leaves the key out rather than sending an empty string.
    if (!coupon.isEmpty())
        body.insert(QStringLiteral("coupon"), coupon);
    return compact(body);
}

QByteArray renewalRequestBody(
    qint64 userSubscribeId, int quantity, int paymentId, const QString &coupon)
{
    QJsonObject body {
        {QStringLiteral("user_subscribe_id"), userSubscribeId},
        {QStringLiteral("quantity"), quantity},
        {QStringLiteral("payment"), paymentId},
    };
    if (!coupon.isEmpty())
        body.insert(QStringLiteral("coupon"), coupon);
    return compact(body);
}

QByteArray resetTrafficRequestBody(qint64 userSubscribeId, int paymentId)
{
    return compact({
        {QStringLiteral("user_subscribe_id"), userSubscribeId},
        {QStringLiteral("payment"), paymentId},
    });
}

QByteArray checkoutRequestBody(
    const QString &orderNo, const QString &returnUrl, const QString &device)
{
    QJsonObject body {
        {QStringLiteral("orderNo"), orderNo},
        {QStringLiteral("returnUrl"), returnUrl},
    };
    // A device of only whitespace trims to empty and is left out.
    const QString trimmedDevice = device.trimmed();
    if (!trimmedDevice.isEmpty())
        body.insert(QStringLiteral("device"), trimmedDevice);
    return compact(body);
}

QString checkoutReturnUrl(const QString &updateUrl, const QStringList &paymentReturnUrls)
{
    QUrl url(updateUrl.trimmed(), QUrl::TolerantMode);
    // A value without a scheme or a host, such as a bare path, falls through to the configured
    // return URLs.
    if (url.isValid() && !url.scheme().isEmpty() && !url.host().isEmpty()) {
        url.setQuery(QString());
        url.setFragment(QString());
        QString text = url.toString();
        while (text.endsWith(u'/'))
            text.chop(1);
        if (!text.isEmpty())
            return text;
    }
    // value(0) yields an empty string when the list is empty.
    return paymentReturnUrls.value(0);
}

bool isCompleteCatalog(const QJsonValue &data)
{
    if (!data.isObject())
        return false;
    const QJsonObject object = data.toObject();
    const QJsonValue list = object.value(QStringLiteral("list"));
    if (!list.isArray())
        return false;
    const QJsonArray plans = list.toArray();
    const std::optional<qint64> total =
        API::Read::wholeNumber(object.value(QStringLiteral("total")));
    // A missing total fails as well as a mismatched one; an empty list with total 0 passes.
    if (!total || *total != plans.size())
        return false;
    QSet<qint64> ids;
    for (const QJsonValue &value : plans) {
        if (!value.isObject())
            return false;
        const QJsonObject plan = value.toObject();
        const QJsonValue id = plan.value(QStringLiteral("id"));
        // The dereferences below depend on this check having confirmed a whole number.
        if (!isWholeBetween(id, 1, std::numeric_limits<qint32>::max()))
            return false;
        // A repeated id rejects the whole answer, not just the second plan.
        if (ids.contains(*API::Read::wholeNumber(id)))
            return false;
        ids.insert(*API::Read::wholeNumber(id));
        const QJsonValue name = plan.value(QStringLiteral("name"));
        if (!name.isString() || name.toString().trimmed().isEmpty())
            return false;
        if (!plan.value(QStringLiteral("show")).isBool()
            || !plan.value(QStringLiteral("sell")).isBool())
            return false;
        // The remaining per-plan fields are judged by isCompleteSubscribePlan; a single incomplete
        // plan rejects the catalogue.
        if (!isCompleteSubscribePlan(plan))
            return false;
    }
    return true;
}

bool isValidQuoteAmount(const QJsonValue &value)
{
    return isWholeBetween(value, 0, kMaxExactCents);
}

QString usablePaymentLink(const QString &link)
{
    const QUrl url(link, QUrl::StrictMode);
    // The original text is returned unchanged, not the parsed and normalized URL.
    if (!url.isValid() || url.isRelative() || url.scheme() != QLatin1String("https")
        || url.host().isEmpty())
        return QString();
    return link;
}

QString storeInterfaceLanguage(
    const QString &storedLanguage, bool preferenceSaved, const QString &systemLocaleName)
{
    const bool known = storedLanguage == kLanguageChinese || storedLanguage == kLanguageTraditional
        || storedLanguage == kLanguageEnglish;
    // A stored "en" without a saved preference is treated as a default, so the locale decides.
    if (known && (preferenceSaved || storedLanguage != kLanguageEnglish))
        return storedLanguage;
    // For example "zh_Hant_HK" becomes "zh-hant-hk", which then matches "hant".
    const QString locale = QString(systemLocaleName).replace(u'_', u'-').toLower();
    if (!locale.startsWith(QLatin1String("zh")))
        return kLanguageEnglish;
    // Plain substring tests: "zh-tw" gives "zh-Hant", while "zh-cn" matches none and gives "zh".
    for (const char *traditional : {"tw", "hk", "mo", "hant"}) {
        if (locale.contains(QLatin1String(traditional)))
            return kLanguageTraditional;
    }
    return kLanguageChinese;
}

QString paymentMethodDisplayName(const QString &name, const QString &nameKey)
{
    const QJsonDocument document = QJsonDocument::fromJson(name.toUtf8());
    // Plain text does not parse as a JSON object and comes back unchanged.
    if (!document.isObject())
        return name;
    const QJsonObject names = document.object();
    if (names.isEmpty())
        return name;
    QJsonValue chosen;
    // The fallback order is the requested locale, then "en-US", then the first key in
    // QJsonObject's sorted key order; a non-string value gives an empty name.
    if (names.contains(nameKey))
        chosen = names.value(nameKey);
    else if (names.contains(kNameKeyEnglish))
        chosen = names.value(kNameKeyEnglish);
    else
        chosen = names.begin().value();
    return chosen.isString() ? chosen.toString() : QString();
}

QString paymentIconUrl(const QString &icon)
{
    const QUrl url(icon.trimmed(), QUrl::TolerantMode);
    // Only the last path segment is kept, so a full URL and a bare file name that end in the same
    // file map to the same logo.
    const QString path = url.path(QUrl::FullyDecoded);
    const QString fileName = path.mid(path.lastIndexOf(u'/') + 1);
    if (fileName.isEmpty() || fileName == QLatin1String(".") || fileName == QLatin1String(".."))
        return QString();
    // Files not among the compiled-in resources give an empty URL.
    if (!QFileInfo(kPaymentLogoResource + fileName).isFile())
        return QString();
    return kPaymentLogoUrl + fileName;
}
