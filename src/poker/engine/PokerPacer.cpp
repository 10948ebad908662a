#include "poker/engine/PokerPacer.h"

#include <QTimer>

void PokerTimerPacer::schedule(PokerPauseKind, int milliseconds, std::function<void()> resume)
{
    // No context object: the continuation holds what it needs (the game) itself.
    QTimer::singleShot(milliseconds, Qt::PreciseTimer, [resume = std::move(resume)] { resume(); });
}

void PokerImmediatePacer::schedule(PokerPauseKind kind, int milliseconds, std::function<void()> resume)
{
    pauses.append(Pause{kind, milliseconds});
    if (kind == PokerPauseKind::seatText)
        m_seatTexts.append(std::move(resume));
    else
        resume();
}

void PokerImmediatePacer::flushSeatTexts()
{
    const auto pending = std::exchange(m_seatTexts, {});
    for (const auto &resume : pending)
        resume();
}
