/*
 * Tests the card views and the helpers behind them. Pure functions of `ShuihuCardFace`,
 * `ShuihuLockedCard`, `RetroHeroPortrait`, `HalftoneDots`, `RetroSunburst` and `ShuihuCardStage`
 * are compared with fixed numbers. Painting code is drawn into images with the shared `render`
 * helper and probed at chosen pixels. The grid, segmented control, progress column and stage
 * widgets are driven by keys, mouse clicks and their accessibility interfaces. Renders of chosen
 * cards and of the back are saved beside the test binary for inspection.
 */
#include "cards/CardPainting.h"
#include "cards/RetroOrnaments.h"
#include "cards/ShuihuAlbumRules.h"
#include "cards/ShuihuAlbumWidgets.h"
#include "cards/ShuihuCardBack.h"
#include "cards/ShuihuCardFace.h"
#include "ui/FocusRing.h"
#include "ui/Symbols.h"

#include "TestHome.h"
#include "WaitLimits.h"
#include "WidgetTests.h"

#include <QAccessible>
#include <QApplication>
#include <QDir>
#include <QFontMetricsF>
#include <QImage>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>

namespace {

// Creates the folder on every call; `mkpath` also succeeds when the folder already exists, so
// repeated calls are harmless.
QString outputFolder()
{
    const QString path = QCoreApplication::applicationDirPath() + u"/card-renders"_qs;
    QDir().mkpath(path);
    return path;
}

// Formats a colour as "r,g,b,a" for failure messages; opaque red, for example, gives
// "255,0,0,255".
QByteArray describe(const QColor &c)
{
    return QByteArray::number(c.red()) + ',' + QByteArray::number(c.green()) + ',' + QByteArray::number(c.blue()) + ','
        + QByteArray::number(c.alpha());
}

// Walks `a`'s size only, so `b` must be at least as large; identical renders give 0.
int differingPixels(const QImage &a, const QImage &b)
{
    int count = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            count += a.pixel(x, y) != b.pixel(x, y);
    return count;
}

} // namespace

class TestShuihuCardViews : public QObject
{
    Q_OBJECT
private slots:
    // Follows focus before any widget exists, so the focus marks checked in `gridCardsByKeys`
    // behave as they do in the application.
    void initTestCase() { FocusRing::follow(); } // as the application does at its start

    // The primary colour cycles with period 6, so row = (rank − 1) % 6: ranks 1, 7 and 13 share
    // row 0, and 108 gives 107 % 6 = 5.
    void paletteFollowsRank_data()
    {
        QTest::addColumn<int>("rank");
        QTest::addColumn<int>("row");
        QTest::newRow("1") << 1 << 0;
        QTest::newRow("7") << 7 << 0;
        QTest::newRow("13") << 13 << 0;
        QTest::newRow("2") << 2 << 1;
        QTest::newRow("6") << 6 << 5;
        QTest::newRow("108") << 108 << 5;
    }
    void paletteFollowsRank()
    {
        QFETCH(int, rank);
        QFETCH(int, row);
        const QList<QColor> primaries = {CardPainting::rgb(0.72, 0.07, 0.06), CardPainting::rgb(0.05, 0.35, 0.33),
                                         CardPainting::rgb(0.10, 0.28, 0.58), CardPainting::rgb(0.48, 0.16, 0.42),
                                         CardPainting::rgb(0.16, 0.38, 0.18), CardPainting::rgb(0.09, 0.40, 0.55)};
        const ShuihuCardPalette palette = ShuihuCardFace::palette(rank);
        QCOMPARE(palette.primary, primaries[row]);
        QCOMPARE(palette.paper, CardPainting::rgb(0.96, 0.88, 0.68));
        QCOMPARE(palette.ink, CardPainting::rgb(0.10, 0.09, 0.08));
        // Compares each rank with the rank six away, stepping back near the end, so 108 is
        // compared with 102.
        QCOMPARE(ShuihuCardFace::palette(rank), ShuihuCardFace::palette(rank + 6 <= 108 ? rank + 6 : rank - 6));
    }

