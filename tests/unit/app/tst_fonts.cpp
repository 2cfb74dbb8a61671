/*
 * Tests BundledFonts, which orders font family names, picks the families for a UI language, and
 * registers font files so that they become the application font. The ordering checks call pure
 * functions with hand-made lists. The registration checks compare the returned family list with
 * QGuiApplication::font().families(), so registering must also install the application font.
 * Registering an empty folder must leave the font unchanged.
 */
#include "bundledFonts.h"

#include <QFile>
#include <QFontDatabase>
#include <QFontInfo>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::Literals::StringLiterals;

// The application font: the Chinese face first, then the Latin one.
class TestFonts : public QObject {
    Q_OBJECT

private slots:
    void order_data()
    {
        QTest::addColumn<QStringList>("families");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("Chinese first although Inter sorts first")
            << QStringList {QStringLiteral("Inter"), QStringLiteral("Noto Sans SC")}
            << QStringList {QStringLiteral("Noto Sans SC"), QStringLiteral("Inter")};
        QTest::newRow("system Chinese family")
            << QStringList {QStringLiteral("Inter"), QStringLiteral("Noto Sans CJK SC")}
            << QStringList {QStringLiteral("Noto Sans CJK SC"), QStringLiteral("Inter")};
        // Matching is case-insensitive and by containment: "noto sans sc bold" comes first, then
        // "Inter Display" and "Inter" in their input order, then "Zed" before "Alpha", unsorted.
        QTest::newRow("contained words, any case; others last in their order")
            << QStringList {QStringLiteral("Zed"), QStringLiteral("Inter Display"),
                   QStringLiteral("noto sans sc bold"), QStringLiteral("Alpha"),
                   QStringLiteral("Inter")}
            << QStringList {QStringLiteral("noto sans sc bold"), QStringLiteral("Inter Display"),
                   QStringLiteral("Inter"), QStringLiteral("Zed"), QStringLiteral("Alpha")};
        // The duplicate "Inter" collapses, leaving one entry per family.
        QTest::newRow("each family once")
            << QStringList {QStringLiteral("Inter"), QStringLiteral("Inter"),
                   QStringLiteral("Noto Sans SC")}
            << QStringList {QStringLiteral("Noto Sans SC"), QStringLiteral("Inter")};
        // An empty input gives an empty result rather than a default family.
        QTest::newRow("none") << QStringList {} << QStringList {};
    }
    void order()
    {
        QFETCH(QStringList, families);
        QFETCH(QStringList, expected);
        QCOMPARE(BundledFonts::orderFamilies(families), expected);
    }

    // Traditional Chinese puts the Taiwan face first, when it is installed.
    void familiesForLanguage_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<bool>("installed");
        QTest::addColumn<QStringList>("expected");
        // This must match the list rebuilt in familiesForLanguage(), which passes it as the input;
        // the expected column holds the whole result.
        const QStringList ordered {QStringLiteral("Noto Sans CJK SC"), QStringLiteral("Inter")};
        // Only zh-Hant with the Taiwan face installed prepends "Noto Sans CJK TC"; every other row
        // returns the input list unchanged.
        QTest::newRow("Traditional") << u"zh-Hant"_s << true
                                     << QStringList {u"Noto Sans CJK TC"_s, u"Noto Sans CJK SC"_s, u"Inter"_s};
        QTest::newRow("Traditional without its face") << u"zh-Hant"_s << false << ordered;
        QTest::newRow("Simplified") << u"zh"_s << true << ordered;
        QTest::newRow("English") << u"en"_s << true << ordered;
    }
    void familiesForLanguage()
    {
        QFETCH(QString, language);
        QFETCH(bool, installed);
        QFETCH(QStringList, expected);
        const QStringList ordered {QStringLiteral("Noto Sans CJK SC"), QStringLiteral("Inter")};
        QCOMPARE(BundledFonts::familiesForLanguage(ordered, language, installed), expected);
    }

    void missingFolderLeavesTheFont()
    {
        const QFont before = QGuiApplication::font();
        // An unreadable folder registers nothing and returns an empty list.
        QVERIFY(BundledFonts::registerBundledFonts(QStringLiteral("/nonexistent/fonts")).isEmpty());
        QCOMPARE(QGuiApplication::font(), before);
    }

    // The regular and the bold file name one family, which is listed once; a
    // broken file is skipped; other files are not fonts.
    void registersAFolder()
    {
        QTemporaryDir folder;
        for (const char *name : {"Inter-Regular.otf", "Inter-Bold.otf"})
            QVERIFY(QFile::copy(QStringLiteral(":/fonts/") + QLatin1String(name),
                folder.filePath(QLatin1String(name))));
        // It has a font suffix but holds text, so registration must skip it without failing the
        // rest.
        QFile broken(folder.filePath(QStringLiteral("Aaa-Broken.ttf")));
        QVERIFY(broken.open(QIODevice::WriteOnly));
        broken.write("not a font");
        broken.close();
        // An empty file with a non-font suffix, which must not be listed.
        QFile notes(folder.filePath(QStringLiteral("notes.txt")));
        QVERIFY(notes.open(QIODevice::WriteOnly));

        QStringList expected {QStringLiteral("Inter")};
        // The expected list depends on the machine: an installed system Chinese family goes ahead
        // of Inter.
        const bool systemChinese =
            QFontDatabase::hasFamily(QLatin1String(BundledFonts::kSystemChineseFamily));
        if (systemChinese)
            expected.prepend(QLatin1String(BundledFonts::kSystemChineseFamily));
        QCOMPARE(BundledFonts::registerBundledFonts(folder.path()), expected);
        QCOMPARE(QGuiApplication::font().families(), expected);
        // QFontInfo checks that the font actually resolves to that Chinese family, not only that
        // it is listed.
        if (systemChinese)
            QCOMPARE(QFontInfo(QGuiApplication::font()).family(), expected.first());
    }

    void embeddedFonts()
    {
        // The overload without a folder registers the fonts embedded as resources; other families
        // may appear, so only Inter is required, and the list is printed on failure.
        const QStringList families = BundledFonts::registerBundledFonts();
        QVERIFY2(families.contains(QStringLiteral("Inter")), qPrintable(families.join(u',')));
        QCOMPARE(QGuiApplication::font().families(), families);
    }
};

// QTEST_MAIN creates the GUI application that the font database and QGuiApplication::font() need.
QTEST_MAIN(TestFonts)
#include "tst_fonts.moc"
