#pragma once

#include <QElapsedTimer>
#include <QTimer>

// What the window must keep to: no pause of the event loop longer than this
// while it waits for something (a connection changing, a password being
// checked). The sanitizer build does the same work several times slower.
#ifdef __SANITIZE_ADDRESS__
inline constexpr qint64 kLongestEventLoopPauseMs = 300;
#else
inline constexpr qint64 kLongestEventLoopPauseMs = 100;
#endif

// The longest pause between the ticks of a precise 10 ms timer, measured from
// start() to stop(), in ms. Time the main thread spent ready to run but
// waiting for a processor is not counted: on a busy machine that is the
// machine's doing; a wait of the event loop for something (a process, a
// thread, a lock) is not.
class PauseMeter {
public:
    PauseMeter();
    void start();
    qint64 stop();

private:
    void tick();

    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    qint64 m_lastWait = 0;
    qint64 m_longest = 0;
};
