#include "qmlJit.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QtTest>

#include <memory>

// The script shape that Qt 6.4's JIT compiles wrongly: a closure over the
// function's own argument, then closures over a for-of loop's variable.
// Called often enough to be compiled, with a collection at every allocation,
// it crashes the process within a few calls when the JIT is on.
class TestQmlJit : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        qputenv("QV4_MM_AGGRESSIVE_GC", "1");
        QmlJit::turnOff();
    }

    void scriptsSurviveACollectionAtEveryAllocation()
    {
        QQmlEngine engine;
        QQmlComponent component(&engine);
        component.setData(R"(
            import QtQuick
            QtObject {
                property var state
                function answers(target, outcomes) {
                    const results = {}
                    results.reset = function() { target.state = 0 }
                    for (const method of ["login", "loginWithPhone"]) {
                        results[method] = function() {
                            return Object.prototype.hasOwnProperty.call(outcomes, method)
                                ? outcomes[method] : true
                        }
                    }
                    return results
                }
                function run(calls) {
                    let refused = 0
                    for (let call = 0; call < calls; ++call) {
                        const results = answers(this, { login: "refused " + call })
                        if (results.login() === "refused " + call && results.loginWithPhone() === true)
                            ++refused
                    }
                    return refused
                }
            })", QUrl(QStringLiteral("qrc:/jit.qml")));
        const std::unique_ptr<QObject> object(component.create());
        QVERIFY2(object, qPrintable(component.errorString()));
        QVariant answered;
        QVERIFY(QMetaObject::invokeMethod(object.get(), "run", Q_RETURN_ARG(QVariant, answered),
                                          Q_ARG(QVariant, 20)));
        QCOMPARE(answered.toInt(), 20);
    }
};

QTEST_MAIN(TestQmlJit)

#include "tst_qmljit.moc"
