// The poker table, card, action bar, side panel and result overlay, driven by
// clicks and keys against a real game and rendered to images.

#include "poker/engine/PokerGame.h"
#include "poker/views/PokerActionBar.h"
#include "poker/views/PokerCardView.h"
#include "poker/views/PokerPalette.h"
#include "poker/views/PokerResultOverlay.h"
#include "poker/views/PokerSidePanel.h"
#include "poker/views/PokerTableView.h"
#include "poker/views/PokerWidgets.h"

#include "system/Settings.h"

#include "TestHome.h"
#include "WidgetTests.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QDir>
#include <QEasingCurve>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QLayout>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QTest>
#include <QVBoxLayout>

#include <cmath>
#include <optional>

namespace {

// Couples a game with the pacer it was created with, so both live as long as the test's table; the
// seed goes to PokerRandom, and the tests choose seeds to reach the game states they need.
struct Table
{
    // Shared with the game, which receives the same pointer at creation.
    std::shared_ptr<PokerImmediatePacer> pacer = std::make_shared<PokerImmediatePacer>();
    std::shared_ptr<PokerGame> game;
    // Each table starts from an empty settlement journal, so no settled or pending hand carries
    // into the game.
    explicit Table(std::uint64_t seed) : game(PokerGame::create(PokerSettlementJournal(), pacer, PokerRandom(seed))) {}
};

// A table whose first hand stops at the user's turn.
std::unique_ptr<Table> tableAtUsersTurn(qint64 balance = 2500)
{
    // Tries seeds 1 to 199 in turn, each on a fresh table, and keeps the first deal that leaves
    // the user able to act; seeds where opponents end the hand or the user cannot act are dropped.
    for (std::uint64_t seed = 1; seed < 200; ++seed) {
        auto t = std::make_unique<Table>(seed);
        // The same balance is synced first and then passed to startHand, so the user's stack and
        // the hand's buy-in agree.
        t->game->syncBalance(balance);
        t->game->startHand(balance, QStringLiteral("u1"));
        // canAct right after startHand means the first hand paused on the user's turn rather than
        // running to its end.
        if (t->game->canAct())
            return t;
    }
    // No seed in range reached the user's turn; every caller guards this with QVERIFY(t).
    return nullptr;
}

// The images go to a poker-views folder beside the test binary; mkpath also succeeds when the
// folder already exists, so calling this before each save is harmless.
QString outputDir()
{
    const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/poker-views");
    QDir().mkpath(dir);
    return dir;
}

// The result of QImage::save is ignored: a failed write leaves no image but never fails a test.
void save(const QImage &image, const QString &name)
{
    image.save(outputDir() + QLatin1Char('/') + name + QStringLiteral(".png"));
}

// What the table's views are drawn over in the page.
const QColor pageGround = QColor::fromRgbF(0.04f, 0.05f, 0.06f);

// Short form of PokerCard::make; values run up to 14, which the tests use for an ace.
PokerCard card(PokerSuit suit, int value)
{
    return PokerCard::make(suit, value);
}

} // namespace

// Each slot is a Qt Test case; init runs before every one of them, and initTestCase runs once
// before all.
class TestPokerViews : public QObject
{
    Q_OBJECT
private slots:
    // Runs once before every other slot: numbers format in US English, so 2500 reads as "2,500" in
    // the expected texts, and the game's sound setting is switched off.
    void initTestCase()
    {
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        Settings::instance().setValue(PokerGame::soundSettingKey, false);
    }

    // Clears the stored settlement journal before each test, so a hand settled or left pending by
    // one test cannot change the next test's overlay or balance.
    void init() { Settings::instance().remove(PokerSettlementJournal::key); }

    // --- card ---

    void cardLooks()
    {
        using Look = PokerCardView::Look;
        // The second argument of look is the face-down flag: a card shows its face only when face
        // up, and without a card face-down still gives the back while face-up gives the empty
        // slot.
        const auto ace = card(PokerSuit::heart, 14);
        QCOMPARE(PokerCardView::look(ace, false), Look::face);
        QCOMPARE(PokerCardView::look(ace, true), Look::back);
        QCOMPARE(PokerCardView::look(std::nullopt, true), Look::back);
        QCOMPARE(PokerCardView::look(std::nullopt, false), Look::emptySlot);
        // The radius grows as 12 % of the width, so a 58-wide card gets 6.96.
        QCOMPARE(PokerCardView::cornerRadius(58), 58 * 0.12);
        // At width 100 the 12 % rule would give 12, but the radius stops at 8.
        QCOMPARE(PokerCardView::cornerRadius(100), 8.0);
        // Hearts and diamonds share one red; spades get the near-black below.
        QCOMPARE(PokerCardView::suitColor(PokerSuit::heart), PokerCardView::suitColor(PokerSuit::diamond));
        QCOMPARE(PokerCardView::suitColor(PokerSuit::spade), QColor::fromRgbF(0.08f, 0.09f, 0.11f));
        QCOMPARE(PokerCardView::suitColor(PokerSuit::heart), QColor::fromRgbF(0.82f, 0.12f, 0.18f));
    }

    // Draws five 58 × 82 cards in 70-pixel columns (x = 6, 76, 146, 216, 286), then samples pixels
    // per column: face up, face up highlighted, face down highlighted, empty slot, and no card
    // face down.
    void cardRendering()
    {
        // The same colour as pageGround, so the empty-slot check compares against the exact sheet
        // fill.
        const QColor background = QColor::fromRgbF(0.04f, 0.05f, 0.06f);
        // Wide enough for five columns of 70 pixels each, and 100 high for the 82-high cards
        // placed at y = 9.
        QImage sheet(5 * 70, 100, QImage::Format_ARGB32_Premultiplied);
        sheet.fill(background);
        QPainter p(&sheet);
        // paint takes the rectangle, the card, the face-down flag, then the highlight flag.
        PokerCardView::paint(p, QRectF(6, 9, 58, 82), card(PokerSuit::heart, 10), false, false);
        PokerCardView::paint(p, QRectF(76, 9, 58, 82), card(PokerSuit::spade, 14), false, true);
        PokerCardView::paint(p, QRectF(146, 9, 58, 82), card(PokerSuit::club, 12), true, true);
        PokerCardView::paint(p, QRectF(216, 9, 58, 82), std::nullopt, false, false);
        PokerCardView::paint(p, QRectF(286, 9, 58, 82), std::nullopt, true, false);
        // The painter must end before the image is saved and sampled, so every stroke is in the
        // pixels.
        p.end();
        save(sheet, QStringLiteral("cards"));

        // Face: near white paper; the red suit in the centre.
        QVERIFY(near(sheet.pixelColor(6 + 29, 9 + 20), QColor::fromRgbF(0.98f, 0.98f, 0.98f), 6));
        // Searches an 18 × 22 area around the centre for any pixel within 40 of the heart red,
        // since the suit shape does not cover every pixel there.
        bool red = false;
        for (int x = 6 + 20; x < 6 + 38 && !red; ++x)
            for (int y = 9 + 30; y < 9 + 52 && !red; ++y)
                red = near(sheet.pixelColor(x, y), PokerCardView::suitColor(PokerSuit::heart), 40);
        QVERIFY(red);
        // Highlighted face: gold outline at its (scaled) edge.
        bool gold = false;
        // Searches rows 5 to 11, partly above the card's top at y = 9: the highlight scales the
        // card, and at 1.05 an 82-high card grows by 2.05 pixels on each side, moving its edge to
        // about y = 7.
        for (int x = 76 + 10; x < 76 + 48 && !gold; ++x)
            for (int y = 5; y < 12 && !gold; ++y)
                gold = near(sheet.pixelColor(x, y), pokerGold(), 40);
        QVERIFY(gold);
        // A face-down card: dark blue, no paper.
        const QColor back = sheet.pixelColor(146 + 12, 9 + 70);
        // The sample sits low on the card, away from the highlight outline, so it reads the back
        // itself: bluer than red and darker than paper.
        QVERIFY(back.blue() > back.red() && back.lightness() < 90);
        // The empty place: barely lighter than the background, no paper.
        const QColor slot = sheet.pixelColor(216 + 29, 9 + 41);
        // A tolerance of 12 lets the slot be slightly lighter than the background while ruling out
        // paper white.
        QVERIFY(near(slot, background, 12));
        // No card but face down: the back.
        const QColor back2 = sheet.pixelColor(286 + 12, 9 + 70);
        // Without a card, face-down still paints the back, so the same bluish test applies.
        QVERIFY(back2.blue() > back2.red());
    }

