// korvanta-core holding the network capabilities, run as another user would
// have it run: as nobody, with the capabilities handed down as ambient ones
// (as the launcher hands them on), in network and mount namespaces of its
// own whose /dev/net/tun everyone may open, so that nothing it is made to do
// reaches this machine. It is driven as a window that was taken over would
// drive it: no thread of it can hand a capability on, it keeps none that no
// configuration needs, nobody may dump or trace it, it honours none of a
// test build's variables, and it refuses every configuration beyond what the
// client's builder writes while it answers on, stays small and changes
// nothing in its namespace. With rule use on it runs the core with the rule
// sets wherever its user keeps them, and never opens them again.
#include "coreProcessClient.h"
#include "largeSubscription.h"
#include "processState.h"

#include "config/config.h"
#include "config/shareLink.h"
#include "coreProcess/coreFrames.h"
#include "coreProcess/coreJson.h"
#include "coreProcess/coreLaunch.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <memory>

#include <cstdio>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;
using namespace ProcessState;

namespace {

constexpr unsigned kNobody = 65534;
// The most a core process may take for a message it refuses.
constexpr qint64 kMemoryLimitKiB = 100 * 1024;
const QString kRefused = u"The proxy core refused the configuration"_s;
const QString kControllerAddress = u"127.0.0.1:24601"_s;
// In the service's form: 32 bytes in lower-case hexadecimal.
const QString kClashSecret = u"0123456789abcdef"_s.repeated(4);
constexpr int kMixedPort = 1081;
// Where a large list goes: the route's rules, a list the builder fills.
const QString kBulkMark = u"@@bulk@@"_s;

QString toolPath(const QString &name)
{
    return QStandardPaths::findExecutable(
        name, {u"/usr/sbin"_s, u"/sbin"_s, u"/usr/bin"_s, u"/bin"_s});
}

bool setMode(const QString &path, mode_t mode)
{
    return ::chmod(QFile::encodeName(path).constData(), mode) == 0;
}

QByteArray compact(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// What the builder writes for a start with one shadowsocks route: the
// local proxy, or TUN mode; without rule use no file at all, with it the rule
// sets it publishes in the data folder.
QJsonObject builtConfig(bool tun, bool rules = false)
{
    QJsonArray outbounds;
    QStringList tags;
    if (!parseShareLink(QUrl(u"ss://YWVzLTI1Ni1nY206c2VjcmV0@198.51.100.4:8388#HK"_s),
            outbounds, tags, u"ss"_s))
        return {};
    ProxyConfigOptions options;
    options.noRules = !rules;
    options.lanProxy = false;
    options.publishRuleSets = rules;
    return buildConfig(outbounds, tags, kControllerAddress, kClashSecret, u"proxy"_s,
        tun, QString(), kMixedPort, options);
}

// The index of the first element of `list` in `config` whose "type" is
// `type`, as a path part ("outbounds[2]").
QString elementOfType(const QJsonObject &config, const QString &list, const QString &type)
{
    const QJsonArray items = config.value(list).toArray();
    for (qsizetype i = 0; i < items.size(); ++i) {
        if (items.at(i).toObject().value(u"type"_s) == type)
            return u"%1[%2]"_s.arg(list).arg(i);
    }
    return list + u"[999]"_s;
}

// `config` with the member `from` of the first inbound renamed to `to`
// (its value kept, or `value` when given).
QJsonObject withInboundMemberRenamed(
    const QJsonObject &config, const QString &from, const QString &to, const QJsonValue &value = {})
{
    QJsonArray inbounds = config.value(u"inbounds"_s).toArray();
    QJsonObject inbound = inbounds.first().toObject();
    const QJsonValue kept = inbound.take(from);
    inbound.insert(to, value.isUndefined() || value.isNull() ? kept : value);
    inbounds[0] = inbound;
    QJsonObject changed = config;
    changed.insert(u"inbounds"_s, inbounds);
    return changed;
}

// `config` with `count` empty lists in place of its route's rules; with
// `frameBytes`, as many as make the start request a frame of that size.
QByteArray withBulk(const QJsonObject &config, qsizetype count, qsizetype frameBytes = 0)
{
    const QByteArray marked =
        compact(withMember(config, {u"route"_s, u"rules"_s}, kBulkMark));
    const QByteArray mark = '"' + kBulkMark.toLatin1() + '"';
    if (frameBytes > 0) {
        // One list in the configuration; each further one adds "[]," to it
        // and to the request, which carries it as a string without escapes.
        QJsonObject request = startRequest(QByteArray(marked).replace(mark, "[[]]"));
        request.insert(u"id"_s, 2);
        const qsizetype base = compact(request).size();
        count = 1 + (frameBytes - base) / 3;
    }
    QByteArray bulk;
    bulk.reserve(count * 3 + 2);
    bulk.append('[');
    for (qsizetype i = 0; i < count; ++i)
        bulk.append(i == 0 ? "[]" : ",[]");
    bulk.append(']');
    return QByteArray(marked).replace(mark, bulk);
}

// The members that the rule sets of `config` name their files by.
QStringList ruleSetPaths(const QJsonObject &config)
{
    QStringList paths;
    for (const QJsonValue &ruleSet : config.value(u"route"_s)[u"rule_set"_s].toArray())
        paths << ruleSet[u"path"_s].toString();
    return paths;
}

// Gives `path` and everything below it to nobody.
bool giveTreeToNobody(const QString &path)
{
    QProcess chown;
    chown.start(toolPath(u"chown"_s), {u"-R"_s, u"%1:%1"_s.arg(kNobody), path});
    return chown.waitForFinished(30000) && chown.exitCode() == 0;
}

// Runs `command` in the network namespace of `pid`; its exit code.
int runInNamespaceOf(qint64 pid, const QString &command)
{
    QProcess shell;
    shell.start(toolPath(u"nsenter"_s),
        {u"--net=/proc/%1/ns/net"_s.arg(pid), toolPath(u"sh"_s), u"-c"_s, command});
    return shell.waitForFinished(30000) ? shell.exitCode() : -1;
}

// The lifecycle code the core reaches (running, 2, or failed, 4) after a
// start, and its text.
std::pair<int, QString> settledStatus(CoreProcess &core)
{
    QDeadlineTimer deadline(20000);
    QJsonObject status;
    do {
        status = core.request({{u"op"_s, u"status"_s}});
        const int code = status.value(u"code"_s).toInt(-9);
        if (code != 1)
            return {code, status.value(u"text"_s).toString()};
        QTest::qWait(20);
    } while (!deadline.hasExpired());
    return {status.value(u"code"_s).toInt(-9), status.value(u"text"_s).toString()};
}

// `config` with a list of objects in place of its route's rules, eight
// members each, as many as make `values` values.
QByteArray withBulkObjects(const QJsonObject &config, qsizetype values)
{
    const QByteArray marked = compact(withMember(config, {u"route"_s, u"rules"_s}, kBulkMark));
    const QByteArray object = R"({"a":0,"b":0,"c":0,"d":0,"e":0,"f":0,"g":0,"h":0})";
    QByteArray bulk;
    bulk.reserve(values / 9 * (object.size() + 1) + 2);
    bulk.append('[');
    for (qsizetype i = 0; i < values / 9; ++i)
        bulk.append(i == 0 ? "" : ",").append(object);
    bulk.append(']');
    return QByteArray(marked).replace('"' + kBulkMark.toLatin1() + '"', bulk);
}

// The policy-routing state of the network namespace of `pid`: its links,
// addresses, rules and the routes of every table.
QString namespaceState(qint64 pid)
{
    const QList<QStringList> commands = {
        {u"-o"_s, u"link"_s},
        {u"-o"_s, u"address"_s},
        {u"-o"_s, u"rule"_s},
        {u"-o"_s, u"-6"_s, u"rule"_s},
        {u"-o"_s, u"route"_s, u"show"_s, u"table"_s, u"all"_s},
        {u"-o"_s, u"-6"_s, u"route"_s, u"show"_s, u"table"_s, u"all"_s},
    };
    QStringList state;
    for (const QStringList &command : commands) {
        QProcess ip;
        ip.setProcessChannelMode(QProcess::MergedChannels);
        ip.start(toolPath(u"nsenter"_s),
            QStringList {u"--net=/proc/%1/ns/net"_s.arg(pid), toolPath(u"ip"_s)} + command);
        ip.waitForFinished(30000);
        state << QString::fromUtf8(ip.readAll()).trimmed();
    }
    return state.join(u'\n');
}

} // namespace

class TestCapableCore : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_core;
    QString m_library;
    QString m_fakeLibrary;
    QString m_home;
    QJsonObject m_localProxy;
    QJsonObject m_tun;

