/*
 * Runs one four-seat hold'em table, with the user at seat 0 and three computer seats. Steps run
 * through runFrom: each one either names the next step in m_nextStep, asks for a paced pause
 * through pauseThen, or stops to wait for humanAction. The pacer later resumes the chain. State
 * changes go through m_publisher, grouped into one batch per run of steps. At the end of a hand,
 * finishHand journals a pending settlement and keeps the table locked until applySettlement
 * confirms that hand, so startHand refuses to deal while anything is pending. bindAccount restores
 * a journaled hand for the signed-in account.
 */
#include "poker/engine/PokerGame.h"

#include "poker/engine/PokerHandEvaluator.h"
#include "poker/engine/PokerHandLabel.h"
#include "poker/engine/PokerOpponents.h"
#include "poker/engine/PokerPots.h"

#include "system/Settings.h"

#include <QPointer>
#include <QStringList>
#include <QUuid>

#include <algorithm>
#include <cmath>

namespace {

// Seat 0 is always displayed under this name, not under seatNames[0].
const QString youName = QStringLiteral("你 / You");

const QString seatNames[4] = {
    QStringLiteral("Codex 用户 / Codex User"),
    QStringLiteral("Vesk"),
    QStringLiteral("Taka"),
    QStringLiteral("Jo"),
};

// Seat 0 gets the account balance at every deal. The others start at 2500 and are topped back up
// to 2500 when a deal finds them below 50.
const qint64 seatStartingChips[4] = {0, 2500, 2500, 2500};

// Picked by hand number: hand 1 shows the first tip and hand 6 shows it again.
const QString pokerTips[5] = {
    QStringLiteral("位置越靠后，掌握的信息越多 / Later position reveals more information."),
    QStringLiteral("听牌时比较跟注成本与底池大小 / Compare draw odds with the price of a call."),
    QStringLiteral("小对子未中三条时不必执着 / Small pairs are easy to release when they miss."),
    QStringLiteral("同花听牌通常有 9 张提升牌 / A flush draw usually has nine outs."),
    QStringLiteral("强牌也可以过牌，让对手继续投入 / Checking a strong hand can keep opponents involved."),
};

const QString noPointsText = QStringLiteral("积分已用完，暂时不能继续 / No points left to play");

QString streetTitle(PokerStreet street)
{
    switch (street) {
    case PokerStreet::idle: return QStringLiteral("等待 / Ready");
    case PokerStreet::preflop: return QStringLiteral("翻牌前 / Pre-flop");
    case PokerStreet::flop: return QStringLiteral("翻牌 / Flop");
    case PokerStreet::turn: return QStringLiteral("转牌 / Turn");
    case PokerStreet::river: return QStringLiteral("河牌 / River");
    }
    return {};
}

// The stored sound choice: a Boolean (or its INI text form) when there is one, else on.
bool storedSoundChoice(const Settings &settings)
{
    const QVariant v = settings.value(PokerGame::soundSettingKey);
    if (v.typeId() == QMetaType::Bool)
        return v.toBool();
    if (v.typeId() == QMetaType::QString) {
        if (v.toString() == QLatin1String("true"))
            return true;
        if (v.toString() == QLatin1String("false"))
            return false;
    }
    return true;
}

} // namespace

// A null pacer becomes a timer pacer, and no random source means system randomness. Creating the
// game through a shared_ptr lets startPause's weak_from_this keep it alive across a pause.
std::shared_ptr<PokerGame> PokerGame::create(PokerSettlementJournal journal, std::shared_ptr<PokerPacer> pacer,
                                             std::optional<PokerRandom> random)
{
    return std::make_shared<PokerGame>(std::move(journal), std::move(pacer), std::move(random));
}

std::shared_ptr<PokerGame> PokerGame::makeDefault()
{
    return create(PokerSettlementJournal(Settings::instance()));
}

// Builds seats 0 to 3 unfolded with no cards and no bet. The sound choice is read from the
// journal's settings, so a journal on other settings also decides the sound.
PokerGame::PokerGame(PokerSettlementJournal journal, std::shared_ptr<PokerPacer> pacer,
                     std::optional<PokerRandom> random)
    : m_statusText(QStringLiteral("登录后发牌 / Sign in to deal")), m_totalContributions(4, 0),
      m_settlementJournal(std::move(journal)), m_pacer(pacer ? std::move(pacer) : std::make_shared<PokerTimerPacer>()),
      m_random(random ? std::move(*random) : PokerRandom::fromSystem())
{
    for (int seat = 0; seat < 4; ++seat)
        m_players.push_back(PokerPlayer{seat, seatNames[seat], seatStartingChips[seat], {}, false, 0});
    m_soundOn = storedSoundChoice(m_settlementJournal.defaults());
}

