/*
 * Starts a private virtual X display with a tray host on it and points this process at that
 * display; the destructor stops both. start() must run before the test's application object so Qt
 * connects there.
 */
#include "trayDesktop.h"

#include <QProcessEnvironment>
#include <QStandardPaths>

bool TrayDesktop::start()
{
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    const QString trayer = QStandardPaths::findExecutable(QStringLiteral("trayer"));
    if (xvfb.isEmpty() || trayer.isEmpty()) {
        m_missing = QStringLiteral("Xvfb and trayer are needed (packages xvfb, trayer)");
        return false;
    }
    // -displayfd picks a free display and reports its number.
    m_server.start(xvfb,
        {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
            QStringLiteral("0"), QStringLiteral("1280x800x24"), QStringLiteral("-nolisten"),
            QStringLiteral("tcp")});
    // With -displayfd 1 the server writes its display number as a line on standard output once it
    // takes clients; up to 15 seconds are allowed.
    if (!m_server.waitForStarted() || !m_server.waitForReadyRead(15000))
        return false;
    m_display = ':' + m_server.readLine().trimmed();
    qputenv("DISPLAY", m_display);
    qputenv("QT_QPA_PLATFORM", "xcb");
    // The snapshot is taken after qputenv, so the tray host inherits the new DISPLAY.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    m_host.setProcessEnvironment(environment);
    m_host.start(trayer,
        {QStringLiteral("--edge"), QStringLiteral("top"), QStringLiteral("--align"),
            QStringLiteral("right"), QStringLiteral("--height"), QStringLiteral("24"),
            QStringLiteral("--widthtype"), QStringLiteral("request")});
    return m_host.waitForStarted();
}

TrayDesktop::~TrayDesktop()
{
    // The host stops before the server it draws on: SIGTERM, up to three seconds, then SIGKILL.
    for (QProcess *process : {&m_host, &m_server}) {
        if (process->state() != QProcess::NotRunning) {
            process->terminate();
            if (!process->waitForFinished(3000))
                process->kill();
            process->waitForFinished(3000);
        }
    }
}