    // The highlight scale is animated, not set: the test reads it straight after the change and
    // again after polling.
    void cardHighlightSprings()
    {
        // Constructor arguments are the card, face-down flag, size and highlight flag;
        // unhighlighted starts at scale 1.
        PokerCardView view(card(PokerSuit::diamond, 10), false, QSizeF(58, 82), false);
        QCOMPARE(view.currentScale(), 1.0);
        view.setValues(card(PokerSuit::diamond, 10), false, true);
        // The new target does not jump the scale; the animation starts from the current value.
        QCOMPARE(view.currentScale(), 1.0); // it starts where it was
        // QTRY_COMPARE polls, processing events, until the animation reaches 1.05 or the default
        // timeout ends.
        QTRY_COMPARE(view.currentScale(), 1.05);
        view.setValues(card(PokerSuit::diamond, 10), false, false);
        QTRY_COMPARE(view.currentScale(), 1.0);
        // The spring settles at its target and passes it on the way (damping below 1).
        const QEasingCurve spring = PokerCardView::springCurve();
        // Whatever path the curve takes, at full progress it ends exactly on its target.
        QCOMPARE(spring.valueForProgress(1.0), 1.0);
        double peak = 0;
        // Samples 101 points from 0 to 1; a peak above 1 shows the curve overshoots before
        // settling.
        for (int i = 0; i <= 100; ++i)
            peak = std::max(peak, spring.valueForProgress(i / 100.0));
        QVERIFY(peak > 1.0);
    }

    // Plays real hands until one ends at a showdown with named winning cards, then checks the
    // table view scales those cards up.
    void winningCardsSpringOnTheTable()
    {
        // A hand called down to a showdown, so there are winning cards.
        for (std::uint64_t seed = 1; seed < 200; ++seed) {
            Table t(seed);
            t.game->syncBalance(2500);
            // The view is built before the hand starts, so it must follow the game's changes as
            // they happen.
            PokerTableView view(t.game);
            t.game->startHand(2500, QStringLiteral("u1"));
            // Checking or calling every turn keeps the user in the hand, so it can reach a
            // showdown.
            while (!t.game->finished() && t.game->canAct())
                t.game->humanAction(PokerActionType::call);
            // A hand with no winning cards, such as one ended by folds, gives nothing to check;
            // the next seed is tried.
            if (!t.game->lastResult() || t.game->lastResult()->winningCardIds.isEmpty())
                continue;
            const QString id = *t.game->lastResult()->winningCardIds.cbegin();
            // The winning cards spring to their scale, so the final values are read only once the
            // view reports no animation.
            QTRY_VERIFY(!view.isAnimating());
            QCOMPARE(view.cardScale(id), 1.05);
            // An id that is no card on the table gets the plain scale 1.
            QCOMPARE(view.cardScale(QStringLiteral("none")), 1.0);
            save(render(view, QSize(640, 386), pageGround), QStringLiteral("table-showdown"));
            return;
        }
        // Only reached if every seed from 1 to 199 failed to produce a showdown with winning
        // cards.
        QFAIL("no showdown in 200 deals");
    }

    // --- table ---

    void seatsBeforeTheFirstHand()
    {
        // Seed 1 before any hand: checks the seat descriptions built straight from the game.
        Table t(1);
        const PokerGame &g = *t.game;
        // makeSeat takes the user flag then the compact flag; player 3 holds the button before the
        // first hand, and compact seats get the small cards.
        const PokerPlayerSeat right = PokerTableView::makeSeat(g, g.players()[3], false, true);
        QVERIFY(right.isDealer);
        QVERIFY(!right.isTurn);
        // Compact opponents draw 36 × 51 cards, against the user's 54 × 76.
        QCOMPARE(right.cardSize(), QSizeF(36, 51));
        // No balance was synced, so this is the stack the game starts players with, grouped by the
        // US locale.
        QCOMPARE(right.stackText(), QStringLiteral("2,500 PTS"));
        const PokerPlayerSeat you = PokerTableView::makeSeat(g, g.players()[0], true, false);
        QCOMPARE(you.nameText(), QStringLiteral("你 / You"));
        QCOMPARE(you.cardSize(), QSizeF(54, 76));
        QVERIFY(you.betText().isEmpty());
        // Seat centres are fractions of the table height: order 1 at 0.12 × 386 = 46.32, order 3
        // (the user) at 0.84 × 386 = 324.24.
        QCOMPARE(PokerTableView::seatCentre(1, QSizeF(600, 386)).y(), 0.12 * 386);
        QCOMPARE(PokerTableView::seatCentre(3, QSizeF(600, 386)).y(), 0.84 * 386);

        // Renders the idle table only for the saved image; nothing is asserted on it.
        PokerTableView view(t.game);
        save(render(view, QSize(640, 386), pageGround), QStringLiteral("table-ready"));
    }

    void seatsDuringAndAfterAHand()
    {
        // A hand paused on the user's turn: checks the turn look, then folds and checks how the
        // winner look takes over.
        auto t = tableAtUsersTurn();
        QVERIFY(t);
        PokerGame &g = *t->game;
        PokerTableView view(t->game);
        const PokerPlayerSeat you = PokerTableView::makeSeat(g, g.players()[0], true, false);
        // On the user's turn the seat is marked to act and shows its own cards.
        QVERIFY(you.isTurn);
        QVERIFY(you.revealCards);
        // The turn look: scale 1.03 and a 2-pixel gold outline.
        QCOMPARE(you.scale(), 1.03);
        QCOMPARE(you.outlineWidth(), 2.0);
        QCOMPARE(you.outlineColor(), pokerGold());
        // Opponents' cards stay hidden while the hand runs.
        for (int seat = 1; seat < 4; ++seat)
            QVERIFY(!PokerTableView::makeSeat(g, g.players()[size_t(seat)], false, true).revealCards);
        // The blinds' bet lines right after the deal (unless a blind folded since).
        const PokerPlayer &bigBlind = g.players()[2];
        // Only checked when the big blind still stands with its opening bet of 50; an opponent may
        // have folded or raised before the user's turn.
        if (!bigBlind.folded && bigBlind.bet == 50)
            QCOMPARE(PokerTableView::makeSeat(g, bigBlind, false, true).betText(), QStringLiteral("本轮 50 / Bet"));
        save(render(view, QSize(640, 386), pageGround), QStringLiteral("table-your-turn"));
        // The user's seat (drawn last) shows the turn look at once: the view was made on the turn.
        QVERIFY(!view.isAnimating());
        // Look index 3 is the user's seat, the last in drawing order.
        QCOMPARE(view.currentLook(3).scale, 1.03);

        // The test expects a fold at this point to end the hand at once.
        g.humanAction(PokerActionType::fold);
        QVERIFY(g.finished());
        // The turn moved away and a winner was named: both ease over 0.22 s to the new look.
        QVERIFY(view.isAnimating());
        QTRY_VERIFY(!view.isAnimating());
        QCOMPARE(view.currentLook(3).scale, 1.0);
        // Look indices 0 to 2 are players 1 to 3; once settled each view look must match the scale
        // and reveal its seat description gives.
        for (int order = 0; order < 3; ++order) {
            const PokerPlayerSeat s = PokerTableView::makeSeat(g, g.players()[size_t(order + 1)], false, true);
            QCOMPARE(view.currentLook(order).scale, s.scale());
            QCOMPARE(view.currentLook(order).reveal, s.revealCards ? 1.0 : 0.0);
        }
        // The user's seat after folding: dimmed to 0.38 opacity, cards hidden, no bet line, the
        // name unchanged.
        const PokerPlayerSeat folded = PokerTableView::makeSeat(g, g.players()[0], true, false);
        QVERIFY(!folded.revealCards);
        QCOMPARE(folded.opacity(), 0.38);
        QVERIFY(folded.betText().isEmpty());
        QCOMPARE(folded.nameText(), QStringLiteral("你 / You"));
        QVERIFY(g.lastResult());
        // Each opponent is checked against the result: a player's id equals its index in players()
        // here.
        for (int seat = 1; seat < 4; ++seat) {
            const PokerPlayer &p = g.players()[size_t(seat)];
            const PokerPlayerSeat s = PokerTableView::makeSeat(g, p, false, true);
            QCOMPARE(s.isWinner, g.lastResult()->winningPlayerIds.contains(seat));
            // Cards are revealed only for winners who did not fold; a winner by everyone else's
            // fold keeps them hidden.
            QCOMPARE(s.revealCards, s.isWinner && !p.folded);
            if (s.isWinner) {
                // The winner look: a 2.5-pixel outline and scale 1.06, larger than the turn look.
                QCOMPARE(s.outlineWidth(), 2.5);
                QCOMPARE(s.scale(), 1.06);
                QVERIFY(s.betText().isEmpty() || !p.folded);
            }
            // A bet line shows exactly when the player has at least 1 in front and has not folded.
            QVERIFY(!s.betText().isEmpty() == (p.bet >= 1 && !p.folded));
        }
        save(render(view, QSize(640, 386), pageGround), QStringLiteral("table-after-hand"));
    }

