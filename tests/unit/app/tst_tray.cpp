/*
 * Unit tests for TrayHandler on a platform where QSystemTrayIcon reports no tray. They cover how
 * the stored close behaviour is read, normalised and written back, how the exit request flag
 * toggles, how menu texts are built from a translation map, and that a show request comes out as a
 * signal. init clears the application settings before every test function, so each starts with no
 * stored Tray/closeBehavior; sync pushes the clear to storage before a TrayHandler is constructed
 * and reads it. Every handler here gets an empty icon and a null second argument.
 */
#include "appSettings.h"
#include "trayHandler.h"

#include <QApplication>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTest>

// The tray handler on a desktop without a system tray (the offscreen
// platform has none): the close behaviour and the exit request still work.
class TestTray : public QObject {
    Q_OBJECT

private slots:
    void init()
    {
        QSettings settings = appSettings();
        settings.clear();
        settings.sync();
    }

    void noTrayHere()
    {
        // Checking Qt first tells apart a platform that unexpectedly has a tray from a handler
        // that misreports one; with no tray the handler exposes no menu.
        TrayHandler tray(QIcon(), nullptr);
        QVERIFY(!QSystemTrayIcon::isSystemTrayAvailable());
        QVERIFY(!tray.available());
        QVERIFY(!tray.menu());
    }

