#pragma once

// The card that covers the poker page when a hand has ended: who won, with
// which hand, the pot, and where the hand's settlement stands (syncing,
// settled with the next-hand button, or failed with a retry).

#include "poker/PokerSettlementJournal.h"
#include "poker/engine/PokerTypes.h"

#include <QWidget>

#include <functional>
#include <optional>

class PokerIconLabel;
class PokerProminentButton;
class PokerSymbolView;
class QLabel;

struct PokerResultOverlayValues
{
    PokerHandResult result;
    std::optional<PendingPokerSettlement> settlement;
    std::optional<QString> receiptMessage;
    std::optional<QString> errorMessage;
    bool canContinue = false;
    bool canRetry = false;
};

class PokerResultOverlay final : public QWidget
{
    Q_OBJECT
public:
    enum class SettlementCase { failed, syncing, settled };

    explicit PokerResultOverlay(QWidget *parent = nullptr);

    void setValues(const PokerResultOverlayValues &values);
    void setOnNext(std::function<void()> action) { m_onNext = std::move(action); }
    void setOnRetry(std::function<void()> action) { m_onRetry = std::move(action); }

    // The first case that applies: an error, then a pending hand, else settled.
    static SettlementCase settlementCase(const PokerResultOverlayValues &values);
    static QString titleText(const PokerHandResult &result);
    static QString potLine(const PokerHandResult &result);

    QWidget *card() const { return m_card; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QWidget *m_card;
    PokerSymbolView *m_icon;
    QLabel *m_title;
    QLabel *m_handType;
    QLabel *m_potLine;
    QWidget *m_failedArea;
    PokerIconLabel *m_error;
    PokerProminentButton *m_retry;
    QWidget *m_syncingArea;
    QLabel *m_syncingText;
    QWidget *m_settledArea;
    QLabel *m_receipt;
    PokerProminentButton *m_next;
    std::function<void()> m_onNext;
    std::function<void()> m_onRetry;
};
