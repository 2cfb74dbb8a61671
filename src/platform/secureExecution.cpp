#include "platform/secureExecution.h"

#include "buildConfig.h"
#include "platform/processIdentity.h"

#include <algorithm>
#include <iterator>
#include <unistd.h>

namespace SecureExecution {

namespace {

// The session, the display and the user's folders and language. Variables
// that make Qt, QML, Mesa, GIO, GTK or the dynamic loader load code from
// other places (QT_PLUGIN_PATH, QML_IMPORT_PATH, LIBGL_DRIVERS_DIR,
// GIO_MODULE_DIR, GTK_MODULES, LD_PRELOAD, ...) are not among them; nor is
// anything not named here.
constexpr const char *kKeptVariables[] = {
    "HOME",
    "USER",
    "LOGNAME",
    "PATH",
    "LANG",
    "LANGUAGE",
    "TZ",
    "DISPLAY",
    "XAUTHORITY",
    "WAYLAND_DISPLAY",
    "XDG_RUNTIME_DIR",
    "XDG_SESSION_TYPE",
    "XDG_CURRENT_DESKTOP",
    "XDG_SESSION_DESKTOP",
    "DESKTOP_SESSION",
    "XDG_CONFIG_HOME",
    "XDG_DATA_HOME",
    "XDG_CACHE_HOME",
    "XDG_STATE_HOME",
    "DBUS_SESSION_BUS_ADDRESS",
    // Choose among the platform and input-method plugins installed with Qt;
    // the folders they are looked up in stay Qt's own.
    "QT_QPA_PLATFORM",
    "QT_IM_MODULE",
    "XMODIFIERS",
    "QT_SCALE_FACTOR",
    "QT_SCREEN_SCALE_FACTORS",
    "QT_AUTO_SCREEN_SCALE_FACTOR",
    "QT_ENABLE_HIGHDPI_SCALING",
    "QT_SCALE_FACTOR_ROUNDING_POLICY",
    "QT_FONT_DPI",
};

constexpr const char *kKeptVariablePrefixes[] = {"LC_"};

// Test builds read their seams from the environment; release builds have
// none, and keep none of these.
constexpr char kTestSeamPrefix[] = "KORVANTA_TEST_";

constexpr const char *kClientOptions[] = {"--tun-enabled", "--configure-system-dns"};
constexpr const char *kClientOptionPrefixes[] = {"--elevation-handoff="};

template<size_t Names, size_t Prefixes>
bool listed(const QByteArray &text, const char *const (&names)[Names],
    const char *const (&prefixes)[Prefixes])
{
    return std::any_of(std::begin(names), std::end(names),
               [&text](const char *name) { return text == name; })
        || std::any_of(std::begin(prefixes), std::end(prefixes),
            [&text](const char *prefix) { return text.startsWith(prefix); });
}

} // namespace

bool keepsVariable(const QByteArray &name)
{
    return listed(name, kKeptVariables, kKeptVariablePrefixes)
        || (BuildConfig::testSeamsEnabled() && name.startsWith(kTestSeamPrefix));
}

bool keepsArgument(const QByteArray &argument)
{
    return listed(argument, kClientOptions, kClientOptionPrefixes);
}

QStringList cutEnvironment()
{
    QStringList removed;
    // Collected first: unsetting while walking environ would skip entries.
    QList<QByteArray> names;
    for (char **entry = environ; entry && *entry; ++entry) {
        const QByteArray text(*entry);
        const qsizetype equals = text.indexOf('=');
        const QByteArray name = equals < 0 ? text : text.left(equals);
        if (!keepsVariable(name))
            names.append(name);
    }
    for (const QByteArray &name : std::as_const(names)) {
        ::unsetenv(name.constData());
        removed.append(QString::fromLocal8Bit(name));
    }
    return removed;
}

QStringList restrictEnvironment()
{
    return ProcessIdentity::isSecureExecution() ? cutEnvironment() : QStringList();
}

std::vector<char *> ownArguments(int argc, char *argv[])
{
    std::vector<char *> kept;
    for (int i = 0; i < argc; ++i) {
        if (i == 0 || keepsArgument(QByteArray(argv[i])))
            kept.push_back(argv[i]);
    }
    kept.push_back(nullptr);
    return kept;
}

std::vector<char *> clientArguments(int argc, char *argv[])
{
    if (ProcessIdentity::isSecureExecution())
        return ownArguments(argc, argv);
    std::vector<char *> kept(argv, argv + argc);
    kept.push_back(nullptr);
    return kept;
}

} // namespace SecureExecution
