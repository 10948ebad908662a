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

const QString youName = QStringLiteral("你 / You");

const QString seatNames[4] = {
    QStringLiteral("Codex 用户 / Codex User"),
    QStringLiteral("Vesk"),
    QStringLiteral("Taka"),
    QStringLiteral("Jo"),
};

const qint64 seatStartingChips[4] = {0, 2500, 2500, 2500};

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

std::shared_ptr<PokerGame> PokerGame::create(PokerSettlementJournal journal, std::shared_ptr<PokerPacer> pacer,
                                             std::optional<PokerRandom> random)
{
    return std::make_shared<PokerGame>(std::move(journal), std::move(pacer), std::move(random));
}

std::shared_ptr<PokerGame> PokerGame::makeDefault()
{
    return create(PokerSettlementJournal(Settings::instance()));
}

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

void PokerGame::publish(void (PokerGame::*signal)())
{
    emit(this->*signal)();
    emit changed();
}

void PokerGame::setLocked(bool value)
{
    m_locked = value;
    publish(&PokerGame::lockedChanged);
}

void PokerGame::setFinished(bool value)
{
    m_finished = value;
    publish(&PokerGame::finishedChanged);
}

void PokerGame::setActor(int value)
{
    m_actor = value;
    publish(&PokerGame::actorChanged);
}

void PokerGame::setPot(qint64 value)
{
    m_pot = value;
    publish(&PokerGame::potChanged);
}

void PokerGame::setCurrentBet(qint64 value)
{
    m_currentBet = value;
    publish(&PokerGame::currentBetChanged);
}

void PokerGame::setStatusText(const QString &value)
{
    m_statusText = value;
    publish(&PokerGame::statusTextChanged);
}

void PokerGame::setSettlementMessage(std::optional<QString> value)
{
    m_settlementMessage = std::move(value);
    publish(&PokerGame::settlementMessageChanged);
}

void PokerGame::setSettlementError(std::optional<QString> value)
{
    m_settlementError = std::move(value);
    publish(&PokerGame::settlementErrorChanged);
}

void PokerGame::setRaiseAmount(double amount)
{
    m_raiseAmount = amount;
    publish(&PokerGame::raiseAmountChanged);
}

// ---- for the page and the views ---------------------------------------------------

void PokerGame::toggleSound()
{
    m_soundOn = !m_soundOn;
    publish(&PokerGame::soundOnChanged);
    m_settlementJournal.defaults().setValue(soundSettingKey, m_soundOn);
    if (m_soundOn)
        playSound(PokerSoundEffect::chip);
}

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
    const qint64 owed = callAmount();
    if (owed == 0)
        return QStringLiteral("过牌 / Check");
    return QStringLiteral("跟注 ") + formatPoints(std::min(owed, m_players[0].chips)) + QStringLiteral(" / Call");
}

qint64 PokerGame::maxRaiseTarget() const
{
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
    if (m_logs.size() > 120)
        m_logs.erase(m_logs.begin(), m_logs.begin() + std::ptrdiff_t(m_logs.size() - 120));
    publish(&PokerGame::logsChanged);
}

void PokerGame::setSeatAction(int seat, const QString &text)
{
    m_seatActions[seat] = text;
    publish(&PokerGame::seatActionsChanged);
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
            guard->publish(&PokerGame::seatActionsChanged);
        }
    });
}

void PokerGame::playSound(PokerSoundEffect effect)
{
    if (m_soundOn)
        emit soundRequested(effect);
}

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
    const qint64 moved = std::min(std::max<qint64>(amount, 0), p.chips);
    p.chips -= moved;
    p.bet += moved;
    publish(&PokerGame::playersChanged);
    m_totalContributions[size_t(seat)] += moved;
    setPot(m_pot + moved);
    return moved;
}

void PokerGame::raiseTo(int seat, qint64 level)
{
    const PokerPlayer &p = m_players[size_t(seat)];
    const qint64 target = std::min(level, p.chips + p.bet);
    postChips(seat, std::max<qint64>(target - p.bet, 0));
    setCurrentBet(std::max(m_currentBet, m_players[size_t(seat)].bet));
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
    int opponents = 0;
    for (const PokerPlayer &p : m_players)
        if (!p.folded && p.id != player.id)
            ++opponents;
    return estimatePokerStrength(player.cards, m_community, opponents, m_random.opponents());
}

// ---- the chain of steps -----------------------------------------------------------

void PokerGame::runFrom(Step step)
{
    m_nextStep = step;
    if (m_driving)
        return; // a pacer that resumed at once: the loop below picks the step up
    m_driving = true;
    while (m_nextStep != Step::none)
        perform(std::exchange(m_nextStep, Step::none));
    m_driving = false;
}

