// Where the network capabilities go when an ordinary user starts the
// launcher that carries them: on to the client only in a folder that only
// root can change, never to a client or singbox.so that the user could have
// put there, and in the client never into a set that a program it starts
// would inherit, in any of its threads.
#include "clientProcess.h"
#include "platform/capableInstall.h"
#include "singleInstance.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;

namespace {

constexpr unsigned kNobody = 65534;
const QStringList kDropToNobody = {u"--reuid=65534"_s, u"--regid=65534"_s, u"--clear-groups"_s};
constexpr quint64 kNetAdmin = quint64(1) << 12;
const QString kCapabilities = u"cap_net_admin,cap_net_bind_service+ep"_s;

// The capability sets one report line or status file gives, by name
// ("CapEff", ...); a set that is missing reads as all bits.
using CapabilitySets = QHash<QString, quint64>;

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

CapabilitySets parseStatus(const QByteArray &status)
{
    CapabilitySets sets;
    for (const QByteArray &line : status.split('\n')) {
        if (line.startsWith("Cap"))
            sets.insert(QString::fromLatin1(line.left(line.indexOf(':'))),
                line.mid(line.indexOf(':') + 1).trimmed().toULongLong(nullptr, 16));
    }
    return sets;
}

quint64 capabilitySet(const CapabilitySets &sets, const char *name)
{
    return sets.value(QLatin1String(name), ~quint64(0));
}

QString text(const CapabilitySets &sets)
{
    QStringList parts;
    for (const char *name : {"CapInh", "CapPrm", "CapEff", "CapAmb"})
        parts << u"%1=%2"_s.arg(QLatin1String(name)).arg(capabilitySet(sets, name), 0, 16);
    return parts.join(u' ');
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

// Root, setcap and setpriv, or the reason to skip.
QString missingForCapabilities()
{
    if (::geteuid() != 0)
        return u"needs root to set file capabilities on throw-away copies and to start another user"_s;
    for (const QString &tool : {u"setcap"_s, u"setpriv"_s}) {
        if (toolPath(tool).isEmpty())
            return tool + u" is not installed"_s;
    }
    return {};
}

struct Run {
    QString output;
    QString errors;
};

Run runAsNobody(const QString &program)
{
    QProcess process;
    process.start(toolPath(u"setpriv"_s), kDropToNobody + QStringList {program});
    process.waitForFinished(60000);
    return {QString::fromUtf8(process.readAllStandardOutput()),
        QString::fromUtf8(process.readAllStandardError())};
}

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
    LauncherOpenToGroup,
    LauncherStartedThroughLink,
    LauncherHardLinkedIntoUserFolder,
};

} // namespace

Q_DECLARE_METATYPE(Change)

