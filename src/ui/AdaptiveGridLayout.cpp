/*
 * Lays out the non-empty items in equal-width columns, filling row by row. layoutItems both
 * measures (minimumSize, heightForWidth) and places (setGeometry, with apply true). setGeometry
 * records the margins and item heights it laid out. invalidate compares them with the current ones
 * and stops there when nothing that places items has changed. Items added through addItem are held
 * in m_items and deleted in the destructor.
 */
#include "ui/AdaptiveGridLayout.h"

#include <QWidget>

AdaptiveGridLayout::AdaptiveGridLayout(int minimumColumnWidth, int columnSpacing, int rowSpacing, QWidget *parent)
    : QLayout(parent), m_minimumColumnWidth(minimumColumnWidth), m_columnSpacing(columnSpacing),
      m_rowSpacing(rowSpacing)
{
    setContentsMargins(0, 0, 0, 0);
}

AdaptiveGridLayout::~AdaptiveGridLayout()
{
    // takeAt returns null once the list is empty, which ends the loop.
    while (QLayoutItem *item = takeAt(0))
        delete item;
}

void AdaptiveGridLayout::addItem(QLayoutItem *item)
{
    m_items << item;
}

QLayoutItem *AdaptiveGridLayout::itemAt(int index) const
{
    return index >= 0 && index < m_items.size() ? m_items[index] : nullptr;
}

QLayoutItem *AdaptiveGridLayout::takeAt(int index)
{
    return index >= 0 && index < m_items.size() ? m_items.takeAt(index) : nullptr;
}

int AdaptiveGridLayout::columnCount(int width) const
{
    // For example, width 700, spacing 10 and minimum 220 give 710 / 230 = 3 columns. A width of
    // 100 gives 0, which is raised to 1.
    return std::max(1, (width + m_columnSpacing) / (m_minimumColumnWidth + m_columnSpacing));
}

QSize AdaptiveGridLayout::sizeHint() const
{
    return minimumSize();
}

QSize AdaptiveGridLayout::minimumSize() const
{
    // The real height follows the width (heightForWidth); the minimum is one row,
    // so a scroll area does not reserve the height of the narrowest layout.
    const QMargins m = contentsMargins();
    const int w = m_minimumColumnWidth + m.left() + m.right();
    // At a width of 2^20 the column count normally exceeds the item count, so the height is that
    // of a single row.
    return QSize(w, layoutItems(QRect(0, 0, 1 << 20, 0), false));
}

int AdaptiveGridLayout::heightForWidth(int width) const
{
    return layoutItems(QRect(0, 0, width, 0), false);
}

void AdaptiveGridLayout::setGeometry(const QRect &rect)
{
    QLayout::setGeometry(rect);
    layoutItems(rect, true);
    // Recorded after placing, so a later invalidate compares against what is on screen.
    m_arranged = currentArrangement();
}

void AdaptiveGridLayout::invalidate()
{
    // A recorded arrangement exists only when no shown item has a height that follows its width.
    // With such an item, every invalidation goes through.
    if (m_arranged && m_arranged == currentArrangement())
        return;
    m_arranged.reset();
    QLayout::invalidate();
}

std::optional<AdaptiveGridLayout::Arrangement> AdaptiveGridLayout::currentArrangement() const
{
    Arrangement arrangement{contentsMargins(), {}};
    for (QLayoutItem *item : m_items) {
        if (item->isEmpty())
            continue;
        if (item->hasHeightForWidth())
            return std::nullopt;
        arrangement.cells.append({item, item->sizeHint().height(), item->minimumSize().height()});
    }
    return arrangement;
}

int AdaptiveGridLayout::layoutItems(const QRect &rect, bool apply) const
{
    const QRect r = rect.marginsRemoved(contentsMargins());
    QList<QLayoutItem *> visible;
    for (QLayoutItem *item : m_items)
        if (!item->isEmpty())
            visible << item;
    if (visible.isEmpty())
        return 0;
    const int columns = columnCount(r.width());
    // Fractional width: 700 pixels, 3 columns and spacing 10 give 680 / 3 ≈ 226.67.
    const double columnWidth = double(r.width() - (columns - 1) * m_columnSpacing) / columns;
    int y = r.top();
    for (int start = 0; start < visible.size(); start += columns) {
        int rowHeight = 0;
        const int end = std::min<int>(start + columns, visible.size());
        for (int i = start; i < end; ++i) {
            QLayoutItem *item = visible[i];
            const int cw = int(columnWidth);
            rowHeight =
                std::max(rowHeight, item->hasHeightForWidth() ? item->heightForWidth(cw) : item->sizeHint().height());
            rowHeight = std::max(rowHeight, item->minimumSize().height());
        }
        if (apply) {
            for (int i = start; i < end; ++i) {
                const int col = i - start;
                // Both edges are rounded from fractional positions, so rounding error does not
                // pile up across the row. Column 1 in the example above gets x0 = round(236.67) =
                // 237 and x1 = round(463.33) = 463.
                const int x0 = r.left() + int(std::lround(col * (columnWidth + m_columnSpacing)));
                const int x1 = r.left() + int(std::lround(col * (columnWidth + m_columnSpacing) + columnWidth));
                visible[i]->setGeometry(QRect(x0, y, x1 - x0, rowHeight));
            }
        }
        y += rowHeight;
        // Row spacing goes only between rows, never after the last.
        if (end < visible.size())
            y += m_rowSpacing;
    }
    // The result is the content height plus the top and bottom margins, which is what
    // heightForWidth and minimumSize report.
    return y - r.top() + contentsMargins().top() + contentsMargins().bottom();
}
