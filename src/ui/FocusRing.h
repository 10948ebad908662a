#pragma once

#include <QColor>
#include <QPainterPath>
#include <QRectF>

#include <functional>

class QPainter;
class QScrollArea;
class QWidget;
struct CockpitTheme;

// The keyboard focus mark every control of the application draws: a ring 2 px
// wide along the control's edge, with a 1 px light edge inside it. The ring has
// the theme's accent where that stands 3:1 apart from the control it surrounds
// and from the page about it, else a second colour that does (a button filled
// with the accent gets a white or a black ring). It shows only while the focus
// came by the keyboard (Tab, Shift+Tab, a shortcut, the arrow keys inside a
// control that moves a focus of its own): a click hides it, also a click on the
// control that has the focus already, until the keys move the focus again.
namespace FocusRing {

struct Colours
{
    QColor ring;
    QColor edge;
};

// The least contrast the ring keeps against the control and the page.
inline constexpr double leastContrast = 3;

// How far a scroll area keeps a control that takes the keyboard's focus from
// its viewport's edges, so that a ring drawn about the control (a card's) shows.
inline constexpr int margin = 4;

// The contrast ratio of two colours as WCAG defines it, 1 to 21 (a translucent
// colour as it would show over black).
double contrast(const QColor &a, const QColor &b);

// The mark in `accent` on a control of colour `control` (a translucent one as it
// shows over the page) on a page of colour `page`: the accent where it stands
// `leastContrast` apart from both, else white or black, whichever stands further
// apart from the two (the accent still where neither does better). Without a
// control colour, the page's alone counts.
Colours colours(const QColor &accent, const QColor &page, const QColor &control = {});

// The theme's mark on a control of colour `control` on a tile of the theme or
// anywhere on the window's gradient.
Colours colours(const CockpitTheme &theme, const QColor &control = {});

// The application's rule for when the mark shows, installed once where the
// application starts (later calls do nothing): the window of a widget that
// takes the focus by the keyboard is marked as in keyboard use (Qt's
// `Qt::WA_KeyboardFocusChange`, which the style's own controls read as well),
// one that takes it by a click is not, nor is one whose focused control is
// pressed by the mouse. A focus moved by the program, or the window coming back
// to the front, keeps what the window was in. A control that shows the mark
// scrolls into view in the scroll areas that `keepInView` was given.
void follow();

// The keys moved the focus inside `widget` (a grid's current card, a filter's
// segment): its window is in keyboard use from now.
void keysMovedFocus(QWidget &widget);

// Whether `widget` shows its mark now: it has the focus, and its window is in
// keyboard use.
bool shows(const QWidget &widget);

// Scrolls `area` so that a control inside it that shows its mark is wholly in
// view with `margin` about it, as far as the scroll reaches, whenever the focus
// moves to it: the part of it that the scroll areas between show, where it
// lies in another (a grid in its own scroll area keeps its own scroll).
void keepInView(QScrollArea *area);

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