    // A core process started as nobody with the capabilities, with this
    // process as its window and a test build's core variable pointing at the
    // stand-in core, its HOME the test's. The client hands it no data folder;
    // `dataHome` is one all the same.
    std::unique_ptr<CoreProcess> startCapableCore(const QString &dataHome = QString())
    {
        std::vector<std::string> environment = {
            "HOME=" + m_home.toStdString(),
            std::string("PATH=") + CoreLaunch::kFixedPath,
            "KORVANTA_TEST_CORE_LIBRARY=" + m_fakeLibrary.toStdString(),
        };
        if (!dataHome.isEmpty())
            environment.push_back("XDG_DATA_HOME=" + dataHome.toStdString());
        return std::make_unique<CoreProcess>(environment, std::nullopt, m_core + u".start"_s);
    }

private slots:
    void initTestCase()
    {
        if (::geteuid() != 0)
            QSKIP("needs root to start korvanta-core as another user with capabilities in "
                  "namespaces of its own");
        for (const QString &tool : {u"setpriv"_s, u"unshare"_s, u"nsenter"_s, u"ip"_s,
                 u"mount"_s, u"mknod"_s}) {
            if (toolPath(tool).isEmpty())
                QSKIP(qPrintable(tool + u" is not installed"_s));
        }

        // The programs in a folder that nobody may enter and read: the
        // build tree may be closed to it.
        QVERIFY(m_dir.isValid() && setMode(m_dir.path(), 0755));
        const QString built = qEnvironmentVariable("KORVANTA_TEST_CORE_PROGRAM");
        const QString app = m_dir.filePath(u"app"_s);
        QVERIFY(QDir().mkdir(app) && setMode(app, 0755));
        m_core = app + u"/korvanta-core"_s;
        m_library = app + u"/singbox.so"_s;
        m_fakeLibrary = m_dir.filePath(u"fake-singbox.so"_s);
        QVERIFY(QFile::copy(built, m_core) && setMode(m_core, 0755));
        QVERIFY(QFile::copy(QFileInfo(built).absolutePath() + u"/singbox.so"_s, m_library)
            && setMode(m_library, 0755));
        QVERIFY(QFile::copy(QStringLiteral(KORVANTA_FAKE_CORE_DIR) + u"/full/singbox.so"_s,
                    m_fakeLibrary)
            && setMode(m_fakeLibrary, 0755));
        m_home = m_dir.filePath(u"home"_s);
        QVERIFY(QDir().mkpath(m_home + u"/data"_s));
        for (const QString &folder : {m_home, m_home + u"/data"_s})
            QCOMPARE(::chown(QFile::encodeName(folder).constData(), kNobody, kNobody), 0);

        // How it is started. Its data segment is bounded, so that a core
        // that takes a large refused message in after all fails alone
        // rather than the machine.
        QFile start(m_core + u".start"_s);
        QVERIFY(start.open(QIODevice::WriteOnly));
        start.write(u"#!/bin/sh\n"
                    "ulimit -d 1048576 || exit 126\n"
                    "exec %1 --net --mount %2 -c '%3 -t tmpfs tmpfs /dev/net"
                    " && %4 -m 666 /dev/net/tun c 10 200 && %5 link set lo up"
                    " && exec %6 --reuid=%7 --regid=%7 --clear-groups"
                    " --inh-caps=+net_admin,+net_bind_service"
                    " --ambient-caps=+net_admin,+net_bind_service \"$0\"' %8\n"_s
                        .arg(toolPath(u"unshare"_s), toolPath(u"sh"_s), toolPath(u"mount"_s),
                            toolPath(u"mknod"_s), toolPath(u"ip"_s), toolPath(u"setpriv"_s))
                        .arg(kNobody)
                        .arg(m_core)
                        .toUtf8());
        start.close();
        QVERIFY(setMode(start.fileName(), 0755));

        m_localProxy = builtConfig(false);
        m_tun = builtConfig(true);
        QVERIFY(!m_localProxy.isEmpty() && !m_tun.isEmpty());
    }

