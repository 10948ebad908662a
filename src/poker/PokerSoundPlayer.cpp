/*
 * Synthesises each table effect as a short decaying tone, keeps only the raw 16-bit mono samples
 * of its WAV image and plays them through one audio sink per effect. shared() builds the single
 * instance lazily; the constructor gives up quietly when there is no default output or when that
 * output rejects the format, which leaves m_players without that effect so play() does nothing for
 * it. attach() routes a game's soundRequested signal to play(), which rewinds the effect's buffer
 * and restarts its sink.
 */
#include "poker/PokerSoundPlayer.h"

#include "poker/engine/PokerGame.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSink>
#include <QBuffer>
#include <QMediaDevices>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <numbers>

namespace {

// Set inside shared()'s one-time initialiser, so isCreated() can answer without building the
// instance.
std::atomic<bool> s_created{false};

// Writes the value least significant byte first, the byte order the WAV header needs.
void appendU32(QByteArray &data, quint32 v)
{
    for (int i = 0; i < 4; ++i)
        data.append(char((v >> (8 * i)) & 0xff));
}

void appendU16(QByteArray &data, quint16 v)
{
    data.append(char(v & 0xff));
    data.append(char((v >> 8) & 0xff));
}

// The pitch in hertz of each effect's tone; a value outside the four cases falls back to 220.
double frequency(PokerSoundEffect effect)
{
    switch (effect) {
    case PokerSoundEffect::deal: return 220;
    case PokerSoundEffect::win: return 523.25;
    case PokerSoundEffect::fold: return 140;
    case PokerSoundEffect::chip: return 330;
    }
    return 220;
}

} // namespace

struct PokerSoundPlayer::Player
{
    QByteArray pcm;
    QBuffer buffer;
    std::unique_ptr<QAudioSink> sink;
};

const QList<PokerSoundEffect> &PokerSoundPlayer::allEffects()
{
    static const QList<PokerSoundEffect> effects = {PokerSoundEffect::deal, PokerSoundEffect::win,
                                                    PokerSoundEffect::fold, PokerSoundEffect::chip};
    return effects;
}

double PokerSoundPlayer::duration(PokerSoundEffect effect)
{
    return effect == PokerSoundEffect::win ? 0.24 : 0.12;
}

int PokerSoundPlayer::frameCount(PokerSoundEffect effect)
{
    // Truncates duration × sampleRate, which is roughly 5292 frames for 0.12 s and 10584 for 0.24
    // s.
    return int(duration(effect) * sampleRate);
}

void PokerSoundPlayer::appendFourCC(QByteArray &data, const char (&tag)[5])
{
    data.append(tag, 4);
}

QByteArray PokerSoundPlayer::makeWAV(PokerSoundEffect effect)
{
    const double d = duration(effect);
    const int frames = frameCount(effect);
    const quint32 dataSize = quint32(frames) * 2;

    QByteArray data;
    data.reserve(44 + int(dataSize));
    appendFourCC(data, "RIFF");
    // The RIFF size counts every byte after this field: the 36 remaining header bytes plus
    // dataSize.
    appendU32(data, 36 + dataSize);
    appendFourCC(data, "WAVE");
    appendFourCC(data, "fmt ");
    // PCM format chunk: a 16-byte body, format 1 (PCM), one channel, the sample rate, a byte rate
    // of rate × 2, a 2-byte block and 16 bits per sample.
    appendU32(data, 16);
    appendU16(data, 1);
    appendU16(data, 1);
    appendU32(data, sampleRate);
    appendU32(data, sampleRate * 2);
    appendU16(data, 2);
    appendU16(data, 16);
    appendFourCC(data, "data");
    appendU32(data, dataSize);

    const double f = frequency(effect);
    for (int i = 0; i < frames; ++i) {
        const double t = double(i) / sampleRate;
        // The decay exp(-t / (0.4 d)) falls to about exp(-2.5) ≈ 0.08 by the effect's last frame.
        const double envelope = std::exp(-t / (0.4 * d));
        double wave;
        // Win is a sine wave. The others are a triangle wave where 4|r − 0.5| − 1 gives 1 at the
        // start of each cycle and −1 at its middle.
        if (effect == PokerSoundEffect::win) {
            wave = std::sin(2 * std::numbers::pi * f * t);
        } else {
            const double x = f * t;
            const double r = x - std::floor(x);
            wave = 4 * std::abs(r - 0.5) - 1;
        }
        const double v = (envelope * 0.9) * wave;
        // With a peak of 0.9 the top clamp is only a guard. Negative values stop at −1, so the
        // lowest sample is −32767.
        const qint16 sample = v >= 1 ? qint16(32767) : qint16(std::max(v, -1.0) * 32767);
        appendU16(data, quint16(sample));
    }
    return data;
}

PokerSoundPlayer &PokerSoundPlayer::shared()
{
    // Never destroyed: the audio outputs must not be torn down after the
    // application object is gone.
    static PokerSoundPlayer *instance = [] {
        auto *p = new PokerSoundPlayer;
        s_created = true;
        return p;
    }();
    return *instance;
}

bool PokerSoundPlayer::isCreated()
{
    return s_created;
}

PokerSoundPlayer::PokerSoundPlayer()
{
    const QAudioDevice device = QMediaDevices::defaultAudioOutput();
    if (device.isNull())
        return;
    QAudioFormat format;
    format.setSampleRate(sampleRate);
    format.setChannelCount(1);
    format.setSampleFormat(QAudioFormat::Int16);
    if (!device.isFormatSupported(format))
        return;
    for (PokerSoundEffect effect : allEffects()) {
        auto player = std::make_shared<Player>();
        // mid(44) drops the header: the sink takes raw samples in the format set above.
        player->pcm = makeWAV(effect).mid(44);
        player->buffer.setData(player->pcm);
        // A buffer that cannot be opened leaves that effect without a player, so it stays mute.
        if (!player->buffer.open(QIODevice::ReadOnly))
            continue;
        player->sink = std::make_unique<QAudioSink>(device, format);
        player->sink->setVolume(volume);
        // A buffer of the whole effect, so a play starts without refilling.
        player->sink->setBufferSize(int(player->pcm.size()));
        m_players.insert(int(effect), player);
    }
}

PokerSoundPlayer::~PokerSoundPlayer() = default;

bool PokerSoundPlayer::hasPlayer(PokerSoundEffect effect) const
{
    return m_players.contains(int(effect));
}

void PokerSoundPlayer::play(PokerSoundEffect effect)
{
    const auto it = m_players.constFind(int(effect));
    if (it == m_players.constEnd())
        return;
    Player &p = **it;
    // Stops a play still sounding, so the restart cuts it off instead of being ignored.
    if (p.sink->state() != QAudio::StoppedState)
        p.sink->stop();
    // Rewinds the buffer, because an earlier play left it at its end.
    p.buffer.seek(0);
    p.sink->start(&p.buffer);
}

void PokerSoundPlayer::attach(PokerGame &game)
{
    // With the game as context, the connection goes away when the game is destroyed. shared() is
    // first reached here, on the first request.
    QObject::connect(&game, &PokerGame::soundRequested, &game,
                     [](PokerSoundEffect effect) { PokerSoundPlayer::shared().play(effect); });
}
