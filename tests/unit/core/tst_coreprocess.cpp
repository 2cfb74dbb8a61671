// korvanta-core driven directly over a socket pair, as the client drives it:
// the environment it is given, the configurations it refuses (with a reason a person can read), the
// messages it answers with an error without dying, and its end when the
// client's end of the socket closes (the core stopped, its port closed).
#include "config/config.h"
#include "coreProcess/coreFrames.h"
#include "coreProcess/coreLaunch.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cerrno>
#include <csignal>

#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

using namespace Qt::Literals::StringLiterals;

namespace {

constexpr int kAnswerTimeoutMs = 20000;

// One korvanta-core and the client's end of its socket.
class CoreProcess {
public:
    CoreProcess()
    {
        int ends[2] = {-1, -1};
        if (!CoreLaunch::makeSocketPair(ends))
            return;
        m_pid = CoreLaunch::spawnCore(-1, qEnvironmentVariable("KORVANTA_TEST_CORE_PROGRAM").toStdString(),
            ends[1], CoreLaunch::fixedEnvironment(environ, false));
        ::close(ends[1]);
        m_fd = ends[0];
    }
    ~CoreProcess()
    {
        closeSocket();
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }

    bool isValid() const { return m_pid > 0 && m_fd >= 0; }
    pid_t pid() const { return m_pid; }

    void closeSocket()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

    bool sendBytes(const QByteArray &bytes)
    {
        qsizetype sent = 0;
        while (sent < bytes.size()) {
            const ssize_t written =
                ::send(m_fd, bytes.constData() + sent, size_t(bytes.size() - sent), MSG_NOSIGNAL);
            if (written < 0 && errno == EINTR)
                continue;
            if (written <= 0)
                return false;
            sent += written;
        }
        return true;
    }

    bool sendPayload(const QByteArray &payload)
    {
        const std::string frame = CoreFrames::encode(payload.toStdString());
        return sendBytes(QByteArray::fromStdString(frame));
    }

    bool send(QJsonObject request)
    {
        request.insert(u"id"_s, ++m_lastId);
        return sendPayload(QJsonDocument(request).toJson(QJsonDocument::Compact));
    }

    // The next frame that is not an output event; an empty object when none
    // came in time or the socket closed. Output events are kept.
    QJsonObject answer()
    {
        const QDeadlineTimer deadline(kAnswerTimeoutMs);
        QJsonObject frame;
        while (nextFrame(deadline, &frame)) {
            if (!frame.contains(u"event"_s))
                return frame;
            m_events.append(frame);
        }
        return {};
    }

    // Whether an output event of `stream` with a line holding `text` came
    // (or comes in time).
    bool waitForOutput(const QString &stream, const QString &text)
    {
        const auto matches = [&](const QJsonObject &event) {
            return event.value(u"event"_s) == u"output"_s && event.value(u"stream"_s) == stream
                && event.value(u"line"_s).toString().contains(text);
        };
        if (std::any_of(m_events.cbegin(), m_events.cend(), matches))
            return true;
        const QDeadlineTimer deadline(kAnswerTimeoutMs);
        QJsonObject frame;
        while (nextFrame(deadline, &frame)) {
            if (matches(frame))
                return true;
        }
        return false;
    }

    QJsonObject request(const QJsonObject &request)
    {
        return send(request) ? answer() : QJsonObject();
    }

    qint64 lastId() const { return m_lastId; }

    // Whether the process has ended within `timeoutMs`.
    bool waitForExit(int timeoutMs)
    {
        const QDeadlineTimer deadline(timeoutMs);
        while (!deadline.hasExpired()) {
            if (::waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
                m_pid = -1;
                return true;
            }
            QTest::qWait(10);
        }
        return false;
    }

private:
    bool nextFrame(const QDeadlineTimer &deadline, QJsonObject *frame)
    {
        for (;;) {
            std::string payload;
            if (m_reader.next(&payload) == CoreFrames::Reader::Result::Frame) {
                *frame = QJsonDocument::fromJson(QByteArray::fromStdString(payload)).object();
                return true;
            }
            pollfd pending {m_fd, POLLIN, 0};
            if (::poll(&pending, 1, int(deadline.remainingTime())) <= 0)
                return false;
            char block[65536];
            const ssize_t got = ::recv(m_fd, block, sizeof block, 0);
            if (got <= 0)
                return false;
            m_reader.append(block, size_t(got));
        }
    }