PokerGame::~PokerGame() = default;

// ---- publishing -------------------------------------------------------------------

template <typename Change>
void PokerGame::changePlayers(Change &&change)
{
    std::vector<PokerPlayer> players = m_players;
    change(players);
    m_publisher.publish(m_players, std::move(players));
}

void PokerGame::setRaiseAmount(double amount)
{
    m_publisher.publish(m_raiseAmount, amount);
}

// ---- for the page and the views ---------------------------------------------------

void PokerGame::toggleSound()
{
    m_publisher.publish(m_soundOn, !m_soundOn);
    m_settlementJournal.defaults().setValue(soundSettingKey, m_soundOn);
    if (m_soundOn)
        playSound(PokerSoundEffect::chip);
}

// A user who is all-in (0 chips) can't act, even on their own turn.
bool PokerGame::canAct() const
{
    return !m_finished && !m_locked && !m_players[0].folded && m_players[0].chips > 0;
}

qint64 PokerGame::callAmount() const
{
    return amountToCall(0);
}

QString PokerGame::callButtonTitle() const
{
    // Shows the smaller of the debt and the stack: owing 300 with 120 chips reads "Call 120".
    const qint64 owed = callAmount();
    if (owed == 0)
        return QStringLiteral("过牌 / Check");
    return QStringLiteral("跟注 ") + formatPoints(std::min(owed, m_players[0].chips)) + QStringLiteral(" / Call");
}

qint64 PokerGame::maxRaiseTarget() const
{
    // The user's stack plus current bet, capped at 1000: 400 chips with a bet of 50 gives 450, and
    // 2000 chips gives 1000.
    return std::min<qint64>(m_players[0].chips + m_players[0].bet, 1000);
}

QString PokerGame::handLabel() const
{
    return pokerHandLabel(m_players[0].cards, m_players[0].folded, m_community);
}

QString PokerGame::handHint() const
{
    return pokerHandHint(m_players[0].cards, m_players[0].folded, m_community);
}

QString PokerGame::displayName(int seat) const
{
    return seat == 0 ? youName : m_players[size_t(seat)].name;
}

// ---- table operations -------------------------------------------------------------

void PokerGame::appendLog(const QString &title, const QString &detail)
{
    m_logs.push_back(PokerLogEntry{QUuid::createUuid(), title, detail});
    // Keeps the newest 120 entries by dropping the oldest from the front.
    if (m_logs.size() > 120)
        m_logs.erase(m_logs.begin(), m_logs.begin() + std::ptrdiff_t(m_logs.size() - 120));
    m_publisher.owe(&PokerGame::logsChanged);
}

void PokerGame::setSeatAction(int seat, const QString &text)
{
    // The text is taken down after 1300 ms only if it is still the same text. A newer action by
    // that seat within that time keeps its own text and its own timer.
    QMap<int, QString> actions = m_seatActions;
    actions[seat] = text;
    m_publisher.publish(m_seatActions, std::move(actions));
    // Taking a seat's text down is no step of the hand: it does not keep the game
    // alive (a pacer that keeps the expiry, as the test pacer does, would otherwise
    // hold the game that holds the pacer).
    QPointer<PokerGame> guard(this);
    m_pacer->schedule(PokerPauseKind::seatText, 1300, [guard, seat, text] {
        if (!guard)
            return;
        auto it = guard->m_seatActions.find(seat);
        if (it != guard->m_seatActions.end() && it.value() == text) {
            guard->m_seatActions.erase(it);
            guard->m_publisher.owe();
        }
    });
}

void PokerGame::playSound(PokerSoundEffect effect)
{
    // The sound is only requested. attach() connects the request to the player, and with sound off
    // nothing is emitted.
    if (m_soundOn)
        emit soundRequested(effect);
}

