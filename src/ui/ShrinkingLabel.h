#pragma once

#include <QColor>
#include <QFont>
#include <QList>
#include <QString>
#include <QWidget>

#include <array>
#include <memory>
#include <utility>

// A small painted text that keeps to its line limit: when the text does not fit
// the width, the font is lowered step by step down to `minimumScale` of its
// size, and what still does not fit is elided. The text is plain (no markup
// is ever interpreted) and is the widget's accessible name, so screen readers
// read exactly what is shown.
class QPainter;
class QTextLayout;

class ShrinkingLabel : public QWidget
{
    Q_OBJECT
public:
    explicit ShrinkingLabel(QWidget *parent = nullptr);
    ShrinkingLabel(const QString &text, const QFont &font, const QColor &color, QWidget *parent = nullptr);

    QString text() const { return m_text; }
    void setText(const QString &text);
    QColor color() const { return m_color; }
    void setColor(const QColor &color);
    void setMinimumScale(double scale);
    // 1 (the default) is one line; more lines wrap at word boundaries.
    void setMaximumLines(int lines);
    void setElideMode(Qt::TextElideMode mode);
    void setAlignment(Qt::Alignment alignment);
    // The scale the text is drawn at in the current width (1 when it fits).
    double fittedScale() const { return fittedScale(contentsRect().width()); }
    double fittedScale(int width) const;
    // True when even the smallest scale does not fit and the text is elided.
    bool isElided() const;
    // The lines the text is broken into at the current width and scale, trimmed
    // (before any eliding of the last one). A figure and its unit ("72 KB/s"),
    // with its sign ("-60.1 MB") or its brackets ("(183.1 MB)"), always stay on
    // one line, unless the figure alone is wider than a line.
    QStringList lines() const;

    // The hints of the text shown; while a new text keeps the box of the last
    // one (see textChanged), the hints the layout was last given.
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return m_maximumLines > 1; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    QSize textSizeHint() const;
    QSize textMinimumSizeHint() const;
    QFont scaledFont(double scale) const;
    bool fits(double scale, int width) const;
    int linesNeeded(double scale, int width) const;
    double advance(double scale) const;
    // `worked` says the text's measures are at hand already (a recalled text).
    void textChanged(bool worked = false);

    QString m_text;
    QColor m_color;
    double m_minimumScale = 1.0;
    int m_maximumLines = 1;
    Qt::TextElideMode m_elideMode = Qt::ElideRight;
    Qt::Alignment m_alignment = Qt::AlignLeft | Qt::AlignVCenter;
    struct HeightForWidth
    {
        int width = -1;
        int height = 0;
    };
    // A few values kept per scale; when full, a new scale takes the last place.
    template <typename Value, std::size_t N>
    struct PerScale
    {
        std::array<std::pair<double, Value>, N> entries{};
        std::size_t count = 0;

        const Value *find(double scale) const
        {
            for (std::size_t i = 0; i < count; ++i)
                if (entries[i].first == scale)
                    return &entries[i].second;
            return nullptr;
        }
        const Value &keep(double scale, Value value)
        {
            auto &entry = entries[count < N ? count++ : N - 1];
            entry = {scale, std::move(value)};
            return entry.second;
        }
        void clear() { count = 0; }
    };
    // The text shaped on one line at the scales asked so far: its width, which size
    // hints, fitting and painting need several times per new text, and its layout,
    // which painting draws as it stands. A text is shaped once per scale.
    // A label of more lines keeps the layout in the wrapping mode: it gives the
    // lines at each width asked (Qt shapes the text again for a new breaking), and
    // the lines painted are drawn from it rather than shaped once more each.
    struct Shaped
    {
        double advance;
        double ascent; // of the line the glyphs stand on
        std::shared_ptr<QTextLayout> layout; // none for a text with forced breaks: drawn as text
        double laidWidth; // the width its lines were last broken at
    };
    const Shaped &shaped(double scale) const;
    int layOut(const Shaped &shaped, double width) const;
    void drawShaped(QPainter &painter, const Shaped &shaped, const QPointF &baselineStart) const;
    // The fonts of the scales measured or drawn so far. A font made anew looks its
    // engine up in Qt's font cache at every use; a kept one has it at hand.
    mutable PerScale<QFont, 4> m_fonts;
    // What a one-line label last drew: the text as shown (elided or whole) and its
    // width, for a width and a scale. A repaint of the same text (a neighbour's
    // change, an expose) measures nothing again.
    struct ShownLine
    {
        double width = -1;
        double scale = 0;
        QString text;
        double advance = 0;
    };
    // The same for a label of more lines: each line as drawn, with its width.
    struct ShownLines
    {
        double width = -1;
        double scale = 0;
        struct Line
        {
            QString text;
            double width;
            int shaped; // its line in the shaped layout (broken at `width`), or -1: drawn as text
        };
        QList<Line> lines;
    };
    // What is worked out for one text, for this font, scale limit, line limit and
    // elide mode.
    struct TextWork
    {
        // Whether the text holds a forced line break (then only a layout tells its lines).
        bool breaks = false;
        // The scale fitted to a width, for the width last asked.
        int cachedWidth = -1;
        double cachedScale = 1.0;
        // One layout pass asks a label of more lines its height at up to a dozen
        // widths (each level's size hint asks at its hint width): the text is laid
        // out once per width.
        std::array<HeightForWidth, 16> heights{};
        std::size_t nextHeight = 0;
        PerScale<Shaped, 6> shaped;
        ShownLine shownLine;
        ShownLines shownLines;
    };
    mutable TextWork m_work;
    // The work of the last few texts shown before this one, so that a figure going
    // back to a recent value (a rate that goes 0, 12 K, 0 each second) is not shaped
    // and measured again; forgotten when the font or a limit changes.
    struct Recalled
    {
        QString text;
        TextWork work;
    };
    std::array<Recalled, 3> m_recent{};
    std::size_t m_recentCount = 0;
    // Keeps the current text's work and takes up `text`'s, if it was kept; false when not.
    bool recall(const QString &text);
    void forgetRecent()
    {
        m_recentCount = 0;
        m_recent = {};
    }
    // The size hints the layout last saw: a new text of the same size (most
    // new figures) repaints without laying the window out again, and so does
    // one that fits the box the layout gave (then the hints are held: the
    // label reports these until its box changes).
    QSize m_layoutHint;
    QSize m_layoutMinimum;
    bool m_hintsHeld = false;
};

// Registers the accessibility of the painted ui widgets (once per process).
void installUiAccessibility();
