/*
 * Paints and handles input for the album's custom widgets: a score tile, the progress column,
 * symbol buttons in three styles, the stage, the card grid and the filter control. Each widget is
 * drawn with QPainter from font metrics and fixed spacings. Grid and filter keep a current index
 * that movedIndex moves on arrow, Home and End keys. They draw their focus ring only when
 * FocusRing::shows allows it, and send accessibility events using the same child numbering as
 * ShuihuAlbumAccessibility. The stage shows a card back or face rotated about the vertical axis,
 * and fades a scan bar in and out while a draw runs.
 */
#include "cards/ShuihuAlbumWidgets.h"

#include "cards/CardPainting.h"
#include "cards/RetroOrnaments.h"
#include "cards/ShuihuAlbumAccessibility.h"
#include "cards/ShuihuAlbumRules.h"
#include "cards/ShuihuCardBack.h"
#include "cards/ShuihuCardFace.h"
#include "ui/FocusRing.h"
#include "ui/Fonts.h"
#include "ui/SystemColors.h"

#include <QAccessible>
#include <QFontMetricsF>
#include <QGraphicsOpacityEffect>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPropertyAnimation>
#include <QToolTip>
#include <QVariantAnimation>

#include <cmath>

using namespace CardPainting;

namespace {

// The album's keyboard focus mark, in the platform's accent, on the album's
// paper or on a control of colour `control` there.
FocusRing::Colours albumFocus(const QColor &control = {})
{
    // The paper colour is fixed. The accent is always the light scheme's blue, whatever the system
    // scheme is.
    static const QColor paper(0xf6, 0xf0, 0xdc);
    return FocusRing::colours(SystemColors::light().blue, paper, control);
}

void drawFocusRing(QPainter &painter, const QRectF &r, double radius)
{
    FocusRing::paint(painter, r, radius, albumFocus());
}

// Where an arrow key, Home or End moves a current item in a row of `count`
// items laid out `columns` to a row; `current` itself when the key does not move it.
int movedIndex(int key, int current, int count, int columns)
{
    // An empty row gives -1. A move past any edge is refused, not wrapped. For example, with 10
    // items in 4 columns, Down from 8 would reach 12 and stays at 8, while Left from 4 goes to 3
    // at the end of the row above.
    if (count <= 0)
        return -1;
    int next = current;
    switch (key) {
    case Qt::Key_Left: next = current - 1; break;
    case Qt::Key_Right: next = current + 1; break;
    case Qt::Key_Up: next = current - columns; break;
    case Qt::Key_Down: next = current + columns; break;
    case Qt::Key_Home: next = 0; break;
    case Qt::Key_End: next = count - 1; break;
    default: return current;
    }
    return next >= 0 && next < count ? next : current;
}

} // namespace

// ---- ShuihuScoreMetric

ShuihuScoreMetric::ShuihuScoreMetric(const QString &icon, const QString &title, const QColor &tint, QWidget *parent)
    : QWidget(parent), m_icon(icon), m_title(title), m_tint(tint)
{
    // Screen readers hear the title as the name and the value as the description, which is set in
    // setValue.
    setAccessibleName(title);
}

void ShuihuScoreMetric::setValue(const QString &value)
{
    if (m_value == value)
        return;
    m_value = value;
    setAccessibleDescription(value);
    updateGeometry();
    update();
}

QSize ShuihuScoreMetric::sizeHint() const
{
    const double text = std::max(textSize(Fonts::font(10, QFont::DemiBold), m_title).width(),
                                 textSize(Fonts::font(15, QFont::Bold, FontDesign::Rounded), m_value).width());
    // The width is a 14 margin, a 22 icon slot, a 9 gap, the wider of the two texts and a 14
    // margin, with at least 145. For example, text 80 gives 139, which becomes 145.
    return {std::max(145, int(std::ceil(14 + 22 + 9 + text + 14))), 66};
}

