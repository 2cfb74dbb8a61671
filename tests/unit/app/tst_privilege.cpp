#include "clientProcess.h"
#include "pauseMeter.h"
#include "standInTool.h"
#include "platform/privilege_linux.h"
#include "singleInstance.h"
#include "startupWiring.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <optional>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

// The test executable doubles as the elevated successor that
// restartForCapabilities starts: this variable names the file where it
// records its arguments and the outcome of its side of the hand-off.
constexpr auto kSuccessorRecord = "KORVANTA_APPTEST_SUCCESSOR_RECORD";
// "silent": the successor never connects.
constexpr auto kSuccessorMode = "KORVANTA_APPTEST_SUCCESSOR_MODE";
// The fake tools append one line per run to this file.
constexpr auto kToolRecord = "KORVANTA_APPTEST_TOOL_RECORD";

int runAsSuccessor(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    QString endpoint;
    for (const QString &argument : arguments) {
        if (argument.startsWith(QLatin1String(SingleInstance::kHandoffArgument)))
            endpoint = argument.mid(qstrlen(SingleInstance::kHandoffArgument));
    }
    bool accepted = false;
    if (qEnvironmentVariable(kSuccessorMode) != QLatin1String("silent"))
        accepted = SingleInstance::receiveElevationHandoff(endpoint, 5000, 5000);
    // Where standard output leads, before this process opens any file.
    const QString output = QFileInfo(QStringLiteral("/proc/self/fd/1")).exists()
        ? QFileInfo(QStringLiteral("/proc/self/fd/1")).symLinkTarget()
        : QStringLiteral("closed");
    QFile record(qEnvironmentVariable(kSuccessorRecord));
    if (record.open(QIODevice::WriteOnly)) {
        record.write(arguments.mid(1).join(u'\n').toUtf8());
        record.write(accepted ? "\naccepted" : "\nrefused");
        record.write("\nstdout=" + output.toUtf8());
    }
    return 0;
}

// One fake tool: records its name, arguments and SUDO_ASKPASS, keeps what a
// password run writes to it, complains on stderr and ends with the code in
// "<name>.exit" (0 without one), after the seconds in "<name>.delay" (as sudo
// takes about two over a wrong password). A "pkexec" made with
// `runsCommand` runs the command it was given, as the real one does after
// authentication.
void writeTool(const QString &directory, const QString &name, bool runsCommand = false)
{
    QByteArray script =
        "rec=\"$KORVANTA_APPTEST_TOOL_RECORD\"\n"
        "printf '%s' \"$(basename \"$0\")\" >> \"$rec\"\n"
        "for a in \"$@\"; do printf ' %s' \"$a\" >> \"$rec\"; done\n"
        "[ -n \"$SUDO_ASKPASS\" ] && printf ' SUDO_ASKPASS=%s' \"$SUDO_ASKPASS\" >> \"$rec\"\n"
        "printf '\\n' >> \"$rec\"\n"
        "[ \"$1\" = \"-kS\" ] && cat > \"$rec.stdin\"\n"
        "[ -e \"$0.delay\" ] && sleep \"$(cat \"$0.delay\")\"\n";
    if (runsCommand)
        script += "exec \"$@\"\n";
    script += "echo \"$(basename \"$0\") said no\" >&2\n"
              "exit \"$(cat \"$0.exit\" 2>/dev/null || echo 0)\"\n";
    QVERIFY(writeStandInTool(directory, name, script));
}

// "<name>.<setting>" beside the tool, which reads it at every run.
void setToolSetting(const QString &directory, const QString &name, const char *setting, int value)
{
    QFile file(directory + u'/' + name + u'.' + QLatin1String(setting));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(QByteArray::number(value));
}

void setExitCode(const QString &directory, const QString &name, int code)
{
    setToolSetting(directory, name, "exit", code);
}

void setDelay(const QString &directory, const QString &name, int seconds)
{
    setToolSetting(directory, name, "delay", seconds);
}

