/*
 * Delivers SIGINT, SIGTERM and SIGHUP to the Qt event loop through a self-pipe. The handler only
 * stores the number and writes one byte into a non-blocking pipe, and a QSocketNotifier on the
 * read end drains it, calling stop once per byte.
 */
#include "stopSignals.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace StopSignals {

namespace {

int pipeEnds[2] = {-1, -1};
volatile std::sig_atomic_t lastSignal = 0;

// Only what a signal handler may do: note the signal and wake the loop.
void note(int number)
{
    lastSignal = number;
    const char byte = char(number);
    [[maybe_unused]] const ssize_t written = ::write(pipeEnds[1], &byte, 1);
}

} // namespace

bool catchOnEventLoop(std::function<void(int signal)> stop)
{
    // An already open pipe makes a second call fail, which keeps this to one call per process. The
    // non-blocking ends keep both the handler's write and the drain loop from waiting.
    if (pipeEnds[0] >= 0 || ::pipe2(pipeEnds, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    // Lives as long as the application object.
    auto *notifier = new QSocketNotifier(pipeEnds[0], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [stop = std::move(stop)] {
        char byte = 0;
        // Reads until the pipe is empty, so signals that arrived together each call stop once.
        while (::read(pipeEnds[0], &byte, 1) == 1)
            stop(int(byte));
    });
    struct sigaction action {};
    action.sa_handler = note;
    sigemptyset(&action.sa_mask);
    // SA_RESTART resumes interrupted system calls instead of failing them with EINTR.
    action.sa_flags = SA_RESTART;
    for (const int number : {SIGINT, SIGTERM, SIGHUP}) {
        if (::sigaction(number, &action, nullptr) != 0)
            return false;
    }
    return true;
}

int received()
{
    return int(lastSignal);
}

} // namespace StopSignals
