// korvanta-core driven directly over a socket pair, as the client drives it:
// the configurations it refuses (with a reason a person can read), the
// messages it answers with an error without dying, and its end when the
// client's end of the socket closes (the core stopped, its port closed).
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
    // came in time or the socket closed.
    QJsonObject answer()
    {
        const QDeadlineTimer deadline(kAnswerTimeoutMs);
        for (;;) {
            std::string payload;
            while (m_reader.next(&payload) == CoreFrames::Reader::Result::Frame) {
                const QJsonObject object =
                    QJsonDocument::fromJson(QByteArray::fromStdString(payload)).object();
                if (!object.contains(u"event"_s))
                    return object;
            }
            pollfd pending {m_fd, POLLIN, 0};
            if (::poll(&pending, 1, int(deadline.remainingTime())) <= 0)
                return {};
            char block[65536];
            const ssize_t got = ::recv(m_fd, block, sizeof block, 0);
            if (got <= 0)
                return {};
            m_reader.append(block, size_t(got));
        }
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
    pid_t m_pid = -1;
    int m_fd = -1;
    qint64 m_lastId = 0;
    CoreFrames::Reader m_reader;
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

// What the client's configuration builder writes for local-proxy mode, in
// short: a mixed inbound on loopback, a selector, a direct outbound, the
// Clash API, and a rule set in the user's data folder.
QJsonObject builderConfig(quint16 mixedPort, quint16 controllerPort, const QString &ruleSetPath)
{
    return QJsonObject {
        {u"log"_s, QJsonObject {{u"level"_s, u"warn"_s}, {u"output"_s, u"stdout"_s}}},
        {u"inbounds"_s,
            QJsonArray {QJsonObject {{u"type"_s, u"mixed"_s}, {u"tag"_s, u"mixed-in"_s},
                {u"listen"_s, u"127.0.0.1"_s}, {u"listen_port"_s, mixedPort}}}},
        {u"outbounds"_s,
            QJsonArray {QJsonObject {{u"type"_s, u"selector"_s}, {u"tag"_s, u"proxy"_s},
                            {u"outbounds"_s, QJsonArray {u"direct"_s}}},
                QJsonObject {{u"type"_s, u"direct"_s}, {u"tag"_s, u"direct"_s}}}},
        {u"route"_s,
            QJsonObject {{u"rule_set"_s,
                             QJsonArray {QJsonObject {{u"tag"_s, u"geoip-cn"_s}, {u"type"_s, u"local"_s},
                                 {u"format"_s, u"binary"_s}, {u"path"_s, ruleSetPath}}}},
                {u"final"_s, u"proxy"_s}}},
        {u"experimental"_s,
            QJsonObject {{u"cache_file"_s, QJsonObject {{u"enabled"_s, false}}},
                {u"clash_api"_s,
                    QJsonObject {{u"external_controller"_s, u"127.0.0.1:%1"_s.arg(controllerPort)},
                        {u"secret"_s, u"s3cret"_s}}}}},
    };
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

QString dataFolder()
{
    return QDir(qEnvironmentVariable("XDG_DATA_HOME")).canonicalPath();
}

} // namespace

class TestCoreProcess : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(QFile::exists(qEnvironmentVariable("KORVANTA_TEST_CORE_PROGRAM")));
        QVERIFY(QDir().mkpath(qEnvironmentVariable("XDG_DATA_HOME")));
        // A link inside the data folder that leads out of it.
        const QString link = dataFolder() + u"/outside"_s;
        QFile::remove(link);
        QVERIFY(QFile::link(QDir::tempPath(), link));
    }

    // Every configuration that asks for more than the builder writes is
    // refused before the core sees it, with the reason; the process goes on
    // answering.
    void refusesConfigurations_data()
    {
        QTest::addColumn<QByteArray>("config");
        QTest::addColumn<QString>("reason");

        const QString ruleSet = dataFolder() + u"/Korvanta/rules/geoip-cn.srs"_s;
        const QJsonObject good = builderConfig(20000, 20001, ruleSet);
        auto json = [](const QJsonObject &object) {
            return QJsonDocument(object).toJson(QJsonDocument::Compact);
        };
        auto row = [&](const char *name, const QStringList &path, const QJsonValue &value,
                       const QString &reason) {
            QTest::newRow(name) << json(withMember(good, path, value)) << reason;
        };
        row("socks inbound", {u"inbounds"_s, u"type"_s}, u"socks"_s,
            uR"(only inbounds of the types "tun" and "mixed" are allowed, not "socks")"_s);
        row("redirect inbound, odd case", {u"inbounds"_s, u"type"_s}, u"Redirect"_s,
            uR"(not "redirect")"_s);
        row("mixed on port 80", {u"inbounds"_s, u"listen_port"_s}, 80, u"asks for port 80"_s);
        row("mixed on port 0", {u"inbounds"_s, u"listen_port"_s}, 0, u"asks for port 0"_s);
        row("port written in another case", {u"inbounds"_s, u"Listen_Port"_s}, 443,
            u"asks for port 443"_s);
        row("port as text", {u"inbounds"_s, u"listen_port"_s}, u"8080"_s,
            uR"("listen_port" is not a whole number)"_s);
        row("Clash API on port 90", {u"experimental"_s, u"clash_api"_s, u"external_controller"_s},
            u"0.0.0.0:90"_s, u"asks for port 90"_s);
        row("rule set in /etc", {u"route"_s, u"rule_set"_s, u"path"_s}, u"/etc/shadow"_s,
            uR"(the file "/etc/shadow" ("path") is outside the user's data folder)"_s);
        row("rule set climbing out", {u"route"_s, u"rule_set"_s, u"path"_s},
            dataFolder() + u"/../../x.srs"_s, u"is outside the user's data folder"_s);
        row("rule set through a link", {u"route"_s, u"rule_set"_s, u"path"_s},
            dataFolder() + u"/outside/x.srs"_s, u"is outside the user's data folder"_s);
        row("relative rule set", {u"route"_s, u"rule_set"_s, u"path"_s}, u"rules/x.srs"_s,
            u"is outside the user's data folder"_s);
        row("log to a file", {u"log"_s, u"output"_s}, u"/tmp/core.log"_s,
            u"is outside the user's data folder"_s);
        row("cache file outside", {u"experimental"_s, u"cache_file"_s, u"path"_s},
            u"/var/tmp/cache.db"_s, u"is outside the user's data folder"_s);
        row("certificate outside", {u"outbounds"_s, u"tls"_s},
            QJsonObject {{u"enabled"_s, true}, {u"certificate_path"_s, u"/root/ca.pem"_s}},
            u"is outside the user's data folder"_s);
        row("outbound that runs a program", {u"outbounds"_s, u"type"_s}, u"tor"_s,
            uR"(the outbound type "tor" is not allowed)"_s);
        row("V2Ray API", {u"experimental"_s, u"v2ray_api"_s},
            QJsonObject {{u"listen"_s, u"127.0.0.1:8080"_s}},
            uR"(the setting "experimental.v2ray_api" is not allowed)"_s);
        row("services section", {u"services"_s}, QJsonArray {},
            uR"(the configuration section "services" is not allowed)"_s);
        QTest::newRow("duplicate member")
            << QByteArray(R"({"inbounds":[{"type":"mixed","listen_port":20000,"listen_port":80}]})")
            << u"duplicate member name"_s;
        QTest::newRow("not JSON") << QByteArray("{\"inbounds\":[") << u"it is not valid JSON"_s;
        QTest::newRow("not an object") << QByteArray("[]") << u"is not a JSON object"_s;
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
        QByteArray oversized = QByteArray::fromHex("01100000"); // 17 MiB
        oversized.append(QByteArray(17 * 1024 * 1024, 'x'));
        QTest::newRow("oversized") << oversized << u"larger than 16 MiB"_s;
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

    // The client's end closes while the core runs: the core stops (its
    // proxy port closes) and the process ends, within a second.
    void endsWithTheClient()
    {
        CoreProcess core;
        QVERIFY(core.isValid());
        const quint16 mixedPort = freePort();
        const quint16 controllerPort = freePort();
        QVERIFY(mixedPort != 0 && controllerPort != 0);
        QJsonObject config = builderConfig(mixedPort, controllerPort, QString());
        config.insert(u"route"_s, QJsonObject {{u"final"_s, u"proxy"_s}});
        const QJsonObject started =
            core.request(startRequest(QJsonDocument(config).toJson(QJsonDocument::Compact)));
        QCOMPARE(started.value(u"result"_s).toString(u"<null>"_s), QString());

        QTcpSocket probe;
        probe.connectToHost(QHostAddress::LocalHost, mixedPort);
        QVERIFY2(probe.waitForConnected(5000), qPrintable(probe.errorString()));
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