void ShuihuScoreMetric::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QFont titleFont = Fonts::font(10, QFont::DemiBold);
    const QFont valueFont = Fonts::font(15, QFont::Bold, FontDesign::Rounded);
    const double titleHeight = QFontMetricsF(titleFont).height();
    const double valueHeight = QFontMetricsF(valueFont).height();
    const double stack = titleHeight + 3 + valueHeight;
    // The title, a 3 gap and the value are stacked as one block and centred vertically.
    const double top = (height() - stack) / 2;
    // The icon sits centred in the 22-wide slot, at x 25.
    drawSymbol(painter, {14 + 11, height() / 2.0}, m_icon, 15, m_tint);
    const double x = 14 + 22 + 9;
    painter.setFont(titleFont);
    painter.setPen(black(0.52));
    painter.drawText(QRectF(x, top, width() - x - 14, titleHeight), Qt::AlignLeft | Qt::AlignVCenter, m_title);
    painter.setFont(valueFont);
    painter.setPen(black(0.86));
    painter.drawText(QRectF(x, top + titleHeight + 3, width() - x, valueHeight), Qt::AlignLeft | Qt::AlignVCenter,
                     m_value);
}

// ---- ShuihuProgressColumn

ShuihuProgressColumn::ShuihuProgressColumn(QWidget *parent) : QWidget(parent)
{
    ShuihuAlbumAccessibility::install();
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

void ShuihuProgressColumn::setProgress(qint64 uniqueCount, qint64 percent, const QString &rewardText)
{
    // A change in the unique count alone only repaints. The value and description events go out
    // only for the parts that changed, and only while accessibility is active.
    if (m_unique == uniqueCount && m_percent == percent && m_reward == rewardText)
        return;
    const bool valueChanged = m_percent != percent;
    const bool rewardChanged = m_reward != rewardText;
    m_unique = uniqueCount;
    m_percent = percent;
    m_reward = rewardText;
    update();
    if (QAccessible::isActive()) {
        if (valueChanged) {
            QAccessibleValueChangeEvent event(this, QVariant(percent));
            QAccessible::updateAccessibility(&event);
        }
        if (rewardChanged) {
            QAccessibleEvent event(this, QAccessible::DescriptionChanged);
            QAccessible::updateAccessibility(&event);
        }
    }
}

QString ShuihuProgressColumn::percentText() const
{
    return QString::asprintf("%lld", static_cast<long long>(m_percent)) + u'%';
}

namespace {
struct ProgressLayout
{
    double rowTop, rowHeight, barTop, rewardTop, rewardHeight;
};

ProgressLayout progressLayout(double height)
{
    const double row = std::max(QFontMetricsF(Fonts::font(11, QFont::DemiBold)).height(),
                                QFontMetricsF(Fonts::font(12, QFont::Bold, FontDesign::Rounded)).height());
    const double reward = QFontMetricsF(Fonts::font(10, QFont::Medium)).height();
    // The stack is a label row, a 7 gap, the 7-high bar, a 7 gap and the reward line, centred
    // vertically. For example, a 15 row, a 13 reward line and a height of 66 give a total of 49,
    // top 8.5, bar at 23.5 and reward at 37.5.
    const double total = row + 7 + 7 + 7 + reward;
    const double top = (height - total) / 2;
    return {top, row, top + row + 7, top + row + 7 + 7 + 7, reward};
}
} // namespace

QRectF ShuihuProgressColumn::barRect() const
{
    const ProgressLayout l = progressLayout(height());
    // A 16 margin on each side; the width is held at 0 or more when the widget is narrower than
    // 32.
    return QRectF(16, l.barTop, std::max(0, width() - 32), 7);
}

QRectF ShuihuProgressColumn::fillRect() const
{
    const QRectF bar = barRect();
    // The same formula as ShuihuAlbum::progressFillWidth, including the minimum of 3, so an empty
    // album still shows a dot of fill.
    return QRectF(bar.left(), bar.top(), std::max(3.0, bar.width() * double(m_unique) / 108.0), 7);
}

void ShuihuProgressColumn::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const ProgressLayout l = progressLayout(height());
    const double left = 16, right = width() - 16;

    const QFont labelFont = Fonts::font(11, QFont::DemiBold);
    const double icon = symbolSize(QStringLiteral("star.circle.fill"), 11).width();
    drawSymbol(painter, {left + icon / 2, l.rowTop + l.rowHeight / 2}, QStringLiteral("star.circle.fill"), 11,
               black(0.58));
    painter.setFont(labelFont);
    painter.setPen(black(0.58));
    painter.drawText(QRectF(left + icon + 4, l.rowTop, right - left - icon - 4, l.rowHeight),
                     Qt::AlignLeft | Qt::AlignVCenter, labelText());
    painter.setFont(Fonts::font(12, QFont::Bold, FontDesign::Rounded));
    painter.setPen(rgb(0.68, 0.08, 0.08));
    // The percentage is right-aligned across the whole row, while the label starts after the star.
    painter.drawText(QRectF(left, l.rowTop, right - left, l.rowHeight), Qt::AlignRight | Qt::AlignVCenter,
                     percentText());

    const QRectF bar = barRect();
    painter.fillPath(capsule(bar), black(0.10));
    const QRectF fill = fillRect();
    QLinearGradient gradient(fill.topLeft(), fill.topRight());
    gradient.setColorAt(0, rgb(0.12, 0.42, 0.36));
    gradient.setColorAt(0.5, rgb(0.91, 0.58, 0.06));
    gradient.setColorAt(1, rgb(0.72, 0.07, 0.07));
    painter.fillPath(capsule(fill), gradient);

    painter.setFont(Fonts::font(10, QFont::Medium));
    painter.setPen(black(0.54));
    painter.drawText(QRectF(left, l.rewardTop, right - left, l.rewardHeight), Qt::AlignLeft | Qt::AlignVCenter,
                     m_reward);
}

