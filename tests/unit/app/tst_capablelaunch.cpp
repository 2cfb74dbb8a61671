// Where the network capabilities go when an ordinary user starts the
// launcher that carries them: to the core process only, and only in a folder
// that only root can change, never to a program the user could have put
// there; never to the window process, whatever the user's environment, Qt
// options or desktop settings say; and nothing the user chose reaches either
// process while the launcher holds them.
#include "buildConfig.h"
#include "clientProcess.h"
#include "clientTree.h"
#include "coreProcess/coreLaunch.h"
#include "platform/capableInstall.h"
#include "processState.h"
#include "singleInstance.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace Qt::Literals::StringLiterals;
using namespace ProcessState;

namespace {

constexpr unsigned kNobody = 65534;
const QStringList kDropToNobody = {u"--reuid=65534"_s, u"--regid=65534"_s, u"--clear-groups"_s};
// What a parent that holds the capabilities hands down as ambient ones: the
// launcher then holds them without being in secure-execution mode.
const QStringList kAmbientCapabilities = {u"--inh-caps=+net_admin,+net_bind_service"_s,
    u"--ambient-caps=+net_admin,+net_bind_service"_s};
const QString kCapabilities = u"cap_net_admin,cap_net_bind_service+ep"_s;
const QString kClient = u"korvanta-client"_s;
const QString kCore = u"korvanta-core"_s;

// The capability sets one report line gives, by name ("CapEff", ...).
CapabilitySets parseReport(const QString &line)
{
    CapabilitySets sets;
    for (const QString &field : line.split(u' ', Qt::SkipEmptyParts)) {
        const qsizetype equals = field.indexOf(u'=');
        if (equals > 0)
            sets.insert(field.left(equals), field.mid(equals + 1).toULongLong(nullptr, 16));
    }
    return sets;
}

bool setMode(const QString &path, mode_t mode)
{
    return ::chmod(QFile::encodeName(path).constData(), mode) == 0;
}

bool giveToNobody(const QString &path)
{
    return ::lchown(QFile::encodeName(path).constData(), kNobody, kNobody) == 0;
}

bool copyProgram(const QString &from, const QString &to)
{
    return QFile::copy(from, to) && setMode(to, 0755);
}

QString toolPath(const QString &name)
{
    return QStandardPaths::findExecutable(
        name, {u"/usr/sbin"_s, u"/sbin"_s, u"/usr/bin"_s, u"/bin"_s});
}

// Root, setcap, setpriv and unshare, or the reason to skip.
QString missingForCapabilities()
{
    if (::geteuid() != 0)
        return u"needs root to set file capabilities on throw-away copies and to start another user"_s;
    for (const QString &tool : {u"setcap"_s, u"setpriv"_s, u"unshare"_s}) {
        if (toolPath(tool).isEmpty())
            return tool + u" is not installed"_s;
    }
    return {};
}

// What one probe said: its capabilities, its environment ("NAME=value"),
// its arguments after the program name and the descriptors it was started
// with ("<n> <target>").
struct ProbeReport {
    bool seen = false;
    CapabilitySets sets;
    QStringList environment;
    QStringList arguments;
    QStringList descriptors;

    // The numbers of the descriptors it was started with, in order.
    QList<int> descriptorNumbers() const
    {
        QList<int> numbers;
        for (const QString &descriptor : descriptors)
            numbers << descriptor.section(u' ', 0, 0).toInt();
        std::sort(numbers.begin(), numbers.end());
        return numbers;
    }
    // What descriptor `n` names ("socket:[...]"); empty when it had none.
    QString descriptorTarget(int n) const
    {
        for (const QString &descriptor : descriptors) {
            if (descriptor.section(u' ', 0, 0).toInt() == n)
                return descriptor.section(u' ', 1);
        }
        return {};
    }

