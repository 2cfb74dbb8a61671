#pragma once

#include <QByteArray>
#include <QStringList>

#include <vector>

// A process that carries file capabilities runs in secure-execution mode and
// may be started by any local user. Nothing that user chooses may decide
// which code a process holding capabilities loads: the environment is cut
// down to what a desktop session needs, and the command line to the client's
// own options, before anything reads them. The launcher cuts both whenever
// it holds capabilities, secure execution or not (see capableLaunch.h), and
// the core process gets a fixed environment of its own on top
// (coreProcess/coreLaunch.h). The client holds none; it cuts them only in
// secure-execution mode, which it is not in when the launcher starts it.
namespace SecureExecution {

// Whether a variable of that name is kept in secure-execution mode: what is
// needed to show a window, reach the session bus and its secret service, find
// the user's folders and pick the language.
bool keepsVariable(const QByteArray &name);

// Whether a command-line argument is one of the client's own; every other
// argument (Qt's -platform, -platformpluginpath, -plugin, -qmljsdebugger,
// -style, -stylesheet, -session, ...) is dropped.
bool keepsArgument(const QByteArray &argument);

// Removes every variable that keepsVariable refuses and returns the names
// removed.
QStringList cutEnvironment();

// cutEnvironment in secure-execution mode; outside it, nothing.
QStringList restrictEnvironment();

// argv[0] and the client's own arguments in their order, then a null
// pointer. The pointers point into argv.
std::vector<char *> ownArguments(int argc, char *argv[]);

// The arguments to build the application object from: ownArguments in
// secure-execution mode, all of argv (and a null pointer) outside it.
std::vector<char *> clientArguments(int argc, char *argv[]);

} // namespace SecureExecution