// ---- ShuihuSymbolButton

ShuihuSymbolButton::ShuihuSymbolButton(Style style, QWidget *parent) : QAbstractButton(parent), m_style(style)
{
    setCursor(Qt::PointingHandCursor);
    // Only the prominent style grows horizontally; the other styles keep their hinted size.
    if (style == Style::prominent)
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void ShuihuSymbolButton::setSymbol(const QString &symbol)
{
    m_symbol = symbol;
    update();
}

QSize ShuihuSymbolButton::sizeHint() const
{
    switch (m_style) {
    case Style::borderless: return {30, 30};
    case Style::prominent: return {200, 36};
    case Style::link: {
        const QSizeF text = textSize(Fonts::font(m_px, m_weight), this->text());
        // The text is measured with the button's own font, and m_px serves as the icon width, plus
        // gaps of 6 and 4. Height is the text height plus 4.
        return {int(std::ceil(text.width() + m_px + 6 + 4)), int(std::ceil(text.height() + 4))};
    }
    }
    return {30, 30};
}

void ShuihuSymbolButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect());
    const bool enabled = isEnabled();
    switch (m_style) {
    case Style::borderless: {
        QColor c = black(0.72);
        if (!enabled)
            c = black(0.25);
        else if (isDown())
            c = black(0.9);
        drawSymbol(painter, r.center(), m_symbol, 15, c);
        break;
    }
    case Style::prominent: {
        QColor fill = m_tint;
        // Disabled means the tint at 38% opacity; pressed means the tint 20% darker.
        if (!enabled)
            fill = withOpacity(fill, 0.38);
        else if (isDown())
            fill = fill.darker(120);
        painter.fillPath(roundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), 6), fill);
        const QFont font = Fonts::font(m_px, m_weight);
        const QSizeF text = textSize(font, this->text());
        const double icon = symbolSize(m_symbol, m_px).width();
        // The icon, an 8 gap and the text are centred as one group.
        const double total = icon + 8 + text.width();
        const double x = r.center().x() - total / 2;
        const QColor ink = enabled ? QColor(Qt::white) : white(0.75);
        drawSymbol(painter, {x + icon / 2, r.center().y()}, m_symbol, m_px, ink);
        painter.setFont(font);
        painter.setPen(ink);
        painter.drawText(QRectF(x + icon + 8, r.top(), text.width() + 2, r.height()), Qt::AlignLeft | Qt::AlignVCenter,
                         this->text());
        break;
    }
    case Style::link: {
        const QColor ink = isDown() ? SystemColors::light().blue.darker(130) : SystemColors::light().blue;
        const QFont font = Fonts::font(m_px, m_weight);
        const double icon = symbolSize(m_symbol, m_px).width();
        const QSizeF text = textSize(font, this->text());
        // Same centring as prominent, with a 4 gap and the system blue as ink, darkened while
        // pressed.
        const double total = icon + 4 + text.width();
        const double x = r.center().x() - total / 2;
        drawSymbol(painter, {x + icon / 2, r.center().y()}, m_symbol, m_px, ink);
        painter.setFont(font);
        painter.setPen(ink);
        painter.drawText(QRectF(x + icon + 4, r.top(), text.width() + 2, r.height()), Qt::AlignLeft | Qt::AlignVCenter,
                         this->text());
        break;
    }
    }
    // The ring radius follows the prominent style's 6 corner. The tint is passed as the control
    // colour, so the ring can contrast with the filled button.
    FocusRing::paintIfShown(painter, *this, m_style == Style::prominent ? 6 : 5,
                            albumFocus(m_style == Style::prominent ? m_tint : QColor()));
}

