/*
 * Runs the --configure-system-dns helper as a separate process against a shell-script nmcli and
 * DNS servers of the test, and checks how the client's monitorHelper logs the helper's end. Before
 * each row, init gives a fresh temporary directory. setUpNetworkManager writes the script and its
 * state files, the row then prepares the lock path and the probe's answer, and runHelper starts
 * the process. Each row then checks the exit code, the script's call log and its state files, with
 * checks chosen by exit code. environment() passes the server list, tool directory, lock path and
 * state directory to the helper and to nmcli alike.
 */
#include "buildConfig.h"
#include "clientTree.h"
#include "dns/systemDns.h"
#include "dnsTestHelpers.h"
#include "fakeDnsServer.h"
#include "resolverSandbox.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <unistd.h>

// The root DNS helper as a real process: the client's own executable started
// with "--configure-system-dns". The test process runs in a private network
// and mount namespace (children inherit it), so the helper's resolver probe
// can reach only the fake DNS servers: the configured one, and a second one at
// the sandbox's system resolver (127.0.0.1:53) that always answers, as a
// network that blocks public resolvers still has working DNS of its own.
// NetworkManager is a shell script that keeps one wired connection
// in files; the real nmcli is never looked at, because the tool directories
// and the lock file come from the test seams.

namespace {

// Stands in for nmcli: one wired connection on eth0 whose IPv4 DNS settings
// live in files of $FAKE_NM_STATE.
const QByteArray kFakeNmcli = R"SH(#!/bin/sh
[ "$LC_ALL" = C ] || exit 91
[ "$1 $2 $3 $4" = "--escape no --wait 15" ] || exit 92
shift 4
S="$FAKE_NM_STATE"
echo "$*" >> "$S/calls"
case "$*" in
"-t -f UUID connection show --active")
    cat "$S/listing" ;;
"-t -f "*" connection show uuid "*)
    printf 'connection.type:802-3-ethernet\nGENERAL.DEVICES:eth0\nGENERAL.DEFAULT:yes\n'
    printf 'GENERAL.DEFAULT6:no\nipv4.method:auto\nipv4.dns:%s\n' "$(cat "$S/dns4")"
    printf 'ipv4.ignore-auto-dns:%s\nipv6.method:disabled\nipv6.dns:\n' "$(cat "$S/ignore4")"
    printf 'ipv6.ignore-auto-dns:no\n' ;;
"-g IP4.DNS device show eth0")
    cat "$S/active4" ;;
"connection modify uuid "*)
    [ -e "$S/refuse-modify" ] && exit 1
    printf %s "$6" > "$S/dns4"
    printf %s "$8" > "$S/ignore4" ;;
"device reapply eth0")
    [ -e "$S/reapply-ignored" ] && exit 0
    if [ "$(cat "$S/ignore4")" = yes ]; then cp "$S/dns4" "$S/active4"
    else echo 192.0.2.1 > "$S/active4"; fi ;;
*)
    exit 93 ;;
esac
)SH";

// Written to the listing file for every state except NoConnection. The script takes any uuid
// argument.
const QString kUuid = QStringLiteral("6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b");

// How the lock path is prepared before the helper runs; the rows expect exit 6 for every case
// except Free.
enum class Lock { Free, HeldByFlock, Symlink, Directory };
enum class Nm { Missing, NoConnection, Configured, NeedsChange, ChangeDoesNotShow };

// True only when the whole content was written; empty content counts as written.
bool writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

// Returns an empty array for a missing file, so a run that never called nmcli reads as no calls.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Compares log lines as objects, so the order of keys does not matter.
QJsonObject json(const QString &text)
{
    return QJsonDocument::fromJson(text.toUtf8()).object();
}

} // namespace

Q_DECLARE_METATYPE(Lock)
Q_DECLARE_METATYPE(Nm)

class TestSystemDnsHelper : public QObject {
    Q_OBJECT

public:
    explicit TestSystemDnsHelper(const QString &sandboxError) : sandboxError(sandboxError) { }

private:
    const QString sandboxError;
    const QString client = QStringLiteral(KORVANTA_CLIENT_EXECUTABLE);
    // Another user starts a copy: the build tree may lie where that user
    // cannot enter (a checkout under /root).
    QTemporaryDir readableTree;
    // Copy of the client tree made by copyClientTree, started only for unprivileged runs.
    QString readableClient;
    // The configured resolver listed in KORVANTA_TEST_DNS_SERVERS; the probe questions are counted
    // here.
    FakeDnsServer dns;
    FakeDnsServer systemDns;
    // Replaced by init before each row, so no state files or lock file carry over.
    std::unique_ptr<QTemporaryDir> dir;

