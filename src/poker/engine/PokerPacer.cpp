/*
 * Implements both pacers. The timer pacer passes each continuation to a precise sleep of the given
 * length. The immediate pacer logs every pause in order, resumes step pauses inside schedule
 * itself and queues seat-text expiries until flushSeatTexts runs them, oldest first.
 */
#include "poker/engine/PokerPacer.h"

#include "system/PreciseSleep.h"

#include <algorithm>

void PokerTimerPacer::schedule(PokerPauseKind, int milliseconds, std::function<void()> resume)
{
    // No context object: the continuation holds what it needs (the game) itself.
    PreciseSleep::after(std::chrono::milliseconds(milliseconds), std::move(resume));
}

void PokerImmediatePacer::schedule(PokerPauseKind kind, int milliseconds, std::function<void()> resume)
{
    pauses.append(Pause{kind, milliseconds});
    if (kind == PokerPauseKind::seatText)
        m_seatTexts.append(std::move(resume));
    else
        resume();
}

void PokerImmediatePacer::flushSeatTexts(int count)
{
    const qsizetype n = count < 0 ? m_seatTexts.size() : std::min<qsizetype>(count, m_seatTexts.size());
    // The due expiries are copied out and removed before any runs, so an expiry that schedules
    // another seat text appends to the queue and waits for a later flush.
    const QList<std::function<void()>> due = m_seatTexts.mid(0, n);
    m_seatTexts.remove(0, n);
    for (const auto &resume : due)
        resume();
}
