/*
 * Builds the tab switchers' backing: a fixed-size widget whose horizontal row takes the tab
 * buttons, painted as a translucent rounded tile with a hairline outline.
 */
#include "dashboard/widgets/SwitcherChrome.h"

#include "dashboard/widgets/WidgetHelpers.h"
#include "ui/PaintingHelpers.h"

#include <QBoxLayout>
#include <QPainter>

using namespace WidgetHelpers;

SwitcherChrome::SwitcherChrome(const CockpitTheme &theme, QWidget *parent) : ThemedWidget(theme, parent)
{
    m_row = new QHBoxLayout(this);
    // Margins and spacing of 2 keep the buttons just inside the outline.
    m_row->setContentsMargins(2, 2, 2, 2);
    m_row->setSpacing(2);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void SwitcherChrome::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    fillRounded(p, rect(), 8, withOpacity(m_theme.tileColor(), 0.76));
    Painting::strokeOutline(p, rect(), 8, m_theme.hairline());
}
