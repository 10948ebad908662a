#pragma once

// A keyboard user's walk over a window (header only, for the widget tests):
// the focus chain followed with Tab from the window's first stop round to it
// again. At each stop: the stop must be wholly in view where Tab left it (not
// cut off by the window's edge or a scroll area's), its rendering with the
// focus Tab gave it must differ from its rendering without the focus (a focus
// mark shows), a button's mark must stand 3:1 apart from the button's own
// colour inside it and from the page outside it, a button's rendering after a click's focus must not
// differ (no mark for the mouse), nor after a click on the button while the
// keyboard's mark shows on it, and the stop must have a name; then every node
// of the window's accessible tree that takes the focus or is a control must
// have a name.

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QColor>
#include <QHash>
#include <QImage>
#include <QList>
#include <QPushButton>
#include <QStringList>
#include <QTest>
#include <QToolButton>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <optional>

namespace KeyboardWalk {

inline QString describe(QWidget *w)
{
    QString text = QString::fromLatin1(w->metaObject()->className());
    if (!w->objectName().isEmpty())
        text += QLatin1Char('#') + w->objectName();
    if (QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(w))
        text += QStringLiteral(" \"") + iface->text(QAccessible::Name) + QLatin1Char('"');
    return text;
}

// The part of the window about `w` that the walk renders: the widget and a
// few pixels about it, where a ring drawn outside the control would lie.
inline QRect aroundRect(QWidget &window, QWidget *w)
{
    return QRect(w->mapTo(&window, QPoint(0, 0)), w->size()).adjusted(-4, -4, 4, 4).intersected(window.rect());
}

// What the window shows in `aroundRect()`.
inline QImage around(QWidget &window, QWidget *w)
{
    QApplication::processEvents();
    return window.grab(aroundRect(window, w)).toImage().convertToFormat(QImage::Format_ARGB32);
}

// Where the mark of `w`'s focus lies, in the window's coordinates: on the
// focused part where the widget hands its focus to a part of it (a grid's
// card, a filter's segment), else along the widget's own edge.
inline QRect markRect(QWidget &window, QWidget *w)
{
    if (QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(w))
        if (QAccessibleInterface *part = iface->focusChild(); part && part != iface && part->isValid())
            if (const QRect r = part->rect(); r.isValid())
                return QRect(window.mapFromGlobal(r.topLeft()), r.size());
    return QRect(w->mapTo(&window, QPoint(0, 0)), w->size());
}

// Whether all of `rect` (in the window's coordinates) is on screen: inside the
// window and inside every widget that holds `w`, a scroll area's viewport
// among them, which cuts off what it holds.
inline bool whollyInView(QWidget &window, QWidget *w, const QRect &rect)
{
    QRect seen = window.rect();
    for (QWidget *holder = w->parentWidget(); holder && holder != &window; holder = holder->parentWidget())
        seen &= QRect(holder->mapTo(&window, QPoint(0, 0)), holder->size());
    return seen.contains(rect);
}

// The contrast ratio of two opaque colours, as WCAG defines it (1 to 21).
inline double contrast(const QColor &a, const QColor &b)
{
    const auto luminance = [](const QColor &c) {
        const auto linear = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * linear(c.redF()) + 0.7152 * linear(c.greenF()) + 0.0722 * linear(c.blueF());
    };
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The mark's colour and what lies on either side of it, from the renderings
// with and without the mark (`origin`: where the renderings lie in the
// window). Along the middle row of `mark`, going inwards from outside: the page
// is the last pixel the mark leaves alone, the ring the mark's second pixel
// (its first may be blended). The control is the colour the rendering without
// the mark shows most inside `mark`, off its edge. No page where the mark
// starts at the rendering's edge; nothing where no pixel of the row changes.
struct RingColours
{
    QColor ring, control;
    std::optional<QColor> page;
};

inline std::optional<RingColours> ringColours(const QImage &focused, const QImage &unfocused, QPoint origin,
                                              const QRect &mark)
{
    const int y = mark.center().y() - origin.y();
    if (y < 0 || y >= focused.height() || focused.size() != unfocused.size())
        return std::nullopt;
    const int from = std::max(0, mark.left() - 4 - origin.x());
    const int to = std::min(focused.width() - 4, mark.right() - origin.x());
    const auto controlColour = [&] {
        QHash<QRgb, int> seen;
        const QRect inside = mark.translated(-origin).adjusted(3, 3, -3, -3).intersected(unfocused.rect());
        for (int iy = inside.top(); iy <= inside.bottom(); ++iy)
            for (int ix = inside.left(); ix <= inside.right(); ++ix)
                ++seen[unfocused.pixel(ix, iy)];
        QRgb most = unfocused.pixel(std::min(from + 7, unfocused.width() - 1), y);
        for (auto it = seen.cbegin(); it != seen.cend(); ++it)
            if (it.value() > seen.value(most))
                most = it.key();
        return QColor::fromRgba(most);
    };
    for (int x = from; x < to; ++x) {
        if (focused.pixel(x, y) == unfocused.pixel(x, y))
            continue;
        RingColours colours{focused.pixelColor(x + 1, y), controlColour(), std::nullopt};
        if (x > 0)
            colours.page = unfocused.pixelColor(x - 1, y);
        return colours;
    }
    return std::nullopt;
}

// Whether a press on `w` opens a menu (whose loop would hold the walk).
inline bool opensMenu(QWidget *w)
{
    if (auto *tool = qobject_cast<QToolButton *>(w))
        return tool->menu() || tool->popupMode() == QToolButton::InstantPopup;
    if (auto *push = qobject_cast<QPushButton *>(w))
        return push->menu();
    return false;
}

// A press on `w` and its release off it: the focus and the state a click
// leaves, without the click's action (a tab would switch, a button act).
inline void pressAndSlideOff(QWidget *w)
{
    QTest::mousePress(w, Qt::LeftButton, {}, w->rect().center());
    QTest::mouseRelease(w, Qt::LeftButton, {}, QPoint(-20, -20));
}

// The name a reader is told for the focus: the focused part's where the
// widget hands its focus to a part of it (a grid's card, a filter's segment).
inline QString focusName(QWidget *w)
{
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(w);
    if (!iface)
        return {};
    if (QAccessibleInterface *part = iface->focusChild(); part && part != iface)
        if (const QString name = part->text(QAccessible::Name); !name.isEmpty())
            return name;
    return iface->text(QAccessible::Name);
}

inline bool isControl(QAccessible::Role role)
{
    switch (role) {
    case QAccessible::PushButton:
    case QAccessible::CheckBox:
    case QAccessible::RadioButton:
    case QAccessible::ButtonMenu:
    case QAccessible::ButtonDropDown:
    case QAccessible::ComboBox:
    case QAccessible::EditableText:
    case QAccessible::SpinBox:
    case QAccessible::Slider:
    case QAccessible::List:
    case QAccessible::Grouping:
    case QAccessible::Link: return true;
    default: return false;
    }
}

// Every node below `node` that a reader meets unnamed: a focusable one, or a control.
inline void unnamedNodes(QAccessibleInterface *node, QStringList &out, int depth = 0)
{
    if (!node || !node->isValid() || depth > 40)
        return;
    const QAccessible::State state = node->state();
    if (state.invisible)
        return;
    if ((state.focusable || isControl(node->role())) && node->text(QAccessible::Name).trimmed().isEmpty()) {
        QString what = QStringLiteral("role %1").arg(int(node->role()));
        if (QObject *o = node->object())
            what += QLatin1Char(' ') + QString::fromLatin1(o->metaObject()->className()) + QLatin1Char('#')
                + o->objectName();
        out << what;
    }
    for (int i = 0; i < node->childCount(); ++i)
        unnamedNodes(node->child(i), out, depth + 1);
}

struct Walk
{
    QList<QWidget *> stops;
    QStringList unmarked, markedByClick, markedAfterClickOnIt, outOfView, faintMarks, unnamedStops, unnamedNodes;
    QString stuck; // where Tab went wrong, if it did

    // What the walk found wrong, one line a kind; empty when nothing. The
    // faint marks apart: `faintMarks` lists them.
    QString faults() const
    {
        QString text = stuck;
        const auto report = [&](const char *what, const QStringList &list) {
            if (!list.isEmpty())
                text += QStringLiteral("\n  %1: %2").arg(QLatin1String(what), list.join(QStringLiteral(", ")));
        };
        report("no focus mark", unmarked);
        report("a mark after a click", markedByClick);
        report("a mark after a click on the marked control", markedAfterClickOnIt);
        report("not wholly in view", outOfView);
        report("unnamed Tab stops", unnamedStops);
        report("unnamed nodes", unnamedNodes);
        return text;
    }
};

inline Walk walk(QWidget &window, int maximumStops = 200)
{
    Walk result;
    QTest::keyClick(&window, Qt::Key_Tab);
    for (int step = 0; step < maximumStops; ++step) {
        QWidget *w = QApplication::focusWidget();
        if (!w) {
            result.stuck = QStringLiteral("Tab left the focus nowhere");
            break;
        }
        if (!result.stops.isEmpty() && w == result.stops.first())
            break;
        if (result.stops.contains(w)) {
            result.stuck = QStringLiteral("Tab came back to ") + describe(w);
            break;
        }
        result.stops << w;

        if (focusName(w).trimmed().isEmpty())
            result.unnamedStops << describe(w);
        const QImage focused = around(window, w);
        const QRect mark = markRect(window, w);
        if (!whollyInView(window, w, mark))
            result.outOfView << describe(w);
        w->clearFocus();
        const QImage unfocused = around(window, w);
        if (focused == unfocused)
            result.unmarked << describe(w);
        else if (const std::optional<RingColours> c = !qobject_cast<QAbstractButton *>(w)
                     ? std::nullopt
                     : ringColours(focused, unfocused, aroundRect(window, w).topLeft(), mark)) {
            const double page = c->page && c->page->alpha() == 255 ? contrast(c->ring, *c->page) : 21;
            const double control = contrast(c->ring, c->control);
            if (std::min(page, control) < 3)
                result.faintMarks << describe(w)
                        + QStringLiteral(" (%1 on %2: %3:1; on the page %4: %5:1)")
                              .arg(c->ring.name(), c->control.name())
                              .arg(control, 0, 'f', 2)
                              .arg(c->page ? c->page->name() : QStringLiteral("-"))
                              .arg(page, 0, 'f', 2);
        }
        if (qobject_cast<QAbstractButton *>(w)) {
            w->setFocus(Qt::MouseFocusReason);
            if (around(window, w) != unfocused)
                result.markedByClick << describe(w);
        }
        if (qobject_cast<QAbstractButton *>(w) && !opensMenu(w)) {
            // A click on the button that shows the keyboard's mark leaves it as a
            // click that brought the focus does.
            w->clearFocus();
            w->setFocus(Qt::TabFocusReason);
            pressAndSlideOff(w);
            const QImage clickedWhileMarked = around(window, w);
            w->clearFocus();
            pressAndSlideOff(w);
            if (clickedWhileMarked != around(window, w))
                result.markedAfterClickOnIt << describe(w);
        }
        w->setFocus(Qt::TabFocusReason);
        QTest::keyClick(w, Qt::Key_Tab);
    }
    unnamedNodes(QAccessible::queryAccessibleInterface(&window), result.unnamedNodes);
    result.unnamedNodes.removeDuplicates();
    return result;
}

} // namespace KeyboardWalk
