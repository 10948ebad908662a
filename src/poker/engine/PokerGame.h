#pragma once

// The Texas Hold'em table of the points poker page: four seats (seat 0 the user,
// seats 1 to 3 computer opponents), blinds, betting rounds, side pots and the
// settlement hooks. It lives on the GUI thread and publishes its state through its
// Publisher: a step of a hand (what happens up to its next pause, the user's turn or
// its end) and each call from outside is one publication, one changed(); a value
// stored as it is held publishes nothing.
//
// Ownership: make it with create() and hold it by std::shared_ptr. Every pause of
// a hand holds the game strongly, so a hand under way runs to its next stop even
// when its page lets go; a game waiting for the user is released with the page.

#include "poker/PokerSettlementJournal.h"
#include "poker/engine/PokerPacer.h"
#include "poker/engine/PokerRandom.h"
#include "poker/engine/PokerTypes.h"

#include "community/points/PokerSettlementReceipt.h"
#include "system/Publisher.h"

#include <QMap>
#include <QObject>
#include <QSet>

#include <memory>
#include <optional>
#include <vector>

class PokerGame final : public QObject, public std::enable_shared_from_this<PokerGame>
{
    Q_OBJECT
public:
    using ActionType = PokerActionType;

    static inline const QString soundSettingKey = QStringLiteral("quenfoldPokerSoundEnabled");

    // A null pacer means real timers; no random source means one seeded from the system.
    static std::shared_ptr<PokerGame> create(PokerSettlementJournal journal, std::shared_ptr<PokerPacer> pacer = {},
                                             std::optional<PokerRandom> random = std::nullopt);
    // The page's game: the journal on the application's settings, real timers.
    static std::shared_ptr<PokerGame> makeDefault();

    explicit PokerGame(PokerSettlementJournal journal, std::shared_ptr<PokerPacer> pacer = {},
                       std::optional<PokerRandom> random = std::nullopt);
    ~PokerGame() override;

    // Published values.
    const std::vector<PokerPlayer> &players() const { return m_players; }
    const std::vector<PokerCard> &community() const { return m_community; }
    qint64 pot() const { return m_pot; }
    qint64 currentBet() const { return m_currentBet; }
    PokerStreet street() const { return m_street; }
    int dealer() const { return m_dealer; }
    int handNo() const { return m_handNo; }
    bool locked() const { return m_locked; }
    bool finished() const { return m_finished; }
    const std::vector<PokerLogEntry> &logs() const { return m_logs; }
    QString statusText() const { return m_statusText; }
    QString tipText() const { return m_tipText; }
    const std::optional<PokerHandResult> &lastResult() const { return m_lastResult; }
    const QMap<int, QString> &seatActions() const { return m_seatActions; }
    int actor() const { return m_actor; }
    const std::optional<PendingPokerSettlement> &pendingSettlement() const { return m_pendingSettlement; }
    const std::optional<QString> &settlementMessage() const { return m_settlementMessage; }
    const std::optional<QString> &settlementError() const { return m_settlementError; }
    bool soundOn() const { return m_soundOn; }
    double raiseAmount() const { return m_raiseAmount; }

    // The action bar's slider writes the raise-to value directly.
    void setRaiseAmount(double amount);

    // For the page and its views.
    void toggleSound();
    bool canAct() const;
    qint64 callAmount() const;
    QString callButtonTitle() const;
    qint64 maxRaiseTarget() const;
    QString handLabel() const;
    QString handHint() const;
    // "你 / You" for seat 0, else the seat's name.
    QString displayName(int seat) const;

    // Hand flow.
    void startHand(qint64 balance, const QString &accountId);
    // The user's action; runs the hand on to the user's next turn or its end. Only
    // while canAct() holds (ignored otherwise).
    void humanAction(ActionType action);

    // Settlement hooks.
    void applySettlement(const PokerSettlementReceipt &receipt);
    void settlementFailed(const QString &message);
    void syncBalance(qint64 points);
    void bindAccount(const QString &accountId);

    // Table operations.
    void appendLog(const QString &title, const QString &detail);
    void setSeatAction(int seat, const QString &text);
    void playSound(PokerSoundEffect effect);
    void clampRaiseAmount();
    qint64 postChips(int seat, qint64 amount);
    void raiseTo(int seat, qint64 level);
    qint64 amountToCall(int seat) const;
    std::vector<PokerPlayer> activePlayers() const;
    std::optional<int> nextActor(int seat) const;
    bool isBettingRoundComplete() const;
    double estimateStrength(const PokerPlayer &player);

    // Chips each seat put in this hand (the basis of the pots), and the account the table plays for.
    const std::vector<qint64> &totalContributions() const { return m_totalContributions; }
    QString currentHandID() const { return m_currentHandID; }
    QString currentAccountID() const { return m_currentAccountID; }

signals:
    void logsChanged();
    void tipTextChanged();
    // Once for each publication that changed any published value.
    void changed();
    // An effect to play (only while the sound is on).
    void soundRequested(PokerSoundEffect effect);

private:
    enum class Step {
        none,
        deal,
        userMoves,
        beginBettingRound,
        advanceBetting,
        afterOpponent,
        afterUser,
        advanceStreet
    };
    struct Pause
    {
        PokerPauseKind kind;
        int milliseconds;
        Step then;
    };

    void runFrom(Step step);
    void perform(Step step);
    // The step's last act: the pause starts once the step is published.
    void pauseThen(PokerPauseKind kind, int milliseconds, Step then);
    void startPause(const Pause &pause);
    // The players as `change` leaves a copy of them, published when they differ.
    template <typename Change>
    void changePlayers(Change &&change);

    void dealHand(qint64 balance);
    void userMoves(ActionType action);
    void beginBettingRound();
    void advanceBetting();
    void advanceStreet();
    void dealNextStreet();
    void botAct(int seat);
    void awardUncontested(int seat);
    void showdown();
    void finishHand();

    int notFoldedCount() const;

    Publisher<PokerGame> m_publisher{*this, &PokerGame::changed};

    std::vector<PokerPlayer> m_players;
    std::vector<PokerCard> m_community;
    qint64 m_pot = 0;
    qint64 m_currentBet = 0;
    PokerStreet m_street = PokerStreet::idle;
    int m_dealer = 3;
    int m_handNo = 0;
    bool m_locked = false;
    bool m_finished = true;
    std::vector<PokerLogEntry> m_logs;
    QString m_statusText;
    QString m_tipText;
    std::optional<PokerHandResult> m_lastResult;
    QMap<int, QString> m_seatActions;
    int m_actor = -1;
    std::optional<PendingPokerSettlement> m_pendingSettlement;
    std::optional<QString> m_settlementMessage;
    std::optional<QString> m_settlementError;
    bool m_soundOn = true;
    double m_raiseAmount = 100;

    std::vector<PokerCard> m_deck;
    std::vector<qint64> m_totalContributions;
    QSet<int> m_hasActed;
    int m_safetyCounter = 0;
    qint64 m_handStartingBalance = 0;
    QString m_currentHandID;
    QString m_currentAccountID;
    PokerSettlementJournal m_settlementJournal;

    std::shared_ptr<PokerPacer> m_pacer;
    PokerRandom m_random;
    Step m_nextStep = Step::none;
    std::optional<Pause> m_pause;
    qint64 m_dealBalance = 0;
    ActionType m_userMove = ActionType::fold;
    bool m_driving = false;
    quint64 m_pauseToken = 0;
    int m_opponentSeat = -1;
};
