// The two readers of what reaches the core process over its socket: the
// frames, which must keep the stream in step at their limit, and the JSON
// reader, which must read exactly one strict document, so that what it
// checks is what the core is given.
#include "coreProcess/coreFrames.h"
#include "coreProcess/coreJson.h"

#include <QTest>

#include <string>

using namespace Qt::Literals::StringLiterals;

namespace {

std::string header(uint32_t size)
{
    std::string bytes;
    for (const int shift : {24, 16, 8, 0})
        bytes.push_back(char((size >> shift) & 0xFF));
    return bytes;
}

} // namespace

class TestCoreProtocol : public QObject {
    Q_OBJECT

private slots:
    // A frame of exactly the limit is read whole; one byte more is skipped
    // as it arrives and reported once, and the frame after it is read.
    void framesAtTheLimit_data()
    {
        QTest::addColumn<uint32_t>("size");
        QTest::addColumn<bool>("read");
        QTest::newRow("empty") << uint32_t(0) << true;
        QTest::newRow("exactly the limit") << CoreFrames::kMaxFrameBytes << true;
        QTest::newRow("one byte over") << CoreFrames::kMaxFrameBytes + 1 << false;
    }
    void framesAtTheLimit()
    {
        QFETCH(uint32_t, size);
        QFETCH(bool, read);
        const std::string payload(size, 'x');
        const std::string stream = header(size) + payload + CoreFrames::encode("{\"id\":2}");

        // Fed in blocks as the socket delivers them.
        CoreFrames::Reader reader;
        std::vector<CoreFrames::Reader::Result> results;
        std::string last;
        std::string got;
        for (size_t at = 0; at < stream.size(); at += 65536) {
            reader.append(stream.data() + at, std::min<size_t>(65536, stream.size() - at));
            for (;;) {
                const CoreFrames::Reader::Result result = reader.next(&got);
                if (result == CoreFrames::Reader::Result::NeedMore)
                    break;
                results.push_back(result);
                if (result == CoreFrames::Reader::Result::Frame)
                    last.swap(got);
                if (result == CoreFrames::Reader::Result::Frame && results.size() == 1)
                    QCOMPARE(last.size(), size_t(size));
            }
        }
        QCOMPARE(results.size(), size_t(2));
        QCOMPARE(results.front() == CoreFrames::Reader::Result::Frame, read);
        QCOMPARE(results.back(), CoreFrames::Reader::Result::Frame);
        QCOMPARE(QByteArray::fromStdString(last), QByteArray("{\"id\":2}"));
    }

    // Exactly one strict JSON value: nothing after it, no raw control
    // characters or invalid UTF-8 in strings, no duplicate member, bounded
    // depth and number of values.
    void reader_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("error");
        QTest::newRow("object") << QByteArray(R"( {"a":[1,-2.5e3,true,null,"\u00e9\n"]} )") << QString();
        QTest::newRow("bytes after the value") << QByteArray(R"({"a":1} x)")
                                               << u"unexpected data after the JSON value"_s;
        QTest::newRow("a second value") << QByteArray(R"({"a":1}{"a":2})")
                                        << u"unexpected data after the JSON value"_s;
        QTest::newRow("NUL after the value") << QByteArray("{}\0", 3)
                                             << u"unexpected data after the JSON value"_s;
        QTest::newRow("raw control character") << QByteArray("{\"a\":\"x\x01y\"}")
                                               << u"control character in a string"_s;
        QTest::newRow("raw line break") << QByteArray("{\"a\":\"x\ny\"}")
                                        << u"control character in a string"_s;
        QTest::newRow("raw tab in a name") << QByteArray("{\"a\tb\":1}")
                                           << u"control character in a string"_s;
        QTest::newRow("invalid UTF-8") << QByteArray("{\"a\":\"\xc0\xaf\"}")
                                       << u"invalid UTF-8 in a string"_s;
        QTest::newRow("lone surrogate") << QByteArray(R"({"a":"\ud800"})") << u"unpaired surrogate"_s;
        QTest::newRow("duplicate member") << QByteArray(R"({"a":1,"a":2})")
                                          << u"duplicate member name"_s;
        QTest::newRow("too deep") << QByteArray(CoreJson::kMaxDepth + 2, '[') << u"nesting too deep"_s;
        QTest::newRow("leading zero") << QByteArray("[01]") << u"expected ',' or ']'"_s;
        QTest::newRow("single quotes") << QByteArray("{'a':1}") << u"expected a member name"_s;
    }
    void reader()
    {
        QFETCH(QByteArray, text);
        QFETCH(QString, error);
        CoreJson::Value value;
        std::string reason;
        const bool read = CoreJson::parse(text.toStdString(), &value, &reason);
        QVERIFY2(read == error.isEmpty(), reason.c_str());
        QVERIFY2(QString::fromStdString(reason).startsWith(error), reason.c_str());
    }

    // The number of values is bounded whatever the text's length: each
    // value counts, at any depth.
    void valueLimit_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("read");
        QTest::newRow("at the limit") << QByteArray("[[],[],[]]") << true;
        QTest::newRow("one over, nested") << QByteArray("[[[]],[],[]]") << false;
        QTest::newRow("one over, in an object") << QByteArray(R"({"a":[],"b":[],"c":[1]})") << false;
    }
    void valueLimit()
    {
        QFETCH(QByteArray, text);
        QFETCH(bool, read);
        CoreJson::Value value;
        std::string reason;
        QCOMPARE(CoreJson::parse(text.toStdString(), &value, &reason, 4), read);
        if (!read)
            QVERIFY2(reason.find("too many values") == 0, reason.c_str());
    }
};

QTEST_GUILESS_MAIN(TestCoreProtocol)
#include "tst_coreprotocol.moc"
