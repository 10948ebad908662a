#pragma once

#include <QColor>
#include <QWidget>

// A one-line painted label that lowers its font size, down to a minimum share
// of it, until the text fits, and only then cuts it at the end. Screen readers
// get the full text as the widget's accessible name.
class ShrinkingLabel : public QWidget
{
    Q_OBJECT
public:
    explicit ShrinkingLabel(QWidget *parent = nullptr);

    QString text() const { return m_text; }
    void setText(const QString &text);
    void setTextColor(const QColor &color);
    void setMinimumScaleFactor(double factor) { m_minimumScale = factor; update(); }
    void setAlignment(Qt::Alignment alignment) { m_alignment = alignment; update(); }

    // The font the text is drawn with at the current width (after shrinking).
    QFont fittedFont() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_text;
    QColor m_color;
    double m_minimumScale = 1.0;
    Qt::Alignment m_alignment = Qt::AlignRight | Qt::AlignVCenter;
};