    QStringList variableNames() const
    {
        QStringList names;
        for (const QString &entry : environment)
            names << entry.section(u'=', 0, 0);
        return names;
    }
};

ProbeReport reportOf(const QString &output, const QString &who)
{
    ProbeReport report;
    for (const QString &line : output.split(u'\n')) {
        if (!line.startsWith(who + u' '))
            continue;
        const QString rest = line.mid(who.size() + 1);
        if (rest.startsWith(u"env "_s)) {
            report.environment << rest.mid(4);
        } else if (rest.startsWith(u"arg "_s)) {
            report.arguments << rest.mid(4);
        } else if (rest.startsWith(u"fd "_s)) {
            report.descriptors << rest.mid(3);
        } else {
            report.seen = true;
            report.sets = parseReport(rest);
        }
    }
    report.environment.sort();
    return report;
}

struct Run {
    QString output;
    QString errors;
};

// `program` with `arguments`, as nobody (with `setprivOptions` besides),
// with exactly `environment`.
Run runAsNobody(const QString &program, const QStringList &arguments,
    const QProcessEnvironment &environment, const QStringList &setprivOptions = {})
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(toolPath(u"setpriv"_s),
        kDropToNobody + setprivOptions + QStringList {program} + arguments);
    process.waitForFinished(60000);
    return {QString::fromUtf8(process.readAllStandardOutput()),
        QString::fromUtf8(process.readAllStandardError())};
}

// A folder in the temporary folder with the launcher (with its capabilities
// unless `withoutSetcap`) and the probe as client and as core process, all
// root's: what an install looks like to the launcher's check.
struct ProbeInstall {
    QTemporaryDir base;
    QString app;
    QString user;
    QString launcher;

    QString prepare(bool withoutSetcap = false)
    {
        if (!base.isValid() || !setMode(base.path(), 0755))
            return u"no temporary folder"_s;
        app = base.filePath(u"app"_s);
        user = base.filePath(u"user"_s);
        if (!QDir().mkdir(app) || !setMode(app, 0755) || !QDir().mkdir(user)
            || !setMode(user, 0755) || !giveToNobody(user))
            return u"cannot make the folders"_s;
        launcher = app + u"/korvanta"_s;
        const QString probe = QStringLiteral(KORVANTA_CAPABILITY_PROBE);
        // The probe stands in for singbox.so too: only the file is checked.
        if (!copyProgram(QStringLiteral(KORVANTA_CLIENT_EXECUTABLE), launcher)
            || !copyProgram(probe, app + u'/' + kClient) || !copyProgram(probe, app + u'/' + kCore)
            || !copyProgram(probe, app + u"/singbox.so"_s))
            return u"cannot copy the programs"_s;
        if (!withoutSetcap && QProcess::execute(toolPath(u"setcap"_s), {kCapabilities, launcher}) != 0)
            return u"setcap failed"_s;
        return {};
    }
};

// What may be wrong with a copy of the client, one change each.
enum class Change {
    None,
    FolderOpenToOthers,
    FolderOpenToGroup,
    FolderStickyAndOpen,
    FolderOwnedByUser,
    FolderAboveOpenToOthers,
    FolderAboveStickyAndOpen,
    ClientOwnedByUser,
    ClientOpenToOthers,
    ClientIsLink,
    CoreOwnedByUser,
    CoreOpenToGroup,
    CoreIsLink,
    CoreLibraryOwnedByUser,
    CoreLibraryOpenToGroup,
    LauncherOpenToGroup,
    LauncherStartedThroughLink,
    LauncherHardLinkedIntoUserFolder,
};

} // namespace

Q_DECLARE_METATYPE(Change)

class TestCapableLaunch : public QObject {
    Q_OBJECT

private slots:
    // What this test was started with beyond the standard three (CTest's
    // log, say) is not its to hand on: the programs it starts, and what
    // they start, show only what each adds.
    void initTestCase()
    {
        const QDir descriptors(u"/proc/self/fd"_s);
        for (const QString &entry :
            descriptors.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
            const int fd = entry.toInt();
            const int flags = fd > 2 ? ::fcntl(fd, F_GETFD) : -1;
            if (flags >= 0)
                ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
        }
    }

