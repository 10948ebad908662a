#include "ui/TextFit.h"

#include "TestHome.h"

#include <QCoreApplication>
#include <QList>
#include <QTest>

#include <algorithm>

class TestTextFit : public QObject
{
    Q_OBJECT

private slots:
    // A text with room for `room` of its size: the search takes the largest step
    // that fits, else the minimum, and a guess of where it fits (too high, too
    // low or right) changes nothing but where the search starts.
    void choosesLargestStepThatFits_data()
    {
        QTest::addColumn<double>("minimum");
        QTest::addColumn<double>("room");
        QTest::addColumn<double>("estimate"); // < 0: none
        QTest::addColumn<double>("expected");
        QTest::newRow("fits whole") << 0.75 << 1.0 << -1.0 << 1.0;
        QTest::newRow("one step") << 0.75 << 0.985 << -1.0 << 0.98;
        QTest::newRow("between steps") << 0.75 << 0.905 << -1.0 << 0.9;
        QTest::newRow("last step above the minimum") << 0.75 << 0.765 << -1.0 << 0.76;
        QTest::newRow("below the last step") << 0.75 << 0.755 << -1.0 << 0.75;
        QTest::newRow("never fits") << 0.75 << 0.3 << -1.0 << 0.75;
        QTest::newRow("minimum on a step") << 0.72 << 0.72 << -1.0 << 0.72;
        QTest::newRow("no shrinking allowed") << 1.0 << 0.5 << -1.0 << 1.0;
        QTest::newRow("guess right") << 0.75 << 0.9 << 0.9 << 0.9;
        QTest::newRow("guess too high") << 0.75 << 0.9 << 0.99 << 0.9;
        QTest::newRow("guess too low") << 0.75 << 0.9 << 0.5 << 0.9;
        QTest::newRow("guess but fits whole") << 0.75 << 1.0 << 0.6 << 1.0;
        QTest::newRow("guess, never fits") << 0.75 << 0.3 << 0.3 << 0.75;
        QTest::newRow("guess, no shrinking allowed") << 1.0 << 0.5 << 0.5 << 1.0;
    }
    void choosesLargestStepThatFits()
    {
        QFETCH(double, minimum);
        QFETCH(double, room);
        QFETCH(double, estimate);
        QFETCH(double, expected);
        QList<double> asked;
        const auto fits = [&](double scale) {
            asked << scale;
            return scale <= room + 1e-9;
        };
        const double scale = estimate < 0 ? TextFit::scale(minimum, fits) : TextFit::scale(minimum, fits, estimate);
        QCOMPARE(scale, expected);
        // No font below the smallest allowed is ever measured.
        QVERIFY(*std::min_element(asked.cbegin(), asked.cend()) >= minimum - 1e-9);
    }
};

TAMBREL_TEST_MAIN(TestTextFit, QCoreApplication)
#include "tst_textfit.moc"
