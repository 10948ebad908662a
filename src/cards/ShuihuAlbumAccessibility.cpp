/*
 * Builds what screen readers see of the album's painted widgets and registers it through a factory
 * that Qt asks for each widget class. The factory wraps the collection grid and the segmented
 * control in interfaces that expose one child part per card or segment. It wraps the progress
 * column in a progress bar with a value interface, and the stage in a plain graphic. Cell parts
 * are keyed by card rank and segment parts by position, both obtained through part(). Every method
 * reaches its widget again through qobject_cast on each call, so a widget being destroyed reads as
 * absent and its parts as invalid. install registers the factory once for the whole process.
 */
#include "cards/ShuihuAlbumAccessibility.h"

#include "cards/ShuihuAlbumRules.h"
#include "cards/ShuihuAlbumWidgets.h"
#include "cards/ShuihuCardBack.h"
#include "cards/ShuihuCardFace.h"
#include "ui/PaintedAccessible.h"

#include <QAccessible>
#include <QAccessibleWidget>

#include <mutex>

namespace {

// The grid as it stands, or none while it is being destroyed: once its own
// destructor has run the object is no longer a ShuihuCollectionGrid and no cell
// is read from it.
ShuihuCollectionGrid *liveGrid(QObject *object)
{
    // qobject_cast also yields null for a null object, so every caller tests the result before
    // using it.
    return qobject_cast<ShuihuCollectionGrid *>(object);
}

// A linear scan over the cells as they are now. The first cell with the rank wins, and the result
// is -1 when the current filter hides the card. index() calls this on every text, rect and state
// query.
int indexOfRank(const ShuihuCollectionGrid &grid, qint64 rank)
{
    const auto &cells = grid.cells();
    for (int i = 0; i < cells.size(); ++i)
        if (cells[i].card.rank == rank)
            return i;
    return -1;
}

// One card of the grid, made, kept and deleted by the grid's interface. It
// follows its card (by rank) through filter changes and is invalid while the
// grid does not show that card.
class CardCellAccessible final : public PressablePartAccessible
{
public:
    // The part keeps the rank rather than a position, so it stays with its card when setCells
    // reorders or filters the cells.
    CardCellAccessible(ShuihuCollectionGrid *grid, qint64 rank) : PressablePartAccessible(grid), m_rank(rank) {}

    // The position is recomputed on each call. For example, a missing card at 5 under All may be
    // at 0 under Missing, and it gives -1 under Owned, where its part turns invalid.
    int index() const
    {
        const ShuihuCollectionGrid *grid = liveGrid(widgetObject());
        return grid ? indexOfRank(*grid, m_rank) : -1;
    }

    bool isValid() const override { return index() >= 0; }

    QString text(QAccessible::Text t) const override
    {
        const ShuihuCollectionGrid *grid = liveGrid(widgetObject());
        const int i = index();
        if (!grid || i < 0)
            return {};
        const ShuihuCollectionGrid::Cell &cell = grid->cells()[i];
        switch (t) {
        case QAccessible::Name:
            // Only a card with at least one copy gets the face label with its count. Any other
            // card gets the locked label, which is built from the rank alone.
            return cell.copies >= 1 ? ShuihuCardFace::accessibilityLabel(cell.card, cell.copies)
                                    : ShuihuLockedCard::accessibilityLabel(cell.card.rank);
        // The same text the grid shows as the cell's tooltip.
        case QAccessible::Description: return ShuihuAlbum::cellHelpText(cell.card, cell.copies);
        default: return {};
        }
    }

    QRect rect() const override
    {
        const ShuihuCollectionGrid *grid = liveGrid(widgetObject());
        const int i = index();
        if (!grid || i < 0)
            return {};
        // cellRect is in grid coordinates. Only its top-left is mapped to the screen, and its size
        // is kept as it is.
        const QRect local = grid->cellRect(i);
        return QRect(grid->mapToGlobal(local.topLeft()), local.size());
    }
    QAccessible::Role role() const override { return QAccessible::Button; }
    QAccessible::State state() const override
    {
        QAccessible::State s;
        const ShuihuCollectionGrid *grid = liveGrid(widgetObject());
        const int i = index();
        // A part whose card is no longer shown reports only invalid, and none of the flags below.
        if (!grid || i < 0) {
            s.invalid = true;
            return s;
        }
        if (!grid->isVisible())
            s.invisible = true;
        // Cells scrolled out of the album's viewport are there, but not on screen.
        if (!grid->visibleRegion().intersects(grid->cellRect(i)))
            s.offscreen = true;
        if (!grid->isEnabled())
            s.disabled = true;
        // The grid is one Tab stop; the card the keys act on has its focus.
        s.focusable = true;
        // Only one cell is focused, and only while the grid itself holds keyboard focus. Without
        // focus, the current cell is merely focusable like the others.
        if (grid->hasFocus() && grid->currentIndex() == i)
            s.focused = true;
        return s;
    }

protected:
    // Hands the base class the grid through the same cast, which yields null once the grid is
    // being destroyed.
    QWidget *liveWidget() const override { return liveGrid(widgetObject()); }
    void press() override
    {
        ShuihuCollectionGrid *grid = liveGrid(widgetObject());
        // Presses the card wherever it sits now. This takes the same path as Space or a click, and
        // ends in the grid's cellClicked.
        if (const int i = index(); grid && i >= 0)
            grid->activateCell(i);
    }

private:
    qint64 m_rank;
};

// The grid: one child per shown card, in the grid's order, kept by the card's rank.
class CollectionGridAccessible final : public PaintedWidgetAccessible
{
public:
    explicit CollectionGridAccessible(ShuihuCollectionGrid *grid) : PaintedWidgetAccessible(grid, QAccessible::Grouping)
    {}

