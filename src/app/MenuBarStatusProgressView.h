#pragma once

#include <QColor>
#include <QIcon>
#include <QString>
#include <QWidget>

#include <optional>

// What the tray item shows at one moment.
struct MenuBarStatusSnapshot
{
    QString title; // label, a space, the percent text: also the tooltip
    QString label; // the metric's short label
    QString percentText; // "12%" or "Not reported"
    double progress = 0; // 0...1
    QColor color;

    bool operator==(const MenuBarStatusSnapshot &) const = default;
};

// The colours of the tray icon's texts: the label colour of the panel it sits
// on, and a halo of the opposite lightness around every glyph, so that the text
// also reads on a panel whose colour is unknown (or was told wrong).
struct TrayInk
{
    QColor text;
    QColor halo;

    // For a panel whose label colour is known, or light text with a dark halo
    // where nothing tells.
    static TrayInk forPanelLabel(std::optional<QColor> label);

    bool operator==(const TrayInk &) const = default;
};

// The tray icons made last, each with the snapshot and ink it shows. The
// rotation comes back to the same few figures: their icons, and the pictures
// each keeps of the sizes it was drawn at, are shown again rather than drawn again.
class TrayIconCache
{
public:
    struct Entry
    {
        MenuBarStatusSnapshot snapshot;
        TrayInk ink;
        QIcon icon;
    };

    // An icon that looks like `snapshot` in `ink` (trayLooksTheSame): a kept one, or a new one.
    const Entry &icon(const MenuBarStatusSnapshot &snapshot, const TrayInk &ink);

    static constexpr qsizetype capacity = 16;

private:
    QList<Entry> m_entries; // the most recently shown first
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
    // The texts come from a cache of drawn lines kept by text, size and ink: a new
    // figure under the same label measures and draws only the figure, once.
    static QIcon trayIcon(const MenuBarStatusSnapshot &snapshot, const TrayInk &ink);
    static QImage trayImage(const MenuBarStatusSnapshot &snapshot, int size, const TrayInk &ink);
    static inline const QList<int> traySizes = {22, 24, 32, 48};

    // The same snapshot as a small square level gauge, for a host that shows
    // the title as a text label beside the icon: a bar standing upright, its
    // track tinted and its fill rising in the metric's colour, at 16 to 48 px.
    static QImage trayGaugeImage(const MenuBarStatusSnapshot &snapshot, int size, const TrayInk &ink);
    static inline const QList<int> gaugeSizes = {16, 22, 24, 32, 48};

    // What a tray icon made by trayIcon() shows, told to the tray item with it.
    struct TrayIconContent
    {
        MenuBarStatusSnapshot snapshot;
        TrayInk ink;
    };

    // Whether the tray icons of two snapshots look the same: the same texts and
    // colour, and bars whose ends lie less than an eighth of a pixel apart at the
    // largest tray size.
    static bool trayLooksTheSame(const MenuBarStatusSnapshot &a, const MenuBarStatusSnapshot &b);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_label;
    QString m_percent;
    double m_progress = 0;
    QColor m_fillColor;
};
