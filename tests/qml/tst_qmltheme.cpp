/*
 * Checks the QML theme and its icon set. Three engines, made one after another, show that the
 * dark-mode choice is kept in the application's default settings. Each icon in the resource folder
 * must be a black line drawing on a 24 by 24 view box that tints to a single colour.
 * TintedIconProvider must size its images as requested and return a null image for each malformed
 * or out-of-folder id in the data. The helpers inkPixels and solidSquares measure the rendered
 * images.
 */
#include "qmlTestEngine.h"
#include "tintedIconProvider.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QRegularExpression>
#include <QSvgRenderer>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

// Links in the statically built QML module so that the engines below can resolve Theme.
Q_IMPORT_QML_PLUGIN(appclientPlugin)

namespace {

// The expected icon set: there is one iconSet row per name, and its size must equal the number of
// files in :/icons, so a new icon needs its name added here.
const QStringList iconNames{QStringLiteral("announcement"), QStringLiteral("arrow-left"),
    QStringLiteral("check"), QStringLiteral("chevron-right"), QStringLiteral("close"),
    QStringLiteral("connect"), QStringLiteral("crown"), QStringLiteral("external-link"),
    QStringLiteral("eye-off"), QStringLiteral("eye"), QStringLiteral("globe"),
    QStringLiteral("home"), QStringLiteral("image-up"), QStringLiteral("language"),
    QStringLiteral("lock"), QStringLiteral("logout"), QStringLiteral("menu"),
    QStringLiteral("minus"), QStringLiteral("moon"), QStringLiteral("pin"), QStringLiteral("plus"),
    QStringLiteral("refresh-cw"), QStringLiteral("reward"), QStringLiteral("settings"),
    QStringLiteral("shuffle"), QStringLiteral("store"), QStringLiteral("sun"),
    QStringLiteral("ticket"), QStringLiteral("upload"), QStringLiteral("user")};

// Pixels that carry ink, and whether every one of them has `colour`.
int inkPixels(const QImage &image, const QColor &colour, bool *allInColour)
{
    int ink = 0;
    *allInColour = true;
    const QImage plain = image.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < plain.height(); ++y) {
        for (int x = 0; x < plain.width(); ++x) {
            const QColor pixel = plain.pixelColor(x, y);
            // Fully transparent pixels are background and are not counted as ink.
            if (pixel.alpha() == 0)
                continue;
            ++ink;
            // Only fully opaque pixels are compared with the colour; partly transparent edge
            // pixels count as ink but may differ in colour.
            if (pixel.alpha() == 255 && pixel.rgb() != colour.rgb())
                *allInColour = false;
        }
    }
    return ink;
}

// Places where a `side` by `side` square lies wholly in solid ink.
int solidSquares(const QImage &image, int side)
{
    const QImage plain = image.convertToFormat(QImage::Format_ARGB32);
    int found = 0;
    // Every position where the square fits is tried: a 48 by 48 image with side 7 gives 42 by 42,
    // which is 1764 squares.
    for (int top = 0; top + side <= plain.height(); ++top) {
        for (int left = 0; left + side <= plain.width(); ++left) {
            bool solid = true;
            // The scan of a square stops at its first pixel that is not solid.
            for (int y = top; solid && y < top + side; ++y) {
                for (int x = left; solid && x < left + side; ++x)
                    solid = plain.pixelColor(x, y).alpha() >= 250;
            }
            found += solid ? 1 : 0;
        }
    }
    return found;
}

} // namespace

class tst_QmlTheme : public QObject {
    Q_OBJECT

private slots:
    // Runs once, before any test function and before the first QmlTestEngine is made.
    void initTestCase() { QmlHarness::prepareApplication(); }
    void darkModeLastsAcrossStarts();
    void iconSet_data();
    void iconSet();
    void tintedIconSizes_data();
    void tintedIconSizes();
    void onlyResourceIcons_data();
    void onlyResourceIcons();
};

void tst_QmlTheme::darkModeLastsAcrossStarts()
{
    {
        QmlTestEngine first;
        // Clearing first makes the starting value false whatever an earlier run stored.
        first.harness->clearDefaultSettings();
        QCOMPARE(first.evaluate(QStringLiteral("Theme.darkMode")).toBool(), false);
        QCOMPARE(first.evaluate(QStringLiteral("Theme.appBackgroundColor")).value<QColor>(),
            QColor(QStringLiteral("#eef2f8")));
        // A JavaScript assignment evaluates to the assigned value, so this is true when the write
        // went through; the negated check in the next block relies on the same rule.
        QVERIFY(first.evaluate(QStringLiteral("(Theme.darkMode = true)")).toBool());
        // Written at once, in Qt's default settings of the application.
        QCOMPARE(first.harness->defaultSettingValue(QStringLiteral("Theme"), QStringLiteral("darkMode"))
                     .toBool(),
            true);
    }
    {
        // The first engine was destroyed at the end of its block, so this one starts like a new
        // launch and must read the stored value.
        QmlTestEngine second;
        QCOMPARE(second.evaluate(QStringLiteral("Theme.darkMode")).toBool(), true);
        QCOMPARE(second.evaluate(QStringLiteral("Theme.accentColor")).value<QColor>(),
            QColor(QStringLiteral("#7cb6ff")));
        QVERIFY(!second.evaluate(QStringLiteral("(Theme.darkMode = false)")).toBool());
        // Not the back end's settings file.
        QVERIFY(!second.harness->settingValue(QStringLiteral("Theme"), QStringLiteral("darkMode"))
                     .isValid());
    }
    // Sees the false written by the second engine.
    QmlTestEngine third;
    QCOMPARE(third.evaluate(QStringLiteral("Theme.darkMode")).toBool(), false);
}