    QString path(const char *name) const { return dir->filePath(QString::fromLatin1(name)); }
    QString state(const char *name) const
    {
        // The same folder FAKE_NM_STATE points the script to.
        return dir->filePath(QStringLiteral("state/") + QString::fromLatin1(name));
    }

    // The seams and the fake's state, for the helper and everything it runs.
    QProcessEnvironment environment() const
    {
        // Starts from this process's environment so that PATH and the rest still reach the helper
        // and the script.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("KORVANTA_TEST_DNS_SERVERS"), dns.entry());
        env.insert(QStringLiteral("KORVANTA_TEST_SYSTEM_DNS_TOOL_DIRS"), path("tools"));
        env.insert(QStringLiteral("KORVANTA_TEST_SYSTEM_DNS_LOCK_FILE"), path("helper.lock"));
        env.insert(QStringLiteral("FAKE_NM_STATE"), path("state"));
        return env;
    }

    bool setUpNetworkManager(Nm nm)
    {
        QDir root(dir->path());
        // tools and state are made even for Missing, so the tool directory exists but holds no
        // nmcli.
        if (!root.mkpath(QStringLiteral("tools")) || !root.mkpath(QStringLiteral("state")))
            return false;
        if (nm == Nm::Missing)
            return true;
        const QString nmcli = path("tools/nmcli");
        if (!writeFile(nmcli, kFakeNmcli)
            || !QFile::setPermissions(
                nmcli, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner))
            return false;
        const bool configured = nm == Nm::Configured;
        return writeFile(state("listing"),
                   nm == Nm::NoConnection ? QByteArray() : kUuid.toLatin1() + '\n')
            && writeFile(state("dns4"), configured ? "127.0.0.1" : "")
            && writeFile(state("ignore4"), configured ? "yes" : "no")
            && writeFile(state("active4"), configured ? "127.0.0.1\n" : "192.0.2.1\n")
            && (nm != Nm::ChangeDoesNotShow || writeFile(state("reapply-ignored"), ""));
    }

    // Runs the helper and spins this thread's event loop (the fake DNS server
    // answers from it) until the process ends.
    int runHelper(const QStringList &prefix = {})
    {
        QProcess process;
        process.setProcessEnvironment(environment());
        process.setProcessChannelMode(QProcess::ForwardedChannels);
        // With a prefix (setpriv), runs the readable copy, since the unprivileged user may not
        // reach the build tree.
        const QStringList command = prefix
            + QStringList {prefix.isEmpty() ? client : readableClient,
                QStringLiteral("--configure-system-dns")};
        process.start(command.first(), command.mid(1));
        // The negative codes -100, -101 and -102 (no start, no end within 30 s, abnormal end)
        // cannot match any exit code in the table.
        if (!process.waitForStarted(5000))
            return -100;
        if (!QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, 30000)) {
            process.kill();
            process.waitForFinished(1000);
            return -101;
        }
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -102;
    }

