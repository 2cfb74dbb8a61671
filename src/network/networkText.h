#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

// Small text helpers of the network layer's error details.

// Cuts `text` to at most `limit` UTF-16 code units (limit >= 13): a longer
// text keeps its first limit - 12 units, one fewer when that would split a
// surrogate pair, followed by " [truncated]".
QString truncateText(const QString &text, int limit);

// A response header value made safe for diagnostics: at most 129 bytes read
// as Latin-1, white space simplified, cut at 128 units.
QString sanitizeHeaderValue(const QByteArray &value);

// An IMF-fixdate ("Wed, 21 Oct 2015 07:28:00 GMT") as a UTC date-time;
// invalid for anything else, including values of 129 bytes or more.
QDateTime parseHttpDate(const QByteArray &value);

// Seconds to wait from a Retry-After value: decimal seconds (saturating at
// INT_MAX) or an HTTP date measured from the answer's Date header, or from
// `now` when the answer has no usable Date. 0 when absent or unusable.
int retryAfterSeconds(const QByteArray &retryAfter, const QByteArray &date, const QDateTime &now);
