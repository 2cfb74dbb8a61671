// Qt 6.4's JIT kept out of script functions: a script shape that it compiles
// wrongly runs under a collection at every allocation, in this process with
// the switch turned, and in the real client, which must turn it itself
// before it makes its engine.
#include "clientProcess.h"
#include "qmlJit.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QtTest>

#include <memory>

using namespace Qt::Literals::StringLiterals;

namespace {

// Each collection at every allocation.
constexpr char kAggressiveCollection[] = "QV4_MM_AGGRESSIVE_GC";

} // namespace

class TestQmlJit : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        qputenv(kAggressiveCollection, "1");
        QmlJit::turnOff();
    }

    // Called often enough to be compiled, the shape crashes the process
    // within a few calls when the JIT is on.
    void scriptsSurviveACollectionAtEveryAllocation()
    {
        QQmlEngine engine;
        QQmlComponent component(
            &engine, QUrl::fromLocalFile(QStringLiteral(KORVANTA_APP_TEST_QML_DIR "/JitShape.qml")));
        const std::unique_ptr<QObject> object(component.create());
        QVERIFY2(object, qPrintable(component.errorString()));
        QVariant answered;
        QVERIFY(QMetaObject::invokeMethod(object.get(), "run", Q_RETURN_ARG(QVariant, answered),
                                          Q_ARG(QVariant, 20)));
        QCOMPARE(answered.toInt(), 20);
    }

    // The client's root document runs the shape as often, under a collection
    // at every allocation, and ends it with 0: the client turned the JIT off
    // itself, for nothing in its environment did.
    void clientKeepsScriptsOutOfTheJit()
    {
        ClientRun run(u"JitShapeRun.qml"_s);
        // This process's own switch would reach the client too.
        run.environment().remove(QString::fromLatin1(QmlJit::kCallThresholdVariable));
        run.environment().insert(QString::fromLatin1(kAggressiveCollection), u"1"_s);
        QProcess *client = run.start();
        QVERIFY2(ClientRun::waitForExit(client, 60000), "the client did not end");
        QVERIFY2(client->exitStatus() == QProcess::NormalExit, "the client crashed");
        QCOMPARE(client->exitCode(), 0);
    }
};

QTEST_MAIN(TestQmlJit)

#include "tst_qmljit.moc"
