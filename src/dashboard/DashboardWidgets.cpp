/*
 * Themed tiles and controls of the dashboard pages: a panel with a header and a body stack,
 * summary pills, metric bars, status rows, cache directory rows, status dots and two button kinds.
 * Each tile builds its layout of ShrinkingLabels in its constructor from a CockpitTheme.
 * Afterwards only setValues-style calls change texts and colours. A bar or dial is repainted only
 * when its visible edge would move by at least smallestMovement device pixels, or when the tint
 * changes. A resize shows the latest value. Summary pills pick a dial or a sparkline by
 * theme.sportMode at construction, so a theme flip needs new pills.
 */
#include "dashboard/DashboardWidgets.h"

#include "dashboard/GaugeShapes.h"
#include "ui/Decoration.h"
#include "ui/Fonts.h"
#include "ui/PaintingHelpers.h"
#include "ui/ShrinkingLabel.h"
#include "ui/Symbols.h"

#include <QBoxLayout>
#include <QDir>
#include <QEvent>
#include <QFontMetricsF>
#include <QLinearGradient>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPathStroker>
#include <QPixmapCache>
#include <QSpacerItem>

#include <cmath>
#include <limits>
#include <numbers>

namespace {

ShrinkingLabel *makeLabel(QWidget *parent, const QFont &font, const QColor &color, double minimumScale = 1.0,
                          int lines = 1, Qt::TextElideMode elide = Qt::ElideRight)
{
    // The label starts empty and by default keeps one line at full size, eliding at the right.
    // Callers set the text afterwards.
    auto *label = new ShrinkingLabel(QString(), font, color, parent);
    label->setMinimumScale(minimumScale);
    label->setMaximumLines(lines);
    label->setElideMode(elide);
    return label;
}

QFont styleFont(TextStyle style, int weight = -1)
{
    return Fonts::font(style, weight);
}

void fillRounded(QPainter &p, const QRectF &rect, double radius, const QColor &color)
{
    // Leaves the painter with no pen and this brush, so a later stroke must set its own pen.
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawPath(Painting::roundedRect(rect, radius));
}

void fillCircle(QPainter &p, const QRectF &rect, const QColor &color)
{
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawEllipse(rect);
}

// A symbol and a one-line label centred in `r` less `padding` on each side: both
// shrink together down to `minimumScale` until they fit, then the label elides.
void paintSymbolAndLabel(QPainter &p, const QRectF &r, double padding, const QFont &base, const QString &symbol,
                         const QString &text, double symbolPx, double gap, double minimumScale, const QColor &ink)
{
    const double available = r.width() - 2 * padding;
    const auto scaled = [&](double s) {
        QFont f = base;
        f.setPointSizeF(f.pointSizeF() * s);
        return f;
    };
    // The scale steps down by 0.02 until the symbol, the gap and the text fit or minimumScale is
    // reached. The 1e-9 keeps rounding from adding a step past the floor, and std::max lands the
    // last step exactly on it. Example: with a floor of 0.75 and a text that first fits at 0.9,
    // the loop stops near 0.90.
    double scale = 1.0;
    while (scale > minimumScale + 1e-9
           && symbolPx * scale + gap + QFontMetricsF(scaled(scale)).horizontalAdvance(text) > available)
        scale = std::max(minimumScale, scale - 0.02);
    const QFont f = scaled(scale);
    const QFontMetricsF fm(f);
    const double px = symbolPx * scale;
    // At the floor the text may still be too wide. Its width is capped to what is left after the
    // symbol and the gap, and elidedText below shortens it to fit.
    const double textWidth = std::min(fm.horizontalAdvance(text), available - px - gap);
    // The symbol and the text are centred together as one block, not each on its own.
    double x = r.left() + (r.width() - (px + gap + textWidth)) / 2;
    Symbols::draw(p, QRectF(x, r.top(), px, r.height()), symbol, px, ink);
    x += px + gap;
    p.setFont(f);
    p.setPen(ink);
    p.drawText(QRectF(x, r.top(), textWidth + 1, r.height()), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
               fm.elidedText(text, Qt::ElideRight, textWidth + 1));
}

// A label that gives up its width first when a row is tight.
void yieldsWidth(ShrinkingLabel *label, int keep = 0)
{
    // An Ignored horizontal policy makes layouts disregard the label's width hint, so it takes
    // only the space the other items leave.
    label->setSizePolicy(QSizePolicy::Ignored, label->sizePolicy().verticalPolicy());
    label->setMinimumWidth(keep); // what stays of a title beside a long value
}

// The first row of a summary pill: an optional dot, the title and, at the
// trailing edge, the value. The value gives way first: it shrinks (down to its
// smallest scale) while the title keeps its whole width. Only when the value
// still does not fit does the title give up width too, never below its first
// name (the part before " / ") while the value has more to give.
class TitleValueRow : public QLayout
{
public:
    // The dot may be null; only present widgets get items. The items are owned by this layout and
    // deleted in the destructor, the widgets are not.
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
        // The leading part already holds the spacing after the dot. Title and value are kept two
        // spacings apart.
        return QSize(leading() + m_title->sizeHint().width() + 2 * spacing() + m_value->sizeHint().width(), height());
    }
    QSize minimumSize() const override
    {
        // Title and value count for no width here, so a narrow pill can still squeeze the row.
        // share() then decides how it is cut.
        return QSize(leading() + 2 * spacing(), height());
    }