    // The launcher with its capabilities, started by nobody, in a copy with
    // one thing wrong. The client and the core process are probes that say
    // what they were started with: the core only in an install that only
    // root can change, and there with the capabilities on the fixed
    // environment; the client never with any capability.
    void capabilitiesGoOnlyToTheCoreProcessOfARootOnlyInstall_data()
    {
        QTest::addColumn<Change>("change");
        QTest::addColumn<bool>("passed");

        QTest::newRow("installed") << Change::None << true;
        QTest::newRow("installed, started through a link elsewhere")
            << Change::LauncherStartedThroughLink << true;
        QTest::newRow("installed below a sticky folder open to all (as /tmp)")
            << Change::FolderAboveStickyAndOpen << true;
        QTest::newRow("folder owned by the user") << Change::FolderOwnedByUser << false;
        QTest::newRow("folder open to others") << Change::FolderOpenToOthers << false;
        QTest::newRow("folder open to its group") << Change::FolderOpenToGroup << false;
        QTest::newRow("folder sticky but open to all (a library can be added)")
            << Change::FolderStickyAndOpen << false;
        QTest::newRow("a folder above open to others") << Change::FolderAboveOpenToOthers << false;
        QTest::newRow("client owned by the user") << Change::ClientOwnedByUser << false;
        QTest::newRow("client open to others") << Change::ClientOpenToOthers << false;
        QTest::newRow("client is a link") << Change::ClientIsLink << false;
        QTest::newRow("core program owned by the user") << Change::CoreOwnedByUser << false;
        QTest::newRow("core program open to its group") << Change::CoreOpenToGroup << false;
        QTest::newRow("core program is a link") << Change::CoreIsLink << false;
        QTest::newRow("singbox.so owned by the user") << Change::CoreLibraryOwnedByUser << false;
        QTest::newRow("singbox.so open to its group") << Change::CoreLibraryOpenToGroup << false;
        QTest::newRow("launcher open to its group") << Change::LauncherOpenToGroup << false;
        QTest::newRow("launcher hard-linked into the user's folder")
            << Change::LauncherHardLinkedIntoUserFolder << false;
    }
    void capabilitiesGoOnlyToTheCoreProcessOfARootOnlyInstall()
    {
        QFETCH(Change, change);
        QFETCH(bool, passed);
        const QString missing = missingForCapabilities();
        if (!missing.isEmpty())
            QSKIP(qPrintable(missing));

        ProbeInstall install;
        const QString problem = install.prepare();
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        const QString &app = install.app;
        const QString &user = install.user;
        const QString client = app + u'/' + kClient;
        const QString core = app + u'/' + kCore;
        const QString library = app + u"/singbox.so"_s;

        QString started = install.launcher;
        switch (change) {
        case Change::None:
            break;
        case Change::FolderOpenToOthers:
            QVERIFY(setMode(app, 0757));
            break;
        case Change::FolderOpenToGroup:
            QVERIFY(setMode(app, 0775));
            break;
        case Change::FolderStickyAndOpen:
            QVERIFY(setMode(app, 01777));
            break;
        case Change::FolderOwnedByUser:
            QVERIFY(giveToNobody(app));
            break;
        case Change::FolderAboveOpenToOthers:
            QVERIFY(setMode(install.base.path(), 0777));
            break;
        case Change::FolderAboveStickyAndOpen:
            QVERIFY(setMode(install.base.path(), 01777));
            break;
        case Change::ClientOwnedByUser:
            QVERIFY(giveToNobody(client));
            break;
        case Change::ClientOpenToOthers:
            QVERIFY(setMode(client, 0757));
            break;
        case Change::ClientIsLink:
            QVERIFY(QFile::rename(client, install.base.filePath(u"client"_s)));
            QVERIFY(QFile::link(install.base.filePath(u"client"_s), client));
            break;
        case Change::CoreOwnedByUser:
            QVERIFY(giveToNobody(core));
            break;
        case Change::CoreOpenToGroup:
            QVERIFY(setMode(core, 0775));
            break;
        case Change::CoreIsLink:
            QVERIFY(QFile::rename(core, install.base.filePath(u"core"_s)));
            QVERIFY(QFile::link(install.base.filePath(u"core"_s), core));
            break;
        case Change::CoreLibraryOwnedByUser:
            QVERIFY(giveToNobody(library));
            break;
        case Change::CoreLibraryOpenToGroup:
            QVERIFY(setMode(library, 0775));
            break;
        case Change::LauncherOpenToGroup:
            QVERIFY(setMode(install.launcher, 0775));
            break;
        case Change::LauncherStartedThroughLink:
            started = user + u"/korvanta"_s;
            QVERIFY(QFile::link(install.launcher, started));
            break;
        case Change::LauncherHardLinkedIntoUserFolder:
            // What the user finds beside the launcher there is the user's.
            started = user + u"/korvanta"_s;
            QCOMPARE(::link(QFile::encodeName(install.launcher).constData(),
                         QFile::encodeName(started).constData()),
                0);
            for (const QString &name : {kClient, kCore, u"singbox.so"_s}) {
                QVERIFY(copyProgram(QStringLiteral(KORVANTA_CAPABILITY_PROBE), user + u'/' + name));
                QVERIFY(giveToNobody(user + u'/' + name));
            }
            break;
        }

        // A session's environment with what a test build's seams, the loader
        // and the Go runtime would read: none of it reaches the core process.
        QProcessEnvironment environment;
        environment.insert(u"PATH"_s, u"/usr/bin:/bin"_s);
        environment.insert(u"HOME"_s, user);
        environment.insert(u"XDG_DATA_HOME"_s, user + u"/data"_s);
        environment.insert(u"LANG"_s, u"C.UTF-8"_s);
        environment.insert(u"LD_LIBRARY_PATH"_s, user);
        environment.insert(u"GODEBUG"_s, u"inittrace=1"_s);
        environment.insert(u"KORVANTA_TEST_ROOT_QML_URL"_s, u"file://"_s + user + u"/Main.qml"_s);

        const Run run = runAsNobody(started, {}, environment);
        const ProbeReport clientReport = reportOf(run.output, kClient);
        const ProbeReport coreReport = reportOf(run.output, kCore);
        const QString seen = u"client: %1\ncore: %2\nlauncher said: %3"_s.arg(
            text(clientReport.sets), text(coreReport.sets), run.errors);
        QVERIFY2(clientReport.seen, qPrintable(u"no report; output: "_s + run.output + seen));
        QVERIFY2(holdsNone(clientReport.sets), qPrintable(seen));
        const QStringList socketArguments =
            clientReport.arguments.filter(QLatin1String(CoreLaunch::kClientSocketOption));
        // What each was started with: the standard three, and the client its
        // socket to the core, the core its socket and the window's process
        // descriptor; nothing the launcher opened (the files it checked).
        QList<int> clientDescriptors {0, 1, 2};
        if (passed) {
            QVERIFY2(coreReport.seen, qPrintable(seen));
            for (const char *set : {"CapPrm", "CapEff", "CapAmb"})
                QVERIFY2(capabilitySet(coreReport.sets, set) & kNetAdmin, qPrintable(seen));
            QCOMPARE(coreReport.environment, fixedCoreEnvironment(environment));
            QCOMPARE(socketArguments.size(), 1);
            QCOMPARE(coreReport.descriptorNumbers(), (QList<int> {0, 1, 2, 3, 4}));
            QVERIFY2(coreReport.descriptorTarget(3).startsWith(u"socket:"_s),
                qPrintable(coreReport.descriptors.join(u'\n')));
            QCOMPARE(coreReport.descriptorTarget(4), u"anon_inode:[pidfd]"_s);
            clientDescriptors << socketArguments.first()
                                     .mid(qsizetype(std::strlen(CoreLaunch::kClientSocketOption)))
                                     .toInt();
            std::sort(clientDescriptors.begin(), clientDescriptors.end());
        } else {
            QVERIFY2(!coreReport.seen, qPrintable(seen));
            QVERIFY(socketArguments.isEmpty());
            QVERIFY2(run.errors.contains(u"without the network capabilities"_s), qPrintable(seen));
        }
        QVERIFY2(clientReport.descriptorNumbers() == clientDescriptors,
            qPrintable(clientReport.descriptors.join(u'\n')));
    }