    // Tracks the current cells, so the count changes with the filter. It is 0 while the grid is
    // being destroyed.
    int childCount() const override
    {
        const ShuihuCollectionGrid *grid = liveGrid(object());
        return grid ? int(grid->cells().size()) : 0;
    }

    QAccessibleInterface *child(int index) const override
    {
        ShuihuCollectionGrid *grid = liveGrid(object());
        // Out-of-range requests, including the -1 given by indexAt and currentIndex, return
        // nullptr here.
        if (!grid || index < 0 || index >= grid->cells().size())
            return nullptr;
        const qint64 rank = grid->cells()[index].card.rank;
        // part is asked for the interface under this card's rank and is given a lambda that builds
        // one, so the same card maps to the same key under every filter.
        return part(rank, [&] { return new CardCellAccessible(grid, rank); });
    }

    int indexOfChild(const QAccessibleInterface *child) const override
    {
        // The dynamic_cast rejects anything that is not one of this grid's cells; the answer is
        // the card's live position.
        const auto *cell = dynamic_cast<const CardCellAccessible *>(ownPart(child));
        return cell ? cell->index() : -1;
    }

    QAccessibleInterface *childAt(int x, int y) const override
    {
        const ShuihuCollectionGrid *grid = liveGrid(object());
        if (!grid)
            return nullptr;
        // The screen point is converted to grid coordinates. A point in a gap gives -1 from
        // indexAt, and child turns that into nullptr.
        return child(grid->indexAt(grid->mapFromGlobal(QPoint(x, y))));
    }

    QAccessibleInterface *focusChild() const override
    {
        const ShuihuCollectionGrid *grid = liveGrid(object());
        if (!grid || !grid->hasFocus())
            return nullptr;
        // An empty grid reports -1 as its current index, so it has no focus child.
        return child(grid->currentIndex());
    }
};

ShuihuSegmentedControl *liveSegments(QObject *object)
{
    return qobject_cast<ShuihuSegmentedControl *>(object);
}

// One segment of the filter: a radio button named by its title, checked while
// it is the chosen one. Made, kept and deleted by the control's interface, as
// the grid's cells are.
class SegmentAccessible final : public PressablePartAccessible
{
public:
    SegmentAccessible(ShuihuSegmentedControl *control, int index) : PressablePartAccessible(control), m_index(index) {}

    int index() const { return m_index; }

    // The position is never negative, because child() rejects negative indexes before making a
    // segment.
    bool isValid() const override
    {
        const ShuihuSegmentedControl *control = liveSegments(widgetObject());
        return control && m_index < control->titles().size();
    }

    QString text(QAccessible::Text t) const override
    {
        const ShuihuSegmentedControl *control = liveSegments(widgetObject());
        if (!control || t != QAccessible::Name || m_index >= control->titles().size())
            return {};
        return control->titles()[m_index];
    }

    QRect rect() const override
    {
        const ShuihuSegmentedControl *control = liveSegments(widgetObject());
        if (!control)
            return {};
        // No bounds check here: segmentRect computes a rectangle for any position.
        const QRect local = control->segmentRect(m_index);
        return QRect(control->mapToGlobal(local.topLeft()), local.size());
    }
    QAccessible::Role role() const override { return QAccessible::RadioButton; }
    QAccessible::State state() const override
    {
        QAccessible::State s;
        const ShuihuSegmentedControl *control = liveSegments(widgetObject());
        if (!control || m_index >= control->titles().size()) {
            s.invalid = true;
            return s;
        }
        s.checkable = true;
        s.focusable = true;
        if (!control->isVisible())
            s.invisible = true;
        if (!control->isEnabled())
            s.disabled = true;
        // Focus follows the selection: only the checked segment can be focused, and only while the
        // control has focus.
        if (control->currentIndex() == m_index) {
            s.checked = true;
            s.focused = control->hasFocus();
        }
        return s;
    }

protected:
    QWidget *liveWidget() const override { return liveSegments(widgetObject()); }
    void press() override
    {
        // Selecting the segment that is already current does nothing, because setCurrentIndex
        // ignores an unchanged index.
        if (ShuihuSegmentedControl *control = liveSegments(widgetObject()))
            control->setCurrentIndex(m_index);
    }

private:
    int m_index;
};

// The filter: a radio group named by its title ("筛选 / Filter"), one child per segment.
class SegmentedControlAccessible final : public PaintedWidgetAccessible
{
public:
    explicit SegmentedControlAccessible(ShuihuSegmentedControl *control)
        : PaintedWidgetAccessible(control, QAccessible::Grouping)
    {}

