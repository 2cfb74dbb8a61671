#pragma once

#include <QObject>

// The four user preferences of the settings page, kept in the settings group
// "Preferences" and published to QML as `appConfig`. Values are read once at
// construction; each setter writes the file at once when the value changes.
class AppConfig : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool noRules READ noRules WRITE setNoRules NOTIFY noRulesChanged)
    Q_PROPERTY(bool tunEnabled READ tunEnabled WRITE setTunEnabled NOTIFY tunEnabledChanged)
    Q_PROPERTY(bool proxyModeSupported READ proxyModeSupported CONSTANT)
    Q_PROPERTY(bool lanProxy READ lanProxy WRITE setLanProxy NOTIFY lanProxyChanged)
    Q_PROPERTY(bool checkUpdatesOnStartup READ checkUpdatesOnStartup WRITE setCheckUpdatesOnStartup
            NOTIFY checkUpdatesOnStartupChanged)

public:
    // Process-wide object, created on first use and destroyed at exit.
    static AppConfig *instance();

    bool noRules() const { return m_noRules; }
    bool tunEnabled() const { return m_tunEnabled; }
    bool proxyModeSupported() const { return true; }
    bool lanProxy() const { return m_lanProxy; }
    bool checkUpdatesOnStartup() const { return m_checkUpdatesOnStartup; }

    void setNoRules(bool value);
    void setTunEnabled(bool value);
    void setLanProxy(bool value);
    void setCheckUpdatesOnStartup(bool value);

signals:
    void noRulesChanged();
    void tunEnabledChanged();
    void lanProxyChanged();
    void checkUpdatesOnStartupChanged();

protected:
    // Reads the stored preferences. Only instance() and tests construct one.
    AppConfig();

private:
    void store(bool &field, bool value, const char *key, void (AppConfig::*changed)());

    bool m_noRules = true;
    bool m_tunEnabled = true;
    bool m_lanProxy = false;
    bool m_checkUpdatesOnStartup = true;
};
