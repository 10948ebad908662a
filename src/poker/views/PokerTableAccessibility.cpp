#include "poker/views/PokerTableAccessibility.h"

#include "poker/engine/PokerGame.h"
#include "poker/views/PokerTableView.h"

#include "platform/PointsFormatter.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QPointer>
#include <QWindow>

#include <mutex>
#include <vector>

namespace {

enum class ItemKind { seat, pot, board, status };

struct Item
{
    ItemKind kind = ItemKind::pot;
    int order = 0; // the seat's drawing order (0 to 2 the opponents, 3 the user)
};

// The table's parts in reading order: the three opponents, the centre, the user.
std::vector<Item> itemsOf(const PokerGame &game)
{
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
    const int index = order == 3 ? 0 : order + 1;
    return PokerTableView::makeSeat(game, game.players()[size_t(index)], index == 0, index != 0);
}

QString cardsText(const PokerPlayerSeat &seat)
{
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
    case ItemKind::pot:
        return QStringLiteral("底池 / POT ") + formatPoints(game.pot()) + QStringLiteral(" PTS");
    case ItemKind::board: {
        QStringList ids;
        for (const PokerCard &card : game.community())
            ids << card.id();
        return QStringLiteral("公共牌 / Board: ") + (ids.isEmpty() ? QStringLiteral("未发牌 / No cards") : ids.join(QLatin1Char(' ')));
    }
    case ItemKind::status:
        return game.statusText();
    }
    return {};
}

// A seat's marks: the button, the turn, a fold, a win and the latest action.
QString descriptionOf(const PokerGame &game, const Item &item)
{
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

QRectF rectOf(const PokerTableView &table, const Item &item)
{
    const PokerGame &game = table.game();
    const QSizeF size = QSizeF(table.size());
    if (item.kind == ItemKind::seat) {
        const PokerPlayerSeat seat = seatOf(game, item.order);
        const QPointF centre = PokerTableView::placedSeatCentre(item.order, size, seat.size(), seat.scale());
        return seat.geometry(centre).scaled(seat.scale()).box;
    }
    const auto frames = PokerTableView::boardFrames(game, size);
    const QRectF board = frames.front().united(frames.back());
    switch (item.kind) {
    case ItemKind::pot: return QRectF(board.left(), board.top() - 60, board.width(), 50);
    case ItemKind::board: return board;
    default: return QRectF(board.left(), board.bottom() + 10, board.width(), 30);
    }
}

class TableItemAccessible final : public QAccessibleInterface
{
public:
    TableItemAccessible(PokerTableView *table, int index) : m_table(table), m_index(index) {}

    bool isValid() const override { return m_table && size_t(m_index) < itemsOf(m_table->game()).size(); }
    QObject *object() const override { return nullptr; }
    QWindow *window() const override { return m_table ? m_table->window()->windowHandle() : nullptr; }
    QAccessibleInterface *parent() const override { return QAccessible::queryAccessibleInterface(m_table.data()); }
    QAccessibleInterface *child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface *) const override { return -1; }
    QAccessibleInterface *childAt(int, int) const override { return nullptr; }
    QAccessibleInterface *focusChild() const override { return nullptr; }

    QString text(QAccessible::Text t) const override
    {
        if (!isValid())
            return {};
        const Item item = itemsOf(m_table->game())[size_t(m_index)];
        if (t == QAccessible::Name)
            return nameOf(m_table->game(), item);
        if (t == QAccessible::Description)
            return descriptionOf(m_table->game(), item);
        return {};
    }
    void setText(QAccessible::Text, const QString &) override {}

    QRect rect() const override
    {
        if (!isValid())
            return {};
        const QRectF local = rectOf(*m_table, itemsOf(m_table->game())[size_t(m_index)]);
        return QRect(m_table->mapToGlobal(local.topLeft().toPoint()), local.size().toSize());
    }
    QAccessible::Role role() const override
    {
        return isValid() && itemsOf(m_table->game())[size_t(m_index)].kind == ItemKind::seat ? QAccessible::Grouping
                                                                                            : QAccessible::StaticText;
    }
    QAccessible::State state() const override
    {
        QAccessible::State s;
        s.readOnly = true;
        if (!m_table || !m_table->isVisible())
            s.invisible = true;
        return s;
    }

private:
    QPointer<PokerTableView> m_table;
    int m_index;
};

class TableAccessible final : public QAccessibleWidget
{
public:
    explicit TableAccessible(PokerTableView *table)
        : QAccessibleWidget(table, QAccessible::Grouping, QStringLiteral("牌桌 / Table"))
    {
    }
    ~TableAccessible() override
    {
        for (const QAccessible::Id id : m_ids)
            if (id)
                QAccessible::deleteAccessibleInterface(id);
    }

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Name && widget()->accessibleName().isEmpty())
            return QStringLiteral("牌桌 / Table");
        return QAccessibleWidget::text(t);
    }
    int childCount() const override { return int(itemsOf(table()->game()).size()); }
    QAccessibleInterface *child(int index) const override
    {
        if (index < 0 || index >= childCount())
            return nullptr;
        if (m_ids.size() <= size_t(index)) {
            m_ids.resize(size_t(index) + 1, 0);
            m_names.resize(size_t(index) + 1);
        }
        if (!m_ids[size_t(index)])
            m_ids[size_t(index)] = QAccessible::registerAccessibleInterface(new TableItemAccessible(table(), index));
        return QAccessible::accessibleInterface(m_ids[size_t(index)]);
    }
    int indexOfChild(const QAccessibleInterface *child) const override
    {
        for (size_t i = 0; i < m_ids.size(); ++i)
            if (m_ids[i] && QAccessible::accessibleInterface(m_ids[i]) == child)
                return int(i);
        return -1;
    }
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
        for (size_t i = 0; i < m_ids.size(); ++i) {
            QAccessibleInterface *c = m_ids[i] ? QAccessible::accessibleInterface(m_ids[i]) : nullptr;
            if (!c)
                continue;
            const QString name = c->text(QAccessible::Name) + QLatin1Char('\n') + c->text(QAccessible::Description);
            if (name != m_names[i]) {
                m_names[i] = name;
                QAccessibleEvent event(c, QAccessible::NameChanged);
                QAccessible::updateAccessibility(&event);
            }
        }
    }

private:
    PokerTableView *table() const { return static_cast<PokerTableView *>(widget()); }

    mutable std::vector<QAccessible::Id> m_ids;
    mutable std::vector<QString> m_names;
};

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
    static std::once_flag once;
    std::call_once(once, [] { QAccessible::installFactory(tableFactory); });
}

void tableChanged(PokerTableView *table)
{
    if (!QAccessible::isActive())
        return;
    if (auto *iface = dynamic_cast<TableAccessible *>(QAccessible::queryAccessibleInterface(table)))
        iface->notifyChanged();
}

} // namespace PokerTableAccessibility
