#pragma once

#include "ui/CockpitTheme.h"
#include "ui/PaintingHelpers.h"

#include <QAbstractButton>
#include <QList>
#include <QPointF>
#include <QSizeF>
#include <QWidget>

#include <optional>

class QBoxLayout;
class QHBoxLayout;
class QSpacerItem;
class QVBoxLayout;
class Decoration;
class ShrinkingLabel;

// The small reusable views of the dashboard. Each draws in the theme it was
// built with (a theme flip rebuilds them); texts are child labels so screen
// readers read them, decorations are painted and never reach accessibility.

// A dashboard widget that keeps its theme.
class ThemedWidget : public QWidget
{
    Q_OBJECT
public:
    explicit ThemedWidget(const CockpitTheme &theme, QWidget *parent = nullptr);
    const CockpitTheme &theme() const { return m_theme; }

protected:
    CockpitTheme m_theme;
    Painting::BackgroundCache m_background;
};

// A titled panel on the panel fill with a sheen, an outline and a soft shadow.
// The shadow reaches beyond the panel, so the widget that holds the panels paints
// it (paintShadows) before the panels paint themselves.
class StatusCenterPanel : public ThemedWidget
{
    Q_OBJECT
public:
    StatusCenterPanel(const CockpitTheme &theme, const QString &title, const QString &subtitle, QWidget *parent = nullptr);

    QVBoxLayout *body() const { return m_body; }
    void setSubtitle(const QString &subtitle);
    QString subtitle() const;
    // A hairline across the body at this point of its stack.
    void addDivider();

    // Paints the shadows of every panel below `host` that reach `exposed`, in host
    // coordinates.
    static void paintShadows(QPainter &painter, QWidget *host, const QRegion &exposed);
    // Where paintShadows draws the shadow of a panel at `rect`.
    static QRectF shadowBounds(const QRectF &rect);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QVBoxLayout *m_body = nullptr;
    ShrinkingLabel *m_title = nullptr;
    ShrinkingLabel *m_subtitle = nullptr;
};

// The trend line: a pure drawing, hidden from accessibility.
namespace SparklineView {
// Values clamped to 0...1; none gives [0.5, 0.5], one value v gives [v, v].
QList<double> normalizedSparklinePoints(const QList<double> &points);
// Where the normalized points lie in a w × h view (1 is the top edge).
QList<QPointF> placedPoints(const QList<double> &points, const QSizeF &size);
void paint(QPainter &painter, const QRectF &rect, const QList<double> &points, const QColor &tint,
           const CockpitTheme &theme);
} // namespace SparklineView

// One header tile: a sparkline tile in the Normal theme, a dial tile in the Sport theme.
class SummaryPill : public ThemedWidget
{
    Q_OBJECT
public:
    explicit SummaryPill(const CockpitTheme &theme, QWidget *parent = nullptr);

    void setValues(const QString &title, const QString &value, const QString &detail, std::optional<double> progress,
                   const QList<double> &trend, const QColor &tint);

    QString valueText() const;
    QString detailText() const;

    // The dial, drawn in `rect` (54 points high in the tile).
    static void paintDial(QPainter &painter, const QRectF &rect, std::optional<double> progress, const QColor &tint,
                          const CockpitTheme &theme);
    // How far, in device pixels, the farthest point of the needle or the arc moves
    // between two progress values in a dial drawn in `rect`; infinite when the
    // change shows otherwise (no value, or no arc, at one of them).
    static double dialMovement(const QRectF &rect, std::optional<double> from, std::optional<double> to,
                               double devicePixelRatio);
    // The progress the dial shows. A change that would move the needle and the arc
    // by less than an eighth of a pixel waits until the movement adds up to that.
    std::optional<double> shownProgress() const { return m_shownProgress; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    ShrinkingLabel *m_title = nullptr;
    ShrinkingLabel *m_value = nullptr;
    ShrinkingLabel *m_detail = nullptr;
    Decoration *m_dot = nullptr;
    Decoration *m_graphic = nullptr; // sparkline or dial
    QString m_fullTitle;
    std::optional<double> m_progress;      // the latest
    std::optional<double> m_shownProgress; // what the dial is drawn with
    QSize m_dialPaintedSize;               // a new size draws the dial whole, at the latest
    QList<double> m_trend;
    QColor m_tint;
};

// A titled value with a percent bar.
class MetricGauge : public ThemedWidget
{
    Q_OBJECT
public:
    explicit MetricGauge(const CockpitTheme &theme, QWidget *parent = nullptr);

