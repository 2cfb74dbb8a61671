/*
 * Checks the client's stored preferences end to end: where the settings file lives and its format,
 * first-start defaults, that each setter writes before it signals and survives a restart, how
 * stored text maps to booleans, that the file stays owner-only under any umask or earlier mode,
 * and how the app data directory is made. FreshConfig stands for a new start of the client. init()
 * resets the application names and deletes the file before each test, so every case starts with no
 * stored values.
 */
#include "appConfig.h"
#include "appDataDir.h"
#include "appSettings.h"
#include "userAgent.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

namespace {

// A fresh AppConfig reads the file as a new start of the client would.
class FreshConfig : public AppConfig { };

// Keeps the permission bits, including setuid, setgid and sticky. A failed stat gives 0, so a
// missing file never compares equal to 0600.
mode_t fileMode(const QString &path)
{
    struct stat info { };
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return 0;
    return info.st_mode & 07777;
}

// umask() returns the mask it replaces, which the destructor puts back. Later tests therefore run
// under the process's own umask even when a comparison fails midway.
class UmaskScope {
public:
    explicit UmaskScope(mode_t mask) : m_previous(::umask(mask)) { }
    ~UmaskScope() { ::umask(m_previous); }

private:
    mode_t m_previous;
};

} // namespace

class TestAppSettings : public QObject {
    Q_OBJECT

private:
    QString settingsPath() const { return appSettings().fileName(); }

private slots:
    // The organization and application names decide the settings path (korvanta/korvanta.ini) and
    // the app data directory, so they are set before the path is read.
    void init()
    {
        QCoreApplication::setOrganizationName(QStringLiteral("korvanta"));
        QCoreApplication::setApplicationName(QStringLiteral("korvanta"));
        QFile::remove(settingsPath());
    }

    void settingsFileIsTheUserIniFile()
    {
        const QString expected =
            QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
            + QStringLiteral("/korvanta/korvanta.ini");
        QCOMPARE(settingsPath(), expected);
        QCOMPARE(appSettings().format(), QSettings::IniFormat);
    }

    void firstStartHasDefaultsAndWritesNoPreferences()
    {
        FreshConfig config;
        QCOMPARE(config.noRules(), true);
        QCOMPARE(config.tunEnabled(), true);
        QCOMPARE(config.lanProxy(), false);
        QCOMPARE(config.checkUpdatesOnStartup(), true);
        QCOMPARE(config.proxyModeSupported(), true);
        QSettings settings = appSettings();
        // No child groups means that building the config and reading every default left nothing
        // stored.
        QVERIFY2(settings.childGroups().isEmpty(), qPrintable(settings.childGroups().join(u',')));
    }

    void metaObjectOrder()
    {
        // Only this class's own properties are listed, starting at propertyOffset(), so QObject's
        // objectName is left out.
        const QMetaObject &meta = AppConfig::staticMetaObject;
        QStringList names;
        for (int i = meta.propertyOffset(); i < meta.propertyCount(); ++i)
            names << QString::fromLatin1(meta.property(i).name());
        QCOMPARE(names,
            QStringList({QStringLiteral("noRules"), QStringLiteral("tunEnabled"),
                QStringLiteral("proxyModeSupported"), QStringLiteral("lanProxy"),
                QStringLiteral("checkUpdatesOnStartup")}));
        const QMetaProperty constant = meta.property(meta.indexOfProperty("proxyModeSupported"));
        // proxyModeSupported is a constant: QML can read it but never bind it for changes or
        // assign it.
        QVERIFY(constant.isConstant() && !constant.isWritable() && !constant.hasNotifySignal());
    }

    void setterPersists_data()
    {
        QTest::addColumn<QByteArray>("property");
        QTest::addColumn<bool>("defaultValue");
        // defaultValue is the first-start value; each row later stores its opposite.
        QTest::newRow("noRules") << QByteArray("noRules") << true;
        QTest::newRow("tunEnabled") << QByteArray("tunEnabled") << true;
        QTest::newRow("lanProxy") << QByteArray("lanProxy") << false;
        QTest::newRow("checkUpdatesOnStartup") << QByteArray("checkUpdatesOnStartup") << true;
    }

    // Assigning through the property system is how QML changes a preference.
    void setterPersists()
    {
        QFETCH(QByteArray, property);
        QFETCH(bool, defaultValue);
        const QString key = QStringLiteral("Preferences/") + QString::fromLatin1(property);

        FreshConfig config;
        const QMetaProperty meta =
            config.metaObject()->property(config.metaObject()->indexOfProperty(property));
        QSignalSpy spy(&config, meta.notifySignal());

        // An equal value writes nothing and emits nothing.
        QVERIFY(config.setProperty(property, defaultValue));
        QCOMPARE(spy.count(), 0);
        QVERIFY(!QFile::exists(settingsPath()) || !appSettings().contains(key));

        // A new value is on disk before the change signal is delivered.
        const QByteArray expectedLine = property + (defaultValue ? "=false" : "=true");
        // For tunEnabled, whose default is true, the line looked for is "tunEnabled=false".
        bool onDiskAtSignal = false;
        const auto check = [&] {
            QFile file(settingsPath());
            onDiskAtSignal =
                file.open(QIODevice::ReadOnly) && file.readAll().contains(expectedLine);
        };
        // Every change signal runs the check, but only the changed property's signal fires, so the
        // check runs once and reads the file as it stands at that moment.
        for (auto signal : {&AppConfig::noRulesChanged, &AppConfig::tunEnabledChanged,
                 &AppConfig::lanProxyChanged, &AppConfig::checkUpdatesOnStartupChanged})
            connect(&config, signal, this, check);
        QVERIFY(config.setProperty(property, !defaultValue));
        QCOMPARE(spy.count(), 1);
        QVERIFY2(onDiskAtSignal, expectedLine.constData());
        QCOMPARE(config.property(property).toBool(), !defaultValue);

        // A second config reads only from disk, so its value shows the write lasted.
        FreshConfig restarted;
        QCOMPARE(restarted.property(property).toBool(), !defaultValue);
    }