    // The widths of the title and the value in a row `width` wide.
    std::pair<int, int> share(int width) const
    {
        // Worked example: with available 100, title 60, value 50 and smallest value 30, both do
        // not fit (110), but title plus smallest value does (90), so the result is {60, 40}. With
        // available 80, the title is cut to max(80-30, first name e.g. 35) = 50, giving {50, 30}.
        // With available 50, the title keeps 35 and the value gets 15, below its smallest.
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
        // Each widget is centred vertically at its hint height, capped to the row. The value is
        // placed flush right: QRect::right() is left + width - 1, hence the + 1.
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
        // The width of the short title plus an ellipsis when it was shortened, rounded up with one
        // pixel to spare, so the first name shows whole rather than elided.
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

// Less than this many device pixels of movement of a needle, an arc or a bar
// waits for the next change.
constexpr double smallestMovement = 0.125;

} // namespace

ThemedWidget::ThemedWidget(const CockpitTheme &theme, QWidget *parent) : QWidget(parent), m_theme(theme)
{
}

// MARK: StatusCenterPanel

StatusCenterPanel::StatusCenterPanel(const CockpitTheme &theme, const QString &title, const QString &subtitle,
                                     QWidget *parent)
    : ThemedWidget(theme, parent)
{
    // The header stacks title and subtitle, each up to four lines. The body gets stretch 1, so it
    // takes any extra height and content added later lands below the header.
    auto *stack = new QVBoxLayout(this);
    stack->setContentsMargins(14, 14, 14, 14);
    stack->setSpacing(12);
    auto *header = new QVBoxLayout;
    header->setSpacing(2);
    m_title = makeLabel(this, styleFont(TextStyle::Headline), theme.primaryText(), 1.0, 4);
    m_subtitle = makeLabel(this, styleFont(TextStyle::Caption), theme.secondaryText(), 1.0, 4);
    m_title->setText(title);
    m_subtitle->setText(subtitle);
    header->addWidget(m_title);
    header->addWidget(m_subtitle);
    stack->addLayout(header);
    m_body = new QVBoxLayout;
    m_body->setSpacing(12);
    stack->addLayout(m_body, 1);
}

void StatusCenterPanel::setSubtitle(const QString &subtitle)
{
    m_subtitle->setText(subtitle);
}

QString StatusCenterPanel::subtitle() const
{
    return m_subtitle->text();
}

void StatusCenterPanel::addDivider()
{
    // The hairline goes into the body after whatever was added before, so the order of calls
    // places it. It is one pixel tall and as wide as the body.
    auto *divider = new Decoration([theme = m_theme](QPainter &p, const QRectF &r) { p.fillRect(r, theme.hairline()); }, this);
    divider->setFixedHeight(1);
    divider->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_body->addWidget(divider);
}

namespace {
constexpr double panelShadowBlur = 12;
constexpr QPointF panelShadowOffset(0, 8);
} // namespace

QRectF StatusCenterPanel::shadowBounds(const QRectF &rect)
{
    // The area a panel's shadow can touch, with a blur of 12 and an offset of 8 downward.
    // paintShadows uses it to skip panels outside the exposed region.
    return Painting::shadowBounds(rect, panelShadowBlur, panelShadowOffset);
}

void StatusCenterPanel::paintShadows(QPainter &painter, QWidget *host, const QRegion &exposed)
{
    // Panels hold no panels: the search does not walk down into their contents
    // (nearly every widget of the page), in the order a full search gives.
    QList<StatusCenterPanel *> panels;
    // A generic lambda cannot call itself by name, so it takes itself as self. A panel's children
    // are never searched, and non-widget objects are skipped.
    const auto collect = [&panels](const auto &self, const QObject *parent) -> void {
        for (QObject *child : parent->children()) {
            if (auto *panel = qobject_cast<StatusCenterPanel *>(child))
                panels << panel;
            else if (child->isWidgetType())
                self(self, child);
        }
    };
    collect(collect, host);
    for (StatusCenterPanel *panel : std::as_const(panels)) {
        if (!panel->isVisibleTo(host))
            continue;
        // Position in the host's coordinates, so the shadow is painted on the host behind the
        // panel.
        const QRectF r(panel->mapTo(host, QPoint(0, 0)), QSizeF(panel->size()));
        // A shadow wholly outside what is repainted would be clipped away anyway.
        if (!exposed.intersects(shadowBounds(r).toAlignedRect()))
            continue;
        Painting::drawShadow(painter, r, 10, withOpacity(Qt::black, 0.28), panelShadowBlur, panelShadowOffset);
    }
}

void StatusCenterPanel::paintEvent(QPaintEvent *event)
{
    QPainter p(this);
    // The panel passes 0 where the tiles pass their tint, because nothing in its look varies with
    // a colour of its own: a rounded fill of radius 10, a faint sheen and a hairline outline.
    m_background.draw(p, *this, event->region(), 0, [this](QPainter &p, const QRectF &r) {
        fillRounded(p, r, 10, m_theme.panelFill());
        Painting::drawSheen(p, r, 10, withOpacity(Qt::white, 0.055), Qt::transparent, withOpacity(m_theme.accent(), 0.035));
        Painting::strokeOutline(p, r, 10, m_theme.hairline());
    });
}

// MARK: SparklineView

namespace SparklineView {

QList<double> normalizedSparklinePoints(const QList<double> &points)
{
    // Values are clamped to 0…1. An empty list becomes a flat line at mid height, and one value
    // becomes two, so every result has at least two points. placedPoints divides by n - 1.
    QList<double> out;
    out.reserve(points.size());
    for (double v : points)
        out << (v <= 0 ? 0.0 : v > 1 ? 1.0 : v);
    if (out.isEmpty())
        return {0.5, 0.5};
    if (out.size() == 1)
        return {out.first(), out.first()};
    return out;
}

QList<QPointF> placedPoints(const QList<double> &points, const QSizeF &size)
{
    const QList<double> values = normalizedSparklinePoints(points);
    const qsizetype n = values.size();
    QList<QPointF> out;
    out.reserve(n);
    for (qsizetype i = 0; i < n; ++i)
        out << QPointF(size.width() * double(i) / double(n - 1), (1.0 - values[i]) * size.height());
    return out;
}

void paint(QPainter &painter, const QRectF &rect, const QList<double> &points, const QColor &tint,
           const CockpitTheme &theme)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // Points are computed from the origin, so the painter is moved to the rect. save/restore
    // undoes the move and the pens for the caller.
    painter.translate(rect.topLeft());
    const double w = rect.width(), h = rect.height();
    QPen baseline(theme.hairline(), 1, Qt::CustomDashLine, Qt::FlatCap);
    baseline.setDashPattern({3, 4}); // in units of the 1-point width
    painter.setPen(baseline);
    painter.drawLine(QPointF(0, h / 2), QPointF(w, h / 2));

