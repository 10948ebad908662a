/*
 * Feeds the monitored figures to a software Touch Bar. The controller builds the bar and, as its
 * delegate, creates its single status strip. It also turns AppState figures into five metric
 * snapshots, each with text, fill and colour. The strip lays out one segment per metric and hands
 * each segment its snapshot; the segment paints a label over a rounded progress bar. After each
 * AppState change, a queued refresh rebuilds every snapshot while the controller holds a strip.
 */
#include "app/TouchBarController.h"

#include "app/AccessibleText.h"
#include "app/StatusLevels.h"
#include "monitoring/AppState.h"
#include "monitoring/TextFormatters.h"
#include "ui/Fonts.h"
#include "ui/SystemColors.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>

namespace {

const SystemColors &colors()
{
    return StatusLevels::currentColors();
}

QFont segmentFont()
{
    return Fonts::font(12, QFont::DemiBold);
}

} // namespace

// ---- TouchBarMetricSegmentView ----

TouchBarMetricSegmentView::TouchBarMetricSegmentView(QWidget *parent) : QWidget(parent), m_barColor(colors().blue)
{
    AccessibleText::install();
    setFont(segmentFont());
    // Expanding horizontally lets the strip share its width among the segments, each at least 92
    // px wide; the height stays fixed at sizeHint.
    setMinimumWidth(92);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void TouchBarMetricSegmentView::apply(const TouchBarMetricSnapshot &snapshot)
{
    m_text = snapshot.text;
    // Clamped so the fill never runs past the track or goes negative: 1.3 fills the whole bar, and
    // -0.2 fills none of it.
    m_progress = std::clamp(snapshot.progress, 0.0, 1.0);
    m_barColor = snapshot.color;
    setAccessibleName(m_text);
    QWidget::update();
}

QRectF TouchBarMetricSegmentView::labelRect() const
{
    return QRectF(0, 0, width(), QFontMetricsF(font()).height());
}

QRectF TouchBarMetricSegmentView::barRect() const
{
    // The bar is a 4 px strip 3 px below the one-line label. sizeHint adds the same 3 + 4 to the
    // font height rounded up, so these numbers must change together.
    return QRectF(0, labelRect().bottom() + 3, width(), 4);
}

QSize TouchBarMetricSegmentView::sizeHint() const
{
    return {92, static_cast<int>(std::ceil(QFontMetricsF(font()).height())) + 3 + 4};
}

QSize TouchBarMetricSegmentView::minimumSizeHint() const
{
    return sizeHint();
}

void TouchBarMetricSegmentView::paintEvent(QPaintEvent *)
{
    // Text and track colours are chosen from the widget's palette on each paint, so a theme switch
    // shows on the next repaint; the fill colour comes from the snapshot.
    const SystemColors &c = SystemColors::forDark(StatusLevels::isDark(palette()));
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setFont(font());
    p.setPen(c.label);
    const QRectF lr = labelRect();
    // Text wider than the segment is elided on the right, so a narrow segment ends in an ellipsis.
    p.drawText(lr, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
               p.fontMetrics().elidedText(m_text, Qt::ElideRight, static_cast<int>(lr.width())));

    const QRectF track = barRect();
    QColor trackColor = c.separator;
    // The track is the separator colour at 45% opacity, always drawn in full behind the fill.
    trackColor.setAlphaF(0.45);
    QPainterPath trackPath;
    trackPath.addRoundedRect(track, 2, 2);
    p.fillPath(trackPath, trackColor);
    // Zero progress draws only the track.
    if (m_progress > 0) {
        QRectF fill = track;
        fill.setWidth(track.width() * m_progress);
        QPainterPath fillPath;
        // The corner radius is capped at half the fill's width, so a very short fill still forms a
        // valid rounded shape; for example, a 3 px fill uses a radius of 1.5.
        fillPath.addRoundedRect(fill, std::min(2.0, fill.width() / 2), 2);
        p.fillPath(fillPath, m_barColor);
    }
}

// ---- TouchBarStatusStripView ----

TouchBarStatusStripView::TouchBarStatusStripView(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("touchBarStatusStrip"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    // Segments are created in this fixed order, left to right, each with an equal stretch of 1.
    for (TouchBarMetric metric : {TouchBarMetric::cpu, TouchBarMetric::memory, TouchBarMetric::disk,
                                  TouchBarMetric::battery, TouchBarMetric::codex}) {
        auto *segment = new TouchBarMetricSegmentView(this);
        m_segments.insert(metric, segment);
        row->addWidget(segment, 1, Qt::AlignVCenter);
    }
}

void TouchBarStatusStripView::update(const TouchBarSnapshots &snapshots)
{
    // Only segments that have a snapshot are updated; the others keep what they last showed.
    for (auto it = m_segments.cbegin(); it != m_segments.cend(); ++it) {
        const auto snapshot = snapshots.constFind(it.key());
        if (snapshot != snapshots.cend())
            it.value()->apply(*snapshot);
    }
}

// ---- TouchBarController ----

TouchBarController::TouchBarController(AppState &state, QObject *parent) : QObject(parent), m_state(state)
{
    // One refresh per change, each on a later turn once the value is stored. Until
    // a strip is shown there is nothing to refresh, and a strip starts from the
    // figures of its own moment, so no turn is queued for it.
    connect(&m_state, &AppState::changed, this, [this] {
        if (m_statusStripView)
            QMetaObject::invokeMethod(this, &TouchBarController::refresh, Qt::QueuedConnection);
    });
}

std::unique_ptr<TouchBar> TouchBarController::makeTouchBar()
{
    // The bar shows the strip and a flexible space by default, and the strip is required, so
    // customization cannot remove it. The bar holds this controller as a raw delegate pointer, so
    // the bar must not outlive it.
    auto bar = std::make_unique<TouchBar>();
    bar->delegate = this;
    bar->customizationIdentifier = customizationIdentifier;
    bar->defaultItemIdentifiers = {statusStripIdentifier, TouchBar::flexibleSpaceIdentifier};
    bar->customizationAllowedItemIdentifiers = {statusStripIdentifier, TouchBar::flexibleSpaceIdentifier};
    bar->customizationRequiredItemIdentifiers = {statusStripIdentifier};
    return bar;
}

std::unique_ptr<TouchBarItem> TouchBarController::makeItem(TouchBar &, const QString &identifier)
{
    // Only the strip identifier makes an item; every other identifier is unknown to this delegate.
    if (identifier != statusStripIdentifier)
        return nullptr;
    // The strip is made without a parent, and the returned TouchBarItem owns and deletes it. It is
    // filled with the current figures at once, then remembered so that queued refreshes reach it.
    auto *strip = new TouchBarStatusStripView;
    strip->update(metricSnapshots());
    m_statusStripView = strip;
    return std::make_unique<TouchBarItem>(identifier, QStringLiteral("Tambrel"), strip);
}

void TouchBarController::refresh()
{
    // With no strip there is nothing to update, and no refreshed signal is sent.
    if (!m_statusStripView)
        return;
    m_statusStripView->update(metricSnapshots());
    emit refreshed();
}

TouchBarSnapshots TouchBarController::metricSnapshots() const
{
    const SystemSnapshot &s = m_state.system();
    const CodexQuotaSnapshot &q = m_state.codexQuota();
    // Disk usage is derived from capacity first, so its text, fill and colour all come from the
    // same percentage.
    const double diskUsed = StatusLevels::diskUsedPercent(s.diskCapacity);
    TouchBarSnapshots out;
    // Each metric pairs a prefixed percentage text with the same value as a 0 to 1 fill. Example:
    // a CPU usage of 42 gives CPU plus formatPercent(42) and a fill of 0.42. An absent battery
    // percent gives an empty bar in the secondary label colour. CPU and memory have fixed blue and
    // teal bars; the other three take their threshold colours from StatusLevels.
    out.insert(TouchBarMetric::cpu,
               {QStringLiteral("CPU ") + formatPercent(s.cpuUsage), StatusLevels::progress(s.cpuUsage), colors().blue});
    out.insert(TouchBarMetric::memory,
               {QStringLiteral("Mem ") + formatPercent(s.memoryUsedPercent),
                StatusLevels::progress(s.memoryUsedPercent), colors().teal});
    out.insert(TouchBarMetric::disk,
               {QStringLiteral("Disk ") + formatPercent(diskUsed), StatusLevels::progress(diskUsed), diskUsageColor()});
    out.insert(TouchBarMetric::battery,
               {QStringLiteral("Batt ") + formatPercent(s.battery.percent), StatusLevels::progress(s.battery.percent),
                batteryLevelColor()});
    out.insert(TouchBarMetric::codex,
               {QStringLiteral("Codex ") + formatPercent(q.remainingPercent),
                StatusLevels::progress(q.remainingPercent), codexQuotaColor()});
    return out;
}

QColor TouchBarController::diskUsageColor() const
{
    // The tone thresholds come from StatusLevels; for example, 92% used shows red and 80% shows
    // orange. The colour set follows the application's current palette.
    return StatusLevels::color(StatusLevels::diskUsageTone(m_state.system().diskCapacity), colors());
}

QColor TouchBarController::batteryLevelColor() const
{
    // Battery at 30 shows orange, at 10 red, and at 60 or above green.
    return StatusLevels::color(StatusLevels::batteryLevelTone(m_state.system().battery.percent), colors());
}

QColor TouchBarController::codexQuotaColor() const
{
    // Codex remaining at 10 shows red, at 20 orange, and at 50 purple.
    return StatusLevels::color(StatusLevels::codexQuotaTone(m_state.codexQuota().remainingPercent), colors());
}
