/*
 * Draws a selectable tab as a symbol and caption text, sized from the caption font and its
 * Metrics. setSelected repaints only on a real change, and paintEvent picks highlight and ink from
 * the selection.
 */
#include "dashboard/widgets/TabButton.h"

#include "dashboard/widgets/WidgetHelpers.h"
#include "ui/FocusRing.h"
#include "ui/Fonts.h"

#include <QFontMetricsF>
#include <QPainter>

#include <cmath>

using namespace WidgetHelpers;

namespace {
// Pixels between symbol and text, shared by sizeHint and paintEvent so the measured width matches
// the drawn one.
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
    if (selected == m_selected)
        return;
    m_selected = selected;
    update();
}

QSize TabButton::sizeHint() const
{
    const QFontMetricsF fm(font());
    const double px = Fonts::pixelSize(TextStyle::Caption);
    // The symbol is as wide as the caption's pixel size; e.g. pixel size 11, text 40 wide and
    // padding 10 give ceil(11 + 5 + 40) = 56, plus 20, so 76.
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
    // An invalid QColor when unselected, where only the focus ring's colours read it.
    const QColor fill = m_selected ? withOpacity(m_theme.accent(), m_metrics.selectedOpacity) : QColor();
    if (m_selected)
        fillRounded(p, r, 6, fill);
    const QColor ink = m_selected ? m_theme.primaryText() : m_theme.secondaryText();
    paintSymbolAndLabel(p, r, m_metrics.horizontalPadding, font(), m_symbol, text(),
                        Fonts::pixelSize(TextStyle::Caption), tabSymbolGap, m_metrics.minimumScale, ink);
    FocusRing::paintIfShown(p, *this, 6, FocusRing::colours(m_theme, fill));
}
