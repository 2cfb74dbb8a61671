/*
 * Table-driven Qt tests check how the response helpers classify a parsed JSON answer and how the
 * API::Read functions convert single JSON values. The local parse helper turns each row's raw JSON
 * into an object, and the slots feed that object to the helpers. In envelope, two success
 * predicates and two auth-failure predicates are checked against the same columns, so each pair
 * must classify every row the same way. QTEST_APPLESS_MAIN runs the slots without creating an
 * application object.
 */
#include "backend/apiResponse.h"

#include <QJsonDocument>
#include <QTest>

namespace {

// The run is aborted through qFatal when the literal is not valid JSON or its top level is not an
// object. Without this, a typo in a table would read as an empty answer, and several rows expect
// exactly that result.
QJsonObject parse(const char *json)
{
    QJsonParseError error {};
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray(json), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        qFatal("bad test JSON: %s", json);
    return document.object();
}

} // namespace

class TestApiEnvelope : public QObject {
    Q_OBJECT

private slots:
    void envelope_data()
    {
        // The last column is the code that apiResponseCode should return. The value -1 means the
        // answer has no usable integer code.
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<bool>("success");
        QTest::addColumn<bool>("authFailure");
        QTest::addColumn<int>("code");

        // Success: the exact word, and a code of 200 when there is one.
        QTest::newRow("success without code")
            << QByteArray(R"({"msg":"success"})") << true << false << -1;
        // A code must equal 200 for success. A whole-valued double such as 200.0 counts as 200,
        // while 200.5 yields -1 and fails.
        QTest::newRow("success code 200")
            << QByteArray(R"({"code":200,"msg":"success"})") << true << false << 200;
        QTest::newRow("success code 200.0")
            << QByteArray(R"({"code":200.0,"msg":"success"})") << true << false << 200;
        // A code that is present but is a string, null or boolean is not read as a code (-1). It
        // still blocks success even though msg is "success", so a present non-numeric code is not
        // simply ignored.
        QTest::newRow("code string 200")
            << QByteArray(R"({"code":"200","msg":"success"})") << false << false << -1;
        QTest::newRow("code null")
            << QByteArray(R"({"code":null,"msg":"success"})") << false << false << -1;
        QTest::newRow("code true")
            << QByteArray(R"({"code":true,"msg":"success"})") << false << false << -1;
        QTest::newRow("code 200.5")
            << QByteArray(R"({"code":200.5,"msg":"success"})") << false << false << -1;
        // Code 201 is read and returned, but the answer is not a success. A matching msg alone is
        // not enough once a code is present.
        QTest::newRow("code 201") << QByteArray(R"({"code":201,"msg":"success"})") << false << false
                                  << 201;
        QTest::newRow("capital Success")
            << QByteArray(R"({"msg":"Success"})") << false << false << -1;
        QTest::newRow("blank before success")
            << QByteArray(R"({"msg":" success"})") << false << false << -1;
        // Success also needs the exact msg, so a bare code of 200 fails.
        QTest::newRow("code 200 without msg")
            << QByteArray(R"({"code":200})") << false << false << 200;
        QTest::newRow("msg not a string") << QByteArray(R"({"msg":1})") << false << false << -1;

        // The four refusal codes; a present code decides alone.
        QTest::newRow("40002 without msg")
            << QByteArray(R"({"code":40002})") << false << true << 40002;
        QTest::newRow("40002.0") << QByteArray(R"({"code":40002.0,"msg":"x"})") << false << true
                                 << 40002;
        // When one of the four codes is present, the answer counts as a refusal even though msg is
        // "success".
        QTest::newRow("40003 with success")
            << QByteArray(R"({"code":40003,"msg":"success"})") << false << true << 40003;
        QTest::newRow("40004") << QByteArray(R"({"code":40004,"msg":""})") << false << true
                               << 40004;
        QTest::newRow("40005 with ok")
            << QByteArray(R"({"code":40005,"msg":"ok"})") << false << true << 40005;
        QTest::newRow("40001 unauthorized")
            << QByteArray(R"({"code":40001,"msg":"unauthorized"})") << false << false << 40001;
        QTest::newRow("40006 unauthorized")
            << QByteArray(R"({"code":40006,"msg":"unauthorized"})") << false << false << 40006;
        QTest::newRow("code string 40002")
            << QByteArray(R"({"code":"40002"})") << false << false << -1;
        // A present but null code also turns off the phrase check. "invalid token" here is not a
        // failure, while the same msg with no code key is.
        QTest::newRow("code null invalid token")
            << QByteArray(R"({"code":null,"msg":"invalid token"})") << false << false << -1;
        QTest::newRow("40002.5") << QByteArray(R"({"code":40002.5})") << false << false << -1;
        // 3000000000 is beyond the int range, so apiResponseCode returns -1 rather than a wrapped
        // value.
        QTest::newRow("3000000000") << QByteArray(R"({"code":3000000000})") << false << false << -1;

        // Without a code: the refusal phrases, whole, trimmed, any case.
        QTest::newRow("UNAUTHORIZED")
            << QByteArray(R"({"msg":"UNAUTHORIZED"})") << false << true << -1;
        QTest::newRow("invalid access")
            << QByteArray(R"({"msg":"Invalid Access"})") << false << true << -1;
        QTest::newRow("user token is expired")
            << QByteArray(R"({"msg":"user token is expired"})") << false << true << -1;
        QTest::newRow("token expired padded")
            << QByteArray(R"({"msg":"  Token EXPIRED \n"})") << false << true << -1;
        QTest::newRow("invalid token")
            << QByteArray(R"({"msg":"invalid token"})") << false << true << -1;
        // Two spellings of the sign-in phrase both count, and padding around them is trimmed.
        QTest::newRow("please sign in")
            << QByteArray(R"({"msg":"请先登录"})") << false << true << -1;
        QTest::newRow("please sign in, variant, padded")
            << QByteArray(R"({"msg":" 请先登陆 "})") << false << true << -1;
        // The whole trimmed msg must equal a phrase. A trailing full stop or surrounding words
        // mean no match.
        QTest::newRow("phrase with full stop")
            << QByteArray(R"({"msg":"unauthorized."})") << false << false << -1;
        QTest::newRow("phrase among words")
            << QByteArray(R"({"msg":"your token expired today"})") << false << false << -1;
        QTest::newRow("empty object") << QByteArray("{}") << false << false << -1;
    }