    // After the core library is loaded, and after a start, every thread has
    // empty inheritable and ambient sets and no_new_privs: none can hand a
    // capability to a program it starts. The process itself holds them.
    void noThreadCanHandItsCapabilitiesOn()
    {
        const auto core = startCapableCore();
        QVERIFY(core->isValid());
        const QJsonObject hello = core->request({{u"op"_s, u"hello"_s}});
        QCOMPARE(hello.value(u"library"_s).toString(), m_library);
        QCOMPARE(hello.value(u"loadError"_s).toString(), QString());
        QVERIFY2(capabilitySet(processSets(core->pid()), "CapEff") & kNetAdmin,
            qPrintable(text(processSets(core->pid()))));

        QStringList threads;
        QStringList handing = threadsHandingCapabilitiesOn(core->pid(), &threads);
        QVERIFY2(threads.size() > 1, qPrintable(threads.join(u'\n')));
        QVERIFY2(handing.isEmpty(), qPrintable(handing.join(u'\n')));

        const QJsonObject started = core->request(startRequest(compact(m_localProxy)));
        QVERIFY2(started.value(u"result"_s) == QString(),
            qPrintable(QString::fromUtf8(compact(started))));
        threads.clear();
        handing = threadsHandingCapabilitiesOn(core->pid(), &threads);
        QVERIFY2(handing.isEmpty(), qPrintable(handing.join(u'\n')));
    }