    // The table at the widths the play column gets in a dashboard window of
    // 1180 × 820, 1280 × 720 and 1024 × 600: every seat, whatever it shows,
    // lies whole inside the table, and its text lines inside its nameplate.
    void seatsLieInsideTheTable_data()
    {
        // Each row gives a table width (the table is 386 high in every row) and what every seat
        // shows: the button, the turn, the win and a bet.
        QTest::addColumn<double>("width");
        QTest::addColumn<bool>("dealer");
        QTest::addColumn<bool>("turn");
        QTest::addColumn<bool>("winner");
        QTest::addColumn<qint64>("bet");
        // 860, 960 and 704 are the play-column widths in the three window sizes named above.
        for (const double width : {860.0, 960.0, 704.0}) {
            const QByteArray w = QByteArray::number(width);
            QTest::newRow(w + " waiting") << width << false << false << false << qint64(0);
            QTest::newRow(w + " blind on turn") << width << false << true << false << qint64(50);
            // The largest case: button, winner look and a five-digit bet line together.
            QTest::newRow(w + " dealer winning a bet") << width << true << false << true << qint64(12500);
        }
    }

    // Builds four seats by hand from the row's flags, places each where the view would and checks
    // its drawn parts against the table and its nameplate.
    void seatsLieInsideTheTable()
    {
        QFETCH(double, width);
        QFETCH(bool, dealer);
        QFETCH(bool, turn);
        QFETCH(bool, winner);
        QFETCH(qint64, bet);
        // Every row uses a table 386 high; only the width varies.
        const QSizeF size(width, 386);
        const QRectF table(QPointF(0, 0), size);
        for (int order = 0; order < 4; ++order) {
            PokerPlayerSeat seat;
            // Order 3 is the user's seat with id 0; orders 0 to 2 hold ids 1 to 3.
            seat.player.id = order == 3 ? 0 : order + 1;
            seat.player.name = QStringLiteral("Opponent %1").arg(order + 1);
            seat.player.chips = 2450;
            seat.player.bet = bet;
            seat.player.cards = {card(PokerSuit::heart, 10), card(PokerSuit::spade, 14)};
            // Only the user's seat is full size; the three opponents are compact.
            seat.compact = order != 3;
            // The user always shows cards; opponents show them only in the winner rows.
            seat.revealCards = order == 3 || winner;
            seat.isDealer = dealer;
            seat.isTurn = turn;
            seat.isWinner = winner;
            // placedSeatCentre gets the seat's size and scale, so it can keep a grown seat inside
            // the table.
            const QPointF centre = PokerTableView::placedSeatCentre(order, size, seat.size(), seat.scale());
            // The geometry is scaled by the seat's own look, so the checks test the rectangles as
            // drawn, not at rest.
            const PokerSeatGeometry g = seat.geometry(centre).scaled(seat.scale());
            for (const QRectF &frame : g.cards)
                QVERIFY2(
                    table.contains(frame),
                    qPrintable(
                        QStringLiteral("seat %1: card at y %2 to %3").arg(order).arg(frame.top()).arg(frame.bottom())));
            // The plate is drawn as a capsule, so each text line must lie within that rounded
            // shape rather than only its bounding rectangle.
            const QPainterPath plate = PokerPaint::capsule(g.plate);
            QVERIFY2(plate.contains(g.name), qPrintable(QStringLiteral("seat %1: name line").arg(order)));
            QVERIFY2(plate.contains(g.stack), qPrintable(QStringLiteral("seat %1: stack line").arg(order)));
            // A seat with no bet has a null bet rectangle; any bet gives it a place.
            QCOMPARE(g.bet.isNull(), bet == 0);
            if (bet > 0)
                QVERIFY2(plate.contains(g.bet), qPrintable(QStringLiteral("seat %1: bet line").arg(order)));
            // The whole box, not just the cards, must stay within the table.
            QVERIFY(table.contains(g.box));
        }
    }

    // The parts of the table never overlap. At every size from the smallest
    // window's to a large one, whatever the seats show (a bet line, the turn,
    // the win, the button, a fold, an action bubble, alone and together) and
    // with one or two status lines: no seat or bubble reaches another or the
    // centre column, the column's parts keep apart, and each nameplate line
    // lies inside its capsule, clear of the outline. The board keeps one size
    // through all of it, its full size from the default window's table
    // (858 × 386) up. The rectangles are the view's own, those it paints.
    void tablePartsNeverOverlap_data()
    {
        // Each row is one table size; fullBoard says whether the board must show its full 58 × 82
        // places.
        QTest::addColumn<QSizeF>("size");
        QTest::addColumn<bool>("fullBoard");
        // From the smallest window's table up to very wide and tall ones, including 858 × 386
        // right at the full-board threshold.
        for (const QSizeF size : {QSizeF(640, 386), QSizeF(704, 386), QSizeF(720, 386), QSizeF(858, 386),
                                  QSizeF(860, 386), QSizeF(960, 386), QSizeF(1000, 480), QSizeF(1600, 386),
                                  QSizeF(2240, 386), QSizeF(860, 520), QSizeF(2240, 900)})
            QTest::addRow("%gx%g", size.width(), size.height())
                << size << (size.width() >= 858 && size.height() >= 386);
    }

