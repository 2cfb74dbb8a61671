#pragma once

#include "cppStub.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTemporaryDir>
#include <QVariantMap>

class QQmlEngine;
class QUrl;

// Publishes stand-ins for the back-end objects under the names the client
// uses (see StartupWiring::publishContextProperties), each with writable
// state, a call log and its signals to emit, and gives tests a settings file
// of their own and a record of the addresses handed to the web browser.
//
// Published itself as `harness`.
class QmlHarness : public QObject {
    Q_OBJECT
    Q_PROPERTY(QStringList openedUrls READ openedUrls NOTIFY openedUrlsChanged)
    Q_PROPERTY(QString settingsFilePath READ settingsFilePath CONSTANT)
    // Where screenshots go (KORVANTA_SCREENSHOT_DIR, created on first read);
    // empty when not set.
    Q_PROPERTY(QString screenshotDirectory READ screenshotDirectory CONSTANT)

public:
    // The context properties, in the order the client sets them.
    static QStringList contextPropertyNames();

    // Before anything reads settings: the client's organisation and
    // application names, and a fresh default settings location for this run.
    static void prepareApplication();

    // Import path of the module, the icon provider, the stand-ins and
    // `appInfo` on the engine's root context. The harness lives as long as
    // the engine.
    static QmlHarness *install(QQmlEngine *engine);

    explicit QmlHarness(QQmlEngine *engine);
    ~QmlHarness() override;

    QStringList openedUrls() const { return m_openedUrls; }
    QString settingsFilePath() const;
    static QString screenshotDirectory();
    // `appInfo` as the client publishes it, pointing at this harness's
    // settings file.
    QVariantMap appInfo() const;

    // The stand-in published under `name`; null for `appInfo`.
    Q_INVOKABLE QObject *stub(const QString &name) const;
    // Replaces every stand-in by a fresh one (state, calls and results reset)
    // and publishes `appInfo` as the client does.
    Q_INVOKABLE void resetStubs();
    // Publishes `appInfo` with one value replaced, until the next reset.
    Q_INVOKABLE void setAppInfoValue(const QString &key, const QVariant &value);
    Q_INVOKABLE void clearOpenedUrls();
    // While on, handing an address to the web browser fails as it does on a
    // desktop without one (Qt.openUrlExternally gives false), until the next
    // reset. Qt warns "No such method" for every refused address.
    Q_INVOKABLE void setUrlOpeningRefused(bool refused);
    // Drops the script values the C++ stand-ins hold, as the engine goes.
    Q_INVOKABLE void releaseScriptValues();
    // The QR image the real QR-code maker publishes for `text`, for the
    // stand-in to show in screenshots.
    Q_INVOKABLE static QString qrCodeImageDataUrl(const QString &text);

    // The settings file of `appInfo`, read and written as the back end does.
    Q_INVOKABLE QVariant settingValue(const QString &group, const QString &key) const;
    Q_INVOKABLE void setSettingValue(const QString &group, const QString &key, const QVariant &value);
    Q_INVOKABLE void clearSettingsFile();
    // Qt's default settings location of the application (where the theme
    // choice lives).
    Q_INVOKABLE QVariant defaultSettingValue(const QString &group, const QString &key) const;
    Q_INVOKABLE void setDefaultSettingValue(
        const QString &group, const QString &key, const QVariant &value);
    Q_INVOKABLE void clearDefaultSettings();

public slots:
    // Receives what Qt.openUrlExternally hands to the desktop.
    void openUrl(const QUrl &url);

signals:
    void openedUrlsChanged();

private:
    QObject *createStub(const QString &name);
    void publish();
    void publishAppInfo();

    QPointer<QQmlEngine> m_engine;
    QTemporaryDir m_settingsDir;
    QHash<QString, QObject *> m_stubs;
    // Every C++ stand-in still alive, the replaced ones included.
    QList<QPointer<CppStub>> m_cppStubs;
    QVariantMap m_appInfoOverrides;
    QStringList m_openedUrls;
};