class TestCapableLaunch : public QObject {
    Q_OBJECT

private slots:
    // The launcher with its capabilities, started by nobody, in a copy with
    // one thing wrong. The client is a probe that says what it was started
    // with, or the real client with a planted singbox.so whose constructor
    // says what the client holds when a library's code first runs.
    void capabilitiesGoOnlyWhereOnlyRootCanChangeTheFiles_data()
    {
        QTest::addColumn<Change>("change");
        QTest::addColumn<bool>("realClient");
        QTest::addColumn<bool>("passed");

        QTest::newRow("installed") << Change::None << false << true;
        QTest::newRow("installed, started through a link elsewhere")
            << Change::LauncherStartedThroughLink << false << true;
        QTest::newRow("installed below a sticky folder open to all (as /tmp)")
            << Change::FolderAboveStickyAndOpen << false << true;
        QTest::newRow("folder owned by the user") << Change::FolderOwnedByUser << false << false;
        QTest::newRow("folder open to others") << Change::FolderOpenToOthers << false << false;
        QTest::newRow("folder open to its group") << Change::FolderOpenToGroup << false << false;
        QTest::newRow("folder sticky but open to all (a library can be added)")
            << Change::FolderStickyAndOpen << false << false;
        QTest::newRow("a folder above open to others")
            << Change::FolderAboveOpenToOthers << false << false;
        QTest::newRow("client owned by the user") << Change::ClientOwnedByUser << false << false;
        QTest::newRow("client open to others") << Change::ClientOpenToOthers << false << false;
        QTest::newRow("client is a link") << Change::ClientIsLink << false << false;
        QTest::newRow("singbox.so owned by the user") << Change::CoreOwnedByUser << false << false;
        QTest::newRow("launcher open to its group")
            << Change::LauncherOpenToGroup << false << false;
        QTest::newRow("launcher hard-linked into the user's folder")
            << Change::LauncherHardLinkedIntoUserFolder << false << false;

        QTest::newRow("real client, installed") << Change::None << true << true;
        QTest::newRow("real client, folder owned by the user")
            << Change::FolderOwnedByUser << true << false;
        QTest::newRow("real client, singbox.so open to its group")
            << Change::CoreOpenToGroup << true << false;
    }
    void capabilitiesGoOnlyWhereOnlyRootCanChangeTheFiles()
    {
        QFETCH(Change, change);
        QFETCH(bool, realClient);
        QFETCH(bool, passed);
        const QString missing = missingForCapabilities();
        if (!missing.isEmpty())
            QSKIP(qPrintable(missing));

        // base/app holds the copy; base/user is the user's own folder.
        QTemporaryDir base;
        QVERIFY(base.isValid());
        QVERIFY(setMode(base.path(), 0755));
        const QString app = base.filePath(u"app"_s);
        const QString user = base.filePath(u"user"_s);
        QVERIFY(QDir().mkdir(app) && setMode(app, 0755));
        QVERIFY(QDir().mkdir(user) && setMode(user, 0755) && giveToNobody(user));
        const QString launcher = app + u"/korvanta"_s;
        const QString client = app + u"/korvanta-client"_s;
        const QString core = app + u"/singbox.so"_s;
        QVERIFY(copyProgram(QStringLiteral(KORVANTA_CLIENT_EXECUTABLE), launcher));
        QVERIFY(copyProgram(realClient ? QStringLiteral(KORVANTA_REAL_CLIENT)
                                       : QStringLiteral(KORVANTA_CAPABILITY_PROBE),
            client));
        QVERIFY(copyProgram(QStringLiteral(KORVANTA_PLANTED_CORE), core));
        QCOMPARE(QProcess::execute(toolPath(u"setcap"_s), {kCapabilities, launcher}), 0);

        QString started = launcher;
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
            QVERIFY(setMode(base.path(), 0777));
            break;
        case Change::FolderAboveStickyAndOpen:
            QVERIFY(setMode(base.path(), 01777));
            break;
        case Change::ClientOwnedByUser:
            QVERIFY(giveToNobody(client));
            break;
        case Change::ClientOpenToOthers:
            QVERIFY(setMode(client, 0757));
            break;
        case Change::ClientIsLink:
            QVERIFY(QFile::rename(client, base.filePath(u"probe"_s)));
            QVERIFY(QFile::link(base.filePath(u"probe"_s), client));
            break;
        case Change::CoreOwnedByUser:
            QVERIFY(giveToNobody(core));
            break;
        case Change::CoreOpenToGroup:
            QVERIFY(setMode(core, 0775));
            break;
        case Change::LauncherOpenToGroup:
            QVERIFY(setMode(launcher, 0775));
            break;
        case Change::LauncherStartedThroughLink:
            started = user + u"/korvanta"_s;
            QVERIFY(QFile::link(launcher, started));
            break;
        case Change::LauncherHardLinkedIntoUserFolder:
            // What the user finds beside the launcher there is the user's.
            started = user + u"/korvanta"_s;
            QCOMPARE(::link(QFile::encodeName(launcher).constData(),
                         QFile::encodeName(started).constData()),
                0);
            QVERIFY(copyProgram(
                QStringLiteral(KORVANTA_CAPABILITY_PROBE), user + u"/korvanta-client"_s));
            QVERIFY(giveToNobody(user + u"/korvanta-client"_s));
            break;
        }

