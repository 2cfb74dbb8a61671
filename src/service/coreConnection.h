#pragma once

#include <QJsonObject>
#include <QObject>
#include <QString>

#include "coreProcess/coreFrames.h"

#include <optional>

class QSocketNotifier;

// The client's end of the connection to korvanta-core, the process that runs
// the proxy core (see coreProcess/coreLaunch.h for who guards what). One per
// process, on the main thread.
//
// Requests are answered in order; the connection service's calls block the
// main thread until the answer comes, as its calls into the core always did,
// but never longer than a time limit. Output lines of the core process are
// written to this process's standard output or error, where the native
// output capture turns them into records of the source "stdout" or
// "stderr"; a flush of that capture (at quit, before a log archive) first
// takes the lines still waiting on the socket. When the socket closes the
// core process has ended: coreEnded() is emitted at once.
class CoreConnection : public QObject {
    Q_OBJECT

public:
    // The longest a request may wait for its answer. A start waits for the
    // core to settle (300 ms at most) and a stop for its teardown.
    static constexpr int kRequestTimeoutMs = 15000;
    // The largest frame either side sends or accepts.
    static constexpr quint32 kMaxFrameBytes = CoreFrames::kMaxFrameBytes;

    static CoreConnection &instance();

    // Takes over the launcher's socket (`--core-socket=<fd>`: it must be a
    // connected AF_UNIX stream socket; it is made close-on-exec at once so
    // that no program the client starts inherits it) or, without one or when
    // it is unusable, starts korvanta-core from the client's own folder
    // without capabilities. Called once in main, early, before the QML
    // engine; called again (without a socket) by the connection service to
    // start a new core process after one ended. False with a reason when
    // neither works: the client still starts, and a connect then fails with
    // that reason.
    bool begin(std::optional<int> launcherSocket, QString *error);

    // begin() was called at least once in this process.
    bool hasBegun() const { return m_begun; }
    // A core process is connected (its socket is open).
    bool isConnected() const;
    // The connected core process was started by the launcher (it may hold
    // capabilities, and no other can be started in its place).
    bool startedByLauncher() const { return m_fromLauncher; }
    // Why there is no core process (the last failure to begin, or how the
    // last one ended); empty while one is connected.
    QString failure() const { return m_failure; }
    // The pid the core process reported; 0 before its first answer.
    qint64 corePid() const { return m_corePid; }

    // Whether the core process holds CAP_NET_ADMIN (asks it once: a core
    // process never changes its capabilities; false without a core process).
    bool coreHoldsNetworkAdmin();

    // Sends `request` (an "op" and its arguments; the id is added) and waits
    // for the answer with the same id. nullopt with `error` set when there is
    // no core process, it ended or it did not answer in time. Output events
    // that arrive meanwhile are handled as they come.
    std::optional<QJsonObject> request(const QJsonObject &request, QString *error,
        int timeoutMs = kRequestTimeoutMs);

    // Writes out the output lines that the core process has sent and this
    // process has not read yet: reads the socket until it has been quiet for
    // kOutputQuietMs, kOutputDrainMs at most. Main thread only; elsewhere it
    // does nothing.
    void drainOutput();
    // The core process passes a line on a moment after the core wrote it,
    // from a thread of its own: a line written just before the flush comes
    // within this pause.
    static constexpr int kOutputQuietMs = 50;
    static constexpr int kOutputDrainMs = 250;

signals:
    // The core process ended (its socket closed or broke). Emitted once per
    // core process, on the main thread.
    void coreEnded();

private:
    CoreConnection() = default;
    ~CoreConnection() override;

    bool adopt(int fd, bool fromLauncher, qint64 pid, QString *error);
    bool spawnBeside(QString *error);
    void readAvailable();
    // Reads what the socket holds into the frame reader; false when the
    // core process ended.
    bool readSocket();
    bool handleFrame(const QByteArray &payload, QJsonObject *answer, qint64 awaitedId);
    void handleEnd(const QString &reason);

    int m_fd = -1;
    bool m_begun = false;
    std::optional<bool> m_netAdmin;
    bool m_fromLauncher = false;
    qint64 m_corePid = 0;
    qint64 m_nextId = 1;
    QString m_failure;
    CoreFrames::Reader m_reader;
    QSocketNotifier *m_notifier = nullptr;
};