QStringList readLines(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
}

} // namespace

Q_DECLARE_METATYPE(QList<int>)
Q_DECLARE_METATYPE(Privilege::Refusal)

class TestPrivilege : public QObject {
    Q_OBJECT

private slots:
    void init()
    {
        m_tools = std::make_unique<QTemporaryDir>();
        QVERIFY(m_tools->isValid());
        m_record = m_tools->filePath(QStringLiteral("record"));
        qputenv("KORVANTA_TEST_TRUSTED_TOOL_DIRS", m_tools->path().toUtf8());
        qputenv(kToolRecord, m_record.toUtf8());
        qunsetenv(kSuccessorMode);
        qApp->setProperty("singleInstanceServerName", QVariant());
        qApp->setProperty("elevationHandoffPending", QVariant());
    }

    void cleanup()
    {
        qunsetenv("KORVANTA_TEST_TRUSTED_TOOL_DIRS");
        m_tools.reset();
    }

    void capabilityFromStatus_data()
    {
        QTest::addColumn<QByteArray>("status");
        QTest::addColumn<bool>("granted");
        const QByteArray before =
            "Name:\tkorvanta\nCapInh:\t0000000000000000\nCapPrm:\t0000000000003000\n";
        QTest::newRow("net admin") << before + "CapEff:\t0000000000001000\n" << true;
        QTest::newRow("full set") << before + "CapEff:\t000001ffffffffff\n" << true;
        QTest::newRow("bind service only") << before + "CapEff:\t0000000000000400\n" << false;
        QTest::newRow("none") << before + "CapEff:\t0000000000000000\n" << false;
        QTest::newRow("not hexadecimal") << before + "CapEff:\tnot-a-mask\n" << false;
        QTest::newRow("empty value") << before + "CapEff:\n" << false;
        QTest::newRow("no CapEff line") << before << false;
        QTest::newRow("first CapEff line decides")
            << before + "CapEff:\t0000000000000000\nCapEff:\t0000000000001000\n"
            << false;
        QTest::newRow("CapEff only inside another line")
            << QByteArray("Note: CapEff:\t1000\n") << false;
    }
    void capabilityFromStatus()
    {
        QFETCH(QByteArray, status);
        QFETCH(bool, granted);
        QCOMPARE(Privilege::statusGrantsNetworkAdmin(status), granted);
    }

    void rootHasTheCapability()
    {
        if (::geteuid() != 0)
            QSKIP("Only meaningful as root");
        QVERIFY(Privilege::hasNetworkCapabilities());
    }

    void toolsComeOnlyFromTrustedDirectories()
    {
        QTemporaryDir onPath;
        writeTool(onPath.path(), QStringLiteral("pkexec"));
        writeTool(onPath.path(), QStringLiteral("sudo"));
        const QByteArray oldPath = qgetenv("PATH");
        qputenv("PATH", onPath.path().toUtf8() + ':' + oldPath);
        const bool canElevate = Privilege::canElevate();
        qputenv("PATH", oldPath);
        QVERIFY(!canElevate);

        writeTool(m_tools->path(), QStringLiteral("sudo"));
        QVERIFY(Privilege::canElevate());
        QVERIFY(Privilege::findAskpassHelper().isEmpty());
        writeTool(m_tools->path(), QStringLiteral("ssh-askpass"));
        writeTool(m_tools->path(), QStringLiteral("lxqt-openssh-askpass"));
        QCOMPARE(Privilege::findAskpassHelper(),
            m_tools->filePath(QStringLiteral("lxqt-openssh-askpass")));
    }

