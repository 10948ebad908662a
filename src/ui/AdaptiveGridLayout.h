#pragma once

#include <QLayout>
#include <QList>
#include <QMargins>

#include <optional>

// A grid of adaptive columns: as many columns of at least `minimumColumnWidth`
// as the width holds, sharing the width equally; items fill the cells row by row.
class AdaptiveGridLayout : public QLayout
{
public:
    AdaptiveGridLayout(int minimumColumnWidth, int columnSpacing, int rowSpacing, QWidget *parent = nullptr);
    ~AdaptiveGridLayout() override;

    void addItem(QLayoutItem *item) override;
    QLayoutItem *itemAt(int index) const override;
    QLayoutItem *takeAt(int index) override;
    int count() const override { return int(m_items.size()); }

    QSize sizeHint() const override;
    QSize minimumSize() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    Qt::Orientations expandingDirections() const override { return Qt::Horizontal; }
    void setGeometry(const QRect &rect) override;
    // A tile whose width hint changed (a new figure, every refresh) moves nothing
    // here: the columns follow the grid's width alone and the rows the tiles'
    // heights. Such a change ends here, instead of laying out every widget from
    // the grid up to the window again.
    void invalidate() override;

    int columnCount(int width) const;

private:
    int layoutItems(const QRect &rect, bool apply) const;

    // What an arrangement is made of: the margins and each shown item with its
    // heights. Items whose height follows their width are not summed up here
    // (their heights at other widths may change unseen): none, then.
    struct Cell
    {
        QLayoutItem *item;
        int height;
        int minimumHeight;
        bool operator==(const Cell &) const = default;
    };
    struct Arrangement
    {
        QMargins margins;
        QList<Cell> cells;
        bool operator==(const Arrangement &) const = default;
    };
    std::optional<Arrangement> currentArrangement() const;
    std::optional<Arrangement> m_arranged;

    QList<QLayoutItem *> m_items;
    int m_minimumColumnWidth;
    int m_columnSpacing;
    int m_rowSpacing;
};