// Resets the raise slider to the minimum when it is non-finite or out of range; an in-range value
// is left untouched. lower is the current bet + 50. upper is the largest target, rounded down to a
// multiple of 50 and never below lower. Example: current bet 50 and maxRaiseTarget 480 give lower
// 100 and upper 450, so 600 resets to 100.
void PokerGame::clampRaiseAmount()
{
    const qint64 lower = std::max<qint64>(m_currentBet + 50, 50);
    qint64 upper = std::max({m_currentBet + 50, maxRaiseTarget(), qint64(50)});
    upper = upper / 50 * 50;
    if (upper <= lower)
        upper = lower;
    if (!std::isfinite(m_raiseAmount)) {
        setRaiseAmount(double(lower));
        return;
    }
    const double r = std::trunc(m_raiseAmount);
    if (r < double(lower) || r > double(upper))
        setRaiseAmount(double(lower));
}

qint64 PokerGame::postChips(int seat, qint64 amount)
{
    PokerPlayer &p = m_players[size_t(seat)];
    // Moves at most the seat's stack and never a negative amount, so a short stack posts what it
    // has: a 50 blind with 30 chips posts 30. The amount goes to the bet, to the hand total used
    // at showdown, and to the pot.
    const qint64 moved = std::min(std::max<qint64>(amount, 0), p.chips);
    if (moved == 0)
        return 0;
    const auto published = m_publisher.batch();
    p.chips -= moved;
    p.bet += moved;
    m_publisher.owe();
    m_totalContributions[size_t(seat)] += moved;
    m_publisher.publish(m_pot, m_pot + moved);
    return moved;
}

// The target is capped at stack + bet, so a short seat goes all-in. Only the difference from its
// bet is posted. The table's bet rises only when the seat's new bet is above it, so a short all-in
// leaves the bet where it was.
void PokerGame::raiseTo(int seat, qint64 level)
{
    const PokerPlayer &p = m_players[size_t(seat)];
    const qint64 target = std::min(level, p.chips + p.bet);
    const auto published = m_publisher.batch();
    postChips(seat, std::max<qint64>(target - p.bet, 0));
    m_publisher.publish(m_currentBet, std::max(m_currentBet, m_players[size_t(seat)].bet));
}

qint64 PokerGame::amountToCall(int seat) const
{
    return std::max<qint64>(m_currentBet - m_players[size_t(seat)].bet, 0);
}

std::vector<PokerPlayer> PokerGame::activePlayers() const
{
    std::vector<PokerPlayer> out;
    for (const PokerPlayer &p : m_players)
        if (!p.folded)
            out.push_back(p);
    return out;
}

// Scans clockwise after seat, wrapping round and ending at seat itself, for a seat that is not
// folded and still has chips. Example: from seat 3 it tries 0, 1, 2, then 3. Returns nullopt when
// every seat is folded or all-in.
std::optional<int> PokerGame::nextActor(int seat) const
{
    const int n = int(m_players.size());
    for (int step = 1; step <= n; ++step) {
        const int candidate = (seat + step) % n;
        const PokerPlayer &p = m_players[size_t(candidate)];
        if (!p.folded && p.chips > 0)
            return candidate;
    }
    return std::nullopt;
}

// Every seat still able to bet must have acted this round and matched the current bet. Folded and
// all-in seats are skipped, so a round where nobody can bet is complete at once.
bool PokerGame::isBettingRoundComplete() const
{
    for (const PokerPlayer &p : m_players) {
        if (p.folded || p.chips <= 0)
            continue;
        if (!m_hasActed.contains(p.id) || p.bet != m_currentBet)
            return false;
    }
    return true;
}

int PokerGame::notFoldedCount() const
{
    return int(std::count_if(m_players.begin(), m_players.end(), [](const PokerPlayer &p) { return !p.folded; }));
}

double PokerGame::estimateStrength(const PokerPlayer &player)
{
    // Counts the opponents still in, other than this player, and draws from the opponents' random
    // stream, which is separate from the deal's shuffle stream.
    int opponents = 0;
    for (const PokerPlayer &p : m_players)
        if (!p.folded && p.id != player.id)
            ++opponents;
    return estimatePokerStrength(player.cards, m_community, opponents, m_random.opponents());
}

// ---- the chain of steps -----------------------------------------------------------