    void envelope()
    {
        QFETCH(QByteArray, answer);
        QFETCH(bool, success);
        QFETCH(bool, authFailure);
        QFETCH(int, code);

        const QJsonObject object = parse(answer.constData());
        // Both names of each predicate are held to the same column.
        QCOMPARE(isApiSuccess(object), success);
        QCOMPARE(isAuthResponseSuccess(object), success);
        QCOMPARE(isApiAuthFailure(object), authFailure);
        QCOMPARE(isAuthResponseExpired(object), authFailure);
        QCOMPARE(apiResponseCode(object), code);
    }

    void successMessage()
    {
        // The match is exact: case-sensitive and untrimmed. A null string is not a success
        // message.
        QVERIFY(isSuccessMessage(QStringLiteral("success")));
        QVERIFY(!isSuccessMessage(QStringLiteral("Success")));
        QVERIFY(!isSuccessMessage(QStringLiteral("success ")));
        QVERIFY(!isSuccessMessage(QString()));
    }

    // Each reading kind applied to the same key.
    void readingKinds_data()
    {
        // Each column holds the expected result of one Read function, applied to the same "id"
        // value.
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<qint32>("int32");
        QTest::addColumn<qint64>("int64");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("flag");
        QTest::addColumn<double>("number");

        // int64 accepts a digits string ("17" gives 17) where int32 gives 0. text returns a string
        // value as it is and gives an empty string for every other type.
        QTest::newRow("digits string")
            << QByteArray(R"({"id":"17"})") << 0 << qint64(17) << "17" << false << 0.0;
        // int64 rounds fractions half away from zero: 17.6 gives 18, 2.5 gives 3 and -2.5 gives
        // -3. int32 gives 0 for any value that is not whole.
        QTest::newRow("fraction") << QByteArray(R"({"id":17.6})") << 0 << qint64(18) << "" << false
                                  << 17.6;
        QTest::newRow("half up") << QByteArray(R"({"id":2.5})") << 0 << qint64(3) << "" << false
                                 << 2.5;
        QTest::newRow("half down")
            << QByteArray(R"({"id":-2.5})") << 0 << qint64(-3) << "" << false << -2.5;
        // flag is true only for JSON true; the number 1 and the string "true" both give false.
        // int64 reads true as 1.
        QTest::newRow("true") << QByteArray(R"({"id":true})") << 0 << qint64(1) << "" << true
                              << 0.0;
        QTest::newRow("false") << QByteArray(R"({"id":false})") << 0 << qint64(0) << "" << false
                               << 0.0;
        // int32 accepts only whole numbers inside its range. 1500.0 gives 1500 and the minimum is
        // kept, but 3000000000 gives 0.
        QTest::newRow("whole as 1500.0")
            << QByteArray(R"({"id":1500.0})") << 1500 << qint64(1500) << "" << false << 1500.0;
        QTest::newRow("beyond 32 bits")
            << QByteArray(R"({"id":3000000000})") << 0 << qint64(3000000000) << "" << false << 3e9;
        QTest::newRow("int32 minimum")
            << QByteArray(R"({"id":-2147483648})") << std::numeric_limits<qint32>::min()
            << qint64(-2147483648LL) << "" << false << -2147483648.0;
        // The top of the int64 range reads as the maximum. 1e300, which is beyond it, gives 0
        // rather than a clamped value.
        QTest::newRow("int64 maximum")
            << QByteArray(R"({"id":9223372036854775807})") << 0
            << std::numeric_limits<qint64>::max() << "" << false << 9223372036854775807.0;
        QTest::newRow("beyond 64 bits")
            << QByteArray(R"({"id":1e300})") << 0 << qint64(0) << "" << false << 1e300;
        QTest::newRow("negative digits string")
            << QByteArray(R"({"id":"-42"})") << 0 << qint64(-42) << "-42" << false << 0.0;
        QTest::newRow("word string")
            << QByteArray(R"({"id":"abc"})") << 0 << qint64(0) << "abc" << false << 0.0;
        QTest::newRow("true as string")
            << QByteArray(R"({"id":"true"})") << 0 << qint64(0) << "true" << false << 0.0;
        QTest::newRow("one as flag")
            << QByteArray(R"({"id":1})") << 1 << qint64(1) << "" << false << 1.0;
        // text does not trim, so " a " stays as it is.
        QTest::newRow("text kept untrimmed")
            << QByteArray(R"({"id":" a "})") << 0 << qint64(0) << " a " << false << 0.0;
        // null, an object and a missing key all give every default, with number reading 0.0.
        QTest::newRow("null") << QByteArray(R"({"id":null})") << 0 << qint64(0) << "" << false
                              << 0.0;
        QTest::newRow("object") << QByteArray(R"({"id":{}})") << 0 << qint64(0) << "" << false
                                << 0.0;
        QTest::newRow("missing") << QByteArray(R"({})") << 0 << qint64(0) << "" << false << 0.0;
    }