    // The test variables choose what a process loads: one that holds
    // capabilities takes its core library from beside itself, whatever they
    // say.
    void holdingCapabilitiesItHonoursNoTestVariable()
    {
        const auto core = startCapableCore();
        QVERIFY(core->isValid());
        const QJsonObject hello = core->request({{u"op"_s, u"hello"_s}});
        QCOMPARE(hello.value(u"library"_s).toString(), m_library);
        QVERIFY(!maps(core->pid(), m_fakeLibrary));
    }

    // Each row is the builder's configuration with one thing changed that
    // the builder never writes: a taken-over window's way to use the
    // capabilities. Each is refused before the core sees it; the process
    // answers on, stays under its memory limit, and nothing in its network
    // namespace changed (no new link, address, rule or route, no listener
    // below port 1024).
    void refusesWhatTheBuilderNeverWrites_data()
    {
        QTest::addColumn<QByteArray>("config");
        QTest::addColumn<QString>("dataHome");
        QTest::addColumn<bool>("sizeRow");

        const QJsonObject &local = m_localProxy;
        const QJsonObject &tun = m_tun;
        const QString direct = elementOfType(local, u"outbounds"_s, u"direct"_s);
        auto row = [](const char *name, const QJsonObject &config, const QString &dataHome = {}) {
            QTest::newRow(name) << compact(config) << dataHome << false;
        };

        row("external UI downloaded and unpacked",
            withMember(withMember(local, {u"experimental"_s, u"clash_api"_s, u"external_ui"_s},
                           m_home + u"/data/ui"_s),
                {u"experimental"_s, u"clash_api"_s, u"external_ui_download_url"_s},
                u"http://127.0.0.1:9/ui.zip"_s));
        row("TUN rule index -5",
            withMember(tun, {u"inbounds"_s, u"iproute2_rule_index"_s}, -5));
        row("TUN rule index 32757 in the main table",
            withMember(withMember(tun, {u"inbounds"_s, u"iproute2_rule_index"_s}, 32757),
                {u"inbounds"_s, u"iproute2_table_index"_s}, 254));
        row("port name with a long s (U+017F) on port 80",
            withInboundMemberRenamed(local, u"listen_port"_s, u"li\u017Ften_port"_s, 80));
        row("routing mark spelt with a Kelvin sign (U+212A)",
            withMember(local, {direct, u"routing_mar\u212A"_s}, 255));
        row("TUN on a named interface", withMember(tun, {u"inbounds"_s, u"interface_name"_s}, u"victim0"_s));
        row("routing mark on an outbound", withMember(local, {direct, u"routing_mark"_s}, 255));
        row("routing mark on an inbound", withMember(local, {u"inbounds"_s, u"routing_mark"_s}, 255));
        row("default mark of the route", withMember(local, {u"route"_s, u"default_mark"_s}, 255));
        row("log into /proc/sys/net, the data folder said to be there",
            withMember(local, {u"log"_s, u"output"_s}, u"/proc/sys/net/ipv4/ip_unprivileged_port_start"_s),
            u"/proc/sys/net"_s);
        const QJsonObject socks {{u"type"_s, u"socks"_s}, {u"tag"_s, u"socks-in"_s},
            {u"listen"_s, u"127.0.0.1"_s}, {u"listen_port"_s, 1082}};
        row("second inbound section \"Inbounds\"", withMember(local, {u"Inbounds"_s}, QJsonArray {socks}));
        row("second outbound section \"OUTBOUNDS\" with a block outbound",
            withMember(local, {u"OUTBOUNDS"_s},
                QJsonArray {QJsonObject {{u"type"_s, u"block"_s}, {u"tag"_s, u"blocked"_s}}}));
        row("section name folded to \"inbounds\" (U+017F)",
            withMember(local, {u"inbound\u017F"_s}, QJsonArray {socks}));
        row("non-ASCII member name",
            withInboundMemberRenamed(local, u"listen_port"_s, u"listen_p\u00F6rt"_s));
        row("member name in capitals with a harmless value",
            withInboundMemberRenamed(local, u"listen_port"_s, u"LISTEN_PORT"_s, 1090));
        row("type in another case", withInboundMemberRenamed(local, u"type"_s, u"Type"_s, u"socks"_s));
        row("section name in another case", [&] {
            QJsonObject changed = local;
            changed.insert(u"Route"_s, changed.take(u"route"_s));
            return changed;
        }());

        QTest::newRow("600,000 empty lists (1.8 MB)") << withBulk(local, 600000) << QString() << true;
        // Nearly every value a member of an object, the most a value costs
        // the reader, up to the number of values it reads.
        QTest::newRow("objects of as many members as values are read")
            << withBulkObjects(local, qsizetype(CoreJson::kMaxValues)) << QString() << true;
        QTest::newRow("empty lists up to just below the frame limit")
            << withBulk(local, 0, qsizetype(CoreFrames::kMaxFrameBytes) - 1024) << QString()
            << true;
    }
    // The subscription with the most routes that one start request holds is
    // read whole and held against the whole policy (its route sent straight
    // out is what is refused, by the last check) within the memory limit.
    void readsTheLargestSubscriptionWithinItsMemory()
    {
        const QJsonObject largest = LargeSubscription::configFor(LargeSubscription::smallestRoutes(
            LargeSubscription::largestFittingCount()));
        const auto core = startCapableCore();
        QVERIFY(core->isValid());
        const QJsonObject answer = core->request(
            startRequest(compact(withMember(largest, {u"route"_s, u"final"_s}, u"direct"_s))));
        const QString error = answer.value(u"error"_s).toString();
        QVERIFY2(error.startsWith(kRefused)
                && error.contains(u"\"route.final\" is not the selector"_s),
            qPrintable(QString::fromUtf8(compact(answer)).left(2000)));
        const qint64 peak = peakResidentKiB(core->pid());
        QVERIFY2(peak > 0 && peak < kMemoryLimitKiB,
            qPrintable(u"peak resident memory %1 KiB"_s.arg(peak)));
        qInfo("peak resident memory of the core process: %.1f MiB", double(peak) / 1024);
    }

