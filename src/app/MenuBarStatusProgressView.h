#pragma once

#include <QColor>
#include <QIcon>
#include <QString>
#include <QWidget>

// What the tray item shows at one moment.
struct MenuBarStatusSnapshot
{
    QString title;       // label, a space, the percent text: also the tooltip
    QString label;       // the metric's short label
    QString percentText; // "12%" or "Not reported"
    double progress = 0; // 0...1
    QColor color;

    bool operator==(const MenuBarStatusSnapshot &) const = default;
};

// The small status view: the metric's label on the left and its percentage on
// the right in one text row, above a thin bar filled in the metric's colour.
// Mouse events pass through to whatever hosts it.
class MenuBarStatusProgressView : public QWidget
{
    Q_OBJECT
public:
    explicit MenuBarStatusProgressView(QWidget *parent = nullptr);

    QString labelText() const { return m_label; }
    QString percentText() const { return m_percent; }
    double progress() const { return m_progress; }
    QColor fillColor() const { return m_fillColor; }

    void setLabelText(const QString &text);
    void setPercentText(const QString &text);
    void setProgress(double progress);
    void setFillColor(const QColor &color);

    // The frames of the layout for a view of the given size, top-left origin.
    struct Geometry
    {
        QRectF labelFrame, percentFrame, trackFrame, fillFrame;
    };
    static Geometry layoutFor(QSizeF size, double progress);

    QSize sizeHint() const override { return {59, 22}; }

    // The same snapshot painted square for the system tray, at 22, 24, 32 and 48 px.
    static QIcon trayIcon(const MenuBarStatusSnapshot &snapshot, bool darkPanel);
    static QImage trayImage(const MenuBarStatusSnapshot &snapshot, int size, bool darkPanel);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_label;
    QString m_percent;
    double m_progress = 0;
    QColor m_fillColor;
};
