#pragma once

#include <QWidget>

#include <functional>

class QPainter;

// A purely decorative drawing (a dot, a bar, a sparkline, a dial, a divider)
// with a place of its own in a layout. It takes no input and is hidden from
// accessibility, so screen readers skip it.
class Decoration : public QWidget
{
    Q_OBJECT
public:
    using Painter = std::function<void(QPainter &painter, const QRectF &rect)>;

    Decoration(Painter painter, QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    Painter m_painter;
};
