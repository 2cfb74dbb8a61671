/*
 * Unit tests for the network layer's value types and text helpers, each driven by a QTest _data
 * table whose rows the matching slot fetches and checks. They cover text and header truncation,
 * the error type's stored message, JSON form and user-facing text, HTTP date and Retry-After
 * parsing, request defaults, result JSON, loopback and redirect checks, and the single-use upload
 * device. The date-related rows run once per entry in kTimeZones, and LocalTimeZone switches TZ
 * for just that one test function. The last test writes the process-wide routeRecoveryDeadline and
 * sets it back to 0 before returning, so later code sees no active window.
 */
#include "network/networkHandler.h"
#include "network/singleAttemptUpload.h"

#include <QJsonObject>
#include <QTest>

#include <limits>

#include <time.h>

namespace {

// Builds a string of count copies of c, so table rows can hit exact lengths such as one unit over
// a limit.
QString repeated(QChar c, int count)
{
    return QString(count, c);
}

// Runs the rest of a test function under the time zone `zone` (a POSIX TZ
// text, so that no zone files are needed), restoring the previous one.
class LocalTimeZone {
public:
    // Records whether TZ existed and its value before overwriting it; tzset makes the C library's
    // local-time conversions use the new zone at once rather than a cached one.
    explicit LocalTimeZone(const QByteArray &zone)
        : m_had(qEnvironmentVariableIsSet("TZ")), m_previous(qgetenv("TZ"))
    {
        qputenv("TZ", zone);
        tzset();
    }
    // Restores the exact prior state, unsetting TZ when it was absent, because an empty TZ is not
    // the same as no TZ; tzset again so later tests see the restored zone.
    ~LocalTimeZone()
    {
        if (m_had)
            qputenv("TZ", m_previous);
        else
            qunsetenv("TZ");
        tzset();
    }
    // Copying is deleted because each copy would restore the environment on destruction, undoing
    // the zone twice or in the wrong order.
    LocalTimeZone(const LocalTimeZone &) = delete;
    LocalTimeZone &operator=(const LocalTimeZone &) = delete;

private:
    // Needed alongside m_previous because qgetenv returns an empty array both for an unset
    // variable and for one set to empty.
    bool m_had;
    QByteArray m_previous;
};

// Every row of the date tables runs in UTC and in a zone with summer time
// (Berlin's rules), whose spring-forward gap holds 26 Mar 2023 02:30.
const QList<QByteArray> kTimeZones {QByteArrayLiteral("UTC0"),
    QByteArrayLiteral("CET-1CEST,M3.5.0,M10.5.0/3")};

} // namespace

// The value types and text helpers that every failed request passes through:
// a fault here shows users a wrong text or corrupts a diagnostic.
class TestNetworkTypes : public QObject {
    Q_OBJECT

private slots:
    // The marker is 12 units long, so a cut result keeps limit minus 12 units of input and then
    // the marker, filling the limit exactly.
    void truncateText_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<int>("limit");
        QTest::addColumn<QString>("expected");

        const QString marker = QStringLiteral(" [truncated]");
        QTest::newRow("exactly the limit stays whole")
            << repeated(u'a', 1024) << 1024 << repeated(u'a', 1024);
        // 1025 units against a limit of 1024 keep 1024 - 12 = 1012 'a' units, and adding the
        // 12-unit marker gives 1024.
        QTest::newRow("one over the limit is cut to the limit")
            << repeated(u'a', 1025) << 1024 << repeated(u'a', 1012) + marker;