    const QList<QPointF> placed = placedPoints(points, rect.size());
    QPainterPath line;
    line.moveTo(placed.first());
    for (qsizetype i = 1; i < placed.size(); ++i)
        line.lineTo(placed[i]);
    // The line fades from 55% opacity at the left to the full tint at the right, so the newest
    // readings stand out.
    QLinearGradient g(0, 0, w, 0);
    g.setColorAt(0, withOpacity(tint, 0.55));
    g.setColorAt(1, tint);
    painter.setPen(QPen(QBrush(g), 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(line);
    painter.restore();
}

} // namespace SparklineView

// MARK: SummaryPill

SummaryPill::SummaryPill(const CockpitTheme &theme, QWidget *parent) : ThemedWidget(theme, parent)
{
    auto *stack = new QVBoxLayout(this);
    stack->setContentsMargins(10, 10, 10, 10);
    // In sport mode there is no dot. The row shows the short title and a monospaced value that can
    // shrink to 0.68, and a 54-pixel dial replaces the sparkline. 94 + 20 is 94 for the content
    // plus the two margins of 10.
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
                    // A resize repaints the whole dial, so the shown progress catches up with the
                    // stored one and no small pending move is left behind.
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
    // Compared against the full title because in sport mode the label holds only its short form.
    // An empty label is always filled.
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
        // m_progress always takes the new value, but the dial changes only on a tint change or a
        // move of at least 0.125 device pixels. Otherwise it keeps the old needle until enough
        // movement builds up or a resize catches it up.
        if (progress != m_shownProgress
            && (tintChanged
                || dialMovement(QRectF(m_graphic->rect()), m_shownProgress, progress, m_graphic->devicePixelRatioF())
                    >= smallestMovement)) {
            graphicChanged = true;
            m_shownProgress = progress;
        }
    } else {
        // The sparkline is repainted on any change of the trend list or the tint. The dot repaints
        // only for the tint.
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
    // A missing progress draws as 0 with a faded needle (0.32 opacity), not as an empty dial.
    const double value = std::clamp(progress.value_or(0.0), 0.0, 1.0);
    const auto padded = [&](double side, double top) { return dial.adjusted(side, top, -side, 0); };

    // The ticks and the track stay the same from one value to the next: they are
    // drawn once per dial size and theme and copied after that.
    const QRectF arcRect = padded(10, 5);
    const qreal ratio = p.device() ? p.device()->devicePixelRatioF() : 1.0;
    const QSize faceSize = (dial.size() * ratio).toSize();
    // The key holds the size in device pixels and both colours that shape the face, so a resize, a
    // screen ratio or a theme colour change gets its own face.
    const QString faceKey = QStringLiteral("tambrel-dial-%1x%2-%3-%4")
                                .arg(faceSize.width())
                                .arg(faceSize.height())
                                .arg(theme.hairline().rgba())
                                .arg(theme.track().rgba());
    QPixmap face;
    // The face is drawn again whenever the cache no longer holds it. An empty size leaves the
    // pixmap null, and then nothing is drawn for it.
    if (!QPixmapCache::find(faceKey, &face) && !faceSize.isEmpty()) {
        QImage image(faceSize, QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(ratio);
        image.fill(Qt::transparent);
        QPainter f(&image);
        f.setRenderHint(QPainter::Antialiasing);
        // The image starts at the dial's top left, so the shift lets the ticks and track use the
        // same dial coordinates as the live arc below.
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
    // The live arc exists only above 0. Its gradient runs from a 45% tint through the full tint at
    // mid width to red at the right end, so a high value ends in red.
    if (value > 0) {
        QLinearGradient g(arcRect.left(), 0, arcRect.right(), 0);
        g.setColorAt(0, withOpacity(tint, 0.45));
        g.setColorAt(0.5, tint);
        g.setColorAt(1, withOpacity(cockpitRed(), 0.95));
        const QPainterPathStroker stroke(QPen(QBrush(g), 7, Qt::SolidLine, Qt::RoundCap, Qt::MiterJoin));
        Painting::fillInBands(p, stroke.createStroke(GaugeArc{value}.path(arcRect)), QBrush(g));
    }

    Painting::fillInBands(p, GaugeNeedle{value}.path(padded(14, 8)), withOpacity(tint, progress ? 0.95 : 0.32));

    // A hub 9 pixels wide, 19 below the dial's centre. It is inset by half a pixel so the
    // one-pixel outline lands whole inside the square.
    const QRectF hub(dial.center().x() - 4.5, dial.center().y() - 4.5 + 19, 9, 9);
    p.setBrush(theme.tileColor());
    p.setPen(QPen(withOpacity(tint, 0.65), 1));
    p.drawEllipse(hub.adjusted(0.5, 0.5, -0.5, -0.5));
    p.restore();
}

// Returns how far, in device pixels, the arc's outer edge moves between two values. The answer is
// infinite when the needle's opacity changes or the arc appears or disappears, so those cases
// always repaint.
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
    // Adds 3.5, half the 7-pixel arc stroke, to reach its outer edge. Example: with a radius of
    // 30, a turn of 0.2° gives 0.2·π/180·33.5 ≈ 0.117 pixels, below 0.125 at ratio 1 but 0.234 at
    // ratio 2.
    const double radius = std::max(0.0, GaugeArc::radius(arcRect)) + 3.5;
    const double turn = std::abs(Gauge::progressAngle(b) - Gauge::progressAngle(a)) * std::numbers::pi / 180.0;
    return turn * radius * devicePixelRatio;
}

void SummaryPill::paintEvent(QPaintEvent *event)
{
    QPainter p(this);
    // A rounded tile of radius 8 in the tile colour at 82%, outlined in the tint at 24%. The tint
    // goes in alongside the painter.
    m_background.draw(p, *this, event->region(), m_tint.rgba64(), [this](QPainter &p, const QRectF &r) {
        fillRounded(p, r, 8, withOpacity(m_theme.tileColor(), 0.82));
        Painting::strokeOutline(p, r, 8, withOpacity(m_tint, 0.24));
    });
}

// MARK: MetricGauge

MetricGauge::MetricGauge(const CockpitTheme &theme, QWidget *parent) : ThemedWidget(theme, parent)
{
    auto *stack = new QVBoxLayout(this);
    stack->setContentsMargins(10, 10, 10, 10);
    stack->setSpacing(7);
    auto *row = new QHBoxLayout;
    row->setSpacing(8);
    m_title = makeLabel(this, styleFont(TextStyle::Caption), theme.secondaryText());
    m_title->setAlignment(Qt::AlignLeft | Qt::AlignBottom);
    m_value = makeLabel(this, styleFont(TextStyle::Headline, QFont::DemiBold), theme.primaryText(), 0.75);
    m_value->setAlignment(Qt::AlignRight | Qt::AlignBottom);
    // The title yields width, so the value on the right keeps its full size first and shrinks to
    // 0.75 only after that.
    yieldsWidth(m_title);
    row->addWidget(m_title, 1, Qt::AlignBottom);
    row->addWidget(m_value, 0, Qt::AlignBottom);
    stack->addLayout(row);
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
    // Repaints the outline before m_tint is set. The block below still takes the new tint, because
    // its condition also holds for a tint change.
    if (tint != m_tint)
        update(); // the outline
    // The bar keeps the percent it was drawn with while its fill's end would move
    // by less than an eighth of a pixel.
    m_percent = percent;
    // Worked example: a 200-pixel bar at 50% fills 100 pixels, and at 50.05% fills 100.1. The move
    // of 0.1 is below 0.125 at ratio 1, so the bar keeps 50%. Moves between 0% and 4% all fill the
    // same 8 pixels, so they give a move of 0.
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
        // Percent becomes a clamped fraction, and a missing percent counts as 0.
        f = fraction <= 0 ? 0 : fraction > 1 ? 1 : fraction;
    }
    // Never narrower than 8 pixels, so the rounded end of radius 3.5 stays a visible capsule even
    // at 0. Example: 2% of 200 is 4, which is drawn as 8.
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
    const QPainterPath capsule = Painting::roundedRect(bar, 3.5);
    p.save();
    // Clipping to the track capsule keeps the fill's gradient and rounded end inside the track.
    p.setClipPath(capsule);
    fillRounded(p, bar, 3.5, m_theme.track());
    const QRectF fill(bar.left(), bar.top(), fillWidth(m_shownPercent, bar.width()), bar.height());
    QLinearGradient gradient(fill.left(), 0, fill.right(), 0);
    gradient.setColorAt(0, withOpacity(m_tint, 0.72));
    gradient.setColorAt(1, m_tint);
    p.setPen(Qt::NoPen);
    p.setBrush(gradient);
    p.drawPath(Painting::roundedRect(fill, 3.5));
    p.restore();
}

// MARK: StatusRow

StatusRow::StatusRow(const CockpitTheme &theme, QWidget *parent) : ThemedWidget(theme, parent)
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(10, 10, 10, 10);
    row->setSpacing(9);
    auto *dotColumn = new QVBoxLayout;
    // The 5-pixel top margin and the stretch below pin the dot near the first text line, however
    // tall the row grows.
    dotColumn->setContentsMargins(0, 5, 0, 0);
    m_dot = new Decoration([this](QPainter &p, const QRectF &r) { fillCircle(p, r, m_color); }, this);
    m_dot->setFixedSize(7, 7);
    dotColumn->addWidget(m_dot);
    dotColumn->addStretch(1);
    row->addLayout(dotColumn);
    auto *stack = new QVBoxLayout;
    stack->setSpacing(3);
    m_title = makeLabel(this, styleFont(TextStyle::Caption), theme.secondaryText());
    // The value may wrap to two lines and shrink to 0.72. With the Preferred vertical policy, the
    // row grows to show both lines.
    m_value = makeLabel(this, styleFont(TextStyle::Callout, QFont::DemiBold), theme.primaryText(), 0.72, 2);
    m_detail = makeLabel(this, styleFont(TextStyle::Caption2), theme.secondaryText(), 1.0, 2);
    yieldsWidth(m_title);
    stack->addWidget(m_title);
    stack->addWidget(m_value);
    stack->addWidget(m_detail);
    stack->addStretch(1);
    row->addLayout(stack, 1);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

void StatusRow::setValues(const QString &title, const QString &value, const QString &detail, const QColor &color)
{
    m_title->setText(title);
    m_value->setText(value);
    m_detail->setText(detail);
    // The outline and the dot both use the colour, so both are repainted, and only when the colour
    // changed.
    if (color != m_color) {
        m_color = color;
        update();
        m_dot->update();
    }
}

QString StatusRow::valueText() const
{
    return m_value->text();
}

QString StatusRow::detailText() const
{
    return m_detail->text();
}

void StatusRow::paintEvent(QPaintEvent *event)
{
    QPainter p(this);
    m_background.draw(p, *this, event->region(), m_color.rgba64(), [this](QPainter &p, const QRectF &r) {
        fillRounded(p, r, 8, withOpacity(m_theme.tileColor(), 0.64));
        Painting::strokeOutline(p, r, 8, withOpacity(m_color, 0.18));
    });
}

// MARK: CacheDirectoryRow

CacheDirectoryRow::CacheDirectoryRow(const CockpitTheme &theme, const QString &path, const QString &bytes,
                                     QWidget *parent)
    : ThemedWidget(theme, parent)
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(10, 7, 10, 7);
    row->setSpacing(8);
    m_path = makeLabel(this, styleFont(TextStyle::Caption), theme.primaryText(), 1.0, 1, Qt::ElideMiddle);
    m_path->setText(abbreviatedPath(path));
    yieldsWidth(m_path);
    m_bytes = makeLabel(this, styleFont(TextStyle::Caption, QFont::Medium), theme.secondaryText());
    m_bytes->setText(bytes);
    row->addWidget(m_path, 1);
    row->addWidget(m_bytes);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QString CacheDirectoryRow::shownPath() const
{
    return m_path->text();
}

QString CacheDirectoryRow::shownBytes() const
{
    return m_bytes->text();
}

void CacheDirectoryRow::setPath(const QString &path)
{
    m_path->setText(abbreviatedPath(path));
}

void CacheDirectoryRow::setBytes(const QString &bytes)
{
    m_bytes->setText(bytes);
}

QString CacheDirectoryRow::abbreviatedPath(const QString &path, const QString &home)
{
    const QString h = QDir::cleanPath(home);
    // An empty home or "/" would make every absolute path look inside it, so those return the path
    // unchanged. cleanPath drops a trailing slash, so "/home/user/" matches like "/home/user".
    if (h.isEmpty() || h == QLatin1String("/") || !path.startsWith(h))
        return path;
    if (path.size() == h.size())
        return QStringLiteral("~");
    if (path.at(h.size()) != QLatin1Char('/'))
        return path; // "/home/user2" is not inside "/home/user"
    // For example, "/home/user/.cache" under home "/home/user" becomes "~/.cache".
    return QLatin1Char('~') + path.mid(h.size());
}

QString CacheDirectoryRow::abbreviatedPath(const QString &path)
{
    return abbreviatedPath(path, QDir::homePath());
}

void CacheDirectoryRow::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Only a translucent rounded fill is drawn, with no outline, so these rows read as lighter
    // than the tiles.
    fillRounded(p, rect(), 6, withOpacity(m_theme.tileColor(), 0.5));
}

// MARK: StatusDot

StatusDot::StatusDot(const CockpitTheme &theme, const QString &label, const QColor &color, QWidget *parent)
    : ThemedWidget(theme, parent), m_color(color)
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(10, 6, 10, 6);
    row->setSpacing(7);
    // The dot keeps the colour it was made with. No setter changes it afterwards.
    auto *dot = new Decoration([color](QPainter &p, const QRectF &r) { fillCircle(p, r, color); }, this);
    dot->setFixedSize(8, 8);
    row->addWidget(dot, 0, Qt::AlignVCenter);
    auto *text = makeLabel(this, styleFont(TextStyle::Caption), theme.secondaryText());
    text->setText(label);
    row->addWidget(text);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void StatusDot::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    fillRounded(p, rect(), 8, withOpacity(m_theme.tileColor(), 0.78));
}

