#pragma once

// The pieces of the album page: the stats tile, the progress column, the
// turning card stage, the collection grid and the page's buttons.

#include "cards/ShuihuCardCatalog.h"

#include <QAbstractButton>
#include <QColor>
#include <QList>
#include <QWidget>

#include <optional>
#include <utility>

class RetroScanline;
class QVariantAnimation;

// One tile of the stats bar.
class ShuihuScoreMetric : public QWidget
{
    Q_OBJECT
public:
    ShuihuScoreMetric(const QString &icon, const QString &title, const QColor &tint, QWidget *parent = nullptr);
    void setValue(const QString &value);
    QString value() const { return m_value; }
    QString title() const { return m_title; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_icon, m_title, m_value;
    QColor m_tint;
};

// The album progress: label, percentage, bar and reward line. Screen readers
// read it as one progress bar named by the label.
class ShuihuProgressColumn : public QWidget
{
    Q_OBJECT
public:
    explicit ShuihuProgressColumn(QWidget *parent = nullptr);
    static QString labelText() { return QStringLiteral("聚义进度 / Set Progress"); }
    void setProgress(qint64 uniqueCount, qint64 percent, const QString &rewardText);
    qint64 percent() const { return m_percent; }
    QString percentText() const;
    QString rewardText() const { return m_reward; }
    QRectF barRect() const;
    QRectF fillRect() const;
    QSize sizeHint() const override { return {240, 66}; }
    QSize minimumSizeHint() const override { return {120, 66}; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    qint64 m_unique = 0;
    qint64 m_percent = 0;
    QString m_reward;
};

// A button drawn as a symbol (and an optional text) in our own style.
class ShuihuSymbolButton : public QAbstractButton
{
    Q_OBJECT
public:
    enum class Style { borderless, prominent, link };
    ShuihuSymbolButton(Style style, QWidget *parent = nullptr);
    void setSymbol(const QString &symbol);
    QString symbol() const { return m_symbol; }
    void setTint(const QColor &tint)
    {
        m_tint = tint;
        update();
    }
    void setFontPixels(double px, int weight)
    {
        m_px = px;
        m_weight = weight;
        updateGeometry();
        update();
    }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    Style m_style;
    QString m_symbol;
    QColor m_tint;
    double m_px = 13;
    int m_weight = 400;
};

// The stage of the draw panel: the stage card turned about its vertical axis,
// with the scan bar over it while a draw runs.
class ShuihuCardStage : public QWidget
{
    Q_OBJECT
public:
    explicit ShuihuCardStage(QWidget *parent = nullptr);

    // The opacities of the back and the face for a turn held in the page state:
    // the back below 90 degrees, the face from 90 on.
    static std::pair<double, double> sideOpacities(double rotation);

    // The drawn angle (degrees) and the two sides' opacities.
    void setTurn(double angle, double backOpacity, double faceOpacity);
    void setFace(std::optional<ShuihuCardDefinition> card, qint64 copies);
    void setDrawing(bool drawing);

    double angle() const { return m_angle; }
    double backOpacity() const { return m_backOpacity; }
    double faceOpacity() const { return m_faceOpacity; }
    bool isDrawing() const { return m_drawing; }
    QSize sizeHint() const override { return {322, 318}; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    // The face's label while the face is what is seen; the back has none.
    void updateAccessibleName();

    double m_angle = 0;
    double m_backOpacity = 1;
    double m_faceOpacity = 0;
    std::optional<ShuihuCardDefinition> m_card;
    qint64 m_copies = 0;
    RetroScanline *m_scanline = nullptr;
    QVariantAnimation *m_fade = nullptr;
    double m_scanOpacity = 0;
    bool m_drawing = false;
};

// The album grid: adaptive columns 110 to 132 wide, cells painted only where
// they are seen. One Tab stop: the arrow keys (and Home, End) move the current
// card, which is marked while the grid has the focus; Space or Return presses it.
class ShuihuCollectionGrid : public QWidget
{
    Q_OBJECT
public:
    struct Cell
    {
        ShuihuCardDefinition card;
        qint64 copies = 0;
    };

    explicit ShuihuCollectionGrid(QWidget *parent = nullptr);
    void setCells(QList<Cell> cells);
    const QList<Cell> &cells() const { return m_cells; }
    // The cell's rectangle at the current width.
    QRect cellRect(int index) const;
    int columnCount() const;
    int indexAt(const QPoint &point) const;
    // What a click on the cell does (also the cell's accessible press action).
    void activateCell(int index);
    // The card the keys act on (0 for a grid that never had one; -1 without cards).
    int currentIndex() const;
    void setCurrentIndex(int index);
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    // Where the focus is inside the grid (Qt::ImCursorRectangle): the current
    // card, which a scroll area around the grid shows instead of the whole grid.
    QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;

signals:
    void cellClicked(const ShuihuCardDefinition &card, qint64 copies);
    // The current card moved by a key: its rectangle, for the scroll area to show it.
    void currentCellMoved(const QRect &rect);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    bool event(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    double columnWidth(int width) const;
    int columnCount(int width) const;
    // Tells screen readers which card has the focus.
    void announceFocus();
    void updateMark();

    QList<Cell> m_cells;
    int m_current = 0;
};

// A segmented control of mutually exclusive segments: one Tab stop, whose arrow
// keys (and Home, End) choose the segment before or after, as in a radio group;
// screen readers see each segment as a radio button of its own.
class ShuihuSegmentedControl : public QWidget
{
    Q_OBJECT
public:
    ShuihuSegmentedControl(const QStringList &titles, QWidget *parent = nullptr);
    int currentIndex() const { return m_current; }
    void setCurrentIndex(int index);
    QRect segmentRect(int index) const;
    const QStringList &titles() const { return m_titles; }
    QSize sizeHint() const override { return {270, 24}; }

signals:
    void currentIndexChanged(int index);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    QStringList m_titles;
    int m_current = 0;
};
