#pragma once

#include <QObject>
#include <QStringList>

// The names of every signal that an object emits, in the order it emits
// them, whatever their arguments:
//
//     SignalRecorder signals(&checker);
//     ... act ...
//     QCOMPARE(signals.take(), (QStringList {"isCheckingChanged", "checkFinished"}));
class SignalRecorder : public QObject {
    Q_OBJECT

public:
    explicit SignalRecorder(QObject *source);

    QStringList names() const { return m_names; }
    // The names so far, forgetting them.
    QStringList take();

private slots:
    void record();

private:
    QStringList m_names;
};
