/*
 * Tests the WindowFitting helpers that keep a window within its screen's available geometry.
 * availableContentSize subtracts the frame margins from the work area. fittedSize clamps a window
 * size to that content size, and fittedFramePosition moves a frame back inside the area; both
 * return an empty optional when nothing needs to change. A final test installs the fitting on a
 * real QWindow and checks that the content size is recorded as a property, that a shown window is
 * resized and placed inside the area, and that a later resize is fitted again.
 */
#include "windowFitting.h"

#include <QGuiApplication>
#include <QScreen>
#include <QTest>
#include <QWindow>

// The optional types must be registered metatypes before they can serve as QTest data columns.
Q_DECLARE_METATYPE(std::optional<QSize>)
Q_DECLARE_METATYPE(std::optional<QPoint>)

// Keeping the window inside the work area of its screen.
class TestWindowFitting : public QObject {
    Q_OBJECT

private slots:
    void contentSize_data()
    {
        QTest::addColumn<QRect>("available");
        QTest::addColumn<QMargins>("margins");
        QTest::addColumn<QSizeF>("expected");
        QTest::newRow("no frame") << QRect(0, 0, 1280, 800) << QMargins() << QSizeF(1280, 800);
        // The width is 1280 - 4 - 4 = 1272 and the height is 768 - 28 - 4 = 736; the area's offset
        // plays no part.
        QTest::newRow("frame with title bar")
            << QRect(0, 32, 1280, 768) << QMargins(4, 28, 4, 4) << QSizeF(1272, 736);
        // 8 - 20 would be negative, so each dimension is clamped to at least 1.
        QTest::newRow("frame larger than the area")
            << QRect(0, 0, 8, 8) << QMargins(10, 10, 10, 10) << QSizeF(1, 1);
    }
    void contentSize()
    {
        QFETCH(QRect, available);
        QFETCH(QMargins, margins);
        QFETCH(QSizeF, expected);
        QCOMPARE(WindowFitting::availableContentSize(available, margins), expected);
    }

    void size_data()
    {
        QTest::addColumn<QSize>("window");
        QTest::addColumn<QSizeF>("content");
        QTest::addColumn<std::optional<QSize>>("expected");
        // When nothing changes, the result is an empty optional rather than the same size.
        QTest::newRow("fits: untouched")
            << QSize(420, 720) << QSizeF(1280, 765) << std::optional<QSize>();
        QTest::newRow("exactly the area")
            << QSize(1280, 765) << QSizeF(1280, 765) << std::optional<QSize>();
        QTest::newRow("too large both ways")
            << QSize(1400, 900) << QSizeF(1280, 765) << std::optional<QSize>(QSize(1280, 765));
        // Each dimension is clamped on its own, so 1400×500 becomes 1280×500.
        QTest::newRow("too wide only")
            << QSize(1400, 500) << QSizeF(1280, 765) << std::optional<QSize>(QSize(1280, 500));
        // Only the height exceeds 568, so only it shrinks.
        QTest::newRow("too tall on a small screen")
            << QSize(420, 720) << QSizeF(1024, 568) << std::optional<QSize>(QSize(420, 568));
    }
    void size()
    {
        QFETCH(QSize, window);
        QFETCH(QSizeF, content);
        QFETCH(std::optional<QSize>, expected);
        QCOMPARE(WindowFitting::fittedSize(window, content), expected);
    }

    void position_data()
    {
        QTest::addColumn<QRect>("frame");
        QTest::addColumn<QRect>("available");
        QTest::addColumn<std::optional<QPoint>>("expected");
        const QRect screen(0, 0, 1280, 800);
        QTest::newRow("inside: untouched")
            << QRect(100, 100, 400, 300) << screen << std::optional<QPoint>();
        // A frame that ends exactly at 1280 and 800 is still inside.
        QTest::newRow("touching the bottom right corner")
            << QRect(880, 500, 400, 300) << screen << std::optional<QPoint>();
        // The frame moves left by its overhang: 1280 - 400 = 880.
        QTest::newRow("past the right edge")
            << QRect(1000, 100, 400, 300) << screen << std::optional<QPoint>(QPoint(880, 100));
        QTest::newRow("past the bottom edge")
            << QRect(100, 700, 400, 300) << screen << std::optional<QPoint>(QPoint(100, 500));
        // The top is pulled down to the area's top, 32.
        QTest::newRow("under a top panel") << QRect(100, 10, 400, 300) << QRect(0, 32, 1280, 768)
                                           << std::optional<QPoint>(QPoint(100, 32));
        // 900 is taller than 800, so the top edge wins and y becomes the area's top, 0, leaving
        // the bottom hanging over.
        QTest::newRow("frame taller than the area: top edge")
            << QRect(100, 300, 400, 900) << screen << std::optional<QPoint>(QPoint(100, 0));
        // When both dimensions are too large, the top left corner goes to the area's origin.
        QTest::newRow("frame wider and taller: top left")
            << QRect(-50, -60, 1400, 900) << screen << std::optional<QPoint>(QPoint(0, 0));
        // Coordinates are global: a frame left of the second screen's area moves to that area's
        // left edge, 1280.
        QTest::newRow("second screen to the right") << QRect(100, 100, 400,
            300) << QRect(1280, 0, 1920, 1080) << std::optional<QPoint>(QPoint(1280, 100));
    }
    void position()
    {
        QFETCH(QRect, frame);
        QFETCH(QRect, available);
        QFETCH(std::optional<QPoint>, expected);
        QCOMPARE(WindowFitting::fittedFramePosition(frame, available), expected);
    }

    void windowIsFittedToItsScreen_data()
    {
        QTest::addColumn<bool>("shown");
        QTest::addColumn<bool>("tooLarge");
        QTest::newRow("too large, shown") << true << true;
        QTest::newRow("fits, shown") << true << false;
        QTest::newRow("too large, hidden: only the content size") << false << true;
    }
    void windowIsFittedToItsScreen()
    {
        QFETCH(bool, shown);
        QFETCH(bool, tooLarge);
        const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
        // Adding 200×100 to the work area makes the too-large case hold on any primary screen.
        const QSize initial = tooLarge ? available.size() + QSize(200, 100) : QSize(300, 200);
        QWindow window;
        window.resize(initial);
        if (shown) {
            window.show();
            QVERIFY(QTest::qWaitForWindowExposed(&window));
        }
        // The property is absent before installation, so installWindowFitting must be what sets
        // it.
        QCOMPARE(window.property(WindowFitting::kContentSizeProperty), QVariant());
        WindowFitting::installWindowFitting(&window);
        // The expected size uses the margins the window itself reports, so the test holds whatever
        // frame the platform draws.
        const QSizeF content =
            WindowFitting::availableContentSize(available, window.frameMargins());
        QCOMPARE(window.property(WindowFitting::kContentSizeProperty).toSizeF(), content);
        const QSize expected = shown && tooLarge ? content.toSize() : initial;
        // QTRY_COMPARE polls because fitting a shown window may happen from the event loop rather
        // than inside the install call.
        QTRY_COMPARE(window.size(), expected);
        if (!shown)
            return;
        // The frame geometry, title bar included, must end up inside the work area.
        QVERIFY(available.contains(window.frameGeometry()));

        // A later change is fitted again from the event loop.
        window.resize(available.size() + QSize(50, 50));
        QTRY_COMPARE(window.size(), content.toSize());
        QVERIFY(available.contains(window.frameGeometry()));
    }
};

QTEST_MAIN(TestWindowFitting)
#include "tst_windowfitting.moc"
