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

// The whole output is read at the end, but a program that floods its output
// is stopped as soon as it passes the cap rather than buffered in full.
bool outputTooLarge(const QProcess &process)
{
    return process.bytesAvailable() > kOutputCapBytes;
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

    QElapsedTimer runClock;
    runClock.start();
    while (process.state() != QProcess::NotRunning && !isCancelled(cancel)
        && runClock.elapsed() < command.timeoutMs) {
        process.waitForFinished(kWaitSliceMs);
        if (outputTooLarge(process)) {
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

    const QByteArray output = process.readAllStandardOutput();
    if (output.size() > kOutputCapBytes || process.exitStatus() != QProcess::NormalExit)
        return failure();
    CommandResult result;
    result.exitCode = process.exitCode();
    result.standardOutput = output;
    return result;
}