    // For one table size, tries all 64 combinations of six seat flags with each of two status
    // texts, collects every overlap or escape found, and fails once at the end.
    void tablePartsNeverOverlap()
    {
        QFETCH(QSizeF, size);
        QFETCH(bool, fullBoard);
        const QRectF table(QPointF(0, 0), size);
        // A one-line status and a long one that needs two lines.
        const QStringList statuses{
            QStringLiteral("轮到你行动 / Your turn"),
            QStringLiteral("轮到你，需跟 12,500 分 / Your turn, 12,500 to call · 翻牌 · 公共牌已发出 / Board updated")};
        // Faults are collected instead of failing at the first, so one run reports every bad
        // combination.
        QStringList faults;
        // Declared outside all loops: the first board place seen fixes the size every later state
        // and status must match.
        std::optional<QSizeF> boardSize;
        // Bit 0 bet, bit 1 turn, bit 2 winner, bit 3 button, bit 4 bubble, bit 5 fold; all four
        // seats share the same flags in each state.
        for (int state = 0; state < 64; ++state) {
            const bool bet = state & 1, turn = state & 2, winner = state & 4, dealer = state & 8, bubble = state & 16,
                       folded = state & 32;
            for (const QString &status : statuses) {
                std::vector<PokerPlayerSeat> seats;
                for (int order = 0; order < 4; ++order) {
                    PokerPlayerSeat seat;
                    seat.player.id = order == 3 ? 0 : order + 1;
                    seat.player.name = QStringLiteral("Opponent %1").arg(order + 1);
                    seat.player.chips = 12450;
                    // A 12,500 bet gives the widest bet line the tests use.
                    seat.player.bet = bet ? 12500 : 0;
                    seat.player.folded = folded;
                    seat.player.cards = {card(PokerSuit::heart, 10), card(PokerSuit::spade, 14)};
                    seat.compact = order != 3;
                    // Folded seats never show cards, even in the winner states.
                    seat.revealCards = (order == 3 || winner) && !folded;
                    seat.isDealer = dealer;
                    seat.isTurn = turn;
                    seat.isWinner = winner;
                    if (bubble)
                        seat.actionText = QStringLiteral("加注至 12,500 / Raise");
                    seats.push_back(seat);
                }
                // The layout comes straight from the seat descriptions, a pot text and the status,
                // without a game or a view.
                const PokerTableLayout l = PokerTableLayout::of(seats, PokerTableLayout::potText(125000), status, size);
                // Prefixes every fault with the flags and the status length, so a reported fault
                // names its state.
                const QString where =
                    QStringLiteral("bet %1 turn %2 winner %3 dealer %4 bubble %5 folded %6 status %7: ")
                        .arg(bet)
                        .arg(turn)
                        .arg(winner)
                        .arg(dealer)
                        .arg(bubble)
                        .arg(folded)
                        .arg(status.size());
                // Records an overlap only when the intersection has area; rectangles that merely
                // touch along an edge give an empty intersection and pass.
                const auto apart = [&](const QRectF &a, const QRectF &b, const QString &what) {
                    const QRectF both = a.intersected(b);
                    if (!both.isEmpty())
                        faults << where + what
                                + QStringLiteral(" overlap by %1 × %2").arg(both.width()).arg(both.height());
                };
                // Every board place must have the same size, in this state and in every earlier
                // one.
                for (const QRectF &place : l.board) {
                    if (!boardSize)
                        boardSize = place.size();
                    if (place.size() != *boardSize)
                        faults << where
                                + QStringLiteral("a board place is %1 × %2, not %3 × %4")
                                      .arg(place.width())
                                      .arg(place.height())
                                      .arg(boardSize->width())
                                      .arg(boardSize->height());
                }
                // At full-board sizes the places must be exactly 58 × 82; smaller tables may
                // shrink them, but uniformly.
                if (fullBoard && l.board.front().size() != QSizeF(58, 82))
                    faults << where
                            + QStringLiteral("the board places are %1 × %2")
                                  .arg(l.board.front().width())
                                  .arg(l.board.front().height());
                // The board as one rectangle, from the first place to the last.
                const QRectF board = l.board.front().united(l.board.back());
                // The centre column: pot title, pot figure, board and status, top to bottom.
                const std::pair<QRectF, QString> column[] = {{l.potTitle, QStringLiteral("pot title")},
                                                             {l.pot, QStringLiteral("pot")},
                                                             {board, QStringLiteral("board")},
                                                             {l.status, QStringLiteral("status")}};
                // Each column part must lie in the table, and each pair is tested once (j runs
                // after i).
                for (size_t i = 0; i < std::size(column); ++i) {
                    if (!table.contains(column[i].first))
                        faults << where + column[i].second + QStringLiteral(" leaves the table");
                    for (size_t j = i + 1; j < std::size(column); ++j)
                        apart(column[i].first, column[j].first,
                              column[i].second + QStringLiteral(" and ") + column[j].second);
                }
                // The layout always gives four seat geometries and four bubble rectangles, even
                // when no seat shows a bubble.
                QCOMPARE(l.seatGeometry.size(), size_t(4));
                QCOMPARE(l.bubbles.size(), size_t(4));
                for (size_t order = 0; order < 4; ++order) {
                    const PokerSeatGeometry &g = l.seatGeometry[order];
                    const QString seat = QStringLiteral("seat %1").arg(order);
                    if (!table.contains(g.box))
                        faults << where + seat + QStringLiteral(" leaves the table");
                    // A seat's bubble rectangle is empty exactly when no action text is set.
                    QCOMPARE(l.bubbles[order].isEmpty(), !bubble);
                    if (bubble && !table.contains(l.bubbles[order]))
                        faults << where + seat + QStringLiteral("'s bubble leaves the table");
                    // No seat box or bubble may touch any part of the centre column.
                    for (const auto &[rect, name] : column) {
                        apart(g.box, rect, seat + QStringLiteral(" and ") + name);
                        apart(l.bubbles[order], rect, seat + QStringLiteral("'s bubble and ") + name);
                    }
                    // Each unordered pair of seats is tested once, with both bubble-to-box
                    // directions and bubble against bubble.
                    for (size_t other = order + 1; other < 4; ++other) {
                        const QString pair = QStringLiteral("seat %1").arg(other);
                        apart(g.box, l.seatGeometry[other].box, seat + QStringLiteral(" and ") + pair);
                        apart(l.bubbles[order], l.seatGeometry[other].box,
                              seat + QStringLiteral("'s bubble and ") + pair);
                        apart(l.bubbles[other], g.box, pair + QStringLiteral("'s bubble and ") + seat);
                        apart(l.bubbles[order], l.bubbles[other],
                              seat + QStringLiteral("'s bubble and ") + pair + QStringLiteral("'s"));
                    }
                    // Inside the outline's inner edge, with a pixel to spare.
                    const double scale = seats[order].scale();
                    // Half the outline width plus one pixel, scaled like the seat: a winner's 2.5
                    // outline at scale 1.06 gives (1.25 + 1) × 1.06 = 2.385.
                    const double inset = (seats[order].outlineWidth() / 2 + 1) * scale;
                    const QPainterPath inner = PokerPaint::capsule(g.plate.adjusted(inset, inset, -inset, -inset));
                    // A null line, such as the bet line of a seat with no bet, is skipped.
                    for (const auto &[line, name] :
                         {std::pair{g.name, "name"}, std::pair{g.stack, "stack"}, std::pair{g.bet, "bet"}})
                        if (!line.isNull() && !inner.contains(line))
                            faults << where + seat + QStringLiteral(" %1 line on the outline").arg(QLatin1String(name));
                }
            }
        }
        // Every fault is printed before the single verdict, which only carries their count.
        for (const QString &fault : faults)
            qWarning().noquote() << fault;
        QVERIFY2(faults.isEmpty(), qPrintable(QStringLiteral("%1 faults").arg(faults.size())));
    }

    // A table too small for its parts, down to none at all, still lays them
    // out: a board of one size whatever the seats show.
    void tableWithoutRoom()
    {
        // From no size at all to sizes far too small in one or both directions; only the board and
        // bubble count are checked here.
        for (const QSizeF size : {QSizeF(0, 0), QSizeF(40, 20), QSizeF(300, 120), QSizeF(120, 900)}) {
            // Reset for each size: the board may differ between sizes but not between the two seat
            // states of one size.
            std::optional<QSizeF> boardSize;
            // The plain seats first, then grown ones with the winner look, a bet line and an
            // action bubble.
            for (const bool grown : {false, true}) {
                std::vector<PokerPlayerSeat> seats(4);
                for (size_t order = 0; order < 4; ++order) {
                    seats[order].player.id = order == 3 ? 0 : int(order) + 1;
                    seats[order].compact = order != 3;
                    seats[order].isWinner = grown;
                    seats[order].player.bet = grown ? 50 : 0;
                    if (grown)
                        seats[order].actionText = QStringLiteral("弃牌 / Fold");
                }
                const PokerTableLayout l = PokerTableLayout::of(seats, PokerTableLayout::potText(0),
                                                                QStringLiteral("轮到你行动 / Your turn"), size);
                QCOMPARE(l.bubbles.size(), size_t(4));
                const QSizeF place = l.board.front().size();
                // Even a 0 × 0 table must give a board place of finite, positive width.
                QVERIFY(std::isfinite(place.width()) && place.width() > 0);
                // On the first pass value_or compares the place with itself; on the second it must
                // equal the first pass's size.
                QCOMPARE(place, boardSize.value_or(place));
                boardSize = place;
            }
        }
    }