    pid_t m_pid = -1;
    int m_fd = -1;
    qint64 m_lastId = 0;
    CoreFrames::Reader m_reader;
    QList<QJsonObject> m_events;
};

QJsonObject startRequest(const QByteArray &config)
{
    return {{u"op"_s, u"start"_s}, {u"config"_s, QString::fromUtf8(config)}};
}

quint16 freePort()
{
    QTcpServer server;
    return server.listen(QHostAddress::LocalHost, 0) ? server.serverPort() : 0;
}

// What the client's configuration builder writes for local-proxy mode, with
// one Shadowsocks route to `routePort` on the loopback address.
QJsonObject builderConfig(quint16 mixedPort, quint16 controllerPort, quint16 routePort = 9)
{
    const QJsonArray routes {QJsonObject {{u"type"_s, u"shadowsocks"_s}, {u"tag"_s, u"route"_s},
        {u"server"_s, u"127.0.0.1"_s}, {u"server_port"_s, routePort},
        {u"method"_s, u"aes-256-gcm"_s}, {u"password"_s, u"s3cret"_s}}};
    ProxyConfigOptions options;
    options.noRules = true;
    return buildConfig(routes, {u"route"_s}, u"127.0.0.1:%1"_s.arg(controllerPort), u"s3cret"_s,
        u"proxy"_s, false, QString(), mixedPort, options);
}

QJsonObject withMember(QJsonObject object, const QStringList &path, const QJsonValue &value)
{
    if (path.size() == 1) {
        object.insert(path.first(), value);
        return object;
    }
    const QString key = path.first();
    const QJsonValue inner = object.value(key);
    if (inner.isArray()) {
        QJsonArray array = inner.toArray();
        array[0] = withMember(array[0].toObject(), path.mid(1), value);
        object.insert(key, array);
    } else {
        object.insert(key, withMember(inner.toObject(), path.mid(1), value));
    }
    return object;
}

} // namespace