void PokerGame::perform(Step step)
{
    switch (step) {
    case Step::none: break;
    case Step::beginBettingRound: beginBettingRound(); break;
    case Step::advanceBetting: advanceBetting(); break;
    case Step::afterOpponent: {
        const int seat = m_opponentSeat;
        setActor(nextActor(seat).value_or(seat));
        m_nextStep = Step::advanceBetting;
        break;
    }
    case Step::afterUser:
        setActor(nextActor(0).value_or(0));
        m_nextStep = Step::advanceBetting;
        break;
    case Step::advanceStreet: advanceStreet(); break;
    }
}

void PokerGame::pauseThen(PokerPauseKind kind, int milliseconds, Step then)
{
    // The pause keeps the game alive (when it is shared) and resumes only the step it was made for.
    auto strong = weak_from_this().lock();
    QPointer<PokerGame> guard(this);
    const quint64 token = ++m_pauseToken;
    m_pacer->schedule(kind, milliseconds, [strong, guard, token, then] {
        if (!guard || guard->m_pauseToken != token)
            return;
        guard->runFrom(then);
    });
}

// ---- hand flow --------------------------------------------------------------------

void PokerGame::startHand(qint64 balance, const QString &accountId)
{
    if (!m_finished || m_locked || m_pendingSettlement)
        return;
    if (balance < 1) {
        syncBalance(0);
        return;
    }
    m_currentAccountID = accountId;
    dealHand(balance);
}

void PokerGame::dealHand(qint64 balance)
{
    const int seats = int(m_players.size());

    setLocked(true);
    setFinished(false);
    ++m_handNo;
    publish(&PokerGame::handNoChanged);
    m_lastResult.reset();
    publish(&PokerGame::lastResultChanged);
    setSettlementMessage(std::nullopt);
    setSettlementError(std::nullopt);

    m_dealer = (m_dealer + 1) % seats;
    publish(&PokerGame::dealerChanged);

    m_deck = fullDeck();
    m_random.deal().shuffle(m_deck);

    m_community.clear();
    publish(&PokerGame::communityChanged);
    setPot(0);
    setCurrentBet(50);
    m_street = PokerStreet::preflop;
    publish(&PokerGame::streetChanged);
    m_logs.clear();
    publish(&PokerGame::logsChanged);
    m_seatActions.clear();
    publish(&PokerGame::seatActionsChanged);

    m_totalContributions.assign(size_t(seats), 0);
    m_handStartingBalance = std::max<qint64>(balance, 0);
    m_currentHandID = QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();

    for (PokerPlayer &p : m_players) {
        if (p.id == 0)
            p.chips = m_handStartingBalance;
        else if (p.chips < 50)
            p.chips = 2500;
        PokerCard first = m_deck.back();
        m_deck.pop_back();
        PokerCard second = m_deck.back();
        m_deck.pop_back();
        p.cards = {std::move(first), std::move(second)};
        p.folded = false;
        p.bet = 0;
        publish(&PokerGame::playersChanged);
    }

    const int smallBlind = (m_dealer + 1) % seats;
    const int bigBlind = (m_dealer + 2) % seats;

    m_tipText = pokerTips[(m_handNo - 1) % 5];
    publish(&PokerGame::tipTextChanged);

    const QString hand = QString::number(m_handNo);
    appendLog(QStringLiteral("第 ") + hand + QStringLiteral(" 手 / Hand ") + hand,
              QStringLiteral("按钮位 / Button: ") + displayName(m_dealer));
    const qint64 small = postChips(smallBlind, 25);
    appendLog(displayName(smallBlind),
              QStringLiteral("小盲 ") + formatPoints(small) + QStringLiteral(" / Small blind"));
    const qint64 big = postChips(bigBlind, 50);
    appendLog(displayName(bigBlind), QStringLiteral("大盲 ") + formatPoints(big) + QStringLiteral(" / Big blind"));

    playSound(PokerSoundEffect::deal);
    clampRaiseAmount();

    pauseThen(PokerPauseKind::afterBlinds, 280, Step::beginBettingRound);
}

void PokerGame::beginBettingRound()
{
    m_hasActed.clear();
    m_safetyCounter = 0;
    setActor(nextActor(m_dealer).value_or(m_dealer));
    m_nextStep = Step::advanceBetting;
}

