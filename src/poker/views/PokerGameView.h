#pragma once

// The dashboard's poker page. It owns one PokerGame for its life and ties it to
// the community account: it lets the user deal only when the account may play,
// puts the balance on the table between hands, settles every finished hand with
// the service (one request at a time), restores a hand left unsettled by an
// earlier run, and covers the table with the result, the pending-settlement card
// or a notice when play is not possible.

#include "community/client/CommunityAccountStore.h"
#include "poker/PokerSettlementJournal.h"

#include <QColor>
#include <QPointer>
#include <QWidget>

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>

class PokerActionBar;
class PokerGame;
class PokerIconLabel;
class PokerKeyboardShortcuts;
class PokerProminentButton;
class PokerResultOverlay;
class PokerScoreMetric;
class PokerSidePanel;
class PokerSymbolView;
class PokerTableView;
class QAbstractButton;
class QLabel;

struct PokerTableNotice
{
    QString title;
    QString message;
    QString icon;
    QColor tint;

    bool operator==(const PokerTableNotice &) const = default;
};

// What the deal gate and the notices read of the store and the game.
struct PokerPageInputs
{
    bool isSignedIn = false;
    bool isRestoring = false;
    std::optional<CommunityAccount> account;
    std::optional<PokerPointsStatus> pokerStatus;
    bool finished = true;
    bool locked = false;
    bool hasPendingSettlement = false;
};

class PokerGameView final : public QWidget
{
    Q_OBJECT
public:
    enum class Cover { none, result, pendingSettlement, notice };

    PokerGameView(CommunityAccountStore &account, std::shared_ptr<PokerGame> game,
                  std::function<void()> onOpenCommunity, qint64 dailyLimitFallback = 7500, double tableHeight = 386,
                  double playAreaHeight = 464, QWidget *parent = nullptr);
    ~PokerGameView() override;

    // A game on the application's settings (its journal and sound choice) with
    // real timers, its sound requests played through the shared sound player.
    static std::shared_ptr<PokerGame> makeDefaultPokerGame();

    // The gate, the notice and the cover as pure rules.
    static bool canDeal(const PokerPageInputs &inputs);
    static std::optional<PokerTableNotice> tableNotice(const PokerPageInputs &inputs);
    static Cover cover(bool hasResult, bool hasPendingSettlement, bool isSignedIn, bool hasNotice);
    // One of the four fixed messages for a failed settlement.
    static QString settlementErrorMessage(const CommunityCallError &error);
    // Today's winnings over the limit (the fallback without a status), in [0, 1].
    static double dailyLimitProgress(const std::optional<PokerPointsStatus> &status, qint64 fallback);

    // The page's operations.
    bool canDeal() const;
    void deal();
    std::optional<PokerTableNotice> tableNotice() const;
    Cover cover() const;
    void settlePendingHand();
    void pointsBalanceChanged(std::optional<qint64> balance);
    void refreshPoints();
    double dailyLimitProgress() const;

    const std::optional<QString> &settlingHandID() const { return m_settlingHandID; }
    const std::shared_ptr<PokerGame> &game() const { return m_game; }
    CommunityAccountStore &store() const { return *m_store; }

signals:
    // After a settlement request has ended and its answer reached the game.
    void settlementFinished();
    // After the task run for the page's account has finished.
    void refreshAndRestoreFinished();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    PokerPageInputs inputs() const;
    void refresh();
    void gameChanged();
    void storeChanged();
    // Starts the pending hand's settlement unless one runs; true when it started.
    bool startSettlement();
    static std::optional<QString> pendingHandID(const PokerGame &game);
    void layoutCovers();
    void startRefreshAndRestore();
    static QCoro::Task<void> refreshAndRestore(QPointer<PokerGameView> page, QPointer<CommunityAccountStore> store,
                                               std::shared_ptr<PokerGame> game);
    static QCoro::Task<void> runSettlement(QPointer<PokerGameView> page, QPointer<CommunityAccountStore> store,
                                           std::shared_ptr<PokerGame> game, PendingPokerSettlement pending);
    static QCoro::Task<void> runRefresh(QPointer<CommunityAccountStore> store, std::shared_ptr<PokerGame> game);
    QWidget *buildHeader();
    QWidget *buildNoticeCard();
    QWidget *buildPendingCard();

    QPointer<CommunityAccountStore> m_store;
    std::shared_ptr<PokerGame> m_game;
    std::optional<QString> m_settlingHandID;
    std::function<void()> m_onOpenCommunity;
    qint64 m_dailyLimitFallback;
    double m_tableHeight;
    double m_playAreaHeight;

    // What the change reactions compare against.
    std::optional<QString> m_accountId;
    std::optional<qint64> m_balance;
    std::optional<QString> m_seenPendingHand;
    bool m_shownOnce = false;

    PokerKeyboardShortcuts *m_shortcuts = nullptr;
    PokerTableView *m_table = nullptr;
    PokerActionBar *m_actionBar = nullptr;
    PokerSidePanel *m_sidePanel = nullptr;
    PokerScoreMetric *m_pointsMetric = nullptr;
    PokerScoreMetric *m_wonMetric = nullptr;
    PokerScoreMetric *m_handMetric = nullptr;
    QWidget *m_gauge = nullptr;
    QLabel *m_gaugePercent = nullptr;
    QLabel *m_gaugeRemaining = nullptr;
    QAbstractButton *m_soundButton = nullptr;
    QAbstractButton *m_refreshButton = nullptr;

    PokerResultOverlay *m_resultOverlay = nullptr;
    QWidget *m_noticeCover = nullptr;
    PokerSymbolView *m_noticeIcon = nullptr;
    QLabel *m_noticeTitle = nullptr;
    QLabel *m_noticeMessage = nullptr;
    QAbstractButton *m_signInButton = nullptr;
    QWidget *m_pendingCover = nullptr;
    PokerSymbolView *m_pendingIcon = nullptr;
    QLabel *m_pendingMessage = nullptr;
    QWidget *m_pendingSpinner = nullptr;
    QAbstractButton *m_pendingRetry = nullptr;
};
