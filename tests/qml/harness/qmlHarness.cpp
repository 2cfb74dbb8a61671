#include "qmlHarness.h"

#include "backend/qrCodeHandler.h"
#include "bundledFonts.h"
#include "qmlJit.h"
#include "serviceStub.h"
#include "startupWiring.h"
#include "tintedIconProvider.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QLocale>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QSettings>
#include <QUrl>

#include <memory>

namespace {

const char *const urlSchemes[] = {"http", "https", "mailto", "file"};

// The QML stand-in of each context property; `service` is C++.
QString stubFile(const QString &name)
{
    static const QHash<QString, QString> files{
        {QStringLiteral("auth"), QStringLiteral("AuthStub")},
        {QStringLiteral("appConfig"), QStringLiteral("AppConfigStub")},
        {QStringLiteral("subscription"), QStringLiteral("SubscriptionStub")},
        {QStringLiteral("subscribeHandler"), QStringLiteral("SubscribeHandlerStub")},
        {QStringLiteral("store"), QStringLiteral("StoreStub")},
        {QStringLiteral("announcement"), QStringLiteral("AnnouncementStub")},
        {QStringLiteral("versionChecker"), QStringLiteral("VersionCheckerStub")},
        {QStringLiteral("subscriptionPresentation"), QStringLiteral("SubscriptionPresentationStub")},
        {QStringLiteral("appUpdater"), QStringLiteral("AppUpdaterStub")},
        {QStringLiteral("qrCode"), QStringLiteral("QrCodeStub")},
        {QStringLiteral("trayHandler"), QStringLiteral("TrayHandlerStub")},
    };
    return files.value(name);
}

QSettings defaultSettings()
{
    return QSettings(QCoreApplication::organizationName(), QCoreApplication::applicationName());
}

} // namespace

QStringList QmlHarness::contextPropertyNames()
{
    return {QStringLiteral("auth"), QStringLiteral("appConfig"), QStringLiteral("service"),
        QStringLiteral("subscription"), QStringLiteral("subscribeHandler"), QStringLiteral("store"),
        QStringLiteral("announcement"), QStringLiteral("versionChecker"),
        QStringLiteral("subscriptionPresentation"), QStringLiteral("appUpdater"),
        QStringLiteral("qrCode"), QStringLiteral("trayHandler"), QStringLiteral("appInfo")};
}

void QmlHarness::prepareApplication()
{
    QCoreApplication::setOrganizationName(QStringLiteral("korvanta"));
    QCoreApplication::setApplicationName(QStringLiteral("korvanta"));
    // One fresh configuration folder per run, so that nothing a previous run
    // stored (the theme, say) leaks into this one.
    static QTemporaryDir configHome;
    qputenv("XDG_CONFIG_HOME", configHome.path().toLocal8Bit());
    // The interface takes its language from the system locale when none is
    // saved: pin it, so that a developer's own locale cannot change what the
    // tests see. KORVANTA_TEST_LOCALE runs them in another one (the Chinese
    // screenshots).
    QLocale::setDefault(
        QLocale(qEnvironmentVariable("KORVANTA_TEST_LOCALE", QStringLiteral("en_US"))));
    // The typeface the client draws with, so that layouts and screenshots
    // measure and show what users see.
    BundledFonts::registerBundledFonts();
    // The engine runs scripts as the client's does.
    QmlJit::turnOff();
}

QmlHarness *QmlHarness::install(QQmlEngine *engine)
{
    engine->addImportPath(QStringLiteral("qrc:/"));
    engine->addImageProvider(
        QLatin1String(TintedIconProvider::providerId), new TintedIconProvider);
    BundledFonts::followInterfaceLanguage(engine);
    return new QmlHarness(engine);
}

QmlHarness::QmlHarness(QQmlEngine *engine)
    : QObject(engine)
    , m_engine(engine)
{
    for (const char *scheme : urlSchemes)
        QDesktopServices::setUrlHandler(QLatin1String(scheme), this, "openUrl");
    engine->rootContext()->setContextProperty(QStringLiteral("harness"), this);
    resetStubs();
    // A C++ stand-in may keep script values (functions given as results)
    // that must go while the script engine still exists: the stand-ins
    // themselves are children of the engine and outlive its script heap.
    QQmlComponent sentinel(engine);
    sentinel.setData("import QtQml\nQtObject { Component.onDestruction: harness.releaseScriptValues() }",
        QUrl(QStringLiteral("qrc:/harness/sentinel.qml")));
    if (QObject *object = sentinel.create()) {
        QQmlEngine::setObjectOwnership(object, QQmlEngine::CppOwnership);
        object->setParent(this);
    }
}

void QmlHarness::releaseScriptValues()
{
    for (const QPointer<CppStub> &stub : std::as_const(m_cppStubs)) {
        if (stub)
            stub->releaseScriptValues();
    }
}

QmlHarness::~QmlHarness()
{
    for (const char *scheme : urlSchemes)
        QDesktopServices::unsetUrlHandler(QLatin1String(scheme));
}

