/*
 * Renders a bundled SVG into tinted pixmaps for normal and double-density screens, and looks up
 * the application's own icon.
 */
#include "app/ShellIcons.h"

#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>

namespace ShellIcons {

QIcon symbol(const QString& name, const QColor& color, int size) {
    QIcon icon;
    QSvgRenderer renderer(QStringLiteral(":/app/icons/") + name + QStringLiteral(".svg"));
    // A size of 16 gives pixmaps of 16 and 32 pixels.
    for (const qreal scale : {1.0, 2.0}) {
        const int pixels = qRound(size * scale);
        QPixmap pixmap(pixels, pixels);
        pixmap.fill(Qt::transparent);
        {
            // This scope ends the painter before the pixmap is changed and copied into the icon.
            QPainter painter(&pixmap);
            painter.setRenderHint(QPainter::Antialiasing);
            renderer.render(&painter);
            // The artwork is black; the colour replaces it where it is drawn.
            painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
            painter.fillRect(pixmap.rect(), color);
        }
        // Set after painting, so the drawing above works in raw pixels.
        pixmap.setDevicePixelRatio(scale);
        icon.addPixmap(pixmap);
    }
    return icon;
}

QIcon applicationIcon() {
    return QIcon::fromTheme(QStringLiteral("com.pelmar.vellumtide"), QIcon(QStringLiteral(":/app/icons/vellumtide.svg")));
}

}  // namespace ShellIcons
