/*
 * Lets a test rerun its own executable as a child that runs one named scenario. run builds the
 * child's command line from the flag, the name and the arguments. In the child, runIfRequested is
 * called at the top of main; it looks the name up in the table and returns that scenario's exit
 * code.
 */
#include "childScenario.h"

#include <QFileInfo>
#include <QProcess>

#include <cstring>

namespace ChildScenario {

namespace {

constexpr auto kFlag = "--child-scenario";

QString executablePath()
{
    // /proc/self/exe works before any application object exists.
    return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
}

} // namespace

std::optional<int> runIfRequested(int argc, char **argv, const QHash<QString, Scenario> &scenarios)
{
    // Both the flag and a name are needed; any other command line is a normal test start.
    if (argc < 3 || std::strcmp(argv[1], kFlag) != 0)
        return std::nullopt;
    const auto scenario = scenarios.constFind(QString::fromLocal8Bit(argv[2]));
    // An unknown scenario name exits with 125 without running anything.
    if (scenario == scenarios.constEnd())
        return 125;
    QStringList arguments;
    for (int i = 3; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    return (*scenario)(argc, argv, arguments);
}

QProcessEnvironment withDataHome(const QString &dataHome)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_DATA_HOME"), dataHome);
    return environment;
}

Result run(const QString &name, const QStringList &arguments,
    const QProcessEnvironment &environment, int timeoutMs)
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(executablePath(), QStringList {QString::fromLatin1(kFlag), name} + arguments);
    Result result;
    // A child that never starts gives finished false, exit code -1 and no output.
    if (!process.waitForStarted(timeoutMs))
        return result;
    result.finished = process.waitForFinished(timeoutMs);
    if (!result.finished) {
        // A child still running at the timeout is killed and reaped; its exit is then not normal,
        // so its exit code reads -1.
        process.kill();
        process.waitForFinished();
    }
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.standardOutput = process.readAllStandardOutput();
    result.standardError = process.readAllStandardError();
    return result;
}

} // namespace ChildScenario
