#include "cards/ShuihuAlbumAccessibility.h"

#include "cards/ShuihuAlbumRules.h"
#include "cards/ShuihuAlbumWidgets.h"
#include "cards/ShuihuCardBack.h"
#include "cards/ShuihuCardFace.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QHash>
#include <QPointer>
#include <QWindow>

#include <mutex>

namespace {

// The grid as it stands, or none while it is being destroyed: once its own
// destructor has run the object is no longer a ShuihuCollectionGrid and no cell
// is read from it.
ShuihuCollectionGrid *liveGrid(QObject *object)
{
    return qobject_cast<ShuihuCollectionGrid *>(object);
}

int indexOfRank(const ShuihuCollectionGrid &grid, qint64 rank)
{
    const auto &cells = grid.cells();
    for (int i = 0; i < cells.size(); ++i)
        if (cells[i].card.rank == rank)
            return i;
    return -1;
}

// One card of the grid. It has no QObject of its own: the grid's interface makes
// it, registers it with the accessibility cache and deletes it there when the
// grid goes. It follows its card (by rank) through filter changes and is invalid
// while the grid does not show that card.
class CardCellAccessible final : public QAccessibleInterface, public QAccessibleActionInterface
{
public:
    CardCellAccessible(ShuihuCollectionGrid *grid, qint64 rank) : m_grid(grid), m_owner(grid), m_rank(rank) {}

    // The grid it belongs to, for identity only (never dereferenced).
    const QObject *owner() const { return m_owner; }

    int index() const
    {
        const ShuihuCollectionGrid *grid = liveGrid(m_grid.data());
        return grid ? indexOfRank(*grid, m_rank) : -1;
    }

    bool isValid() const override { return index() >= 0; }
    QObject *object() const override { return nullptr; }
    QWindow *window() const override
    {
        const ShuihuCollectionGrid *grid = liveGrid(m_grid.data());
        return grid ? grid->window()->windowHandle() : nullptr;
    }
    QAccessibleInterface *parent() const override
    {
        ShuihuCollectionGrid *grid = liveGrid(m_grid.data());
        return grid ? QAccessible::queryAccessibleInterface(grid) : nullptr;
    }
    QAccessibleInterface *child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface *) const override { return -1; }
    QAccessibleInterface *childAt(int, int) const override { return nullptr; }

    QString text(QAccessible::Text t) const override
    {
        const ShuihuCollectionGrid *grid = liveGrid(m_grid.data());
        const int i = index();
        if (!grid || i < 0)
            return {};
        const ShuihuCollectionGrid::Cell &cell = grid->cells()[i];
        switch (t) {
        case QAccessible::Name:
            return cell.copies >= 1 ? ShuihuCardFace::accessibilityLabel(cell.card, cell.copies)
                                    : ShuihuLockedCard::accessibilityLabel(cell.card.rank);
        case QAccessible::Description:
            return ShuihuAlbum::cellHelpText(cell.card, cell.copies);
        default:
            return {};
        }
    }
    void setText(QAccessible::Text, const QString &) override {}

    QRect rect() const override
    {
        const ShuihuCollectionGrid *grid = liveGrid(m_grid.data());
        const int i = index();
        if (!grid || i < 0)
            return {};
        const QRect local = grid->cellRect(i);
        return QRect(grid->mapToGlobal(local.topLeft()), local.size());
    }
    QAccessible::Role role() const override { return QAccessible::Button; }
    QAccessible::State state() const override
    {
        QAccessible::State s;
        const ShuihuCollectionGrid *grid = liveGrid(m_grid.data());
        const int i = index();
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
        if (grid->hasFocus() && grid->currentIndex() == i)
            s.focused = true;
        return s;
    }

    void *interface_cast(QAccessible::InterfaceType type) override
    {
        if (type == QAccessible::ActionInterface)
            return static_cast<QAccessibleActionInterface *>(this);
        return nullptr;
    }

    QStringList actionNames() const override { return {pressAction()}; }
    void doAction(const QString &name) override
    {
        ShuihuCollectionGrid *grid = liveGrid(m_grid.data());
        const int i = index();
        if (grid && i >= 0 && name == pressAction())
            grid->activateCell(i);
    }
    QStringList keyBindingsForAction(const QString &) const override { return {}; }

private:
    QPointer<QObject> m_grid;
    const QObject *m_owner;
    qint64 m_rank;
};