    void setValues(const QString &title, const QString &value, std::optional<double> percent, const QString &detail,
                   const QColor &tint);

    // The width of the bar's fill in a bar `barWidth` wide: at least 8 points.
    static double fillWidth(std::optional<double> percent, double barWidth);
    // The percent the bar shows. A change that would move the fill's end by less
    // than an eighth of a pixel waits until the movement adds up to that.
    std::optional<double> shownPercent() const { return m_shownPercent; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void paintBar(QPainter &painter, const QRectF &bar);

    ShrinkingLabel *m_title = nullptr;
    ShrinkingLabel *m_value = nullptr;
    ShrinkingLabel *m_detail = nullptr;
    Decoration *m_bar = nullptr;
    std::optional<double> m_percent;      // the latest
    std::optional<double> m_shownPercent; // what the bar is drawn with
    QSize m_barPaintedSize;               // a new size draws the bar whole, at the latest
    QColor m_tint;
};

// A coloured dot beside a title, a value and a detail.
class StatusRow : public ThemedWidget
{
    Q_OBJECT
public:
    explicit StatusRow(const CockpitTheme &theme, QWidget *parent = nullptr);

    void setValues(const QString &title, const QString &value, const QString &detail, const QColor &color);
    QString valueText() const;
    QString detailText() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    ShrinkingLabel *m_title = nullptr;
    ShrinkingLabel *m_value = nullptr;
    ShrinkingLabel *m_detail = nullptr;
    Decoration *m_dot = nullptr;
    QColor m_color;
};

// One cache folder with its size.
class CacheDirectoryRow : public ThemedWidget
{
    Q_OBJECT
public:
    CacheDirectoryRow(const CockpitTheme &theme, const QString &path, const QString &bytes, QWidget *parent = nullptr);

    QString shownPath() const;
    QString shownBytes() const;
    void setPath(const QString &path);
    void setBytes(const QString &bytes);
    // The path with the home folder abbreviated to "~" (only at a path-component boundary).
    static QString abbreviatedPath(const QString &path, const QString &home);
    static QString abbreviatedPath(const QString &path);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    ShrinkingLabel *m_path = nullptr;
    ShrinkingLabel *m_bytes = nullptr;
};

// A caption chip with a coloured dot.
class StatusDot : public ThemedWidget
{
    Q_OBJECT
public:
    StatusDot(const CockpitTheme &theme, const QString &label, const QColor &color, QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QColor m_color;
};

// A small button with a symbol and a one-line text that shrinks to fit:
// `Prominent` is filled with its tint, `Bordered` is a light tinted bezel.
class TintedButton : public QAbstractButton
{
    Q_OBJECT
public:
    enum class Style { Prominent, Bordered };

    TintedButton(const CockpitTheme &theme, Style style, const QString &symbol, const QString &text, const QColor &tint,
                 double minimumScale, QWidget *parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    QSizeF contentSize(double scale) const;

    CockpitTheme m_theme;
    Style m_style;
    QString m_symbol;
    QColor m_tint;
    double m_minimumScale;
};

// A page or theme tab: a symbol and a one-line text on a rounded highlight when selected.
class TabButton : public QAbstractButton
{
    Q_OBJECT
public:
    struct Metrics
    {
        int horizontalPadding = 10;
        int verticalPadding = 6;
        double minimumScale = 1.0;
        int fixedWidth = 0; // 0: as wide as its content
        double selectedOpacity = 0.2;
    };

    TabButton(const CockpitTheme &theme, const QString &symbol, const QString &text, Metrics metrics,
              QWidget *parent = nullptr);

    bool isSelected() const { return m_selected; }
    void setSelected(bool selected);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    CockpitTheme m_theme;
    QString m_symbol;
    Metrics m_metrics;
    bool m_selected = false;
};

// The tab switchers' chrome: the tile colour at 0.76 in a rounded rectangle, outlined.
class SwitcherChrome : public ThemedWidget
{
    Q_OBJECT
public:
    explicit SwitcherChrome(const CockpitTheme &theme, QWidget *parent = nullptr);
    QHBoxLayout *row() const { return m_row; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QHBoxLayout *m_row;
};