        // Unit 1011 is the high half of a pair: keeping it would leave a lone
        // surrogate, so the cut moves one unit back.
        QString pairAtCut =
            repeated(u'a', 1011) + QString::fromUtf8("\xF0\x9F\x98\x80") + repeated(u'b', 50);
        // The pair sits at indexes 1011 and 1012, so keeping 1012 units would end on its high
        // half; the result is 1011 'a' plus the marker, 1023 units, one under the limit.
        QTest::newRow("surrogate pair at the cut is kept out")
            << pairAtCut << 1024 << repeated(u'a', 1011) + marker;
        QString pairBeforeCut =
            repeated(u'a', 1010) + QString::fromUtf8("\xF0\x9F\x98\x80") + repeated(u'b', 50);
        // Here the pair sits at indexes 1010 and 1011, both inside the first 1012 units, so it is
        // kept whole and the result fills the full 1024.
        QTest::newRow("surrogate pair just before the cut stays whole")
            << pairBeforeCut << 1024 << pairBeforeCut.left(1012) + marker;
        // With a limit of 128: 300 'x' keep 128 - 12 = 116 units before the marker.
        QTest::newRow("header limit") << repeated(u'x', 300) << 128 << repeated(u'x', 116) + marker;
    }

    // Besides matching the expected text, every row must hold two invariants: the result never
    // exceeds the limit and never ends on a high surrogate.
    void truncateText()
    {
        QFETCH(QString, input);
        QFETCH(int, limit);
        QFETCH(QString, expected);
        const QString result = ::truncateText(input, limit);
        QCOMPARE(result, expected);
        QVERIFY(result.size() <= limit);
        QVERIFY(!result.isEmpty() && !result.at(result.size() - 1).isHighSurrogate());
    }

    // The error constructor caps its message like truncateText at 1024 units and reports a cut
    // through the messageTruncated detail; exactly 1024 units is not a cut.
    void errorConstructorCapsMessage_data()
    {
        QTest::addColumn<int>("length");
        QTest::addColumn<bool>("truncated");
        QTest::addColumn<int>("storedUnits");

        QTest::newRow("1024 units") << 1024 << false << 1024;
        QTest::newRow("1025 units") << 1025 << true << 1024;
        QTest::newRow("short") << 5 << false << 5;
    }

    void errorConstructorCapsMessage()
    {
        QFETCH(int, length);
        QFETCH(bool, truncated);
        QFETCH(int, storedUnits);

        const NetworkError error(99, repeated(u'm', length));
        // The message is held as UTF-8 bytes, so it is decoded before counting UTF-16 units.
        QCOMPARE(QString::fromUtf8(error.message).size(), storedUnits);
        // what() must return the same bytes as message, so exception handlers and JSON show one
        // text.
        QCOMPARE(QByteArray(error.what()), error.message);
        QCOMPARE(error.details.value(QStringLiteral("messageTruncated")).toBool(), truncated);
    }

    // QJsonObject keeps its keys sorted, so this list checks both the exact set of keys a freshly
    // constructed error emits and that no extra keys appear.
    void toJsonOfConstructedError()
    {
        const NetworkError error(5, QStringLiteral("Request interrupted"));
        const QJsonObject json = error.toJson();
        QStringList keys = json.keys();
        QCOMPARE(keys,
            (QStringList {QStringLiteral("error"), QStringLiteral("httpStatus"),
                QStringLiteral("messageTruncated"), QStringLiteral("qtErrorCode"),
                QStringLiteral("retryAfterSeconds"), QStringLiteral("termination")}));
        QCOMPARE(json.value(QStringLiteral("qtErrorCode")).toInt(), 5);
        // A constructed error has no HTTP status yet, so 0 here, and its termination is empty.
        QCOMPARE(json.value(QStringLiteral("httpStatus")).toInt(), 0);
        QCOMPARE(json.value(QStringLiteral("termination")).toString(), QString());
        QCOMPARE(
            json.value(QStringLiteral("error")).toString(), QStringLiteral("Request interrupted"));
    }

    // Fields that toJson writes take precedence over details entries of the same name, while
    // unrelated details such as requestId pass through unchanged.
    void toJsonReplacesDetailsOfTheSameName()
    {
        NetworkError error(2, QStringLiteral("closed"));
        error.httpStatus = 502;
        error.details.insert(QStringLiteral("httpStatus"), QStringLiteral("stale"));
        error.details.insert(QStringLiteral("requestId"), QStringLiteral("7"));
        const QJsonObject json = error.toJson();
        QCOMPARE(json.value(QStringLiteral("httpStatus")).toInt(), 502);
        QCOMPARE(json.value(QStringLiteral("requestId")).toString(), QStringLiteral("7"));
    }

    // The HTTP status is considered before the Qt error code: a 403 beats time-out code 4, and 5xx
    // gives the server text even with Qt code 401 or 403. Codes 4 and 5 read as a time-out; 1, 2,
    // 3 and 99 as no connection; a 404 with no matching category falls back to the error's own
    // message.
    void userMessage_data()
    {
        QTest::addColumn<int>("qtError");
        QTest::addColumn<int>("httpStatus");
        QTest::addColumn<QString>("expected");

        QTest::newRow("429") << 299 << 429 << QStringLiteral("Too many requests");
        QTest::newRow("401") << 204 << 401
                             << QStringLiteral("Authentication expired, please log in again");
        QTest::newRow("403 wins over a time-out code")
            << 4 << 403 << QStringLiteral("Authentication expired, please log in again");
        QTest::newRow("time-out") << 4 << 0 << QStringLiteral("Connection timed out");
        QTest::newRow("interrupted") << 5 << 0 << QStringLiteral("Connection timed out");
        QTest::newRow("refused") << 1 << 0 << QStringLiteral("Unable to connect to server");
        QTest::newRow("closed") << 2 << 0 << QStringLiteral("Unable to connect to server");
        QTest::newRow("host not found") << 3 << 0 << QStringLiteral("Unable to connect to server");
        QTest::newRow("no endpoints") << 99 << 0 << QStringLiteral("Unable to connect to server");
        // Qt's code 401 means an internal server error, not HTTP 401.
        QTest::newRow("Qt 401 with HTTP 500")
            << 401 << 500 << QStringLiteral("Server error, please try again later");
        QTest::newRow("503") << 403 << 503
                             << QStringLiteral("Server error, please try again later");
        QTest::newRow("404 keeps its message") << 203 << 404 << QStringLiteral("own message");
    }

    void userMessage()
    {
        QFETCH(int, qtError);
        QFETCH(int, httpStatus);
        QFETCH(QString, expected);
        NetworkError error(qtError, QStringLiteral("own message"));
        error.httpStatus = httpStatus;
        QCOMPARE(error.userMessage(), expected);
    }

    // Header values are decoded as Latin-1, have runs of blanks collapsed and outer blanks
    // trimmed, and are capped at 128 units with the same marker as truncateText.
    void sanitizeHeaderValue_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<QString>("expected");

        QTest::newRow("blanks around and inside")
            << QByteArray("  application/json;   charset=utf-8  ")
            << QStringLiteral("application/json; charset=utf-8");
        // 300 bytes exceed 128, so 128 - 12 = 116 'v' are kept before the 12-unit marker.
        QTest::newRow("300 bytes")
            << QByteArray(300, 'v') << QString(116, u'v') + QStringLiteral(" [truncated]");
        // Cut at 129 bytes first; what is left fits after simplifying.
        QTest::newRow("cut value that fits once simplified")
            << QByteArray("a") + QByteArray(127, ' ') + QByteArray("b") + QByteArray(40, 'c')
            << QStringLiteral("a b");
        // Byte 0xE9 is decoded as Latin-1, not UTF-8, so it becomes a single e-acute instead of a
        // replacement character.
        QTest::newRow("latin-1") << QByteArray("caf\xE9") << QStringLiteral("caf\u00E9");
        QTest::newRow("empty") << QByteArray() << QString();
    }

    void sanitizeHeaderValue()
    {
        QFETCH(QByteArray, value);
        QFETCH(QString, expected);
        QCOMPARE(::sanitizeHeaderValue(value), expected);
    }

    // Only the IMF-fixdate form ending in GMT is accepted; RFC 850, asctime, other zone names and
    // missing times all give an invalid QDateTime. Every row repeats for each zone, so the parse
    // must not depend on the local clock.
    void parseHttpDate_data()
    {
        QTest::addColumn<QByteArray>("zone");
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<QDateTime>("expected");

        const QDateTime instant(QDate(2015, 10, 21), QTime(7, 28), Qt::UTC);
        for (const QByteArray &zone : kTimeZones) {
            const char *z = zone.constData();
            QTest::addRow("IMF-fixdate, %s", z)
                << zone << QByteArray("Wed, 21 Oct 2015 07:28:00 GMT") << instant;
            QTest::addRow("surrounding blanks, %s", z)
                << zone << QByteArray("  Wed, 21 Oct 2015 07:28:00 GMT ") << instant;
            QTest::addRow("inside Berlin's spring-forward gap, %s", z)
                << zone << QByteArray("Sun, 26 Mar 2023 02:30:00 GMT")
                << QDateTime(QDate(2023, 3, 26), QTime(2, 30), Qt::UTC);
            QTest::addRow("inside Berlin's repeated autumn hour, %s", z)
                << zone << QByteArray("Sun, 29 Oct 2023 02:30:00 GMT")
                << QDateTime(QDate(2023, 10, 29), QTime(2, 30), Qt::UTC);
            QTest::addRow("RFC 850, %s", z)
                << zone << QByteArray("Wednesday, 21-Oct-15 07:28:00 GMT") << QDateTime();
            QTest::addRow("asctime, %s", z)
                << zone << QByteArray("Wed Oct 21 07:28:00 2015") << QDateTime();
            QTest::addRow("other zone name, %s", z)
                << zone << QByteArray("Wed, 21 Oct 2015 07:28:00 UTC") << QDateTime();
            QTest::addRow("no time, %s", z)
                << zone << QByteArray("Wed, 21 Oct 2015 GMT") << QDateTime();
            // The 29-byte date plus 100 blanks makes 129 bytes, rejected by length even though
            // trimming the blanks would leave a valid date.
            QTest::addRow("129 bytes, %s", z)
                << zone << QByteArray("Wed, 21 Oct 2015 07:28:00 GMT") + QByteArray(100, ' ')
                << QDateTime();
            QTest::addRow("not a date, %s", z) << zone << QByteArray("soon") << QDateTime();
        }
    }

    void parseHttpDate()
    {
        QFETCH(QByteArray, zone);
        QFETCH(QByteArray, value);
        QFETCH(QDateTime, expected);
        // Kept alive until the function returns, so the parse below runs under the row's zone and
        // TZ is restored afterwards.
        const LocalTimeZone local(zone);
        const QDateTime parsed = ::parseHttpDate(value);
        // Validity is compared first because only valid results have an instant worth comparing.
        QCOMPARE(parsed.isValid(), expected.isValid());
        if (expected.isValid()) {
            QCOMPARE(parsed, expected);
            // QDateTime equality compares instants only, so a local-time result for the same
            // moment would pass the line above; this insists on UTC.
            QCOMPARE(parsed.timeSpec(), Qt::UTC);
        }
    }

    // Retry-After is either delta-seconds or an HTTP date measured from the Date header, falling
    // back to now when Date is missing or unparsable; results are clamped to the range 0 to
    // INT_MAX.
    void retryAfter_data()
    {
        QTest::addColumn<QByteArray>("retryAfter");
        QTest::addColumn<QByteArray>("date");
        QTest::addColumn<int>("expected");

        constexpr int kMax = std::numeric_limits<int>::max();
        const QByteArray date("Wed, 21 Oct 2015 07:28:00 GMT");
        QTest::newRow("digits") << QByteArray("120") << QByteArray() << 120;
        QTest::newRow("digits with blanks") << QByteArray(" 7 ") << QByteArray() << 7;
        // Twenty digits overflow even a 64-bit integer, and the result saturates to INT_MAX rather
        // than wrapping or counting as 0.
        QTest::newRow("twenty digits saturate")
            << QByteArray("12345678901234567890") << QByteArray() << kMax;
        // 07:29:30 minus the Date of 07:28:00 is 90 seconds.
        QTest::newRow("date 90 s after Date")
            << QByteArray("Wed, 21 Oct 2015 07:29:30 GMT") << date << 90;
        QTest::newRow("date before Date")
            << QByteArray("Wed, 21 Oct 2015 07:27:00 GMT") << date << 0;
        QTest::newRow("date far ahead saturates")
            << QByteArray("Fri, 31 Dec 9999 23:59:59 GMT") << date << kMax;
        // Without a usable Date the base is "now" (2015-10-21 07:00 here).
        QTest::newRow("no Date uses now")
            << QByteArray("Wed, 21 Oct 2015 07:01:00 GMT") << QByteArray() << 60;
        QTest::newRow("bad Date uses now")
            << QByteArray("Wed, 21 Oct 2015 07:01:00 GMT") << QByteArray("x") << 60;
        QTest::newRow("neither digits nor date") << QByteArray("later") << date << 0;
        QTest::newRow("negative") << QByteArray("-5") << QByteArray() << 0;
        QTest::newRow("empty") << QByteArray() << date << 0;
        // 129 bytes of '1' are refused by length before any digit parsing, giving 0 rather than a
        // saturated value.
        QTest::newRow("longer than 128 bytes") << QByteArray(129, '1') << QByteArray() << 0;
    }

    void retryAfter()
    {
        QFETCH(QByteArray, retryAfter);
        QFETCH(QByteArray, date);
        QFETCH(int, expected);
        // A fixed now keeps the rows deterministic; 07:01 minus this 07:00 gives the 60 expected
        // by the rows without a usable Date.
        const QDateTime now(QDate(2015, 10, 21), QTime(7, 0), Qt::UTC);
        QCOMPARE(retryAfterSeconds(retryAfter, date, now), expected);
    }

    // A date in the local clock's gap is an instant like any other.
    void retryAfterAcrossLocalGap_data()
    {
        QTest::addColumn<QByteArray>("zone");
        for (const QByteArray &zone : kTimeZones)
            QTest::newRow(zone.constData()) << zone;
    }

    // now is passed as an invalid QDateTime because the valid Date header should make it unused;
    // 02:30 minus 02:29 GMT is 60 seconds in either zone, even though Berlin's clock skips 02:30
    // that day.
    void retryAfterAcrossLocalGap()
    {
        QFETCH(QByteArray, zone);
        const LocalTimeZone local(zone);
        QCOMPARE(retryAfterSeconds(QByteArray("Sun, 26 Mar 2023 02:30:00 GMT"),
                     QByteArray("Sun, 26 Mar 2023 02:29:00 GMT"), QDateTime()),
            60);
    }

    // Pins the defaults of makePostRequest: only method and URL are set, with a 15000 ms transfer
    // time-out, an attempt time-out of 0 and redirectMode 0.
    void makePostRequestDefaults()
    {
        const QUrl url(QStringLiteral("https://api.example.invalid/v1/auth/login"));
        const NetworkRequest request = makePostRequest(url);
        QCOMPARE(request.method, QByteArray("POST"));
        QCOMPARE(request.url, url);
        QVERIFY(
            request.body.isEmpty() && request.contentType.isEmpty() && request.headers.isEmpty());
        QCOMPARE(request.transferTimeoutMs, 15000);
        QCOMPARE(request.attemptTimeoutMs, 0);
        QCOMPARE(request.redirectMode, 0);
    }

    void resultJson_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("isNull");

        // The body of every failed result is empty: reading it must fail
        // cleanly, not yield an empty object that looks like an answer.
        QTest::newRow("empty body") << QByteArray() << true;
        QTest::newRow("garbage") << QByteArray("<html>") << true;
        QTest::newRow("object") << QByteArray(R"({"code":200})") << false;
        QTest::newRow("array") << QByteArray("[1,2]") << false;
    }

    // json() gives a null document for an empty or non-JSON body and accepts arrays as well as
    // objects, so callers must check isNull before reading fields.
    void resultJson()
    {
        QFETCH(QByteArray, body);
        QFETCH(bool, isNull);
        NetworkResult result;
        result.requestId = QStringLiteral("3");
        result.body = body;
        QCOMPARE(result.json().isNull(), isNull);
    }

    void loopbackHost_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("loopback");

        QTest::newRow("localhost") << QStringLiteral("http://localhost:8080/x") << true;
        QTest::newRow("LOCALHOST") << QStringLiteral("http://LOCALHOST/") << true;
        QTest::newRow("127.0.0.1") << QStringLiteral("https://127.0.0.1:9090/") << true;
        QTest::newRow("::1") << QStringLiteral("http://[::1]:80/") << true;
        QTest::newRow("other 127 address") << QStringLiteral("http://127.0.0.2/") << false;
        QTest::newRow("trailing dot") << QStringLiteral("http://localhost./") << false;
        QTest::newRow("name under localhost") << QStringLiteral("http://a.localhost/") << false;
        QTest::newRow("remote") << QStringLiteral("https://api.example.invalid/") << false;
    }

    void loopbackHost()
    {
        QFETCH(QString, url);
        QFETCH(bool, loopback);
        QCOMPARE(isLoopbackHost(QUrl(url)), loopback);
    }

    // Only 307 and 308 are followed; 301, 302 and 303 are refused. Relative locations resolve
    // against the source URL, http may move up to https but never down, and user info, a missing
    // host, a non-HTTP scheme or an empty Location are refused.
    void acceptableRedirect_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("location");
        QTest::addColumn<QString>("from");
        QTest::addColumn<bool>("acceptable");

        const QString https = QStringLiteral("https://a.example.invalid/login");
        const QString http = QStringLiteral("http://a.example.invalid/login");
        QTest::newRow("307 https relative") << 307 << QByteArray("/v2/login") << https << true;
        QTest::newRow("308 https absolute")
            << 308 << QByteArray("https://b.example.invalid/x") << https << true;
        QTest::newRow("307 http to http")
            << 307 << QByteArray("http://b.example.invalid/x") << http << true;
        QTest::newRow("307 http to https")
            << 307 << QByteArray("https://b.example.invalid/x") << http << true;
        QTest::newRow("307 https to http")
            << 307 << QByteArray("http://b.example.invalid/x") << https << false;
        QTest::newRow("307 with user info")
            << 307 << QByteArray("https://u:p@b.example.invalid/") << https << false;
        QTest::newRow("307 without host") << 307 << QByteArray("https:///x") << https << false;
        QTest::newRow("307 other scheme")
            << 307 << QByteArray("ftp://b.example.invalid/") << https << false;
        QTest::newRow("307 without location") << 307 << QByteArray() << https << false;
        QTest::newRow("301") << 301 << QByteArray("/v2/login") << https << false;
        QTest::newRow("302") << 302 << QByteArray("/v2/login") << https << false;
        QTest::newRow("303") << 303 << QByteArray("/v2/login") << https << false;
    }

    void acceptableRedirect()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, location);
        QFETCH(QString, from);
        QFETCH(bool, acceptable);
        QCOMPARE(isAcceptableRedirect(status, location, QUrl(from)), acceptable);
    }

    // The upload body can be read once; reset refuses until a rewind is allowed, and allowing it
    // permits just one rewind.
    void uploadRewindsOnlyOnceWhenAllowed()
    {
        SingleAttemptUpload upload(QByteArray("body"));
        QVERIFY(upload.open(QIODevice::ReadOnly | QIODevice::Unbuffered));
        QCOMPARE(upload.bytesAvailable(), 4);
        QCOMPARE(upload.readAll(), QByteArray("body"));
        QCOMPARE(upload.bytesAvailable(), 0);
        // With rewinding not allowed, reset fails even though the whole body has been read.
        QVERIFY(!upload.reset());

        upload.setRewindAllowed(true);
        QVERIFY(upload.reset());
        QCOMPARE(upload.readAll(), QByteArray("body"));
        // The single permitted rewind was used by the reset above, so this second one is refused
        // again.
        QVERIFY(!upload.reset());
        QCOMPARE(upload.pos(), 0);
    }

    // isRouteRecoveryActive reports whether the shared deadline is still ahead and zeroes an
    // expired one; raiseRouteRecoveryDeadline moves it to at least now plus kRouteRecoveryWindowMs
    // without ever lowering a later value.
    void routeRecoveryDeadlineResetsAndRaises()
    {
        // Captured before the calls, so a deadline computed from any later clock reading can only
        // be larger, which is why the final check uses >=.
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        routeRecoveryDeadline = now + 60000;
        QVERIFY(isRouteRecoveryActive());
        QCOMPARE(routeRecoveryDeadline.load(), now + 60000);

        routeRecoveryDeadline = now - 1;
        QVERIFY(!isRouteRecoveryActive());
        QCOMPARE(routeRecoveryDeadline.load(), 0);

        // Raising never lowers a later deadline.
        routeRecoveryDeadline = now + 10 * kRouteRecoveryWindowMs;
        raiseRouteRecoveryDeadline();
        QCOMPARE(routeRecoveryDeadline.load(), now + 10 * kRouteRecoveryWindowMs);
        routeRecoveryDeadline = 0;
        raiseRouteRecoveryDeadline();
        QVERIFY(routeRecoveryDeadline.load() >= now + kRouteRecoveryWindowMs);
        // The deadline is process-wide, so it is zeroed so that code running after this test sees
        // no recovery window.
        routeRecoveryDeadline = 0;
    }
};

// Runs the tests under a QCoreApplication, with no GUI objects needed.
QTEST_GUILESS_MAIN(TestNetworkTypes)
#include "tst_networktypes.moc"
