#include "app/MenuBarStatusProgressView.h"

#include "app/StatusLevels.h"
#include "ui/Fonts.h"
#include "ui/SystemColors.h"

#include <QCache>
#include <QHash>
#include <QIconEngine>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <optional>

namespace {

QFont statusFont()
{
    return Fonts::font(8, QFont::DemiBold, FontDesign::Monospaced);
}

void drawElided(QPainter &p, const QRectF &rect, const QString &text, Qt::Alignment align)
{
    const QString shown = p.fontMetrics().elidedText(text, Qt::ElideRight, static_cast<int>(std::floor(rect.width())));
    p.drawText(rect, static_cast<int>(align | Qt::AlignVCenter | Qt::TextSingleLine), shown);
}

void drawBar(QPainter &p, const QRectF &track, double progress, const QColor &trackColor, const QColor &fill,
             double radius)
{
    p.setPen(Qt::NoPen);
    QPainterPath trackPath;
    trackPath.addRoundedRect(track, radius, radius);
    p.fillPath(trackPath, trackColor);
    if (progress > 0) {
        QRectF f = track;
        f.setWidth(track.width() * progress);
        QPainterPath fillPath;
        fillPath.addRoundedRect(f, std::min(radius, f.width() / 2), radius);
        p.fillPath(fillPath, fill);
    }
}

QColor withAlpha(QColor c, double alpha)
{
    c.setAlphaF(alpha);
    return c;
}

} // namespace

MenuBarStatusProgressView::MenuBarStatusProgressView(QWidget *parent)
    : QWidget(parent), m_fillColor(StatusLevels::currentColors().blue)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFixedHeight(22);
    setFont(statusFont());
}

void MenuBarStatusProgressView::setLabelText(const QString &text)
{
    if (text == m_label)
        return;
    m_label = text;
    update();
}

void MenuBarStatusProgressView::setPercentText(const QString &text)
{
    if (text == m_percent)
        return;
    m_percent = text;
    update();
}

void MenuBarStatusProgressView::setProgress(double progress)
{
    progress = std::clamp(progress, 0.0, 1.0);
    if (progress == m_progress)
        return;
    m_progress = progress;
    update();
}

void MenuBarStatusProgressView::setFillColor(const QColor &color)
{
    if (color == m_fillColor)
        return;
    m_fillColor = color;
    update();
}

MenuBarStatusProgressView::Geometry MenuBarStatusProgressView::layoutFor(QSizeF size, double progress)
{
    const double w = size.width();
    const double h = size.height();
    const double pw = std::min(w * 0.48, 29.0);
    Geometry g;
    // Measured from the bottom: the text row at H - 14 (13 high), the bar at 3 (5 high).
    g.labelFrame = QRectF(0, h - (h - 14) - 13, std::max(w - pw - 2, 0.0), 13);
    g.percentFrame = QRectF(w - pw, g.labelFrame.top(), pw, 13);
    const double tw = std::max(w, 0.0);
    g.trackFrame = QRectF(0, h - 3 - 5, tw, 5);
    g.fillFrame = QRectF(0, h - 3 - 5, tw * std::clamp(progress, 0.0, 1.0), 5);
    return g;
}

void MenuBarStatusProgressView::paintEvent(QPaintEvent *)
{
    const SystemColors &colors = SystemColors::forDark(StatusLevels::isDark(palette()));
    const Geometry g = layoutFor(size(), m_progress);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    drawBar(p, g.trackFrame, m_progress, withAlpha(colors.separator, 0.38), m_fillColor, 2.5);
    p.setFont(font());
    p.setPen(colors.label);
    drawElided(p, g.labelFrame, m_label, Qt::AlignLeft);
    drawElided(p, g.percentFrame, m_percent, Qt::AlignRight);
}

TrayInk TrayInk::forPanelLabel(std::optional<QColor> label)
{
    const QColor text = label ? label->toRgb() : QColor(255, 255, 255, 235);
    // The halo takes the opposite end of the lightness scale from the text.
    const bool lightText = text.lightnessF() >= 0.5;
    return {text, lightText ? QColor(0, 0, 0, 215) : QColor(255, 255, 255, 215)};
}

namespace {

// One line of tray text, drawn with its halo into a transparent picture of the
// whole icon at the line's place. Drawing the line (measuring and eliding it,
// then widening its glyphs into the halo) costs far more than copying the
// picture, and the rotation shows the same few labels and figures again and again.
struct TrayTextKey
{
    QString text;
    int size = 0;
    int row = 0;
    QRgb textColor = 0;
    QRgb haloColor = 0;