void PokerGame::advanceBetting()
{
    ++m_safetyCounter;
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
    if (p.folded || p.chips <= 0) {
        m_hasActed.insert(a);
        setActor(nextActor(a).value_or(a));
        m_nextStep = Step::advanceBetting;
        return;
    }
    if (a == 0) {
        setLocked(false);
        const qint64 owed = callAmount();
        if (owed == 0)
            setStatusText(QStringLiteral("轮到你行动 / Your turn"));
        else
            setStatusText(QStringLiteral("轮到你，需跟 ") + formatPoints(owed)
                          + QStringLiteral(" 分 / Your turn: call ") + formatPoints(owed));
        return; // waits for humanAction
    }
    setLocked(true);
    botAct(a);
    m_hasActed.insert(a);
    m_opponentSeat = a;
    pauseThen(PokerPauseKind::afterOpponent, 220, Step::afterOpponent);
}

void PokerGame::humanAction(ActionType action)
{
    if (!canAct() || m_actor != 0)
        return;
    setLocked(true);

    PokerPlayer &you = m_players[0];
    switch (action) {
    case ActionType::fold: {
        you.folded = true;
        publish(&PokerGame::playersChanged);
        const QString text = QStringLiteral("弃牌 / Fold");
        setSeatAction(0, text);
        appendLog(youName, text);
        playSound(PokerSoundEffect::fold);
        break;
    }
    case ActionType::call: {
        const qint64 owed = amountToCall(0);
        const qint64 moved = postChips(0, owed);
        const QString text = owed < 1 ? QStringLiteral("过牌 / Check")
                                      : QStringLiteral("跟注 ") + formatPoints(moved) + QStringLiteral(" / Call");
        setSeatAction(0, text);
        appendLog(youName, text);
        playSound(PokerSoundEffect::chip);
        break;
    }
    case ActionType::raise: {
        const double raw = std::isfinite(m_raiseAmount) ? std::trunc(m_raiseAmount) : 0.0;
        const qint64 r = qint64(std::clamp(raw, -1e15, 1e15));
        const qint64 target = std::min(std::max({m_currentBet + 50, r, qint64(50)}), maxRaiseTarget());
        postChips(0, std::max<qint64>(target - m_players[0].bet, 0));
        setCurrentBet(std::max(m_currentBet, m_players[0].bet));
        const QString text = QStringLiteral("加注至 ") + formatPoints(m_players[0].bet) + QStringLiteral(" / Raise");
        setSeatAction(0, text);
        appendLog(youName, text);
        playSound(PokerSoundEffect::chip);
        break;
    }
    }

    m_hasActed.insert(0);
    pauseThen(PokerPauseKind::afterUser, 260, Step::afterUser);
}

void PokerGame::advanceStreet()
{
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
    for (PokerPlayer &p : m_players)
        p.bet = 0;
    publish(&PokerGame::playersChanged);
    setCurrentBet(0);

    const auto take = [this] {
        if (m_deck.empty())
            return;
        m_community.push_back(m_deck.back());
        m_deck.pop_back();
    };
    if (m_street == PokerStreet::preflop) {
        m_street = PokerStreet::flop;
        publish(&PokerGame::streetChanged);
        for (int i = 0; i < 3; ++i) {
            take();
            publish(&PokerGame::communityChanged);
        }
    } else {
        m_street = m_street == PokerStreet::flop ? PokerStreet::turn : PokerStreet::river;
        publish(&PokerGame::streetChanged);
        take();
        publish(&PokerGame::communityChanged);
    }

    QStringList ids;
    for (const PokerCard &c : m_community)
        ids << c.id();
    appendLog(streetTitle(m_street), ids.join(QLatin1Char(' ')));

    playSound(PokerSoundEffect::deal);
    clampRaiseAmount();
    setStatusText(streetTitle(m_street) + QStringLiteral(" · 公共牌已发出 / Board updated"));

    pauseThen(PokerPauseKind::afterStreet, 360, Step::beginBettingRound);
}

// ---- computer opponents -----------------------------------------------------------

void PokerGame::botAct(int seat)
{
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
        m_players[size_t(seat)].folded = true;
        publish(&PokerGame::playersChanged);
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
    const qint64 amount = m_pot;
    m_players[size_t(seat)].chips += amount;
    publish(&PokerGame::playersChanged);

    const QString name = displayName(seat);
    PokerHandResult result;
    result.winnerName = name;
    result.isYou = seat == 0;
    result.handType = QStringLiteral("对手全部弃牌 / Everyone folded");
    result.potAmount = amount;
    result.reason = QStringLiteral("收下底池 / Pot awarded");
    result.winningPlayerIds = {seat};
    m_lastResult = result;
    publish(&PokerGame::lastResultChanged);

    appendLog(QStringLiteral("本手结束 / Hand over"), name + QStringLiteral(" 收下 ") + formatPoints(amount));
    setStatusText(name + QStringLiteral(" 收下底池 / Pot awarded"));
    playSound(PokerSoundEffect::win);
    finishHand();
}