class TestCoreProcess : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(QFile::exists(qEnvironmentVariable("KORVANTA_TEST_CORE_PROGRAM")));
    }

    // The core process gets only what it needs: the user's folders when they
    // are absolute, a fixed search path, and test variables only when asked.
    void fixedEnvironment_data()
    {
        QTest::addColumn<QStringList>("given");
        QTest::addColumn<bool>("allowTest");
        QTest::addColumn<QStringList>("expected");
        const QString path = u"PATH="_s + QLatin1String(CoreLaunch::kFixedPath);
        QTest::newRow("loader, runtime and toolkit variables dropped")
            << QStringList {u"LD_PRELOAD=/home/u/x.so"_s, u"LD_LIBRARY_PATH=/home/u"_s,
                   u"GODEBUG=x"_s, u"GOMAXPROCS=1"_s, u"QT_QPA_PLATFORM=vnc"_s,
                   u"XDG_CURRENT_DESKTOP=GNOME"_s, u"PATH=/home/u/bin"_s, u"HOME=/home/u"_s,
                   u"KORVANTA_TEST_CORE_LIBRARY=/home/u/x.so"_s}
            << false << QStringList {u"HOME=/home/u"_s, path};
        QTest::newRow("data folder kept, relative folders dropped")
            << QStringList {u"HOME=relative"_s, u"XDG_DATA_HOME=/data"_s} << false
            << QStringList {u"XDG_DATA_HOME=/data"_s, path};
        QTest::newRow("relative data folder dropped")
            << QStringList {u"HOME=/home/u"_s, u"XDG_DATA_HOME=data"_s} << false
            << QStringList {u"HOME=/home/u"_s, path};
        QTest::newRow("test variables when allowed")
            << QStringList {u"KORVANTA_TEST_CORE_LIBRARY=/x.so"_s, u"KORVANTA_OTHER=1"_s} << true
            << QStringList {u"KORVANTA_TEST_CORE_LIBRARY=/x.so"_s, path};
    }
    void fixedEnvironment()
    {
        QFETCH(QStringList, given);
        QFETCH(bool, allowTest);
        QFETCH(QStringList, expected);
        std::vector<std::string> storage;
        for (const QString &entry : given)
            storage.push_back(entry.toStdString());
        std::vector<char *> pointers;
        for (std::string &entry : storage)
            pointers.push_back(entry.data());
        pointers.push_back(nullptr);
        QStringList result;
        for (const std::string &entry : CoreLaunch::fixedEnvironment(pointers.data(), allowTest))
            result << QString::fromStdString(entry);
        QCOMPARE(result, expected);
    }

    // A configuration the builder would not write is refused before the core
    // sees it, with the reason; the process goes on answering. (Which
    // configurations are refused is the policy's own test; these rows show
    // each kind of refusal reaching the client.)
    void refusesConfigurations_data()
    {
        QTest::addColumn<QByteArray>("config");
        QTest::addColumn<QString>("reason");

        const QJsonObject good = builderConfig(20000, 20001);
        auto json = [](const QJsonObject &object) {
            return QJsonDocument(object).toJson(QJsonDocument::Compact);
        };
        auto row = [&](const char *name, const QStringList &path, const QJsonValue &value,
                       const QString &reason) {
            QTest::newRow(name) << json(withMember(good, path, value)) << reason;
        };
        row("socks inbound", {u"inbounds"_s, u"type"_s}, u"socks"_s,
            uR"("inbounds[0]" is of the type "socks", not one the client writes)"_s);
        row("mixed on port 80", {u"inbounds"_s, u"listen_port"_s}, 80,
            uR"("inbounds[0].listen_port" is 80, outside 1024 to 65535)"_s);
        row("log into /proc/sys/net", {u"log"_s, u"output"_s}, u"/proc/sys/net/ipv4/ip_forward"_s,
            uR"("log.output" is "/proc/sys/net/ipv4/ip_forward", not a value the client writes)"_s);
        QByteArray folded = json(good);
        folded.replace("\"listen_port\"", "\"li\xc5\xbften_port\"");
        QTest::newRow("name the core folds into listen_port") << folded
            << u"\"inbounds[0].li\u017Ften_port\" is not a setting the client writes"_s;
        QByteArray large = json(good);
        large.insert(large.size() - 1, ",\"padding\":\"" + QByteArray(5 * 1024 * 1024, 'x') + '"');
        QTest::newRow("larger than the limit") << large << u"it is larger than 4 MiB"_s;
        QTest::newRow("duplicate member")
            << QByteArray(R"({"inbounds":[{"type":"mixed","listen_port":20000,"listen_port":80}]})")
            << u"duplicate member name"_s;
        QTest::newRow("not JSON") << QByteArray("{\"inbounds\":[") << u"it is not valid JSON"_s;
        QTest::newRow("not an object") << QByteArray("[]") << u"the configuration is not an object"_s;
    }
    void refusesConfigurations()
    {
        QFETCH(QByteArray, config);
        QFETCH(QString, reason);
        CoreProcess core;
        QVERIFY(core.isValid());
        const QJsonObject answer = core.request(startRequest(config));
        QCOMPARE(answer.value(u"id"_s).toInteger(), core.lastId());
        const QString error = answer.value(u"error"_s).toString();
        QVERIFY2(error.startsWith(u"The proxy core refused the configuration: "_s), qPrintable(error));
        QVERIFY2(error.contains(reason), qPrintable(error));
        const QJsonObject status = core.request({{u"op"_s, u"status"_s}});
        QCOMPARE(status.value(u"code"_s).toInt(-9), 0);
    }

    // A message that is not a request gets an error answer, and the next
    // request is answered as usual.
    void answersMalformedMessages_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("error");
        auto frame = [](const QByteArray &payload) {
            return QByteArray::fromStdString(CoreFrames::encode(payload.toStdString()));
        };
        QTest::newRow("not JSON") << frame("{\"id\":1,") << u"the message is not valid JSON"_s;
        QTest::newRow("invalid UTF-8") << frame("{\"id\":1,\"op\":\"st\xff\"}")
                                       << u"invalid UTF-8"_s;
        QTest::newRow("an array") << frame("[1,2,3]") << u"the message is not a JSON object"_s;
        QTest::newRow("deep nesting") << frame(QByteArray(100000, '[')) << u"nesting too deep"_s;
        QTest::newRow("no operation") << frame("{\"id\":7}") << u"the request names no operation"_s;
        QTest::newRow("unknown operation") << frame("{\"id\":7,\"op\":\"exec\"}")
                                           << uR"(unknown operation "exec")"_s;
        QTest::newRow("start without configuration") << frame("{\"id\":7,\"op\":\"start\"}")
                                                     << u"carries no configuration"_s;
        const quint32 size = CoreFrames::kMaxFrameBytes + 1024 * 1024;
        QByteArray oversized;
        for (const int shift : {24, 16, 8, 0})
            oversized.append(char((size >> shift) & 0xFF));
        oversized.append(QByteArray(size, 'x'));
        QTest::newRow("oversized") << oversized
                                   << u"larger than %1 MiB"_s.arg(CoreFrames::kMaxFrameBytes >> 20);
    }
    void answersMalformedMessages()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, error);
        CoreProcess core;
        QVERIFY(core.isValid());
        QVERIFY(core.sendBytes(bytes));
        const QString answered = core.answer().value(u"error"_s).toString();
        QVERIFY2(answered.contains(error), qPrintable(answered));
        const QJsonObject hello = core.request({{u"op"_s, u"hello"_s}});
        QCOMPARE(hello.value(u"id"_s).toInteger(), core.lastId());
        QCOMPARE(hello.value(u"pid"_s).toInteger(), qint64(core.pid()));
    }

    // The core's log (its standard output) reaches the client as output
    // events, line by line. The client's end closes while the core runs: the
    // core stops (its proxy port closes) and the process ends, within a
    // second.
    void endsWithTheClient()
    {
        CoreProcess core;
        QVERIFY(core.isValid());
        const quint16 mixedPort = freePort();
        const quint16 controllerPort = freePort();
        const quint16 closedPort = freePort();
        QVERIFY(mixedPort != 0 && controllerPort != 0 && closedPort != 0);
        const QJsonObject config = builderConfig(mixedPort, controllerPort, closedPort);
        const QJsonObject started =
            core.request(startRequest(QJsonDocument(config).toJson(QJsonDocument::Compact)));
        QCOMPARE(started.value(u"result"_s).toString(u"<null>"_s), QString());

        // A request through the proxy to a port nobody listens on: the core
        // logs the failure as an error, which its warning level lets through.
        QTcpSocket probe;
        probe.connectToHost(QHostAddress::LocalHost, mixedPort);
        QVERIFY2(probe.waitForConnected(5000), qPrintable(probe.errorString()));
        probe.write(u"CONNECT 127.0.0.1:%1 HTTP/1.1\r\nHost: 127.0.0.1:%1\r\n\r\n"_s.arg(closedPort)
                        .toLatin1());
        QVERIFY(probe.waitForBytesWritten(5000));
        QVERIFY(core.waitForOutput(u"stdout"_s, u"connection refused"_s));
        probe.abort();

        core.closeSocket();
        QVERIFY(core.waitForExit(2000));
        QTcpSocket after;
        after.connectToHost(QHostAddress::LocalHost, mixedPort);
        QVERIFY(!after.waitForConnected(2000));
    }
};

QTEST_GUILESS_MAIN(TestCoreProcess)
#include "tst_coreprocess.moc"
