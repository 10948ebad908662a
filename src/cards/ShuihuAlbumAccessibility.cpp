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

private:
    // The grid, for identity only: by the time the cache deletes this interface
    // the grid is gone and object() reads null.
    const QObject *m_owner = object();
    mutable QHash<qint64, QAccessible::Id> m_cellIds;
};

QAccessibleInterface *albumAccessibleFactory(const QString &className, QObject *object)
{
    if (className == QLatin1String("ShuihuCollectionGrid")) {
        if (auto *grid = liveGrid(object))
            return new CollectionGridAccessible(grid);
    } else if (className == QLatin1String("ShuihuCardStage")) {
        if (auto *stage = qobject_cast<ShuihuCardStage *>(object))
            return new QAccessibleWidget(stage, QAccessible::Graphic);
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