    bool operator==(const TrayTextKey &) const = default;
};

size_t qHash(const TrayTextKey &key, size_t seed = 0)
{
    return qHashMulti(seed, key.text, key.size, key.row, key.textColor, key.haloColor);
}

struct TrayGeometry
{
    double side = 0;
    double barHeight = 0;
    QRectF bar;
    double textHeight = 0;
    int pixelSize = 0;
    int haloRadius = 1;

    explicit TrayGeometry(int size) : side(size)
    {
        barHeight = std::max(2.0, std::round(side * 0.16));
        bar = QRectF(side * 0.04, side - barHeight - side * 0.04, side * 0.92, barHeight);
        textHeight = (bar.top() - side * 0.02) / 2.0;
        pixelSize = std::max(6, static_cast<int>(textHeight * 0.95));
        haloRadius = size >= 40 ? 2 : 1;
    }
    QRectF row(int index) const { return QRectF(0, textHeight * index, side, textHeight); }
};

// Kept per pixel size (and thread: a QFont is not shared across threads), so
// that a line drawn afresh finds its font engine at hand.
QFont trayFont(int pixelSize)
{
    thread_local std::optional<std::pair<int, QFont>> kept;
    if (!kept || kept->first != pixelSize) {
        QFont font(QStringLiteral("DejaVu Sans Condensed"));
        font.setFamilies({QStringLiteral("DejaVu Sans Condensed"), QStringLiteral("DejaVu Sans")});
        font.setWeight(QFont::Bold);
        font.setPixelSize(pixelSize);
        kept.emplace(pixelSize, font);
    }
    return kept->second;
}

// The glyphs' coverage widened by `radius` pixels in every direction: where the
// halo lies. A square neighbourhood, so that thin strokes get a full border.
std::vector<float> widened(const std::vector<float> &coverage, int width, int height, int radius)
{
    std::vector<float> rows(coverage.size(), 0.0f);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            float m = 0;
            for (int dx = std::max(0, x - radius); dx <= std::min(width - 1, x + radius); ++dx)
                m = std::max(m, coverage[static_cast<size_t>(y * width + dx)]);
            rows[static_cast<size_t>(y * width + x)] = m;
        }
    std::vector<float> out(coverage.size(), 0.0f);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            float m = 0;
            for (int dy = std::max(0, y - radius); dy <= std::min(height - 1, y + radius); ++dy)
                m = std::max(m, rows[static_cast<size_t>(dy * width + x)]);
            out[static_cast<size_t>(y * width + x)] = m;
        }
    return out;
}

QImage drawTrayText(const TrayTextKey &key, const TrayInk &ink)
{
    const TrayGeometry g(key.size);
    // The glyphs' coverage alone: opaque white drawn on transparent.
    QImage glyphs(key.size, key.size, QImage::Format_ARGB32_Premultiplied);
    glyphs.fill(Qt::transparent);
    {
        QPainter p(&glyphs);
        p.setRenderHint(QPainter::TextAntialiasing);
        p.setFont(trayFont(g.pixelSize));
        p.setPen(Qt::white);
        const QString shown = p.fontMetrics().elidedText(key.text, Qt::ElideRight, key.size - 2 * g.haloRadius);
        p.drawText(g.row(key.row), Qt::AlignHCenter | Qt::AlignVCenter | Qt::TextSingleLine, shown);
    }
    const int w = key.size;
    const int h = key.size;
    std::vector<float> coverage(static_cast<size_t>(w * h));
    for (int y = 0; y < h; ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(glyphs.constScanLine(y));
        for (int x = 0; x < w; ++x)
            coverage[static_cast<size_t>(y * w + x)] = static_cast<float>(qAlpha(line[x])) / 255.0f;
    }
    const std::vector<float> halo = widened(coverage, w, h, g.haloRadius);

    // The text over its halo, both in premultiplied colour.
    QImage out(w, h, QImage::Format_ARGB32_Premultiplied);
    const float ta = static_cast<float>(ink.text.alphaF());
    const float ha = static_cast<float>(ink.halo.alphaF());
    const float tr = static_cast<float>(ink.text.redF()), tg = static_cast<float>(ink.text.greenF()),
                tb = static_cast<float>(ink.text.blueF());
    const float hr = static_cast<float>(ink.halo.redF()), hg = static_cast<float>(ink.halo.greenF()),
                hb = static_cast<float>(ink.halo.blueF());
    for (int y = 0; y < h; ++y) {
        auto *line = reinterpret_cast<QRgb *>(out.scanLine(y));
        for (int x = 0; x < w; ++x) {
            const size_t i = static_cast<size_t>(y * w + x);
            const float a1 = coverage[i] * ta;
            const float a2 = halo[i] * ha * (1.0f - a1);
            const float a = a1 + a2;
            const auto byte = [](float v) { return static_cast<int>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f)); };
            line[x] = qRgba(byte(tr * a1 + hr * a2), byte(tg * a1 + hg * a2), byte(tb * a1 + hb * a2), byte(a));
        }
    }
    return out;
}