// MARK: TintedButton

namespace {
// The text size in pixels also sets the symbol's width, and both shrink together at one scale.
constexpr double buttonTextPx = 11;
constexpr double buttonSymbolGap = 4;
constexpr int buttonPadding = 9;
constexpr int buttonHeight = 24;
} // namespace

TintedButton::TintedButton(const CockpitTheme &theme, Style style, const QString &symbol, const QString &text,
                           const QColor &tint, double minimumScale, QWidget *parent)
    : QAbstractButton(parent), m_theme(theme), m_style(style), m_symbol(symbol), m_tint(tint),
      m_minimumScale(minimumScale)
{
    setText(text);
    setFont(Fonts::font(buttonTextPx, QFont::Medium));
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setCursor(Qt::PointingHandCursor);
}

QSizeF TintedButton::contentSize(double scale) const
{
    QFont f = font();
    f.setPointSizeF(f.pointSizeF() * scale);
    const QFontMetricsF fm(f);
    // Matches paintSymbolAndLabel's width at the same scale: symbol, gap and text. Only the width
    // is used by the size hints, and the height is fixed at 24.
    return QSizeF(buttonTextPx * scale + buttonSymbolGap + fm.horizontalAdvance(text()), fm.height());
}

QSize TintedButton::sizeHint() const
{
    return QSize(int(std::ceil(contentSize(1).width())) + 2 * buttonPadding, buttonHeight);
}