    // A real hand at the user's turn and at its end, drawn at the three widths:
    // no seat's cards leave the table.
    void tableDrawnWhole()
    {
        // A real hand this time, with the seat descriptions made from the game at the user's turn
        // and after the fold.
        auto t = tableAtUsersTurn();
        QVERIFY(t);
        PokerTableView view(t->game);
        // Returns a description of the first card frame outside the table, or an empty string when
        // all fit, so a failing QCOMPARE shows which moment, width and seat.
        const auto checkSeats = [&](const char *moment) {
            const PokerGame &g = *t->game;
            // 858 is the default window's table width; 960 and 704 are the other two windows'
            // widths.
            for (const int width : {858, 960, 704}) {
                const QSizeF size(width, 386);
                for (int order = 0; order < 4; ++order) {
                    // Order 3 is player 0, the user; orders 0 to 2 are players 1 to 3.
                    const int index = order == 3 ? 0 : order + 1;
                    const PokerPlayerSeat seat =
                        PokerTableView::makeSeat(g, g.players()[size_t(index)], index == 0, index != 0);
                    const QPointF centre = PokerTableView::placedSeatCentre(order, size, seat.size(), seat.scale());
                    for (const QRectF &frame : seat.geometry(centre).scaled(seat.scale()).cards)
                        if (!QRectF(QPointF(), size).contains(frame))
                            return QStringLiteral("%1 at %2: seat %3's cards at y %4")
                                .arg(moment)
                                .arg(width)
                                .arg(order)
                                .arg(frame.top());
                }
                // One image per moment and width, rendered from the live view.
                save(render(view, size.toSize(), pageGround),
                     QStringLiteral("table-%1-%2").arg(QLatin1String(moment)).arg(width));
            }
            return QString();
        };
        QCOMPARE(checkSeats("turn"), QString());
        t->game->humanAction(PokerActionType::fold);
        // Waits for the result look to settle before checking and rendering the end of the hand.
        QTRY_VERIFY(!view.isAnimating());
        QCOMPARE(checkSeats("end"), QString());
    }

    // What a screen reader reads of the painted table: every seat with its
    // name, stack, bet and the cards it shows, the pot and the board; an
    // opponent's cards only once they are face up.
    void tableReadsAsDrawn()
    {
        // Reads the view's accessibility tree and checks each child's text and rectangle against
        // the game and the painted layout.
        auto t = tableAtUsersTurn();
        QVERIFY(t);
        PokerGame &g = *t->game;
        PokerTableView view(t->game);
        // Shown at a size the layout can use, so the children's rectangles are real screen
        // positions.
        view.resize(860, 386);
        view.show();
        QAccessibleInterface *table = QAccessible::queryAccessibleInterface(&view);
        QVERIFY(table);
        QCOMPARE(table->text(QAccessible::Name), QStringLiteral("牌桌 / Table"));
        // Collects each child's name and description, or a single "bad child" entry if a child's
        // parent or index does not point back at the table.
        const auto texts = [&] {
            QStringList names;
            for (int i = 0; i < table->childCount(); ++i) {
                QAccessibleInterface *c = table->child(i);
                if (!c || c->parent() != table || table->indexOfChild(c) != i)
                    return QStringList{QStringLiteral("bad child %1").arg(i)};
                names << c->text(QAccessible::Name) + QStringLiteral(" | ") + c->text(QAccessible::Description);
            }
            return names;
        };
        QStringList names = texts();
        // Seven children: three opponents at 0 to 2, then pot, board, status, and the user's seat
        // last at 6.
        QCOMPARE(names.size(), 7);
        const PokerPlayer &you = g.players()[0];
        // The user's entry begins with the name and the stack, grouped by the locale set at the
        // start.
        QVERIFY2(
            names[6].startsWith(QStringLiteral("你 / You, ") + QLocale().toString(you.chips) + QStringLiteral(" PTS")),
            qPrintable(names[6]));
        // The user's own cards are always read out, by card id.
        for (const PokerCard &c : you.cards)
            QVERIFY2(names[6].contains(c.id()), qPrintable(names[6]));
        QVERIFY(names[6].contains(QStringLiteral("行动中 / To act")));
        for (int order = 0; order < 3; ++order) {
            const PokerPlayer &p = g.players()[size_t(order + 1)];
            // Each opponent's entry begins with their name; a bet line is read only when they have
            // an unfolded bet.
            QVERIFY2(names[order].startsWith(p.name + QStringLiteral(", ")), qPrintable(names[order]));
            if (p.bet > 0 && !p.folded)
                QVERIFY2(names[order].contains(QStringLiteral("本轮 %1 / Bet").arg(p.bet)), qPrintable(names[order]));
            // While the hand runs, an opponent still in it is read as two face-down cards.
            if (!p.folded)
                QVERIFY2(names[order].contains(QStringLiteral("2 张暗牌 / 2 cards face down")),
                         qPrintable(names[order]));
            // No opponent's card id may appear before the showdown.
            for (const PokerCard &c : p.cards)
                QVERIFY2(!names[order].contains(c.id()), qPrintable(names[order]));
        }
        QCOMPARE(table->child(3)->text(QAccessible::Name),
                 QStringLiteral("底池 / POT ") + QLocale().toString(g.pot()) + QStringLiteral(" PTS"));
        // The first hand at the user's turn has no board cards yet.
        QCOMPARE(table->child(4)->text(QAccessible::Name), QStringLiteral("公共牌 / Board: 未发牌 / No cards"));
        QCOMPARE(table->child(5)->text(QAccessible::Name), g.statusText());
        // Seat 1's focus box must lie within the view's on-screen rectangle.
        const QRect seatRect = table->child(1)->rect();
        QVERIFY(QRect(view.mapToGlobal(QPoint()), view.size()).contains(seatRect));
        // The focus boxes are where the painter draws: the pot's title and
        // figure, the board, the status lines.
        const PokerTableLayout layout = PokerTableLayout::of(g, QSizeF(view.size()));
        const QPoint origin = view.mapToGlobal(QPoint());
        // The pot's box covers both its title and its figure.
        QCOMPARE(table->child(3)->rect(), layout.potTitle.united(layout.pot).toAlignedRect().translated(origin));
        QCOMPARE(table->child(4)->rect(),
                 layout.board.front().united(layout.board.back()).toAlignedRect().translated(origin));
        QCOMPARE(table->child(5)->rect(), layout.status.toAlignedRect().translated(origin));
        QCOMPARE(seatRect, layout.seatGeometry[1].box.toAlignedRect().translated(origin));
        // The pot's focus box must not reach the seat's.
        QVERIFY(!table->child(3)->rect().intersects(seatRect));

        // Called down to the end: the winners' cards read face up, the board's cards by their ids.
        while (!g.finished() && g.canAct())
            g.humanAction(PokerActionType::call);
        QVERIFY(g.lastResult());
        names = texts();
        for (int order = 0; order < 3; ++order) {
            const PokerPlayer &p = g.players()[size_t(order + 1)];
            // An opponent's cards are read only when they won without folding, matching the
            // painted reveal rule.
            const bool shown = g.lastResult()->winningPlayerIds.contains(p.id) && !p.folded;
            for (const PokerCard &c : p.cards)
                QCOMPARE(names[order].contains(c.id()), shown);
            // The winner marking follows the result alone, folded or not.
            QCOMPARE(names[order].contains(QStringLiteral("获胜 / Winner")),
                     g.lastResult()->winningPlayerIds.contains(p.id));
        }
        // Every board card is named in the board's text by its id.
        for (const PokerCard &c : g.community())
            QVERIFY(table->child(4)->text(QAccessible::Name).contains(c.id()));
    }

    // A seat that is both on turn and winner takes the larger winner look, and a folded seat drops
    // its bet line whatever its bet.
    void winnerOnTurnTakesTheWinnerLook()
    {
        PokerPlayerSeat seat;
        seat.isTurn = true;
        seat.isWinner = true;
        QCOMPARE(seat.outlineWidth(), 2.5);
        QCOMPARE(seat.scale(), 1.06);
        seat.player.bet = 120;
        seat.player.folded = true;
        QVERIFY(seat.betText().isEmpty());
    }

    // --- action bar and keys ---

