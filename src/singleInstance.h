#pragma once

#include "platform/uniqueFd.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

class QLocalServer;

// One primary instance per user. Two lock files under /tmp serialise starts:
// the start-up gate covers the decision up to a listening local server, the
// owner lock marks the primary instance for its whole life. A second start
// sends "show\n" to the primary's server and exits. An elevated successor
// (started through the launcher after the primary gave the launcher its
// capabilities, which the successor's core process then holds) is told
// "accepted\n" on a one-shot hand-off socket and then waits for the primary
// to end.
namespace SingleInstance {

inline constexpr char kShowMessage[] = "show\n";
inline constexpr char kAcceptedMessage[] = "accepted\n";
inline constexpr char kHandoffArgument[] = "--elevation-handoff=";
inline constexpr char kTunEnabledArgument[] = "--tun-enabled";
inline constexpr char kHandoffInfix[] = "-handoff-";
inline constexpr char kInstanceDirectory[] = "/tmp/";

inline constexpr int kLockRetryIntervalMs = 25;
inline constexpr int kHandoffGateWaitMs = 15000;
// The previous instance lets go of the owner lock only after its connection
// is down, and its stop retries alone may take longer than the other waits of
// a hand-off; giving up earlier would leave no instance running at all.
inline constexpr int kHandoffOwnerWaitMs = 60000;
inline constexpr int kProbeConnectMs = 250;
inline constexpr int kProbeWriteMs = 250;
inline constexpr int kHandoffConnectMs = 15000;
inline constexpr int kHandoffAnswerMs = 15000;

// "<package id, other characters as _>-single-instance-<real uid>".
QString instanceBaseName(const QString &packageId, unsigned realUserId);
// The base name of this process: the built-in package id and the real user.
QString instanceBaseName();

// "/tmp/" + name.
QString instancePath(const QString &name);

// The lock file "/tmp/" + name of the real user; invalid when unusable.
UniqueFd openInstanceLockFile(const QString &name);

// Takes the exclusive lock, retrying every 25 ms until timeoutMs has passed;
// a time-out of 0 makes exactly one attempt.
bool waitForInstanceLock(int fd, int timeoutMs, int retryIntervalMs = kLockRetryIntervalMs);

enum class ProbeResult {
    Reached = 0, // a running instance was sent "show\n"
    NoInstance = 1,
    Uncertain = 2, // no answer in time, any other error, or another user's socket
};

// Tells the instance listening at "/tmp/" + baseName to show its window.
ProbeResult notifyRunningInstance(const QString &baseName);

// Listens at serverName, user access only, replacing a stale socket once.
std::unique_ptr<QLocalServer> createSingleInstanceServer(const QString &serverName);

// The name of a hand-off endpoint: the server name, "-handoff-" and a new
// random UUID.
QString newHandoffEndpointName(const QString &serverName);

struct HandoffArguments {
    enum class Status { None, Valid, InvalidArguments, InvalidEndpoint };
    Status status = Status::None;
    QString path;
};

// Reads "--elevation-handoff=<path>" from the arguments after the program
// name. Valid only once, only with "--tun-enabled", and only for a path that
// this client's primary instance could have made for this user: "/tmp/", the
// base name, "-handoff-" and a UUID in lower-case text form.
HandoffArguments parseHandoffArguments(const QStringList &arguments, const QString &baseName);

// The successor's side of the hand-off: connects to the endpoint and must read
// exactly the line "accepted\n". Writes nothing.
bool receiveElevationHandoff(const QString &endpoint, int connectTimeoutMs = kHandoffConnectMs,
    int answerTimeoutMs = kHandoffAnswerMs);

// What the single-instance step leaves to the rest of start-up. With an exit
// code set, start-up ends with that code; otherwise this process is the
// primary instance and keeps the owner lock and the server until it ends.
struct Claim {
    std::optional<int> exitCode;
    UniqueFd ownerLock;
    std::unique_ptr<QLocalServer> server;

    Claim();
    Claim(Claim &&) noexcept;
    Claim &operator=(Claim &&) noexcept;
    ~Claim();
};

// The single-instance step of start-up; needs the application object (it
// sets the property "singleInstanceServerName").
Claim claimPrimaryInstance(const QStringList &arguments);

} // namespace SingleInstance