    // Whenever the launcher holds capabilities, from its file (secure
    // execution) or from a parent that handed them down as ambient ones
    // (no secure execution), it hands on only the session's environment and
    // the client's own options, and its own socket to the core in place of
    // any the user named. The user's BROWSER, which opens links where
    // xdg-open is missing, reaches the window, which holds nothing, and
    // never the core process.
    void launcherHoldingCapabilitiesCutsWhatItHandsOn_data()
    {
        QTest::addColumn<bool>("fileCapabilities");
        QTest::newRow("file capabilities") << true;
        QTest::newRow("ambient capabilities from its parent") << false;
    }
    void launcherHoldingCapabilitiesCutsWhatItHandsOn()
    {
        QFETCH(bool, fileCapabilities);
        const QString missing = missingForCapabilities();
        if (!missing.isEmpty())
            QSKIP(qPrintable(missing));
        ProbeInstall install;
        const QString problem = install.prepare(!fileCapabilities);
        QVERIFY2(problem.isEmpty(), qPrintable(problem));

        QProcessEnvironment environment;
        const QStringList session = {u"PATH"_s, u"HOME"_s, u"LANG"_s, u"DISPLAY"_s};
        for (const QString &name : session)
            environment.insert(name, u"/kept"_s);
        const QStringList offered = {u"QT_PLUGIN_PATH"_s, u"QML2_IMPORT_PATH"_s,
            u"LD_LIBRARY_PATH"_s, u"GTK_MODULES"_s, u"QT_QPA_PLATFORMTHEME"_s,
            u"KORVANTA_APPTEST_UNRELATED"_s};
        for (const QString &name : offered)
            environment.insert(name, install.user);
        const QString browser = install.user + u"/browser --new-window"_s;
        environment.insert(u"BROWSER"_s, browser);
        const QStringList arguments = {u"-platform"_s, u"vnc:port=89"_s, u"-platformpluginpath"_s,
            install.user, u"--tun-enabled"_s, u"--core-socket=7"_s, u"-qmljsdebugger=port:3768"_s};

        const Run run = runAsNobody(install.launcher, arguments, environment,
            fileCapabilities ? QStringList() : kAmbientCapabilities);
        const ProbeReport clientReport = reportOf(run.output, kClient);
        const ProbeReport coreReport = reportOf(run.output, kCore);
        const QString seen = u"output: %1\nlauncher said: %2"_s.arg(run.output, run.errors);
        QVERIFY2(clientReport.seen && coreReport.seen, qPrintable(seen));
        QVERIFY2(holdsNone(clientReport.sets), qPrintable(seen));
        QVERIFY2(capabilitySet(coreReport.sets, "CapEff") & kNetAdmin, qPrintable(seen));

        QStringList names = clientReport.variableNames();
        names.sort();
        QStringList expected = session + QStringList {u"BROWSER"_s};
        expected.sort();
        QCOMPARE(names, expected);
        QVERIFY2(clientReport.environment.contains(u"BROWSER="_s + browser),
            qPrintable(clientReport.environment.join(u'\n')));
        QVERIFY2(!coreReport.variableNames().contains(u"BROWSER"_s),
            qPrintable(coreReport.environment.join(u'\n')));
        QCOMPARE(coreReport.environment, fixedCoreEnvironment(environment));
        QCOMPARE(clientReport.arguments.size(), 2);
        QCOMPARE(clientReport.arguments.first(), u"--tun-enabled"_s);
        QVERIFY2(clientReport.arguments.last().startsWith(QLatin1String(CoreLaunch::kClientSocketOption))
                && clientReport.arguments.last() != u"--core-socket=7"_s,
            qPrintable(clientReport.arguments.join(u' ')));
    }

