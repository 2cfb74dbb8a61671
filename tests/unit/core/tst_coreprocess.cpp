// korvanta-core driven directly over a socket pair, as the client drives it:
// the environment it is given, the configurations it refuses (with a reason
// a person can read), the rule-set files it takes (copies, read with its
// user's rights), the messages it answers with an error without dying, the
// descriptors a started core process inherits and keeps to itself, the
// signals it handles, and its end (the core stopped, its port closed) when
// the client's end of the socket closes, when the window ends while another
// process still holds the socket, when a termination signal comes or when
// the client stops reading, within its bound whatever it is doing; a core
// whose stop hangs does not keep it. And the client's refusal to send a
// request larger than a frame.
#include "coreProcessClient.h"
#include "fakeCoreControl.h"

#include "config/config.h"
#include "coreProcess/coreFrames.h"
#include "coreProcess/coreJson.h"
#include "coreProcess/coreLaunch.h"
#include "coreProcess/coreRuleSets.h"
#include "jsonPaths.h"
#include "platform/uniqueFd.h"
#include "processState.h"
#include "service/coreConnection.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <csignal>
#include <cstring>
#include <optional>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/fanotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;

namespace {

#ifdef __SANITIZE_ADDRESS__
// The sanitizer build does the same work several times slower.
constexpr int kTimeFactor = 3;
#else
constexpr int kTimeFactor = 1;
#endif
// How long the core process may take to end once told to: its watch gives
// the core's stop a second at most, whatever the process is doing; the rest
// is for a loaded machine.
constexpr int kEndLimitMs = 10000 * kTimeFactor;
// How long it waits for the client to take a message before it ends as if
// the client had gone.
constexpr int kSendDeadlineMs = 20000;
const QString kRefused = u"The proxy core refused the configuration: "_s;
// A file of /sys that every machine has and its user may read.
const QString kSysFile = u"/sys/devices/system/cpu/online"_s;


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
// one Shadowsocks route to `routePort` on the loopback address; with
// `rules`, with the rule sets it publishes in the data folder.
QJsonObject builderConfig(
    quint16 mixedPort, quint16 controllerPort, quint16 routePort = 9, bool rules = false)
{
    const QJsonArray routes {QJsonObject {{u"type"_s, u"shadowsocks"_s}, {u"tag"_s, u"route"_s},
        {u"server"_s, u"127.0.0.1"_s}, {u"server_port"_s, routePort},
        {u"method"_s, u"aes-256-gcm"_s}, {u"password"_s, u"s3cret"_s}}};
    ProxyConfigOptions options;
    options.noRules = !rules;
    // The secret in the service's form: 32 bytes in lower-case hexadecimal.
    return buildConfig(routes, {u"route"_s}, u"127.0.0.1:%1"_s.arg(controllerPort),
        u"0123456789abcdef"_s.repeated(4), u"proxy"_s, false, QString(), mixedPort, options);
}

QByteArray compact(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// The path part of the last rule set, which a row points elsewhere.
const QStringList kLastRuleSetPath = {u"route"_s, u"rule_set[3]"_s, u"path"_s};

QString lastRuleSetPath(const QJsonObject &config)
{
    return config.value(u"route"_s)[u"rule_set"_s][3][u"path"_s].toString();
}

// A request of `bytes` bytes or a little less: a hello whose one object
// holds 99,990 member names besides.
QByteArray wideRequest(qint64 id, qsizetype bytes)
{
    constexpr int members = 99990;
    const QByteArray head = "{\"id\":" + QByteArray::number(id) + ",\"op\":\"hello\"";
    // Each member is ,"<name>":0 with names of one length.
    const qsizetype nameLength = (bytes - head.size() - 1) / members - 5;
    QByteArray request = head;
    request.reserve(bytes);
    for (int i = 0; i < members; ++i)
        request += ",\"" + QByteArray::number(i).rightJustified(nameLength, 'm') + "\":0";
    return request + '}';
}

// What a program started by spawnCore said of its descriptors ("<n>
// <target>" each), read from the socket it was started with until it ends.
QStringList descriptorCensus(int socket)
{
    QByteArray said;
    const QDeadlineTimer deadline(kEndLimitMs);
    pollfd readable {socket, POLLIN, 0};
    while (::poll(&readable, 1, int(deadline.remainingTime())) > 0) {
        char block[4096];
        const ssize_t got = ::read(socket, block, sizeof block);
        if (got <= 0)
            break;
        said.append(block, got);
    }
    QStringList descriptors;
    for (const QByteArray &line : said.split('\n')) {
        if (line.startsWith("korvanta-core fd "))
            descriptors << QString::fromUtf8(line.mid(17));
    }
    return descriptors;
}

// Puts an inheritable descriptor (the null device) at `fd` of this process
// while it lives, and then puts back what was there.
class PlantedDescriptor {
public:
    explicit PlantedDescriptor(int fd) : m_fd(fd)
    {
        m_savedFlags = ::fcntl(fd, F_GETFD);
        if (m_savedFlags >= 0)
            m_saved = ::fcntl(fd, F_DUPFD_CLOEXEC, 100);
        // Inheritable as opened, in case it lands at `fd` itself.
        const int null = ::open("/dev/null", O_RDONLY);
        m_planted = null >= 0 && ::dup2(null, fd) == fd;
        if (null >= 0 && null != fd)
            ::close(null);
    }
    ~PlantedDescriptor()
    {
        if (m_saved >= 0) {
            ::dup3(m_saved, m_fd, (m_savedFlags & FD_CLOEXEC) ? O_CLOEXEC : 0);
            ::close(m_saved);
        } else {
            ::close(m_fd);
        }
    }
    PlantedDescriptor(const PlantedDescriptor &) = delete;
    PlantedDescriptor &operator=(const PlantedDescriptor &) = delete;

    bool isPlanted() const { return m_planted; }

private:
    int m_fd;
    int m_saved = -1;
    int m_savedFlags = -1;
    bool m_planted = false;
};

// Makes the empty file at `path` `grownBytes` long (a hole, read as zeros)
// the moment the process `reader` first reads it, before that read goes on:
// whatever the reader learnt of the file's size before, its reads meet all
// of it. A fanotify permission event on the file alone holds that first read
// until the file has grown; every read is let through.
class GrowOnFirstRead {
public:
    GrowOnFirstRead(const QString &path, off_t grownBytes, pid_t reader)
        : m_grownBytes(grownBytes), m_reader(reader)
    {
        const QByteArray encoded = QFile::encodeName(path);
        m_file.reset(::open(encoded.constData(), O_WRONLY | O_CLOEXEC));
        m_stop.reset(::eventfd(0, EFD_CLOEXEC));
        m_group.reset(::fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, O_RDONLY | O_CLOEXEC));
        if (!m_file.isValid() || !m_stop.isValid() || !m_group.isValid()
            || ::fanotify_mark(m_group.get(), FAN_MARK_ADD, FAN_ACCESS_PERM, AT_FDCWD,
                   encoded.constData())
                != 0) {
            m_error = QString::fromLocal8Bit(std::strerror(errno));
            return;
        }
        m_thread = std::thread([this] { answerReads(); });
    }
    ~GrowOnFirstRead()
    {
        if (m_thread.joinable()) {
            const quint64 one = 1;
            [[maybe_unused]] const ssize_t written = ::write(m_stop.get(), &one, sizeof one);
            m_thread.join();
        }
    }
    GrowOnFirstRead(const GrowOnFirstRead &) = delete;
    GrowOnFirstRead &operator=(const GrowOnFirstRead &) = delete;

    // Empty when it watches the file, else why it cannot.
    QString error() const { return m_error; }
    bool grew() const { return m_grew.load(); }

private:
    void answerReads()
    {
        alignas(fanotify_event_metadata) char buffer[4096];
        for (;;) {
            pollfd pending[2] = {{m_group.get(), POLLIN, 0}, {m_stop.get(), POLLIN, 0}};
            if (::poll(pending, 2, -1) < 0 && errno != EINTR)
                return;
            if (pending[1].revents != 0)
                return;
            const ssize_t got = ::read(m_group.get(), buffer, sizeof buffer);
            if (got <= 0)
                continue;
            auto *event = reinterpret_cast<fanotify_event_metadata *>(buffer);
            for (ssize_t left = got; FAN_EVENT_OK(event, left); event = FAN_EVENT_NEXT(event, left)) {
                if (event->fd < 0)
                    continue;
                if (!m_grew.load() && event->pid == m_reader
                    && ::ftruncate(m_file.get(), m_grownBytes) == 0)
                    m_grew.store(true);
                const fanotify_response allow {event->fd, FAN_ALLOW};
                [[maybe_unused]] const ssize_t answered =
                    ::write(m_group.get(), &allow, sizeof allow);
                ::close(event->fd);
            }
        }
    }

    const off_t m_grownBytes;
    const pid_t m_reader;
    UniqueFd m_file;
    UniqueFd m_stop;
    UniqueFd m_group;
    std::thread m_thread;
    std::atomic<bool> m_grew {false};
    QString m_error;
};

// A core process of the real core whose window is a stand-in, and the free
// ports its configuration may listen on.
struct RealCore {
    StandInWindow window;
    CoreProcess core {CoreProcess::environment(false), window.descriptor()};
    const quint16 mixedPort = freePort();
    const quint16 controllerPort = freePort();