QString QmlHarness::settingsFilePath() const
{
    return m_settingsDir.filePath(QStringLiteral("korvanta.ini"));
}

QString QmlHarness::screenshotDirectory()
{
    const QString directory = qEnvironmentVariable("KORVANTA_SCREENSHOT_DIR");
    if (!directory.isEmpty())
        QDir().mkpath(directory);
    return directory;
}

QVariantMap QmlHarness::appInfo() const
{
    QVariantMap info = StartupWiring::appInfo();
    info.insert(QStringLiteral("settingsFilePath"), settingsFilePath());
    info.insert(QStringLiteral("settingsFileUrl"), QUrl::fromLocalFile(settingsFilePath()));
    return info;
}

QObject *QmlHarness::stub(const QString &name) const
{
    return m_stubs.value(name);
}

QObject *QmlHarness::createStub(const QString &name)
{
    QObject *object = nullptr;
    if (name == QLatin1String("service")) {
        auto *stub = new ServiceStub(this);
        m_cppStubs.removeAll(nullptr);
        m_cppStubs.append(stub);
        object = stub;
    } else {
        QQmlComponent component(m_engine,
            QUrl(QStringLiteral("qrc:/stubs/%1.qml").arg(stubFile(name))));
        object = component.create();
        if (!object)
            qFatal("Stand-in for %s cannot be created: %s", qPrintable(name),
                qPrintable(component.errorString()));
        object->setParent(this);
    }
    QQmlEngine::setObjectOwnership(object, QQmlEngine::CppOwnership);
    object->setObjectName(name);
    return object;
}

void QmlHarness::resetStubs()
{
    setUrlOpeningRefused(false);
    const QList<QObject *> previous = m_stubs.values();
    m_stubs.clear();
    m_appInfoOverrides.clear();
    for (const QString &name : contextPropertyNames()) {
        if (name != QLatin1String("appInfo"))
            m_stubs.insert(name, createStub(name));
    }
    publish();
    // Bindings have moved to the new objects; the old ones may go.
    for (QObject *object : previous)
        object->deleteLater();
}

void QmlHarness::setAppInfoValue(const QString &key, const QVariant &value)
{
    m_appInfoOverrides.insert(key, value);
    publishAppInfo();
}

void QmlHarness::publish()
{
    QQmlContext *context = m_engine->rootContext();
    for (const QString &name : contextPropertyNames()) {
        if (name == QLatin1String("appInfo"))
            publishAppInfo();
        else
            context->setContextProperty(name, m_stubs.value(name));
    }
}

void QmlHarness::publishAppInfo()
{
    QVariantMap info = appInfo();
    for (auto it = m_appInfoOverrides.cbegin(); it != m_appInfoOverrides.cend(); ++it)
        info.insert(it.key(), it.value());
    m_engine->rootContext()->setContextProperty(QStringLiteral("appInfo"), info);
}

void QmlHarness::setUrlOpeningRefused(bool refused)
{
    // The desktop reports back only whether the handler could be called:
    // a handler name that names no method is the one way to make it fail.
    for (const char *scheme : urlSchemes)
        QDesktopServices::setUrlHandler(QLatin1String(scheme), this, refused ? "refuseUrl" : "openUrl");
}

void QmlHarness::clearOpenedUrls()
{
    m_openedUrls.clear();
    emit openedUrlsChanged();
}

QString QmlHarness::qrCodeImageDataUrl(const QString &text)
{
    QrCodeHandler maker;
    maker.setText(text);
    return maker.imageDataUrl();
}

void QmlHarness::openUrl(const QUrl &url)
{
    // Encoded as the desktop's opener receives it, so that tests compare the
    // exact characters that travel (an encoded "+", a literal "@").
    m_openedUrls.append(url.toString(QUrl::FullyEncoded));
    emit openedUrlsChanged();
}

QVariant QmlHarness::settingValue(const QString &group, const QString &key) const
{
    QSettings settings(settingsFilePath(), QSettings::IniFormat);
    settings.beginGroup(group);
    return settings.value(key);
}

void QmlHarness::setSettingValue(const QString &group, const QString &key, const QVariant &value)
{
    QSettings settings(settingsFilePath(), QSettings::IniFormat);
    settings.beginGroup(group);
    settings.setValue(key, value);
}

void QmlHarness::clearSettingsFile()
{
    QSettings settings(settingsFilePath(), QSettings::IniFormat);
    settings.clear();
}

QVariant QmlHarness::defaultSettingValue(const QString &group, const QString &key) const
{
    QSettings settings = defaultSettings();
    settings.beginGroup(group);
    return settings.value(key);
}

void QmlHarness::setDefaultSettingValue(const QString &group, const QString &key, const QVariant &value)
{
    QSettings settings = defaultSettings();
    settings.beginGroup(group);
    settings.setValue(key, value);
}

void QmlHarness::clearDefaultSettings()
{
    QSettings settings = defaultSettings();
    settings.clear();
}