// The grid: one child per shown card, in the grid's order. The cells' interfaces
// live exactly as long as this one, which the cache deletes when the grid is
// destroyed.
class CollectionGridAccessible final : public QAccessibleWidget
{
public:
    explicit CollectionGridAccessible(ShuihuCollectionGrid *grid) : QAccessibleWidget(grid, QAccessible::Grouping) {}

    ~CollectionGridAccessible() override
    {
        for (const QAccessible::Id id : std::as_const(m_cellIds)) {
            // Only our own cells, and only those still in the cache (at process
            // exit the cache may have deleted them already).
            auto *cell = dynamic_cast<CardCellAccessible *>(QAccessible::accessibleInterface(id));
            if (cell && cell->owner() == m_owner)
                QAccessible::deleteAccessibleInterface(id);
        }
    }

    int childCount() const override
    {
        const ShuihuCollectionGrid *grid = liveGrid(object());
        return grid ? int(grid->cells().size()) : 0;
    }

    QAccessibleInterface *child(int index) const override
    {
        ShuihuCollectionGrid *grid = liveGrid(object());
        if (!grid || index < 0 || index >= grid->cells().size())
            return nullptr;
        const qint64 rank = grid->cells()[index].card.rank;
        if (const QAccessible::Id id = m_cellIds.value(rank)) {
            if (QAccessibleInterface *known = QAccessible::accessibleInterface(id))
                return known;
        }
        auto *cell = new CardCellAccessible(grid, rank);
        m_cellIds.insert(rank, QAccessible::registerAccessibleInterface(cell));
        return cell;
    }

    int indexOfChild(const QAccessibleInterface *child) const override
    {
        const auto *cell = dynamic_cast<const CardCellAccessible *>(child);
        if (!cell || cell->owner() != m_owner)
            return -1;
        return cell->index();
    }

    QAccessibleInterface *childAt(int x, int y) const override
    {
        const ShuihuCollectionGrid *grid = liveGrid(object());
        if (!grid)
            return nullptr;
        return child(grid->indexAt(grid->mapFromGlobal(QPoint(x, y))));
    }

    QAccessibleInterface *focusChild() const override
    {
        const ShuihuCollectionGrid *grid = liveGrid(object());
        if (!grid || !grid->hasFocus())
            return nullptr;
        return child(grid->currentIndex());
    }

private:
    // The grid, for identity only: by the time the cache deletes this interface
    // the grid is gone and object() reads null.
    const QObject *m_owner = object();
    mutable QHash<qint64, QAccessible::Id> m_cellIds;
};

ShuihuSegmentedControl *liveSegments(QObject *object)
{
    return qobject_cast<ShuihuSegmentedControl *>(object);
}

// One segment of the filter: a radio button named by its title, checked while
// it is the chosen one. Made, kept and deleted by the control's interface, as
// the grid's cells are.
class SegmentAccessible final : public QAccessibleInterface, public QAccessibleActionInterface
{
public:
    SegmentAccessible(ShuihuSegmentedControl *control, int index) : m_control(control), m_owner(control), m_index(index) {}

    const QObject *owner() const { return m_owner; }
    int index() const { return m_index; }

