/*
 * Turns the collection status, the last draw receipt and the account store into what the album
 * page shows. The grid's list walks the fixed catalog in catalog order and looks up each card's
 * copies by a linear scan of the status entries. A draw needs a signed-in account with a status,
 * no sync or draw running, at least one draw left today and more than 999 points. The status line
 * checks the same conditions in a fixed order and names the first one that fails. The texts are
 * fixed bilingual strings, with only draws left, unique count and copies put into them.
 */
#include "cards/ShuihuAlbumRules.h"

#include "cards/CardPainting.h"

#include <QLocale>

#include <algorithm>

namespace ShuihuAlbum {

// The inverse of filterFromRawValue; the empty string after the switch is reached only for a value
// outside the enum.
QString rawValue(CollectionFilter filter)
{
    switch (filter) {
    case CollectionFilter::all: return QStringLiteral("all");
    case CollectionFilter::collected: return QStringLiteral("collected");
    case CollectionFilter::missing: return QStringLiteral("missing");
    }
    return {};
}

std::optional<CollectionFilter> filterFromRawValue(const QString &raw)
{
    // Tries each filter's raw value in turn; an unknown or empty string gives nullopt.
    for (CollectionFilter filter : allFilters)
        if (rawValue(filter) == raw)
            return filter;
    return std::nullopt;
}

QString segmentTitle(CollectionFilter filter)
{
    switch (filter) {
    case CollectionFilter::all: return QStringLiteral("全部 / All");
    case CollectionFilter::collected: return QStringLiteral("已获得 / Owned");
    case CollectionFilter::missing: return QStringLiteral("未获得 / Missing");
    }
    return {};
}

qint64 ownedCopies(const std::optional<ShuihuCollectionStatus> &status, qint64 rank)
{
    if (!status)
        return 0;
    // Only the first entry with this card id counts, even if the status lists it twice.
    for (const ShuihuCollectionEntry &entry : status->collection)
        if (entry.cardId == rank)
            return entry.copies;
    return 0;
}

QList<ShuihuCardDefinition> filteredCards(const std::optional<ShuihuCollectionStatus> &status, CollectionFilter filter)
{
    QList<ShuihuCardDefinition> cards;
    for (const ShuihuCardDefinition &card : shuihuCardCatalog) {
        const qint64 copies = ownedCopies(status, card.rank);
        // An entry with 0 copies counts as missing, exactly like a card that has no entry at all.
        if (filter == CollectionFilter::all || (filter == CollectionFilter::collected && copies > 0)
            || (filter == CollectionFilter::missing && copies <= 0))
            cards.append(card);
    }
    return cards;
}

std::optional<qint64> defaultCardId(const std::optional<ShuihuCollectionStatus> &status)
{
    if (!status)
        return std::nullopt;
    // Walks the entries in the service's order, skipping cards with 0 copies.
    for (const ShuihuCollectionEntry &entry : status->collection)
        if (entry.copies >= 1)
            return entry.cardId;
    return std::nullopt;
}

std::optional<ShuihuCardDefinition> featuredCard(const std::optional<ShuihuDrawReceipt> &lastReceipt,
                                                 std::optional<qint64> selectedCardID)
{
    // A held receipt wins over any selection, so the drawn card stays on the stage until the
    // receipt is dropped.
    const std::optional<qint64> id = lastReceipt ? std::optional(lastReceipt->cardId) : selectedCardID;
    if (!id)
        return std::nullopt;
    return shuihuCard(*id);
}

qint64 stageCopies(const std::optional<ShuihuCollectionStatus> &status,
                   const std::optional<ShuihuDrawReceipt> &lastReceipt, qint64 rank)
{
    if (status)
        return ownedCopies(status, rank);
    // Without a status, the receipt's copies are used, and the result is never below 1. With no
    // receipt that gives 1; a receipt with 3 copies gives 3.
    return std::max<qint64>(1, lastReceipt ? lastReceipt->copies : 0);
}

StoreView StoreView::of(const CommunityAccountStore &store)
{
    return {store.isRestoring(), store.isSignedIn(), store.isShuihuSyncing(), store.account(), store.shuihuStatus()};
}

bool canDraw(const StoreView &store, bool isDrawing)
{
    // A balance above 999 is the 1,000 points that the status text asks for.
    return store.isSignedIn && store.status && !store.isSyncing && !isDrawing && store.status->drawsRemaining >= 1
        && store.account && store.account->pointsBalance > 999;
}

QString drawStatusText(const StoreView &store)
{
    // The syncing case is checked first. Once it has passed, a signed-in store always has a
    // status, so the dereferences below are sound.
    if (store.isRestoring || (store.isSignedIn && !store.status))
        return QStringLiteral("正在同步卡册 / Syncing collection");
    if (!store.isSignedIn)
        return QStringLiteral("登录后可使用账户积分抽卡 / Sign in to draw");
    if (store.status->drawsRemaining < 1)
        return QStringLiteral("今日 10 次已用完，中国时区 00:00 重置 / Daily limit reached");
    // A missing account reads as too few points.
    if (!store.account || store.account->pointsBalance < 1000)
        return QStringLiteral("积分不足 1,000 / Not enough points");
    return QStringLiteral("今日剩余 ") + QString::number(store.status->drawsRemaining)
        + QStringLiteral(" 次 · 每位武将概率 1/108");
}

QColor feedbackColor(const std::optional<ShuihuDrawReceipt> &lastReceipt)
{
    if (lastReceipt && lastReceipt->rewardGranted)
        return CardPainting::rgb(0.68, 0.08, 0.08);
    return CardPainting::rgb(0.08, 0.32, 0.28);
}

QString resultText(const ShuihuDrawReceipt &receipt)
{
    // A completed album takes precedence over a new card, and a new card over a duplicate.
    if (receipt.rewardGranted)
        return QStringLiteral("聚义圆满！已获得 1,000,000 积分 / Collection complete!");
    if (receipt.isNew)
        return QStringLiteral("新武将入册！第 ") + QString::number(receipt.uniqueCount) + QStringLiteral(" / 108 张");
    return QStringLiteral("重复卡 · 当前共 ") + QString::number(receipt.copies) + QStringLiteral(" 张 / Duplicate");
}

QString drawErrorMessage(const CommunityServiceError &error)
{
    // Only server errors with one of these three codes get their own text; every other service
    // error gets the generic one.
    if (error.kind() == CommunityServiceError::Kind::server) {
        if (error.code() == u"insufficient_points")
            return QStringLiteral("积分不足 1,000 / Not enough points");
        if (error.code() == u"daily_draw_limit")
            return QStringLiteral("今日 10 次已用完 / Daily draw limit reached");
        if (error.code() == u"login_required")
            return QStringLiteral("登录已失效，请重新登录 / Session expired");
    }
    return QStringLiteral("抽卡暂时失败，请重试 / Draw failed");
}

QString drawFailureText(const CommunityCallError &error)
{
    if (const auto service = serviceError(error))
        return drawErrorMessage(*service);
    // Errors that are not service errors, such as network failures or a cancelled call, all get
    // the network text.
    return QStringLiteral("网络连接失败，请重试 / Network error");
}

qint64 progressPercent(const std::optional<ShuihuCollectionStatus> &status)
{
    const double unique = status ? double(status->uniqueCount) : 0.0;
    // The cast truncates. For example, 54 of 108 gives 50, and 107 gives 99.07, which becomes 99,
    // so only the full set shows 100.
    return static_cast<qint64>(unique / 108.0 * 100.0);
}

double progressFillWidth(const std::optional<ShuihuCollectionStatus> &status, double barWidth)
{
    const double unique = status ? double(status->uniqueCount) : 0.0;
    // At least 3 wide, so the capsule stays visible at zero. For example, a 216 bar with 54 unique
    // cards gives 108.
    return std::max(3.0, barWidth * unique / 108.0);
}

QString rewardText(const std::optional<ShuihuCollectionStatus> &status)
{
    if (status && status->rewardClaimed)
        return QStringLiteral("百万积分奖励已领取 / Reward claimed");
    return QStringLiteral("集齐奖励 ") + formatPoints(1000000) + QStringLiteral(" 分 / Completion reward");
}

QString cellHelpText(const ShuihuCardDefinition &card, qint64 copies)
{
    if (copies < 1)
        return QStringLiteral("尚未获得 / Not collected");
    // Produces the nickname, a space, the name, a dot and the copy count. copies is printed
    // through %lld after a cast to long long.
    return card.nickname.toString() + u' ' + card.name.toString() + QStringLiteral(" · ")
        + QString::asprintf("%lld", static_cast<long long>(copies)) + QStringLiteral(" 张");
}

} // namespace ShuihuAlbum
