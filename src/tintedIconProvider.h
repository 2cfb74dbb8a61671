#pragma once

#include <QQuickImageProvider>

// Draws the monochrome SVG icons of the resources in one colour. QML asks for
// "image://tinted/<colour>/<resource path>", the colour as hexadecimal digits
// (rrggbb or aarrggbb) and the path inside the compiled-in resources
// ("icons/check.svg"). The icon is drawn at the requested size (its own
// proportions kept) and painted over in the colour, so its anti-aliased edges
// keep their coverage. Works the same on every scene-graph backend.
class TintedIconProvider : public QQuickImageProvider {
public:
    static constexpr const char *providerId = "tinted";

    TintedIconProvider();

    QImage requestImage(const QString &id, QSize *size, const QSize &requestedSize) override;

    // The icon at `path` (a resource path without the ":/") in `tint`; a null
    // image when the file is not an SVG of the resources.
    static QImage renderTinted(const QString &path, const QColor &tint, const QSize &requestedSize);
};