private slots:
    void initTestCase()
    {
        if (!BuildConfig::testSeamsEnabled())
            QSKIP("the helper may only run against fakes, which need the test seams");
        if (!sandboxError.isEmpty())
            QSKIP(qPrintable(QStringLiteral("no private network: ") + sandboxError));
        QVERIFY(QFile::exists(client));
        // Must come before the servers start, and the test cannot go on without the copy.
        readableClient = copyClientTree(client, readableTree.path());
        QVERIFY(!readableClient.isEmpty());
        QVERIFY(dns.listen());
        FakeDnsServer::Answer answer;
        answer.records = {
            DnsTestRecord::a(QStringLiteral("one.one.one.one"), QStringLiteral("127.0.0.1"))};
        dns.setAnswer(QStringLiteral("one.one.one.one"), 1, answer);
        QVERIFY(systemDns.listen(QHostAddress::LocalHost, 53));
        // The same record on both servers, so only the question logs tell which one the probe
        // asked.
        systemDns.setAnswer(QStringLiteral("one.one.one.one"), 1, answer);
    }

    void init()
    {
        // QTest calls init before every data row, so each row gets its own directory.
        dir = std::make_unique<QTemporaryDir>();
        QVERIFY(dir->isValid());
        // The unprivileged run must be able to reach the executable and the
        // lock file's folder.
        QVERIFY(QFile::setPermissions(dir->path(),
            QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther
                | QFile::ExeOther));
    }

    void helperProcess_data()
    {
        QTest::addColumn<Lock>("lock");
        QTest::addColumn<Nm>("nm");
        QTest::addColumn<bool>("dnsAnswers");
        QTest::addColumn<bool>("unprivileged");
        QTest::addColumn<int>("exitCode");

        // setpriv drops to uid 65534, and the helper must refuse with 5.
        QTest::newRow("not root") << Lock::Free << Nm::NeedsChange << true << true << 5;
        QTest::newRow("lock held by flock")
            << Lock::HeldByFlock << Nm::NeedsChange << true << false << 6;
        QTest::newRow("lock is a symbolic link")
            << Lock::Symlink << Nm::NeedsChange << true << false << 6;
        QTest::newRow("lock is a directory")
            << Lock::Directory << Nm::NeedsChange << true << false << 6;
        QTest::newRow("resolvers do not answer, the system's DNS does")
            << Lock::Free << Nm::NeedsChange << false << false << 10;
        QTest::newRow("no nmcli") << Lock::Free << Nm::Missing << true << false << 2;
        QTest::newRow("no active connection")
            << Lock::Free << Nm::NoConnection << true << false << 9;
        QTest::newRow("already configured") << Lock::Free << Nm::Configured << true << false << 8;
        QTest::newRow("configured") << Lock::Free << Nm::NeedsChange << true << false << 0;
        QTest::newRow("change does not show, restored")
            << Lock::Free << Nm::ChangeDoesNotShow << true << false << 7;
    }

    void helperProcess()
    {
        QFETCH(Lock, lock);
        QFETCH(Nm, nm);
        QFETCH(bool, dnsAnswers);
        QFETCH(bool, unprivileged);
        QFETCH(int, exitCode);

        QVERIFY(setUpNetworkManager(nm));
        // The path environment() gives the helper as its lock file.
        const QString lockPath = path("helper.lock");
        QProcess holder;
        switch (lock) {
        case Lock::Free:
            break;
        case Lock::HeldByFlock:
            // flock holds the lock for 60 s while running sleep.
            holder.start(
                QStringLiteral("flock"), {lockPath, QStringLiteral("sleep"), QStringLiteral("60")});
            QVERIFY(holder.waitForStarted());
            // Retries until a non-blocking flock fails with exit 1, so the lock is surely held
            // before the helper starts.
            QTRY_COMPARE(QProcess::execute(QStringLiteral("flock"),
                             {QStringLiteral("-n"), lockPath, QStringLiteral("true")}),
                1);
            break;
        case Lock::Symlink:
            QVERIFY(writeFile(path("target"), ""));
            // A symbolic link to an existing regular file, so only the link itself can make the
            // helper refuse.
            QVERIFY(QFile::link(path("target"), lockPath));
            break;
        case Lock::Directory:
            QVERIFY(QDir(dir->path()).mkdir(QStringLiteral("helper.lock")));
            break;
        }

        FakeDnsServer::Answer probe;
        // With drop set, the configured server stays silent. The row expects exit 10, even though
        // systemDns would answer.
        probe.drop = !dnsAnswers;
        probe.records = {
            DnsTestRecord::a(QStringLiteral("one.one.one.one"), QStringLiteral("127.0.0.1"))};
        dns.setAnswer(QStringLiteral("one.one.one.one"), 1, probe);
        // Clears the questions left by earlier rows, so probed and the systemDns check see only
        // this run.
        dns.clearQuestions();
        systemDns.clearQuestions();

        const QStringList drop = unprivileged
            ? QStringList {QStringLiteral("setpriv"), QStringLiteral("--reuid=65534"),
                QStringLiteral("--regid=65534"), QStringLiteral("--clear-groups")}
            : QStringList();
        const int code = runHelper(drop);
        // Killed only after the helper has ended, so the lock was held for the whole run.
        if (holder.state() != QProcess::NotRunning) {
            holder.kill();
            holder.waitForFinished();
        }
        QCOMPARE(code, exitCode);

        const QByteArray calls = readFile(state("calls"));
        const bool probed = dns.questionCount(QStringLiteral("one.one.one.one"), 1) > 0;
        // The probe asks only the servers that are to be written.
        QVERIFY(systemDns.questions().isEmpty());
        switch (exitCode) {
        case 5:
        case 6:
            // Nothing else happens: no probe, no NetworkManager.
            QVERIFY(!probed);
            QVERIFY(calls.isEmpty());
            // For the "not root" row the lock was free, and no lock file may be created, so the
            // refusal comes before the lock.
            QVERIFY(lock != Lock::Free || !QFile::exists(lockPath));
            break;
        case 10:
            QVERIFY(probed);
            QVERIFY(calls.isEmpty());
            // dns4 keeps its empty value from setUpNetworkManager.
            QCOMPARE(readFile(state("dns4")), QByteArray());
            break;
        case 0: {
            QCOMPARE(readFile(state("dns4")), QByteArray("127.0.0.1"));
            QCOMPARE(readFile(state("ignore4")), QByteArray("yes"));
            // The lock file left by a successful run is readable and writable by its owner only.
            QCOMPARE(QFile::permissions(lockPath),
                QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser);
            break;
        }
        case 7:
            // The change did not show in active4, and the settings are back to empty and no.
            QCOMPARE(readFile(state("dns4")), QByteArray());
            QCOMPARE(readFile(state("ignore4")), QByteArray("no"));
            break;
        default:
            // Exits 2, 8 and 9 may query nmcli but must never modify a connection.
            QVERIFY(!calls.contains("modify"));
        }
    }

    // The client's side: the helper started from the client and its outcome
    // logged as one event.
    void monitorHelper_data()
    {
        QTest::addColumn<bool>("realExecutable");
        QTest::addColumn<QString>("expected");

        QTest::newRow("helper finds nothing to do")
            << true
            << QStringLiteral(R"({"event":"startup_system_dns","outcome":"no_active_adapter",)"
                              R"("detail":"","inspected":0,"changed":0,"helperExit":9,)"
                              R"("preInspected":1})");
        QTest::newRow("helper cannot be executed")
            << false
            << QStringLiteral(R"({"event":"startup_system_dns","outcome":"app_dns_fallback",)"
                              R"("detail":"helper_failed","inspected":null,"changed":null,)"
                              R"("helperExit":127,"preInspected":1})");
    }

    void monitorHelper()
    {
        QFETCH(bool, realExecutable);
        QFETCH(QString, expected);

        // When not root, monitorHelper does not start the helper directly, so the expected lines
        // could not appear.
        if (::geteuid() != 0)
            QSKIP("the client starts the helper without pkexec only as root");
        QVERIFY(setUpNetworkManager(Nm::NoConnection));
        const QProcessEnvironment env = environment();
        // monitorHelper gets no environment of its own, so the seams and state path are put into
        // this process's environment.
        for (const QString &key : env.keys())
            qputenv(key.toLocal8Bit().constData(), env.value(key).toLocal8Bit());

        const QtMessageCapture capture;
        const QString prefix = QStringLiteral("[Network][DNS]: {");
        QObject context;
        SystemDns::Result startup;
        // The preInspected value of 1 in both expected lines comes from this inspected count.
        startup.status = QStringLiteral("needs_configuration");
        startup.inspected = 1;
        startup.needsConfiguration = true;
        ::monitorHelper(&context, realExecutable ? client : path("no-such-client"), startup);
        // Waits up to 30 s for exactly one line with the prefix.
        QTRY_COMPARE_WITH_TIMEOUT(capture.withPrefix(prefix).size(), 1, 30000);
        QCOMPARE(
            json(capture.withPrefix(prefix).first().text.mid(prefix.size() - 1)), json(expected));
        // Whatever monitorHelper attached to the context must be gone once the outcome is logged.
        QCOMPARE(context.children().size(), 0);
    }
};

int main(int argc, char *argv[])
{
    // Before any thread exists: the namespaces apply to the whole process
    // and to every helper it starts.
    const QString sandboxError = enterResolverSandbox(1);
    // The application is created after the sandbox, since the namespaces must be entered before
    // any thread exists.
    QCoreApplication app(argc, argv);
    TestSystemDnsHelper test(sandboxError);
    return QTest::qExec(&test, argc, argv);
}

#include "tst_systemdnshelper.moc"
