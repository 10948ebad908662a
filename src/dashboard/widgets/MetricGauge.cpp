#include "dashboard/widgets/MetricGauge.h"

#include "dashboard/widgets/WidgetHelpers.h"
#include "dashboard/widgets/WidgetRowLayout.h"
#include "ui/Decoration.h"
#include "ui/PaintingHelpers.h"
#include "ui/ShrinkingLabel.h"

#include <QBoxLayout>
#include <QLayout>
#include <QLinearGradient>
#include <QPaintEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

using namespace WidgetHelpers;

namespace {

// The gauge's first line: the title at the leading edge, the value at the
// trailing one, both on the line's bottom. The title gives way first: the value
// keeps its width while the title has any to give, down to the title's minimum
// width. The value's box reaches over all the room the title's text does not
// use, so that a new figure that fits there keeps its box (no new layout).
class TitleValueLine final : public WidgetRowLayout
{
public:
    TitleValueLine(ShrinkingLabel *title, ShrinkingLabel *value, int spacing)
        : WidgetRowLayout({title, value}, spacing), m_title(title), m_value(value)
    {}

    // The title asks for no width of its own (it yields); the value for its text's.
    QSize sizeHint() const override
    {
        return {spacing() + m_value->sizeHint().width(), std::max(heightOf(m_title), heightOf(m_value))};
    }
    QSize minimumSize() const override
    {
        return {m_title->minimumWidth() + spacing() + m_value->minimumSizeHint().width(),
                std::max(heightOf(m_title), heightOf(m_value))};
    }

    void setGeometry(const QRect &r) override
    {
        QLayout::setGeometry(r);
        const int available = std::max(0, r.width() - spacing());
        const int keep = std::min(m_title->minimumWidth(), available);
        const int title =
            std::clamp(available - m_value->sizeHint().width(), keep, std::max(keep, m_title->sizeHint().width()));
        const auto onBottom = [&](QWidget *w, int x, int width) {
            const int h = std::min(r.height(), heightOf(w));
            w->setGeometry(x, r.bottom() + 1 - h, width, h);
        };
        onBottom(m_title, r.left(), title);
        onBottom(m_value, r.left() + title + spacing(), std::max(0, available - title));
    }

private:
    static int heightOf(const QWidget *w) { return w->sizeHint().height(); }

    ShrinkingLabel *m_title;
    ShrinkingLabel *m_value;
};

} // namespace

MetricGauge::MetricGauge(const CockpitTheme &theme, QWidget *parent) : ThemedWidget(theme, parent)
{
    auto *stack = new QVBoxLayout(this);
    stack->setContentsMargins(10, 10, 10, 10);
    stack->setSpacing(7);
    m_title = makeLabel(this, styleFont(TextStyle::Caption), theme.secondaryText());
    m_title->setAlignment(Qt::AlignLeft | Qt::AlignBottom);
    m_value = makeLabel(this, styleFont(TextStyle::Headline, QFont::DemiBold), theme.primaryText(), 0.75);
    m_value->setAlignment(Qt::AlignRight | Qt::AlignBottom);
    yieldsWidth(m_title);
    stack->addLayout(new TitleValueLine(m_title, m_value, 8));
    m_bar = new Decoration([this](QPainter &p, const QRectF &r) { paintBar(p, r); }, this);
    m_bar->setFixedHeight(7);
    stack->addWidget(m_bar);
    m_detail = makeLabel(this, styleFont(TextStyle::Caption2), theme.secondaryText(), 1.0, 2);
    stack->addWidget(m_detail);
    // Not Fixed: a fixed policy caps the height at the one-line size hint and
    // would cut a detail that wraps to its second line.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

void MetricGauge::setValues(const QString &title, const QString &value, std::optional<double> percent,
                            const QString &detail, const QColor &tint)
{
    m_title->setText(title);
    m_value->setText(value);
    m_detail->setText(detail);
    if (tint != m_tint)
        update(); // the outline
    // The bar keeps the percent it was drawn with while its fill's end would move
    // by less than an eighth of a pixel.
    m_percent = percent;
    const double barWidth = m_bar->width();
    const double movement =
        std::abs(fillWidth(percent, barWidth) - fillWidth(m_shownPercent, barWidth)) * m_bar->devicePixelRatioF();
    if (tint != m_tint || (percent != m_shownPercent && movement >= smallestMovement)) {
        m_shownPercent = percent;
        m_tint = tint;
        m_bar->update();
    }
}

double MetricGauge::fillWidth(std::optional<double> percent, double barWidth)
{
    double f = 0;
    if (percent) {
        const double fraction = *percent / 100.0;
        f = fraction <= 0 ? 0 : fraction > 1 ? 1 : fraction;
    }
    return std::max(8.0, barWidth * f);
}

void MetricGauge::paintEvent(QPaintEvent *event)
{
    QPainter p(this);
    m_background.draw(p, *this, event->region(), m_tint.rgba64(), [this](QPainter &p, const QRectF &r) {
        fillRounded(p, r, 8, withOpacity(m_theme.tileColor(), 0.72));
        Painting::strokeOutline(p, r, 8, withOpacity(m_tint, 0.22));
    });
}

void MetricGauge::paintBar(QPainter &p, const QRectF &bar)
{
    // A widget that changed its size is drawn whole: the latest percent then.
    if (m_bar->size() != m_barPaintedSize) {
        m_barPaintedSize = m_bar->size();
        m_shownPercent = m_percent;
    }
    // The track stays the same from one value to the next: drawn once per size.
    const qreal ratio = p.device() ? p.device()->devicePixelRatioF() : 1.0;
    const QSize size = (bar.size() * ratio).toSize();
    if (size.isEmpty())
        return;
    if (m_track.size() != size || m_track.devicePixelRatio() != ratio) {
        m_track = QImage(size, QImage::Format_ARGB32_Premultiplied);
        m_track.setDevicePixelRatio(ratio);
        m_track.fill(Qt::transparent);
        QPainter t(&m_track);
        t.setRenderHint(QPainter::Antialiasing);
        fillRounded(t, QRectF(QPointF(0, 0), bar.size()), 3.5, m_theme.track());
    }
    p.save();
    p.drawImage(bar.topLeft(), m_track);
    // The fill, at least as long as the bar is high, lies within the track's
    // capsule: its rounded ends are the track's.
    const QRectF fill(bar.left(), bar.top(), fillWidth(m_shownPercent, bar.width()), bar.height());
    QLinearGradient gradient(fill.left(), 0, fill.right(), 0);
    gradient.setColorAt(0, withOpacity(m_tint, 0.72));
    gradient.setColorAt(1, m_tint);
    p.setPen(Qt::NoPen);
    p.setBrush(gradient);
    p.drawPath(Painting::roundedRect(fill, 3.5));
    p.restore();
}
