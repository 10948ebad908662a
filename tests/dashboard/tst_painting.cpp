/*
 * Checks painting and text fitting by comparing pixels and font metrics. Paths of the dial's arc
 * stroke and needle are filled in bands and compared with a plain QPainter fill of the same path,
 * on canvases at whole and fractional device pixel ratios. ShrinkingLabel is tested three ways:
 * its fittedScale against widths measured separately in 0.02 steps, its output after a font change
 * against a fresh label, and its height in a layout against its heightForWidth. Each slot builds
 * its own images and widgets, so no state passes between slots.
 */
#include "dashboard/GaugeShapes.h"
#include "ui/Fonts.h"
#include "ui/PaintingHelpers.h"
#include "ui/ShrinkingLabel.h"

#include "TestHome.h"
#include "WaitLimits.h"

#include <QApplication>
#include <QBoxLayout>
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QPainterPathStroker>
#include <QTest>

#include <cmath>

namespace {

QImage canvas(double ratio)
{
    // The canvas is 160 by 80 logical pixels, and its pixel size is rounded up: a ratio of 1.25
    // gives 200 by 100, and 1.5 gives 240 by 120.
    QImage image(QSize(std::ceil(160 * ratio), std::ceil(80 * ratio)), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    // Both canvases start transparent, so any difference QCOMPARE finds comes from painting.
    image.fill(Qt::transparent);
    return image;
}

} // namespace

class TestPainting : public QObject
{
    Q_OBJECT

private slots:
    // Filling in bands writes exactly the pixels of one plain fill: no row is
    // left out or covered twice, at whole and fractional pixel ratios, under a
    // clip of the caller's and with a gradient that depends on the position.
    void bandedFillEqualsPlainFill_data()
    {
        QTest::addColumn<double>("ratio");
        QTest::addColumn<bool>("clipped");
        QTest::addColumn<QPointF>("offset");
        QTest::newRow("1x") << 1.0 << false << QPointF();
        QTest::newRow("1x clipped, moved by a fraction") << 1.0 << true << QPointF(0.3, 0.6);
        QTest::newRow("1.25x") << 1.25 << false << QPointF();
        QTest::newRow("1.5x clipped") << 1.5 << true << QPointF(2, 3);
        QTest::newRow("2x") << 2.0 << false << QPointF();
        QTest::newRow("3x") << 3.0 << false << QPointF(0.5, 0.5);
    }

    void bandedFillEqualsPlainFill()
    {
        QFETCH(double, ratio);
        QFETCH(bool, clipped);
        QFETCH(QPointF, offset);
        // Some offsets are fractions of a pixel, so the shape's edges fall between device pixels.
        const QRectF dial = QRectF(10, 5, 132, 54).translated(offset);
        // The gradient runs across the dial in its own coordinates, so each pixel's colour depends
        // on where it lies.
        QLinearGradient gradient(dial.left(), 0, dial.right(), 0);
        gradient.setColorAt(0, QColor(255, 40, 20, 110));
        gradient.setColorAt(0.5, QColor(30, 200, 90));
        gradient.setColorAt(1, QColor(230, 15, 10, 240));
        // The dial's value arc (as the outline of its stroke) and its needle.
        const QPainterPathStroker stroke(QPen(Qt::black, 7, Qt::SolidLine, Qt::RoundCap, Qt::MiterJoin));
        // Progress values run from the arc's start to its end, with 0.49 just short of the middle.
        for (double progress : {0.0, 0.1, 0.49, 1.0}) {
            const QList<std::pair<QPainterPath, QBrush>> shapes{
                {stroke.createStroke(GaugeArc{progress}.path(dial.adjusted(10, 5, -10, 0))), QBrush(gradient)},
                {GaugeNeedle{progress}.path(dial.adjusted(14, 8, -14, 0)), QBrush(QColor(50, 170, 230, 242))},
            };
            for (const auto &[path, brush] : shapes) {
                QImage plain = canvas(ratio), banded = canvas(ratio);
                // Both images get the same hints and clip and differ only in the fill call.
                for (QImage *image : {&plain, &banded}) {
                    QPainter p(image);
                    p.setRenderHint(QPainter::Antialiasing);
                    // The clip rectangle has fractional edges, so it cuts through pixels.
                    if (clipped)
                        p.setClipRect(QRectF(30.5, 12.25, 70, 31));
                    if (image == &plain)
                        p.fillPath(path, brush);
                    else
                        Painting::fillInBands(p, path, brush);
                }
                // QImage comparison checks every pixel, and both images share one format and
                // ratio.
                QCOMPARE(banded, plain);
            }
        }
    }

    // A one-line label draws at the largest scale of its steps that fits, or at
    // its minimum when none does, whatever the width.
    void shrinkingLabelTakesTheLargestScaleThatFits_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<double>("minimum");
        QTest::newRow("rates, bold 18") << QStringLiteral("R 90.9K/s W 307.2K/s") << 0.68;
        QTest::newRow("percent, headline") << QStringLiteral("100%") << 0.75;
        QTest::newRow("mixed scripts") << QStringLiteral("硬盘读写 / Disk I/O") << 0.72;
    }

