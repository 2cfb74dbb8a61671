// korvanta-core driven directly over a socket pair, as the client drives it:
// the environment it is given, the configurations it refuses (with a reason a person can read), the
// messages it answers with an error without dying, and its end (the core
// stopped, its port closed) when the client's end of the socket closes, when
// the window ends while another process still holds the socket, or when a
// termination signal comes; a core whose stop hangs does not keep it.
#include "coreProcessClient.h"
#include "fakeCoreControl.h"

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

// The stand-in core accepts any configuration.
const QByteArray kFakeCoreConfig = R"({"inbounds":[],"outbounds":[]})";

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
        QVERIFY(mixedPort != 0 && controllerPort != 0);
        QJsonObject config = builderConfig(mixedPort, controllerPort, QString());
        config.insert(u"route"_s, QJsonObject {{u"final"_s, u"proxy"_s}});
        config.insert(u"log"_s, QJsonObject {{u"level"_s, u"info"_s}, {u"output"_s, u"stdout"_s}});
        const QJsonObject started =
            core.request(startRequest(QJsonDocument(config).toJson(QJsonDocument::Compact)));
        QCOMPARE(started.value(u"result"_s).toString(u"<null>"_s), QString());

        QTcpSocket probe;
        probe.connectToHost(QHostAddress::LocalHost, mixedPort);
        QVERIFY2(probe.waitForConnected(5000), qPrintable(probe.errorString()));
        probe.abort();
        QVERIFY(core.waitForOutput(u"stdout"_s, u"sing-box started"_s));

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
        const QJsonObject started = core.request(startRequest(kFakeCoreConfig));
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
