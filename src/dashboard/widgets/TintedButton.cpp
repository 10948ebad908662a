/*
 * Paints a compact button whose symbol and text shrink together to fit, either filled with its
 * tint or as a bordered, faintly tinted bezel. contentSize measures symbol, gap and text at a
 * given scale; sizeHint asks for full size and minimumSizeHint for the smallest scale, so a layout
 * may narrow it to the point where paintSymbolAndLabel still fits without eliding. A disabled
 * button uses the theme's disabled colours instead of its tint.
 */
#include "dashboard/widgets/TintedButton.h"

#include "dashboard/widgets/WidgetHelpers.h"
#include "ui/FocusRing.h"
#include "ui/Fonts.h"
#include "ui/PaintingHelpers.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QPainter>

#include <cmath>

using namespace WidgetHelpers;

namespace {
// Passed both to the font and as the symbol's width at full scale.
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
    // The symbol and the text scale but the gap does not, matching paintSymbolAndLabel's fitting
    // test.
    f.setPointSizeF(f.pointSizeF() * scale);
    const QFontMetricsF fm(f);
    return QSizeF(buttonTextPx * scale + buttonSymbolGap + fm.horizontalAdvance(text()), fm.height());
}

QSize TintedButton::sizeHint() const
{
    return QSize(int(std::ceil(contentSize(1).width())) + 2 * buttonPadding, buttonHeight);
}

QSize TintedButton::minimumSizeHint() const
{
    return QSize(int(std::ceil(contentSize(m_minimumScale).width())) + 2 * buttonPadding, buttonHeight);
}

void TintedButton::changeEvent(QEvent *event)
{
    // The disabled look comes from paintEvent, so enabling or disabling needs a repaint.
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
        paintSymbolAndLabel(p, r, buttonPadding, font(), m_symbol, text(), buttonTextPx, buttonSymbolGap,
                            m_minimumScale, m_theme.disabledControlText());
        return;
    }
    QColor fill = m_style == Style::Prominent ? m_tint : withOpacity(m_tint, m_theme.sportMode ? 0.22 : 0.16);
    // Pressed darkens the fill: darker(115) divides its brightness by 1.15.
    if (isDown())
        fill = fill.darker(115);
    fillRounded(p, r, 6, fill);
    if (m_style == Style::Bordered)
        Painting::strokeOutline(p, r, 6, withOpacity(m_tint, 0.35));
    // White ink on the solid tint; the bordered style writes in the tint itself over its faint
    // fill.
    const QColor ink = m_style == Style::Prominent ? QColor(Qt::white) : m_tint;

    paintSymbolAndLabel(p, r, buttonPadding, font(), m_symbol, text(), buttonTextPx, buttonSymbolGap, m_minimumScale,
                        ink);
    FocusRing::paintIfShown(p, *this, 6, FocusRing::colours(m_theme, fill));
}
