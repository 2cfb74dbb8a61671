#include "quitSignals.h"

#include "logger/logStream.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace {

// Written by the signal handler, which may run on any thread at any moment;
// set before the first handler is installed and cleared after the last one
// is taken away.
volatile sig_atomic_t g_writeFd = -1;

void writeSignalNumber(int signalNumber)
{
    const int savedErrno = errno;
    const auto byte = static_cast<unsigned char>(signalNumber);
    // A full pipe already holds a request to quit: losing this one is fine.
    [[maybe_unused]] const ssize_t written = write(g_writeFd, &byte, 1);
    errno = savedErrno;
}

bool setHandler(int signalNumber, void (*handler)(int))
{
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    // On a thread that set up an alternate signal stack the handler runs
    // there; elsewhere SA_ONSTACK changes nothing. No thread of the window
    // needs it since the proxy core, whose Go runtime requires it of foreign
    // handlers, runs in korvanta-core; it costs nothing to keep.
    action.sa_flags = SA_RESTART | SA_ONSTACK;
    return sigaction(signalNumber, &action, nullptr) == 0;
}

void restoreDefaults()
{
    for (const int signalNumber : QuitSignals::kSignals)
        setHandler(signalNumber, SIG_DFL);
}

} // namespace

const int QuitSignals::kSignals[3] = {SIGTERM, SIGINT, SIGHUP};

QuitSignals *QuitSignals::install(QObject *parent, std::function<void(int signalNumber)> onSignal)
{
    if (g_writeFd >= 0) {
        AppDebugStream() << "[Main][Signals]: Handlers are already installed";
        return nullptr;
    }
    int fds[2];
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
        AppDebugStream() << "[Main][Signals]: Cannot make the signal pipe:" << std::strerror(errno);
        return nullptr;
    }
    g_writeFd = fds[1];
    for (const int signalNumber : kSignals) {
        if (!setHandler(signalNumber, &writeSignalNumber)) {
            AppDebugStream() << "[Main][Signals]: Cannot handle signal " << signalNumber << ": "
                             << std::strerror(errno);
            restoreDefaults();
            g_writeFd = -1;
            close(fds[0]);
            close(fds[1]);
            return nullptr;
        }
    }
    return new QuitSignals(parent, fds[0], std::move(onSignal));
}

QuitSignals::QuitSignals(QObject *parent, int readFd, std::function<void(int)> onSignal)
    : QObject(parent)
    , m_readFd(readFd)
    , m_notifier(new QSocketNotifier(qintptr(readFd), QSocketNotifier::Read, this))
    , m_onSignal(std::move(onSignal))
{
    connect(m_notifier, &QSocketNotifier::activated, this, &QuitSignals::readSignals);
}

QuitSignals::~QuitSignals()
{
    restoreDefaults();
    const UniqueFd writeEnd(g_writeFd);
    g_writeFd = -1;
}

void QuitSignals::readSignals()
{
    unsigned char numbers[32];
    ssize_t count;
    while ((count = read(m_readFd.get(), numbers, sizeof numbers)) > 0) {
        for (ssize_t i = 0; i < count; ++i) {
            if (m_onSignal)
                m_onSignal(numbers[i]);
        }
    }
}