void PokerGame::runFrom(Step step)
{
    // Runs steps until none is named. A step that asks for a pause has that pause started after
    // its batch is published. When the pacer calls back at once, the nested runFrom only sets
    // m_nextStep and returns, and this loop carries on instead of recursing.
    m_nextStep = step;
    if (m_driving)
        return; // a pacer that resumed at once: the loop below picks the step up
    m_driving = true;
    while (m_nextStep != Step::none) {
        {
            // A step and the ones it leads to at once are one publication, made
            // before the pause that ends them starts.
            const auto published = m_publisher.batch();
            while (m_nextStep != Step::none)
                perform(std::exchange(m_nextStep, Step::none));
        }
        if (m_pause)
            startPause(*std::exchange(m_pause, std::nullopt));
    }
    m_driving = false;
}

void PokerGame::perform(Step step)
{
    switch (step) {
    case Step::none: break;
    case Step::deal: dealHand(m_dealBalance); break;
    case Step::userMoves: userMoves(m_userMove); break;
    case Step::beginBettingRound: beginBettingRound(); break;
    case Step::advanceBetting: advanceBetting(); break;
    // After a pause the turn moves to the next seat able to bet, or stays put when there is none;
    // advanceBetting then decides what happens.
    case Step::afterOpponent: {
        const int seat = m_opponentSeat;
        m_publisher.publish(m_actor, nextActor(seat).value_or(seat));
        m_nextStep = Step::advanceBetting;
        break;
    }
    case Step::afterUser:
        m_publisher.publish(m_actor, nextActor(0).value_or(0));
        m_nextStep = Step::advanceBetting;
        break;
    case Step::advanceStreet: advanceStreet(); break;
    }
}

void PokerGame::pauseThen(PokerPauseKind kind, int milliseconds, Step then)
{
    // Only records the request, and a later request in the same run replaces it. runFrom starts it
    // once the steps' batch is closed.
    m_pause = Pause{kind, milliseconds, then};
}

void PokerGame::startPause(const Pause &pause)
{
    // The pause keeps the game alive (when it is shared) and resumes only the step it was made for.
    auto strong = weak_from_this().lock();
    QPointer<PokerGame> guard(this);
    // Each pause gets a new token, so an older callback still queued finds a token that no longer
    // matches and does nothing. The strong reference keeps a shared game alive until the callback
    // runs.
    const quint64 token = ++m_pauseToken;
    m_pacer->schedule(pause.kind, pause.milliseconds, [strong, guard, token, then = pause.then] {
        if (!guard || guard->m_pauseToken != token)
            return;
        guard->runFrom(then);
    });
}

// ---- hand flow --------------------------------------------------------------------

void PokerGame::startHand(qint64 balance, const QString &accountId)
{
    // Deals only between hands with no settlement pending. Because finishHand locks the table and
    // applySettlement unlocks it, a hand is dealt only after the last one is confirmed. A balance
    // below 1 zeroes the user's chips and shows the no-points text instead.
    if (!m_finished || m_locked || m_pendingSettlement)
        return;
    if (balance < 1) {
        syncBalance(0);
        return;
    }
    m_currentAccountID = accountId;
    m_dealBalance = balance;
    runFrom(Step::deal);
}

