#pragma once

#include <QObject>
#include <QVariantList>
#include <QVariantMap>

// The call log and configurable results of a stand-in written in C++, with
// the same members as the QML stand-ins' common base (stubs/Stub.qml), so
// that tests use every stand-in alike.
class CppStub : public QObject {
    Q_OBJECT
    Q_PROPERTY(QVariantList calls READ calls NOTIFY callsChanged)
    Q_PROPERTY(QVariantMap results MEMBER m_results NOTIFY resultsChanged)

public:
    using QObject::QObject;

    QVariantList calls() const { return m_calls; }

    Q_INVOKABLE QVariantList callsTo(const QString &method) const;
    Q_INVOKABLE int callCount(const QString &method) const;
    Q_INVOKABLE QVariant lastArgs(const QString &method) const;
    Q_INVOKABLE void clearCalls();

signals:
    void callsChanged();
    void resultsChanged();

protected:
    // Logs the call and gives the configured result, else `fallback`.
    QVariant called(const QString &method, const QVariantList &args, const QVariant &fallback = {});

private:
    QVariantList m_calls;
    QVariantMap m_results;
};