    void refusesWhatTheBuilderNeverWrites()
    {
        QFETCH(QByteArray, config);
        QFETCH(QString, dataHome);
        QFETCH(bool, sizeRow);

        const auto core = startCapableCore(dataHome);
        QVERIFY(core->isValid());
        QCOMPARE(core->request({{u"op"_s, u"hello"_s}}).value(u"library"_s).toString(), m_library);
        const QString before = namespaceState(core->pid());

        const QJsonObject answer = core->request(startRequest(config));
        QString said = QString::fromUtf8(compact(answer)).left(2000) + u"\noutput:\n"_s
            + core->outputLines().join(u'\n').right(4000);
        int ended = 0;
        if (answer.isEmpty() && core->waitForExit(5000, &ended))
            said += u"\nthe core process ended, wait status 0x%1"_s.arg(ended, 0, 16);
        const QString error = answer.value(u"error"_s).toString();
        QVERIFY2(sizeRow ? !error.isEmpty() : error.startsWith(kRefused), qPrintable(said));

        const QJsonObject status = core->request({{u"op"_s, u"status"_s}});
        QVERIFY2(status.contains(u"code"_s), "the core process stopped answering");
        const qint64 peak = peakResidentKiB(core->pid());
        QVERIFY2(peak > 0 && peak < kMemoryLimitKiB,
            qPrintable(u"peak resident memory %1 KiB"_s.arg(peak)));
        if (sizeRow)
            qInfo("peak resident memory of the core process: %.1f MiB", double(peak) / 1024);
        const QStringList listeners = privilegedListeners(core->pid());
        QVERIFY2(listeners.isEmpty(), qPrintable(listeners.join(u'\n')));
        QCOMPARE(namespaceState(core->pid()), before);
    }