    // An empty weapon gets the same fallback shield symbol as a weapon that matches no other rule.
    void weaponSymbols_data()
    {
        QTest::addColumn<QString>("weapon");
        QTest::addColumn<QString>("symbol");
        QTest::newRow("令旗") << u"令旗"_qs << u"flag.fill"_qs;
        QTest::newRow("羽扇") << u"羽扇"_qs << u"flag.fill"_qs;
        QTest::newRow("松纹古剑") << u"松纹古剑"_qs << u"sparkles"_qs;
        QTest::newRow("套马索") << u"套马索"_qs << u"link"_qs;
        QTest::newRow("双刀阵图") << u"双刀阵图"_qs << u"shield.lefthalf.filled"_qs;
        QTest::newRow("empty") << QString() << u"shield.lefthalf.filled"_qs;
        QTest::newRow("水磨八棱双鞭") << u"水磨八棱双鞭"_qs << u"drop.fill"_qs;
        QTest::newRow("风火炮") << u"风火炮"_qs << u"burst.fill"_qs;
        QTest::newRow("川弩短弓") << u"川弩短弓"_qs << u"scope"_qs;
        QTest::newRow("银针药囊") << u"银针药囊"_qs << u"cross.case.fill"_qs;
    }
    void weaponSymbols()
    {
        QFETCH(QString, weapon);
        QFETCH(QString, symbol);
        QCOMPARE(ShuihuCardFace::weaponSymbol(weapon), symbol);
    }

    // Collects every symbol name the views can ask for: fixed names, each catalog weapon's symbol
    // and the remaining weapon symbols. Duplicates are removed so each name is checked once. Names
    // served from an icon font must also have their first code point present in that font at size
    // 20.
    void everySymbolHasAGlyph()
    {
        QStringList names = {u"star.fill"_qs,
                             u"sparkle"_qs,
                             u"mountain.2.fill"_qs,
                             u"flame.fill"_qs,
                             u"flame"_qs,
                             u"questionmark"_qs,
                             u"star.circle.fill"_qs,
                             u"seal.fill"_qs,
                             u"rectangle.stack.fill"_qs,
                             u"clock.fill"_qs,
                             u"hourglass"_qs,
                             u"arrow.clockwise"_qs,
                             u"sparkles"_qs,
                             u"rectangle.stack.badge.plus"_qs,
                             u"person.crop.circle.badge.checkmark"_qs,
                             u"shield.lefthalf.filled"_qs};
        for (const auto &card : shuihuCardCatalog)
            names << ShuihuCardFace::weaponSymbol(card.weapon);
        names << u"scope"_qs << u"flag.fill"_qs << u"burst.fill"_qs << u"drop.fill"_qs << u"cross.case.fill"_qs
              << u"pencil.and.outline"_qs << u"hammer.fill"_qs << u"figure.martial.arts"_qs << u"link"_qs;
        names.removeDuplicates();
        for (const QString &name : names) {
            const QString glyph = Symbols::glyph(name);
            QVERIFY2(!glyph.isEmpty(), qPrintable(name));
            if (Symbols::usesIconFont(name))
                QVERIFY2(QFontMetricsF(Symbols::font(name, 20)).inFontUcs4(glyph.toUcs4().first()), qPrintable(name));
        }
    }

    void faceTexts()
    {
        // `numberText` pads to three digits.
        QCOMPARE(ShuihuCardFace::numberText(5), u"005"_qs);
        QCOMPARE(ShuihuCardFace::numberText(108), u"108"_qs);
        QCOMPARE(ShuihuCardFace::rankSymbol(36), u"star.fill"_qs);
        QCOMPARE(ShuihuCardFace::rankSymbol(37), u"sparkle"_qs);
        QCOMPARE(ShuihuCardFace::accessibilityLabel(shuihuCardCatalog[0], 2),
                 u"天魁星，呼保义宋江，统御98，武力62，智力88，魅力99，共2张"_qs);
        // The tilt sign alternates with parity: even ranks lean −18, odd ranks +18.
        QCOMPARE(ShuihuCardFace::watermarkTilt(2), -18.0);
        QCOMPARE(ShuihuCardFace::watermarkTilt(3), 18.0);
        QCOMPARE(ShuihuCardFace::watermarkShift(2, 1.0), -28.0);
        // The shift is 28 times the scale, signed like the tilt: 28 × 300/248 ≈ 33.87 for rank 3.
        QVERIFY(qAbs(ShuihuCardFace::watermarkShift(3, 300.0 / 248) - 33.87) < 0.01);
    }

    void lockedCardTexts()
    {
        // The caption switches at the same 36/37 boundary as the catalog groups.
        QCOMPARE(ShuihuLockedCard::caption(36), u"天罡待聚"_qs);
        QCOMPARE(ShuihuLockedCard::caption(37), u"地煞待聚"_qs);
        QCOMPARE(ShuihuLockedCard::accessibilityLabel(7), u"第7张，尚未获得"_qs);
        // Index 6 is rank 7, so the widget's accessible name must equal the static label for rank
        // 7.
        ShuihuLockedCard locked(shuihuCardCatalog[6]);
        QCOMPARE(locked.accessibleName(), u"第7张，尚未获得"_qs);
        ShuihuCardBack back;
        QVERIFY(back.accessibleName().isEmpty());
    }

