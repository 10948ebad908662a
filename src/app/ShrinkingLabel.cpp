/*
 * Draws one line of text that first tries smaller point sizes, in steps of 2% of the widget font,
 * until the text fits the width. If it still does not fit at the lowest allowed size, the text is
 * cut at the end. The size hint asks for the full text at the full font. The minimum hint has zero
 * width, so a layout can narrow the label.
 */
#include "app/ShrinkingLabel.h"

#include "app/AccessibleText.h"

#include <QAccessible>
#include <QPainter>

ShrinkingLabel::ShrinkingLabel(QWidget *parent) : QWidget(parent)
{
    AccessibleText::install();
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void ShrinkingLabel::setText(const QString &text)
{
    if (text == m_text)
        return;
    m_text = text;
    setAccessibleName(text);
    updateGeometry();
    update();
}

void ShrinkingLabel::setTextColor(const QColor &color)
{
    m_color = color;
    update();
}

QFont ShrinkingLabel::fittedFont() const
{
    QFont f = font();
    const double full = f.pointSizeF();
    // A font set in pixels reports no point size here, so it is drawn unshrunk.
    if (full <= 0)
        return f;
    const double floorSize = full * m_minimumScale;
    // For example, with 12 pt and a scale of 0.75, sizes 12, 11.76 and so on down to 9 are tried.
    // The small epsilon still lets the floor size be tried after float steps drift.
    for (double size = full; size >= floorSize - 1e-9; size -= full * 0.02) {
        f.setPointSizeF(size);
        if (QFontMetricsF(f).horizontalAdvance(m_text) <= width())
            return f;
    }
    // When nothing fits, the floor size is used and paintEvent elides the text.
    f.setPointSizeF(floorSize);
    return f;
}

QSize ShrinkingLabel::sizeHint() const
{
    const QFontMetrics fm(font());
    return {fm.horizontalAdvance(m_text) + 1, fm.height()};
}

QSize ShrinkingLabel::minimumSizeHint() const
{
    const QFontMetrics fm(font());
    // A zero minimum width lets layouts squeeze the label; shrinking, then eliding, handles the
    // rest.
    return {0, fm.height()};
}

void ShrinkingLabel::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::TextAntialiasing);
    const QFont f = fittedFont();
    p.setFont(f);
    p.setPen(m_color.isValid() ? m_color : palette().color(QPalette::WindowText));
    // Elision measures with the fitted font, so it cuts only what still overflows after shrinking.
    const QString shown = QFontMetrics(f).elidedText(m_text, Qt::ElideRight, width());
    p.drawText(rect(), static_cast<int>(m_alignment | Qt::TextSingleLine), shown);
}