    bool isValid() const override
    {
        const ShuihuSegmentedControl *control = liveSegments(m_control.data());
        return control && m_index < control->titles().size();
    }
    QObject *object() const override { return nullptr; }
    QWindow *window() const override
    {
        const ShuihuSegmentedControl *control = liveSegments(m_control.data());
        return control ? control->window()->windowHandle() : nullptr;
    }
    QAccessibleInterface *parent() const override
    {
        ShuihuSegmentedControl *control = liveSegments(m_control.data());
        return control ? QAccessible::queryAccessibleInterface(control) : nullptr;
    }
    QAccessibleInterface *child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface *) const override { return -1; }
    QAccessibleInterface *childAt(int, int) const override { return nullptr; }

    QString text(QAccessible::Text t) const override
    {
        const ShuihuSegmentedControl *control = liveSegments(m_control.data());
        if (!control || t != QAccessible::Name || m_index >= control->titles().size())
            return {};
        return control->titles()[m_index];
    }
    void setText(QAccessible::Text, const QString &) override {}

    QRect rect() const override
    {
        const ShuihuSegmentedControl *control = liveSegments(m_control.data());
        if (!control)
            return {};
        const QRect local = control->segmentRect(m_index);
        return QRect(control->mapToGlobal(local.topLeft()), local.size());
    }
    QAccessible::Role role() const override { return QAccessible::RadioButton; }
    QAccessible::State state() const override
    {
        QAccessible::State s;
        const ShuihuSegmentedControl *control = liveSegments(m_control.data());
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
        if (control->currentIndex() == m_index) {
            s.checked = true;
            s.focused = control->hasFocus();
        }
        return s;
    }

    void *interface_cast(QAccessible::InterfaceType type) override
    {
        if (type == QAccessible::ActionInterface)
            return static_cast<QAccessibleActionInterface *>(this);
        return nullptr;
    }
    QStringList actionNames() const override { return {pressAction()}; }
    void doAction(const QString &name) override
    {
        if (ShuihuSegmentedControl *control = liveSegments(m_control.data()); control && name == pressAction())
            control->setCurrentIndex(m_index);
    }
    QStringList keyBindingsForAction(const QString &) const override { return {}; }

private:
    QPointer<QObject> m_control;
    const QObject *m_owner;
    int m_index;
};

// The filter: a radio group named by its title ("筛选 / Filter"), one child per segment.
class SegmentedControlAccessible final : public QAccessibleWidget
{
public:
    explicit SegmentedControlAccessible(ShuihuSegmentedControl *control) : QAccessibleWidget(control, QAccessible::Grouping) {}

    ~SegmentedControlAccessible() override
    {
        for (const QAccessible::Id id : std::as_const(m_segmentIds)) {
            auto *segment = dynamic_cast<SegmentAccessible *>(QAccessible::accessibleInterface(id));
            if (segment && segment->owner() == m_owner)
                QAccessible::deleteAccessibleInterface(id);
        }
    }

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
        if (const QAccessible::Id id = m_segmentIds.value(index)) {
            if (QAccessibleInterface *known = QAccessible::accessibleInterface(id))
                return known;
        }
        auto *segment = new SegmentAccessible(control, index);
        m_segmentIds.insert(index, QAccessible::registerAccessibleInterface(segment));
        return segment;
    }

    int indexOfChild(const QAccessibleInterface *child) const override
    {
        const auto *segment = dynamic_cast<const SegmentAccessible *>(child);
        return segment && segment->owner() == m_owner ? segment->index() : -1;
    }

    QAccessibleInterface *childAt(int x, int y) const override
    {
        const ShuihuSegmentedControl *control = liveSegments(object());
        if (!control)
            return nullptr;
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

private:
    const QObject *m_owner = object();
    mutable QHash<int, QAccessible::Id> m_segmentIds;
};

// The album progress as one progress bar: named by its label, its value the
// percentage shown, its description the reward line.
class ProgressColumnAccessible final : public QAccessibleWidget, public QAccessibleValueInterface
{
public:
    explicit ProgressColumnAccessible(ShuihuProgressColumn *column) : QAccessibleWidget(column, QAccessible::ProgressBar) {}

    QString text(QAccessible::Text t) const override
    {
        const auto *column = qobject_cast<const ShuihuProgressColumn *>(object());
        if (!column)
            return {};
        switch (t) {
        case QAccessible::Name: return ShuihuProgressColumn::labelText();
        case QAccessible::Value: return column->percentText();
        case QAccessible::Description: return column->rewardText();
        default: return QAccessibleWidget::text(t);
        }
    }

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
    void setCurrentValue(const QVariant &) override {}
    QVariant maximumValue() const override { return 100; }
    QVariant minimumValue() const override { return 0; }
    QVariant minimumStepSize() const override { return 1; }
};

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
    std::call_once(once, [] { QAccessible::installFactory(albumAccessibleFactory); });
}

} // namespace ShuihuAlbumAccessibility