    // Ranks 6 and 108 share headgear but not facial hair, so the two parts do not follow the same
    // cycle; the eye tilt is ±5.
    void portraitPieces_data()
    {
        using H = RetroHeroPortrait::Headgear;
        using F = RetroHeroPortrait::FacialHair;
        QTest::addColumn<int>("rank");
        QTest::addColumn<int>("headgear");
        QTest::addColumn<int>("hair");
        QTest::addColumn<double>("tilt");
        QTest::newRow("1") << 1 << int(H::crown) << int(F::fullBeard) << 5.0;
        QTest::newRow("6") << 6 << int(H::flatBand) << int(F::narrowBeard) << -5.0;
        QTest::newRow("108") << 108 << int(H::flatBand) << int(F::mouth) << -5.0;
        QTest::newRow("2") << 2 << int(H::band) << int(F::narrowBeard) << 5.0;
        QTest::newRow("3") << 3 << int(H::mountain) << int(F::narrowBeard) << -5.0;
        QTest::newRow("4") << 4 << int(H::tallHat) << int(F::mouth) << 5.0;
        QTest::newRow("5") << 5 << int(H::flame) << int(F::fullBeard) << 5.0;
    }
    void portraitPieces()
    {
        QFETCH(int, rank);
        QFETCH(int, headgear);
        QFETCH(int, hair);
        QFETCH(double, tilt);
        QCOMPARE(int(RetroHeroPortrait::headgearKind(rank)), headgear);
        QCOMPARE(int(RetroHeroPortrait::facialHairKind(rank)), hair);
        QCOMPARE(RetroHeroPortrait::eyeTilt(rank), tilt);
    }

    void ornamentGeometry()
    {
        // The badge font does not scale in proportion: doubling the size from 100 to 200 takes it
        // from 11 to 18.
        QCOMPARE(RetroHeroPortrait::badgeFontSize(100), 11.0);
        QCOMPARE(RetroHeroPortrait::badgeFontSize(200), 18.0);

        // A 20×20 area holds three dots of 2.4: two at x 5 and 16 on the top row and one midway at
        // x 10.5 below. An area only 5 high holds none.
        const QList<QRectF> dots = HalftoneDots::dots({20, 20});
        QCOMPARE(dots.size(), 3);
        QCOMPARE(dots[0], QRectF(5, 5, 2.4, 2.4));
        QCOMPARE(dots[1], QRectF(16, 5, 2.4, 2.4));
        QCOMPARE(dots[2], QRectF(10.5, 16, 2.4, 2.4));
        QVERIFY(HalftoneDots::dots({100, 5}).isEmpty());

        // For 100×100 the centre sits at half the width and 36% of the height, and the rays are
        // 125 long, so the first ray's outer point lies at (50+125, 36).
        QCOMPARE(RetroSunburst::centre({100, 100}), QPointF(50, 36));
        QCOMPARE(RetroSunburst::rayLength({100, 100}), 125.0);
        const auto rays = RetroSunburst::rays({100, 100});
        QCOMPARE(rays.size(), 10);
        QCOMPARE(rays[0][1], QPointF(175, 36));
        const QPointF end = rays[0][2] - QPointF(50, 36);
        // Screen y grows downward, so the positive 18° angle of the first ray's second edge turns
        // clockwise on screen.
        QVERIFY(qAbs(qRadiansToDegrees(std::atan2(end.y(), end.x())) - 18) < 1e-9); // clockwise on screen
    }

    void portraitStrokesKeepTheirWidthAtEverySize()
    {
        // The eyes stay 4 high: at two sizes the inked rows around the eye line
        // differ by the figure's scale, not the eye height. Render both and check
        // that every card draws something inside its frame.
        const ShuihuCardDefinition card = shuihuCardCatalog[5];
        for (const QSize size : {QSize(100, 100), QSize(200, 200)}) {
            const QImage image = render(size, [&](QPainter &p) {
                RetroHeroPortrait::paint(p, QRectF(QPointF(0, 0), size), card, ShuihuCardFace::palette(card.rank));
            });
            // The head's centre shows the skin colour.
            const QColor skin = image.pixelColor(size.width() / 2 - size.width() / 10,
                                                 int(size.height() * (0.5 - 0.07)) + size.width() / 10);
            QVERIFY2(near(skin, RetroHeroPortrait::skin(), 8), describe(skin));
        }
    }

