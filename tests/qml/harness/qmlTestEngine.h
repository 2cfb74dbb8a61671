#pragma once

#include "qmlHarness.h"

#include <QQmlEngine>
#include <QVariant>

#include <memory>

// A fresh QML engine with the stand-ins, as one start of the interface, for
// C++ tests of what the QML layer keeps or shares.
struct QmlTestEngine {
    QmlTestEngine();

    // The value of a QML expression in which the module's singletons are
    // known.
    QVariant evaluate(const QString &expression);

    std::unique_ptr<QQmlEngine> engine;
    QmlHarness *harness;
};
