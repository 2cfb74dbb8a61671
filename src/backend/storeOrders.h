#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

// The store's request bodies and the pure readings of its panel answers:
// the catalogue check, the quote's amounts, the payment return address, the
// payment links handed to the interface and the payment methods' names and
// logos. No I/O; the store handler calls these.

// {"subscribe_id","quantity","payment"} and "coupon" only when one is given;
// compact JSON.
QByteArray orderRequestBody(int subscribeId, int quantity, int paymentId, const QString &coupon);
// The renewal of a held subscription; "coupon" only when one is given.
QByteArray renewalRequestBody(
    qint64 userSubscribeId, int quantity, int paymentId, const QString &coupon);
// {"user_subscribe_id","payment"}.
QByteArray resetTrafficRequestBody(qint64 userSubscribeId, int paymentId);
// {"orderNo","returnUrl"} and "device" (trimmed) only when it is not blank.
QByteArray checkoutRequestBody(
    const QString &orderNo, const QString &returnUrl, const QString &device);

// Where the payment page sends the user back: the update page's address
// without query, fragment and trailing slashes when it names a scheme and a
// host, else the first payment return URL, else nothing.
QString checkoutReturnUrl(const QString &updateUrl, const QStringList &paymentReturnUrls);

// The catalogue answer's data object holds a complete, consistent catalogue:
// a list whose "total" matches, ids from 1 to 2^31-1 without repeats, names
// that are not blank, boolean show and sell, and every plan complete.
bool isCompleteCatalog(const QJsonValue &data);

// A quote amount: a JSON number with a whole value from 0 to 2^52-1.
bool isValidQuoteAmount(const QJsonValue &value);

// Payment links come from the panel and are opened in the desktop's
// browser: only an absolute https URL with a host is handed on; anything
// else reads as no link.
QString usablePaymentLink(const QString &link);

// The language the interface shows, by the rule of its text lookup: a saved
// choice, else a stored Chinese one, else the system locale ("zh",
// "zh-Hant" or "en").
QString storeInterfaceLanguage(
    const QString &storedLanguage, bool preferenceSaved, const QString &systemLocaleName);
// A payment method's name in one locale ("zh-CN" or "en-US"): the panel
// sends either plain text or a JSON object of names by locale.
QString paymentMethodDisplayName(const QString &name, const QString &nameKey);
// "qrc:/payment/<file>" for an icon URL or path whose file name is one of
// the built-in payment logos; empty otherwise.
QString paymentIconUrl(const QString &icon);