// ---- ShuihuCardStage

ShuihuCardStage::ShuihuCardStage(QWidget *parent)
    : QWidget(parent), m_scanline(new RetroScanline(this)), m_fade(new QVariantAnimation(this))
{
    // The scan bar is a child covering the stage. It starts hidden and fully transparent through
    // its opacity effect. The fade animates from its start to its end value over 200 ms, and each
    // step is stored in m_scanOpacity and applied to the effect.
    ShuihuAlbumAccessibility::install();
    setFixedSize(322, 318);
    m_scanline->setBarSize({204, 3});
    m_scanline->setBarTop(22);
    m_scanline->hide();
    auto *effect = new QGraphicsOpacityEffect(m_scanline);
    effect->setOpacity(0);
    m_scanline->setGraphicsEffect(effect);
    m_fade->setDuration(200);
    m_fade->setEasingCurve(QEasingCurve::InOutQuad);
    connect(m_fade, &QVariantAnimation::valueChanged, this, [this, effect](const QVariant &value) {
        m_scanOpacity = value.toDouble();
        effect->setOpacity(m_scanOpacity);
    });
    connect(m_fade, &QVariantAnimation::finished, this, [this] {
        // Only a fade that ended at 0 hides the bar, so a fade-in that completes leaves it shown.
        if (m_scanOpacity <= 0)
            m_scanline->hide();
    });
}

void ShuihuCardStage::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // Keeps the scan bar covering the whole stage after every resize.
    m_scanline->setGeometry(rect());
}

std::pair<double, double> ShuihuCardStage::sideOpacities(double rotation)
{
    // Below 90 degrees the back shows, and from 90 on the face. For example, 89 gives (1, 0) and
    // 90 gives (0, 1).
    return rotation < 90 ? std::pair(1.0, 0.0) : std::pair(0.0, 1.0);
}

void ShuihuCardStage::setTurn(double angle, double backOpacity, double faceOpacity)
{
    m_angle = angle;
    m_backOpacity = backOpacity;
    m_faceOpacity = faceOpacity;
    updateAccessibleName();
    update();
}

void ShuihuCardStage::setFace(std::optional<ShuihuCardDefinition> card, qint64 copies)
{
    m_card = card;
    m_copies = copies;
    updateAccessibleName();
    update();
}

void ShuihuCardStage::updateAccessibleName()
{
    // The name stays empty until the face is at least half visible, so a reader does not announce
    // a card still hidden under its back.
    const QString name =
        m_card && m_faceOpacity >= 0.5 ? ShuihuCardFace::accessibilityLabel(*m_card, m_copies) : QString();
    if (name != accessibleName())
        setAccessibleName(name);
}

