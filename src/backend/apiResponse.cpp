#include "backend/apiResponse.h"

#include <QVariant>

#include <array>
#include <cmath>
#include <limits>

namespace {

constexpr int kSuccessCode = 200;
constexpr int kFirstAuthFailureCode = 40002;
constexpr int kLastAuthFailureCode = 40005;

const QString kCodeKey = QStringLiteral("code");
const QString kMsgKey = QStringLiteral("msg");

// Messages by which older panel versions refuse a token without a code. They
// are matched whole, after trimming and lower-casing.
const std::array<QString, 7> kAuthFailurePhrases = {
    QStringLiteral("unauthorized"),
    QStringLiteral("invalid access"),
    QStringLiteral("user token is expired"),
    QStringLiteral("token expired"),
    QStringLiteral("invalid token"),
    QStringLiteral("请先登录"),
    QStringLiteral("请先登陆"),
};

} // namespace

int apiResponseCode(const QJsonObject &answer)
{
    const QJsonValue code = answer.value(kCodeKey);
    if (!code.isDouble())
        return -1;
    // toInt gives its default for fractions and for values outside 32 bits;
    // two different defaults tell that apart from a real -1 or 0.
    const int first = code.toInt(-1);
    const int second = code.toInt(0);
    return first == second ? first : -1;
}

bool isSuccessMessage(const QString &message)
{
    return message == QLatin1String("success");
}

bool isApiSuccess(const QJsonObject &answer)
{
    if (!isSuccessMessage(answer.value(kMsgKey).toString()))
        return false;
    if (!answer.contains(kCodeKey))
        return true;
    return apiResponseCode(answer) == kSuccessCode;
}

bool isApiAuthFailure(const QJsonObject &answer)
{
    const int code = apiResponseCode(answer);
    if (code >= kFirstAuthFailureCode && code <= kLastAuthFailureCode)
        return true;
    // A code of any kind, null included, settles it: the message is only a
    // fallback for answers that carry no code.
    if (answer.contains(kCodeKey))
        return false;
    const QString phrase = answer.value(kMsgKey).toString().trimmed().toLower();
    for (const QString &known : kAuthFailurePhrases) {
        if (phrase == known)
            return true;
    }
    return false;
}

bool isAuthResponseSuccess(const QJsonObject &answer)
{
    return isApiSuccess(answer);
}

bool isAuthResponseExpired(const QJsonObject &answer)
{
    return isApiAuthFailure(answer);
}

namespace API::Read {

QString text(const QJsonValue &value)
{
    return value.toString();
}

bool flag(const QJsonValue &value)
{
    return value.toBool(false);
}

double number(const QJsonValue &value)
{
    return value.toDouble(0);
}

qint32 int32(const QJsonValue &value)
{
    return value.toInt(0);
}

qint64 int64(const QJsonValue &value)
{
    if (value.isDouble()) {
        // Whole numbers that the parser kept as integers are exact; the
        // conversion below would round them through a double.
        if (const std::optional<qint64> whole = wholeNumber(value))
            return *whole;
        // Beyond the 64-bit range the rounding conversion has no defined
        // result; such a value reads as the default.
        const double number = value.toDouble();
        constexpr double kLimit = 9223372036854775808.0; // 2^63
        if (!std::isfinite(number) || number >= kLimit || number < -kLimit)
            return 0;
    }
    return value.toVariant().toLongLong();
}

QJsonObject object(const QJsonValue &value)
{
    return value.toObject();
}

QStringList textList(const QJsonValue &value)
{
    QStringList texts;
    const QJsonArray array = value.toArray();
    texts.reserve(array.size());
    for (const QJsonValue &element : array)
        texts.append(element.toString());
    return texts;
}

std::optional<qint64> wholeNumber(const QJsonValue &value)
{
    if (!value.isDouble())
        return std::nullopt;
    // Same trick as for the code: toInteger gives its default exactly when the
    // number has a fraction or does not fit in 64 bits.
    const qint64 first = value.toInteger(0);
    const qint64 second = value.toInteger(1);
    if (first != second)
        return std::nullopt;
    return first;
}

} // namespace API::Read
