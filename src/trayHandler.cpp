/*
 * Builds the tray icon and its menu once, at construction. It then keeps them in step with the
 * close behaviour, which is read from and written to the settings file, and with the translated
 * texts that QML passes in. Menu actions feed back through setCloseBehavior, exitApplication and
 * showWindowRequested. Without a system tray no widgets are made, and each update of them returns
 * early, while the close behaviour still works.
 */
#include "trayHandler.h"

#include "appSettings.h"
#include "buildConfig.h"

#include <QAction>
#include <QActionGroup>
#include <QCoreApplication>
#include <QMenu>
#include <QSystemTrayIcon>

namespace {

// The settings key and its three stored values; anything else read back becomes "ask".
constexpr auto kSettingsKey = "Tray/closeBehavior";
constexpr auto kAsk = "ask";
constexpr auto kExit = "exit";
constexpr auto kTray = "tray";

constexpr auto kOpenAppKey = "open_app";
constexpr auto kCloseBehaviorKey = "close_behavior";
constexpr auto kAskKey = "ask_every_time";
constexpr auto kExitKey = "exit_application";
constexpr auto kTrayKey = "minimize_to_tray";

} // namespace

TrayHandler::TrayHandler(const QIcon &icon, QObject *parent) : QObject(parent)
{
    // Read before the tray check, so closeBehavior is valid even without a tray.
    m_closeBehavior = normalizeCloseBehavior(
        appSettings().value(QLatin1String(kSettingsKey), QLatin1String(kAsk)).toString());

    if (!QSystemTrayIcon::isSystemTrayAvailable())
        return;

    m_available = true;
    m_icon = new QSystemTrayIcon(icon, this);
    // The menu has no QObject parent, so it is owned here and released in the destructor.
    m_menu = std::make_unique<QMenu>();

    m_openAppAction = m_menu->addAction(QString());
    connect(m_openAppAction, &QAction::triggered, this, &TrayHandler::showWindowRequested);

    m_closeBehaviorMenu = m_menu->addMenu(QString());
    m_group = new QActionGroup(m_closeBehaviorMenu);
    m_group->setExclusive(true);
    // behavior points to one of the string literals above, which live for the whole run.
    const auto addChoice = [this](const char *behavior) {
        QAction *action = m_closeBehaviorMenu->addAction(QString());
        action->setCheckable(true);
        m_group->addAction(action);
        connect(action, &QAction::triggered, this,
            [this, behavior] { setCloseBehavior(QLatin1String(behavior)); });
        return action;
    };
    m_askAction = addChoice(kAsk);
    m_trayAction = addChoice(kTray);
    m_exitAction = addChoice(kExit);

    m_menu->addSeparator();
    m_exitAppAction = m_menu->addAction(QString());
    connect(m_exitAppAction, &QAction::triggered, this, &TrayHandler::exitApplication);

    updateMenuTexts();
    updateCloseBehaviorChecks();

    m_icon->setContextMenu(m_menu.get());
    connect(m_icon, &QSystemTrayIcon::activated, this,
        [this](QSystemTrayIcon::ActivationReason reason) {
            // A single click or a double click opens the window; other activation reasons are
            // ignored here.
            if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
                emit showWindowRequested();
        });
    m_icon->show();
}

TrayHandler::~TrayHandler()
{
    // The menu is detached from the icon before it is deleted, so the icon never points to a freed
    // menu; the icon goes later as this object's child.
    if (m_icon) {
        m_icon->hide();
        m_icon->setContextMenu(nullptr);
    }
    m_menu.reset();
}

QString TrayHandler::normalizeCloseBehavior(const QString &behavior)
{
    // For example " Tray " gives "tray", while "minimize" or an empty text gives "ask".
    const QString word = behavior.trimmed().toLower();
    if (word == QLatin1String(kExit) || word == QLatin1String(kTray))
        return word;
    return QLatin1String(kAsk);
}

void TrayHandler::setCloseBehavior(const QString &behavior)
{
    const QString normalized = normalizeCloseBehavior(behavior);
    // An unchanged value writes nothing and emits nothing, so clicking an already checked choice
    // again is silent.
    if (normalized == m_closeBehavior)
        return;
    m_closeBehavior = normalized;
    QSettings settings = appSettings();
    settings.setValue(QLatin1String(kSettingsKey), m_closeBehavior);
    settings.sync();
    updateCloseBehaviorChecks();
    emit closeBehaviorChanged();
}

void TrayHandler::setMenuTranslations(const QVariantMap &translations)
{
    m_translations = translations;
    updateMenuTexts();
}

void TrayHandler::minimizeToTray()
{
    // With a tray this does nothing here; without one there is nowhere to minimise to, so the
    // application exits.
    if (!m_available)
        exitApplication();
}

void TrayHandler::requestShowWindow()
{
    emit showWindowRequested();
}

void TrayHandler::exitApplication()
{
    // The flag changes and is announced only once, but quit is requested on every call.
    if (!m_exitRequested) {
        m_exitRequested = true;
        emit exitRequestedChanged();
    }
    QCoreApplication::quit();
}

void TrayHandler::clearExitRequest()
{
    if (!m_exitRequested)
        return;
    m_exitRequested = false;
    emit exitRequestedChanged();
}

QString TrayHandler::menuText(
    const QVariantMap &translations, const QString &key, const QString &fallback)
{
    const QString text = translations.value(key).toString().trimmed();
    return text.isEmpty() ? fallback : text;
}

QString TrayHandler::openAppText(const QVariantMap &translations)
{
    QString text = menuText(translations, QLatin1String(kOpenAppKey), QStringLiteral("Open app"));
    // Substituted only when present: "Open %1" becomes "Open " followed by the display name, and a
    // text without the placeholder is kept as it is.
    if (text.contains(QLatin1String("%1")))
        text = text.arg(BuildConfig::displayName());
    return text;
}

QString TrayHandler::menuText(const QString &key, const QString &fallback) const
{
    return menuText(m_translations, key, fallback);
}

void TrayHandler::updateMenuTexts()
{
    // Each widget is checked because none exist without a tray, yet QML may still pass
    // translations.
    if (m_icon)
        m_icon->setToolTip(BuildConfig::displayName());
    if (m_openAppAction)
        m_openAppAction->setText(openAppText(m_translations));
    if (m_closeBehaviorMenu)
        m_closeBehaviorMenu->setTitle(
            menuText(QLatin1String(kCloseBehaviorKey), QStringLiteral("Close behavior")));
    // The "exit" close choice and the final exit entry share one text.
    const QString exitText = menuText(QLatin1String(kExitKey), QStringLiteral("Exit app"));
    if (m_askAction)
        m_askAction->setText(menuText(QLatin1String(kAskKey), QStringLiteral("Ask every time")));
    if (m_exitAction)
        m_exitAction->setText(exitText);
    if (m_trayAction)
        m_trayAction->setText(
            menuText(QLatin1String(kTrayKey), QStringLiteral("Minimize to tray")));
    if (m_exitAppAction)
        m_exitAppAction->setText(exitText);
}

void TrayHandler::updateCloseBehaviorChecks()
{
    if (!m_askAction || !m_exitAction || !m_trayAction)
        return;
    m_askAction->setChecked(m_closeBehavior == QLatin1String(kAsk));
    m_exitAction->setChecked(m_closeBehavior == QLatin1String(kExit));
    m_trayAction->setChecked(m_closeBehavior == QLatin1String(kTray));
}
