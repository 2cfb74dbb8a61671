#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>

#include <optional>

// Every panel answer is an envelope {"code", "msg", "data"}. These tests
// decide whether an answer may be used and whether it says that the session
// token was refused. They keep no state and never throw.

// "success" as msg, and a code of exactly 200 when a code is present at all.
bool isApiSuccess(const QJsonObject &answer);
// The panel refused the session token: a code from 40002 to 40005, or, only
// when the answer carries no code, one of the panel's fixed refusal phrases.
bool isApiAuthFailure(const QJsonObject &answer);
// The numeric code when it is a whole number in the 32-bit range, else -1.
int apiResponseCode(const QJsonObject &answer);
// The status word "success", compared exactly.
bool isSuccessMessage(const QString &message);

// The session's own names for the two tests above; same results.
bool isAuthResponseSuccess(const QJsonObject &answer);
bool isAuthResponseExpired(const QJsonObject &answer);

// How the record readers turn one JSON value into a field. A reader never
// fails: a value of any other JSON type gives the field's default.
namespace API::Read {

QString text(const QJsonValue &value);
bool flag(const QJsonValue &value);
double number(const QJsonValue &value);
// A whole number within the 32-bit range (1500 and 1500.0 alike), else 0.
qint32 int32(const QJsonValue &value);
// A number rounded half away from zero, a decimal integer string, or a
// boolean as 1 or 0; anything else 0.
qint64 int64(const QJsonValue &value);
QJsonObject object(const QJsonValue &value);
QStringList textList(const QJsonValue &value);

// A JSON number with a whole value that fits in 64 bits (7 and 7.0 alike);
// no value for anything else. The completeness tests are built on it.
std::optional<qint64> wholeNumber(const QJsonValue &value);

// One record per array element, in order; an element that is not an object
// reads as a record with every field at its default.
template<typename Record>
std::vector<Record> recordList(const QJsonValue &value)
{
    std::vector<Record> records;
    const QJsonArray array = value.toArray();
    records.reserve(array.size());
    for (const QJsonValue &element : array)
        records.push_back(Record::fromJson(element.toObject()));
    return records;
}

} // namespace API::Read
