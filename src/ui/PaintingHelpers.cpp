#include "ui/PaintingHelpers.h"

#include <QHash>
#include <QImage>
#include <QLinearGradient>
#include <QPaintEngine>
#include <QPainter>
#include <QPainterPath>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <vector>

namespace Painting {

QPainterPath roundedRect(const QRectF &rect, double radius)
{
    QPainterPath path;
    path.addRoundedRect(rect, radius, radius);
    return path;
}

namespace {

// Three box blurs in a row approach a Gaussian blur.
void boxBlur(std::vector<float> &data, int w, int h, int r)
{
    if (r <= 0)
        return;
    std::vector<float> tmp(data.size());
    const float norm = 1.0f / float(2 * r + 1);
    for (int y = 0; y < h; ++y) {
        float acc = 0;
        for (int x = -r; x <= r; ++x)
            acc += data[y * w + std::clamp(x, 0, w - 1)];
        for (int x = 0; x < w; ++x) {
            tmp[y * w + x] = acc * norm;
            acc += data[y * w + std::min(x + r + 1, w - 1)] - data[y * w + std::max(x - r, 0)];
        }
    }
    for (int x = 0; x < w; ++x) {
        float acc = 0;
        for (int y = -r; y <= r; ++y)
            acc += tmp[std::clamp(y, 0, h - 1) * w + x];
        for (int y = 0; y < h; ++y) {
            data[y * w + x] = acc * norm;
            acc += tmp[std::min(y + r + 1, h - 1) * w + x] - tmp[std::max(y - r, 0) * w + x];
        }
    }
}

QImage shadowMask(int w, int h, double radius, double blur)
{
    const int pad = int(std::ceil(blur * 2));
    const int iw = w + 2 * pad, ih = h + 2 * pad;
    QImage mask(iw, ih, QImage::Format_Alpha8);
    mask.fill(0);
    {
        QPainter p(&mask);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::black);
        p.drawPath(roundedRect(QRectF(pad, pad, w, h), radius));
    }
    std::vector<float> data(size_t(iw) * ih);
    for (int y = 0; y < ih; ++y) {
        const uchar *line = mask.constScanLine(y);
        for (int x = 0; x < iw; ++x)
            data[size_t(y) * iw + x] = line[x];
    }
    // A blur radius r is treated as a Gaussian of sigma r / 2.
    const double sigma = blur / 2.0;
    const int box = std::max(1, int(std::lround(std::sqrt(12.0 * sigma * sigma / 3.0 + 1.0) / 2.0)));
    for (int i = 0; i < 3; ++i)
        boxBlur(data, iw, ih, box);
    for (int y = 0; y < ih; ++y) {
        uchar *line = mask.scanLine(y);
        for (int x = 0; x < iw; ++x)
            line[x] = uchar(std::clamp(data[size_t(y) * iw + x], 0.0f, 255.0f));
    }
    return mask;
}

} // namespace

void drawShadow(QPainter &painter, const QRectF &rect, double radius, const QColor &color, double blur,
                const QPointF &offset, const QRegion &exposed)
{
    const int w = int(std::lround(rect.width())), h = int(std::lround(rect.height()));
    if (w <= 0 || h <= 0)
        return;
    struct Key
    {
        int w, h, radius, blur;
        QRgb rgba;
        bool operator==(const Key &) const = default;
    };
    struct KeyHash
    {
        size_t operator()(const Key &k) const { return qHashMulti(0, k.w, k.h, k.radius, k.blur, k.rgba); }
    };
    static std::unordered_map<Key, QImage, KeyHash> cache;
    const Key key{w, h, int(radius * 4), int(blur * 4), color.rgba()};
    auto it = cache.find(key);
    if (it == cache.end()) {
        if (cache.size() > 64)
            cache.clear();
        const QImage mask = shadowMask(w, h, radius, blur);
        QImage tinted(mask.size(), QImage::Format_ARGB32_Premultiplied);
        tinted.fill(Qt::transparent);
        QPainter p(&tinted);
        p.drawImage(0, 0, mask);
        p.setCompositionMode(QPainter::CompositionMode_SourceIn);
        p.fillRect(tinted.rect(), color);
        p.end();
        it = cache.emplace(key, tinted).first;
    }
    const int pad = int(std::ceil(blur * 2));
    const QPointF at(rect.left() - pad + offset.x(), rect.top() - pad + offset.y());
    // As for a cached background: under a clip of several rectangles the raster
    // engine blends row by row and hands tall parts to its thread pool.
    const QRect bounds = QRectF(at, QSizeF(it->second.size())).toAlignedRect();
    painter.save();
    for (const QRect &part : exposed.intersected(bounds)) {
        painter.setClipRect(part);
        painter.drawImage(at, it->second);
    }
    painter.restore();
}

QRectF shadowBounds(const QRectF &rect, double blur, const QPointF &offset)
{
    const int pad = int(std::ceil(blur * 2));
    const double w = std::lround(rect.width()), h = std::lround(rect.height());
    return QRectF(rect.left() - pad + offset.x(), rect.top() - pad + offset.y(), w + 2 * pad, h + 2 * pad);
}

void strokeOutline(QPainter &painter, const QRectF &rect, double radius, const QColor &color, double width)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(color, width));
    const double inset = width / 2;
    painter.drawPath(roundedRect(rect.adjusted(inset, inset, -inset, -inset), std::max(0.0, radius - inset)));
    painter.restore();
}

void drawSheen(QPainter &painter, const QRectF &rect, double radius, const QColor &start, const QColor &middle,
               const QColor &end)
{
    QLinearGradient g(rect.topLeft(), rect.bottomRight());
    g.setColorAt(0, start);
    g.setColorAt(0.5, middle);
    g.setColorAt(1, end);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(g);
    painter.drawPath(roundedRect(rect, radius));
    painter.restore();
}

