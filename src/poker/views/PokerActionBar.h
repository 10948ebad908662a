#pragma once

// The strip under the poker table: the strength of the user's hand, the raise
// slider while a raise is possible, and the Fold, Check/Call, Raise and Deal
// buttons. PokerKeyboardShortcuts gives the same actions to f, c, r and Return.
// Neither keeps game state: they read the game, call PokerGame::humanAction and
// the page's deal action; the slider writes the game's raise amount.

#include "poker/engine/PokerTypes.h"

#include <QAbstractButton>
#include <QColor>
#include <QObject>
#include <QWidget>

#include <functional>
#include <memory>
#include <utility>

class PokerGame;
class QLabel;
class QSlider;
class QHBoxLayout;

// A plain button drawn as a tinted tile: icon above a one-line title.
class PokerActionButton final : public QAbstractButton
{
    Q_OBJECT
public:
    PokerActionButton(QString icon, QColor tint, QWidget *parent = nullptr);
    void setTitle(const QString &title);
    QString title() const { return text(); }
    QSize sizeHint() const override { return {88, 46}; }

    // Whether the action can be taken now. One that cannot is disabled, but the
    // one that holds the focus keeps it (the focus does not wander off while the
    // opponents play): it stays enabled for Qt, draws and reads to a screen reader
    // as disabled and ignores presses, until the focus leaves it.
    void setAvailable(bool available);
    bool isAvailable() const { return m_available; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    bool hitButton(const QPoint &pos) const override;

private:
    QString m_icon;
    QColor m_tint;
    bool m_available = true;
};

// f folds, c checks or calls, r raises, Return (or Enter) deals; each only when
// the same action is enabled on screen, and only without modifier keys. The keys
// are shortcuts of the window that holds the page they are installed on, active
// while that page is shown, wherever the keyboard focus is in the window.
class PokerKeyboardShortcuts final : public QObject
{
    Q_OBJECT
public:
    PokerKeyboardShortcuts(std::shared_ptr<PokerGame> game, QObject *parent = nullptr);
    void setCanDeal(bool canDeal) { m_canDeal = canDeal; }
    void setOnDeal(std::function<void()> onDeal) { m_onDeal = std::move(onDeal); }
    void install(QWidget *page);

    // Handles one key; true when it is one of the four (acted or not).
    bool handleKey(int key, Qt::KeyboardModifiers modifiers);

private:
    std::shared_ptr<PokerGame> m_game;
    bool m_canDeal = false;
    std::function<void()> m_onDeal;
};

class PokerActionBar final : public QWidget
{
    Q_OBJECT
public:
    explicit PokerActionBar(std::shared_ptr<PokerGame> game, QWidget *parent = nullptr);

    void setCanDeal(bool canDeal);
    void setOnDeal(std::function<void()> onDeal) { m_onDeal = std::move(onDeal); }

    // The slider's range, lower <= upper.
    static std::pair<double, double> raiseRange(const PokerGame &game);
    // The user may act and can raise to at least max(currentBet + 50, 50).
    static bool raiseAvailable(const PokerGame &game);
    // The raise amount clamped into the range (what the slider and its caption show).
    static double sliderValue(const PokerGame &game);
    // The raise amount the slider writes for its value v: on the 50-point grid, in range.
    static double raiseAmountFor(const PokerGame &game, double v);

    // Starts the action when the user may act; otherwise nothing.
    static void perform(PokerGame &game, PokerActionType action);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void refresh();
    // Before the actions are made available as given: the focus on an action
    // that is about to become unavailable or hidden (or already is) moves to the
    // first action that stays available, Check/Call, Fold, Raise, Deal; while there
    // is none it stays on the action it is on (from the slider it goes to Raise).
    // A new hand brings the focus from elsewhere in the window as well.
    void placeFocus(bool fold, bool call, bool raise, bool deal, bool newHand);

    std::shared_ptr<PokerGame> m_game;
    bool m_canDeal = false;
    int m_shownHand = 0;
    std::function<void()> m_onDeal;

    QLabel *m_handLabel;
    QLabel *m_handHint;
    QWidget *m_raiseControl;
    QLabel *m_raiseCaption;
    QSlider *m_slider;
    QWidget *m_raiseSpace;
    PokerActionButton *m_fold;
    PokerActionButton *m_call;
    PokerActionButton *m_raise;
    PokerActionButton *m_deal;
};