void PokerGame::showdown()
{
    while (m_community.size() < 5 && !m_deck.empty()) {
        m_community.push_back(m_deck.back());
        m_deck.pop_back();
        publish(&PokerGame::communityChanged);
    }
    const qint64 total = m_pot;

    const PokerShowdown outcome = pokerShowdown(m_players, m_community, m_totalContributions, total);
    for (size_t i = 0; i < m_players.size(); ++i)
        m_players[i].chips += outcome.payouts[i];
    publish(&PokerGame::playersChanged);

    const QString joined = outcome.names;
    const QString handType = outcome.handType;
    m_lastResult = outcome.result;
    publish(&PokerGame::lastResultChanged);

    appendLog(QStringLiteral("摊牌 / Showdown"), joined + QStringLiteral(" · ") + handType);
    setStatusText(joined + QStringLiteral(" 赢得底池 / ") + joined + QStringLiteral(" wins"));
    playSound(PokerSoundEffect::win);
    finishHand();
}

// ---- settlement hooks -------------------------------------------------------------

void PokerGame::finishHand()
{
    setPot(0);
    setFinished(true);
    setLocked(true);
    setActor(-1);

    const qint64 chips = m_players[0].chips;
    m_pendingSettlement = PendingPokerSettlement{m_currentHandID, chips - m_handStartingBalance, chips};
    // Journaled before it is announced: whoever reacts to the pending hand finds it
    // in the journal.
    m_settlementJournal.record(*m_pendingSettlement, m_currentAccountID);
    publish(&PokerGame::pendingSettlementChanged);

    setSettlementMessage(QStringLiteral("正在同步积分 / Syncing points"));
    setSettlementError(std::nullopt);
}

void PokerGame::applySettlement(const PokerSettlementReceipt &receipt)
{
    if (!m_pendingSettlement || receipt.handId != m_pendingSettlement->id)
        return;
    m_settlementJournal.clear(m_currentAccountID, m_pendingSettlement->id);

    m_players[0].chips = receipt.pointsBalance;
    publish(&PokerGame::playersChanged);
    m_pendingSettlement.reset();
    publish(&PokerGame::pendingSettlementChanged);
    setLocked(false);
    setSettlementError(std::nullopt);

    const QString sign = receipt.appliedDelta >= 1 ? QStringLiteral("+") : QString();
    setSettlementMessage(QStringLiteral("已结算 ") + sign + formatPoints(receipt.appliedDelta)
                         + QStringLiteral(" 分 · 余额 ") + formatPoints(receipt.pointsBalance)
                         + QStringLiteral(" / Settled"));

    if (receipt.dailyRemaining == 0)
        setStatusText(QStringLiteral("今日赢分已达上限 / Daily win limit reached"));
    else if (receipt.pointsBalance == 0)
        setStatusText(noPointsText);
}

void PokerGame::settlementFailed(const QString &message)
{
    if (!m_pendingSettlement)
        return;
    setLocked(false);
    setSettlementError(message);
    setSettlementMessage(std::nullopt);
    setStatusText(QStringLiteral("结算未完成，请重试 / Settlement needs retry"));
}

void PokerGame::syncBalance(qint64 points)
{
    if (!m_finished || m_pendingSettlement)
        return;
    m_players[0].chips = std::max<qint64>(points, 0);
    publish(&PokerGame::playersChanged);
    if (points <= 0)
        setStatusText(noPointsText);
    else if (m_handNo == 0)
        setStatusText(QStringLiteral("准备发牌 / Ready to deal"));
}

void PokerGame::bindAccount(const QString &accountId)
{
    if (!m_finished)
        return;
    m_currentAccountID = accountId;
    const auto entries = m_settlementJournal.load();
    const auto it = entries.constFind(accountId);
    if (it == entries.cend())
        m_pendingSettlement.reset();
    else
        m_pendingSettlement = it.value();
    publish(&PokerGame::pendingSettlementChanged);
    if (it != entries.cend()) {
        setLocked(false);
        setSettlementMessage(QStringLiteral("正在恢复上次结算 / Restoring settlement"));
        setSettlementError(std::nullopt);
        setStatusText(QStringLiteral("发现待结算牌局，正在重试 / Retrying pending hand"));
    }
}
