/*
 * Replaces only the push-button face of the base style, using one shared style object for every
 * button that calls apply(). The face is a rounded rectangle filled with the palette's Button
 * colour and outlined faintly in the ButtonText colour; everything else is left to the base style.
 */
#include "app/PopoverButtonStyle.h"

#include <QApplication>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QStyleOption>

PopoverButtonStyle::PopoverButtonStyle() = default;

PopoverButtonStyle *PopoverButtonStyle::shared()
{
    // The guarded pointer turns null if the application deletes the style, so a later call makes a
    // new one rather than returning a dangling one.
    static QPointer<PopoverButtonStyle> style;
    if (!style) {
        style = new PopoverButtonStyle;
        style->setParent(qApp); // goes with the application, after its widgets
    }
    return style;
}

void PopoverButtonStyle::apply(QPushButton *button)
{
    button->setStyle(shared());
}

void PopoverButtonStyle::drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                                       const QWidget *widget) const
{
    // Only the command-button panel is redrawn; every other element keeps the base style's look.
    if (element != PE_PanelButtonCommand) {
        QProxyStyle::drawPrimitive(element, option, painter, widget);
        return;
    }
    QColor fill = option->palette.color(QPalette::Button);
    // Pressed or checked buttons get a fill about 11% darker, since darker(112) divides the value
    // by 1.12.
    if (option->state & (State_Sunken | State_On))
        fill = fill.darker(112);
    QColor outline = option->palette.color(QPalette::ButtonText);
    outline.setAlphaF(0.16f);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(QPen(outline, 1));
    painter->setBrush(fill);
    // The half-pixel inset puts the 1 px pen on pixel centres inside the widget's rectangle, so
    // the outline is drawn crisply and is not clipped.
    painter->drawRoundedRect(QRectF(option->rect).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
    painter->restore();
}