    void shrinkingLabelTakesTheLargestScaleThatFits()
    {
        QFETCH(QString, text);
        QFETCH(double, minimum);
        ShrinkingLabel label(text, Fonts::monospacedDigits(18, QFont::Bold), Qt::black);
        label.setMinimumScale(minimum);
        // Width of the text at a given scale, measured apart from the label so its choice can be
        // checked.
        const auto width = [&](double scale) {
            QFont f = label.font();
            f.setPointSizeF(f.pointSizeF() * scale);
            return QFontMetricsF(f).horizontalAdvance(text);
        };
        // Widths go from 20 up to 4 past the unscaled advance, so the last few fit at scale 1.0.
        for (int w = 20; w <= int(width(1.0)) + 4; ++w) {
            const double scale = label.fittedScale(w);
            // When the label returns its minimum and even that overflows, no scale can fit. The
            // loop then checks that every 0.02 step from 1.0 down to the minimum overflows too.
            // The 0.01 margin absorbs rounding in the measured widths.
            if (scale == minimum && width(minimum) > w + 0.01) {
                for (double s = 1.0; s >= minimum - 1e-9; s -= 0.02)
                    QVERIFY2(width(s) > w + 0.01, qPrintable(QString::number(w)));
                continue;
            }
            // Otherwise the chosen scale must fit and one 0.02 step larger must not. For example,
            // if 0.86 fits and 0.88 overflows, fittedScale must be 0.86.
            QVERIFY2(width(scale) <= w + 0.01, qPrintable(QStringLiteral("%1 at %2").arg(w).arg(scale)));
            if (scale < 1.0)
                QVERIFY2(width(scale + 0.02) > w + 0.01, qPrintable(QStringLiteral("%1 at %2").arg(w).arg(scale)));
        }
    }

    // A label keeps the fonts of the scales it shrank to; a new font replaces them,
    // so it measures and draws exactly as a label made with that font.
    void shrunkLabelFollowsANewFont()
    {
        const QString text = QStringLiteral("R 90.9K/s W 307.2K/s");
        // Every render uses 130 by 30, so the label and the fresh one are measured at the same
        // width.
        const auto shown = [](ShrinkingLabel &label) {
            label.resize(130, 30);
            QImage image(label.size(), QImage::Format_ARGB32_Premultiplied);
            image.fill(Qt::transparent);
            label.render(&image);
            return image;
        };
        ShrinkingLabel label(text, Fonts::monospacedDigits(18, QFont::Bold), Qt::black);
        label.setMinimumScale(0.6);
        // The first render makes the label fit itself, so it holds a shrunken font before the font
        // changes.
        shown(label);
        QVERIFY(label.fittedScale() < 1.0);
        for (const QFont &font : {Fonts::monospacedDigits(16, QFont::Normal), Fonts::font(TextStyle::Headline)}) {
            label.setFont(font);
            ShrinkingLabel fresh(text, font, Qt::black);
            fresh.setMinimumScale(0.6);
            const QImage expected = shown(fresh);
            // Pixels, scale and minimum size hint are all compared, so a font left over from
            // before would show in at least one of them.
            QCOMPARE(shown(label), expected);
            QCOMPARE(label.fittedScale(), fresh.fittedScale());
            QCOMPARE(label.minimumSizeHint(), fresh.minimumSizeHint());
        }
    }

    // A label that may wrap takes the height of its new line count whenever a
    // new text needs more or fewer lines, and keeps its place otherwise.
    void wrappingLabelFollowsItsLineCount()
    {
        QWidget window;
        auto *column = new QVBoxLayout(&window);
        // With zero margins, the label's height is its own line height and can be compared
        // directly with Fonts::lineHeight.
        column->setContentsMargins(0, 0, 0, 0);
        auto *label = new ShrinkingLabel(QStringLiteral("short"), Fonts::font(TextStyle::Caption2), Qt::black);
        label->setMaximumLines(2);
        column->addWidget(label);
        column->addStretch(1);
        window.resize(120, 200);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        const int oneLine = label->height();
        QCOMPARE(oneLine, Fonts::lineHeight(label->font()));

        const QStringList texts{
            QStringLiteral("a detail that cannot fit on one line of this label"),
            QStringLiteral("a detail that still needs two lines in this label"),
            QStringLiteral("short again"),
            QStringLiteral("and once more a detail that needs a second line"),
        };
        for (const QString &text : texts) {
            label->setText(text);
            // The new height arrives only after the layout has run, so the test waits up to the
            // hang limit rather than reading the height at once.
            QTRY_COMPARE_WITH_TIMEOUT(label->height(), label->heightForWidth(label->width()),
                                      WaitLimits::hangMilliseconds);
            // Wrapping is judged from the text's full advance against the current width. With at
            // most two lines, a wrapping text must be exactly two lines high.
            const bool wraps = QFontMetricsF(label->font()).horizontalAdvance(text) > label->width();
            QCOMPARE(label->height(), wraps ? 2 * oneLine : oneLine);
        }
    }
};

TAMBREL_TEST_MAIN(TestPainting, QApplication)
#include "tst_painting.moc"