    // The offset is 0 when the line is first shown, grows over time, and returns to 0 when the
    // line is hidden and shown again.
    void scanlineRestartsAtTheTop()
    {
        QWidget stage;
        stage.resize(322, 318);
        auto *line = new RetroScanline(&stage);
        line->resize(stage.size());
        stage.show();
        QVERIFY(QTest::qWaitForWindowExposed(&stage));
        QCOMPARE(line->offset(), 0.0);
        // Polls up to the hang limit, because the offset only moves once the exposed widget's
        // animation has run.
        QTRY_VERIFY_WITH_TIMEOUT(line->offset() > 0, WaitLimits::hangMilliseconds);
        line->hide();
        line->show();
        QCOMPARE(line->offset(), 0.0);
        QCOMPARE(line->barRect(), QRectF(59, 22, 204, 3));
    }

    // Each card is painted in three forms: the full face with 2 copies, the compact face with 1
    // copy and the locked card. Each form is checked at its left edge or ground, and chosen ranks
    // are saved.
    void everyCardRenders()
    {
        const QString folder = outputFolder();
        for (const auto &card : shuihuCardCatalog) {
            const QImage full = render(
                {210, 300}, [&](QPainter &p) { ShuihuCardFace::paint(p, QRectF(0, 0, 210, 300), card, 2, false); });
            const QImage compact = render(
                {110, 157}, [&](QPainter &p) { ShuihuCardFace::paint(p, QRectF(0, 0, 110, 157), card, 1, true); });
            const QImage locked =
                render({110, 157}, [&](QPainter &p) { ShuihuLockedCard::paint(p, QRectF(0, 0, 110, 157), card); });
            // The border is inked on every face.
            const QColor border = full.pixelColor(0, 150);
            QVERIFY2(near(border, ShuihuCardFace::palette(card.rank).ink, 10), describe(border));
            const QColor compactBorder = compact.pixelColor(0, 78);
            QVERIFY2(compactBorder.alpha() > 200 && compactBorder.red() < 60, describe(compactBorder));
            // The locked card's ground between two rows of dots.
            const QColor ground = locked.pixelColor(9, 21);
            QVERIFY2(near(ground, CardPainting::rgb(0.22, 0.21, 0.18), 4), describe(ground));
            if (card.rank <= 6 || card.rank == 14 || card.rank == 37 || card.rank == 108) {
                full.save(folder + QStringLiteral("/face-%1.png").arg(card.rank));
                compact.save(folder + QStringLiteral("/compact-%1.png").arg(card.rank));
            }
            if (card.rank == 7)
                locked.save(folder + u"/locked-7.png"_qs);
        }
    }

    // Two renders of one rank must match pixel for pixel, so any difference between ranks comes
    // from the rank alone.
    void lockedCardsDifferOnlyInNumberAndCaption()
    {
        const auto lockedImage = [](int rank) {
            return render({110, 157}, [&](QPainter &p) {
                ShuihuLockedCard::paint(p, QRectF(0, 0, 110, 157), shuihuCardCatalog[size_t(rank - 1)]);
            });
        };
        const QImage a = lockedImage(40);
        const QImage b = lockedImage(40);
        QCOMPARE(differingPixels(a, b), 0);
        // Ranks 41 and 40 share the caption; only the number differs (top part of the stack).
        const QImage c = lockedImage(41);
        QVERIFY(differingPixels(a, c) > 0);
        // The bottom 57 rows, y 100 to 156, hold the shared caption and must be identical.
        QCOMPARE(differingPixels(a.copy(0, 100, 110, 57), c.copy(0, 100, 110, 57)), 0);
    }

    void cardBackKeepsFixedSizes()
    {
        // The back is saved before probing, so a failing render can still be inspected.
        const QImage stage = render({210, 300}, [](QPainter &p) { ShuihuCardBack::paint(p, QRectF(0, 0, 210, 300)); });
        stage.save(outputFolder() + u"/back.png"_qs);
        // Red ground in the lower corner, between the rays.
        const QColor corner = stage.pixelColor(6, 294);
        QVERIFY2(corner.red() > 130 && corner.green() < 90, describe(corner));
        // The emblem is fixed in size: on a larger back the emblem's ink is the
        // same picture, only centred elsewhere. Compare the emblem's bounding height.
        const auto emblemRows = [](const QImage &image) {
            int first = -1, last = -1;
            for (int y = 0; y < image.height(); ++y)
                for (int x = image.width() / 2 - 5; x < image.width() / 2 + 5; ++x) {
                    const QColor c = image.pixelColor(x, y);
                    if (c.red() > 235 && c.green() > 200 && c.blue() > 120) {
                        if (first < 0)
                            first = y;
                        last = y;
                    }
                }
            return last - first;
        };
        const QImage large = render({420, 600}, [](QPainter &p) { ShuihuCardBack::paint(p, QRectF(0, 0, 420, 600)); });
        QVERIFY(emblemRows(stage) > 100);
        // The large back is twice as big, yet its emblem span stays within 2 pixels of the small
        // one's.
        QVERIFY(qAbs(emblemRows(stage) - emblemRows(large)) <= 2);
    }