    // With rule use on, the core starts with the rule sets wherever the
    // user keeps them: in the data folder that a HOME gives which is not the
    // password database's home (the test's, not root's /root; nobody's is
    // /nonexistent), in a data folder outside the home, in a data folder
    // reached through a link. The core process, non-dumpable, reads each
    // file once into a copy and names the copy to the core, whose file watch
    // sees nothing of the user's folder: a root-only net setting linked in
    // place of a rule set after the start is never opened, with the
    // capabilities or without.
    void runsWithRuleSetsWhereverItsUserKeepsThem_data()
    {
        // Below the test's folder; empty: none, the one HOME gives.
        QTest::addColumn<QString>("dataHome");
        QTest::addColumn<QString>("linkedTo"); // where dataHome's link points, if it is one
        QTest::newRow("HOME is not the password database's home") << QString() << QString();
        QTest::newRow("the data folder outside the home") << u"elsewhere/data"_s << QString();
        QTest::newRow("the data folder a link to another disk")
            << u"home/.local/linked"_s << u"disk/share"_s;
    }
    void runsWithRuleSetsWhereverItsUserKeepsThem()
    {
        QFETCH(QString, dataHome);
        QFETCH(QString, linkedTo);
        const bool fromHome = dataHome.isEmpty();
        const QString data = fromHome ? m_home + u"/.local/share"_s : m_dir.filePath(dataHome);
        QVERIFY(QDir().mkpath(QFileInfo(data).absolutePath()));
        if (!linkedTo.isEmpty()) {
            QVERIFY(QDir().mkpath(m_dir.filePath(linkedTo)));
            QVERIFY(QFile::link(m_dir.filePath(linkedTo), data));
        }
        if (fromHome) {
            for (const uid_t user : {::getuid(), uid_t(kNobody)}) {
                if (const passwd *entry = ::getpwuid(user))
                    QVERIFY2(m_home != QFile::decodeName(entry->pw_dir), entry->pw_dir);
            }
        }
        // The builder publishes the rule sets in the data folder: the one
        // named, or the one its HOME gives.
        const QByteArray savedHome = qgetenv("HOME");
        const QByteArray savedDataHome = qgetenv("XDG_DATA_HOME");
        if (fromHome) {
            qputenv("HOME", QFile::encodeName(m_home));
            qunsetenv("XDG_DATA_HOME");
        } else {
            qputenv("XDG_DATA_HOME", QFile::encodeName(data));
        }
        const QJsonObject config = builtConfig(false, true);
        qputenv("HOME", savedHome);
        qputenv("XDG_DATA_HOME", savedDataHome);
        const QStringList paths = ruleSetPaths(config);
        QCOMPARE(paths.size(), 4);
        QVERIFY2(paths.first().startsWith(data + u'/'), qPrintable(paths.first()));
        QVERIFY(giveTreeToNobody(linkedTo.isEmpty() ? data : m_dir.filePath(linkedTo)));

        const auto core = startCapableCore();
        QVERIFY(core->isValid());
        const QJsonObject started = core->request(startRequest(compact(config)));
        const QString output = core->outputLines().join(u'\n');
        QVERIFY2(started.value(u"result"_s) == QString(),
            qPrintable(QString::fromUtf8(compact(started)) + u"\n"_s + output));
        const auto [code, text] = settledStatus(*core);
        QVERIFY2(code == 2,
            qPrintable(u"%1 %2\n%3"_s.arg(code).arg(text, core->outputLines().join(u'\n'))));

        // Nobody may dump or trace it: its entries in /proc are root's.
        QCOMPARE(QFileInfo(u"/proc/%1/status"_s.arg(core->pid())).ownerId(), 0u);
        QCOMPARE(processSets(core->pid()).value(u"CapEff"_s) & kNetAdmin, kNetAdmin);
        // The copies are open, the files are not, and no watch is on them
        // or their folder.
        const QStringList files = filesOpen(core->pid());
        QCOMPARE(files.filter(u"/memfd:"_s).size(), 4);
        const QString rules = QFileInfo(paths.first()).absolutePath();
        QVERIFY2(files.filter(QFileInfo(rules).canonicalFilePath()).isEmpty()
                && files.filter(rules).isEmpty(),
            qPrintable(files.join(u'\n')));
        const QList<quint64> watched = watchedInodes(core->pid());
        struct stat folder {};
        QCOMPARE(::stat(QFile::encodeName(rules).constData(), &folder), 0);
        QVERIFY2(!watched.contains(quint64(folder.st_ino)), "the core watches the rule-set folder");

        // A root-only setting of the core's namespace linked in place of a
        // rule set, and the folder changed besides: the core still runs and
        // reads nothing (a read would fail and say so).
        const QString swapped = rules + u"/swapped.srs"_s;
        QVERIFY(QFile::link(u"/proc/sys/net/ipv4/tcp_fastopen_key"_s, swapped));
        QCOMPARE(std::rename(QFile::encodeName(swapped).constData(),
                     QFile::encodeName(paths.last()).constData()),
            0);
        QFile touched(rules + u"/geosite-cn.srs"_s);
        QVERIFY(touched.open(QIODevice::Append));
        touched.write("x");
        touched.close();
        QCOMPARE(core->request({{u"op"_s, u"status"_s}}).value(u"code"_s).toInt(-9), 2);
        QVERIFY(!watchedInodes(core->pid()).contains(quint64(folder.st_ino)));
        QVERIFY2(filesOpen(core->pid()).filter(u"tcp_fastopen_key"_s).isEmpty(),
            qPrintable(filesOpen(core->pid()).join(u'\n')));
        const QStringList lines = core->outputLines().filter(u"rule-set"_s);
        QVERIFY2(lines.isEmpty(), qPrintable(lines.join(u'\n')));
    }

