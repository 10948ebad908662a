/*
 * Renders widgets and paintings into ARGB images, and compares colours channel by channel.
 */
#include "WidgetTests.h"

#include <QLayout>
#include <QPainter>

#include <cstdlib>

QImage render(QWidget &widget, QSize size, const QColor &background)
{
    widget.resize(size);
    widget.ensurePolished();
    // Activating the layout now places the children at the new size before the render, without
    // waiting for the event loop to handle the resize.
    if (widget.layout())
        widget.layout()->activate();
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(background);
    widget.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

QImage render(QSize size, const std::function<void(QPainter &)> &draw)
{
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    draw(painter);
    painter.end();
    return image;
}

bool near(const QColor &a, const QColor &b, int tolerance)
{
    // Example: with tolerance 2, (10,10,10,255) is near (12,9,10,255) but not (13,10,10,255).
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance
        && std::abs(a.blue() - b.blue()) <= tolerance && std::abs(a.alpha() - b.alpha()) <= tolerance;
}