void tst_QmlTheme::iconSet_data()
{
    QTest::addColumn<QString>("name");
    // Rows are named after the icons, so a failure names the icon.
    for (const QString &name : iconNames)
        QTest::newRow(qPrintable(name)) << name;
}

// Every icon is a black drawing on a 24 by 24 view box, and nothing else
// lies in the folder.
void tst_QmlTheme::iconSet()
{
    QFETCH(QString, name);
    // The raw file and the renderer use the ':' resource path, while the tinted render below takes
    // the id without ':/'.
    const QString path = QStringLiteral(":/icons/%1.svg").arg(name);
    QFile file(path);
    QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(path));
    const QByteArray svg = file.readAll();
    QVERIFY(svg.contains(R"(width="24" height="24" viewBox="0 0 24 24")"));
    // Every hex colour literal in the file must be exactly #000, so a longer form such as #000000
    // also fails.
    static const QRegularExpression colours(QStringLiteral("#[0-9a-fA-F]{3,8}"));
    auto matches = colours.globalMatch(QString::fromUtf8(svg));
    while (matches.hasNext())
        QCOMPARE(matches.next().captured(), QStringLiteral("#000"));
    QSvgRenderer renderer(path);
    QVERIFY(renderer.isValid());

    bool allInColour = false;
    // Rendered at 48 by 48 so that strokes are several pixels wide.
    const QImage image = TintedIconProvider::renderTinted(
        QStringLiteral("icons/%1.svg").arg(name), QColor(QStringLiteral("#1565c0")), QSize(48, 48));
    const int ink = inkPixels(image, QColor(QStringLiteral("#1565c0")), &allInColour);
    // Needing more than 48 ink pixels out of 2304 rules out an empty or nearly empty drawing.
    QVERIFY(ink > 48);
    QVERIFY(allInColour);
    // One style for the set: drawn in lines of the same weight, no solid
    // glyphs. At 48 pixels a line is about four pixels wide, so no 7 by 7
    // square of solid ink fits in it; a solid shape holds many.
    const int solid = solidSquares(image, 7);
    QVERIFY2(solid == 0, qPrintable(QStringLiteral("%1 has %2 solid areas").arg(name).arg(solid)));
    // This check runs in every row, so an extra file in :/icons fails every row.
    QCOMPARE(QDir(QStringLiteral(":/icons")).entryList(QDir::Files).size(), iconNames.size());
}

void tst_QmlTheme::tintedIconSizes_data()
{
    QTest::addColumn<QSize>("requested");
    QTest::addColumn<QString>("tint");
    QTest::addColumn<QSize>("expected");
    QTest::newRow("default icon at 2x") << QSize(44, 44) << "#3a4555" << QSize(44, 44);
    // A request of 60 by 30 is expected to give a 30 by 30 square, the smaller side.
    QTest::newRow("wide request keeps the square") << QSize(60, 30) << "#f3f7ff" << QSize(30, 30);
    // A zero height takes the width: 36 by 0 gives 36 by 36.
    QTest::newRow("width only") << QSize(36, 0) << "#7cb6ff" << QSize(36, 36);
    // An invalid size falls back to the 24 by 24 of the view box.
    QTest::newRow("nothing requested") << QSize() << "#000000" << QSize(24, 24);
    // An eight-digit tint carries alpha, which must come through to the middle pixel.
    QTest::newRow("translucent tint") << QSize(40, 40) << "#80ff0000" << QSize(40, 40);
}

void tst_QmlTheme::tintedIconSizes()
{
    QFETCH(QSize, requested);
    QFETCH(QString, tint);
    QFETCH(QSize, expected);
    TintedIconProvider provider;
    QSize size;
    const QImage image = provider.requestImage(
        tint.mid(1) + QStringLiteral("/icons/menu.svg"), &size, requested);
    QCOMPARE(size, expected);
    QCOMPARE(image.size(), expected);
    // The middle bar of the menu icon is solid: exactly the tint there.
    const QColor middle = image.convertToFormat(QImage::Format_ARGB32)
                              .pixelColor(expected.width() / 2, expected.height() / 2);
    // QColor::fromString reads the eight-digit form as alpha followed by red, green and blue.
    QCOMPARE(middle, QColor::fromString(tint));
}

void tst_QmlTheme::onlyResourceIcons_data()
{
    QTest::addColumn<QString>("id");
    // With two slashes after the colour, the rest of the id is an absolute path on the disk.
    QTest::newRow("file of the disk") << "000000//etc/passwd";
    QTest::newRow("parent folder") << "000000/icons/../branding/logo.svg";
    QTest::newRow("missing icon") << "000000/icons/none.svg";
    QTest::newRow("no colour") << "/icons/menu.svg";
    QTest::newRow("bad colour") << "zzzzzz/icons/menu.svg";
    QTest::newRow("not an SVG") << "000000/fonts/Inter-Regular.otf";
}

void tst_QmlTheme::onlyResourceIcons()
{
    QFETCH(QString, id);
    TintedIconProvider provider;
    // Starts non-empty, so the empty check below proves that the provider wrote the size on
    // failure.
    QSize size(1, 1);
    QVERIFY(provider.requestImage(id, &size, QSize(24, 24)).isNull());
    QVERIFY(size.isEmpty());
}

QTEST_MAIN(tst_QmlTheme)
#include "tst_qmltheme.moc"
