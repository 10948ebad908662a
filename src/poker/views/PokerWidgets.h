#pragma once

// Small widgets the poker views share: a painted system symbol, an icon-and-title
// label, a prominent bordered button and a small indeterminate progress indicator.

#include <QAbstractButton>
#include <QColor>
#include <QLabel>
#include <QWidget>

class QTimer;

class PokerSymbolView final : public QWidget
{
    Q_OBJECT
public:
    PokerSymbolView(QString name, double px, QColor color, QWidget *parent = nullptr);
    void setSymbol(const QString &name, const QColor &color);
    QString symbol() const { return m_name; }
    QColor color() const { return m_color; }
    // Turns the glyph about its centre (degrees, clockwise).
    void setRotation(double degrees);
    double rotation() const { return m_rotation; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_name;
    double m_px;
    QColor m_color;
    double m_rotation = 0;
};

// A symbol followed by a plain-text title (wrapping when asked to).
class PokerIconLabel final : public QWidget
{
    Q_OBJECT
public:
    PokerIconLabel(const QString &symbol, const QString &title, const QFont &font, const QColor &color,
                   bool wrap = false, QWidget *parent = nullptr);
    void setTitle(const QString &title);
    void setSymbol(const QString &symbol, const QColor &color);
    // Centres the symbol and the title as one block in the available width.
    void setCentered();
    QString title() const { return m_label->text(); }
    QLabel *label() const { return m_label; }

private:
    PokerSymbolView *m_symbol;
    QLabel *m_label;
};

// The prominent bordered button: a filled rounded tile in its tint with white
// text and an optional leading symbol; dimmed when disabled.
class PokerProminentButton final : public QAbstractButton
{
    Q_OBJECT
public:
    PokerProminentButton(const QString &symbol, const QString &title, const QColor &tint, const QFont &font,
                         QWidget *parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_symbol;
    QColor m_tint;
};

// A small spinning arc.
class PokerSpinner final : public QWidget
{
    Q_OBJECT
public:
    explicit PokerSpinner(QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    QTimer *m_timer;
    int m_angle = 0;
};

// A label with the text style set and plain text only (texts come from the
// engine and the service).
QLabel *makePokerLabel(const QFont &font, const QColor &color, QWidget *parent, bool wrap = false);
// A horizontal 1-pixel line in the colour.
QWidget *makePokerDivider(const QColor &color, QWidget *parent);
