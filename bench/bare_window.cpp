// The toolkit's floor for the whole-process benchmark: a bare Qt Widgets window of
// 1180 × 820 with 20 labels that take new numbers every second and 6 antialiased
// dials whose needles move every second. Nothing is cached or skipped: every
// figure changes and is drawn again each second, as a plain Qt program does.
// With --one-label the window holds a single label that takes a new number every
// second and nothing else: what one change a second costs a Qt window at all (a
// wake-up, a layout, a repaint and its flush to the X server).
//
//   bare_window [--one-label]   (runs until it is closed or killed)
#include <QApplication>
#include <QGridLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QRandomGenerator>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>

namespace {

// A dial: a tick ring, a track, a value arc and a needle, antialiased.
class Dial : public QWidget
{
public:
    explicit Dial(QWidget *parent = nullptr) : QWidget(parent) { setMinimumSize(160, 110); }

    void setValue(double value)
    {
        m_value = std::clamp(value, 0.0, 1.0);
        update();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QPointF centre(width() / 2.0, height() - 12.0);
        const double radius = std::min(width() / 2.0 - 14, height() - 24.0);
        const QRectF arc(centre.x() - radius, centre.y() - radius, 2 * radius, 2 * radius);
        // 205° to 335° on screen is 155° to 25° counter-clockwise from three o'clock.
        constexpr double start = 155, span = -130;
        p.setPen(QPen(QColor(0, 0, 0, 40), 1));
        for (int i = 0; i < 19; ++i) {
            const double a = qDegreesToRadians(start + span * i / 18.0);
            const QPointF dir(std::cos(a), -std::sin(a));
            p.drawLine(centre + dir * (radius + 4), centre + dir * (radius + 9));
        }
        p.setPen(QPen(QColor(220, 222, 226), 7, Qt::SolidLine, Qt::RoundCap));
        p.drawArc(arc, int(start * 16), int(span * 16));
        p.setPen(QPen(QColor(230, 70, 60), 7, Qt::SolidLine, Qt::RoundCap));
        p.drawArc(arc, int(start * 16), int(span * m_value * 16));
        const double a = qDegreesToRadians(start + span * m_value);
        const QPointF dir(std::cos(a), -std::sin(a));
        const QPointF side(-dir.y(), dir.x());
        QPainterPath needle;
        needle.moveTo(centre + side * 2.5);
        needle.lineTo(centre + dir * (radius - 8));
        needle.lineTo(centre - side * 2.5);
        needle.closeSubpath();
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(40, 40, 48));
        p.drawPath(needle);
        p.drawEllipse(centre, 4.5, 4.5);
    }

private:
    double m_value = 0;
};

// A number as the labels show it: two decimals and a percent sign.
QString randomPercent(QRandomGenerator &random)
{
    return QStringLiteral("%1 %").arg(random.bounded(10000) / 100.0, 0, 'f', 2);
}

// Calls `tick` now and every second, and shows `window` at 1180 × 820 until it closes.
int showAndTick(QApplication &app, QWidget &window, const std::function<void()> &tick)
{
    tick();
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, tick);
    timer.start(1000);
    window.resize(1180, 820);
    window.show();
    return app.exec();
}

// One label in an otherwise empty window, a new number each second.
int runOneLabel(QApplication &app)
{
    QWidget window;
    window.setWindowTitle(QStringLiteral("one-label window"));
    auto *column = new QVBoxLayout(&window);
    auto *number = new QLabel(&window);
    column->addWidget(number);
    column->addStretch(1);
    QRandomGenerator random(23);
    return showAndTick(app, window, [&] { number->setText(randomPercent(random)); });
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    if (argc > 1 && std::strcmp(argv[1], "--one-label") == 0)
        return runOneLabel(app);
    QWidget window;
    window.setWindowTitle(QStringLiteral("bare window"));
    auto *column = new QVBoxLayout(&window);
    auto *labels = new QGridLayout;
    std::array<QLabel *, 20> numbers{};
    for (int i = 0; i < int(numbers.size()); ++i) {
        auto *title = new QLabel(QStringLiteral("Figure %1").arg(i + 1), &window);
        numbers[i] = new QLabel(&window);
        labels->addWidget(title, i / 4, (i % 4) * 2);
        labels->addWidget(numbers[i], i / 4, (i % 4) * 2 + 1);
    }
    column->addLayout(labels);
    auto *dials = new QGridLayout;
    std::array<Dial *, 6> gauges{};
    for (int i = 0; i < int(gauges.size()); ++i) {
        gauges[i] = new Dial(&window);
        dials->addWidget(gauges[i], i / 3, i % 3);
    }
    column->addLayout(dials, 1);

    QRandomGenerator random(23);
    return showAndTick(app, window, [&] {
        for (QLabel *n : numbers)
            n->setText(randomPercent(random));
        for (Dial *d : gauges)
            d->setValue(random.generateDouble());
    });
}
