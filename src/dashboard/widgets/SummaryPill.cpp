#include "dashboard/widgets/SummaryPill.h"

#include "dashboard/GaugeShapes.h"
#include "dashboard/widgets/SparklineView.h"
#include "dashboard/widgets/WidgetHelpers.h"
#include "dashboard/widgets/WidgetRowLayout.h"
#include "ui/CombinedAccessible.h"
#include "ui/Decoration.h"
#include "ui/Fonts.h"
#include "ui/PaintingHelpers.h"
#include "ui/ShrinkingLabel.h"

#include <QAccessible>
#include <QBoxLayout>
#include <QFontMetricsF>
#include <QImage>
#include <QLayout>
#include <QLinearGradient>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPathStroker>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <numbers>
#include <utility>

using namespace WidgetHelpers;

namespace {

// The first row of a summary pill: an optional dot, the title and, at the
// trailing edge, the value. The value gives way first: it shrinks (down to its
// smallest scale) while the title keeps its whole width. Only when the value
// still does not fit does the title give up width too, never below its first
// name (the part before " / ") while the value has more to give.
class TitleValueRow : public WidgetRowLayout
{
public:
    TitleValueRow(QWidget *dot, ShrinkingLabel *title, ShrinkingLabel *value, int spacing)
        : WidgetRowLayout({dot, title, value}, spacing), m_dot(dot), m_title(title), m_value(value)
    {}

    QSize sizeHint() const override
    {
        return QSize(leading() + m_title->sizeHint().width() + 2 * spacing() + m_value->sizeHint().width(), height());
    }
    QSize minimumSize() const override { return QSize(leading() + 2 * spacing(), height()); }

    // The widths of the title and the value in a row `width` wide. Where both
    // fit, the value (drawn at the trailing edge) is given all the room the
    // title leaves: a new figure that fits there keeps its box.
    std::pair<int, int> share(int width) const
    {
        const int available = std::max(0, width - leading() - 2 * spacing());
        const int title = m_title->sizeHint().width();
        const int value = m_value->sizeHint().width();
        const int smallestValue = m_value->minimumSizeHint().width();
        if (title + value <= available)
            return {title, available - title};
        if (title + smallestValue <= available)
            return {title, available - title};
        const int kept = std::min(title, firstNameWidth());
        const int t = std::min(std::max(available - smallestValue, kept), available);
        return {t, available - t};
    }

    void setGeometry(const QRect &r) override
    {
        QLayout::setGeometry(r);
        const auto [title, value] = share(r.width());
        const auto centred = [&](QWidget *w, int x, int width) {
            const int h = std::min(r.height(), w->sizeHint().height());
            w->setGeometry(x, r.top() + (r.height() - h) / 2, width, h);
        };
        int x = r.left();
        if (m_dot) {
            centred(m_dot, x, m_dot->width());
            x += m_dot->width() + spacing();
        }
        centred(m_title, x, title);
        centred(m_value, r.right() + 1 - value, value);
    }

private:
    int leading() const { return m_dot ? m_dot->width() + spacing() : 0; }
    int height() const
    {
        int h = std::max(m_title->sizeHint().height(), m_value->sizeHint().height());
        return m_dot ? std::max(h, m_dot->height()) : h;
    }
    int firstNameWidth() const
    {
        const QString first = SportSummaryGauge::shortTitle(m_title->text());
        const QFontMetricsF fm(m_title->font());
        const QString shown = first == m_title->text() ? first : first + QChar(0x2026);
        return int(std::ceil(fm.horizontalAdvance(shown))) + 1;
    }

    QWidget *m_dot;
    ShrinkingLabel *m_title;
    ShrinkingLabel *m_value;
};

// The dial tile is one element for screen readers, its short title, value and
// detail read together; the sparkline tile leaves its texts to themselves.
QAccessibleInterface *pillAccessibleFactory(const QString &className, QObject *object)
{
    if (className != QLatin1String("SummaryPill"))
        return nullptr;
    auto *pill = qobject_cast<SummaryPill *>(object);
    return pill && pill->theme().sportMode ? new CombinedAccessible(pill) : nullptr;
}

} // namespace