    void barBeforeTheFirstHand()
    {
        // Seed 1 with no hand dealt: only dealing can do anything, and the test checks that both
        // the button and the Return key obey their own canDeal flag.
        Table t(1);
        t.game->syncBalance(2500);
        PokerActionBar bar(t.game);
        int deals = 0;
        bar.setOnDeal([&] { ++deals; });
        // child looks the widgets up by object name, so these names tie the test to the bar's
        // layout.
        auto *fold = child<QAbstractButton>(bar, "foldButton");
        auto *call = child<QAbstractButton>(bar, "callButton");
        auto *raise = child<QAbstractButton>(bar, "raiseButton");
        auto *deal = child<QAbstractButton>(bar, "dealButton");
        bar.resize(720, 70);
        bar.show();
        // No hand means no action: fold, call and raise are all disabled, and the raise control is
        // hidden.
        QVERIFY(!fold->isEnabled() && !call->isEnabled() && !raise->isEnabled());
        QVERIFY(!child<QWidget>(bar, "raiseControl")->isVisible());
        QCOMPARE(deal->text(), QStringLiteral("发牌 / Deal"));
        // With nothing to call, the call button reads as a check.
        QCOMPARE(call->text(), QStringLiteral("过牌 / Check"));
        QVERIFY(!deal->isEnabled());
        // A click on the disabled Deal button reaches no callback.
        QTest::mouseClick(deal, Qt::LeftButton);
        QCOMPARE(deals, 0);
        // Only after the bar allows dealing does a click call the deal callback.
        bar.setCanDeal(true);
        QTest::mouseClick(deal, Qt::LeftButton);
        QCOMPARE(deals, 1);

        // The shortcuts keep their own canDeal flag and deal callback, apart from the bar's.
        PokerKeyboardShortcuts keys(t.game);
        keys.install(&bar);
        keys.setOnDeal([&] { ++deals; });
        // The shortcuts act on the window, so it must be active before keys are sent.
        QVERIFY(QTest::qWaitForWindowActive(&bar)); // the keys are the window's shortcuts
        QTest::keyClick(&bar, Qt::Key_Return);
        // The bar's setCanDeal does not reach the shortcuts; Return still deals nothing.
        QCOMPARE(deals, 1); // canDeal of the shortcuts is still false
        keys.setCanDeal(true);
        QTest::keyClick(&bar, Qt::Key_Return);
        QCOMPARE(deals, 2);
        // Return with Ctrl held is not the deal key.
        QTest::keyClick(&bar, Qt::Key_Return, Qt::ControlModifier);
        QCOMPARE(deals, 2);
        // f, c, r do nothing while the user may not act.
        QTest::keyClick(&bar, Qt::Key_F);
        QTest::keyClick(&bar, Qt::Key_C);
        QTest::keyClick(&bar, Qt::Key_R);
        // f, c and r start nothing: no hand has been dealt, since the deal callbacks only count.
        QCOMPARE(t.game->handNo(), 0);
        QCOMPARE(child<QLabel>(bar, "handLabel")->text(), QStringLiteral("尚未发牌 / No cards"));
        save(render(bar, QSize(720, 70), pageGround), QStringLiteral("bar-ready"));
    }

    // On the user's turn with the blind's 50 to match, checks the raise range and how raw slider
    // values snap to 50-point steps.
    void raiseRangeAndSlider()
    {
        auto t = tableAtUsersTurn(2500);
        QVERIFY(t);
        PokerGame &g = *t->game;
        // The expected range assumes the current bet is still the 50 blind.
        if (g.currentBet() != 50)
            QSKIP("an opponent raised before the user's turn");
        // With 2,500 behind and a bet of 50, the range runs from 100 to 1,000.
        QCOMPARE(PokerActionBar::raiseRange(g), std::make_pair(100.0, 1000.0));
        QVERIFY(PokerActionBar::raiseAvailable(g));
        // Values round to the nearest multiple of 50: 374 gives 350, and 375, exactly halfway,
        // gives 400.
        QCOMPARE(PokerActionBar::raiseAmountFor(g, 374), 350.0);
        QCOMPARE(PokerActionBar::raiseAmountFor(g, 375), 400.0);
        QCOMPARE(PokerActionBar::raiseAmountFor(g, 1000), 1000.0);
        // Below the range the amount is lifted to the lower end, 100.
        QCOMPARE(PokerActionBar::raiseAmountFor(g, 20), 100.0);

        PokerActionBar bar(t->game);
        bar.resize(760, 70);
        bar.show();
        // The slider spans the same 100 to 1,000 range.
        auto *slider = child<QSlider>(bar, "raiseSlider");
        QVERIFY(slider->isVisible());
        QCOMPARE(slider->minimum(), 100);
        QCOMPARE(slider->maximum(), 1000);
        // Moving the slider writes the snapped amount into the game and the caption follows it.
        slider->setValue(1000);
        QCOMPARE(g.raiseAmount(), 1000.0);
        QCOMPARE(child<QLabel>(bar, "raiseCaption")->text(), QStringLiteral("加注至 1,000 / Raise"));
        // The raw 374 reaches the game as 350, the nearest step.
        slider->setValue(374);
        QCOMPARE(g.raiseAmount(), 350.0);
        QCOMPARE(child<QLabel>(bar, "raiseCaption")->text(), QStringLiteral("加注至 350 / Raise"));
        save(render(bar, QSize(760, 70), pageGround), QStringLiteral("bar-your-turn"));

        // A raise amount below the range is shown as the lower end without being written.
        g.setRaiseAmount(20);
        // sliderValue clamps the game's 20 to the lower end, 100, for display.
        QCOMPARE(PokerActionBar::sliderValue(g), 100.0);
        QCOMPARE(child<QLabel>(bar, "raiseCaption")->text(), QStringLiteral("加注至 100 / Raise"));
        QCOMPARE(g.raiseAmount(), 20.0);
    }

    // A balance of 130 facing a raise to 75: the lower end, 75 + 50 = 125, is also the upper end.
    void raiseRangeWithoutTravel()
    {
        // A stack that cannot reach the next 50-point step: the range collapses to lower.
        Table t(1);
        PokerGame &g = *t.game;
        // Synced without starting a hand, then player 1 raises to 75 directly.
        g.syncBalance(130);
        g.raiseTo(1, 75);
        QCOMPARE(g.currentBet(), 75);
        const auto [lower, upper] = PokerActionBar::raiseRange(g);
        QCOMPARE(lower, 125.0);
        QCOMPARE(upper, 125.0);
    }

    // The same turn is played once by clicking the buttons and once by the f and c keys.
    void buttonsAndKeysOnTheUsersTurn_data()
    {
        QTest::addColumn<bool>("useKey");
        QTest::newRow("click") << false;
        QTest::newRow("key") << true;
    }

    // Plays the user's turn with buttons or keys, checks each press acts once, then checks nothing
    // acts after the hand ends.
    void buttonsAndKeysOnTheUsersTurn()
    {
        QFETCH(bool, useKey);
        auto t = tableAtUsersTurn();
        QVERIFY(t);
        PokerGame &g = *t->game;
        PokerActionBar bar(t->game);
        PokerKeyboardShortcuts keys(t->game);
        keys.install(&bar);
        bar.resize(760, 70);
        bar.show();
        QVERIFY(QTest::qWaitForWindowActive(&bar));
        auto *fold = child<QAbstractButton>(bar, "foldButton");
        auto *call = child<QAbstractButton>(bar, "callButton");
        QVERIFY(fold->isEnabled() && call->isEnabled());
        QCOMPARE(call->text(), g.callButtonTitle());
        // During a hand the deal button reads Next.
        QCOMPARE(child<QAbstractButton>(bar, "dealButton")->text(), QStringLiteral("下一手 / Next"));

        // Check or call until the hand ends or the street moves on; each press acts once.
        const size_t logsBefore = g.logs().size();
        if (useKey)
            QTest::keyClick(&bar, Qt::Key_C);
        else
            QTest::mouseClick(call, Qt::LeftButton);
        QVERIFY(g.logs().size() > logsBefore);
        // Folds at once if the user can still act; the loop ends when the hand finishes or the
        // turn passes.
        while (!g.finished() && g.canAct()) {
            if (useKey)
                QTest::keyClick(&bar, Qt::Key_F);
            else
                QTest::mouseClick(fold, Qt::LeftButton);
        }
        QVERIFY(g.finished());
        // Both read as disabled (the one that keeps the focus too).
        QVERIFY(QAccessible::queryAccessibleInterface(fold)->state().disabled);
        QVERIFY(QAccessible::queryAccessibleInterface(call)->state().disabled);
        // A further press does nothing.
        const auto logs = g.logs();
        QTest::keyClick(&bar, Qt::Key_F);
        QTest::keyClick(&bar, Qt::Key_R);
        QTest::mouseClick(fold, Qt::LeftButton);
        QCOMPARE(g.logs(), logs);
    }