    int childCount() const override
    {
        const ShuihuSegmentedControl *control = liveSegments(object());
        return control ? int(control->titles().size()) : 0;
    }

    QAccessibleInterface *child(int index) const override
    {
        ShuihuSegmentedControl *control = liveSegments(object());
        if (!control || index < 0 || index >= control->titles().size())
            return nullptr;
        // Segments are keyed by position, since a segment's identity is its place in the title
        // list.
        return part(index, [&] { return new SegmentAccessible(control, index); });
    }

    int indexOfChild(const QAccessibleInterface *child) const override
    {
        const auto *segment = dynamic_cast<const SegmentAccessible *>(ownPart(child));
        return segment ? segment->index() : -1;
    }

    QAccessibleInterface *childAt(int x, int y) const override
    {
        const ShuihuSegmentedControl *control = liveSegments(object());
        if (!control)
            return nullptr;
        // The first segment whose rectangle holds the converted point is returned; a point outside
        // every segment gives nullptr.
        const QPoint local = control->mapFromGlobal(QPoint(x, y));
        for (int i = 0; i < control->titles().size(); ++i)
            if (control->segmentRect(i).contains(local))
                return child(i);
        return nullptr;
    }

    QAccessibleInterface *focusChild() const override
    {
        const ShuihuSegmentedControl *control = liveSegments(object());
        return control && control->hasFocus() ? child(control->currentIndex()) : nullptr;
    }
};

// The album progress as one progress bar: named by its label, its value the
// percentage shown, its description the reward line.
class ProgressColumnAccessible final : public QAccessibleWidget, public QAccessibleValueInterface
{
public:
    // Role ProgressBar; the numbers come from the value interface below.
    explicit ProgressColumnAccessible(ShuihuProgressColumn *column)
        : QAccessibleWidget(column, QAccessible::ProgressBar)
    {}

    QString text(QAccessible::Text t) const override
    {
        const auto *column = qobject_cast<const ShuihuProgressColumn *>(object());
        if (!column)
            return {};
        switch (t) {
        case QAccessible::Name: return ShuihuProgressColumn::labelText();
        // The shown text, for example "37%", while currentValue gives the bare number 37.
        case QAccessible::Value: return column->percentText();
        case QAccessible::Description: return column->rewardText();
        default: return QAccessibleWidget::text(t);
        }
    }

    // Answers Qt's query for the value interface with this object; any other interface type goes
    // to QAccessibleWidget.
    void *interface_cast(QAccessible::InterfaceType type) override
    {
        if (type == QAccessible::ValueInterface)
            return static_cast<QAccessibleValueInterface *>(this);
        return QAccessibleWidget::interface_cast(type);
    }
    QVariant currentValue() const override
    {
        const auto *column = qobject_cast<const ShuihuProgressColumn *>(object());
        return column ? QVariant(column->percent()) : QVariant();
    }
    // Read only: a value set from outside is ignored.
    void setCurrentValue(const QVariant &) override {}
    // The range matches progressPercent, which runs from 0 to 100 in whole steps.
    QVariant maximumValue() const override { return 100; }
    QVariant minimumValue() const override { return 0; }
    QVariant minimumStepSize() const override { return 1; }
};

// Matches on the class name Qt passes in and then casts the object. A name of another class, or an
// object that fails its cast, gets nullptr.
QAccessibleInterface *albumAccessibleFactory(const QString &className, QObject *object)
{
    if (className == QLatin1String("ShuihuCollectionGrid")) {
        if (auto *grid = liveGrid(object))
            return new CollectionGridAccessible(grid);
    } else if (className == QLatin1String("ShuihuCardStage")) {
        if (auto *stage = qobject_cast<ShuihuCardStage *>(object))
            return new QAccessibleWidget(stage, QAccessible::Graphic);
    } else if (className == QLatin1String("ShuihuSegmentedControl")) {
        if (auto *control = liveSegments(object))
            return new SegmentedControlAccessible(control);
    } else if (className == QLatin1String("ShuihuProgressColumn")) {
        if (auto *column = qobject_cast<ShuihuProgressColumn *>(object))
            return new ProgressColumnAccessible(column);
    }
    return nullptr;
}

} // namespace

namespace ShuihuAlbumAccessibility {

void install()
{
    static std::once_flag once;
    // call_once lets every widget constructor call install while the factory is registered only
    // the first time, even across threads.
    std::call_once(once, [] { QAccessible::installFactory(albumAccessibleFactory); });
}

} // namespace ShuihuAlbumAccessibility
