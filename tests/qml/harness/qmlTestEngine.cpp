/*
 * Builds an engine with the harness installed and evaluates QML expressions by binding them to a
 * throwaway object's property.
 */
#include "qmlTestEngine.h"

#include <QQmlComponent>
#include <QUrl>

QmlTestEngine::QmlTestEngine()
    : engine(std::make_unique<QQmlEngine>())
    , harness(QmlHarness::install(engine.get()))
{
}

QVariant QmlTestEngine::evaluate(const QString &expression)
{
    QQmlComponent component(engine.get());
    // The expression is pasted as text into a binding. A syntax error makes create() fail, so the
    // error is printed and an invalid QVariant comes back.
    component.setData(QStringLiteral("import QtQuick\nimport appclient\n"
                                     "QtObject { property var value: %1 }")
                          .arg(expression)
                          .toUtf8(),
        QUrl(QStringLiteral("qrc:/evaluate.qml")));
    // The object is deleted on return, after its value has been read.
    std::unique_ptr<QObject> object(component.create());
    if (!object)
        qWarning().noquote() << component.errorString();
    return object ? object->property("value") : QVariant();
}