    // No configuration it accepts listens below port 1024, so it keeps only
    // CAP_NET_ADMIN, and says so. Where the administrator raised the first
    // port anyone may bind to 2000, a listener on 1500 fails.
    void keepsNoCapabilityToListenBelowItsUsersPorts()
    {
        const auto core = startCapableCore();
        QVERIFY(core->isValid());
        const QJsonObject capabilities = core->request({{u"op"_s, u"capabilities"_s}});
        QCOMPARE(capabilities.value(u"netAdmin"_s).toBool(), true);
        QCOMPARE(capabilities.value(u"netBindService"_s).toBool(true), false);
        constexpr quint64 bindService = quint64(1) << 10;
        const CapabilitySets sets = processSets(core->pid());
        QVERIFY2(!(capabilitySet(sets, "CapPrm") & bindService), qPrintable(text(sets)));

        QCOMPARE(runInNamespaceOf(core->pid(),
                     u"echo 2000 > /proc/sys/net/ipv4/ip_unprivileged_port_start"_s),
            0);
        const QJsonObject onPort1500 =
            withMember(m_localProxy, {u"inbounds"_s, u"listen_port"_s}, 1500);
        const QJsonObject started = core->request(startRequest(compact(onPort1500)));
        QString failure = started.value(u"result"_s).toString();
        if (failure.isEmpty())
            failure = settledStatus(*core).second;
        QVERIFY2(failure.contains(u"permission denied"_s), qPrintable(failure));
    }
};

QTEST_GUILESS_MAIN(TestCapableCore)
#include "tst_capablecore.moc"
