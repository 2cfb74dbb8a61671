#pragma once

#include <QByteArray>
#include <QHash>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

// Runs parts of a test in a fresh child process of the same executable, for
// behaviour that is once per process (start-up of the log store, capture of
// descriptors 1 and 2) or must start before any application object exists.
//
//     int main(int argc, char *argv[])
//     {
//         if (const auto code = ChildScenario::runIfRequested(argc, argv, scenarios()))
//             return *code;
//         ... QTest::qExec ...
//     }
namespace ChildScenario {

// A scenario gets the arguments that follow its name.
using Scenario = std::function<int(int argc, char **argv, const QStringList &arguments)>;

// When argv names a scenario ("--child-scenario <name> [args...]"), runs it
// and returns its exit code; otherwise returns nothing.
std::optional<int> runIfRequested(int argc, char **argv, const QHash<QString, Scenario> &scenarios);

struct Result {
    bool finished = false;
    int exitCode = -1;
    QByteArray standardOutput;
    QByteArray standardError;
};

// The environment of this process with the user's data directory (and so the
// log directory) moved to `dataHome`.
QProcessEnvironment withDataHome(const QString &dataHome);

// Starts this executable with the scenario and waits for it.
Result run(const QString &name, const QStringList &arguments = {},
    const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment(),
    int timeoutMs = 60000);

} // namespace ChildScenario
