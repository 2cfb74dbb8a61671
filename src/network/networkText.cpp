/*
 * Bounds header text for diagnostics and turns Retry-After headers into waits in seconds. Header
 * values are cut with the same truncation that marks any shortened text. HTTP dates are parsed as
 * UTC and measured against the answer's own Date header when that parses, else against the given
 * local time.
 */
#include "networkText.h"

#include <QLocale>

#include <algorithm>
#include <limits>

namespace {

constexpr auto kTruncationMarker = " [truncated]";
// This is the length of the marker above, so text.left(limit - 12) plus the marker comes to
// exactly limit units.
constexpr int kTruncationMarkerLength = 12;
constexpr int kHeaderValueLimit = 128;
// IMF-fixdate, "Wed, 21 Oct 2015 07:28:00 GMT", in its three parts.
constexpr auto kHttpDateFormat = "ddd, dd MMM yyyy";
constexpr auto kHttpTimeFormat = "HH:mm:ss";
constexpr auto kHttpDateZone = " GMT";

} // namespace

QString truncateText(const QString &text, int limit)
{
    if (text.size() <= limit)
        return text;
    // Example: limit 20 and a 30-unit text keep 8 units plus the 12-unit marker. If unit 7 starts
    // a surrogate pair, only 7 are kept so no lone half remains, giving 19 units.
    qsizetype kept = limit - kTruncationMarkerLength;
    if (kept > 0 && QChar::isHighSurrogate(text.at(kept - 1).unicode()))
        --kept;
    return text.left(kept) + QLatin1String(kTruncationMarker);
}

QString sanitizeHeaderValue(const QByteArray &value)
{
    // One byte past the limit is read so that an over-long value can still exceed 128 units and
    // get the marker, without converting the rest of it.
    const QString text = QString::fromLatin1(value.left(kHeaderValueLimit + 1)).simplified();
    return truncateText(text, kHeaderValueLimit);
}

QDateTime parseHttpDate(const QByteArray &value)
{
    if (value.size() > kHeaderValueLimit)
        return QDateTime();
    const QString text = QString::fromLatin1(value.trimmed());
    // The date and the time are read apart and joined as UTC: read as one
    // local date and time, a moment in the local clock's spring-forward gap
    // would not exist.
    const QLatin1String zone(kHttpDateZone);
    if (!text.endsWith(zone))
        return QDateTime();
    // Searching back from just before the " GMT" suffix finds the space between date and time. In
    // "Wed, 21 Oct 2015 07:28:00 GMT" it lands at index 16, so the date part is "Wed, 21 Oct 2015"
    // and the time part is the eight units "07:28:00".
    const qsizetype timeStart = text.lastIndexOf(u' ', text.size() - zone.size() - 1);
    if (timeStart < 0)
        return QDateTime();
    const QDate date = QLocale::c().toDate(text.left(timeStart), QLatin1String(kHttpDateFormat));
    const QTime time = QLocale::c().toTime(
        text.mid(timeStart + 1, text.size() - zone.size() - timeStart - 1),
        QLatin1String(kHttpTimeFormat));
    if (!date.isValid() || !time.isValid())
        return QDateTime();
    return QDateTime(date, time, Qt::UTC);
}

int retryAfterSeconds(const QByteArray &retryAfter, const QByteArray &date, const QDateTime &now)
{
    constexpr qint64 kMax = std::numeric_limits<int>::max();
    const QByteArray value = retryAfter.trimmed();
    if (value.isEmpty() || value.size() > kHeaderValueLimit)
        return 0;

    const bool allDigits =
        std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (allDigits) {
        qint64 seconds = 0;
        for (const char c : value) {
            // This saturates before overflow: seconds stays below INT_MAX until the step that
            // reaches it, so a step multiplies less than INT_MAX by 10, well within qint64. For
            // example, "120" gives 120.
            seconds = seconds * 10 + (c - '0');
            if (seconds >= kMax)
                return int(kMax);
        }
        return int(seconds);
    }

    const QDateTime instant = parseHttpDate(value);
    if (!instant.isValid())
        return 0;
    // The server's own Date is preferred as the base so that a wrong client clock does not change
    // the wait; the local clock is only the fallback.
    QDateTime base = parseHttpDate(date);
    if (!base.isValid())
        base = now.toUTC();
    const qint64 deltaMs = base.msecsTo(instant);
    if (deltaMs <= 0)
        return 0;
    // Rounds up to whole seconds, so 1500 ms gives 2. The bound keeps the rounded result at
    // INT_MAX or below.
    if (deltaMs < kMax * 1000 + 1)
        return int((deltaMs + 999) / 1000);
    return int(kMax);
}