// Resets the table for a new hand, moves the button one seat, shuffles a fresh deck, gives every
// seat two cards, posts the blinds and pauses before the first betting round.
void PokerGame::dealHand(qint64 balance)
{
    const int seats = int(m_players.size());

    m_publisher.publish(m_locked, true);
    m_publisher.publish(m_finished, false);
    m_publisher.publish(m_handNo, m_handNo + 1);
    m_publisher.publish(m_lastResult, std::nullopt);
    m_publisher.publish(m_settlementMessage, std::nullopt);
    m_publisher.publish(m_settlementError, std::nullopt);

    m_publisher.publish(m_dealer, (m_dealer + 1) % seats);

    m_deck = fullDeck();
    m_random.deal().shuffle(m_deck);

    m_publisher.publish(m_community, std::vector<PokerCard>());
    m_publisher.publish(m_pot, 0);
    m_publisher.publish(m_currentBet, 50);
    m_publisher.publish(m_street, PokerStreet::preflop);
    m_publisher.publish(m_logs, std::vector<PokerLogEntry>(), &PokerGame::logsChanged);
    m_publisher.publish(m_seatActions, QMap<int, QString>());

    m_totalContributions.assign(size_t(seats), 0);
    m_handStartingBalance = std::max<qint64>(balance, 0);
    // A lower-case UUID without braces, the form the settlement journal keeps.
    m_currentHandID = QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();

    changePlayers([&](std::vector<PokerPlayer> &players) {
        for (PokerPlayer &p : players) {
            if (p.id == 0)
                p.chips = m_handStartingBalance;
            else if (p.chips < 50)
                p.chips = 2500;
            // Cards come off the back of the shuffled deck, two per seat in seat order.
            PokerCard first = m_deck.back();
            m_deck.pop_back();
            PokerCard second = m_deck.back();
            m_deck.pop_back();
            p.cards = {std::move(first), std::move(second)};
            p.folded = false;
            p.bet = 0;
        }
    });

    const int smallBlind = (m_dealer + 1) % seats;
    const int bigBlind = (m_dealer + 2) % seats;

    // m_handNo has already been incremented, so hand 1 uses index 0.
    m_publisher.publish(m_tipText, pokerTips[(m_handNo - 1) % 5], &PokerGame::tipTextChanged);

    const QString hand = QString::number(m_handNo);
    appendLog(QStringLiteral("第 ") + hand + QStringLiteral(" 手 / Hand ") + hand,
              QStringLiteral("按钮位 / Button: ") + displayName(m_dealer));
    // Blinds sit left of the button: with the button at seat 0, seat 1 posts 25 and seat 2 posts
    // 50, or less if short.
    const qint64 small = postChips(smallBlind, 25);
    appendLog(displayName(smallBlind),
              QStringLiteral("小盲 ") + formatPoints(small) + QStringLiteral(" / Small blind"));
    const qint64 big = postChips(bigBlind, 50);
    appendLog(displayName(bigBlind), QStringLiteral("大盲 ") + formatPoints(big) + QStringLiteral(" / Big blind"));

    playSound(PokerSoundEffect::deal);
    clampRaiseAmount();

    pauseThen(PokerPauseKind::afterBlinds, 280, Step::beginBettingRound);
}

// Clears who has acted and the step counter for each new round. The first to act is the first seat
// after the button that is able to bet.
void PokerGame::beginBettingRound()
{
    m_hasActed.clear();
    m_safetyCounter = 0;
    m_publisher.publish(m_actor, nextActor(m_dealer).value_or(m_dealer));
    m_nextStep = Step::advanceBetting;
}

void PokerGame::advanceBetting()
{
    ++m_safetyCounter;
    // After more than 4000 advances in one round, the hand ends and the pot goes to the
    // lowest-numbered seat not folded, or to seat 0 if every seat has folded.
    if (m_safetyCounter > 4000) {
        int seat = 0;
        for (const PokerPlayer &p : m_players) {
            if (!p.folded) {
                seat = p.id;
                break;
            }
        }
        awardUncontested(seat);
        return;
    }
    if (m_finished)
        return;
    // One seat left takes the pot without a showdown.
    if (notFoldedCount() == 1) {
        for (const PokerPlayer &p : m_players) {
            if (!p.folded) {
                awardUncontested(p.id);
                break;
            }
        }
        return;
    }
    if (isBettingRoundComplete()) {
        m_nextStep = Step::advanceStreet;
        return;
    }

    const int a = m_actor;
    const PokerPlayer &p = m_players[size_t(a)];
    // A folded or all-in seat counts as having acted and is passed over with no pause.
    if (p.folded || p.chips <= 0) {
        m_hasActed.insert(a);
        m_publisher.publish(m_actor, nextActor(a).value_or(a));
        m_nextStep = Step::advanceBetting;
        return;
    }
    // On the user's turn the table unlocks and no step is named, so the chain stops here until
    // humanAction restarts it.
    if (a == 0) {
        m_publisher.publish(m_locked, false);
        const qint64 owed = callAmount();
        if (owed == 0)
            m_publisher.publish(m_statusText, QStringLiteral("轮到你行动 / Your turn"));
        else
            m_publisher.publish(m_statusText,
                                QStringLiteral("轮到你，需跟 ") + formatPoints(owed)
                                    + QStringLiteral(" 分 / Your turn: call ") + formatPoints(owed));
        return; // waits for humanAction
    }
    // A computer seat acts at once, then a 220 ms pause runs before the turn moves on.
    m_publisher.publish(m_locked, true);
    botAct(a);
    m_hasActed.insert(a);
    m_opponentSeat = a;
    pauseThen(PokerPauseKind::afterOpponent, 220, Step::afterOpponent);
}

void PokerGame::humanAction(ActionType action)
{
    // Ignored unless it is the user's turn and they can act, so a repeated tap while locked does
    // nothing.
    if (!canAct() || m_actor != 0)
        return;
    m_userMove = action;
    runFrom(Step::userMoves);
}

