/*
 * Fits a window into the available area of its screen and stores the room left for its content as
 * a property on the window. installWindowFitting fits once at once, then sends every size,
 * visibility and screen change of the window, and every available-area or dots-per-inch change of
 * the screen it is on, to one zero-interval single-shot timer owned by the window. Several changes
 * in one pass of the event loop therefore lead to a single fit. fitWindowToScreen always updates
 * the property, but only resizes and moves a window in the Windowed state.
 */
#include "windowFitting.h"

#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <QWindow>

#include <algorithm>

namespace WindowFitting {

namespace {

// Keeps one edge of the frame inside [first, last]; a frame longer than the
// range starts at its beginning.
int fittedEdge(int edge, int length, int first, int last)
{
    // QRect's right and bottom are inclusive, hence the +1: highest is the last start that keeps
    // the far edge at `last`. With first 0, last 1919 and length 800, highest is 1120, so an edge
    // of 1500 becomes 1120; with length 2000, highest is -80, below first, so the edge becomes 0.
    const int highest = last - length + 1;
    if (highest < first)
        return first;
    return std::clamp(edge, first, highest);
}

void watchScreen(QScreen *screen, QWindow *window, QTimer *timer)
{
    // Every screen stays watched, but only a change on the screen the window is on at that moment
    // restarts the timer; the timer is the context object, so these connections end with the
    // window.
    const auto refitOnOwnScreen = [screen, window, timer] {
        if (window->screen() == screen)
            timer->start();
    };
    QObject::connect(screen, &QScreen::availableGeometryChanged, timer, refitOnOwnScreen);
    QObject::connect(screen, &QScreen::logicalDotsPerInchChanged, timer, refitOnOwnScreen);
}

} // namespace

QSizeF availableContentSize(const QRect &available, const QMargins &frameMargins)
{
    // With an available area of 1920x1040 and frame margins of 0, 30, 0, 0 (left, top, right,
    // bottom), the content gets 1920x1010; margins larger than the area still give 1 by 1.
    const int width = available.width() - frameMargins.left() - frameMargins.right();
    const int height = available.height() - frameMargins.top() - frameMargins.bottom();
    return QSizeF(std::max(width, 1), std::max(height, 1));
}

std::optional<QSize> fittedSize(const QSize &windowSize, const QSizeF &contentSize)
{
    // Only shrinks, truncating the content size toward zero: 1200x1100 against 1920x1010.6 gives
    // 1200x1010, while a window that already fits gives nothing.
    const QSize fitted(std::min(windowSize.width(), int(contentSize.width())),
        std::min(windowSize.height(), int(contentSize.height())));
    if (fitted == windowSize)
        return std::nullopt;
    return fitted;
}

std::optional<QPoint> fittedFramePosition(const QRect &frameGeometry, const QRect &available)
{
    const QPoint fitted(fittedEdge(frameGeometry.left(), frameGeometry.width(), available.left(),
                            available.right()),
        fittedEdge(
            frameGeometry.top(), frameGeometry.height(), available.top(), available.bottom()));
    if (fitted == frameGeometry.topLeft())
        return std::nullopt;
    return fitted;
}

void fitWindowToScreen(QWindow *window)
{
    if (!window)
        return;
    QScreen *screen = window->screen();
    if (!screen)
        return;
    const QRect available = screen->availableGeometry();
    if (!available.isValid())
        return;

    const QSizeF content = availableContentSize(available, window->frameMargins());
    // QSizeF's comparison is the fuzzy one, so a value that only differs by
    // rounding is not written again.
    if (window->property(kContentSizeProperty).toSizeF() != content)
        window->setProperty(kContentSizeProperty, content);

    // Maximized, full-screen, minimized and hidden windows keep their geometry; the content size
    // above is still written for them.
    if (window->visibility() != QWindow::Windowed)
        return;

    // The size is fitted first, so the frame geometry read for the position is the one after the
    // resize.
    if (const auto size = fittedSize(window->size(), content))
        window->resize(*size);
    if (const auto position = fittedFramePosition(window->frameGeometry(), available))
        window->setFramePosition(*position);
}

void installWindowFitting(QWindow *window)
{
    if (!window)
        return;
    // Parented to the window, so it is deleted with it; because it is single-shot with interval 0,
    // any number of start() calls in one pass of the event loop lead to a single fit.
    auto *timer = new QTimer(window);
    timer->setSingleShot(true);
    timer->setInterval(0);
    QObject::connect(timer, &QTimer::timeout, window, [window] { fitWindowToScreen(window); });

    const auto restart = [timer] { timer->start(); };
    QObject::connect(window, &QWindow::widthChanged, timer, restart);
    QObject::connect(window, &QWindow::heightChanged, timer, restart);
    QObject::connect(window, &QWindow::visibilityChanged, timer, restart);
    QObject::connect(window, &QWindow::screenChanged, timer, restart);

    // Screens plugged in later are watched through screenAdded.
    const QList<QScreen *> screens = QGuiApplication::screens();
    for (QScreen *screen : screens)
        watchScreen(screen, window, timer);
    QObject::connect(qGuiApp, &QGuiApplication::screenAdded, timer,
        [window, timer](QScreen *screen) { watchScreen(screen, window, timer); });

    // One fit happens right away and another on the next pass of the event loop.
    fitWindowToScreen(window);
    timer->start();
}

} // namespace WindowFitting
