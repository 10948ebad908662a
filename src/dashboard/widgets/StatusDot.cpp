/*
 * A fixed-size caption chip: an 8-point dot in the constructor's colour beside the label, on a
 * rounded tile at 78% of the tile colour.
 */
#include "dashboard/widgets/StatusDot.h"

#include "dashboard/widgets/WidgetHelpers.h"
#include "ui/Decoration.h"
#include "ui/ShrinkingLabel.h"

#include <QBoxLayout>
#include <QPainter>

using namespace WidgetHelpers;

StatusDot::StatusDot(const CockpitTheme &theme, const QString &label, const QColor &color, QWidget *parent)
    : ThemedWidget(theme, parent), m_color(color)
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(10, 6, 10, 6);
    row->setSpacing(7);
    // The colour is captured in the lambda, so the dot keeps the constructor's colour.
    auto *dot = new Decoration([color](QPainter &p, const QRectF &r) { fillCircle(p, r, color); }, this);
    dot->setFixedSize(8, 8);
    row->addWidget(dot, 0, Qt::AlignVCenter);
    auto *text = makeLabel(this, styleFont(TextStyle::Caption), theme.secondaryText());
    text->setText(label);
    row->addWidget(text);
    // Fixed both ways: the chip keeps its layout's size hint.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void StatusDot::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    fillRounded(p, rect(), 8, withOpacity(m_theme.tileColor(), 0.78));
}