    // What a system offers for raising privileges, by the tools installed:
    // with neither pkexec nor sudo there is no way at all, and a typed
    // password needs sudo and setcap both; the window asks for one only when
    // nothing is missing.
    void waysToRaise_data()
    {
        QTest::addColumn<QStringList>("tools");
        QTest::addColumn<bool>("canElevate");
        QTest::addColumn<QString>("missingPasswordTool");
        QTest::newRow("neither pkexec nor sudo")
            << QStringList {QStringLiteral("setcap"), QStringLiteral("ssh-askpass")} << false
            << QStringLiteral("sudo");
        QTest::newRow("no tool at all") << QStringList {} << false << QStringLiteral("sudo");
        QTest::newRow("pkexec only: no password can be typed")
            << QStringList {QStringLiteral("pkexec"), QStringLiteral("setcap")} << true
            << QStringLiteral("sudo");
        QTest::newRow("sudo without setcap") << QStringList {QStringLiteral("sudo")} << true
                                             << QStringLiteral("setcap");
        QTest::newRow("sudo and setcap")
            << QStringList {QStringLiteral("sudo"), QStringLiteral("setcap")} << true << QString();
    }
    void waysToRaise()
    {
        QFETCH(QStringList, tools);
        QFETCH(bool, canElevate);
        QFETCH(QString, missingPasswordTool);
        // Tools on the search path do not count: only the trusted folders do.
        QTemporaryDir onPath;
        for (const QString &tool : {QStringLiteral("pkexec"), QStringLiteral("sudo"),
                 QStringLiteral("setcap")})
            writeTool(onPath.path(), tool);
        const QByteArray oldPath = qgetenv("PATH");
        qputenv("PATH", onPath.path().toUtf8() + ':' + oldPath);
        for (const QString &tool : std::as_const(tools))
            writeTool(m_tools->path(), tool);

        const bool elevates = Privilege::canElevate();
        const QString missing = Privilege::missingPasswordTool();
        qputenv("PATH", oldPath);
        QCOMPARE(elevates, canElevate);
        QCOMPARE(missing, missingPasswordTool);
    }

    void setcapChain_data()
    {
        QTest::addColumn<QStringList>("tools");
        QTest::addColumn<QStringList>("failing");
        QTest::addColumn<QStringList>("expectedRuns");
        QTest::addColumn<bool>("granted");

        const QStringList all = {QStringLiteral("setcap"), QStringLiteral("pkexec"),
            QStringLiteral("sudo"), QStringLiteral("ssh-askpass")};
        const QString setcap = QStringLiteral("@/setcap ") + QLatin1String(Privilege::kCapabilities)
            + QStringLiteral(" /opt/korvanta/korvanta");
        const QString pkexec = QStringLiteral("pkexec ") + setcap;
        const QString askpass =
            QStringLiteral("sudo -A ") + setcap + QStringLiteral(" SUDO_ASKPASS=@/ssh-askpass");
        const QString terminal = QStringLiteral("sudo ") + setcap;

        QTest::newRow("pkexec succeeds") << all << QStringList {} << QStringList {pkexec} << true;
        QTest::newRow("pkexec dismissed (126), sudo with askpass")
            << all << QStringList {QStringLiteral("pkexec")} << QStringList {pkexec, askpass}
            << true;
        QTest::newRow("everything fails")
            << all << QStringList {QStringLiteral("pkexec"), QStringLiteral("sudo")}
            << QStringList {pkexec, askpass, terminal} << false;
        QTest::newRow("sudo only: straight to the terminal")
            << QStringList {QStringLiteral("setcap"), QStringLiteral("sudo")} << QStringList {}
            << QStringList {terminal} << true;
        QTest::newRow("pkexec fails, no sudo")
            << QStringList {QStringLiteral("setcap"), QStringLiteral("pkexec")}
            << QStringList {QStringLiteral("pkexec")} << QStringList {pkexec} << false;
        QTest::newRow("no setcap: nothing runs")
            << QStringList {QStringLiteral("pkexec"), QStringLiteral("sudo")} << QStringList {}
            << QStringList {} << false;
    }
    void setcapChain()
    {
        QFETCH(QStringList, tools);
        QFETCH(QStringList, failing);
        QFETCH(QStringList, expectedRuns);
        QFETCH(bool, granted);
        for (const QString &tool : std::as_const(tools))
            writeTool(m_tools->path(), tool);
        for (const QString &tool : std::as_const(failing))
            setExitCode(m_tools->path(), tool, 126);

        QCOMPARE(Privilege::runSetcapElevated(QStringLiteral("/opt/korvanta/korvanta")), granted);
        expectedRuns.replaceInStrings(QStringLiteral("@"), m_tools->path());
        QCOMPARE(readLines(m_record), expectedRuns);
    }

