/*
 * Lets assistive technology read a table that one widget paints. A factory, installed once, gives
 * each PokerTableView a TableAccessible whose children are the parts listed by itemsOf. Each child
 * keeps only its index. Its kind, texts and rectangle are worked out again from the live game on
 * every query, using the same makeSeat and PokerTableLayout the painter uses, so a reader is told
 * what is drawn. After each game change the view calls tableChanged, which compares each part a
 * reader has asked for against its last announced text and sends NameChanged for those that
 * differ.
 */
#include "poker/views/PokerTableAccessibility.h"

#include "poker/engine/PokerGame.h"
#include "poker/views/PokerTableView.h"

#include "community/points/PointsFormatter.h"
#include "ui/PaintedAccessible.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QHash>

#include <mutex>
#include <vector>

namespace {

// The kinds of table part a reader can visit.
enum class ItemKind { seat, pot, board, status };

// One part in reading order; order is used only for seats.
struct Item
{
    ItemKind kind = ItemKind::pot;
    int order = 0; // the seat's drawing order (0 to 2 the opponents, 3 the user)
};

// The table's parts in reading order: the three opponents, the centre, the user.
std::vector<Item> itemsOf(const PokerGame &game)
{
    // Seats appear only with exactly four players. Otherwise indexes 0 to 2 are the pot, board and
    // status; with four players those take 3 to 5, with the opponents at 0 to 2 and the user at 6.
    std::vector<Item> items;
    const bool seats = game.players().size() == 4;
    if (seats)
        for (int order = 0; order < 3; ++order)
            items.push_back({ItemKind::seat, order});
    items.push_back({ItemKind::pot, 0});
    items.push_back({ItemKind::board, 0});
    items.push_back({ItemKind::status, 0});
    if (seats)
        items.push_back({ItemKind::seat, 3});
    return items;
}

PokerPlayerSeat seatOf(const PokerGame &game, int order)
{
    // Maps the drawing order to the player index the same way the view's seatOrder does: order 3
    // is player 0, the user, and orders 0 to 2 are players 1 to 3. Only the user's seat is
    // revealed, and only opponents are compact, matching the painter's arguments.
    const int index = order == 3 ? 0 : order + 1;
    return PokerTableView::makeSeat(game, game.players()[size_t(index)], index == 0, index != 0);
}

QString cardsText(const PokerPlayerSeat &seat)
{
    // Three cases: no cards dealt, cards hidden (read as a count only) or cards shown (read by
    // their ids).
    if (seat.player.cards.empty())
        return QStringLiteral("未发牌 / No cards");
    if (!seat.revealCards)
        return QStringLiteral("%1 张暗牌 / %1 cards face down").arg(seat.player.cards.size());
    QStringList ids;
    for (const PokerCard &card : seat.player.cards)
        ids << card.id();
    return ids.join(QLatin1Char(' '));
}

QString nameOf(const PokerGame &game, const Item &item)
{
    switch (item.kind) {
    case ItemKind::seat: {
        const PokerPlayerSeat seat = seatOf(game, item.order);
        QStringList parts{seat.nameText(), seat.stackText()};
        if (!seat.betText().isEmpty())
            parts << seat.betText();
        parts << cardsText(seat);
        return parts.join(QStringLiteral(", "));
    }
    // The pot is formatted with formatPoints, the same as the painted figure.
    case ItemKind::pot: return QStringLiteral("底池 / POT ") + formatPoints(game.pot()) + QStringLiteral(" PTS");
    case ItemKind::board: {
        QStringList ids;
        for (const PokerCard &card : game.community())
            ids << card.id();
        return QStringLiteral("公共牌 / Board: ")
            + (ids.isEmpty() ? QStringLiteral("未发牌 / No cards") : ids.join(QLatin1Char(' ')));
    }
    case ItemKind::status: return game.statusText();
    }
    // Reached only for a kind value outside the enum.
    return {};
}

// A seat's marks: the button, the turn, a fold, a win and the latest action.
QString descriptionOf(const PokerGame &game, const Item &item)
{
    // Only seats carry marks; the pot, board and status have no description.
    if (item.kind != ItemKind::seat)
        return {};
    const PokerPlayerSeat seat = seatOf(game, item.order);
    QStringList marks;
    if (seat.isDealer)
        marks << QStringLiteral("庄家 / Dealer");
    if (seat.isTurn)
        marks << QStringLiteral("行动中 / To act");
    if (seat.player.folded)
        marks << QStringLiteral("已弃牌 / Folded");
    if (seat.isWinner)
        marks << QStringLiteral("获胜 / Winner");
    if (seat.actionText)
        marks << *seat.actionText;
    return marks.join(QStringLiteral(", "));
}

// Where the part is drawn: the painter's own layout, at each seat's scale at rest.
QRectF rectOf(const PokerTableView &table, const Item &item)
{
    const PokerTableLayout layout = PokerTableLayout::of(table.game(), QSizeF(table.size()));
    switch (item.kind) {
    case ItemKind::seat:
        // The layout has no seat geometry unless four players sit, and then a seat reads as an
        // empty rectangle.
        return size_t(item.order) < layout.seatGeometry.size() ? layout.seatGeometry[size_t(item.order)].box : QRectF();
    case ItemKind::pot: return layout.potTitle.united(layout.pot);
    // The board's box spans from its first to its last of the five places.
    case ItemKind::board: return layout.board.front().united(layout.board.back());
    case ItemKind::status: return layout.status;
    }
    return {};
}

// One part of the table, by its place in the reading order; made, kept and
// deleted by the table's interface.
class TableItemAccessible final : public PaintedPartAccessible
{
public:
    // Only the index is kept, so the same interface can name a different part if the number of
    // players changes.
    TableItemAccessible(PokerTableView *table, int index) : PaintedPartAccessible(table), m_index(index) {}

