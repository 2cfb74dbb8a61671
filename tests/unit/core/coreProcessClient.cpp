#include "coreProcessClient.h"

#include "coreProcess/coreLaunch.h"

#include <QDeadlineTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

#include <algorithm>
#include <cerrno>
#include <csignal>

#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

using namespace Qt::Literals::StringLiterals;

namespace {

constexpr int kAnswerTimeoutMs = 20000;

int openProcessDescriptor(qint64 pid)
{
    return int(::syscall(SYS_pidfd_open, pid_t(pid), 0U));
}

} // namespace

std::vector<std::string> CoreProcess::environment(bool withTestVariables)
{
    return CoreLaunch::fixedEnvironment(environ, withTestVariables);
}

CoreProcess::CoreProcess(
    const std::vector<std::string> &environment, std::optional<int> window, const QString &program)
{
    int ends[2] = {-1, -1};
    if (!CoreLaunch::makeSocketPair(ends))
        return;
    const int own = window ? -1 : CoreLaunch::openOwnProcessDescriptor();
    const QString path =
        program.isEmpty() ? qEnvironmentVariable("KORVANTA_TEST_CORE_PROGRAM") : program;
    m_pid = CoreLaunch::spawnCore(
        -1, path.toStdString(), ends[1], window ? *window : own, environment);
    if (own >= 0)
        ::close(own);
    ::close(ends[1]);
    m_fd = ends[0];
}

CoreProcess::~CoreProcess()
{
    closeSocket();
    if (m_pid > 0) {
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
    }
}

void CoreProcess::closeSocket()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

bool CoreProcess::sendBytes(const QByteArray &bytes)
{
    qsizetype sent = 0;
    while (sent < bytes.size()) {
        const ssize_t written =
            ::send(m_fd, bytes.constData() + sent, size_t(bytes.size() - sent), MSG_NOSIGNAL);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        sent += written;
    }
    return true;
}

bool CoreProcess::sendPayload(const QByteArray &payload)
{
    const std::string frame =
        CoreFrames::encode(std::string_view(payload.constData(), size_t(payload.size())));
    return sendBytes(QByteArray::fromStdString(frame));
}

bool CoreProcess::send(QJsonObject request)
{
    request.insert(u"id"_s, ++m_lastId);
    return sendPayload(QJsonDocument(request).toJson(QJsonDocument::Compact));
}

QJsonObject CoreProcess::answer()
{
    const QDeadlineTimer deadline(kAnswerTimeoutMs);
    QJsonObject frame;
    while (nextFrame(deadline, &frame)) {
        if (!frame.contains(u"event"_s))
            return frame;
        m_events.append(frame);
    }
    return {};
}

bool CoreProcess::waitForOutput(const QString &stream, const QString &text)
{
    const auto matches = [&](const QJsonObject &event) {
        return event.value(u"event"_s) == u"output"_s && event.value(u"stream"_s) == stream
            && event.value(u"line"_s).toString().contains(text);
    };
    if (std::any_of(m_events.cbegin(), m_events.cend(), matches))
        return true;
    const QDeadlineTimer deadline(kAnswerTimeoutMs);
    QJsonObject frame;
    while (nextFrame(deadline, &frame)) {
        m_events.append(frame);
        if (matches(frame))
            return true;
    }
    return false;
}

QStringList CoreProcess::outputLines() const
{
    QStringList lines;
    for (const QJsonObject &event : m_events)
        lines << event.value(u"line"_s).toString();
    return lines;
}

QJsonObject CoreProcess::request(const QJsonObject &request)
{
    return send(request) ? answer() : QJsonObject();
}

bool CoreProcess::waitForExit(int timeoutMs, int *status)
{
    const QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        int waited = 0;
        if (::waitpid(m_pid, &waited, WNOHANG) == m_pid) {
            m_pid = -1;
            if (status)
                *status = waited;
            return true;
        }
        QTest::qWait(10);
    }
    return false;
}

bool CoreProcess::nextFrame(const QDeadlineTimer &deadline, QJsonObject *frame)
{
    for (;;) {
        std::string payload;
        if (m_reader.next(&payload) == CoreFrames::Reader::Result::Frame) {
            *frame = QJsonDocument::fromJson(QByteArray::fromStdString(payload)).object();
            return true;
        }
        if (m_fd < 0)
            return false;
        pollfd pending {m_fd, POLLIN, 0};
        if (::poll(&pending, 1, int(deadline.remainingTime())) <= 0)
            return false;
        char block[65536];
        const ssize_t got = ::recv(m_fd, block, sizeof block, 0);
        if (got <= 0)
            return false;
        m_reader.append(block, size_t(got));
    }
}

StandInWindow::StandInWindow()
{
    m_process.start(u"sleep"_s, {u"600"_s});
    if (m_process.waitForStarted())
        m_descriptor = openProcessDescriptor(m_process.processId());
}

StandInWindow::~StandInWindow()
{
    kill();
    if (m_descriptor >= 0)
        ::close(m_descriptor);
}

void StandInWindow::kill()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished();
    }
}

QJsonObject startRequest(const QByteArray &config)
{
    return {{u"op"_s, u"start"_s}, {u"config"_s, QString::fromUtf8(config)}};
}
