#include "app/MenuBarStatusProgressView.h"

#include "app/StatusLevels.h"
#include "ui/Fonts.h"
#include "ui/SystemColors.h"

#include <QIconEngine>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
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
    m_label = text;
    update();
}

void MenuBarStatusProgressView::setPercentText(const QString &text)
{
    m_percent = text;
    update();
}

void MenuBarStatusProgressView::setProgress(double progress)
{
    m_progress = std::clamp(progress, 0.0, 1.0);
    update();
}

void MenuBarStatusProgressView::setFillColor(const QColor &color)
{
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

namespace {

// The picture up to the figure: the label stays the same from one refresh to the next
// while the figure and the bar change, so it is drawn once per label, size and panel.
struct TrayLabelLayer
{
    QString label;
    int size = 0;
    bool darkPanel = false;
    QImage image;
};

std::mutex trayLabelLayerMutex;
TrayLabelLayer trayLabelLayer;

} // namespace

QImage MenuBarStatusProgressView::trayImage(const MenuBarStatusSnapshot &snapshot, int size, bool darkPanel)
{
    const QColor text = darkPanel ? QColor(255, 255, 255, 230) : QColor(0, 0, 0, 220);
    const QColor track = darkPanel ? QColor(255, 255, 255, 90) : QColor(0, 0, 0, 70);
    const double s = size;
    const double barHeight = std::max(2.0, std::round(s * 0.16));
    const QRectF bar(s * 0.04, s - barHeight - s * 0.04, s * 0.92, barHeight);
    const double textHeight = (bar.top() - s * 0.02) / 2.0;

    // Kept per pixel size (and thread: a QFont is not shared across threads), so
    // that each new figure finds its font engine at hand.
    const int pixelSize = std::max(6, static_cast<int>(textHeight * 0.95));
    thread_local std::optional<std::pair<int, QFont>> keptFont;
    if (!keptFont || keptFont->first != pixelSize) {
        QFont font(QStringLiteral("DejaVu Sans Condensed"));
        font.setFamilies({QStringLiteral("DejaVu Sans Condensed"), QStringLiteral("DejaVu Sans")});
        font.setWeight(QFont::Bold);
        font.setPixelSize(pixelSize);
        keptFont.emplace(pixelSize, font);
    }
    const QFont f = keptFont->second;
    const auto begin = [&](QPainter &p) {
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::TextAntialiasing);
        p.setFont(f);
        p.setPen(text);
    };
    const auto drawLine = [&](QPainter &p, const QRectF &rect, const QString &t) {
        p.drawText(rect, Qt::AlignHCenter | Qt::AlignVCenter | Qt::TextSingleLine,
                   p.fontMetrics().elidedText(t, Qt::ElideRight, size));
    };

    QImage image;
    {
        const std::lock_guard lock(trayLabelLayerMutex);
        const TrayLabelLayer &kept = trayLabelLayer;
        if (kept.size == size && kept.darkPanel == darkPanel && kept.label == snapshot.label)
            image = kept.image;
    }
    if (image.isNull()) {
        image = QImage(size, size, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter p(&image);
        begin(p);
        drawLine(p, QRectF(0, 0, s, textHeight), snapshot.label);
        p.end();
        const std::lock_guard lock(trayLabelLayerMutex);
        trayLabelLayer = {snapshot.label, size, darkPanel, image};
    }

    QPainter p(&image); // a copy of the kept layer from here on
    begin(p);
    drawLine(p, QRectF(0, textHeight, s, textHeight), snapshot.percentText);
    drawBar(p, bar, std::clamp(snapshot.progress, 0.0, 1.0), track, snapshot.color, barHeight / 2);
    p.end();
    return image;
}

namespace {

// The tray icon of one snapshot, painted when the tray host asks for it at the
// size it shows, and kept for repaints: one rendering per change, not one per size.
class TrayIconEngine : public QIconEngine
{
public:
    TrayIconEngine(const MenuBarStatusSnapshot &snapshot, bool darkPanel) : m_snapshot(snapshot), m_darkPanel(darkPanel) {}

    void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State state) override
    {
        const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
        const QSize device = (QSizeF(rect.size()) * ratio).toSize();
        QPixmap pm = pixmap(device, mode, state);
        pm.setDevicePixelRatio(ratio);
        painter->drawPixmap(rect, pm);
    }

    QPixmap pixmap(const QSize &size, QIcon::Mode, QIcon::State) override
    {
        const int side = std::max(1, std::min(size.width(), size.height()));
        if (m_cached.isNull() || m_cached.width() != side)
            m_cached = QPixmap::fromImage(MenuBarStatusProgressView::trayImage(m_snapshot, side, m_darkPanel));
        return m_cached;
    }

    QSize actualSize(const QSize &size, QIcon::Mode, QIcon::State) override
    {
        const int side = std::min(size.width(), size.height());
        return {side, side};
    }

    QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override
    {
        return {QSize(22, 22), QSize(24, 24), QSize(32, 32), QSize(48, 48)};
    }

    QIconEngine *clone() const override { return new TrayIconEngine(*this); }
    QString key() const override { return QStringLiteral("TambrelTrayIcon"); }

private:
    MenuBarStatusSnapshot m_snapshot;
    bool m_darkPanel = false;
    QPixmap m_cached;
};

} // namespace

QIcon MenuBarStatusProgressView::trayIcon(const MenuBarStatusSnapshot &snapshot, bool darkPanel)
{
    return QIcon(new TrayIconEngine(snapshot, darkPanel));
}