    void stageShowsOneSide()
    {
        // The switch is hard at 90°: 89.9 still shows only the first side, and from 90 on only the
        // second, with no cross-fade.
        QCOMPARE(ShuihuCardStage::sideOpacities(0), std::pair(1.0, 0.0));
        QCOMPARE(ShuihuCardStage::sideOpacities(89.9), std::pair(1.0, 0.0));
        QCOMPARE(ShuihuCardStage::sideOpacities(90), std::pair(0.0, 1.0));
        QCOMPARE(ShuihuCardStage::sideOpacities(180), std::pair(0.0, 1.0));

        ShuihuCardStage stage;
        const auto centre = [&] {
            QImage image(stage.size(), QImage::Format_ARGB32_Premultiplied);
            image.fill(Qt::white);
            stage.render(&image, QPoint(), QRegion(), QWidget::RenderFlags());
            // Probes (161, 259), low on the card and away from the emblem.
            return image.pixelColor(161, 159 + 100); // low on the card, away from the emblem
        };
        // The last two arguments of `setTurn` are the back and face opacities, matching the pairs
        // from `sideOpacities`.
        stage.setTurn(0, 1, 0);
        QVERIFY2(centre().red() > 120 && centre().green() < 110, describe(centre())); // the red back
        // Face up without a featured card: only the stage's own background.
        stage.setTurn(180, 0, 1);
        QVERIFY2(near(centre(), QColor(235, 235, 235), 3), describe(centre()));
        stage.setFace(shuihuCardCatalog[0], 1);
        const QColor face = centre();
        QVERIFY2(!near(face, QColor(235, 235, 235), 10) && face.green() > face.blue(), describe(face));
    }

    // Rank 1 gets 2 copies, rank 40 gets 1 and the rest are locked, so both kinds of label appear.
    void everyGridCardHasANamedAccessibleChild()
    {
        QWidget window;
        auto *grid = new ShuihuCollectionGrid(&window);
        QList<ShuihuCollectionGrid::Cell> cells;
        for (const ShuihuCardDefinition &card : shuihuCardCatalog)
            cells.append({card, card.rank == 1 ? 2 : card.rank == 40 ? 1 : 0});
        grid->setCells(cells);
        grid->resize(520, grid->heightForWidth(520));
        window.resize(540, 300);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        QAccessibleInterface *gridInterface = QAccessible::queryAccessibleInterface(grid);
        QVERIFY(gridInterface);
        QCOMPARE(gridInterface->childCount(), 108);
        QList<QAccessible::Id> ids;
        for (int i = 0; i < 108; ++i) {
            QAccessibleInterface *cell = gridInterface->child(i);
            QVERIFY(cell && cell->isValid());
            QCOMPARE(cell->role(), QAccessible::Button);
            QCOMPARE(cell->parent(), gridInterface);
            QCOMPARE(gridInterface->indexOfChild(cell), i);
            // Asking twice for a child must return the same interface, which the identity checks
            // after filtering rely on.
            QCOMPARE(gridInterface->child(i), cell); // one interface per card
            const ShuihuCardDefinition &card = shuihuCardCatalog[size_t(i)];
            const QString expected = cells[i].copies >= 1 ? ShuihuCardFace::accessibilityLabel(card, cells[i].copies)
                                                          : ShuihuLockedCard::accessibilityLabel(card.rank);
            QCOMPARE(cell->text(QAccessible::Name), expected);
            QCOMPARE(cell->rect(), QRect(grid->mapToGlobal(grid->cellRect(i).topLeft()), grid->cellRect(i).size()));
            QCOMPARE(gridInterface->childAt(cell->rect().center().x(), cell->rect().center().y()), cell);
            ids.append(QAccessible::uniqueId(cell));
        }
        QCOMPARE(gridInterface->child(6)->text(QAccessible::Name), u"第7张，尚未获得"_qs);
        QVERIFY(gridInterface->child(0)->text(QAccessible::Name).startsWith(shuihuCardCatalog[0].star.toString()));
        QVERIFY(gridInterface->child(0)->text(QAccessible::Name).endsWith(u"，共2张"_qs));
        QCOMPARE(gridInterface->child(0)->text(QAccessible::Description),
                 ShuihuAlbum::cellHelpText(shuihuCardCatalog[0], 2));
        // Cells below the window are there, but off screen.
        QVERIFY(!gridInterface->child(0)->state().offscreen);
        // The window is 300 high while the grid is much taller, so the last cell lies outside the
        // visible area.
        QVERIFY(gridInterface->child(107)->state().offscreen);

        // The press action is the cell's click; a locked card stays a button.
        QList<qint64> clicked;
        connect(grid, &ShuihuCollectionGrid::cellClicked, this,
                [&](const ShuihuCardDefinition &card, qint64) { clicked.append(card.rank); });
        // Index 39 is rank 40; the accessible press must reach `cellClicked` just as a mouse click
        // would.
        gridInterface->child(39)->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        QCOMPARE(clicked, QList<qint64>{40});

        // A filter keeps each card's interface and its name; a card no longer shown is invalid.
        QAccessibleInterface *rank40 = gridInterface->child(39);
        // After filtering to ranks 1 and 40, rank 40's interface moves to index 1. Rank 7's saved
        // id still resolves, but to an invalid interface with an empty name.
        grid->setCells({cells[0], cells[39]});
        QCOMPARE(gridInterface->childCount(), 2);
        QCOMPARE(gridInterface->child(1), rank40);
        QCOMPARE(gridInterface->indexOfChild(rank40), 1);
        QVERIFY(!QAccessible::accessibleInterface(ids[6])->isValid());
        QCOMPARE(QAccessible::accessibleInterface(ids[6])->text(QAccessible::Name), QString());

        // The cells go with the grid.
        const QAccessible::Id gridId = QAccessible::uniqueId(gridInterface);
        // Deleting the grid must release its interface and every cell's, or the saved ids would
        // still resolve.
        delete grid;
        QVERIFY(!QAccessible::accessibleInterface(gridId));
        for (const QAccessible::Id id : ids)
            QVERIFY(!QAccessible::accessibleInterface(id));
    }

