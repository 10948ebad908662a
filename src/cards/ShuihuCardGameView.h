#pragma once

// The hero-card album page: the stats bar, the draw panel with its turning
// stage card and the collection panel with the filter and the card grid. It
// holds only view state; the account, the album and the draws go through the
// process-wide community account store.

#include "cards/ShuihuAlbumRules.h"
#include "cards/ShuihuAlbumWidgets.h"
#include "community/client/CommunityAccountStore.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QScrollArea;
class QVariantAnimation;

class ShuihuCardGameView : public QWidget
{
    Q_OBJECT
public:
    explicit ShuihuCardGameView(std::function<void()> onOpenCommunity, QWidget *parent = nullptr);
    // The same page on another store (tests).
    ShuihuCardGameView(CommunityAccountStore &store, std::function<void()> onOpenCommunity, QWidget *parent = nullptr);
    ~ShuihuCardGameView() override;

    // View state.
    CollectionFilter filter() const { return m_filter; }
    void setFilter(CollectionFilter filter);
    std::optional<qint64> selectedCardID() const { return m_selectedCardID; }
    const std::optional<ShuihuDrawReceipt> &lastReceipt() const { return m_lastReceipt; }
    bool isDrawing() const { return m_isDrawing; }
    double cardRotation() const { return m_cardRotation; }
    const std::optional<QString> &feedback() const { return m_feedback; }
    double contentHeight() const { return 484; }

    // Computed values.
    std::optional<ShuihuCardDefinition> featuredCard() const;
    QColor feedbackColor() const;
    QString drawStatusText() const;
    bool canDraw() const;
    QList<ShuihuCardDefinition> filteredCards() const;

    // Operations.
    QCoro::Task<void> syncCollection();
    void selectDefaultCard();
    void drawCard();
    void selectCard(const ShuihuCardDefinition &card, qint64 copies);
    void refreshCollection();

    CommunityAccountStore &store() const { return *m_store; }

signals:
    // After every change of the page's own state.
    void stateChanged();
    // A draw has finished (result or error text set, isDrawing false again).
    void drawFinished();

protected:
    void showEvent(QShowEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void build();
    QWidget *statsBar();
    QWidget *drawSlot();
    QWidget *collectionSlot();
    void render();
    void onStoreChanged();
    void setCardRotation(double degrees, int animationMs);
    void updateStage();
    // Gives the focus back to the draw button after a draw that started there.
    void restoreDrawFocus();
    static QCoro::Task<void> runDraw(QPointer<ShuihuCardGameView> page, QPointer<CommunityAccountStore> store,
                                     QString requestID);
    static QCoro::Task<void> runSync(QPointer<ShuihuCardGameView> page);
    static QCoro::Task<void> runRefresh(QPointer<CommunityAccountStore> store);

    QPointer<CommunityAccountStore> m_store;
    std::function<void()> m_onOpenCommunity;

    CollectionFilter m_filter = CollectionFilter::all;
    std::optional<qint64> m_selectedCardID;
    std::optional<ShuihuDrawReceipt> m_lastReceipt;
    bool m_isDrawing = false;
    double m_cardRotation = 0;
    std::optional<QString> m_feedback;

    // Lifecycle keys: the account id the album was loaded for, and the last
    // uniqueCount seen (none: no status).
    bool m_loadedOnce = false;
    std::optional<QString> m_syncedAccountKey;
    std::optional<std::optional<qint64>> m_seenUniqueCount;

    // The drawn turn of the stage card, animated between two page states.
    QVariantAnimation *m_turn = nullptr;
    double m_shownAngle = 0;
    double m_shownBack = 1;
    double m_shownFace = 0;

    ShuihuScoreMetric *m_points = nullptr;
    ShuihuScoreMetric *m_unique = nullptr;
    ShuihuScoreMetric *m_draws = nullptr;
    ShuihuProgressColumn *m_progress = nullptr;
    ShuihuSymbolButton *m_refresh = nullptr;
    ShuihuCardStage *m_stage = nullptr;
    QLabel *m_status = nullptr;
    ShuihuSymbolButton *m_drawButton = nullptr;
    ShuihuSymbolButton *m_signIn = nullptr;
    ShuihuSegmentedControl *m_filterControl = nullptr;
    QScrollArea *m_scroll = nullptr;
    ShuihuCollectionGrid *m_grid = nullptr;
    QList<ShuihuCollectionGrid::Cell> m_shownCells;
    // Where the focus went when the draw button gave it up for a draw.
    QPointer<QWidget> m_focusAfterDraw;
};
