// Running the system tools of the system-DNS configuration.
#include "buildConfig.h"
#include "dns/systemDns.h"
#include "platform/trustedTool.h"

#include <QElapsedTimer>
#include <QProcess>

namespace {

constexpr int kStartLimitMs = 2999;
constexpr int kWaitSliceMs = 100;
constexpr int kKillWaitMs = 1000;
constexpr qint64 kOutputCapBytes = 1048576;

bool isCancelled(const std::atomic_bool *cancel)
{
    return cancel && cancel->load();
}

SystemDns::CommandResult failure()
{
    return {};
}

void killAndWait(QProcess &process)
{
    process.kill();
    process.waitForFinished(kKillWaitMs);
}

// Moves what the process has read so far into `output`; false once the
// output has passed the cap. Each wait for output reads the pipe once, so at
// most one pipe's worth (64 KiB) arrives between two checks and a program
// that floods its output is stopped just past the cap.
bool takeOutput(QProcess &process, QByteArray &output)
{
    output += process.readAllStandardOutput();
    return output.size() <= kOutputCapBytes;
}

} // namespace

QString SystemDns::findTrustedExecutable(const QString &name)
{
    return findTrustedTool(name, BuildConfig::systemDnsToolDirectories());
}

SystemDns::CommandResult SystemDns::runCommand(
    const Command &command, const std::atomic_bool *cancel)
{
    if (isCancelled(cancel))
        return failure();
    const QString path = findTrustedExecutable(command.program);
    if (path.isEmpty())
        return failure();

    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (auto it = command.environment.cbegin(); it != command.environment.cend(); ++it)
        environment.insert(it.key(), it.value());
    process.setProcessEnvironment(environment);
    // Standard error is never looked at; sending it nowhere keeps a chatty
    // program from filling memory.
    process.setStandardErrorFile(QProcess::nullDevice());
    process.setProgram(path);
    process.setArguments(command.arguments);
    process.start(QIODevice::ReadWrite);

    QElapsedTimer startClock;
    startClock.start();
    while (process.state() == QProcess::Starting && !isCancelled(cancel)
        && startClock.elapsed() <= kStartLimitMs)
        process.waitForStarted(kWaitSliceMs);

    if (isCancelled(cancel) || process.state() == QProcess::Starting) {
        killAndWait(process);
        return failure();
    }
    if (process.state() == QProcess::NotRunning && process.error() == QProcess::FailedToStart)
        return failure();

    QByteArray output;
    QElapsedTimer runClock;
    runClock.start();
    while (process.state() != QProcess::NotRunning && !isCancelled(cancel)
        && runClock.elapsed() < command.timeoutMs) {
        process.waitForReadyRead(kWaitSliceMs);
        if (!takeOutput(process, output)) {
            killAndWait(process);
            return failure();
        }
    }

    if (process.state() != QProcess::NotRunning) {
        killAndWait(process);
        CommandResult result;
        result.timedOut = !isCancelled(cancel);
        return result;
    }

    if (!takeOutput(process, output) || process.exitStatus() != QProcess::NormalExit)
        return failure();
    CommandResult result;
    result.exitCode = process.exitCode();
    result.standardOutput = output;
    return result;
}