void ShuihuCardStage::setDrawing(bool drawing)
{
    if (drawing == m_drawing)
        return;
    m_drawing = drawing;
    const double target = drawing ? 1.0 : 0.0;
    // The bar is shown and raised before fading in, because the fade only changes opacity.
    if (drawing && !m_scanline->isVisible()) {
        m_scanline->setGeometry(rect());
        m_scanline->show();
        m_scanline->raise();
    }
    m_fade->stop();
    // Starting from the current opacity lets a reversal in mid-fade carry on from where it is
    // instead of jumping.
    m_fade->setStartValue(m_scanOpacity);
    m_fade->setEndValue(target);
    m_fade->start();
}

void ShuihuCardStage::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect());
    const QPainterPath clip = roundedRect(r, 6);
    painter.setClipPath(clip);
    painter.fillRect(r, black(0.08));

    // The card is 210 by 300, centred on the stage.
    const QRectF card = centredRect(r.center(), {210, 300});
    // Builds a rotation about the vertical axis through the card's centre.
    const auto turned = [&](double degrees) {
        QTransform t;
        t.translate(card.center().x(), card.center().y());
        t.rotate(degrees, Qt::YAxis);
        t.translate(-card.center().x(), -card.center().y());
        return t;
    };

    // The shadow follows the card's turn.
    painter.save();
    painter.setTransform(turned(m_angle), true);
    // The shadow takes the stronger of the two sides' opacities; the face counts only when there
    // is a card.
    const double visible = std::max(m_backOpacity, m_card ? m_faceOpacity : 0.0);
    if (visible > 0) {
        // Ten layers, each shifted 7 down and widened by i, grow fainter outward. At full
        // visibility, layer 1 has alpha 0.045 and layer 10 has alpha 0.0045.
        for (int i = 10; i >= 1; --i) {
            const double spread = i;
            painter.fillPath(roundedRect(card.translated(0, 7).adjusted(-spread, -spread, spread, spread), 7 + spread),
                             black(0.25 * visible / 10.0 * (1.0 - (i - 1) / 10.0) * 1.8));
        }
    }
    if (m_backOpacity > 0) {
        painter.setOpacity(m_backOpacity);
        ShuihuCardBack::paint(painter, card);
    }
    painter.restore();

    if (m_card && m_faceOpacity > 0) {
        painter.save();
        // The face is turned 180 degrees behind the back, so at angle 180 it faces the viewer
        // unmirrored.
        painter.setTransform(turned(m_angle - 180), true);
        painter.setOpacity(m_faceOpacity);
        ShuihuCardFace::paint(painter, card, *m_card, m_copies, false);
        painter.restore();
    }

    // The border is stroked after clipping is turned off, so its whole line shows.
    painter.setClipping(false);
    painter.strokePath(clip, QPen(black(0.18), 1));
}

// ---- ShuihuCollectionGrid

ShuihuCollectionGrid::ShuihuCollectionGrid(QWidget *parent) : QWidget(parent)
{
    ShuihuAlbumAccessibility::install();
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Height-for-width lets the scroll area give the grid as many rows as its width needs.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setMouseTracking(false);
    setFocusPolicy(Qt::StrongFocus);
}

void ShuihuCollectionGrid::setCells(QList<Cell> cells)
{
    // The current card stays the same card where the new cells still hold it.
    const qint64 currentRank = m_current >= 0 && m_current < m_cells.size() ? m_cells[m_current].card.rank : -1;
    m_cells = std::move(cells);
    int kept = -1;
    for (int i = 0; i < m_cells.size() && kept < 0; ++i)
        if (m_cells[i].card.rank == currentRank)
            kept = i;
    // If the card is gone, the old position is clamped into the new list. For example, 7 with 5
    // new cells gives 4, and an empty list gives 0, which currentIndex reports as -1.
    m_current = kept >= 0 ? kept : std::clamp(m_current, 0, std::max(0, int(m_cells.size()) - 1));
    // The minimum height keeps the grid from being shrunk below its rows.
    setMinimumHeight(heightForWidth(width()));
    updateGeometry();
    update();
    if (QAccessible::isActive()) {
        // The cards shown, their order or their names changed.
        QAccessibleEvent event(this, QAccessible::ObjectReorder);
        QAccessible::updateAccessibility(&event);
    }
}