        const Run run = runAsNobody(started);
        const QString reporter = realClient ? u"core "_s : u"client "_s;
        QString line;
        for (const QString &candidate : run.output.split(u'\n')) {
            if (candidate.startsWith(reporter))
                line = candidate;
        }
        QVERIFY2(!line.isEmpty(),
            qPrintable(u"no report; output: %1\nerrors: %2"_s.arg(run.output, run.errors)));
        const CapabilitySets sets = parseReport(line.mid(reporter.size()));
        const QString seen = text(sets) + u"\nlauncher said: "_s + run.errors;
        if (passed) {
            QVERIFY2((capabilitySet(sets, "CapEff") & kNetAdmin)
                    && (capabilitySet(sets, "CapPrm") & kNetAdmin),
                qPrintable(seen));
        } else {
            QVERIFY2(capabilitySet(sets, "CapPrm") == 0 && capabilitySet(sets, "CapEff") == 0
                    && capabilitySet(sets, "CapAmb") == 0 && capabilitySet(sets, "CapInh") == 0,
                qPrintable(seen));
            QVERIFY2(run.errors.contains(u"without the network capabilities"_s), qPrintable(seen));
        }
        // The real client has emptied both sets before any library's code runs.
        if (realClient)
            QVERIFY2(capabilitySet(sets, "CapAmb") == 0 && capabilitySet(sets, "CapInh") == 0,
                qPrintable(seen));
    }

    // The layout `cmake --install` makes, into a prefix that root owns:
    // the three files in one folder, the link on PATH, the desktop entry and
    // its icon. Started through the link by nobody, the real client holds the
    // capabilities, and no thread of it (the proxy core's Go runtime starts
    // its own before main) holds them in a set that a program it starts
    // would inherit.
    void installedClientKeepsItsCapabilitiesInEveryThread()
    {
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
        const CapableInstall::Check check =
            CapableInstall::checkFolder(QFile::encodeName(folder).toStdString(), "korvanta");
        QVERIFY2(check.problem.empty(), check.problem.c_str());
        QCOMPARE(QProcess::execute(toolPath(u"setcap"_s), {kCapabilities, launcher}), 0);

        // Declared before the run, which ends the client: removed after it.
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
        QProcess *client =
            run.start({}, link, QStringList {toolPath(u"setpriv"_s)} + kDropToNobody);
        // Listening, the client is past its start-up: the core's threads
        // and Qt's own exist.
        QTRY_VERIFY_WITH_TIMEOUT(
            QFile::exists(server) || client->state() == QProcess::NotRunning, 60000);
        // Still running: it started and was not ended by a refused start.
        QCOMPARE(client->state(), QProcess::Running);

        QStringList threads;
        QDirIterator tasks(
            u"/proc/%1/task"_s.arg(client->processId()), QDir::Dirs | QDir::NoDotAndDotDot);
        while (tasks.hasNext()) {
            const QString task = tasks.next();
            QFile status(task + u"/status"_s);
            if (!status.open(QIODevice::ReadOnly))
                continue; // a thread that ended meanwhile
            const CapabilitySets sets = parseStatus(status.readAll());
            threads << QFileInfo(task).fileName() + u": "_s + text(sets);
            QVERIFY2(capabilitySet(sets, "CapEff") & kNetAdmin, qPrintable(threads.last()));
            QVERIFY2(capabilitySet(sets, "CapAmb") == 0 && capabilitySet(sets, "CapInh") == 0,
                qPrintable(threads.last()));
        }
        QVERIFY2(threads.size() > 1, qPrintable(threads.join(u'\n')));
        client->terminate();
        QVERIFY(ClientRun::waitForExit(client, 30000));
    }
};

QTEST_GUILESS_MAIN(TestCapableLaunch)
#include "tst_capablelaunch.moc"
