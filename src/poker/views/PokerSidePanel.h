#pragma once

// The column beside the poker table: the hand log (following the newest entry),
// the collapsible list of the nine hand categories and the hand's tip.

#include <QWidget>

#include <memory>

class PokerGame;
class PokerIconLabel;
class PokerSymbolView;
class QAbstractButton;
class QScrollArea;
class QVBoxLayout;
class QVariantAnimation;

class PokerSidePanel final : public QWidget
{
    Q_OBJECT
public:
    PokerSidePanel(std::shared_ptr<PokerGame> game, bool showRanks = false, QWidget *parent = nullptr);

    bool showRanks() const { return m_showRanks; }
    QScrollArea *logArea() const { return m_scroll; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void rebuildLog();
    void refreshTip();
    void toggleRanks();

    std::shared_ptr<PokerGame> m_game;
    bool m_showRanks;
    size_t m_logCount = 0;
    QScrollArea *m_scroll;
    QWidget *m_logContent;
    QVBoxLayout *m_logLayout;
    QAbstractButton *m_toggle;
    PokerSymbolView *m_chevron;
    QWidget *m_ranks;
    QWidget *m_tipDivider;
    PokerIconLabel *m_tip;
    QVariantAnimation *m_chevronAnimation;
};
