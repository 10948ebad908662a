#pragma once

// What the dashboard benchmarks share: a count of paint events, to show what the timed
// work repaints, and a few turns of the event loop.

#include <QCoreApplication>
#include <QEvent>
#include <QObject>

class PaintCounter : public QObject
{
public:
    PaintCounter() { qApp->installEventFilter(this); }
    ~PaintCounter() override { qApp->removeEventFilter(this); }
    qint64 count = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            ++count;
        return false;
    }
};

// Lets posted events, layouts and repaints run.
inline void processEventsAFewTimes()
{
    for (int i = 0; i < 4; ++i)
        QCoreApplication::processEvents();
}