QSize TintedButton::minimumSizeHint() const
{
    // The narrowest width a layout may give: the content at its smallest scale plus the padding on
    // both sides.
    return QSize(int(std::ceil(contentSize(m_minimumScale).width())) + 2 * buttonPadding, buttonHeight);
}

void TintedButton::changeEvent(QEvent *event)
{
    // Repaints on an enabled change so the disabled look shows at once.
    if (event->type() == QEvent::EnabledChange)
        update();
    QAbstractButton::changeEvent(event);
}

void TintedButton::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = rect();
    if (!isEnabled()) {
        // The theme's disabled look: a faded tint would still read as a live red button on the dark page.
        fillRounded(p, r, 6, m_theme.disabledControlFill());
        Painting::strokeOutline(p, r, 6, m_theme.hairline());
        paintSymbolAndLabel(p, r, buttonPadding, font(), m_symbol, text(), buttonTextPx, buttonSymbolGap, m_minimumScale,
                            m_theme.disabledControlText());
        return;
    }
    // Prominent buttons fill with the full tint and white ink. The other styles use a faint tint
    // (22% in sport mode, 16% otherwise) with tinted ink. Pressing darkens the fill to 1/1.15 of
    // its brightness.
    QColor fill = m_style == Style::Prominent ? m_tint : withOpacity(m_tint, m_theme.sportMode ? 0.22 : 0.16);
    if (isDown())
        fill = fill.darker(115);
    fillRounded(p, r, 6, fill);
    if (m_style == Style::Bordered)
        Painting::strokeOutline(p, r, 6, withOpacity(m_tint, 0.35));
    const QColor ink = m_style == Style::Prominent ? QColor(Qt::white) : m_tint;

    paintSymbolAndLabel(p, r, buttonPadding, font(), m_symbol, text(), buttonTextPx, buttonSymbolGap, m_minimumScale, ink);
}

