#pragma once

#include <QMargins>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QSizeF>

#include <optional>

class QWindow;

// Keeps the main window inside the available area of its screen (the screen
// minus panels and docks) and tells the QML root how much room its content
// has, through the root's property "desktopAvailableContentSize".
namespace WindowFitting {

inline constexpr char kContentSizeProperty[] = "desktopAvailableContentSize";

// The room for the window's content: the available area minus the frame
// margins, at least 1 by 1.
QSizeF availableContentSize(const QRect &available, const QMargins &frameMargins);

// The window's new size when it does not fit, or nothing when it does.
std::optional<QSize> fittedSize(const QSize &windowSize, const QSizeF &contentSize);

// The frame's new top-left corner when the frame reaches outside the
// available area, or nothing when it lies inside. A frame larger than the
// area is aligned with its top or left edge.
std::optional<QPoint> fittedFramePosition(const QRect &frameGeometry, const QRect &available);

// One fitting of the window to its current screen.
void fitWindowToScreen(QWindow *window);

// Fits the window now and again (once per pass of the event loop) whenever
// its size, visibility or screen changes, or its screen's available area or
// logical dots per inch change.
void installWindowFitting(QWindow *window);

} // namespace WindowFitting
