#pragma once

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QVariantList>
#include <QVariantMap>

class QEventLoop;

// The call log and configurable results of a stand-in written in C++, with
// the same members as the QML stand-ins' common base (stubs/Stub.qml), so
// that tests use every stand-in alike.
class CppStub : public QObject {
    Q_OBJECT
    Q_PROPERTY(QVariantList calls READ calls NOTIFY callsChanged)
    Q_PROPERTY(QVariantMap results MEMBER m_results NOTIFY resultsChanged)
    // When true, the stand-in also changes its own state for the calls it
    // models, as the real object would; when false (the default) it only
    // records calls and gives the configured results.
    Q_PROPERTY(bool simulating MEMBER m_simulating NOTIFY simulatingChanged)

public:
    using QObject::QObject;

    QVariantList calls() const { return m_calls; }
    bool simulating() const { return m_simulating; }

    Q_INVOKABLE QVariantList callsTo(const QString &method) const;
    Q_INVOKABLE int callCount(const QString &method) const;
    Q_INVOKABLE QVariant lastArgs(const QString &method) const;
    Q_INVOKABLE void clearCalls();

    // The next call of `method` waits in a nested event loop, as the real
    // blocking calls do, until releaseHeldCall(); callHeld is emitted from
    // inside that loop, so a test can act while the call is under way.
    Q_INVOKABLE void holdNextCall(const QString &method);
    Q_INVOKABLE void releaseHeldCall();
    Q_INVOKABLE bool isHoldingCall() const { return !m_heldLoop.isNull(); }

    // Forgets the results and calls, which may hold values of a script
    // engine about to go away.
    void releaseScriptValues()
    {
        m_results.clear();
        m_calls.clear();
    }

signals:
    void callsChanged();
    void resultsChanged();
    void simulatingChanged();
    void callHeld(const QString &method);

protected:
    // Logs the call, waits when it is held, and gives the configured result
    // (a function's result for the call's arguments), else `fallback`.
    QVariant called(const QString &method, const QVariantList &args, const QVariant &fallback = {});
    // A configured value that is not a method's result.
    QVariant configured(const QString &key, const QVariant &fallback = {}) const
    {
        return m_results.value(key, fallback);
    }

private:
    QVariantList m_calls;
    QVariantMap m_results;
    bool m_simulating = false;
    QSet<QString> m_heldMethods;
    QPointer<QEventLoop> m_heldLoop;
};