    void storedValuesUseQtBoolRules_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<bool>("expected");
        // The stored text is read as a boolean by QVariant's rules: empty, "0" and "false" give
        // false, and any other text, "off" included, gives true.
        QTest::newRow("false") << QStringLiteral("false") << false;
        QTest::newRow("zero") << QStringLiteral("0") << false;
        QTest::newRow("true") << QStringLiteral("true") << true;
        QTest::newRow("one") << QStringLiteral("1") << true;
        QTest::newRow("other text") << QStringLiteral("off") << true;
        QTest::newRow("empty") << QString() << false;
    }

    void storedValuesUseQtBoolRules()
    {
        QFETCH(QString, stored);
        QFETCH(bool, expected);
        {
            QSettings settings = appSettings();
            settings.setValue(QStringLiteral("Preferences/lanProxy"), stored);
            settings.setValue(QStringLiteral("Preferences/tunEnabled"), stored);
        }
        FreshConfig config;
        QCOMPARE(config.lanProxy(), expected);
        QCOMPARE(config.tunEnabled(), expected);
    }

    void settingsFileIsOwnerOnly_data()
    {
        QTest::addColumn<int>("mask");
        QTest::addColumn<int>("existingMode");
        // existingMode -1 means no file exists beforehand; the other rows leave a file with loose
        // permissions to be tightened.
        QTest::newRow("umask 0, new file") << 0 << -1;
        QTest::newRow("umask 022, new file") << 022 << -1;
        // A mask of 0277 alone would make a new file 0666 & ~0277 = 0400; the test still expects
        // 0600.
        QTest::newRow("umask 0277, new file") << 0277 << -1;
        QTest::newRow("umask 022, file left 0644") << 022 << 0644;
        QTest::newRow("umask 0, file left 0666") << 0 << 0666;
    }

    void settingsFileIsOwnerOnly()
    {
        QFETCH(int, mask);
        QFETCH(int, existingMode);
        const UmaskScope umaskScope {static_cast<mode_t>(mask)};
        const QString path = settingsPath();
        if (existingMode >= 0) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("[Auth]\ntoken=old\n");
            file.close();
            QCOMPARE(::chmod(QFile::encodeName(path).constData(), mode_t(existingMode)), 0);
        }

        {
            QSettings settings = appSettings();
            settings.setValue(QStringLiteral("Auth/token"), QStringLiteral("secret"));
            // sync() forces the write now, so status() reports the outcome of that write.
            settings.sync();
            QCOMPARE(settings.status(), QSettings::NoError);
        }
        QCOMPARE(fileMode(path), mode_t(0600));

        // A rewrite replaces the file; the replacement stays owner-only.
        FreshConfig config;
        // Toggling the value makes sure it changes, so AppConfig rewrites the file. The Auth/token
        // check shows that the rewrite keeps keys it does not own.
        config.setLanProxy(!config.lanProxy());
        QCOMPARE(fileMode(path), mode_t(0600));
        QCOMPARE(
            appSettings().value(QStringLiteral("Auth/token")).toString(), QStringLiteral("secret"));
    }

    void userAgentIsConstant()
    {
        QCOMPARE(userAgentString(), QStringLiteral("Korvanta VPN/1.6.2 (linux)"));
        // A Chinese default locale must leave the string unchanged, so the agent does not depend
        // on locale formatting. The C locale is restored afterwards.
        QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::China));
        QCOMPARE(userAgentString(), QStringLiteral("Korvanta VPN/1.6.2 (linux)"));
        QLocale::setDefault(QLocale::c());
    }

    void appDataDirIsCreatedWithParents()
    {
        QTemporaryDir root;
        QVERIFY(root.isValid());
        const QByteArray previous = qgetenv("XDG_DATA_HOME");
        // Neither a nor b exists yet, so the whole chain down to korvanta/korvanta must be
        // created.
        qputenv("XDG_DATA_HOME", QFile::encodeName(root.filePath(QStringLiteral("a/b"))));
        const QString expected = root.filePath(QStringLiteral("a/b/korvanta/korvanta"));
        QCOMPARE(ensureAppDataDir(), expected);
        QVERIFY(QFileInfo(expected).isDir());
        // A second call on an existing directory returns the same path without failing.
        QCOMPARE(ensureAppDataDir(), expected);
        qputenv("XDG_DATA_HOME", previous);
    }

    void appDataDirThatCannotBeCreatedThrows()
    {
        // A regular file where a parent directory should be stops even root.
        QTemporaryDir root;
        QVERIFY(root.isValid());
        QFile blocker(root.filePath(QStringLiteral("file")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        const QByteArray previous = qgetenv("XDG_DATA_HOME");
        // "file" is a regular file, so no directory can be made under it, whatever the user's
        // rights.
        qputenv("XDG_DATA_HOME", QFile::encodeName(root.filePath(QStringLiteral("file/data"))));
        QString message;
        try {
            ensureAppDataDir();
        } catch (const std::runtime_error &error) {
            message = QString::fromUtf8(error.what());
        }
        // The variable is restored before the comparison, because a failing QCOMPARE returns from
        // the test at once.
        qputenv("XDG_DATA_HOME", previous);
        QCOMPARE(message, QStringLiteral("Failed to create app data directory"));
    }
};

// Runs with a QCoreApplication only; no display is needed.
QTEST_GUILESS_MAIN(TestAppSettings)
#include "tst_appsettings.moc"
