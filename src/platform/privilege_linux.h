#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// Gaining the network-administration capability for TUN mode: the launcher
// beside the client is given file capabilities with setcap, run as root
// through pkexec or sudo, and the client restarts itself through it, handing
// the session to the new process over a one-shot local socket. The new
// client holds no capability either: the launcher gives them to the new
// client's core process (see capableLaunch.h). The calls return when they
// are done, but the tools and the hand-off are waited for in event loops of
// their own, so the window keeps drawing and answering meanwhile: whoever
// calls must expect its own events (and a second request, which is refused)
// to run before the call returns.
namespace Privilege {

inline constexpr char kCapabilities[] = "cap_net_admin,cap_net_bind_service=+ep";
// The application property that is true while a hand-off to an elevated copy
// of the client is under way: from the successor's acknowledgement until this
// instance has quit, or the quit was called off.
inline constexpr char kHandoffPendingProperty[] = "elevationHandoffPending";
inline constexpr int kPasswordSudoStartMs = 30000;
inline constexpr int kPasswordSudoFinishMs = 30000;
inline constexpr int kHandoffAcknowledgeMs = 15000;
inline constexpr int kAcceptedWriteMs = 1000;

// How long sudo may take over a typed password: to start, then to finish.
struct SudoLimits {
    int startMs = kPasswordSudoStartMs;
    int finishMs = kPasswordSudoFinishMs;
};

// Why a typed password could not gain the capabilities, where typing it
// again cannot help and the administrator must act instead. None for every
// other failure: a wrong password, a time limit, a restart that failed.
enum class Refusal {
    None,
    SudoMissing,
    SetcapMissing,
    // sudo took the password but will not run setcap for this account:
    // not in the sudoers file, or not allowed that command or host.
    AccountNotPermitted,
};

// True as root, or when this client's core process holds CAP_NET_ADMIN in
// its effective set. The core process is asked once and its answer kept
// while it runs (its capabilities never change; a core process started
// again is asked again); false without a core process, or while it does not
// answer.
bool hasNetworkCapabilities();

// Whether a /proc/<pid>/status text grants CAP_NET_ADMIN in "CapEff:".
bool statusGrantsNetworkAdmin(const QByteArray &statusText);

// pkexec or sudo is installed.
bool canElevate();

// The first tool that a typed administrator password needs and that is not
// installed: "sudo", which takes the password, or "setcap", which it runs.
// Empty when both are there. Without them the password prompt cannot work,
// so the window says so instead of asking.
QString missingPasswordTool();

// Whether sudo's standard error, in the C locale, says that it refuses this
// account whatever the password.
bool sudoRefusesAccount(const QString &standardError);

// The login name of the user this process runs for, as sudo knows it; the
// user id in decimal when the user database has no entry.
QString accountName();

// The first graphical askpass program installed, or an empty string.
QString findAskpassHelper();

// The file that gets the capabilities and that the restart starts: the
// launcher beside the client, which passes them on to a new client.
QString capableExecutablePath();

// Why the capabilities may not be given to the launcher beside this client
// (see capableInstall.h: the launcher, the client, the core process's program
// and singbox.so in a folder that only root can change), in plain words naming the file; empty when
// they may.
QString capabilityInstallProblem();

// Puts the capabilities on the executable: pkexec, then sudo with an askpass
// program, then sudo on the terminal; the first that succeeds ends the chain.
// False at once while another request runs.
bool runSetcapElevated(const QString &executablePath);

// sudo -kS with the typed password on its standard input (within the
// limits), then the restart. sudo runs in the C locale, so that what it
// says can be read here. The reason is shown by other platforms' prompts
// and unused here. False at once while another request runs; `refusal`,
// when given, says why a failure cannot be mended by another password.
bool requestElevationWithPassword(const QString &password, const QString &reason,
    Refusal *refusal = nullptr, SudoLimits limits = {});

// Starts the capable executable for the hand-off and waits for the successor to
// take the "accepted\n" line; then asks this instance to quit.
bool restartForCapabilities();
// The same with another successor program (tests start a stand-in).
bool restartForCapabilities(const QString &executable);

// Called when this instance's quit after an acknowledged hand-off is called
// off (the connection could not be stopped): the instance keeps running, so
// it must be free to hand off again later.
void abandonElevationHandoff();

// The successor's arguments: the own arguments without the program name,
// "--tun-enabled", any hand-off argument and the core socket's, then the
// first two anew.
QStringList successorArguments(const QStringList &ownArguments, const QString &endpoint);

} // namespace Privilege
