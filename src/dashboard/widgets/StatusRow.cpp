/*
 * A status row: a 7-point coloured dot in its own column beside a stack of title, value and
 * detail. setValues sets all three texts but repaints the dot and the tinted outline only when the
 * colour changes. wholeTitleWidth adds the margins, the dot, one spacing and the title's size
 * hint, to tell callers how wide the row must be to show the title whole.
 */
#include "dashboard/widgets/StatusRow.h"

#include <QLayout>

#include "dashboard/widgets/WidgetHelpers.h"
#include "ui/Decoration.h"
#include "ui/PaintingHelpers.h"
#include "ui/ShrinkingLabel.h"

#include <QBoxLayout>
#include <QPaintEvent>
#include <QPainter>

using namespace WidgetHelpers;

StatusRow::StatusRow(const CockpitTheme &theme, QWidget *parent) : ThemedWidget(theme, parent)
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(10, 10, 10, 10);
    row->setSpacing(9);
    auto *dotColumn = new QVBoxLayout;
    // The 5-point top margin lowers the dot toward the title line; the stretch below keeps it at
    // the top when the row grows taller.
    dotColumn->setContentsMargins(0, 5, 0, 0);
    m_dot = new Decoration([this](QPainter &p, const QRectF &r) { fillCircle(p, r, m_color); }, this);
    m_dot->setFixedSize(7, 7);
    dotColumn->addWidget(m_dot);
    dotColumn->addStretch(1);
    row->addLayout(dotColumn);
    auto *stack = new QVBoxLayout;
    stack->setSpacing(3);
    m_title = makeLabel(this, styleFont(TextStyle::Caption), theme.secondaryText());
    m_value = makeLabel(this, styleFont(TextStyle::Callout, QFont::DemiBold), theme.primaryText(), 0.72, 2);
    m_detail = makeLabel(this, styleFont(TextStyle::Caption2), theme.secondaryText(), 1.0, 2);
    // The title gives up width first, so the value and the detail keep theirs.
    yieldsWidth(m_title);
    stack->addWidget(m_title);
    stack->addWidget(m_value);
    stack->addWidget(m_detail);
    stack->addStretch(1);
    row->addLayout(stack, 1);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

void StatusRow::setValues(const QString &title, const QString &value, const QString &detail, const QColor &color)
{
    m_title->setText(title);
    m_value->setText(value);
    m_detail->setText(detail);
    // An unchanged colour repaints neither the outline nor the dot.
    if (color != m_color) {
        m_color = color;
        // Two updates: update() repaints this widget's outline, while the dot is a separate child
        // widget that needs its own.
        update();
        m_dot->update();
    }
}

int StatusRow::wholeTitleWidth() const
{
    const QMargins m = layout()->contentsMargins();
    // Margins 10 and 10, a 7-point dot, spacing 9 and a title hint of 80 give 116.
    return m.left() + m_dot->width() + layout()->spacing() + m_title->sizeHint().width() + m.right();
}

QString StatusRow::valueText() const
{
    return m_value->text();
}

QString StatusRow::detailText() const
{
    return m_detail->text();
}

void StatusRow::paintEvent(QPaintEvent *event)
{
    QPainter p(this);
    // The outline takes 18% of the dot's colour, which is why a colour change repaints the whole
    // row.
    m_background.draw(p, *this, event->region(), m_color.rgba64(), [this](QPainter &p, const QRectF &r) {
        fillRounded(p, r, 8, withOpacity(m_theme.tileColor(), 0.64));
        Painting::strokeOutline(p, r, 8, withOpacity(m_color, 0.18));
    });
}
