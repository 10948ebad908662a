#pragma once

// The four short effects of the poker table. No sound files are shipped: each
// effect is synthesised once in memory as a 16-bit mono PCM WAV image and
// played through one audio output per effect on the default output device.
// Without an output device (or when an output cannot be made) the effect stays
// mute; nothing is shown or logged.

#include "poker/engine/PokerTypes.h"

#include <QByteArray>
#include <QHash>
#include <QObject>

#include <memory>

class PokerGame;

class PokerSoundPlayer final : public QObject
{
    Q_OBJECT
public:
    static constexpr int sampleRate = 44100;
    static constexpr double volume = 0.7;

    // The process-wide instance, created on first use (once, whichever thread
    // asks first) with all four outputs, and kept until the process ends. Its
    // outputs belong to the GUI thread: play from there only.
    static PokerSoundPlayer &shared();

    // The effects in their code order.
    static const QList<PokerSoundEffect> &allEffects();
    // 0.24 s for win, 0.12 s for the others.
    static double duration(PokerSoundEffect effect);
    static int frameCount(PokerSoundEffect effect);
    // The whole WAV image: a 44-byte header and one little-endian 16-bit sample per frame.
    static QByteArray makeWAV(PokerSoundEffect effect);
    // Appends the tag's four ASCII bytes.
    static void appendFourCC(QByteArray &data, const char (&tag)[5]);

    // Restarts the effect from its beginning (a play of the same effect still
    // sounding is cut off); an effect without an output does nothing.
    void play(PokerSoundEffect effect);
    // Whether the effect has an output (false without an audio device).
    bool hasPlayer(PokerSoundEffect effect) const;

    // Plays every effect the game asks for through the shared instance, which is
    // built only at the first request.
    static void attach(PokerGame &game);

    // True once shared() has built the instance.
    static bool isCreated();

    ~PokerSoundPlayer() override;

private:
    PokerSoundPlayer();

    struct Player;
    QHash<int, std::shared_ptr<Player>> m_players;
};
