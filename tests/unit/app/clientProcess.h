#pragma once

#include "clientTree.h"
#include "platform/lockFile.h"
#include "singleInstance.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTest>
#include <QUrl>

#include <atomic>
#include <unistd.h>

// Runs the real client with a package id of its own, so that its lock files
// and sockets under /tmp cannot meet those of another test or a real client.
class ClientRun {
public:
    explicit ClientRun(const QString &rootQml = QStringLiteral("ExitOnShow.qml"))
        : m_rootQml(rootQml)
    {
        static std::atomic<int> counter {0};
        m_packageId = QStringLiteral("com.korvanta.test.%1.%2")
                          .arg(QCoreApplication::applicationPid())
                          .arg(counter++);
        m_environment = QProcessEnvironment::systemEnvironment();
        m_environment.insert(QStringLiteral("KORVANTA_TEST_PACKAGE_ID"), m_packageId);
        // The client's start-up check of the system DNS must never find a
        // real nmcli or pkexec.
        m_environment.insert(QStringLiteral("KORVANTA_TEST_SYSTEM_DNS_TOOL_DIRS"),
            QStringLiteral("/nonexistent/korvanta-test-tools"));
        m_environment.insert(QStringLiteral("KORVANTA_TEST_ROOT_QML_URL"),
            QUrl::fromLocalFile(QStringLiteral(KORVANTA_APP_TEST_QML_DIR "/") + rootQml)
                .toString());
    }

    ~ClientRun()
    {
        for (QProcess *process : std::as_const(m_processes)) {
            if (process->state() != QProcess::NotRunning) {
                process->kill();
                process->waitForFinished(5000);
            }
            delete process;
        }
        // Lock files are never removed by the client; these are ours.
        const QStringList leftovers = QDir(QStringLiteral("/tmp"))
                                          .entryList({baseName() + QLatin1Char('*')},
                                              QDir::Files | QDir::System | QDir::Hidden);
        for (const QString &name : leftovers)
            QFile::remove(QStringLiteral("/tmp/") + name);
    }

    // Another user may be unable to read the source tree (a checkout under
    // /root): gives the client a copy of its root document in `directory`.
    bool copyRootDocumentTo(const QString &directory)
    {
        const QString copy = directory + u'/' + m_rootQml;
        if (!QFile::copy(QStringLiteral(KORVANTA_APP_TEST_QML_DIR "/") + m_rootQml, copy)
            || !QFile::setPermissions(
                copy, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther))
            return false;
        m_environment.insert(
            QStringLiteral("KORVANTA_TEST_ROOT_QML_URL"), QUrl::fromLocalFile(copy).toString());
        return true;
    }

    ClientRun(const ClientRun &) = delete;
    ClientRun &operator=(const ClientRun &) = delete;

    QString packageId() const { return m_packageId; }
    QString baseName(unsigned uid = ::getuid()) const
    {
        return SingleInstance::instanceBaseName(m_packageId, uid);
    }
    QString path(const QString &suffix = QString()) const
    {
        return QStringLiteral("/tmp/") + baseName() + suffix;
    }
    QProcessEnvironment &environment() { return m_environment; }

    QProcess *start(const QStringList &arguments = {},
        const QString &program = QStringLiteral(KORVANTA_CLIENT_EXECUTABLE),
        const QStringList &programPrefix = {})
    {
        auto *process = new QProcess;
        m_processes.append(process);
        process->setProcessEnvironment(m_environment);
        process->setProcessChannelMode(QProcess::ForwardedChannels);
        if (programPrefix.isEmpty())
            process->start(program, arguments);
        else
            process->start(
                programPrefix.first(), programPrefix.mid(1) + QStringList {program} + arguments);
        process->waitForStarted();
        return process;
    }

    // Waits while serving this process's event loop, so that servers of the
    // test itself keep answering.
    static bool waitForExit(QProcess *process, int timeoutMs)
    {
        QDeadlineTimer deadline(timeoutMs);
        while (process->state() != QProcess::NotRunning && !deadline.hasExpired()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            process->waitForFinished(20);
        }
        return process->state() == QProcess::NotRunning;
    }

    // True while some process holds the lock file "/tmp/<base name><suffix>".
    bool lockHeld(const QString &suffix) const
    {
        UniqueFd fd = LockFile::openForRealUser(path(suffix).toLocal8Bit());
        return fd.isValid() && LockFile::tryLockExclusive(fd.get()) == LockFile::Attempt::Busy;
    }

    // A client is primary once it holds the owner lock and has let the
    // start-up gate go, which it does only after its server listens.
    // (Connecting to the server would count as a request to show the window.)
    bool waitForPrimary(int timeoutMs = 30000) const
    {
        QDeadlineTimer deadline(timeoutMs);
        while (!deadline.hasExpired()) {
            if (QFile::exists(path(QStringLiteral("-startup")))
                && lockHeld(QStringLiteral("-owner")) && !lockHeld(QStringLiteral("-startup")))
                return true;
            QTest::qWait(50);
        }
        return false;
    }

    // Sends "show\n" as a second start would.
    SingleInstance::ProbeResult probe() const
    {
        return SingleInstance::notifyRunningInstance(baseName());
    }

private:
    QString m_rootQml;
    QString m_packageId;
    QProcessEnvironment m_environment;
    QList<QProcess *> m_processes;
};
