/*
 * Keeps a log of calls, each a map of "method" and "args", answers queries over it by filtering on
 * the method name, and hands back per-method results that tests configure. A result that is a
 * script function is called with the call's arguments. holdNextCall marks a method, so its next
 * called() runs a nested event loop, emits callHeld from inside it, and returns only after
 * releaseHeldCall quits that loop. The result is looked up only after that wait.
 */
#include "cppStub.h"

#include <QEventLoop>
#include <QJSEngine>
#include <QJSValue>
#include <QTimer>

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
    // Returns an invalid QVariant for a method never called, else the argument list of its most
    // recent call.
    return made.isEmpty() ? QVariant() : made.constLast().toMap().value(QStringLiteral("args"));
}

void CppStub::clearCalls()
{
    m_calls.clear();
    emit callsChanged();
}

void CppStub::holdNextCall(const QString &method)
{
    m_heldMethods.insert(method);
}

void CppStub::releaseHeldCall()
{
    if (m_heldLoop)
        m_heldLoop->quit();
}

QVariant CppStub::called(const QString &method, const QVariantList &args, const QVariant &fallback)
{
    m_calls.append(QVariantMap{{QStringLiteral("method"), method}, {QStringLiteral("args"), args}});
    emit callsChanged();
    // remove() is true only when the method was marked, and it clears the mark, so a hold applies
    // to one call only.
    if (m_heldMethods.remove(method)) {
        QEventLoop loop;
        // m_heldLoop is a QPointer, so it turns null once this local loop is destroyed and
        // isHoldingCall() then reports false.
        m_heldLoop = &loop;
        // Queued with a zero timer so that callHeld fires once loop.exec() is already running, and
        // a handler can then release it.
        QTimer::singleShot(0, &loop, [this, method] { emit callHeld(method); });
        loop.exec();
    }
    // Read after a held call: the test may have changed the result meanwhile.
    if (!m_results.contains(method))
        return fallback;
    const QVariant result = m_results.value(method);
    // A function gets the call's arguments, as in the QML stand-ins.
    if (result.metaType() == QMetaType::fromType<QJSValue>()) {
        QJSValue function = result.value<QJSValue>();
        QJSEngine *engine = qjsEngine(this);
        // A value that is not callable, or an object without an engine, falls through and is
        // returned as it is.
        if (function.isCallable() && engine) {
            QJSValueList arguments;
            for (const QVariant &argument : args)
                arguments.append(engine->toScriptValue(argument));
            return function.call(arguments).toVariant();
        }
    }
    return result;
}
