#pragma once

#include <QColor>
#include <QPainterPath>
#include <QRectF>

#include <functional>

class QPainter;
class QWidget;
struct CockpitTheme;

// The keyboard focus mark every control of the application draws: a ring of
// the theme's accent, 2 px wide along the control's edge, with a 1 px light
// edge inside it, so that it reads on the page and on the control's own fill
// alike. It shows only while the focus came by the keyboard (Tab, Shift+Tab, a
// shortcut): a click hides it until the keys move the focus again.
namespace FocusRing {

struct Colours
{
    QColor ring;
    QColor edge;
};

// The theme's mark.
Colours colours(const CockpitTheme &theme);

// Starts following how the focus moves in the application (once; later calls do
// nothing): the window of a widget that takes the focus by the keyboard is
// marked as in keyboard use (Qt's `Qt::WA_KeyboardFocusChange`, which the
// style's own controls read as well), one that takes it by a click is not. A
// focus moved by the program keeps what the window was in.
void follow();

// Whether `widget` shows its mark now: it has the focus, and its window is in
// keyboard use.
bool shows(const QWidget &widget);

// Draws the mark inside `rect` (its outer edge on `rect`'s), the corners of `radius`.
void paint(QPainter &painter, const QRectF &rect, double radius, const Colours &colours);

// Draws the mark when `widget` shows it, along its whole rectangle.
void paintIfShown(QPainter &painter, const QWidget &widget, double radius, const Colours &colours);

// Puts the mark over `widget`, along its edge, whenever it shows it: for a
// widget whose painting is not ours (a scroll area, whose viewport and content
// cover it). The overlay is a child of `widget`, takes no input and is shown
// only with the mark, in the colours `colours` gives then (the theme may change).
void overlay(QWidget *widget, double radius, std::function<Colours()> colours);

} // namespace FocusRing
