/*
 * Serves QML image requests of the form "<hex colour>/<resource path>". requestImage splits the id
 * at the first slash and reads the colour. renderTinted loads that SVG from the compiled-in
 * resources, sizes it with fittedSize and paints the colour through its coverage. Any malformed
 * part gives a null image.
 */
#include "tintedIconProvider.h"

#include <QPainter>
#include <QSvgRenderer>

namespace {

// The requested size with the drawing's proportions kept; the drawing's own
// size when nothing was requested.
QSize fittedSize(const QSizeF &drawing, const QSize &requested)
{
    // A drawing with no area gives an empty size, which renderTinted treats as failure.
    if (drawing.isEmpty())
        return {};
    if (requested.width() <= 0 && requested.height() <= 0)
        return drawing.toSize();
    // A missing dimension becomes a huge bound so that only the given one limits the size: a 24x12
    // drawing with a 48x0 request scales to 48x24.
    QSizeF bounds(requested.width() > 0 ? requested.width() : qreal(1e9),
        requested.height() > 0 ? requested.height() : qreal(1e9));
    const QSizeF fitted = drawing.scaled(bounds, Qt::KeepAspectRatio);
    // Rounding never goes below one pixel.
    return QSize(qMax(1, qRound(fitted.width())), qMax(1, qRound(fitted.height())));
}

} // namespace

TintedIconProvider::TintedIconProvider()
    : QQuickImageProvider(QQuickImageProvider::Image)
{
}

QImage TintedIconProvider::requestImage(const QString &id, QSize *size, const QSize &requestedSize)
{
    const qsizetype slash = id.indexOf(QLatin1Char('/'));
    QImage image;
    // slash > 0 demands a non-empty colour part; "ff0000/icons/x.svg" is read as "#ff0000".
    if (slash > 0) {
        const QColor tint = QColor::fromString(QLatin1Char('#') + id.left(slash));
        if (tint.isValid())
            image = renderTinted(id.mid(slash + 1), tint, requestedSize);
    }
    if (size)
        *size = image.size();
    return image;
}

QImage TintedIconProvider::renderTinted(const QString &path, const QColor &tint, const QSize &requestedSize)
{
    // Only the compiled-in resources: an icon address never names a file of
    // the disk.
    if (path.isEmpty() || path.startsWith(QLatin1Char('/')) || path.contains(QLatin1String("..")))
        return {};
    QSvgRenderer renderer(QLatin1String(":/") + path);
    if (!renderer.isValid())
        return {};
    const QSize target = fittedSize(renderer.viewBoxF().size(), requestedSize);
    if (target.isEmpty())
        return {};
    QImage image(target, QImage::Format_ARGB32_Premultiplied);
    // Cleared first, because the pixels of a new ARGB image are uninitialised.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    renderer.render(&painter);
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(image.rect(), tint);
    painter.end();
    return image;
}
