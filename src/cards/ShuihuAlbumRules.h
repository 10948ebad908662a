#pragma once

#include "community/points/PointsFormatter.h"

// The album page's rules as plain functions of the store's values and the
// page's own state: which cards the grid lists, what the status line says,
// when a draw is allowed, and the texts of a draw's result or failure.

#include "cards/ShuihuCardCatalog.h"
#include "community/client/CommunityAccountStore.h"
#include "community/client/CommunityModels.h"
#include "community/client/ShuihuModels.h"

#include <QColor>
#include <QList>
#include <QString>

#include <array>
#include <optional>

enum class CollectionFilter { all, collected, missing };

namespace ShuihuAlbum {

inline constexpr std::array<CollectionFilter, 3> allFilters = {CollectionFilter::all, CollectionFilter::collected,
                                                               CollectionFilter::missing};
QString rawValue(CollectionFilter filter);
std::optional<CollectionFilter> filterFromRawValue(const QString &raw);
QString segmentTitle(CollectionFilter filter);

// The copies of the first collection entry for this card, in the service's
// order; 0 without a status or an entry.
qint64 ownedCopies(const std::optional<ShuihuCollectionStatus> &status, qint64 rank);
QList<ShuihuCardDefinition> filteredCards(const std::optional<ShuihuCollectionStatus> &status, CollectionFilter filter);

// The first entry with at least one copy, or none.
std::optional<qint64> defaultCardId(const std::optional<ShuihuCollectionStatus> &status);

// The card on the stage: the held receipt's card, else the selected one.
std::optional<ShuihuCardDefinition> featuredCard(const std::optional<ShuihuDrawReceipt> &lastReceipt,
                                                 std::optional<qint64> selectedCardID);
// The copies the stage face shows.
qint64 stageCopies(const std::optional<ShuihuCollectionStatus> &status,
                   const std::optional<ShuihuDrawReceipt> &lastReceipt, qint64 rank);

struct StoreView
{
    bool isRestoring = false;
    bool isSignedIn = false;
    bool isSyncing = false;
    std::optional<CommunityAccount> account;
    std::optional<ShuihuCollectionStatus> status;

    static StoreView of(const CommunityAccountStore &store);
};

bool canDraw(const StoreView &store, bool isDrawing);
QString drawStatusText(const StoreView &store);

QColor feedbackColor(const std::optional<ShuihuDrawReceipt> &lastReceipt);
QString resultText(const ShuihuDrawReceipt &receipt);
QString drawErrorMessage(const CommunityServiceError &error);
// A cancellation (the session changed during the draw) is not a service error.
QString drawFailureText(const CommunityCallError &error);

// Stats bar (points through formatPoints of community/points/PointsFormatter.h).
qint64 progressPercent(const std::optional<ShuihuCollectionStatus> &status);
double progressFillWidth(const std::optional<ShuihuCollectionStatus> &status, double barWidth);
QString rewardText(const std::optional<ShuihuCollectionStatus> &status);
QString cellHelpText(const ShuihuCardDefinition &card, qint64 copies);

} // namespace ShuihuAlbum