class TrayTextCache
{
public:
    QImage line(const TrayTextKey &key, const TrayInk &ink)
    {
        {
            const std::lock_guard lock(m_mutex);
            if (const QImage *kept = m_lines.object(key))
                return *kept;
        }
        QImage drawn = drawTrayText(key, ink);
        const std::lock_guard lock(m_mutex);
        m_lines.insert(key, new QImage(drawn), static_cast<qsizetype>(drawn.sizeInBytes()));
        return drawn;
    }

private:
    std::mutex m_mutex;
    // Enough for every label and every figure of one size and ink, and then some.
    QCache<TrayTextKey, QImage> m_lines{2 * 1024 * 1024};
};

TrayTextCache &trayTextCache()
{
    static TrayTextCache cache;
    return cache;
}

} // namespace

QImage MenuBarStatusProgressView::trayImage(const MenuBarStatusSnapshot &snapshot, int size, const TrayInk &ink)
{
    const TrayGeometry g(size);
    TrayTextCache &cache = trayTextCache();
    const QImage label = cache.line({snapshot.label, size, 0, ink.text.rgba(), ink.halo.rgba()}, ink);
    const QImage figure = cache.line({snapshot.percentText, size, 1, ink.text.rgba(), ink.halo.rgba()}, ink);

    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.drawImage(0, 0, label);
    p.drawImage(0, 0, figure);
    p.setRenderHint(QPainter::Antialiasing);
    // The bar sits in a thin border of the halo colour, so that its track shows on any panel.
    QColor border = ink.halo;
    border.setAlphaF(ink.halo.alphaF() * 0.7);
    const QRectF outline = g.bar.adjusted(-1, -1, 1, 1);
    QPainterPath outlinePath;
    outlinePath.addRoundedRect(outline, outline.height() / 2, outline.height() / 2);
    p.setPen(Qt::NoPen);
    p.fillPath(outlinePath, border);
    QColor track = ink.text;
    track.setAlphaF(ink.text.alphaF() * 0.4);
    drawBar(p, g.bar, std::clamp(snapshot.progress, 0.0, 1.0), track, snapshot.color, g.barHeight / 2);
    p.end();
    return image;
}

QImage MenuBarStatusProgressView::trayGaugeImage(const MenuBarStatusSnapshot &snapshot, int size, const TrayInk &ink)
{
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    // Whole pixels, so that the fill's inside is the metric's colour exactly.
    const int width = std::max(4, static_cast<int>(std::lround(size * 0.42)));
    const int margin = std::max(2, static_cast<int>(std::lround(size * 0.06)));
    const QRectF track((size - width) / 2, margin, width, size - 2 * margin);
    const double radius = std::min(track.width() / 2, std::max(1.5, size * 0.12));
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    // Two rings around the track, the halo outside and the label colour inside:
    // one of them stands out from the panel whatever its colour, even when the
    // panel's colour is unknown or was told wrong, and whatever the metric's
    // colour (a grey or a dark red on a black panel). The halo also lies under
    // the track, which the metric's tint covers.
    QPainterPath outline;
    outline.addRoundedRect(track.adjusted(-2, -2, 2, 2), radius + 2, radius + 2);
    p.fillPath(outline, ink.halo);
    QPainterPath trackPath;
    trackPath.addRoundedRect(track, radius, radius);
    QPainterPath ring;
    ring.addRoundedRect(track.adjusted(-1, -1, 1, 1), radius + 1, radius + 1);
    p.fillPath(ring - trackPath, ink.text);
    // The track in the metric's colour too: an empty gauge still tells the level's colour.
    p.fillPath(trackPath, withAlpha(snapshot.color, 0.35));
    const double progress = std::clamp(snapshot.progress, 0.0, 1.0);
    if (progress > 0) {
        const double height = std::max(1.0, std::round(track.height() * progress));
        const QRectF fill(track.left(), track.bottom() - height, track.width(), height);
        QPainterPath fillPath;
        const double r = std::min(radius, height / 2);
        fillPath.addRoundedRect(fill, r, r);
        p.fillPath(fillPath, snapshot.color);
    }
    p.end();
    return image;
}