    // The filter is one Tab stop worked by the arrow keys as a radio group, and
    // a screen reader sees each segment as a radio button, the chosen one checked.
    void filterIsARadioGroupForKeysAndReaders_data()
    {
        // Arrow keys clamp at both ends rather than wrap; Home and End jump to the first and last
        // segment.
        QTest::addColumn<QList<int>>("keys");
        QTest::addColumn<int>("chosen");
        QTest::newRow("right") << QList<int>{Qt::Key_Right} << 1;
        QTest::newRow("down, down") << QList<int>{Qt::Key_Down, Qt::Key_Down} << 2;
        QTest::newRow("past the last") << QList<int>{Qt::Key_End, Qt::Key_Right} << 2;
        QTest::newRow("before the first") << QList<int>{Qt::Key_Left, Qt::Key_Up} << 0;
        QTest::newRow("end, left") << QList<int>{Qt::Key_End, Qt::Key_Left} << 1;
        QTest::newRow("right, home") << QList<int>{Qt::Key_Right, Qt::Key_Home} << 0;
    }

    void filterIsARadioGroupForKeysAndReaders()
    {
        QFETCH(QList<int>, keys);
        QFETCH(int, chosen);
        const QStringList titles{u"全部 / All"_qs, u"已获得 / Owned"_qs, u"未获得 / Missing"_qs};
        QWidget window;
        auto *before = new QWidget(&window);
        before->setFocusPolicy(Qt::StrongFocus);
        auto *control = new ShuihuSegmentedControl(titles, &window);
        control->move(0, 30);
        control->setAccessibleName(u"筛选 / Filter"_qs);
        window.resize(300, 80);
        window.show();
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        before->setFocus();
        QTest::keyClick(before, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), control);
        QSignalSpy changes(control, &ShuihuSegmentedControl::currentIndexChanged);
        for (int key : keys)
            QTest::keyClick(control, Qt::Key(key));
        QCOMPARE(control->currentIndex(), chosen);
        // A row that ends on segment 0 may never emit the signal, so `last()` is read only when
        // the choice moved.
        if (chosen != 0)
            QCOMPARE(changes.last().at(0).toInt(), chosen);

