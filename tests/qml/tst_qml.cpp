#include "qmlHarness.h"

#include <QQmlEngine>
#include <QtQml/qqmlextensionplugin.h>
#include <QtQuickTest/quicktest.h>

Q_IMPORT_QML_PLUGIN(appclientPlugin)

// Every QML test file gets a fresh engine with the stand-ins of the back end.
class Setup : public QObject {
    Q_OBJECT

public slots:
    void applicationAvailable() { QmlHarness::prepareApplication(); }
    void qmlEngineAvailable(QQmlEngine *engine) { QmlHarness::install(engine); }
};

QUICK_TEST_MAIN_WITH_SETUP(qml, Setup)

#include "tst_qml.moc"
