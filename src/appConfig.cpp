/*
 * Loads four preferences from the "Preferences" group of the settings file into fields when the
 * single instance is first built, falling back to the field initialisers for missing keys. Each
 * setter goes through store, which ignores an unchanged value, writes and syncs the file, then
 * emits the matching change signal.
 */
#include "appConfig.h"

#include "appSettings.h"

namespace {

constexpr auto kGroup = "Preferences";
constexpr auto kNoRulesKey = "noRules";
constexpr auto kTunEnabledKey = "tunEnabled";
constexpr auto kLanProxyKey = "lanProxy";
constexpr auto kCheckUpdatesKey = "checkUpdatesOnStartup";

} // namespace

AppConfig *AppConfig::instance()
{
    // Function-local static: built on the first call, which is the only time the file is read.
    static AppConfig config;
    return &config;
}

AppConfig::AppConfig() : QObject(nullptr)
{
    QSettings settings = appSettings();
    settings.beginGroup(QLatin1StringView(kGroup));
    // The field's initial value is the default, so a missing key keeps it, e.g. m_noRules stays
    // true.
    m_noRules = settings.value(QLatin1StringView(kNoRulesKey), m_noRules).toBool();
    m_tunEnabled = settings.value(QLatin1StringView(kTunEnabledKey), m_tunEnabled).toBool();
    m_lanProxy = settings.value(QLatin1StringView(kLanProxyKey), m_lanProxy).toBool();
    m_checkUpdatesOnStartup =
        settings.value(QLatin1StringView(kCheckUpdatesKey), m_checkUpdatesOnStartup).toBool();
    settings.endGroup();
}

void AppConfig::setNoRules(bool value)
{
    store(m_noRules, value, kNoRulesKey, &AppConfig::noRulesChanged);
}

void AppConfig::setTunEnabled(bool value)
{
    store(m_tunEnabled, value, kTunEnabledKey, &AppConfig::tunEnabledChanged);
}

void AppConfig::setLanProxy(bool value)
{
    store(m_lanProxy, value, kLanProxyKey, &AppConfig::lanProxyChanged);
}

void AppConfig::setCheckUpdatesOnStartup(bool value)
{
    store(
        m_checkUpdatesOnStartup, value, kCheckUpdatesKey, &AppConfig::checkUpdatesOnStartupChanged);
}

// The value reaches the file before the change signal, so whatever reacts to
// the signal (or a crash right after it) sees the stored value.
void AppConfig::store(bool &field, bool value, const char *key, void (AppConfig::*changed)())
{
    // An unchanged value causes neither a write nor a signal.
    if (field == value)
        return;
    field = value;
    QSettings settings = appSettings();
    settings.beginGroup(QLatin1StringView(kGroup));
    settings.setValue(QLatin1StringView(key), value);
    settings.endGroup();
    settings.sync();
    emit(this->*changed)();
}
