#pragma once

// What the widget tests share: a named child found or the test ended with its
// name, a widget or a painting rendered into an image, and colours compared
// within a tolerance each comparison states.

#include <QAnyStringView>
#include <QColor>
#include <QImage>
#include <QObject>
#include <QSize>
#include <QWidget>

#include <functional>

class QPainter;

// The descendant of `root` of type T named `name`. A test that asks for a child its
// widget does not have is wrong, not failing: the process ends, naming the child.
template <typename T>
T *child(const QObject &root, QAnyStringView name)
{
    T *found = root.findChild<T *>(name.toString());
    if (!found)
        qFatal("no child %s", qPrintable(name.toString()));
    return found;
}

// `widget`, resized to `size`, polished and laid out, with its children, drawn over `background`.
QImage render(QWidget &widget, QSize size, const QColor &background = Qt::transparent);

// What `draw` paints into a transparent image of `size`.
QImage render(QSize size, const std::function<void(QPainter &)> &draw);

// Whether every channel of `a` and `b`, alpha included, differs by at most `tolerance`.
bool near(const QColor &a, const QColor &b, int tolerance);