void PokerGame::userMoves(ActionType action)
{
    m_publisher.publish(m_locked, true);

    switch (action) {
    case ActionType::fold: {
        changePlayers([](std::vector<PokerPlayer> &players) { players[0].folded = true; });
        const QString text = QStringLiteral("弃牌 / Fold");
        setSeatAction(0, text);
        appendLog(youName, text);
        playSound(PokerSoundEffect::fold);
        break;
    }
    case ActionType::call: {
        const qint64 owed = amountToCall(0);
        const qint64 moved = postChips(0, owed);
        // The label goes by the amount owed, but shows what was actually posted, which may be less
        // than owed when the user goes all-in.
        const QString text = owed < 1 ? QStringLiteral("过牌 / Check")
                                      : QStringLiteral("跟注 ") + formatPoints(moved) + QStringLiteral(" / Call");
        setSeatAction(0, text);
        appendLog(youName, text);
        playSound(PokerSoundEffect::chip);
        break;
    }
    case ActionType::raise: {
        // A non-finite slider value counts as 0, which gives the minimum raise. The target is at
        // least the current bet + 50 and at most maxRaiseTarget. Example: with a current bet of
        // 100, a slider of 75 gives 150; if the user already has 100 in, 50 is posted.
        const double raw = std::isfinite(m_raiseAmount) ? std::trunc(m_raiseAmount) : 0.0;
        const qint64 r = qint64(std::clamp(raw, -1e15, 1e15));
        const qint64 target = std::min(std::max({m_currentBet + 50, r, qint64(50)}), maxRaiseTarget());
        postChips(0, std::max<qint64>(target - m_players[0].bet, 0));
        m_publisher.publish(m_currentBet, std::max(m_currentBet, m_players[0].bet));
        const QString text = QStringLiteral("加注至 ") + formatPoints(m_players[0].bet) + QStringLiteral(" / Raise");
        setSeatAction(0, text);
        appendLog(youName, text);
        playSound(PokerSoundEffect::chip);
        break;
    }
    }

    // Marks the user as having acted and pauses 260 ms before the turn moves on.
    m_hasActed.insert(0);
    pauseThen(PokerPauseKind::afterUser, 260, Step::afterUser);
}

void PokerGame::advanceStreet()
{
    // One seat left wins outright. Before the river the next street is dealt; after the river
    // comes the showdown.
    if (notFoldedCount() == 1) {
        for (const PokerPlayer &p : m_players) {
            if (!p.folded) {
                awardUncontested(p.id);
                break;
            }
        }
        return;
    }
    if (m_street != PokerStreet::river) {
        dealNextStreet();
        return;
    }
    showdown();
}

void PokerGame::dealNextStreet()
{
    // Bets start again from 0 on every street. The pot and each seat's hand total keep what was
    // already put in.
    changePlayers([](std::vector<PokerPlayer> &players) {
        for (PokerPlayer &p : players)
            p.bet = 0;
    });
    m_publisher.publish(m_currentBet, 0);

    // Each draw takes the top card if any remain; an empty deck adds nothing. The flop draws three
    // cards, and the turn and river one each.
    const auto take = [this] {
        if (m_deck.empty())
            return;
        m_community.push_back(m_deck.back());
        m_deck.pop_back();
        m_publisher.owe();
    };
    if (m_street == PokerStreet::preflop) {
        m_publisher.publish(m_street, PokerStreet::flop);
        for (int i = 0; i < 3; ++i)
            take();
    } else {
        m_publisher.publish(m_street, m_street == PokerStreet::flop ? PokerStreet::turn : PokerStreet::river);
        take();
    }

    QStringList ids;
    for (const PokerCard &c : m_community)
        ids << c.id();
    appendLog(streetTitle(m_street), ids.join(QLatin1Char(' ')));

    playSound(PokerSoundEffect::deal);
    clampRaiseAmount();
    m_publisher.publish(m_statusText, streetTitle(m_street) + QStringLiteral(" · 公共牌已发出 / Board updated"));

    pauseThen(PokerPauseKind::afterStreet, 360, Step::beginBettingRound);
}

// ---- computer opponents -----------------------------------------------------------

