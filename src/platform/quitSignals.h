#pragma once

#include "uniqueFd.h"

#include <QObject>

#include <functional>

class QSocketNotifier;

// SIGTERM, SIGINT and SIGHUP as requests to quit on the event loop: the
// signal handler only writes the signal's number into a pipe (all it may
// safely do), and a socket notifier of the thread that installed it reads the
// number back and calls `onSignal` there, once per signal received.
class QuitSignals : public QObject {
    Q_OBJECT

public:
    // The signals handled here, in the order install sets them up.
    static const int kSignals[3];

    // Installs the handlers for the life of the returned object (a child of
    // `parent`); null, after a log line, when the pipe or a handler could not
    // be set up, and the signals then keep their default action. One per
    // process.
    static QuitSignals *install(QObject *parent, std::function<void(int signalNumber)> onSignal);
    ~QuitSignals() override;

private:
    QuitSignals(QObject *parent, int readFd, std::function<void(int)> onSignal);
    void readSignals();

    UniqueFd m_readFd;
    QSocketNotifier *m_notifier;
    std::function<void(int)> m_onSignal;
};