int ShuihuCollectionGrid::currentIndex() const
{
    return m_cells.isEmpty() ? -1 : m_current;
}

void ShuihuCollectionGrid::setCurrentIndex(int index)
{
    if (index < 0 || index >= m_cells.size() || index == m_current)
        return;
    // Repaints the old position's ring area before the index changes. The new one is repainted
    // only while focused, since only then is a ring drawn.
    updateMark();
    m_current = index;
    if (hasFocus()) {
        updateMark();
        announceFocus();
    }
}

void ShuihuCollectionGrid::updateMark()
{
    // The 3 margin covers the ring, which is drawn 2 outside the cell.
    if (m_current >= 0 && m_current < m_cells.size())
        update(cellRect(m_current).adjusted(-3, -3, 3, 3));
}

void ShuihuCollectionGrid::announceFocus()
{
    if (!QAccessible::isActive() || !hasFocus() || m_cells.isEmpty())
        return;
    QAccessibleEvent event(this, QAccessible::Focus);
    // The child number is the grid position, matching CollectionGridAccessible's child order.
    event.setChild(m_current);
    QAccessible::updateAccessibility(&event);
}

void ShuihuCollectionGrid::keyPressEvent(QKeyEvent *event)
{
    const int key = event->key();
    // The activation keys act on the current card; on an empty grid, -1 is ignored by
    // activateCell.
    if (key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Select) {
        activateCell(currentIndex());
        return;
    }
    if (key != Qt::Key_Left && key != Qt::Key_Right && key != Qt::Key_Up && key != Qt::Key_Down && key != Qt::Key_Home
        && key != Qt::Key_End) {
        // Other keys, Tab among them, go to QWidget.
        QWidget::keyPressEvent(event);
        return;
    }
    FocusRing::keysMovedFocus(*this);
    const int next = movedIndex(key, m_current, int(m_cells.size()), columnCount());
    setCurrentIndex(next);
    // The signal carries the new cell's rectangle, even when a refused move left the current cell
    // unchanged; an empty grid sends nothing.
    if (next >= 0)
        emit currentCellMoved(cellRect(next));
}

void ShuihuCollectionGrid::focusInEvent(QFocusEvent *event)
{
    QWidget::focusInEvent(event);
    // A click takes the focus to the card clicked (mousePressEvent), without a mark.
    if (m_cells.isEmpty() || !FocusRing::shows(*this))
        return;
    // The grid stays where it is scrolled: a current card scrolled out of view
    // gives way to the first card wholly in view.
    const QRect seen = visibleRegion().boundingRect();
    // Falls back to the first cell wholly inside the visible bounds; when no cell fits, the
    // current cell stays.
    if (!seen.contains(cellRect(m_current))) {
        for (int i = 0; i < m_cells.size(); ++i) {
            if (seen.contains(cellRect(i))) {
                m_current = i;
                break;
            }
        }
    }
    updateMark();
    announceFocus();
}

void ShuihuCollectionGrid::focusOutEvent(QFocusEvent *event)
{
    QWidget::focusOutEvent(event);
    // Repaints so the ring disappears.
    updateMark();
}

void ShuihuCollectionGrid::mousePressEvent(QMouseEvent *event)
{
    // A press on a gap gives -1, which setCurrentIndex ignores. Activation waits for the release.
    setCurrentIndex(indexAt(event->position().toPoint()));
    QWidget::mousePressEvent(event);
}

void ShuihuCollectionGrid::activateCell(int index)
{
    if (index < 0 || index >= m_cells.size())
        return;
    // A copy: the receiver may replace the cells.
    const Cell cell = m_cells[index];
    emit cellClicked(cell.card, cell.copies);
}

int ShuihuCollectionGrid::columnCount(int width) const
{
    const double inner = width - 4;
    // Columns are at least 110 wide with 10 gaps, inside a 2 margin on each side. For example,
    // width 500 gives inner 496, then (496 + 10) / 120 = 4.2, so 4 columns.
    return std::max(1, int(std::floor((inner + 10) / (110 + 10))));
}

int ShuihuCollectionGrid::columnCount() const
{
    return columnCount(width());
}