namespace {

// The image the painter writes into, when it writes straight into one (a widget's
// backing store, a picture) and a band of its rows can stand for it: whole bytes
// per pixel, no clip of the caller's beyond the system's, and a scale whose
// inverse is exact, so that a band's own origin computes every pixel's colour as
// the whole image's would.
QImage *bandTarget(QPainter &painter, const QTransform &toDevice)
{
    QPaintEngine *engine = painter.paintEngine();
    if (!engine || engine->type() != QPaintEngine::Raster || painter.hasClipping())
        return nullptr;
    QPaintDevice *device = engine->paintDevice();
    if (!device || device->devType() != QInternal::Image)
        return nullptr;
    auto *image = static_cast<QImage *>(device);
    if (image->depth() < 8 || image->depth() % 8 != 0)
        return nullptr;
    const auto powerOfTwo = [](double v) {
        int exponent = 0;
        return v > 0 && std::frexp(v, &exponent) == 0.5;
    };
    if (toDevice.type() > QTransform::TxScale || !powerOfTwo(toDevice.m11()) || !powerOfTwo(toDevice.m22()))
        return nullptr;
    return image;
}

} // namespace

void fillInBands(QPainter &painter, const QPainterPath &path, const QBrush &brush, int bandRows)
{
    const QTransform toDevice = painter.deviceTransform();
    bool invertible = false;
    const QTransform toUser = toDevice.inverted(&invertible);
    if (toDevice.isRotating() || !invertible || toDevice.m22() <= 0) {
        painter.fillPath(path, brush);
        return;
    }
    const int rows = std::max(1, int(bandRows / toDevice.m22()));
    const QRectF bounds = toDevice.mapRect(path.boundingRect());
    const double left = std::floor(bounds.left()) - 1;
    const double width = std::ceil(bounds.width()) + 3;

    if (QImage *target = bandTarget(painter, toDevice)) {
        // Each band is drawn by a painter of its own on the band's rows of the same
        // image: its rasterizer then only walks the shape within those rows, where a
        // clip of the whole image's painter would have it walk the whole shape for
        // every band. The pixels blend exactly as the whole painter's would.
        const QRegion systemClip = painter.paintEngine()->systemClip();
        QRect area = QRect(int(left), int(std::floor(bounds.top())), int(width), 0);
        area.setBottom(int(std::ceil(bounds.bottom())));
        area &= target->rect();
        if (!systemClip.isEmpty())
            area &= systemClip.boundingRect();
        const int bytesPerPixel = target->depth() / 8;
        const QImage &pixels = *target; // no detach: the painter holds the image's bits
        for (int y = area.top(); y <= area.bottom(); y += rows) {
            const QRect band(area.left(), y, area.width(), std::min(rows, area.bottom() + 1 - y));
            QImage view(const_cast<uchar *>(pixels.constScanLine(band.top())) + band.left() * bytesPerPixel,
                        band.width(), band.height(), pixels.bytesPerLine(), pixels.format());
            QPainter p(&view);
            p.setRenderHints(painter.renderHints());
            p.setCompositionMode(painter.compositionMode());
            p.setOpacity(painter.opacity());
            if (!systemClip.isEmpty()) {
                const QRegion clip = systemClip.intersected(band);
                if (clip.isEmpty())
                    continue;
                if (clip.rectCount() != 1 || clip.boundingRect() != band)
                    p.setClipRegion(clip.translated(-band.topLeft()));
            }
            p.setTransform(toDevice * QTransform::fromTranslate(-band.left(), -band.top()));
            p.setBrushOrigin(painter.brushOrigin());
            p.setPen(Qt::NoPen);
            p.setBrush(brush);
            p.drawPath(path);
        }
        return;
    }

    painter.save();
    painter.setPen(Qt::NoPen);
    painter.setBrush(brush);
    for (int y = int(std::floor(bounds.top())); y < bounds.bottom(); y += rows) {
        painter.save();
        painter.setClipRect(toUser.mapRect(QRectF(left, y, width, rows)), Qt::IntersectClip);
        painter.drawPath(path);
        painter.restore();
    }
    painter.restore();
}

void BackgroundCache::draw(QPainter &painter, const QWidget &widget, const QRegion &exposed, quint64 key,
                           const Painter &paint)
{
    const qreal ratio = widget.devicePixelRatioF();
    const QSize size = (QSizeF(widget.size()) * ratio).toSize();
    if (size.isEmpty())
        return;
    if (m_image.size() != size || m_image.devicePixelRatio() != ratio || m_key != key) {
        m_image = QImage(size, QImage::Format_ARGB32_Premultiplied);
        m_image.setDevicePixelRatio(ratio);
        m_image.fill(Qt::transparent);
        QPainter p(&m_image);
        p.setRenderHint(QPainter::Antialiasing);
        paint(p, QRectF(QPointF(0, 0), QSizeF(widget.size())));
        m_key = key;
    }
    // One copy per exposed rectangle, each clipped to that rectangle alone. Under
    // a clip of several rectangles the raster engine blends the picture row by
    // row and hands every tall part to its thread pool, which costs more in
    // wake-ups than the copy itself; a single rectangle is a plain blend.
    painter.save();
    for (const QRect &rect : exposed.intersected(widget.rect())) {
        painter.setClipRect(rect);
        painter.drawImage(QRectF(rect), m_image, QRectF(QPointF(rect.topLeft()) * ratio, QSizeF(rect.size()) * ratio));
    }
    painter.restore();
}

} // namespace Painting
