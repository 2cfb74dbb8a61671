/*
 * Smallest Qt Quick window for the startup benchmark: it loads one QML file from resources with
 * the Basic style and exits with -1 when nothing loads.
 */
#include <QApplication>
#include <QQmlApplicationEngine>
#include <QUrl>

int main(int argc, char *argv[])
{
    qputenv("QT_QUICK_CONTROLS_STYLE", "Basic");
    QApplication app(argc, argv);
    QQmlApplicationEngine engine;
    engine.load(QUrl(QStringLiteral("qrc:/minimalwindow/Main.qml")));
    if (engine.rootObjects().isEmpty())
        return -1;
    return app.exec();
}
