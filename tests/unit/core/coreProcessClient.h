#pragma once

// korvanta-core started and driven over its socket the way the client does
// it, for the tests of the core process.

#include "coreProcess/coreFrames.h"
#include "jsonPaths.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

// One korvanta-core and the client's end of its socket.
class CoreProcess {
public:
    // The environment the client gives it: fixedEnvironment() of this
    // process's, with the test variables when `withTestVariables`.
    static std::vector<std::string> environment(bool withTestVariables);

    // Starts `program` (the build's korvanta-core when empty) on
    // `environment`, with this process as the window, or the process whose
    // descriptor `window` is.
    explicit CoreProcess(const std::vector<std::string> &environment = CoreProcess::environment(false),
        std::optional<int> window = std::nullopt, const QString &program = QString());
    ~CoreProcess();
    CoreProcess(const CoreProcess &) = delete;
    CoreProcess &operator=(const CoreProcess &) = delete;

    bool isValid() const { return m_pid > 0 && m_fd >= 0; }
    pid_t pid() const { return m_pid; }
    int socket() const { return m_fd; }

    void closeSocket();
    bool sendBytes(const QByteArray &bytes);
    bool sendPayload(const QByteArray &payload);
    bool send(QJsonObject request);

    // The next frame that is not an output event; an empty object when none
    // came in time or the socket closed. Output events are kept.
    QJsonObject answer();
    // Whether an output event of `stream` with a line holding `text` came
    // (or comes in time).
    bool waitForOutput(const QString &stream, const QString &text);
    // The lines of the output events seen so far.
    QStringList outputLines() const;
    QJsonObject request(const QJsonObject &request);
    qint64 lastId() const { return m_lastId; }

    // Whether the process has ended within `timeoutMs`; its wait status in
    // `status`.
    bool waitForExit(int timeoutMs, int *status = nullptr);

private:
    bool nextFrame(const QDeadlineTimer &deadline, QJsonObject *frame);

    pid_t m_pid = -1;
    int m_fd = -1;
    qint64 m_lastId = 0;
    CoreFrames::Reader m_reader;
    QList<QJsonObject> m_events;
};

// A process that stands in for the window: the core process gets its
// process descriptor, the test keeps the socket.
class StandInWindow {
public:
    StandInWindow();
    ~StandInWindow();
    StandInWindow(const StandInWindow &) = delete;
    StandInWindow &operator=(const StandInWindow &) = delete;

    // Its process descriptor; -1 when it could not be started.
    int descriptor() const { return m_descriptor; }
    qint64 processId() const { return m_process.processId(); }
    // Ends it outright, as a window that crashes or is killed.
    void kill();

private:
    QProcess m_process;
    int m_descriptor = -1;
};

QJsonObject startRequest(const QByteArray &config);