SummaryPill::SummaryPill(const CockpitTheme &theme, QWidget *parent) : ThemedWidget(theme, parent)
{
    static std::once_flag once;
    std::call_once(once, [] { QAccessible::installFactory(pillAccessibleFactory); });
    auto *stack = new QVBoxLayout(this);
    stack->setContentsMargins(10, 10, 10, 10);
    if (theme.sportMode) {
        stack->setSpacing(7);
        m_title = makeLabel(this, styleFont(TextStyle::Caption, QFont::DemiBold), theme.secondaryText());
        m_value = makeLabel(this, Fonts::monospacedDigits(18, QFont::Bold), theme.primaryText(), 0.68);
        m_value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        stack->addLayout(new TitleValueRow(nullptr, m_title, m_value, 6));
        m_graphic = new Decoration(
            [this](QPainter &p, const QRectF &r) {
                // A widget that changed its size is drawn whole: the latest progress then.
                if (m_graphic->size() != m_dialPaintedSize) {
                    m_dialPaintedSize = m_graphic->size();
                    m_shownProgress = m_progress;
                }
                paintDial(p, r);
            },
            this);
        m_graphic->setFixedHeight(54);
        stack->addWidget(m_graphic);
        m_detail = makeLabel(this, styleFont(TextStyle::Caption2), theme.secondaryText(), 1.0, 1, Qt::ElideMiddle);
        yieldsWidth(m_detail);
        stack->addWidget(m_detail);
        setMinimumHeight(94 + 20);
    } else {
        stack->setSpacing(3);
        m_dot = new Decoration([this](QPainter &p, const QRectF &r) { fillCircle(p, r, m_tint); }, this);
        m_dot->setFixedSize(7, 7);
        m_title = makeLabel(this, styleFont(TextStyle::Caption), theme.secondaryText());
        m_value = makeLabel(this, styleFont(TextStyle::Headline, QFont::DemiBold), theme.primaryText(), 0.75);
        m_value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        stack->addLayout(new TitleValueRow(m_dot, m_title, m_value, 7));
        m_graphic = new Decoration(
            [this](QPainter &p, const QRectF &r) { SparklineView::paint(p, r, m_trend, m_tint, m_theme); }, this);
        m_graphic->setFixedHeight(24);
        stack->addWidget(m_graphic);
        m_detail = makeLabel(this, styleFont(TextStyle::Caption2), theme.secondaryText(), 1.0, 1, Qt::ElideMiddle);
        yieldsWidth(m_detail);
        stack->addWidget(m_detail);
    }
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void SummaryPill::setValues(const QString &title, const QString &value, const QString &detail,
                            std::optional<double> progress, const QList<double> &trend, const QColor &tint)
{
    const bool textsChanged = title != m_fullTitle || value != m_value->text() || detail != m_detail->text();
    if (title != m_fullTitle || m_title->text().isEmpty()) {
        m_fullTitle = title;
        m_title->setText(m_theme.sportMode ? SportSummaryGauge::shortTitle(title) : title);
    }
    m_value->setText(value);
    m_detail->setText(detail);
    if (m_theme.sportMode && textsChanged) {
        // The dial tile's name is its texts together (its labels are not read on their own).
        QAccessibleEvent event(this, QAccessible::NameChanged);
        QAccessible::updateAccessibility(&event);
    }
    // Each theme draws only what it shows: a change the tile does not show repaints nothing.
    const bool tintChanged = tint != m_tint;
    m_tint = tint;
    bool graphicChanged = tintChanged;
    if (m_theme.sportMode) {
        // The dial keeps showing the progress it was drawn with while the needle
        // would move by less than an eighth of a pixel.
        m_progress = progress;
        const QRectF dial(m_graphic->rect());
        if (progress != m_shownProgress
            && (tintChanged
                || dialMovement(dial, m_shownProgress, progress, m_graphic->devicePixelRatioF()) >= smallestMovement)) {
            m_shownProgress = progress;
            // The whole dial: the arc's gradient, drawn again in part, would not
            // give every pixel exactly what a whole drawing gives it.
            graphicChanged = true;
        }
    } else {
        graphicChanged = graphicChanged || trend != m_trend;
        m_trend = trend;
        if (tintChanged)
            m_dot->update();
    }
    if (graphicChanged)
        m_graphic->update();
    if (tintChanged)
        update(); // the outline
}

QString SummaryPill::valueText() const
{
    return m_value->text();
}

QString SummaryPill::detailText() const
{
    return m_detail->text();
}

namespace {

QRectF padded(const QRectF &dial, double side, double top)
{
    return dial.adjusted(side, top, -side, 0);
}

QRectF hubRect(const QRectF &dial)
{
    return QRectF(dial.center().x() - 4.5, dial.center().y() - 4.5 + 19, 9, 9);
}

// The needle, a thin triangle, has a handful of spans a row: bands of twelve
// rows stay under the raster engine's threshold as six do for the arc.
constexpr int needleBandRows = 12;

} // namespace

void SummaryPill::paintDial(QPainter &p, const QRectF &dial)
{
    const qreal ratio = p.device() ? p.device()->devicePixelRatioF() : 1.0;
    updateDialLayer(dial, ratio);
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    if (!m_dialLayer.isNull())
        p.drawImage(dial.topLeft(), m_dialLayer);
    const std::optional<double> progress = m_shownProgress;
    const double value = std::clamp(progress.value_or(0.0), 0.0, 1.0);
    Painting::fillInBands(p, GaugeNeedle{value}.path(padded(dial, 14, 8)), withOpacity(m_tint, progress ? 0.95 : 0.32),
                          needleBandRows);
    // The hub, over the needle: drawn once per place, ratio and tint and copied.
    const QRectF hub = hubRect(dial);
    const QRect hubPixels = QRectF(hub.topLeft() * ratio, hub.size() * ratio).toAlignedRect().adjusted(-2, -2, 2, 2);
    if (m_hub.isNull() || m_hubPlace != hubPixels || m_hub.devicePixelRatio() != ratio || m_hubTint != m_tint.rgba()) {
        m_hub = QImage(hubPixels.size(), QImage::Format_ARGB32_Premultiplied);
        m_hub.fill(Qt::transparent);
        QPainter h(&m_hub);
        h.setRenderHint(QPainter::Antialiasing);
        h.setTransform(QTransform::fromScale(ratio, ratio)
                       * QTransform::fromTranslate(-hubPixels.left(), -hubPixels.top()));
        h.setBrush(m_theme.tileColor());
        h.setPen(QPen(withOpacity(m_tint, 0.65), 1));
        h.drawEllipse(hub.adjusted(0.5, 0.5, -0.5, -0.5));
        h.end();
        m_hub.setDevicePixelRatio(ratio);
        m_hubPlace = hubPixels;
        m_hubTint = m_tint.rgba();
    }
    p.drawImage(QPointF(hubPixels.topLeft()) / ratio, m_hub);
    p.restore();
}

void SummaryPill::updateDialLayer(const QRectF &dial, qreal ratio)
{
    const double value = std::clamp(m_shownProgress.value_or(0.0), 0.0, 1.0);
    const QSize size = (dial.size() * ratio).toSize();
    if (size.isEmpty()) {
        m_dialLayer = QImage();
        m_layerProgress = -1;
        return;
    }
    const bool whole = m_dialLayer.size() != size || m_dialLayer.devicePixelRatio() != ratio
        || m_layerTint != m_tint.rgba() || m_layerProgress < 0;
    if (!whole && m_layerProgress == value)
        return;
    if (whole) {
        m_dialLayer = QImage(size, QImage::Format_ARGB32_Premultiplied);
        m_dialLayer.setDevicePixelRatio(ratio);
    }
    m_layerTint = m_tint.rgba();
    m_layerProgress = value;

    // The ticks and the track stay the same from one value to the next: they are
    // drawn once per dial size and theme and copied after that.
    const QRectF arcRect = padded(dial, 10, 5);
    if (m_dialFace.size() != size || m_dialFace.devicePixelRatio() != ratio) {
        m_dialFace = QImage(size, QImage::Format_ARGB32_Premultiplied);
        m_dialFace.setDevicePixelRatio(ratio);
        m_dialFace.fill(Qt::transparent);
        QPainter f(&m_dialFace);
        f.setRenderHint(QPainter::Antialiasing);
        f.translate(-dial.topLeft());
        f.setBrush(Qt::NoBrush);
        f.setPen(QPen(withOpacity(m_theme.hairline(), 0.88), 1, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
        f.drawPath(GaugeTicks{19}.path(padded(dial, 6, 2)));
        f.setPen(QPen(m_theme.track(), 7, Qt::SolidLine, Qt::RoundCap, Qt::MiterJoin));
        f.drawPath(GaugeArc{1}.path(arcRect));
    }
    const QImage &face = m_dialFace;

    // The face's pixels, then the arc over them, drawn whole: the arc's gradient,
    // drawn again in part, would not give every pixel what a whole drawing gives it.
    const int bytesPerLine = int(m_dialLayer.bytesPerLine());
    uchar *bits = m_dialLayer.bits();
    for (int y = 0; y < size.height(); ++y)
        std::memcpy(bits + y * bytesPerLine, face.constScanLine(y), size_t(size.width()) * 4);
    if (value <= 0)
        return;
    QImage view(bits, size.width(), size.height(), bytesPerLine, m_dialLayer.format());
    QPainter p(&view);
    p.setRenderHint(QPainter::Antialiasing);
    p.setTransform(QTransform::fromTranslate(-dial.left(), -dial.top()) * QTransform::fromScale(ratio, ratio));
    QLinearGradient g(arcRect.left(), 0, arcRect.right(), 0);
    g.setColorAt(0, withOpacity(m_tint, 0.45));
    g.setColorAt(0.5, m_tint);
    g.setColorAt(1, withOpacity(cockpitRed(), 0.95));
    const QPainterPathStroker stroke(QPen(QBrush(g), 7, Qt::SolidLine, Qt::RoundCap, Qt::MiterJoin));
    Painting::fillInBands(p, stroke.createStroke(GaugeArc{value}.path(arcRect)), QBrush(g));
}

double SummaryPill::dialMovement(const QRectF &dial, std::optional<double> from, std::optional<double> to,
                                 double devicePixelRatio)
{
    if (from.has_value() != to.has_value())
        return std::numeric_limits<double>::infinity(); // the needle's opacity changes
    const double a = std::clamp(from.value_or(0.0), 0.0, 1.0);
    const double b = std::clamp(to.value_or(0.0), 0.0, 1.0);
    if ((a > 0) != (b > 0))
        return std::numeric_limits<double>::infinity(); // the arc appears or goes
    if (a == b)
        return 0;
    // The arc's outer edge lies farther out than the needle's tip.
    const QRectF arcRect = dial.adjusted(10, 5, -10, 0);
    const double radius = std::max(0.0, GaugeArc::radius(arcRect)) + 3.5;
    const double turn = std::abs(Gauge::progressAngle(b) - Gauge::progressAngle(a)) * std::numbers::pi / 180.0;
    return turn * radius * devicePixelRatio;
}

void SummaryPill::paintEvent(QPaintEvent *event)
{
    QPainter p(this);
    m_background.draw(p, *this, event->region(), m_tint.rgba64(), [this](QPainter &p, const QRectF &r) {
        fillRounded(p, r, 8, withOpacity(m_theme.tileColor(), 0.82));
        Painting::strokeOutline(p, r, 8, withOpacity(m_tint, 0.24));
    });
}
