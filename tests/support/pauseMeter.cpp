#include "pauseMeter.h"

#include <QFile>

#include <algorithm>

namespace {

constexpr int kTickMs = 10;

// How long the calling thread has waited for a processor while it could
// run, in nanoseconds, from the kernel's scheduler statistics; 0 where the
// kernel keeps none.
qint64 processorWaitNs()
{
    QFile file(QStringLiteral("/proc/thread-self/schedstat"));
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = file.readAll().simplified().split(' ');
    return fields.size() >= 2 ? fields.at(1).toLongLong() : 0;
}

} // namespace

PauseMeter::PauseMeter()
{
    m_timer.setTimerType(Qt::PreciseTimer);
    m_timer.setInterval(kTickMs);
    QObject::connect(&m_timer, &QTimer::timeout, [this] { tick(); });
}

void PauseMeter::start()
{
    m_clock.start();
    m_last = 0;
    m_lastWait = processorWaitNs();
    m_longest = 0;
    m_timer.start();
}

qint64 PauseMeter::stop()
{
    tick();
    m_timer.stop();
    return m_longest / 1000000;
}

void PauseMeter::tick()
{
    const qint64 now = m_clock.nsecsElapsed();
    const qint64 wait = processorWaitNs();
    m_longest = std::max(m_longest, now - m_last - (wait - m_lastWait));
    m_last = now;
    m_lastWait = wait;
}
