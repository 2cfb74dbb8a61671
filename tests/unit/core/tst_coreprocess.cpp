// korvanta-core driven directly over a socket pair, as the client drives it:
// the environment it is given, the configurations it refuses (with a reason
// a person can read), the messages it answers with an error without dying, and its end (the core
// stopped, its port closed) when the client's end of the socket closes, when
// the window ends while another process still holds the socket, or when a
// termination signal comes; a core whose stop hangs does not keep it.
#include "coreProcessClient.h"
#include "fakeCoreControl.h"

#include "config/config.h"
#include "coreProcess/coreFrames.h"
#include "coreProcess/coreLaunch.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// How long the core process may take to end once told to: it stops the core
// within a second, whatever the core does; the rest is for a loaded machine.
constexpr int kEndLimitMs = 10000;


QString fakeCoreLibrary()
{
    return QStringLiteral(KORVANTA_FAKE_CORE_DIR) + u"/full/singbox.so"_s;
}

// The environment of a core process that loads the stand-in core, scripted
// through the state this process shares with it (made by fakecore_reset()).
std::vector<std::string> fakeCoreEnvironment()
{
    std::vector<std::string> environment = CoreProcess::environment(true);
    environment.push_back("KORVANTA_TEST_CORE_LIBRARY=" + fakeCoreLibrary().toStdString());
    return environment;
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
    // The secret in the service's form: 32 bytes in lower-case hexadecimal.
    return buildConfig(routes, {u"route"_s}, u"127.0.0.1:%1"_s.arg(controllerPort),
        u"0123456789abcdef"_s.repeated(4), u"proxy"_s, false, QString(), mixedPort, options);
}

} // namespace

class TestCoreProcess : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(QFile::exists(qEnvironmentVariable("KORVANTA_TEST_CORE_PROGRAM")));
    }

    // The core process gets only what it needs: the home folder when it is
    // absolute, a fixed search path, and test variables only when asked.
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
        QTest::newRow("data folders dropped, a relative home too")
            << QStringList {u"HOME=relative"_s, u"XDG_DATA_HOME=/data"_s,
                   u"XDG_CONFIG_HOME=/config"_s} << false << QStringList {path};
        QTest::newRow("home kept")
            << QStringList {u"HOME=/home/u"_s, u"XDG_DATA_HOME=/proc/sys/net"_s} << false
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
    // events, line by line. The client's end closes while the core runs, or
    // the window ends while another process still holds a copy of the
    // socket (the test's end stays open): the core stops (its proxy port
    // closes) and the process ends, within a second.
    void endsWithTheClient_data()
    {
        QTest::addColumn<bool>("windowEnds");
        QTest::newRow("the client's end of the socket closes") << false;
        QTest::newRow("the window ends, another process holds the socket") << true;
    }
    void endsWithTheClient()
    {
        QFETCH(bool, windowEnds);
        StandInWindow window;
        QVERIFY(window.descriptor() >= 0);
        CoreProcess core(CoreProcess::environment(false), window.descriptor());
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

        if (windowEnds)
            window.kill();
        else
            core.closeSocket();
        int status = -1;
        QVERIFY2(core.waitForExit(kEndLimitMs, &status), "the core process outlived the window");
        QVERIFY2(WIFEXITED(status) && WEXITSTATUS(status) == 0, qPrintable(QString::number(status)));
        QTcpSocket after;
        after.connectToHost(QHostAddress::LocalHost, mixedPort);
        QVERIFY(!after.waitForConnected(2000));
    }

    // With a stand-in core: whatever ends the core process while the core
    // runs (the window's end while another process holds the socket, a
    // termination signal) stops the core first. A core whose stop never
    // returns does not keep the process, and with it the capabilities it
    // may hold, past the deadline.
    void stopsTheCoreAndEnds_data()
    {
        QTest::addColumn<int>("signal"); // 0: the window ends; -1: the socket closes
        QTest::addColumn<bool>("stopHangs");
        QTest::newRow("the window ends") << 0 << false;
        QTest::newRow("the window ends, the core's stop hangs") << 0 << true;
        QTest::newRow("the socket closes, the core's stop hangs") << -1 << true;
        QTest::newRow("SIGTERM") << int(SIGTERM) << false;
        QTest::newRow("SIGINT") << int(SIGINT) << false;
        QTest::newRow("SIGHUP") << int(SIGHUP) << false;
        QTest::newRow("SIGTERM, the core's stop hangs") << int(SIGTERM) << true;
    }
    void stopsTheCoreAndEnds()
    {
        QFETCH(int, signal);
        QFETCH(bool, stopHangs);
        fakecore_reset();
        fakecore_set_stop_hangs(stopHangs ? 1 : 0);
        StandInWindow window;
        QVERIFY(window.descriptor() >= 0);
        CoreProcess core(fakeCoreEnvironment(), window.descriptor());
        QVERIFY(core.isValid());
        const QJsonObject hello = core.request({{u"op"_s, u"hello"_s}});
        QCOMPARE(hello.value(u"library"_s).toString(), fakeCoreLibrary());
        // What the client would send; the stand-in core only notes it.
        const QJsonObject started = core.request(startRequest(
            QJsonDocument(builderConfig(20000, 20001)).toJson(QJsonDocument::Compact)));
        QCOMPARE(started.value(u"result"_s).toString(u"<null>"_s), QString());
        QCOMPARE(fakecore_calls("start_config"), 1);

        if (signal > 0)
            QCOMPARE(::kill(core.pid(), signal), 0);
        else if (signal == 0)
            window.kill();
        else
            core.closeSocket();
        int status = -1;
        QVERIFY2(core.waitForExit(kEndLimitMs, &status), "the core process is still running");
        QVERIFY2(WIFEXITED(status) && WEXITSTATUS(status) == 0, qPrintable(QString::number(status)));
        QCOMPARE(fakecore_calls("stop"), 1);
    }

    // Descriptor 4 must be the window's process descriptor: anything else
    // there, or nothing on a kernel that has them, means the core process
    // was not started as the window starts it. It says so on the socket and
    // ends with its own exit code.
    void refusesAStartWithoutTheWindow_data()
    {
        QTest::addColumn<bool>("fileAtFour");
        QTest::newRow("its program file at descriptor 4") << true;
        QTest::newRow("nothing at descriptor 4") << false;
    }
    void refusesAStartWithoutTheWindow()
    {
        QFETCH(bool, fileAtFour);
        const int file = ::open(qgetenv("KORVANTA_TEST_CORE_PROGRAM").constData(), O_RDONLY | O_CLOEXEC);
        QVERIFY(file >= 0);
        CoreProcess core(CoreProcess::environment(false), fileAtFour ? file : -1);
        ::close(file);
        QVERIFY(core.isValid());
        QVERIFY2(core.waitForOutput(u"stderr"_s, u"korvanta-core: descriptor 4"_s),
            qPrintable(core.outputLines().join(u'\n')));
        int status = -1;
        QVERIFY(core.waitForExit(kEndLimitMs, &status));
        QVERIFY2(WIFEXITED(status) && WEXITSTATUS(status) == 2, qPrintable(QString::number(status)));
    }
};

QTEST_GUILESS_MAIN(TestCoreProcess)
#include "tst_coreprocess.moc"
