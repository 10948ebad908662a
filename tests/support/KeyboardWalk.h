#pragma once

// A keyboard user's walk over a window (header only, for the widget tests):
// the focus chain followed with Tab from the window's first stop round to it
// again. At each stop: the stop's rendering with the focus Tab gave it must
// differ from its rendering without the focus (a focus mark shows), a button's
// rendering after a click's focus must not (no mark for the mouse), and the
// stop must have a name; then every node of the window's accessible tree
// that takes the focus or is a control must have a name.

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QImage>
#include <QList>
#include <QStringList>
#include <QTest>
#include <QWidget>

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

// What the window shows around `w`: the widget and a few pixels about it, where
// a ring drawn outside the control would lie.
inline QImage around(QWidget &window, QWidget *w)
{
    QApplication::processEvents();
    const QRect r = QRect(w->mapTo(&window, QPoint(0, 0)), w->size()).adjusted(-4, -4, 4, 4).intersected(window.rect());
    return window.grab(r).toImage().convertToFormat(QImage::Format_ARGB32);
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
    QStringList unmarked, markedByClick, unnamedStops, unnamedNodes;
    QString stuck; // where Tab went wrong, if it did

    // What the walk found wrong, one line a kind; empty when nothing.
    QString faults() const
    {
        QString text = stuck;
        const auto report = [&](const char *what, const QStringList &list) {
            if (!list.isEmpty())
                text += QStringLiteral("\n  %1: %2").arg(QLatin1String(what), list.join(QStringLiteral(", ")));
        };
        report("no focus mark", unmarked);
        report("a mark after a click", markedByClick);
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
        w->clearFocus();
        const QImage unfocused = around(window, w);
        if (focused == unfocused)
            result.unmarked << describe(w);
        if (qobject_cast<QAbstractButton *>(w)) {
            w->setFocus(Qt::MouseFocusReason);
            if (around(window, w) != unfocused)
                result.markedByClick << describe(w);
        }
        w->setFocus(Qt::TabFocusReason);
        QTest::keyClick(w, Qt::Key_Tab);
    }
    unnamedNodes(QAccessible::queryAccessibleInterface(&window), result.unnamedNodes);
    result.unnamedNodes.removeDuplicates();
    return result;
}

} // namespace KeyboardWalk