void PokerGame::botAct(int seat)
{
    // A copy taken before the move, so the situation, the strength estimate and the log name all
    // reflect the seat as it was before acting.
    const PokerPlayer me = m_players[size_t(seat)];
    PokerBotSituation situation;
    situation.chips = me.chips;
    situation.bet = me.bet;
    situation.toCall = amountToCall(seat);
    situation.pot = m_pot;
    situation.currentBet = m_currentBet;

    const double strength = estimateStrength(me);
    const PokerBotMove move = decidePokerBotMove(situation, strength, [this] { return m_random.opponents().unit(); });

    QString text;
    PokerSoundEffect effect = PokerSoundEffect::chip;
    bool sound = true;
    // A check moves no chips and plays no sound; a fold plays the fold sound and every other move
    // plays the chip sound.
    switch (move) {
    case PokerBotMove::check:
        text = QStringLiteral("过牌 / Check");
        sound = false;
        break;
    case PokerBotMove::bet:
        raiseTo(seat, pokerBotBetTarget(situation));
        text = QStringLiteral("下注 ") + formatPoints(m_players[size_t(seat)].bet) + QStringLiteral(" / Bet");
        break;
    case PokerBotMove::raise:
        raiseTo(seat, pokerBotRaiseTarget(situation));
        text = QStringLiteral("加注至 ") + formatPoints(m_players[size_t(seat)].bet) + QStringLiteral(" / Raise");
        break;
    case PokerBotMove::call: {
        const qint64 moved = postChips(seat, situation.toCall);
        text = QStringLiteral("跟注 ") + formatPoints(moved) + QStringLiteral(" / Call");
        break;
    }
    case PokerBotMove::fold:
        changePlayers([seat](std::vector<PokerPlayer> &players) { players[size_t(seat)].folded = true; });
        text = QStringLiteral("弃牌 / Fold");
        effect = PokerSoundEffect::fold;
        break;
    }
    setSeatAction(seat, text);
    appendLog(me.name, text);
    if (sound)
        playSound(effect);
}

// ---- the two ends of a hand -------------------------------------------------------

void PokerGame::awardUncontested(int seat)
{
    // The whole pot goes to the one seat, with no split by contribution, and the hand then ends.
    const qint64 amount = m_pot;
    changePlayers([&](std::vector<PokerPlayer> &players) { players[size_t(seat)].chips += amount; });

    const QString name = displayName(seat);
    PokerHandResult result;
    result.winnerName = name;
    result.isYou = seat == 0;
    result.handType = QStringLiteral("对手全部弃牌 / Everyone folded");
    result.potAmount = amount;
    result.reason = QStringLiteral("收下底池 / Pot awarded");
    result.winningPlayerIds = {seat};
    m_publisher.publish(m_lastResult, std::move(result));

    appendLog(QStringLiteral("本手结束 / Hand over"), name + QStringLiteral(" 收下 ") + formatPoints(amount));
    m_publisher.publish(m_statusText, name + QStringLiteral(" 收下底池 / Pot awarded"));
    playSound(PokerSoundEffect::win);
    finishHand();
}

void PokerGame::showdown()
{
    // Fills the board up to five cards from the deck before hands are compared.
    while (m_community.size() < 5 && !m_deck.empty()) {
        m_community.push_back(m_deck.back());
        m_deck.pop_back();
        m_publisher.owe();
    }
    const qint64 total = m_pot;

    // Payouts come per seat, in seat order, from each seat's total for the hand and the whole pot.
    const PokerShowdown outcome = pokerShowdown(m_players, m_community, m_totalContributions, total);
    changePlayers([&](std::vector<PokerPlayer> &players) {
        for (size_t i = 0; i < players.size(); ++i)
            players[i].chips += outcome.payouts[i];
    });

    const QString joined = outcome.names;
    const QString handType = outcome.handType;
    m_publisher.publish(m_lastResult, outcome.result);

    appendLog(QStringLiteral("摊牌 / Showdown"), joined + QStringLiteral(" · ") + handType);
    m_publisher.publish(m_statusText, joined + QStringLiteral(" 赢得底池 / ") + joined + QStringLiteral(" wins"));
    playSound(PokerSoundEffect::win);
    finishHand();
}

// ---- settlement hooks -------------------------------------------------------------