    void storedCloseBehaviorIsNormalized_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<QString>("expected");
        // The rows cover trimming and case folding, so "  TRAY " becomes "tray". An unknown word,
        // an empty string or a non-string value all fall back to "ask".
        QTest::newRow("absent") << QVariant() << QStringLiteral("ask");
        QTest::newRow("tray in capitals with blanks")
            << QVariant(QStringLiteral("  TRAY ")) << QStringLiteral("tray");
        QTest::newRow("Exit") << QVariant(QStringLiteral("Exit")) << QStringLiteral("exit");
        QTest::newRow("other word")
            << QVariant(QStringLiteral("minimize")) << QStringLiteral("ask");
        QTest::newRow("empty") << QVariant(QString()) << QStringLiteral("ask");
        QTest::newRow("number") << QVariant(3) << QStringLiteral("ask");
    }
    void storedCloseBehaviorIsNormalized()
    {
        QFETCH(QVariant, stored);
        QFETCH(QString, expected);
        // The absent row writes nothing, so the handler sees a missing key rather than an invalid
        // QVariant stored under it.
        if (stored.isValid()) {
            QSettings settings = appSettings();
            settings.setValue(QStringLiteral("Tray/closeBehavior"), stored);
            settings.sync();
        }
        TrayHandler tray(QIcon(), nullptr);
        QCOMPARE(tray.closeBehavior(), expected);
        // Reading does not write anything back.
        QCOMPARE(appSettings().value(QStringLiteral("Tray/closeBehavior")), stored);
    }

    void closeBehaviorIsPersistedOnChange()
    {
        TrayHandler tray(QIcon(), nullptr);
        QSignalSpy changed(&tray, &TrayHandler::closeBehaviorChanged);

        // Going through the Qt property system also checks that closeBehavior is a writable
        // property; "EXIT" is stored lowercased and emits one change.
        QVERIFY(tray.setProperty("closeBehavior", QStringLiteral("EXIT")));
        QCOMPARE(tray.closeBehavior(), QStringLiteral("exit"));
        QCOMPARE(changed.size(), 1);
        QCOMPARE(appSettings().value(QStringLiteral("Tray/closeBehavior")).toString(),
            QStringLiteral("exit"));

        // " exit" normalises to the current value, so no signal is expected and the count stays at
        // 1.
        tray.setCloseBehavior(QStringLiteral(" exit"));
        QCOMPARE(changed.size(), 1);

        // An unknown value is not rejected. It becomes "ask", which differs from "exit", so a
        // second signal fires and "ask" is written.
        tray.setCloseBehavior(QStringLiteral("sideways"));
        QCOMPARE(tray.closeBehavior(), QStringLiteral("ask"));
        QCOMPARE(changed.size(), 2);
        QCOMPARE(appSettings().value(QStringLiteral("Tray/closeBehavior")).toString(),
            QStringLiteral("ask"));

        // A fresh handler reads back what the previous one persisted.
        TrayHandler later(QIcon(), nullptr);
        QCOMPARE(later.closeBehavior(), QStringLiteral("ask"));
    }

    void withoutTrayMinimizingExits()
    {
        TrayHandler tray(QIcon(), nullptr);
        QSignalSpy requested(&tray, &TrayHandler::exitRequestedChanged);
        // With no tray to hide in, minimising sets the exit request instead; the later
        // exitApplication finds the flag already set and emits nothing more.
        tray.minimizeToTray();
        QVERIFY(tray.exitRequested());
        QCOMPARE(requested.size(), 1);
        tray.exitApplication();
        QCOMPARE(requested.size(), 1);

        // Clearing emits only when the flag actually changes, so the second clear adds no signal.
        tray.clearExitRequest();
        QVERIFY(!tray.exitRequested());
        QCOMPARE(requested.size(), 2);
        tray.clearExitRequest();
        QCOMPARE(requested.size(), 2);
    }

    void menuTexts_data()
    {
        QTest::addColumn<QVariantMap>("translations");
        QTest::addColumn<QString>("openApp");
        QTest::addColumn<QString>("exitApp");
        QTest::newRow("no translations")
            << QVariantMap() << QStringLiteral("Open app") << QStringLiteral("Exit app");
        // %1 is replaced by the application's display name and surrounding blanks are trimmed from
        // the translated text.
        QTest::newRow("display name in place of %1")
            << QVariantMap {{QStringLiteral("open_app"), QStringLiteral(u"打开 %1")},
                   {QStringLiteral("exit_application"), QStringLiteral(u" 退出 ")}}
            << QStringLiteral(u"打开 Korvanta VPN") << QStringLiteral(u"退出");
        // Translations that are whitespace-only or empty count as missing and give the defaults.
        QTest::newRow("blank texts fall back")
            << QVariantMap {{QStringLiteral("open_app"), QStringLiteral("   ")},
                   {QStringLiteral("exit_application"), QString()}}
            << QStringLiteral("Open app") << QStringLiteral("Exit app");
        // Only %1 is substituted; other placeholders are left as written.
        QTest::newRow("%2 is not the display name")
            << QVariantMap {{QStringLiteral("open_app"), QStringLiteral("Open %2")}}
            << QStringLiteral("Open %2") << QStringLiteral("Exit app");
    }
    void menuTexts()
    {
        QFETCH(QVariantMap, translations);
        QFETCH(QString, openApp);
        QFETCH(QString, exitApp);
        // openAppText and menuText are static, so the strings are checked without any handler or
        // tray.
        QCOMPARE(TrayHandler::openAppText(translations), openApp);
        QCOMPARE(TrayHandler::menuText(
                     translations, QStringLiteral("exit_application"), QStringLiteral("Exit app")),
            exitApp);
        // Without a tray the map is only kept.
        TrayHandler tray(QIcon(), nullptr);
        // No assertion follows; the call only has to run when there is no menu to update.
        tray.setMenuTranslations(translations);
    }

    void showRequestIsASignal()
    {
        TrayHandler tray(QIcon(), nullptr);
        QSignalSpy shown(&tray, &TrayHandler::showWindowRequested);
        // Invoking by name requires requestShowWindow to be invokable. For an object in the same
        // thread the call runs directly, so the signal count can be checked at once.
        QMetaObject::invokeMethod(&tray, "requestShowWindow");
        QCOMPARE(shown.size(), 1);
    }
};

QTEST_MAIN(TestTray)
#include "tst_tray.moc"
