/*
 * A caption chip built once from a label and a dot colour; only its rounded background is painted
 * by the widget itself.
 */
#pragma once

#include "dashboard/widgets/ThemedWidget.h"

#include <QColor>
#include <QString>

// A caption chip with a coloured dot.
class StatusDot : public ThemedWidget
{
    Q_OBJECT
public:
    StatusDot(const CockpitTheme &theme, const QString &label, const QColor &color, QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QColor m_color;
};