    bool isValid() const
    {
        return window.descriptor() >= 0 && core.isValid() && mixedPort != 0 && controllerPort != 0;
    }
};

enum class RuleSetFile {
    Regular,
    Fifo,
    Folder,
    Missing,
    Oversized,
    GrowsWhileRead,
    Unreadable,
    LinkToProc,
    LinkToSys,
};
// What the core process is busy with when its end comes.
enum class Busy { NotReading, FifoRuleSet, WideMessage };

} // namespace

Q_DECLARE_METATYPE(RuleSetFile)
Q_DECLARE_METATYPE(Busy)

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
        RealCore real;
        QVERIFY(real.isValid());
        CoreProcess &core = real.core;
        StandInWindow &window = real.window;
        const quint16 mixedPort = real.mixedPort;
        const quint16 closedPort = freePort();
        QVERIFY(closedPort != 0);
        const QJsonObject config = builderConfig(mixedPort, real.controllerPort, closedPort);
        const QJsonObject started = core.request(startRequest(compact(config)));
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
    // may hold, past the deadline: not even when the client asked for that
    // stop, so that the serving thread is caught in it and only the watch
    // sees the socket close.
    void stopsTheCoreAndEnds_data()
    {
        QTest::addColumn<int>("signal"); // 0: the window ends; -1: the socket closes
        QTest::addColumn<bool>("stopHangs");
        QTest::addColumn<bool>("stopAsked"); // by the client, before the end
        QTest::newRow("the window ends") << 0 << false << false;
        QTest::newRow("the window ends, the core's stop hangs") << 0 << true << false;
        QTest::newRow("the socket closes, the core's stop hangs") << -1 << true << false;
        QTest::newRow("the socket closes during a stop that hangs") << -1 << true << true;
        QTest::newRow("the window ends during a stop that hangs") << 0 << true << true;
        QTest::newRow("SIGTERM") << int(SIGTERM) << false << false;
        QTest::newRow("SIGINT") << int(SIGINT) << false << false;
        QTest::newRow("SIGHUP") << int(SIGHUP) << false << false;
        QTest::newRow("SIGTERM, the core's stop hangs") << int(SIGTERM) << true << false;
    }
    void stopsTheCoreAndEnds()
    {
        QFETCH(int, signal);
        QFETCH(bool, stopHangs);
        QFETCH(bool, stopAsked);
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
        if (stopAsked) {
            QVERIFY(core.send({{u"op"_s, u"stop"_s}}));
            // The serving thread is in the core's stop, and stays there.
            QTRY_COMPARE_WITH_TIMEOUT(fakecore_calls("stop"), 1, kEndLimitMs);
        }

        if (signal > 0)
            QCOMPARE(::kill(core.pid(), signal), 0);
        else if (signal == 0)
            window.kill();
        else
            core.closeSocket();
        int status = -1;
        QVERIFY2(core.waitForExit(kEndLimitMs, &status), "the core process is still running");
        QVERIFY2(WIFEXITED(status) && WEXITSTATUS(status) == 0, qPrintable(QString::number(status)));
        // The watch stops the core once more, whatever the client asked.
        QCOMPARE(fakecore_calls("stop"), stopAsked ? 2 : 1);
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

    // The rule-set files are read once, by the core process itself, in a
    // thread without capabilities: what its user may read in any folder is
    // taken, as a sealed copy that the core reads in its place; anything
    // else, the kernel's own files among it, is refused at once, and a file
    // that turns out larger than the bound as it is read is refused there,
    // all before the core sees the configuration.
    void takesRuleSetFilesWithItsUsersRights_data()
    {
        QTest::addColumn<RuleSetFile>("file");
        QTest::addColumn<QString>("reason"); // empty: taken
        QTest::newRow("a regular file in any folder") << RuleSetFile::Regular << QString();
        QTest::newRow("a FIFO, without waiting for a writer")
            << RuleSetFile::Fifo << u"is not a regular file"_s;
        QTest::newRow("a folder") << RuleSetFile::Folder << u"is not a regular file"_s;
        QTest::newRow("missing") << RuleSetFile::Missing
                                 << u"cannot be opened: No such file or directory"_s;
        QTest::newRow("larger than 8 MiB by its size") << RuleSetFile::Oversized
                                                       << u"is larger than 8 MiB"_s;
        // Its size said 0, as an endless file's may: only the count of what
        // was read stops it.
        QTest::newRow("empty when looked at, larger than 8 MiB when read")
            << RuleSetFile::GrowsWhileRead << u"is larger than 8 MiB"_s;
        // The kernel's files, each reached through a link that looks like a
        // rule set: what the core process may see of itself, of the machine.
        QTest::newRow("a link to its own memory map in /proc")
            << RuleSetFile::LinkToProc << u"is a file of the kernel's proc file system"_s;
        QTest::newRow("a link to a file of /sys")
            << RuleSetFile::LinkToSys << u"is a file of the kernel's sysfs file system"_s;
        // Only a capability (root's too) reads a file whose mode lets
        // nobody read it.
        QTest::newRow("a file its user may not read")
            << RuleSetFile::Unreadable << u"cannot be opened: Permission denied"_s;
    }
    void takesRuleSetFilesWithItsUsersRights()
    {
        QFETCH(RuleSetFile, file);
        QFETCH(QString, reason);
        fakecore_reset();
        const QJsonObject built = builderConfig(20000, 20001, 9, true);
        const QString published = lastRuleSetPath(built);
        QFile source(published);
        QVERIFY2(source.open(QIODevice::ReadOnly), qPrintable(published));
        const QByteArray content = source.readAll();
        QVERIFY(content.startsWith("SRS"));

        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const QString path = folder.filePath(u"geoip-cn.srs"_s);
        const QByteArray encoded = QFile::encodeName(path);
        switch (file) {
        case RuleSetFile::Regular:
        case RuleSetFile::Unreadable: {
            QFile copy(path);
            QVERIFY(copy.open(QIODevice::WriteOnly) && copy.write(content) == content.size());
            copy.close();
            if (file == RuleSetFile::Unreadable)
                QCOMPARE(::chmod(encoded.constData(), 0), 0);
            break;
        }
        case RuleSetFile::Fifo:
            QCOMPARE(::mkfifo(encoded.constData(), 0600), 0);
            break;
        case RuleSetFile::Folder:
            QVERIFY(QDir().mkdir(path));
            break;
        case RuleSetFile::Missing:
            break;
        case RuleSetFile::Oversized: {
            QFile large(path);
            QVERIFY(large.open(QIODevice::WriteOnly) && large.resize(9 * 1024 * 1024));
            break;
        }
        case RuleSetFile::GrowsWhileRead: {
            QFile empty(path);
            QVERIFY(empty.open(QIODevice::WriteOnly));
            break;
        }
        case RuleSetFile::LinkToProc:
            QVERIFY(QFile::link(u"/proc/self/maps"_s, path));
            break;
        case RuleSetFile::LinkToSys:
            if (!QFile::exists(kSysFile))
                QSKIP(qPrintable(kSysFile + u" is missing: /sys is not mounted here"_s));
            QVERIFY(QFile::link(kSysFile, path));
            break;
        }

        CoreProcess core(fakeCoreEnvironment());
        QVERIFY(core.isValid());
        std::optional<GrowOnFirstRead> growing;
        if (file == RuleSetFile::GrowsWhileRead) {
            // Twice the bound: a copy that did not count what it read would
            // take all of it, and the start would go through.
            growing.emplace(path, off_t(2 * CoreRuleSets::kMaxRuleSetBytes), core.pid());
            if (!growing->error().isEmpty())
                QSKIP(qPrintable(u"needs fanotify's permission events (root, and a kernel "
                                 "that has them): "_s + growing->error()));
        }
        const QJsonObject answer =
            core.request(startRequest(compact(withMember(built, kLastRuleSetPath, path))));
        if (!reason.isEmpty()) {
            const QString error = answer.value(u"error"_s).toString();
            QVERIFY2(error.startsWith(kRefused) && error.contains(reason),
                qPrintable(QString::fromUtf8(compact(answer))));
            QCOMPARE(fakecore_calls("start_config"), 0);
            QVERIFY(!growing || growing->grew());
            return;
        }
        QCOMPARE(answer.value(u"result"_s).toString(u"<null>"_s), QString());

        // The core was named copies, descriptors of the core process, in
        // place of the files: a memory file each that holds the file's bytes
        // and cannot be written.
        const QJsonObject got =
            QJsonDocument::fromJson(QByteArray(fakecore_last_config())).object();
        const QJsonArray ruleSets = got.value(u"route"_s)[u"rule_set"_s].toArray();
        QCOMPARE(ruleSets.size(), 4);
        for (const QJsonValue &ruleSet : ruleSets) {
            const QString named = ruleSet[u"path"_s].toString();
            QVERIFY2(named.startsWith(u"/proc/self/fd/"_s), qPrintable(named));
            const QString copy = u"/proc/%1/fd/%2"_s.arg(core.pid()).arg(named.mid(14));
            QCOMPARE(QFile::symLinkTarget(copy),
                u"/memfd:%1.srs (deleted)"_s.arg(ruleSet[u"tag"_s].toString()));
        }
        const QString lastCopy =
            u"/proc/%1/fd/%2"_s.arg(core.pid()).arg(lastRuleSetPath(got).mid(14));
        QFile original(path);
        QVERIFY(original.open(QIODevice::WriteOnly | QIODevice::Truncate));
        original.write("changed after the start");
        original.close();
        QFile copy(lastCopy);
        QVERIFY(copy.open(QIODevice::ReadOnly));
        QCOMPARE(copy.readAll(), content);
        const int writable = ::open(QFile::encodeName(lastCopy).constData(), O_WRONLY | O_CLOEXEC);
        QVERIFY(writable >= 0);
        const ssize_t written = ::write(writable, "x", 1);
        const int writeError = errno;
        ::close(writable);
        QCOMPARE(written, ssize_t(-1));
        QCOMPARE(writeError, EPERM);
    }

    // Whatever the core process is doing, the window's end, SIGTERM, SIGINT
    // and SIGHUP end it within its bound: while its answers wait for a
    // client that stopped reading (and, with nothing else, its send bound
    // ends it), while a start names a FIFO as a rule set, while it reads a
    // wide message. The time each took is printed.
    void endsWithinItsBoundWhateverItDoes_data()
    {
        QTest::addColumn<Busy>("busy");
        QTest::addColumn<int>("ending"); // a signal; 0: the window ends; -1: nothing
        QTest::newRow("the client stops reading, SIGTERM") << Busy::NotReading << int(SIGTERM);
        QTest::newRow("the client stops reading, SIGINT") << Busy::NotReading << int(SIGINT);
        QTest::newRow("the client stops reading, SIGHUP") << Busy::NotReading << int(SIGHUP);
        QTest::newRow("the client stops reading, the window ends") << Busy::NotReading << 0;
        QTest::newRow("the client stops reading, nothing else") << Busy::NotReading << -1;
        QTest::newRow("a FIFO as a rule set, SIGTERM") << Busy::FifoRuleSet << int(SIGTERM);
        QTest::newRow("a wide message, SIGTERM") << Busy::WideMessage << int(SIGTERM);
        QTest::newRow("a wide message, the window ends") << Busy::WideMessage << 0;
    }
    void endsWithinItsBoundWhateverItDoes()
    {
        QFETCH(Busy, busy);
        QFETCH(int, ending);
        fakecore_reset();
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        StandInWindow window;
        QVERIFY(window.descriptor() >= 0);
        CoreProcess core(fakeCoreEnvironment(), window.descriptor());
        QVERIFY(core.isValid());
        // Answered: the library is loaded and the watch is on.
        QCOMPARE(core.request({{u"op"_s, u"hello"_s}}).value(u"library"_s).toString(),
            fakeCoreLibrary());

        switch (busy) {
        case Busy::NotReading: {
            // Far more answers than the socket holds, asked for at once.
            QByteArray requests;
            for (int i = 0; i < 2000; ++i) {
                const QByteArray request =
                    "{\"id\":" + QByteArray::number(1000 + i) + ",\"op\":\"hello\"}";
                requests += QByteArray::fromStdString(CoreFrames::encode(request.toStdString()));
            }
            QVERIFY(core.sendBytes(requests));
            break;
        }
        case Busy::FifoRuleSet: {
            const QString fifo = folder.filePath(u"geoip-cn.srs"_s);
            QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
            const QJsonObject config =
                withMember(builderConfig(20000, 20001, 9, true), kLastRuleSetPath, fifo);
            QVERIFY(core.send(startRequest(compact(config))));
            break;
        }
        case Busy::WideMessage:
            QVERIFY(core.sendPayload(wideRequest(7, qsizetype(CoreFrames::kMaxFrameBytes) - 64)));
            break;
        }

        QElapsedTimer elapsed;
        elapsed.start();
        if (ending > 0)
            QCOMPARE(::kill(core.pid(), ending), 0);
        else if (ending == 0)
            window.kill();
        const int limit = ending < 0 ? kSendDeadlineMs + kEndLimitMs : kEndLimitMs;
        int status = -1;
        QVERIFY2(core.waitForExit(limit, &status),
            qPrintable(u"still running after %1 ms"_s.arg(elapsed.elapsed())));
        qInfo("ended after %lld ms (limit %d ms)", elapsed.elapsed(), limit);
        QVERIFY2(WIFEXITED(status) && WEXITSTATUS(status) == 0,
            qPrintable(QString::number(status)));
        if (ending < 0)
            QVERIFY2(elapsed.elapsed() >= kSendDeadlineMs - 1000,
                "it ended before its send bound had passed");
    }

    // A message of one object with 99,990 member names, as large as a frame
    // may be, is read in time: a look-up per name made it take most of a
    // minute.
    void answersAWideMessageWithinItsBound()
    {
        CoreProcess core(fakeCoreEnvironment());
        QVERIFY(core.isValid());
        QElapsedTimer elapsed;
        elapsed.start();
        QVERIFY(core.sendPayload(wideRequest(7, qsizetype(CoreFrames::kMaxFrameBytes) - 64)));
        const QJsonObject answer = core.answer();
        qInfo("answered after %lld ms (limit %d ms)", elapsed.elapsed(), kEndLimitMs);
        QCOMPARE(answer.value(u"id"_s).toInteger(), 7);
        QCOMPARE(answer.value(u"pid"_s).toInteger(), qint64(core.pid()));
        QVERIFY2(elapsed.elapsed() < kEndLimitMs, qPrintable(QString::number(elapsed.elapsed())));
    }

    // SIGTERM, SIGINT and SIGHUP stop the core and end the process; no other
    // asynchronous signal is caught (a SIGQUIT keeps its default action),
    // with the core's runtime loaded.
    void catchesExactlyTheTerminationSignals()
    {
        CoreProcess core;
        QVERIFY(core.isValid());
        QCOMPARE(core.request({{u"op"_s, u"hello"_s}}).value(u"loadError"_s).toString(), QString());
        QCOMPARE(ProcessState::caughtOutsideSignals(core.pid()), (QList<int> {SIGHUP, SIGINT, SIGTERM}));
    }

    // A program that spawnCore starts inherits its standard three (the null
    // device), its socket at 3 and the window's process descriptor at 4,
    // and nothing else of the caller's, whether it is started by its path
    // or by a descriptor of its file. The capability probe, started in its
    // place, lists what it was started with.
    void startedProgramInheritsOnlyItsPlaces_data()
    {
        QTest::addColumn<bool>("byDescriptor");
        QTest::newRow("by its path") << false;
        QTest::newRow("by a descriptor of its file") << true;
    }
    void startedProgramInheritsOnlyItsPlaces()
    {
        QFETCH(bool, byDescriptor);
        const QString probe = QStringLiteral(KORVANTA_CAPABILITY_PROBE);
        const int program = byDescriptor
            ? ::open(QFile::encodeName(probe).constData(), O_RDONLY | O_CLOEXEC)
            : -1;
        QVERIFY(!byDescriptor || program >= 0);
        int ends[2] = {-1, -1};
        QVERIFY(CoreLaunch::makeSocketPair(ends));
        const int window = CoreLaunch::openOwnProcessDescriptor();
        QVERIFY(window >= 0);
        pid_t pid = -1;
        {
            // Inheritable descriptors of the caller, among them the one just
            // above the core's places.
            const PlantedDescriptor five(5);
            const PlantedDescriptor more(40);
            QVERIFY(five.isPlanted() && more.isPlanted());
            pid = CoreLaunch::spawnCore(program, probe.toStdString(), ends[1], window,
                CoreProcess::environment(false));
        }
        ::close(ends[1]);
        ::close(window);
        if (program >= 0)
            ::close(program);
        QVERIFY(pid > 0);
        const QStringList census = descriptorCensus(ends[0]);
        ::close(ends[0]);
        int status = -1;
        QCOMPARE(::waitpid(pid, &status, 0), pid);
        QVERIFY2(WIFEXITED(status) && WEXITSTATUS(status) == 0,
            qPrintable(QString::number(status)));

        QStringList numbers;
        for (const QString &descriptor : census)
            numbers << descriptor.section(u' ', 0, 0);
        numbers.sort();
        QVERIFY2(numbers == (QStringList {u"0"_s, u"1"_s, u"2"_s, u"3"_s, u"4"_s}),
            qPrintable(census.join(u'\n')));
        QVERIFY2(census.contains(u"0 /dev/null"_s), qPrintable(census.join(u'\n')));
        QVERIFY2(census.filter(u"3 socket:"_s).size() == 1, qPrintable(census.join(u'\n')));
        QVERIFY2(census.contains(u"4 anon_inode:[pidfd]"_s), qPrintable(census.join(u'\n')));
    }

    // Started, running the core with its rule sets, the core process hands
    // no descriptor beyond the standard three to anything it might start:
    // not its socket, not the window's process descriptor, not the copies
    // of the rule sets, not what the core's runtime opened. No file of the
    // rule sets is open in it, only their copies.
    void keepsItsDescriptorsToItself()
    {
        RealCore real;
        QVERIFY(real.isValid());
        CoreProcess &core = real.core;
        const QJsonObject config = builderConfig(real.mixedPort, real.controllerPort, 9, true);
        const QJsonObject started = core.request(startRequest(compact(config)));
        QCOMPARE(started.value(u"result"_s).toString(u"<null>"_s), QString());
        QTRY_COMPARE_WITH_TIMEOUT(
            core.request({{u"op"_s, u"status"_s}}).value(u"code"_s).toInt(-9), 2, kEndLimitMs);

        const QStringList inheritable = ProcessState::inheritableDescriptors(core.pid());
        QVERIFY2(inheritable.isEmpty(), qPrintable(inheritable.join(u'\n')));
        QCOMPARE(ProcessState::processDescriptorTarget(core.pid(), 4), real.window.processId());
        const QStringList files = ProcessState::filesOpen(core.pid());
        QCOMPARE(files.filter(u"/memfd:"_s).size(), 4);
        QVERIFY2(files.filter(QFileInfo(lastRuleSetPath(config)).absolutePath()).isEmpty(),
            qPrintable(files.join(u'\n')));
    }

    // The client never sends a request larger than a frame: it refuses it
    // at once, and the core process, which never saw it, answers on.
    void clientRefusesARequestOverTheFrameLimit()
    {
        CoreConnection &connection = CoreConnection::instance();
        QString error;
        QVERIFY2(connection.begin(std::nullopt, &error), qPrintable(error));
        const QJsonObject oversized {{u"op"_s, u"hello"_s},
            {u"padding"_s, QString(qsizetype(CoreFrames::kMaxFrameBytes), u'x')}};
        QVERIFY(!connection.request(oversized, &error, 5000));
        QCOMPARE(error, u"The request is too large for the proxy core process"_s);
        const std::optional<QJsonObject> hello =
            connection.request({{u"op"_s, u"hello"_s}}, &error, 5000);
        QVERIFY2(hello, qPrintable(error));
        QCOMPARE(hello->value(u"pid"_s).toInteger(), connection.corePid());
    }
};

QTEST_GUILESS_MAIN(TestCoreProcess)
#include "tst_coreprocess.moc"