    // Shortcuts installed on a page act while that page is shown even when the focus sits on a
    // widget outside it, and stop while it is hidden.
    void keysActWhileThePageIsShownWhereverTheFocusIs()
    {
        auto t = tableAtUsersTurn();
        QVERIFY(t);
        PokerGame &g = *t->game;
        // A window like the dashboard's: a header with a focusable tab, and the page.
        QWidget window;
        auto *column = new QVBoxLayout(&window);
        auto *tab = new QPushButton(QStringLiteral("积分牌桌 / Poker"), &window);
        tab->setFocusPolicy(Qt::StrongFocus);
        auto *page = new QWidget(&window);
        auto *pageColumn = new QVBoxLayout(page);
        // The bar is owned by the page, which the window owns, so all are destroyed with the
        // window.
        pageColumn->addWidget(new PokerActionBar(t->game, page));
        column->addWidget(tab);
        column->addWidget(page);
        PokerKeyboardShortcuts keys(t->game);
        // The shortcuts are installed on the page, not on the window that holds the focused tab.
        keys.install(page);
        int deals = 0;
        keys.setOnDeal([&] { ++deals; });
        window.resize(800, 200);
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        // The tab takes the focus, so every key below is sent to a widget outside the page.
        tab->setFocus();
        QVERIFY(tab->hasFocus());

        // The focus is off the page: the keys still act, each only when enabled.
        QTest::keyClick(tab, Qt::Key_Return);
        QCOMPARE(deals, 0); // dealing is not possible now
        const size_t before = g.logs().size();
        // c acts from outside the page; the log grows.
        QTest::keyClick(tab, Qt::Key_C);
        QVERIFY(g.logs().size() > before);
        keys.setCanDeal(true);
        QTest::keyClick(tab, Qt::Key_Return);
        QCOMPARE(deals, 1);
        // The keypad's Enter deals like Return.
        QTest::keyClick(tab, Qt::Key_Enter, Qt::KeypadModifier);
        QCOMPARE(deals, 2);
        // Return with Shift held does not deal.
        QTest::keyClick(tab, Qt::Key_Return, Qt::ShiftModifier);
        QCOMPARE(deals, 2);

        // Another page is shown: the poker keys do nothing.
        page->hide();
        QTest::keyClick(tab, Qt::Key_Return);
        QCOMPARE(deals, 2);
        const auto logs = g.logs();
        QTest::keyClick(tab, Qt::Key_F);
        QTest::keyClick(tab, Qt::Key_C);
        QCOMPARE(g.logs(), logs);
        // Showing the page again brings the keys back; Return deals once more.
        page->show();
        QTest::keyClick(tab, Qt::Key_Return);
        QCOMPARE(deals, 3);
    }

