// The synthesised poker sound effects: the WAV images and playing them where
// there may be no audio output at all.

#include "poker/PokerSoundPlayer.h"
#include "poker/engine/PokerGame.h"

#include "system/Settings.h"

#include "TestHome.h"

#include <QApplication>
#include <QTest>
#include <QtEndian>

namespace {

quint32 u32(const QByteArray &d, int offset)
{
    return qFromLittleEndian<quint32>(d.constData() + offset);
}

quint16 u16(const QByteArray &d, int offset)
{
    return qFromLittleEndian<quint16>(d.constData() + offset);
}

qint16 sample(const QByteArray &d, int frame)
{
    return qFromLittleEndian<qint16>(d.constData() + 44 + 2 * frame);
}

} // namespace

class TestPokerSound : public QObject
{
    Q_OBJECT
private slots:
    // Runs first: nothing in this process has asked for the player yet.
    void soundOffBuildsNoPlayer()
    {
        Settings::instance().setValue(PokerGame::soundSettingKey, false);
        auto game =
            PokerGame::create(PokerSettlementJournal(), std::make_shared<PokerImmediatePacer>(), PokerRandom(3));
        PokerSoundPlayer::attach(*game);
        QVERIFY(!game->soundOn());
        game->syncBalance(2500);
        game->startHand(2500, QStringLiteral("u1"));
        while (!game->finished() && game->canAct())
            game->humanAction(PokerActionType::fold);
        QVERIFY(!PokerSoundPlayer::isCreated());

        // Switching sounds on plays the chip and so builds the player.
        game->toggleSound();
        QVERIFY(PokerSoundPlayer::isCreated());
        Settings::instance().remove(PokerGame::soundSettingKey);
    }

    void header_data()
    {
        QTest::addColumn<PokerSoundEffect>("effect");
        QTest::addColumn<int>("frames");
        QTest::addColumn<int>("firstSample");
        QTest::newRow("deal") << PokerSoundEffect::deal << 5292 << 29490;
        QTest::newRow("win") << PokerSoundEffect::win << 10584 << 0;
        QTest::newRow("fold") << PokerSoundEffect::fold << 5292 << 29490;
        QTest::newRow("chip") << PokerSoundEffect::chip << 5292 << 29490;
    }

    void header()
    {
        QFETCH(PokerSoundEffect, effect);
        QFETCH(int, frames);
        QFETCH(int, firstSample);
        const QByteArray wav = PokerSoundPlayer::makeWAV(effect);
        QCOMPARE(wav.size(), 44 + 2 * frames);
        QCOMPARE(wav.mid(0, 4), QByteArray("RIFF"));
        QCOMPARE(u32(wav, 4), quint32(wav.size() - 8));
        QCOMPARE(wav.mid(8, 4), QByteArray("WAVE"));
        QCOMPARE(wav.mid(12, 4), QByteArray("fmt "));
        QCOMPARE(u32(wav, 16), 16u);
        QCOMPARE(u16(wav, 20), quint16(1));
        QCOMPARE(u16(wav, 22), quint16(1));
        QCOMPARE(u32(wav, 24), 44100u);
        QCOMPARE(u32(wav, 28), 88200u);
        QCOMPARE(u16(wav, 32), quint16(2));
        QCOMPARE(u16(wav, 34), quint16(16));
        QCOMPARE(wav.mid(36, 4), QByteArray("data"));
        QCOMPARE(u32(wav, 40), quint32(wav.size() - 44));
        QCOMPARE(int(sample(wav, 0)), firstSample);
        // The same image every time.
        QCOMPARE(PokerSoundPlayer::makeWAV(effect), wav);
    }

    void dealSizesAndShape()
    {
        const QByteArray deal = PokerSoundPlayer::makeWAV(PokerSoundEffect::deal);
        QCOMPARE(u32(deal, 4), 10620u);
        QCOMPARE(u32(deal, 40), 10584u);

        // Half a period of 220 Hz in: the triangle is at its low point, scaled by the envelope.
        const int frame = 100; // t = 100 / 44100
        const double t = frame / 44100.0;
        const double x = 220 * t;
        const double wave = 4 * std::abs((x - std::floor(x)) - 0.5) - 1;
        const double v = std::exp(-t / (0.4 * 0.12)) * 0.9 * wave;
        QCOMPARE(int(sample(deal, frame)), int(qint16(v * 32767)));

        // The envelope decays: the last frames are far quieter than the first.
        int peakEnd = 0;
        for (int i = 5292 - 300; i < 5292; ++i)
            peakEnd = std::max(peakEnd, std::abs(int(sample(deal, i))));
        QVERIFY(peakEnd < 32767 * 0.9 * 0.1);

        int total = 0;
        for (PokerSoundEffect e : PokerSoundPlayer::allEffects())
            total += PokerSoundPlayer::makeWAV(e).size();
        QCOMPARE(total, 53096);
    }

    void winIsASine()
    {
        const QByteArray win = PokerSoundPlayer::makeWAV(PokerSoundEffect::win);
        for (int frame : {1, 21, 500, 10583}) {
            const double t = frame / 44100.0;
            const double v = std::exp(-t / (0.4 * 0.24)) * 0.9 * std::sin(2 * 3.14159265358979323846 * 523.25 * t);
            QVERIFY2(std::abs(int(sample(win, frame)) - int(qint16(v * 32767))) <= 1,
                     qPrintable(QString::number(frame)));
        }
    }

    void playingNeverFails()
    {
        PokerSoundPlayer &player = PokerSoundPlayer::shared();
        QCOMPARE(&PokerSoundPlayer::shared(), &player);
        // With or without an output device: the same effect twice in a row, then all.
        player.play(PokerSoundEffect::chip);
        player.play(PokerSoundEffect::chip);
        for (PokerSoundEffect e : PokerSoundPlayer::allEffects())
            player.play(e);
        QTest::qWait(50);
        for (PokerSoundEffect e : PokerSoundPlayer::allEffects())
            player.play(e);
        // Either all four outputs exist or (no device) none does.
        int players = 0;
        for (PokerSoundEffect e : PokerSoundPlayer::allEffects())
            players += player.hasPlayer(e) ? 1 : 0;
        QVERIFY(players == 0 || players == 4);
    }
};

TAMBREL_TEST_MAIN(TestPokerSound, QApplication)
#include "tst_pokersound.moc"
