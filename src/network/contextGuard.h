#pragma once

#include <QObject>
#include <QPointer>

// A caller's context object, when it gave one. Work done for a caller ends
// once the context it gave is destroyed; without one it never does.
class ContextGuard {
public:
    explicit ContextGuard(QObject *context = nullptr);

    bool alive() const;
    // The context while it exists, else nullptr.
    QObject *object() const;

private:
    QPointer<QObject> m_object;
    bool m_given = false;
};