double ShuihuCollectionGrid::columnWidth(int width) const
{
    const int n = columnCount(width);
    const double inner = width - 4;
    // The columns share the leftover space, held between 1 and 132. For example, width 500 gives
    // (496 − 30) / 4 = 116.5.
    return std::clamp((inner - 10.0 * (n - 1)) / n, 1.0, 132.0);
}

int ShuihuCollectionGrid::heightForWidth(int width) const
{
    if (m_cells.isEmpty())
        return 4;
    const int n = columnCount(width);
    // The number of rows is rounded up. For example, 108 cards in 4 columns give 27 rows and 26
    // row gaps of 12.
    const int rows = int((m_cells.size() + n - 1) / n);
    const double cellHeight = columnWidth(width) / cardAspectRatio;
    return int(std::ceil(4 + rows * cellHeight + (rows - 1) * 12));
}

QSize ShuihuCollectionGrid::sizeHint() const
{
    return {500, heightForWidth(500)};
}

QRect ShuihuCollectionGrid::cellRect(int index) const
{
    const int n = columnCount();
    const double w = columnWidth(width());
    const double h = w / cardAspectRatio;
    const double group = n * w + (n - 1) * 10.0;
    // Centres the columns horizontally when the 132 cap leaves spare width. toAlignedRect rounds
    // outward to whole pixels.
    const double left = 2 + (width() - 4 - group) / 2;
    const int row = index / n, column = index % n;
    return QRectF(left + column * (w + 10), 2 + row * (h + 12), w, h).toAlignedRect();
}

QVariant ShuihuCollectionGrid::inputMethodQuery(Qt::InputMethodQuery query) const
{
    // Reports the current card as the cursor rectangle to input method queries.
    if (query == Qt::ImCursorRectangle && currentIndex() >= 0)
        return cellRect(m_current);
    return QWidget::inputMethodQuery(query);
}

int ShuihuCollectionGrid::indexAt(const QPoint &point) const
{
    // A linear scan; a point in a gap or margin gives -1.
    for (int i = 0; i < m_cells.size(); ++i)
        if (cellRect(i).contains(point))
            return i;
    return -1;
}

void ShuihuCollectionGrid::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // A new width changes the columns and so the height the cells need.
    setMinimumHeight(heightForWidth(width()));
}

void ShuihuCollectionGrid::paintEvent(QPaintEvent *event)
{
    QPainter painter(this);
    for (int i = 0; i < m_cells.size(); ++i) {
        const QRect cell = cellRect(i);
        // Only cells touching the dirty region are painted, which pays off when setCurrentIndex
        // repaints a single ring area.
        if (!cell.intersects(event->rect()))
            continue;
        if (m_cells[i].copies >= 1)
            ShuihuCardFace::paint(painter, QRectF(cell), m_cells[i].card, m_cells[i].copies, true);
        else
            ShuihuLockedCard::paint(painter, QRectF(cell), m_cells[i].card);
    }
    if (FocusRing::shows(*this) && m_current >= 0 && m_current < m_cells.size())
        drawFocusRing(painter, QRectF(cellRect(m_current)).adjusted(-2, -2, 2, 2), 7);
}

void ShuihuCollectionGrid::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton) {
        // The cell under the release is activated, which can differ from the one the press made
        // current.
        activateCell(indexAt(event->position().toPoint()));
    }
    QWidget::mouseReleaseEvent(event);
}

bool ShuihuCollectionGrid::event(QEvent *event)
{
    if (event->type() == QEvent::ToolTip) {
        auto *help = static_cast<QHelpEvent *>(event);
        const int index = indexAt(help->pos());
        if (index >= 0) {
            const Cell &cell = m_cells[index];
            const QString text = ShuihuAlbum::cellHelpText(cell.card, cell.copies);
            // Passing the cell's rectangle makes the tooltip close once the pointer leaves that
            // card. A gap hides any tooltip, and the event is consumed either way.
            QToolTip::showText(help->globalPos(), text, this, cellRect(index));
        } else {
            QToolTip::hideText();
        }
        return true;
    }
    return QWidget::event(event);
}

// ---- ShuihuSegmentedControl

