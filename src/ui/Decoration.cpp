/*
 * Paints a caller-supplied drawing, antialiased, over the widget's whole rectangle. The widget
 * lets mouse events pass through and never takes keyboard focus.
 */
#include "ui/Decoration.h"

#include "ui/ShrinkingLabel.h"

#include <QPainter>

Decoration::Decoration(Painter painter, QWidget *parent) : QWidget(parent), m_painter(std::move(painter))
{
    installUiAccessibility();
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
}

void Decoration::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    m_painter(p, QRectF(rect()));
}