// MARK: TabButton

namespace {
constexpr double tabSymbolGap = 5;
}

TabButton::TabButton(const CockpitTheme &theme, const QString &symbol, const QString &text, Metrics metrics,
                     QWidget *parent)
    : QAbstractButton(parent), m_theme(theme), m_symbol(symbol), m_metrics(metrics)
{
    setText(text);
    setFont(Fonts::font(TextStyle::Caption, QFont::DemiBold));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setCursor(Qt::PointingHandCursor);
}

void TabButton::setSelected(bool selected)
{
    // An unchanged state causes no repaint.
    if (selected == m_selected)
        return;
    m_selected = selected;
    update();
}

QSize TabButton::sizeHint() const
{
    const QFontMetricsF fm(font());
    const double px = Fonts::pixelSize(TextStyle::Caption);
    // A positive fixedWidth overrides the measured width. Otherwise the symbol (the caption's
    // pixel size), the gap, the text and the padding add up, and the height comes from the font
    // plus the vertical padding.
    const int width = m_metrics.fixedWidth > 0
        ? m_metrics.fixedWidth
        : int(std::ceil(px + tabSymbolGap + fm.horizontalAdvance(text()))) + 2 * m_metrics.horizontalPadding;
    return QSize(width, int(std::ceil(fm.height())) + 2 * m_metrics.verticalPadding);
}

