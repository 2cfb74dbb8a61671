/*
 * Tracks a caller's optional context object; a guard built from nullptr stays alive forever.
 */
#include "contextGuard.h"

ContextGuard::ContextGuard(QObject *context) : m_object(context), m_given(context != nullptr) { }

bool ContextGuard::alive() const
{
    return !m_given || !m_object.isNull();
}

QObject *ContextGuard::object() const
{
    return m_object.data();
}