void PokerGame::finishHand()
{
    m_publisher.publish(m_pot, 0);
    m_publisher.publish(m_finished, true);
    m_publisher.publish(m_locked, true);
    m_publisher.publish(m_actor, -1);

    const qint64 chips = m_players[0].chips;
    // The delta is the final stack minus the balance at the deal: starting at 1000 and ending at
    // 1350 gives a delta of 350 and a balance of 1350.
    const PendingPokerSettlement pending{m_currentHandID, chips - m_handStartingBalance, chips};
    // Journaled before it is announced: whoever reacts to the pending hand finds it
    // in the journal.
    m_settlementJournal.record(pending, m_currentAccountID);
    m_publisher.publish(m_pendingSettlement, pending);

    m_publisher.publish(m_settlementMessage, QStringLiteral("正在同步积分 / Syncing points"));
    m_publisher.publish(m_settlementError, std::nullopt);
}

void PokerGame::applySettlement(const PokerSettlementReceipt &receipt)
{
    // Only a receipt for the pending hand counts; a stale or repeated receipt changes nothing. The
    // journal entry is removed only if it is still this hand.
    if (!m_pendingSettlement || receipt.handId != m_pendingSettlement->id)
        return;
    m_settlementJournal.clear(m_currentAccountID, m_pendingSettlement->id);

    const auto published = m_publisher.batch();
    // The user's stack takes the balance from the receipt, not the locally computed one.
    changePlayers([&](std::vector<PokerPlayer> &players) { players[0].chips = receipt.pointsBalance; });
    m_publisher.publish(m_pendingSettlement, std::nullopt);
    m_publisher.publish(m_locked, false);
    m_publisher.publish(m_settlementError, std::nullopt);

    // Only positive deltas get a plus sign.
    const QString sign = receipt.appliedDelta >= 1 ? QStringLiteral("+") : QString();
    m_publisher.publish(m_settlementMessage,
                        QStringLiteral("已结算 ") + sign + formatPoints(receipt.appliedDelta)
                            + QStringLiteral(" 分 · 余额 ") + formatPoints(receipt.pointsBalance)
                            + QStringLiteral(" / Settled"));

    // Reaching the daily limit takes priority over the no-points status.
    if (receipt.dailyRemaining == 0)
        m_publisher.publish(m_statusText, QStringLiteral("今日赢分已达上限 / Daily win limit reached"));
    else if (receipt.pointsBalance == 0)
        m_publisher.publish(m_statusText, noPointsText);
}

void PokerGame::settlementFailed(const QString &message)
{
    // Unlocks the page so it can retry. The pending hand stays, so startHand still refuses to
    // deal.
    if (!m_pendingSettlement)
        return;
    const auto published = m_publisher.batch();
    m_publisher.publish(m_locked, false);
    m_publisher.publish(m_settlementError, message);
    m_publisher.publish(m_settlementMessage, std::nullopt);
    m_publisher.publish(m_statusText, QStringLiteral("结算未完成，请重试 / Settlement needs retry"));
}

void PokerGame::syncBalance(qint64 points)
{
    // Only between hands with nothing pending, so a hand's own result is never overwritten. A
    // negative balance becomes 0.
    if (!m_finished || m_pendingSettlement)
        return;
    const auto published = m_publisher.batch();
    changePlayers([&](std::vector<PokerPlayer> &players) { players[0].chips = std::max<qint64>(points, 0); });
    if (points <= 0)
        m_publisher.publish(m_statusText, noPointsText);
    else if (m_handNo == 0)
        m_publisher.publish(m_statusText, QStringLiteral("准备发牌 / Ready to deal"));
}

void PokerGame::bindAccount(const QString &accountId)
{
    // Only between hands. The pending hand is replaced by the one journaled for this account, or
    // cleared when there is none.
    if (!m_finished)
        return;
    m_currentAccountID = accountId;
    const auto entries = m_settlementJournal.load();
    const auto it = entries.constFind(accountId);
    const auto published = m_publisher.batch();
    m_publisher.publish(m_pendingSettlement,
                        it == entries.cend() ? std::nullopt : std::optional<PendingPokerSettlement>(it.value()));
    // A restored hand unlocks the page for the retry. The user's stack is left as it is until a
    // receipt arrives.
    if (it != entries.cend()) {
        m_publisher.publish(m_locked, false);
        m_publisher.publish(m_settlementMessage, QStringLiteral("正在恢复上次结算 / Restoring settlement"));
        m_publisher.publish(m_settlementError, std::nullopt);
        m_publisher.publish(m_statusText, QStringLiteral("发现待结算牌局，正在重试 / Retrying pending hand"));
    }
}
