#include "ui/Fonts.h"

#include "TestFaces.h"
#include "TestHome.h"

#include <QApplication>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QImage>
#include <QPainter>
#include <QTest>

#include <cmath>

namespace {

// The texts' kinds of ink: Chinese, capitals, ascenders and descenders,
// figures and their signs.
const QString sample = QStringLiteral("系统健康 / System Health · 驾驶舱 gjpqy (12.5%) 307.2K/s ~/.cache");

} // namespace

class TestFonts : public QObject
{
    Q_OBJECT

private slots:
    // Whichever face draws them, every text style's lines take at most 1.2 em and
    // hold their ink: drawn on the baseline Fonts gives, no pixel of a stroke lies
    // above or below the line. (The faint edge of a Chinese glyph's top stroke,
    // less than half covered, may lie one pixel above at small sizes with either
    // face.) At the styles' sizes and shrunk, as a label shrinks to fit.
    void linesHoldTheirInk_data()
    {
        QTest::addColumn<QString>("face");
        QTest::addColumn<double>("px");
        QTest::addColumn<int>("weight");
        for (const QString &face : TestFaces::faces()) {
            const QByteArray f = face.toUtf8();
            for (double px : {26.0, 22.0, 17.0, 15.0, 13.0, 12.0, 11.0, 10.0, 9.1, 7.5}) {
                QTest::addRow("%s %.1f", f.constData(), px) << face << px << int(QFont::Normal);
                QTest::addRow("%s %.1f bold", f.constData(), px) << face << px << int(QFont::Bold);
            }
        }
    }

    void linesHoldTheirInk()
    {
        QFETCH(QString, face);
        QFETCH(double, px);
        QFETCH(int, weight);
        if (TestFaces::ranInItsOwnProcess(face))
            return;
        const QFont font = Fonts::font(px, weight);
        QCOMPARE(QFontInfo(font).family(), face);
        const int line = Fonts::lineHeight(font);
        QVERIFY2(line <= std::ceil(1.2 * px), qPrintable(QString::number(line)));

        // The line in the middle of an image with room above and below it.
        const QFontMetricsF fm(font);
        const int room = int(std::ceil(px));
        QImage image(int(std::ceil(fm.horizontalAdvance(sample))) + 2 * room, line + 2 * room,
                     QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        {
            QPainter p(&image);
            p.setFont(font);
            p.setPen(Qt::black);
            p.drawText(QPointF(room, Fonts::centredBaseline(font, room, line)), sample);
        }
        int top = image.height(), bottom = -1;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (qAlpha(image.pixel(x, y)) >= 128) {
                    top = std::min(top, y);
                    bottom = std::max(bottom, y);
                }
        QVERIFY(bottom >= 0);
        QVERIFY2(top >= room && bottom < room + line,
                 qPrintable(QStringLiteral("ink in rows %1 to %2 of a line in rows 0 to %3")
                                .arg(top - room)
                                .arg(bottom - room)
                                .arg(line - 1)));
    }
};

TAMBREL_TEST_MAIN(TestFonts, QApplication)
#include "tst_fonts.moc"