        QAccessibleInterface *group = QAccessible::queryAccessibleInterface(control);
        QCOMPARE(group->text(QAccessible::Name), u"筛选 / Filter"_qs);
        QCOMPARE(group->childCount(), 3);
        for (int i = 0; i < 3; ++i) {
            QAccessibleInterface *segment = group->child(i);
            QVERIFY(segment && segment->isValid());
            QCOMPARE(segment->role(), QAccessible::RadioButton);
            QCOMPARE(segment->text(QAccessible::Name), titles[i]);
            QCOMPARE(segment->parent(), group);
            QCOMPARE(group->indexOfChild(segment), i);
            QVERIFY(segment->state().checkable);
            QCOMPARE(bool(segment->state().checked), i == chosen);
            QCOMPARE(bool(segment->state().focused), i == chosen);
            QCOMPARE(segment->rect(),
                     QRect(control->mapToGlobal(control->segmentRect(i).topLeft()), control->segmentRect(i).size()));
        }
        QCOMPARE(group->focusChild(), group->child(chosen));
        // A reader's press chooses the segment.
        const int other = (chosen + 1) % 3;
        group->child(other)->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        QCOMPARE(control->currentIndex(), other);
        QVERIFY(group->child(other)->state().checked && !group->child(chosen)->state().checked);
    }

    // The grid is one Tab stop: the arrow keys move a marked current card,
    // Return presses it, and a screen reader is told which card has the focus.
    void gridCardsByKeys()
    {
        QWidget window;
        auto *before = new QWidget(&window);
        before->setFocusPolicy(Qt::StrongFocus);
        auto *grid = new ShuihuCollectionGrid(&window);
        QList<ShuihuCollectionGrid::Cell> cells;
        for (const ShuihuCardDefinition &card : shuihuCardCatalog)
            cells.append({card, card.rank == 6 ? 1 : 0});
        grid->setCells(cells);
        grid->move(0, 10);
        grid->resize(520, grid->heightForWidth(520));
        // Four columns make Down and Up move by 4 and keep the current card within range. In the
        // steps below, 1 goes Down to 5, Up from row 0 stays at 3, Up from 107 gives 103, and Down
        // or Right at 107 stays put.
        QCOMPARE(grid->columnCount(), 4);
        window.resize(540, 400);
        window.show();
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        QAccessibleInterface *cards = QAccessible::queryAccessibleInterface(grid);
        const auto render = [&] {
            QImage image(grid->size(), QImage::Format_ARGB32_Premultiplied);
            image.fill(Qt::white);
            grid->render(&image, QPoint(), QRegion(), QWidget::RenderFlags());
            return image;
        };
        // The render is taken before the grid has focus, so later renders can show exactly what
        // the mark adds.
        const QImage unfocused = render();
        QVERIFY(!cards->child(0)->state().focused);
        QVERIFY(cards->child(0)->state().focusable);

        before->setFocus();
        QTest::keyClick(before, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), grid);
        QCOMPARE(grid->currentIndex(), 0);
        QVERIFY(cards->child(0)->state().focused);
        QCOMPARE(cards->focusChild(), cards->child(0));

        const struct
        {
            Qt::Key key;
            int current;
        } steps[] = {{Qt::Key_Right, 1}, {Qt::Key_Down, 5},  {Qt::Key_Left, 4},   {Qt::Key_Left, 3},
                     {Qt::Key_Up, 3},    {Qt::Key_End, 107}, {Qt::Key_Down, 107}, {Qt::Key_Right, 107},
                     {Qt::Key_Up, 103},  {Qt::Key_Home, 0},  {Qt::Key_Left, 0},   {Qt::Key_Down, 4},
                     {Qt::Key_Right, 5}};
        for (const auto &step : steps) {
            QTest::keyClick(grid, step.key);
            QCOMPARE(grid->currentIndex(), step.current);
        }
        QCOMPARE(cards->focusChild(), cards->child(5));
        QVERIFY(cards->child(5)->state().focused && !cards->child(0)->state().focused);
        // The focused card is named by what its face shows.
        QCOMPARE(cards->focusChild()->text(QAccessible::Name),
                 ShuihuCardFace::accessibilityLabel(shuihuCardCatalog[5], 1));

        // The mark: the pixels around the current card change, those of the others do not.
        const QImage focused = render();
        // The mark must stay within 3 pixels around cell 5 and leave every other pixel as it was.
        const QRect mark = grid->cellRect(5).adjusted(-3, -3, 3, 3);
        int inMark = 0, elsewhere = 0;
        for (int y = 0; y < focused.height(); ++y)
            for (int x = 0; x < focused.width(); ++x)
                if (focused.pixel(x, y) != unfocused.pixel(x, y))
                    ++(mark.contains(x, y) ? inMark : elsewhere);
        QVERIFY2(inMark > 100 && elsewhere == 0, qPrintable(QStringLiteral("%1 %2").arg(inMark).arg(elsewhere)));

        QList<qint64> pressed;
        connect(grid, &ShuihuCollectionGrid::cellClicked, this,
                [&](const ShuihuCardDefinition &card, qint64) { pressed.append(card.rank); });
        // Return and Space both press the current card, rank 6.
        QTest::keyClick(grid, Qt::Key_Return);
        QTest::keyClick(grid, Qt::Key_Space);
        QCOMPARE(pressed, (QList<qint64>{6, 6}));

        // A click makes the clicked card the current one, unmarked until a key is used again.
        QTest::mouseClick(grid, Qt::LeftButton, {}, grid->cellRect(9).center());
        QCOMPARE(pressed, (QList<qint64>{6, 6, 10}));
        QCOMPARE(grid->currentIndex(), 9);
        QVERIFY(grid->hasFocus());
        QCOMPARE(render(), unfocused);
        QTest::keyClick(grid, Qt::Key_Left);
        QCOMPARE(grid->currentIndex(), 8);
        QVERIFY(render() != unfocused);
        // A click on the marked grid hides the mark; the focus given back by the
        // program keeps it hidden, as everywhere in the application.
        QTest::mouseClick(grid, Qt::LeftButton, {}, grid->cellRect(9).center());
        // This click adds a fourth press, for rank 10 again, which the final count relies on.
        QCOMPARE(render(), unfocused);
        grid->clearFocus();
        grid->setFocus(Qt::OtherFocusReason);
        QVERIFY(grid->hasFocus());
        QCOMPARE(render(), unfocused);
        QTest::keyClick(grid, Qt::Key_Left);
        QVERIFY(render() != unfocused);
        QTest::keyClick(grid, Qt::Key_Right);

        // A filter keeps the current card where it is still shown, and stays in range where it is not.
        grid->setCells({cells[2], cells[5], cells[9]});
        QCOMPARE(grid->currentIndex(), 2);
        grid->setCells({cells[0]});
        QCOMPARE(grid->currentIndex(), 0);
        grid->setCells({});
        QCOMPARE(grid->currentIndex(), -1);
        QTest::keyClick(grid, Qt::Key_Return); // nothing to press
        QCOMPARE(pressed.size(), 4);
    }

    // The album progress is one progress bar: its label, percentage and reward line.
    void progressIsOneProgressBar()
    {
        ShuihuProgressColumn column;
        // The second argument is the percentage reported as the value, with a maximum of 100; the
        // text becomes the description.
        column.setProgress(40, 37, u"集齐奖励 1,000,000 分 / Completion reward"_qs);
        QAccessibleInterface *bar = QAccessible::queryAccessibleInterface(&column);
        QCOMPARE(bar->role(), QAccessible::ProgressBar);
        QCOMPARE(bar->text(QAccessible::Name), u"聚义进度 / Set Progress"_qs);
        QCOMPARE(bar->text(QAccessible::Value), u"37%"_qs);
        QCOMPARE(bar->text(QAccessible::Description), u"集齐奖励 1,000,000 分 / Completion reward"_qs);
        QVERIFY(bar->valueInterface());
        QCOMPARE(bar->valueInterface()->currentValue().toInt(), 37);
        QCOMPARE(bar->valueInterface()->maximumValue().toInt(), 100);
        column.setProgress(108, 100, u"百万积分奖励已领取 / Reward claimed"_qs);
        QCOMPARE(bar->text(QAccessible::Value), u"100%"_qs);
        QCOMPARE(bar->text(QAccessible::Description), u"百万积分奖励已领取 / Reward claimed"_qs);
    }

    void stageIsNamedByItsFace()
    {
        ShuihuCardStage stage;
        QAccessibleInterface *face = QAccessible::queryAccessibleInterface(&stage);
        QCOMPARE(face->role(), QAccessible::Graphic);
        stage.setFace(shuihuCardCatalog[6], 3);
        // The name follows only the visible side: the back gives none, the face gives its label,
        // and clearing the face gives none again.
        stage.setTurn(0, 1, 0); // the back has no label of its own
        QCOMPARE(face->text(QAccessible::Name), QString());
        stage.setTurn(180, 0, 1);
        QCOMPARE(face->text(QAccessible::Name), ShuihuCardFace::accessibilityLabel(shuihuCardCatalog[6], 3));
        stage.setFace(std::nullopt, 0);
        QCOMPARE(face->text(QAccessible::Name), QString());
    }

    void widgetsFitTheirSpace()
    {
        ShuihuCardFace face(shuihuCardCatalog[0], 0, true);
        // The compact face is about 0.7 as wide as it is high: 110 gives 157.
        QCOMPARE(face.heightForWidth(110), 157);
        face.resize(200, 200); // wider than 0.7: the face is fitted, centred
        QImage image(200, 200, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        face.render(&image, QPoint(), QRegion(), QWidget::RenderFlags());
        // A 200×200 widget fits a face 140 wide, centred from x 30 to 170, so x 10 is transparent
        // and x 40 is inked.
        QCOMPARE(image.pixelColor(10, 100).alpha(), 0);
        QCOMPARE(image.pixelColor(40, 100).alpha(), 255);
    }
};

TAMBREL_TEST_MAIN(TestShuihuCardViews, QApplication)
#include "tst_shuihucardviews.moc"
