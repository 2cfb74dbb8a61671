#pragma once

#include <QIcon>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <memory>

class QAction;
class QActionGroup;
class QMenu;
class QSystemTrayIcon;

// The tray icon with its menu, and what closing the main window does ("ask",
// "exit" or "tray", kept in the settings file). Published to QML as
// `trayHandler`; the window decides on each close request from these
// properties and feeds the menu the texts of the current language.
class TrayHandler : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool available READ available CONSTANT)
    Q_PROPERTY(
        QString closeBehavior READ closeBehavior WRITE setCloseBehavior NOTIFY closeBehaviorChanged)
    Q_PROPERTY(bool exitRequested READ exitRequested NOTIFY exitRequestedChanged)

public:
    TrayHandler(const QIcon &icon, QObject *parent);
    ~TrayHandler() override;

    bool available() const { return m_available; }
    QString closeBehavior() const { return m_closeBehavior; }
    bool exitRequested() const { return m_exitRequested; }

    Q_INVOKABLE void setCloseBehavior(const QString &behavior);
    Q_INVOKABLE void setMenuTranslations(const QVariantMap &translations);
    Q_INVOKABLE void minimizeToTray();
    Q_INVOKABLE void requestShowWindow();
    Q_INVOKABLE void exitApplication();

    // Withdraws an exit request that could not be carried out (the connection
    // could not be stopped), so that the window's next close asks again.
    void clearExitRequest();

    // "ask" unless the text is "exit" or "tray" (trimmed, any case).
    static QString normalizeCloseBehavior(const QString &behavior);

    // The text of a menu entry: the trimmed translation, or the fallback when
    // it is missing or blank.
    static QString menuText(
        const QVariantMap &translations, const QString &key, const QString &fallback);
    // The "open_app" entry, whose text may hold the display name as "%1".
    static QString openAppText(const QVariantMap &translations);

    // For tests and the tray's own wiring: the menu, when a tray exists.
    QMenu *menu() const { return m_menu.get(); }
    QSystemTrayIcon *trayIcon() const { return m_icon; }

signals:
    void closeBehaviorChanged();
    void exitRequestedChanged();
    void showWindowRequested();

private:
    QString menuText(const QString &key, const QString &fallback) const;
    void updateMenuTexts();
    void updateCloseBehaviorChecks();

    bool m_available = false;
    bool m_exitRequested = false;
    QString m_closeBehavior;
    QVariantMap m_translations;
    QSystemTrayIcon *m_icon = nullptr;
    std::unique_ptr<QMenu> m_menu;
    QMenu *m_closeBehaviorMenu = nullptr;
    QActionGroup *m_group = nullptr;
    QAction *m_openAppAction = nullptr;
    QAction *m_askAction = nullptr;
    QAction *m_exitAction = nullptr;
    QAction *m_trayAction = nullptr;
    QAction *m_exitAppAction = nullptr;
};
