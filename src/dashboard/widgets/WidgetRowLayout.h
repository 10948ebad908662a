#pragma once

#include <QLayout>
#include <QList>
#include <QWidgetItem>

#include <initializer_list>

// The bookkeeping of a layout that places a fixed row of widgets by rules of its
// own (the gauge's title line, a pill's first row, the cockpit's paired status
// rows): it holds an item for each widget it was given, in that order, grows
// along the row only, and leaves sizeHint and setGeometry to the rule.
class WidgetRowLayout : public QLayout
{
public:
    WidgetRowLayout(std::initializer_list<QWidget *> widgets, int spacing)
    {
        setSpacing(spacing);
        setContentsMargins(0, 0, 0, 0);
        for (QWidget *widget : widgets)
            if (widget)
                m_items << new QWidgetItem(widget);
    }
    ~WidgetRowLayout() override { qDeleteAll(m_items); }

    void addItem(QLayoutItem *item) override { m_items << item; }
    int count() const override { return int(m_items.size()); }
    QLayoutItem *itemAt(int index) const override { return m_items.value(index); }
    QLayoutItem *takeAt(int index) override
    {
        return index >= 0 && index < m_items.size() ? m_items.takeAt(index) : nullptr;
    }
    Qt::Orientations expandingDirections() const override { return Qt::Horizontal; }

private:
    QList<QLayoutItem *> m_items;
};