ShuihuSegmentedControl::ShuihuSegmentedControl(const QStringList &titles, QWidget *parent)
    : QWidget(parent), m_titles(titles)
{
    ShuihuAlbumAccessibility::install();
    // A fixed 270 by 24, shared equally among the titles.
    setFixedSize(270, 24);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
}

void ShuihuSegmentedControl::setCurrentIndex(int index)
{
    if (index == m_current || index < 0 || index >= m_titles.size())
        return;
    const int before = m_current;
    m_current = index;
    update();
    if (QAccessible::isActive()) {
        QAccessible::State checked;
        checked.checked = true;
        // A checked-state change is sent for both the segment that lost the check and the one that
        // gained it.
        for (int i : {before, index}) {
            QAccessibleStateChangeEvent change(this, checked);
            change.setChild(i);
            QAccessible::updateAccessibility(&change);
        }
        if (hasFocus()) {
            QAccessibleEvent focus(this, QAccessible::Focus);
            focus.setChild(index);
            QAccessible::updateAccessibility(&focus);
        }
    }
    // The signal is sent after the accessibility events, and only for a real change of index.
    emit currentIndexChanged(index);
}

void ShuihuSegmentedControl::keyPressEvent(QKeyEvent *event)
{
    // Up and Down as Left and Right: the segments are one row.
    int key = event->key();
    if (key == Qt::Key_Up)
        key = Qt::Key_Left;
    else if (key == Qt::Key_Down)
        key = Qt::Key_Right;
    if (key != Qt::Key_Left && key != Qt::Key_Right && key != Qt::Key_Home && key != Qt::Key_End) {
        QWidget::keyPressEvent(event);
        return;
    }
    FocusRing::keysMovedFocus(*this);
    // With columns equal to the count, only Left, Right, Home and End can move the index here, and
    // a move past either end is refused.
    setCurrentIndex(movedIndex(key, m_current, int(m_titles.size()), int(m_titles.size())));
}

void ShuihuSegmentedControl::focusInEvent(QFocusEvent *event)
{
    QWidget::focusInEvent(event);
    // Repaints so the focus ring appears; focusOutEvent repaints to remove it.
    update();
}

void ShuihuSegmentedControl::focusOutEvent(QFocusEvent *event)
{
    QWidget::focusOutEvent(event);
    update();
}

QRect ShuihuSegmentedControl::segmentRect(int index) const
{
    // Equal widths; with three titles, each is 90. max keeps the division safe when there are no
    // titles.
    const double w = double(width()) / std::max<qsizetype>(1, m_titles.size());
    return QRectF(index * w, 0, w, height()).toAlignedRect();
}

void ShuihuSegmentedControl::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.fillPath(roundedRect(r, 6), black(0.07));
    for (int i = 0; i < m_titles.size(); ++i) {
        const QRectF segment = QRectF(segmentRect(i)).adjusted(2, 2, -2, -2);
        if (i == m_current) {
            painter.fillPath(roundedRect(segment, 5), QColor(Qt::white));
            painter.strokePath(roundedRect(segment, 5), QPen(black(0.12), 0.5));
        } else if (i > 0 && i != m_current + 1) {
            painter.fillRect(QRectF(segment.left() - 2, 6, 1, height() - 12), black(0.12));
        }
        drawFittedText(painter, segment.adjusted(3, 0, -3, 0), m_titles[i],
                       Fonts::font(11, i == m_current ? QFont::DemiBold : QFont::Normal), 0.6, Qt::AlignHCenter,
                       black(0.85));
    }
    if (FocusRing::shows(*this))
        drawFocusRing(painter, QRectF(segmentRect(m_current)).adjusted(1, 1, -1, -1), 6);
}

void ShuihuSegmentedControl::mouseReleaseEvent(QMouseEvent *event)
{
    // Selects the segment under the release point; a release outside every segment changes
    // nothing.
    for (int i = 0; i < m_titles.size(); ++i)
        if (segmentRect(i).contains(event->position().toPoint()))
            setCurrentIndex(i);
    QWidget::mouseReleaseEvent(event);
}
