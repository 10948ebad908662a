#include "dashboard/widgets/SummaryPill.h"

#include "dashboard/GaugeShapes.h"
#include "dashboard/widgets/SparklineView.h"
#include "dashboard/widgets/WidgetHelpers.h"
#include "ui/Decoration.h"
#include "ui/Fonts.h"
#include "ui/PaintingHelpers.h"
#include "ui/ShrinkingLabel.h"

#include <QBoxLayout>
#include <QFontMetricsF>
#include <QImage>
#include <QLayout>
#include <QLinearGradient>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPathStroker>
#include <QPixmap>
#include <QPixmapCache>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <utility>

using namespace WidgetHelpers;

namespace {

// The first row of a summary pill: an optional dot, the title and, at the
// trailing edge, the value. The value gives way first: it shrinks (down to its
// smallest scale) while the title keeps its whole width. Only when the value
// still does not fit does the title give up width too, never below its first
// name (the part before " / ") while the value has more to give.
class TitleValueRow : public QLayout
{
public:
    TitleValueRow(QWidget *dot, ShrinkingLabel *title, ShrinkingLabel *value, int spacing)
        : m_dot(dot), m_title(title), m_value(value)
    {
        setSpacing(spacing);
        setContentsMargins(0, 0, 0, 0);
        for (QWidget *w : {dot, static_cast<QWidget *>(title), static_cast<QWidget *>(value)})
            if (w)
                m_items << new QWidgetItem(w);
    }
    ~TitleValueRow() override
    {
        qDeleteAll(m_items);
    }

    void addItem(QLayoutItem *item) override { m_items << item; }
    int count() const override { return int(m_items.size()); }
    QLayoutItem *itemAt(int index) const override { return m_items.value(index); }
    QLayoutItem *takeAt(int index) override
    {
        return index >= 0 && index < m_items.size() ? m_items.takeAt(index) : nullptr;
    }
    Qt::Orientations expandingDirections() const override { return Qt::Horizontal; }

    QSize sizeHint() const override
    {
        return QSize(leading() + m_title->sizeHint().width() + 2 * spacing() + m_value->sizeHint().width(), height());
    }
    QSize minimumSize() const override
    {
        return QSize(leading() + 2 * spacing(), height());
    }

    // The widths of the title and the value in a row `width` wide.
    std::pair<int, int> share(int width) const
    {
        const int available = std::max(0, width - leading() - 2 * spacing());
        const int title = m_title->sizeHint().width();
        const int value = m_value->sizeHint().width();
        const int smallestValue = m_value->minimumSizeHint().width();
        if (title + value <= available)
            return {title, value};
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
    QList<QLayoutItem *> m_items;
};

} // namespace

SummaryPill::SummaryPill(const CockpitTheme &theme, QWidget *parent) : ThemedWidget(theme, parent)
{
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
                paintDial(p, r, m_shownProgress, m_tint, m_theme);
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
    if (title != m_fullTitle || m_title->text().isEmpty()) {
        m_fullTitle = title;
        m_title->setText(m_theme.sportMode ? SportSummaryGauge::shortTitle(title) : title);
    }
    m_value->setText(value);
    m_detail->setText(detail);
    // Each theme draws only what it shows: a change the tile does not show repaints nothing.
    const bool tintChanged = tint != m_tint;
    m_tint = tint;
    bool graphicChanged = tintChanged;
    if (m_theme.sportMode) {
        // The dial keeps showing the progress it was drawn with while the needle
        // would move by less than an eighth of a pixel.
        m_progress = progress;
        if (progress != m_shownProgress
            && (tintChanged
                || dialMovement(QRectF(m_graphic->rect()), m_shownProgress, progress, m_graphic->devicePixelRatioF())
                    >= smallestMovement)) {
            graphicChanged = true;
            m_shownProgress = progress;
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

void SummaryPill::paintDial(QPainter &p, const QRectF &dial, std::optional<double> progress, const QColor &tint,
                            const CockpitTheme &theme)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    const double value = std::clamp(progress.value_or(0.0), 0.0, 1.0);
    const auto padded = [&](double side, double top) { return dial.adjusted(side, top, -side, 0); };

    // The ticks and the track stay the same from one value to the next: they are
    // drawn once per dial size and theme and copied after that.
    const QRectF arcRect = padded(10, 5);
    const qreal ratio = p.device() ? p.device()->devicePixelRatioF() : 1.0;
    const QSize faceSize = (dial.size() * ratio).toSize();
    const QString faceKey = QStringLiteral("tambrel-dial-%1x%2-%3-%4")
                                .arg(faceSize.width())
                                .arg(faceSize.height())
                                .arg(theme.hairline().rgba())
                                .arg(theme.track().rgba());
    QPixmap face;
    if (!QPixmapCache::find(faceKey, &face) && !faceSize.isEmpty()) {
        QImage image(faceSize, QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(ratio);
        image.fill(Qt::transparent);
        QPainter f(&image);
        f.setRenderHint(QPainter::Antialiasing);
        f.translate(-dial.topLeft());
        f.setBrush(Qt::NoBrush);
        f.setPen(QPen(withOpacity(theme.hairline(), 0.88), 1, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
        f.drawPath(GaugeTicks{19}.path(padded(6, 2)));
        f.setPen(QPen(theme.track(), 7, Qt::SolidLine, Qt::RoundCap, Qt::MiterJoin));
        f.drawPath(GaugeArc{1}.path(arcRect));
        f.end();
        face = QPixmap::fromImage(image);
        QPixmapCache::insert(faceKey, face);
    }
    p.drawPixmap(dial.topLeft(), face);
    if (value > 0) {
        QLinearGradient g(arcRect.left(), 0, arcRect.right(), 0);
        g.setColorAt(0, withOpacity(tint, 0.45));
        g.setColorAt(0.5, tint);
        g.setColorAt(1, withOpacity(cockpitRed(), 0.95));
        const QPainterPathStroker stroke(QPen(QBrush(g), 7, Qt::SolidLine, Qt::RoundCap, Qt::MiterJoin));
        Painting::fillInBands(p, stroke.createStroke(GaugeArc{value}.path(arcRect)), QBrush(g));
    }

    Painting::fillInBands(p, GaugeNeedle{value}.path(padded(14, 8)), withOpacity(tint, progress ? 0.95 : 0.32));

    const QRectF hub(dial.center().x() - 4.5, dial.center().y() - 4.5 + 19, 9, 9);
    p.setBrush(theme.tileColor());
    p.setPen(QPen(withOpacity(tint, 0.65), 1));
    p.drawEllipse(hub.adjusted(0.5, 0.5, -0.5, -0.5));
    p.restore();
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