void TabButton::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = rect();
    // Only the selected tab gets a background, the accent at the metrics' opacity, and its text
    // turns primary.
    if (m_selected)
        fillRounded(p, r, 6, withOpacity(m_theme.accent(), m_metrics.selectedOpacity));
    const QColor ink = m_selected ? m_theme.primaryText() : m_theme.secondaryText();
    paintSymbolAndLabel(p, r, m_metrics.horizontalPadding, font(), m_symbol, text(), Fonts::pixelSize(TextStyle::Caption),
                        tabSymbolGap, m_metrics.minimumScale, ink);
}

// MARK: SwitcherChrome

SwitcherChrome::SwitcherChrome(const CockpitTheme &theme, QWidget *parent) : ThemedWidget(theme, parent)
{
    // m_row is left empty here, with margins and spacing of 2 around whatever buttons are added to
    // it. The Fixed policy makes the chrome as wide as its buttons.
    m_row = new QHBoxLayout(this);
    m_row->setContentsMargins(2, 2, 2, 2);
    m_row->setSpacing(2);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void SwitcherChrome::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // A translucent rounded backing with a hairline outline behind the buttons.
    fillRounded(p, rect(), 8, withOpacity(m_theme.tileColor(), 0.76));
    Painting::strokeOutline(p, rect(), 8, m_theme.hairline());
}