namespace {

// The tray icon of one snapshot, drawn when the tray host asks for it at the
// size it shows, and kept at each size asked for: one rendering per size, and
// none for a repaint. Painting draws the picture itself, with no pixmap between.
class TrayIconEngine : public QIconEngine
{
public:
    TrayIconEngine(const MenuBarStatusSnapshot &snapshot, const TrayInk &ink) : m_snapshot(snapshot), m_ink(ink) {}
    TrayIconEngine(const TrayIconEngine &other)
        : QIconEngine(other), m_snapshot(other.m_snapshot), m_ink(other.m_ink), m_pictures(other.m_pictures)
    {}
    void paint(QPainter *painter, const QRect &rect, QIcon::Mode, QIcon::State) override
    {
        const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
        const QSize device = (QSizeF(rect.size()) * ratio).toSize();
        painter->drawImage(QRectF(rect), picture(device).image);
    }

    QPixmap pixmap(const QSize &size, QIcon::Mode, QIcon::State) override
    {
        Picture &kept = picture(size);
        if (kept.pixmap.isNull())
            kept.pixmap = QPixmap::fromImage(kept.image);
        return kept.pixmap;
    }

    QSize actualSize(const QSize &size, QIcon::Mode, QIcon::State) override
    {
        const int side = std::min(size.width(), size.height());
        return {side, side};
    }

    QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override
    {
        QList<QSize> sizes;
        for (int side : MenuBarStatusProgressView::traySizes)
            sizes << QSize(side, side);
        return sizes;
    }

    QIconEngine *clone() const override { return new TrayIconEngine(*this); }
    QString key() const override { return QStringLiteral("TambrelTrayIcon"); }

private:
    struct Picture
    {
        QImage image;
        QPixmap pixmap; // made when first asked for
    };

    Picture &picture(const QSize &size)
    {
        const int side = std::max(1, std::min(size.width(), size.height()));
        for (Picture &kept : m_pictures)
            if (kept.image.width() == side)
                return kept;
        // A host that keeps asking for new sizes keeps the last few.
        if (m_pictures.size() >= 2 * MenuBarStatusProgressView::traySizes.size())
            m_pictures.removeFirst();
        m_pictures.append({MenuBarStatusProgressView::trayImage(m_snapshot, side, m_ink), {}});
        return m_pictures.last();
    }

    MenuBarStatusSnapshot m_snapshot;
    TrayInk m_ink;
    QList<Picture> m_pictures;
};

} // namespace

QIcon MenuBarStatusProgressView::trayIcon(const MenuBarStatusSnapshot &snapshot, const TrayInk &ink)
{
    return QIcon(new TrayIconEngine(snapshot, ink));
}

bool MenuBarStatusProgressView::trayLooksTheSame(const MenuBarStatusSnapshot &a, const MenuBarStatusSnapshot &b)
{
    if (a.label != b.label || a.percentText != b.percentText || a.color != b.color)
        return false;
    static const double barWidth = TrayGeometry(*std::max_element(traySizes.cbegin(), traySizes.cend())).bar.width();
    const double moved = std::abs(std::clamp(a.progress, 0.0, 1.0) - std::clamp(b.progress, 0.0, 1.0)) * barWidth;
    return moved < 1.0 / 8.0;
}

const TrayIconCache::Entry &TrayIconCache::icon(const MenuBarStatusSnapshot &snapshot, const TrayInk &ink)
{
    for (qsizetype i = 0; i < m_entries.size(); ++i)
        if (m_entries[i].ink == ink && MenuBarStatusProgressView::trayLooksTheSame(m_entries[i].snapshot, snapshot)) {
            m_entries.move(i, 0);
            return m_entries.first();
        }
    if (m_entries.size() >= capacity)
        m_entries.removeLast();
    m_entries.prepend({snapshot, ink, MenuBarStatusProgressView::trayIcon(snapshot, ink)});
    return m_entries.first();
}