    // The layout an install makes, into a prefix that root owns: the four
    // files in one folder, the link on PATH, the desktop entry and its icon.
    // Started through the link by nobody in a network namespace of its own,
    // with what the user can put in the way of a Qt platform option, a
    // platform variable with options or a GTK desktop with a planted module
    // and theme: the window process holds no capability in any thread and
    // listens on no port below 1024; the core process holds them, loads no
    // library of the desktop, runs on the fixed environment, has no file
    // open and watches the window through its process descriptor.
    void installedWindowProcessHoldsNothing_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QStringList>("variables");
        QTest::addColumn<bool>("plantGtkSettings");

        QTest::newRow("as installed") << QStringList() << QStringList() << false;
        QTest::newRow("Qt platform option")
            << QStringList {u"-platform"_s, u"vnc:port=89"_s} << QStringList() << false;
        QTest::newRow("QT_QPA_PLATFORM with options")
            << QStringList() << QStringList {u"QT_QPA_PLATFORM=vnc:port=89"_s} << false;
        QTest::newRow("GTK desktop with a planted module and theme")
            << QStringList()
            << QStringList {u"XDG_CURRENT_DESKTOP=GNOME"_s, u"QT_QPA_PLATFORMTHEME=gtk3"_s,
                   u"GTK_MODULES=korvantamarker"_s}
            << true;
    }
    void installedWindowProcessHoldsNothing()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QStringList, variables);
        QFETCH(bool, plantGtkSettings);
        const QString missing = missingForCapabilities();
        if (!missing.isEmpty())
            QSKIP(qPrintable(missing));

        QTemporaryDir prefix;
        QVERIFY(prefix.isValid());
        QString errors;
        const QString folder = installClientTree(prefix.path(), &errors);
        QVERIFY2(!folder.isEmpty(), qPrintable(errors));
        const QString launcher = folder + u"/korvanta"_s;
        const QString link = prefix.filePath(u"bin/korvanta"_s);
        QCOMPARE(QFileInfo(link).symLinkTarget(), launcher);
        QFile entry(prefix.filePath(u"share/applications/korvanta.desktop"_s));
        QVERIFY(entry.open(QIODevice::ReadOnly));
        const QByteArray entryText = entry.readAll();
        QVERIFY(entryText.contains("\nExec=korvanta\n") && entryText.contains("\nIcon=korvanta\n"));
        QVERIFY(
            QFileInfo(prefix.filePath(u"share/icons/hicolor/scalable/apps/korvanta.svg"_s)).size()
            > 0);
        QVERIFY(QFileInfo::exists(folder + u'/' + kCore));
        const CapableInstall::Check check =
            CapableInstall::checkFolder(QFile::encodeName(folder).toStdString(), "korvanta");
        QVERIFY2(check.problem.empty(), check.problem.c_str());
        QCOMPARE(QProcess::execute(toolPath(u"setcap"_s), {kCapabilities, launcher}), 0);

        // Declared before the run, which ends the client: removed after it.
        QTemporaryDir home;
        QVERIFY(setMode(home.path(), 0777));
        if (plantGtkSettings) {
            const QString gtk = home.filePath(u"gtk-3.0"_s);
            QVERIFY(QDir().mkpath(gtk) && setMode(gtk, 0777));
            QFile settings(gtk + u"/settings.ini"_s);
            QVERIFY(settings.open(QIODevice::WriteOnly));
            settings.write("[Settings]\ngtk-modules=korvantamarker\ngtk-theme-name=Korvanta\n");
        }
        ClientRun run(u"ExitOnShow.qml"_s);
        QVERIFY(run.copyRootDocumentTo(home.path()));
        for (const char *name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"})
            run.environment().insert(QLatin1String(name), home.path());
        for (const QString &variable : std::as_const(variables))
            run.environment().insert(variable.section(u'=', 0, 0), variable.section(u'=', 1));
        const QString server = u"/tmp/"_s + run.baseName(kNobody);
        const auto removeNobodysFiles = qScopeGuard([server] {
            for (const char *suffix : {"-startup", "-owner", ""})
                QFile::remove(server + QLatin1String(suffix));
        });
        // unshare and setpriv execute the next program in place: the
        // process started is the launcher, and then the client.
        QProcess *client = run.start(arguments, link,
            QStringList {toolPath(u"unshare"_s), u"--net"_s, toolPath(u"setpriv"_s)}
                + kDropToNobody);
        // Listening, the client is past its start-up: Qt's threads and the
        // core connection exist.
        QTRY_VERIFY_WITH_TIMEOUT(
            QFile::exists(server) || client->state() == QProcess::NotRunning, 60000);
        QCOMPARE(client->state(), QProcess::Running);
        QCOMPARE(QFile::symLinkTarget(u"/proc/%1/exe"_s.arg(client->processId())),
            folder + u'/' + kClient);

        // The server listens a moment before the log's capture threads
        // start: look at every thread once there are more than one.
        QStringList threads;
        QStringList holding;
        QTRY_VERIFY2_WITH_TIMEOUT(
            (threads.clear(), holding = threadsHoldingCapabilities(client->processId(), &threads),
                threads.size() > 1),
            qPrintable(threads.join(u'\n')), 30000);
        QVERIFY2(holding.isEmpty(), qPrintable(holding.join(u'\n')));
        const QStringList listeners = privilegedListeners(client->processId());
        QVERIFY2(listeners.isEmpty(), qPrintable(listeners.join(u'\n')));

        const QList<qint64> cores = processesOf(folder + u'/' + kCore);
        QCOMPARE(cores.size(), 1);
        const qint64 core = cores.first();
        const CapabilitySets coreSets = processSets(core);
        QVERIFY2(capabilitySet(coreSets, "CapEff") & kNetAdmin, qPrintable(text(coreSets)));
        QVERIFY(maps(core, u"/singbox.so"_s));
        const QStringList desktop = desktopLibrariesMapped(core);
        QVERIFY2(desktop.isEmpty(), qPrintable(desktop.join(u' ')));
        QCOMPARE(environmentOf(core), fixedCoreEnvironment(run.environment()));
        // Nothing the launcher opened reaches it (the program it started
        // from, say): no file or folder is open there, and descriptor 4 is
        // the window's process descriptor.
        const QStringList files = filesOpen(core);
        QVERIFY2(files.isEmpty(), qPrintable(files.join(u'\n')));
        QCOMPARE(processDescriptorTarget(core, 4), client->processId());
        // Neither hands a descriptor beyond the standard three to a program
        // it starts: the core process its socket and the window's process
        // descriptor, the client its socket to the core.
        const QStringList coreInheritable = inheritableDescriptors(core);
        QVERIFY2(coreInheritable.isEmpty(), qPrintable(coreInheritable.join(u'\n')));
        const QStringList clientInheritable = inheritableDescriptors(client->processId());
        QVERIFY2(clientInheritable.isEmpty(), qPrintable(clientInheritable.join(u'\n')));

        client->terminate();
        QVERIFY(ClientRun::waitForExit(client, 30000));
        // Its core process ends with it.
        QTRY_VERIFY_WITH_TIMEOUT(processesOf(folder + u'/' + kCore).isEmpty(), 10000);
    }

    // Started with a capability all the same (set on its own file, or
    // handed down as an ambient one), the window process empties every set
    // before any of its threads exists.
    void clientStartedWithCapabilitiesDropsThem_data()
    {
        QTest::addColumn<bool>("fileCapabilities");
        QTest::newRow("capabilities set on the client's own file") << true;
        QTest::newRow("ambient capabilities from its parent") << false;
    }
    void clientStartedWithCapabilitiesDropsThem()
    {
        QFETCH(bool, fileCapabilities);
        const QString missing = missingForCapabilities();
        if (!missing.isEmpty())
            QSKIP(qPrintable(missing));
        QTemporaryDir directory;
        QVERIFY(!copyClientTree(QStringLiteral(KORVANTA_CLIENT_EXECUTABLE), directory.path())
                     .isEmpty());
        const QString client = directory.filePath(kClient);
        if (fileCapabilities)
            QCOMPARE(QProcess::execute(toolPath(u"setcap"_s), {kCapabilities, client}), 0);

        QTemporaryDir home;
        QVERIFY(setMode(home.path(), 0777));
        ClientRun run(u"ExitOnShow.qml"_s);
        QVERIFY(run.copyRootDocumentTo(home.path()));
        for (const char *name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"})
            run.environment().insert(QLatin1String(name), home.path());
        const QString server = u"/tmp/"_s + run.baseName(kNobody);
        const auto removeNobodysFiles = qScopeGuard([server] {
            for (const char *suffix : {"-startup", "-owner", ""})
                QFile::remove(server + QLatin1String(suffix));
        });
        QProcess *process = run.start({}, client,
            QStringList {toolPath(u"setpriv"_s)} + kDropToNobody
                + (fileCapabilities ? QStringList() : kAmbientCapabilities));
        QTRY_VERIFY_WITH_TIMEOUT(
            QFile::exists(server) || process->state() == QProcess::NotRunning, 60000);
        QCOMPARE(process->state(), QProcess::Running);
        // The server listens a moment before the log's capture threads
        // start: look at every thread once there are more than one.
        QStringList threads;
        QStringList holding;
        QTRY_VERIFY2_WITH_TIMEOUT(
            (threads.clear(), holding = threadsHoldingCapabilities(process->processId(), &threads),
                threads.size() > 1),
            qPrintable(threads.join(u'\n')), 30000);
        QVERIFY2(holding.isEmpty(), qPrintable(holding.join(u'\n')));
        process->terminate();
        QVERIFY(ClientRun::waitForExit(process, 30000));
    }

    // A build with the test seams lets the environment choose what the
    // client trusts: `cmake --install` refuses it and installs nothing.
    void installRefusesATestBuild()
    {
        if (!BuildConfig::testSeamsEnabled())
            QSKIP("a release build: it may be installed");
        QTemporaryDir prefix;
        QVERIFY(prefix.isValid());
        QProcess install;
        install.setProcessChannelMode(QProcess::MergedChannels);
        install.start(QStringLiteral(KORVANTA_CMAKE_COMMAND),
            {u"--install"_s, QStringLiteral(KORVANTA_BUILD_DIR), u"--prefix"_s, prefix.path()});
        QVERIFY(install.waitForFinished(120000));
        const QString output = QString::fromLocal8Bit(install.readAll());
        QVERIFY2(install.exitCode() != 0, qPrintable(output));
        QVERIFY2(output.contains(u"test seams"_s), qPrintable(output));
        QVERIFY2(QDir(prefix.path()).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
            qPrintable(QDir(prefix.path()).entryList().join(u' ')));
    }
};

QTEST_GUILESS_MAIN(TestCapableLaunch)
#include "tst_capablelaunch.moc"
