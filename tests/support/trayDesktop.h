#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>

// A private X display with a system tray host from Debian (trayer). start()
// points this process at it (DISPLAY, QT_QPA_PLATFORM=xcb), so a test starts
// it before its application object when Qt itself is to connect there.
class TrayDesktop {
public:
    TrayDesktop() = default;
    ~TrayDesktop();
    TrayDesktop(const TrayDesktop &) = delete;
    TrayDesktop &operator=(const TrayDesktop &) = delete;

    bool start();
    // Why start() failed, when a program it needs is missing.
    QString missing() const { return m_missing; }
    // ":<number>" once started.
    QByteArray display() const { return m_display; }

private:
    QProcess m_server;
    QProcess m_host;
    QString m_missing;
    QByteArray m_display;
};