    void realSetcapOnACopy()
    {
        if (::geteuid() != 0)
            QSKIP("Setting file capabilities needs root");
        const QString realSetcap = QStandardPaths::findExecutable(
            QStringLiteral("setcap"), {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin")});
        const QString getcap = QStandardPaths::findExecutable(
            QStringLiteral("getcap"), {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin")});
        if (realSetcap.isEmpty() || getcap.isEmpty())
            QSKIP("setcap and getcap (libcap2-bin) are not installed");
        writeTool(m_tools->path(), QStringLiteral("pkexec"), true);
        QVERIFY(QFile::link(realSetcap, m_tools->filePath(QStringLiteral("setcap"))));
        const QString copy = m_tools->filePath(QStringLiteral("client-copy"));
        QVERIFY(QFile::copy(QStringLiteral("/bin/true"), copy));

        QVERIFY(Privilege::runSetcapElevated(copy));
        QProcess query;
        query.start(getcap, {copy});
        QVERIFY(query.waitForFinished());
        const QString caps = QString::fromUtf8(query.readAllStandardOutput());
        QVERIFY2(caps.contains(QStringLiteral("cap_net_bind_service,cap_net_admin=ep")),
            qPrintable(caps));
    }

    void typedPassword_data()
    {
        QTest::addColumn<QString>("password");
        QTest::addColumn<int>("sudoExit");
        QTest::newRow("wrong password") << QStringLiteral(u"pässwörd 1") << 1;
        QTest::newRow("empty password still ends the line") << QString() << 1;
        QTest::newRow("accepted, but nothing to hand off to") << QStringLiteral("secret") << 0;
    }
    void typedPassword()
    {
        QFETCH(QString, password);
        QFETCH(int, sudoExit);
        writeTool(m_tools->path(), QStringLiteral("sudo"));
        writeTool(m_tools->path(), QStringLiteral("setcap"));
        setExitCode(m_tools->path(), QStringLiteral("sudo"), sudoExit);

        // Without a single-instance server there is no hand-off, so even an
        // accepted password ends in false.
        QVERIFY(!Privilege::requestElevationWithPassword(password, QStringLiteral("reason")));
        QCOMPARE(readLines(m_record),
            QStringList {QStringLiteral("sudo -kS %1/setcap %2 %3")
                             .arg(m_tools->path(), QLatin1String(Privilege::kCapabilities),
                                 Privilege::capableExecutablePath())});
        QFile input(m_record + QStringLiteral(".stdin"));
        QVERIFY(input.open(QIODevice::ReadOnly));
        QCOMPARE(input.readAll(), password.toUtf8() + '\n');
    }

    // sudo takes its time over a wrong password (about two seconds, and up
    // to 30 s by design): meanwhile the window goes on drawing and
    // answering, its event loop never standing still for longer than a
    // window may.
    void passwordCheckKeepsTheEventLoopRunning()
    {
        writeTool(m_tools->path(), QStringLiteral("sudo"));
        writeTool(m_tools->path(), QStringLiteral("setcap"));
        setExitCode(m_tools->path(), QStringLiteral("sudo"), 1);
        setDelay(m_tools->path(), QStringLiteral("sudo"), 2);

        PauseMeter meter;
        meter.start();
        const bool granted =
            Privilege::requestElevationWithPassword(QStringLiteral("wrong"), QString());
        const qint64 longestPause = meter.stop();
        QVERIFY(!granted);
        QCOMPARE(readLines(m_record).size(), 1);
        qInfo("longest pause of the event loop during a wrong password: %lld ms", longestPause);
        QVERIFY2(longestPause <= kLongestEventLoopPauseMs,
            qPrintable(QStringLiteral("the event loop stood still for %1 ms while sudo checked a "
                                      "password; at most %2 ms are allowed")
                           .arg(longestPause)
                           .arg(kLongestEventLoopPauseMs)));
    }

    // While one request waits for sudo, the window may ask again (a second
    // Submit, another way to connect): every request is refused at once,
    // and only the first password reaches sudo.
    void oneRequestAtATime()
    {
        writeTool(m_tools->path(), QStringLiteral("sudo"));
        writeTool(m_tools->path(), QStringLiteral("setcap"));
        writeTool(m_tools->path(), QStringLiteral("pkexec"));
        setExitCode(m_tools->path(), QStringLiteral("sudo"), 1);
        setDelay(m_tools->path(), QStringLiteral("sudo"), 1);

        std::optional<bool> second;
        std::optional<bool> chain;
        // Ends with the test, whether the first request waits for it or not.
        QTimer meanwhile;
        meanwhile.setSingleShot(true);
        QObject::connect(&meanwhile, &QTimer::timeout, [&] {
            second = Privilege::requestElevationWithPassword(QStringLiteral("second"), QString());
            chain = Privilege::runSetcapElevated(QStringLiteral("/opt/korvanta/korvanta"));
        });
        meanwhile.start(100);
        QVERIFY(!Privilege::requestElevationWithPassword(QStringLiteral("first"), QString()));
        QCOMPARE(second, std::optional<bool>(false));
        QCOMPARE(chain, std::optional<bool>(false));
        QCOMPARE(readLines(m_record).size(), 1);
        QFile input(m_record + QStringLiteral(".stdin"));
        QVERIFY(input.open(QIODevice::ReadOnly));
        QCOMPARE(input.readAll(), QByteArray("first\n"));
    }

    void typedPasswordNeedsBothTools_data()
    {
        QTest::addColumn<QString>("present");
        QTest::addColumn<Privilege::Refusal>("refusal");
        QTest::newRow("no sudo") << QStringLiteral("setcap") << Privilege::Refusal::SudoMissing;
        QTest::newRow("no setcap") << QStringLiteral("sudo") << Privilege::Refusal::SetcapMissing;
    }
    void typedPasswordNeedsBothTools()
    {
        QFETCH(QString, present);
        QFETCH(Privilege::Refusal, refusal);
        writeTool(m_tools->path(), present);
        Privilege::Refusal said = Privilege::Refusal::None;
        QVERIFY(!Privilege::requestElevationWithPassword(QStringLiteral("x"), QString(), &said));
        QCOMPARE(said, refusal);
        QVERIFY(readLines(m_record).isEmpty());
    }

    // What sudo says on its standard error (where -S also puts its prompt)
    // when the password may be right but the account may not run setcap,
    // in the wordings of sudo 1.9 (Debian 12) and of older ones; against
    // what it says of a wrong password or anything else. Its translations
    // say the same in other words, which is why it runs in the C locale.
    void sudoRefusesAccount_data()
    {
        QTest::addColumn<QString>("standardError");
        QTest::addColumn<bool>("refused");
        const QString prompt = QStringLiteral("[sudo] password for ann: ");
        QTest::newRow("not in the sudoers file")
            << prompt + QStringLiteral("ann is not in the sudoers file.\n") << true;
        QTest::newRow("not in the sudoers file, older sudo")
            << prompt
                + QStringLiteral("ann is not in the sudoers file.  This incident will be reported.\n")
            << true;
        QTest::newRow("not on this host")
            << prompt + QStringLiteral("ann is not allowed to run sudo on desk.\n") << true;
        QTest::newRow("not this command")
            << prompt
                + QStringLiteral("Sorry, user ann is not allowed to execute '/usr/sbin/setcap "
                                 "cap_net_admin,cap_net_bind_service=+ep "
                                 "/usr/local/lib/korvanta/korvanta' as root on desk.\n")
            << true;
        QTest::newRow("wrong password")
            << prompt
                + QStringLiteral("Sorry, try again.\n[sudo] password for ann: \nsudo: no password "
                                 "was provided\nsudo: 1 incorrect password attempt\n")
            << false;
        QTest::newRow("account locked")
            << QStringLiteral("sudo: account validation failure, is your account locked?\n")
            << false;
        QTest::newRow("translated") << QStringLiteral(u"[sudo] ann 的密碼：ann 不在 sudoers 檔案中。\n")
                                    << false;
        QTest::newRow("nothing said") << QString() << false;
    }
    void sudoRefusesAccount()
    {
        QFETCH(QString, standardError);
        QFETCH(bool, refused);
        QCOMPARE(Privilege::sudoRefusesAccount(standardError), refused);
    }

    // The right password of an account that sudo will not serve: no other
    // password can help, and the request says so, whatever the user's own
    // language (the stand-in answers as sudo does, translated unless it
    // runs in the C locale).
    void typedPasswordOfAnAccountSudoRefuses_data()
    {
        QTest::addColumn<QByteArray>("message");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<Privilege::Refusal>("refusal");
        QTest::newRow("not in the sudoers file")
            << QByteArray("$(id -un) is not in the sudoers file.") << 1
            << Privilege::Refusal::AccountNotPermitted;
        QTest::newRow("not allowed to run setcap")
            << QByteArray("Sorry, user $(id -un) is not allowed to execute '$*' as root on desk.")
            << 1 << Privilege::Refusal::AccountNotPermitted;
        QTest::newRow("wrong password")
            << QByteArray("Sorry, try again.\nsudo: 1 incorrect password attempt") << 1
            << Privilege::Refusal::None;
    }
    void typedPasswordOfAnAccountSudoRefuses()
    {
        QFETCH(QByteArray, message);
        QFETCH(int, exitCode);
        QFETCH(Privilege::Refusal, refusal);
        QVERIFY(writeStandInTool(m_tools->path(), QStringLiteral("sudo"),
            "cat > /dev/null\n"
            "if [ \"$LC_ALL\" = C ] && [ -z \"${LANGUAGE+set}\" ]; then\n"
            "    printf '[sudo] password for %s: ' \"$(id -un)\" >&2\n"
            "    echo \"" + message + "\" >&2\n"
            "else\n"
            "    printf '[sudo] %s 的密码：%s 不是 sudoers 文件。\\n' \"$(id -un)\" \"$(id -un)\" >&2\n"
            "fi\n"
            "exit " + QByteArray::number(exitCode) + "\n"));
        writeTool(m_tools->path(), QStringLiteral("setcap"));
        const QByteArray language = qgetenv("LANGUAGE");
        const QByteArray lang = qgetenv("LANG");
        qputenv("LANGUAGE", "zh_CN:zh");
        qputenv("LANG", "zh_CN.UTF-8");
        const auto restore = qScopeGuard([&] {
            for (const auto &[name, value] : {std::pair {"LANGUAGE", language}, {"LANG", lang}}) {
                if (value.isNull())
                    qunsetenv(name);
                else
                    qputenv(name, value);
            }
        });

        Privilege::Refusal said = Privilege::Refusal::None;
        QVERIFY(!Privilege::requestElevationWithPassword(QStringLiteral("right"), QString(), &said));
        QCOMPARE(said, refusal);
    }

    // A sudo that outlasts its limit (made short here; 30 s in the client)
    // is killed: the request fails, nothing of it is left running, and the
    // next request is free to run.
    void sudoPastItsLimitIsKilled()
    {
        // It notes its process and would end by itself, noting that, long
        // after the limit.
        QVERIFY(writeStandInTool(m_tools->path(), QStringLiteral("sudo"),
            "echo $$ > \"$0.pid\"\ncat > /dev/null\nsleep 10\n: > \"$0.ended\"\n"));
        writeTool(m_tools->path(), QStringLiteral("setcap"));
        const QString standIn = m_tools->filePath(QStringLiteral("sudo"));

        Privilege::Refusal said = Privilege::Refusal::None;
        QVERIFY(!Privilege::requestElevationWithPassword(QStringLiteral("pw"), QString(), &said,
            {Privilege::kPasswordSudoStartMs, 300}));
        QCOMPARE(said, Privilege::Refusal::None);
        QVERIFY2(!QFile::exists(standIn + QStringLiteral(".ended")),
            "sudo ran past its limit to its own end");
        QFile pid(standIn + QStringLiteral(".pid"));
        QVERIFY(pid.open(QIODevice::ReadOnly));
        QVERIFY2(::kill(pid_t(pid.readAll().trimmed().toLongLong()), 0) != 0 && errno == ESRCH,
            "sudo outlived the request");

        writeTool(m_tools->path(), QStringLiteral("sudo"));
        setExitCode(m_tools->path(), QStringLiteral("sudo"), 1);
        QVERIFY(!Privilege::requestElevationWithPassword(QStringLiteral("again"), QString()));
        QCOMPARE(readLines(m_record).size(), 1);
    }

    void successorArguments_data()
    {
        QTest::addColumn<QStringList>("own");
        QTest::addColumn<QStringList>("expected");
        const QString endpoint = QStringLiteral("/tmp/x-handoff-1");
        const QString handoff = QStringLiteral("--elevation-handoff=") + endpoint;
        QTest::newRow("plain") << QStringList {QStringLiteral("/opt/k")}
                               << QStringList {QStringLiteral("--tun-enabled"), handoff};
        QTest::newRow("own tun and hand-off arguments are not repeated")
            << QStringList {QStringLiteral("/opt/k"), QStringLiteral("-a"),
                   QStringLiteral("--tun-enabled"), QStringLiteral("--elevation-handoff=/tmp/old"),
                   QStringLiteral("b"), QStringLiteral("--tun-enabled")}
            << QStringList {QStringLiteral("-a"), QStringLiteral("b"),
                   QStringLiteral("--tun-enabled"), handoff};
        QTest::newRow("the socket to this process's core is not handed on")
            << QStringList {QStringLiteral("/opt/k"), QStringLiteral("--core-socket=5"),
                   QStringLiteral("-a")}
            << QStringList {QStringLiteral("-a"), QStringLiteral("--tun-enabled"), handoff};
        QTest::newRow("similar arguments stay") << QStringList {QStringLiteral("/opt/k"),
            QStringLiteral("--tun-enabled=1"), QStringLiteral("--Elevation-handoff=x")}
                                                << QStringList {QStringLiteral("--tun-enabled=1"),
                                                       QStringLiteral("--Elevation-handoff=x"),
                                                       QStringLiteral("--tun-enabled"), handoff};
    }
    void successorArguments()
    {
        QFETCH(QStringList, own);
        QFETCH(QStringList, expected);
        QCOMPARE(Privilege::successorArguments(own, QStringLiteral("/tmp/x-handoff-1")), expected);
    }

    void restartWithoutServerRefuses()
    {
        QVERIFY(!Privilege::restartForCapabilities());
        QVERIFY(!qApp->property("elevationHandoffPending").toBool());
    }

    // The elevated restart with the real client as the successor: the
    // launcher beside this test (a link to the built one) starts a new
    // client, which takes the hand-off and becomes the primary instance. A
    // successful hand-off leaves it marked as pending while this instance
    // winds down; when that quit is called off (the connection could not be
    // stopped) the instance keeps running, and must be able to hand off again
    // instead of refusing for the rest of its life.
    void handoffAcknowledgedThenCalledOff()
    {
        QVERIFY(QFileInfo(Privilege::capableExecutablePath()).isExecutable());
        ClientRun run;
        for (const QString &name : run.environment().keys())
            qputenv(name.toLocal8Bit().constData(), run.environment().value(name).toLocal8Bit());
        qApp->setProperty("singleInstanceServerName", run.path());

        const auto restartAndShow = [&run] {
            // As in the client, whose descriptors 1 and 2 feed the log capture
            // and are not inherited.
            const int outputFlags = ::fcntl(1, F_GETFD);
            ::fcntl(1, F_SETFD, outputFlags | FD_CLOEXEC);
            const bool restarted = Privilege::restartForCapabilities();
            ::fcntl(1, F_SETFD, outputFlags);
            QVERIFY(restarted);
            QVERIFY(qApp->property("elevationHandoffPending").toBool());
            // The successor becomes the primary instance; asked to show its
            // window, the stand-in root document ends it.
            QVERIFY(run.waitForPrimary());
            QCOMPARE(run.probe(), SingleInstance::ProbeResult::Reached);
            QTRY_VERIFY_WITH_TIMEOUT(!run.lockHeld(QStringLiteral("-owner")), 20000);
        };
        restartAndShow();

        // While the hand-off is pending a second one is refused at once.
        QVERIFY(!Privilege::restartForCapabilities());
        QVERIFY(qApp->property("elevationHandoffPending").toBool());

        StartupWiring::handleApplicationExitBlocked(nullptr);
        QVERIFY(!qApp->property("elevationHandoffPending").toBool());
        restartAndShow();
    }

    // What the successor is given: its arguments, and the null device where
    // this process's output goes to the log capture.
    void successorArgumentsAndStreams()
    {
        const QString successorRecord = m_tools->filePath(QStringLiteral("successor"));
        qputenv(kSuccessorRecord, successorRecord.toUtf8());
        const QString serverName = QStringLiteral("/tmp/korvanta-apptest-%1").arg(::getpid());
        qApp->setProperty("singleInstanceServerName", serverName);

        const int outputFlags = ::fcntl(1, F_GETFD);
        ::fcntl(1, F_SETFD, outputFlags | FD_CLOEXEC);
        const bool restarted =
            Privilege::restartForCapabilities(QCoreApplication::applicationFilePath());
        ::fcntl(1, F_SETFD, outputFlags);
        QVERIFY(restarted);
        QTRY_COMPARE(readLines(successorRecord).size(), 4);
        const QStringList successor = readLines(successorRecord);
        QCOMPARE(successor.at(0), QStringLiteral("--tun-enabled"));
        QVERIFY(successor.at(1).startsWith(
            QStringLiteral("--elevation-handoff=") + serverName + QStringLiteral("-handoff-")));
        QCOMPARE(successor.at(2), QStringLiteral("accepted"));
        // The successor starts with the null device there, not a free slot
        // that its first opened file would take.
        QCOMPARE(successor.at(3), QStringLiteral("stdout=/dev/null"));
        StartupWiring::handleApplicationExitBlocked(nullptr);
    }

    void silentSuccessorIsNotAHandoff()
    {
        const QString successorRecord = m_tools->filePath(QStringLiteral("successor"));
        qputenv(kSuccessorRecord, successorRecord.toUtf8());
        qputenv(kSuccessorMode, "silent");
        qApp->setProperty(
            "singleInstanceServerName", QStringLiteral("/tmp/korvanta-apptest-%1").arg(::getpid()));

        QVERIFY(!Privilege::restartForCapabilities(QCoreApplication::applicationFilePath()));
        QVERIFY(!qApp->property("elevationHandoffPending").toBool());
        QTRY_COMPARE(readLines(successorRecord).value(2), QStringLiteral("refused"));
    }

private:
    std::unique_ptr<QTemporaryDir> m_tools;
    QString m_record;
};

int main(int argc, char *argv[])
{
    for (int i = 1; i < argc; ++i) {
        if (QByteArray(argv[i]).startsWith(SingleInstance::kHandoffArgument))
            return runAsSuccessor(argc, argv);
    }
    QApplication app(argc, argv);
    TestPrivilege test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_privilege.moc"