    void readingKinds()
    {
        QFETCH(QByteArray, answer);
        QFETCH(qint32, int32);
        QFETCH(qint64, int64);
        QFETCH(QString, text);
        QFETCH(bool, flag);
        QFETCH(double, number);

        // value() on a missing key yields an undefined QJsonValue, which the "missing" row relies
        // on.
        const QJsonValue value = parse(answer.constData()).value(QStringLiteral("id"));
        QCOMPARE(API::Read::int32(value), int32);
        QCOMPARE(API::Read::int64(value), int64);
        QCOMPARE(API::Read::text(value), text);
        QCOMPARE(API::Read::flag(value), flag);
        QCOMPARE(API::Read::number(value), number);
    }

    void listsKeepEveryElement()
    {
        // textList keeps one entry per array element. Each non-string becomes a null QString in
        // its own slot, so the indices still line up with the array, and a value that is not an
        // array gives an empty list.
        const QJsonObject object = parse(R"({"t":["a",1,null,"b"],"n":7})");
        QCOMPARE(API::Read::textList(object.value(QStringLiteral("t"))),
            QStringList({QStringLiteral("a"), QString(), QString(), QStringLiteral("b")}));
        QCOMPARE(API::Read::textList(object.value(QStringLiteral("n"))), QStringList());
    }
};

QTEST_APPLESS_MAIN(TestApiEnvelope)
#include "tst_apienvelope.moc"
