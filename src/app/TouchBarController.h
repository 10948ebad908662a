#pragma once

#include "app/TouchBar.h"

#include <QColor>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QWidget>

#include <memory>

class AppState;

enum class TouchBarMetric { cpu, memory, disk, battery, codex };

struct TouchBarMetricSnapshot
{
    QString text;
    double progress = 0; // 0...1
    QColor color;

    bool operator==(const TouchBarMetricSnapshot &) const = default;
};

using TouchBarSnapshots = QMap<TouchBarMetric, TouchBarMetricSnapshot>;

// One segment: a one-line label above a 4 px bar. Painted; the label is the
// segment's accessible name, the bar is not a separate element.
class TouchBarMetricSegmentView : public QWidget
{
    Q_OBJECT
public:
    explicit TouchBarMetricSegmentView(QWidget *parent = nullptr);

    QString text() const { return m_text; }
    double progress() const { return m_progress; }
    QColor barColor() const { return m_barColor; }
    void apply(const TouchBarMetricSnapshot &snapshot);

    QRectF labelRect() const;
    QRectF barRect() const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_text;
    double m_progress = 0;
    QColor m_barColor;
};

// The strip: five equal segments, 8 px apart, in metric order.
class TouchBarStatusStripView : public QWidget
{
    Q_OBJECT
public:
    explicit TouchBarStatusStripView(QWidget *parent = nullptr);

    const QMap<TouchBarMetric, TouchBarMetricSegmentView *> &segments() const { return m_segments; }
    void update(const TouchBarSnapshots &snapshots);

private:
    QMap<TouchBarMetric, TouchBarMetricSegmentView *> m_segments;
};

// Builds the application's Touch Bar and keeps its strip following AppState.
class TouchBarController : public QObject, public TouchBarDelegate
{
    Q_OBJECT
public:
    static inline const QString customizationIdentifier = QStringLiteral("local.Ostrivan.touchbar");
    static inline const QString statusStripIdentifier = QStringLiteral("local.Ostrivan.touchbar.statusStrip");

    explicit TouchBarController(AppState &state, QObject *parent = nullptr);

    std::unique_ptr<TouchBar> makeTouchBar();
    std::unique_ptr<TouchBarItem> makeItem(TouchBar &bar, const QString &identifier) override;

    // Pushes the current snapshots into the strip, if one is on screen.
    void refresh();
    TouchBarSnapshots metricSnapshots() const;
    TouchBarStatusStripView *statusStripView() const { return m_statusStripView; }

    QColor diskUsageColor() const;
    QColor batteryLevelColor() const;
    QColor codexQuotaColor() const;

signals:
    // After each refresh that reached a strip.
    void refreshed();

private:
    AppState &m_state;
    QPointer<TouchBarStatusStripView> m_statusStripView;
};
