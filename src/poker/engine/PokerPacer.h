#pragma once

// The pauses of the hand flow. The game hands each pause to a pacer, which calls
// the continuation later on the GUI thread: the production pacer uses real timers
// of the given length, a test pacer may resume at once (in the same call) so a
// whole hand plays in milliseconds with the same order of events.

#include <QList>

#include <functional>

enum class PokerPauseKind {
    afterBlinds, // 280 ms
    afterUser, // 260 ms
    afterOpponent, // 220 ms
    afterStreet, // 360 ms
    seatText, // 1.3 s until a seat's action text is taken down
};

class PokerPacer
{
public:
    virtual ~PokerPacer() = default;
    // Calls resume once, after about `milliseconds`, on the GUI thread. It may call
    // it before returning.
    virtual void schedule(PokerPauseKind kind, int milliseconds, std::function<void()> resume) = 0;
};

// Real single-shot timers.
class PokerTimerPacer final : public PokerPacer
{
public:
    void schedule(PokerPauseKind kind, int milliseconds, std::function<void()> resume) override;
};

// For tests: every step pause resumes at once; the seat-text expiries are kept
// until flushSeatTexts(). Each pause is recorded in order.
class PokerImmediatePacer final : public PokerPacer
{
public:
    void schedule(PokerPauseKind kind, int milliseconds, std::function<void()> resume) override;
    // Runs the oldest `count` pending seat-text expiries (all when negative).
    void flushSeatTexts(int count = -1);

    struct Pause
    {
        PokerPauseKind kind;
        int milliseconds;
    };
    QList<Pause> pauses;

private:
    QList<std::function<void()>> m_seatTexts;
};