    int index() const { return m_index; }

    // Valid while the table stands and the index is still inside the current list of parts.
    bool isValid() const override
    {
        const PokerTableView *table = liveTable();
        return table && size_t(m_index) < itemsOf(table->game()).size();
    }

    QString text(QAccessible::Text t) const override
    {
        if (!isValid())
            return {};
        const PokerGame &game = liveTable()->game();
        const Item item = itemsOf(game)[size_t(m_index)];
        if (t == QAccessible::Name)
            return nameOf(game, item);
        if (t == QAccessible::Description)
            return descriptionOf(game, item);
        return {};
    }

    QRect rect() const override
    {
        if (!isValid())
            return {};
        const PokerTableView *table = liveTable();
        const QRectF local = rectOf(*table, itemsOf(table->game())[size_t(m_index)]);
        // The layout is in the table's own coordinates; offsetting by the table's global position
        // gives the screen rectangle a reader expects.
        return local.toAlignedRect().translated(table->mapToGlobal(QPoint()));
    }
    // A seat combines several facts and so is a grouping; the other parts are plain text.
    QAccessible::Role role() const override
    {
        return isValid() && itemsOf(liveTable()->game())[size_t(m_index)].kind == ItemKind::seat
            ? QAccessible::Grouping
            : QAccessible::StaticText;
    }
    // Every part is read-only, and a part is marked invisible while its table is gone or hidden.
    QAccessible::State state() const override
    {
        QAccessible::State s;
        s.readOnly = true;
        if (const PokerTableView *table = liveTable(); !table || !table->isVisible())
            s.invisible = true;
        return s;
    }

protected:
    QWidget *liveWidget() const override { return liveTable(); }

private:
    // The table while it stands (not during its destruction).
    PokerTableView *liveTable() const { return qobject_cast<PokerTableView *>(widgetObject()); }

    int m_index;
};

class TableAccessible final : public PaintedWidgetAccessible
{
public:
    explicit TableAccessible(PokerTableView *table)
        : PaintedWidgetAccessible(table, QAccessible::Grouping, QStringLiteral("牌桌 / Table"))
    {}

    QString text(QAccessible::Text t) const override
    {
        // The built-in name is used only when no accessible name has been set on the widget.
        if (t == QAccessible::Name && widget()->accessibleName().isEmpty())
            return QStringLiteral("牌桌 / Table");
        return QAccessibleWidget::text(t);
    }
    // The count follows the live game, so it changes as seats appear or disappear.
    int childCount() const override { return int(itemsOf(table()->game()).size()); }
    QAccessibleInterface *child(int index) const override
    {
        // The range check comes first, so part is never asked for an index outside the current
        // list.
        if (index < 0 || index >= childCount())
            return nullptr;
        return part(index, [&] { return new TableItemAccessible(table(), index); });
    }
    int indexOfChild(const QAccessibleInterface *child) const override
    {
        // Interfaces that are not this table's items give -1.
        const auto *item = dynamic_cast<const TableItemAccessible *>(ownPart(child));
        return item ? item->index() : -1;
    }
    // The point is in screen coordinates, like rect(). The first part in reading order whose
    // rectangle holds the point wins.
    QAccessibleInterface *childAt(int x, int y) const override
    {
        for (int i = 0; i < childCount(); ++i)
            if (QAccessibleInterface *c = child(i); c && c->rect().contains(x, y))
                return c;
        return nullptr;
    }

    // Sends a name change for each child a reader has asked for whose text changed.
    void notifyChanged()
    {
        for (const auto &[index, c] : keptParts()) {
            // The name and description are joined with a newline so that a change to either sends
            // one event. The joined text always contains that newline, so it never equals the
            // empty default, and each part is therefore announced the first time it is seen.
            const QString name = c->text(QAccessible::Name) + QLatin1Char('\n') + c->text(QAccessible::Description);
            if (QString &sent = m_names[index]; name != sent) {
                sent = name;
                QAccessibleEvent event(c, QAccessible::NameChanged);
                QAccessible::updateAccessibility(&event);
            }
        }
    }

private:
    PokerTableView *table() const { return static_cast<PokerTableView *>(widget()); }

    // The texts last announced for each part.
    QHash<qint64, QString> m_names;
};

// Qt passes every class name to installed factories; returning null for anything else lets other
// factories or the default handle it.
QAccessibleInterface *tableFactory(const QString &className, QObject *object)
{
    if (className == QLatin1String("PokerTableView"))
        if (auto *table = qobject_cast<PokerTableView *>(object))
            return new TableAccessible(table);
    return nullptr;
}

} // namespace

namespace PokerTableAccessibility {

void install()
{
    // Every table view calls install from its constructor; call_once installs the factory a single
    // time for the process.
    static std::once_flag once;
    std::call_once(once, [] { QAccessible::installFactory(tableFactory); });
}

void tableChanged(PokerTableView *table)
{
    // With no assistive client active, the update stops here, so no interfaces are built for
    // nobody.
    if (!QAccessible::isActive())
        return;
    // The cast skips the update if the interface Qt returns is not a TableAccessible.
    if (auto *iface = dynamic_cast<TableAccessible *>(QAccessible::queryAccessibleInterface(table)))
        iface->notifyChanged();
}

} // namespace PokerTableAccessibility
