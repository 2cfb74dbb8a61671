#include "cppStub.h"

QVariantList CppStub::callsTo(const QString &method) const
{
    QVariantList made;
    for (const QVariant &call : m_calls) {
        if (call.toMap().value(QStringLiteral("method")).toString() == method)
            made.append(call);
    }
    return made;
}

int CppStub::callCount(const QString &method) const
{
    return int(callsTo(method).size());
}

QVariant CppStub::lastArgs(const QString &method) const
{
    const QVariantList made = callsTo(method);
    return made.isEmpty() ? QVariant() : made.constLast().toMap().value(QStringLiteral("args"));
}

void CppStub::clearCalls()
{
    m_calls.clear();
    emit callsChanged();
}

QVariant CppStub::called(const QString &method, const QVariantList &args, const QVariant &fallback)
{
    m_calls.append(QVariantMap{{QStringLiteral("method"), method}, {QStringLiteral("args"), args}});
    emit callsChanged();
    return m_results.contains(method) ? m_results.value(method) : fallback;
}