    // The bar and the side panel by keyboard: Tab reaches every button, each
    // with a name, and a focused button takes neither f, c, r nor Return from
    // the shortcuts; Space presses it.
    void barAndPanelByKeyboard()
    {
        // The bar and the side panel share one window with shortcuts on the whole window.
        auto t = tableAtUsersTurn();
        QVERIFY(t);
        PokerGame &g = *t->game;
        QWidget window;
        auto *row = new QHBoxLayout(&window);
        auto *bar = new PokerActionBar(t->game, &window);
        row->addWidget(bar);
        row->addWidget(new PokerSidePanel(t->game, false, &window));
        PokerKeyboardShortcuts keys(t->game);
        keys.install(&window);
        int deals = 0;
        keys.setOnDeal([&] { ++deals; });
        window.resize(1000, 464);
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));

        QStringList stops;
        child<QWidget>(window, "foldButton")->setFocus();
        // Tabs from the fold button, at most 8 times, stopping when a widget comes round again;
        // each stop must have an accessible name.
        for (int i = 0; i < 8 && !stops.contains(QApplication::focusWidget()->objectName()); ++i) {
            QWidget *focus = QApplication::focusWidget();
            QAccessibleInterface *access = QAccessible::queryAccessibleInterface(focus);
            QVERIFY(access);
            QVERIFY2(!access->text(QAccessible::Name).isEmpty(), qPrintable(focus->objectName()));
            stops << focus->objectName();
            QTest::keyClick(focus, Qt::Key_Tab);
        }
        // Deal is disabled during the hand; the slider steps the raise.
        QCOMPARE(
            stops,
            (QStringList{QStringLiteral("foldButton"), QStringLiteral("callButton"), QStringLiteral("raiseButton"),
                         QStringLiteral("logArea"), QStringLiteral("ranksToggle"), QStringLiteral("raiseSlider")}));
        // The ranks toggle reads its name and a description, and starts unchecked.
        auto *toggle = child<QAbstractButton>(window, "ranksToggle");
        QAccessibleInterface *toggleAccess = QAccessible::queryAccessibleInterface(toggle);
        QCOMPARE(toggleAccess->text(QAccessible::Name), QStringLiteral("牌型 / Hand Ranks"));
        QVERIFY(!toggleAccess->text(QAccessible::Description).isEmpty());
        QVERIFY(!toggleAccess->state().checked);
        toggle->setFocus();
        // Space presses the focused toggle, showing the ranks list and checking it.
        QTest::keyClick(toggle, Qt::Key_Space);
        QVERIFY(child<QWidget>(window, "ranksList")->isVisible());
        QVERIFY(toggleAccess->state().checked);

        // Fold has the focus: Return neither presses it nor deals while dealing is refused.
        auto *fold = child<QAbstractButton>(window, "foldButton");
        fold->setFocus();
        const size_t logs = g.logs().size();
        // Return on the focused fold button folds nothing, and does not deal while dealing is
        // refused.
        QTest::keyClick(fold, Qt::Key_Return);
        QCOMPARE(g.logs().size(), logs);
        QCOMPARE(deals, 0);
        // c checks or calls, not fold.
        QTest::keyClick(fold, Qt::Key_C);
        QVERIFY(g.logs().size() > logs);
        QVERIFY(!g.players()[0].folded);
        // If the user is still to act, Space presses the focused fold button itself.
        if (g.canAct()) {
            fold->setFocus();
            QTest::keyClick(fold, Qt::Key_Space);
            QVERIFY(g.players()[0].folded);
        }
        QVERIFY(g.finished() || !g.canAct());
        // Folds at each further turn, with whatever widget has the focus, until the hand ends.
        while (!g.finished())
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_F);
        // Return deals once dealing is possible, whichever button has the focus.
        keys.setCanDeal(true);
        bar->setCanDeal(true);
        auto *deal = child<QAbstractButton>(window, "dealButton");
        deal->setFocus();
        QVERIFY(deal->hasFocus());
        // The counter comes from the shortcuts' callback; the bar has none here, so one count
        // means the shortcut dealt once.
        QTest::keyClick(deal, Qt::Key_Return);
        QCOMPARE(deals, 1);
    }

    // The r key alone must raise: the user's total stake reaches at least the bet of the moment
    // plus one 50-point step.
    void raiseKey()
    {
        auto t = tableAtUsersTurn();
        QVERIFY(t);
        PokerGame &g = *t->game;
        QVERIFY(PokerActionBar::raiseAvailable(g));
        PokerKeyboardShortcuts keys(t->game);
        QWidget target;
        // Installed on a plain widget with no bar, so only the shortcut can raise.
        keys.install(&target);
        target.show();
        QVERIFY(QTest::qWaitForWindowActive(&target));
        const qint64 betBefore = g.currentBet();
        QTest::keyClick(&target, Qt::Key_R);
        // The user put in at least a raise over the bet of the moment.
        QVERIFY(g.totalContributions()[0] >= betBefore + 50);
    }

    // --- side panel ---

    void sidePanel()
    {
        // Seed 5, no hand yet: the log shows its empty placeholder and no rows, the tip and ranks
        // list are hidden.
        Table t(5);
        PokerSidePanel panel(t.game);
        panel.resize(248, 464);
        panel.show();
        QVERIFY(panel.findChild<QWidget *>(QStringLiteral("logEmpty")));
        QVERIFY(panel.findChildren<QWidget *>(QStringLiteral("logRow")).isEmpty());
        QVERIFY(!child<QWidget>(panel, "tip")->isVisible());
        QVERIFY(!child<QWidget>(panel, "ranksList")->isVisible());
        save(render(panel, QSize(248, 464), pageGround), QStringLiteral("panel-empty"));

        // A click on the toggle shows the nine hand ranks, strongest first.
        QTest::mouseClick(child<QAbstractButton>(panel, "ranksToggle"), Qt::LeftButton);
        QVERIFY(panel.showRanks());
        QVERIFY(child<QWidget>(panel, "ranksList")->isVisible());
        const auto numbers = panel.findChildren<QLabel *>(QStringLiteral("rankNumber"));
        const auto names = panel.findChildren<QLabel *>(QStringLiteral("rankName"));
        QCOMPARE(numbers.size(), 9);
        // The rank list is numbered 9 for a straight flush down to 1 for high card.
        QCOMPARE(numbers.first()->text(), QStringLiteral("9"));
        QCOMPARE(names.first()->text(), QStringLiteral("同花顺 / Straight Flush"));
        QCOMPARE(numbers.last()->text(), QStringLiteral("1"));
        QCOMPARE(names.last()->text(), QStringLiteral("高牌 / High Card"));
        // The chevron turns to 90 degrees by animation, so its rotation is polled.
        QTRY_COMPARE(child<PokerSymbolView>(panel, "ranksChevron")->rotation(), 90.0);

        // Playing a whole hand fills the log with one row per log entry and brings up the tip.
        t.game->syncBalance(2500);
        t.game->startHand(2500, QStringLiteral("u1"));
        while (!t.game->finished() && t.game->canAct())
            t.game->humanAction(PokerActionType::call);
        QVERIFY(!panel.findChild<QWidget *>(QStringLiteral("logEmpty")));
        const auto rows = panel.findChildren<QWidget *>(QStringLiteral("logRow"));
        QCOMPARE(size_t(rows.size()), t.game->logs().size());
        QVERIFY(child<QWidget>(panel, "tip")->isVisible());
        // The tip shows the game's tipText.
        QCOMPARE(child<PokerIconLabel>(panel, "tip")->title(), t.game->tipText());
        // The log follows its newest entry.
        QScrollBar *bar = panel.logArea()->verticalScrollBar();
        // Only once the rows overflow the log area does the scroll bar get a range to check.
        QTRY_VERIFY(bar->maximum() > 0);
        // The log scrolls to its newest entry at the bottom.
        QTRY_COMPARE(bar->value(), bar->maximum());
        save(render(panel, QSize(248, 464), pageGround), QStringLiteral("panel-hand"));

        // A second click hides the list and the chevron turns back to 0.
        QTest::mouseClick(child<QAbstractButton>(panel, "ranksToggle"), Qt::LeftButton);
        QVERIFY(!child<QWidget>(panel, "ranksList")->isVisible());
        QTRY_COMPARE(child<PokerSymbolView>(panel, "ranksChevron")->rotation(), 0.0);
    }

    // --- result overlay ---

    void overlayTitles_data()
    {
        // isYou alone picks the title and icon: a split including the user still reads "You Won".
        QTest::addColumn<bool>("isYou");
        QTest::addColumn<QString>("winner");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("symbol");
        // Each row gives the winner flag, the name text, the expected title and the expected
        // symbol.
        QTest::newRow("you") << true << "你 / You"
                             << "你赢了这一手 / You Won"
                             << "trophy.fill";
        QTest::newRow("split with you") << true << "你 / You、Vesk"
                                        << "你赢了这一手 / You Won"
                                        << "trophy.fill";
        QTest::newRow("opponent") << false << "Vesk"
                                  << "Vesk 获胜 / Wins"
                                  << "flag.checkered";
        QTest::newRow("two opponents") << false << "Vesk、Taka"
                                       << "Vesk、Taka 获胜 / Wins"
                                       << "flag.checkered";
    }

    // Every row shares one pot, reason and hand type; only the winner fields and so the title and
    // icon change.
    void overlayTitles()
    {
        QFETCH(bool, isYou);
        QFETCH(QString, winner);
        QFETCH(QString, title);
        QFETCH(QString, symbol);
        // The pot line joins the amount and the reason with a middle dot.
        PokerResultOverlayValues v;
        v.result.isYou = isYou;
        v.result.winnerName = winner;
        v.result.handType = QStringLiteral("对手全部弃牌 / Everyone folded");
        v.result.potAmount = 75;
        v.result.reason = QStringLiteral("收下底池 / Pot awarded");
        PokerResultOverlay overlay;
        overlay.setValues(v);
        QCOMPARE(child<QLabel>(overlay, "resultTitle")->text(), title);
        QCOMPARE(child<PokerSymbolView>(overlay, "resultIcon")->symbol(), symbol);
        QCOMPARE(child<QLabel>(overlay, "resultPotLine")->text(),
                 QStringLiteral("底池 75 PTS · 收下底池 / Pot awarded"));
        QCOMPARE(child<QLabel>(overlay, "resultHandType")->text(), QStringLiteral("对手全部弃牌 / Everyone folded"));
    }

    // Steps one overlay through pending, failed and settled settlements, checking which of
    // syncing, retry and next-hand shows and when its callback runs.
    void overlaySettlementCases()
    {
        PokerResultOverlayValues v;
        v.result.isYou = true;
        v.result.winnerName = QStringLiteral("你 / You");
        v.result.handType = QStringLiteral("两对 / Two Pair");
        v.result.potAmount = 12500;
        v.result.reason = QStringLiteral("摊牌胜出 / Showdown");
        PokerResultOverlay overlay;
        int nexts = 0, retries = 0;
        overlay.setOnNext([&] { ++nexts; });
        overlay.setOnRetry([&] { ++retries; });
        overlay.resize(900, 600);
        overlay.show();

        // Pending without a message.
        v.settlement = PendingPokerSettlement{QStringLiteral("h1"), 300, 2800};
        overlay.setValues(v);
        // The pot amount is grouped by the locale: 12500 shows as "12,500".
        QCOMPARE(child<QLabel>(overlay, "resultPotLine")->text(),
                 QStringLiteral("底池 12,500 PTS · 摊牌胜出 / Showdown"));
        QCOMPARE(PokerResultOverlay::settlementCase(v), PokerResultOverlay::SettlementCase::syncing);
        QVERIFY(child<QLabel>(overlay, "resultSyncing")->isVisible());
        QCOMPARE(child<QLabel>(overlay, "resultSyncing")->text(), QStringLiteral("正在同步积分 / Syncing points"));
        QVERIFY(!child<QWidget>(overlay, "retryButton")->isVisible());
        QVERIFY(!child<QWidget>(overlay, "nextHandButton")->isVisible());
        save(render(overlay, QSize(900, 600), pageGround), QStringLiteral("overlay-syncing"));

        // Failed: the error wins over the pending hand; retry only when allowed.
        v.errorMessage = QStringLiteral("结算暂时失败，请重试 / Settlement failed. Please retry.");
        v.canRetry = false;
        overlay.setValues(v);
        auto *retry = child<QAbstractButton>(overlay, "retryButton");
        QVERIFY(retry->isVisible());
        // Retry is visible but disabled while canRetry is false, so a click reaches no callback.
        QVERIFY(!retry->isEnabled());
        QCOMPARE(child<PokerIconLabel>(overlay, "resultError")->title(), *v.errorMessage);
        QTest::mouseClick(retry, Qt::LeftButton);
        QCOMPARE(retries, 0);
        // Once retry is allowed, one click runs the callback once.
        v.canRetry = true;
        overlay.setValues(v);
        QTest::mouseClick(retry, Qt::LeftButton);
        QCOMPARE(retries, 1);
        save(render(overlay, QSize(900, 600), pageGround), QStringLiteral("overlay-failed"));

        // Settled without a receipt text; next hand only while dealing is possible.
        v.errorMessage.reset();
        v.settlement.reset();
        v.canContinue = false;
        overlay.setValues(v);
        auto *next = child<QAbstractButton>(overlay, "nextHandButton");
        QCOMPARE(child<QLabel>(overlay, "resultReceipt")->text(), QStringLiteral("积分已同步 / Points synced"));
        // Next hand is shown but disabled while canContinue is false.
        QVERIFY(next->isVisible() && !next->isEnabled());
        QTest::mouseClick(next, Qt::LeftButton);
        QCOMPARE(nexts, 0);
        v.canContinue = true;
        // A receipt message replaces the default text.
        v.receiptMessage = QStringLiteral("已结算 +300 / Settled");
        overlay.setValues(v);
        QCOMPARE(child<QLabel>(overlay, "resultReceipt")->text(), QStringLiteral("已结算 +300 / Settled"));
        QTest::mouseClick(next, Qt::LeftButton);
        QCOMPARE(nexts, 1);
        save(render(overlay, QSize(900, 600), pageGround), QStringLiteral("overlay-settled"));
    }
};

// Builds the test program's main around TestPokerViews with a QApplication, which the widget tests
// need.
TAMBREL_TEST_MAIN(TestPokerViews, QApplication)
#include "tst_pokerviews.moc"
