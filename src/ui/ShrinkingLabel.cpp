#include "ui/ShrinkingLabel.h"

#include "ui/Fonts.h"
#include "ui/TextFit.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QEvent>
#include <QFontMetricsF>
#include <QPainter>
#include <QTextLayout>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <optional>

namespace {

// One line is as high as the label's own font (Fonts::lineHeight); texts are
// drawn on that font's baseline, so CJK fallback glyphs do not make it taller.
double lineHeight(const QFont &font)
{
    return Fonts::lineHeight(font);
}

// Where a line of `width` pixels starts in `r` for a horizontal alignment.
double lineStart(const QRectF &r, double width, Qt::Alignment alignment)
{
    if (alignment & Qt::AlignRight)
        return r.right() - width;
    if (alignment & Qt::AlignHCenter)
        return r.left() + (r.width() - width) / 2;
    return r.left();
}

// A decoration stays out of the accessibility tree's readable content.
class HiddenAccessible : public QAccessibleWidget
{
public:
    explicit HiddenAccessible(QWidget *w) : QAccessibleWidget(w, QAccessible::Graphic) {}
    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        s.invisible = true;
        s.focusable = false;
        return s;
    }
};

QAccessibleInterface *uiAccessibleFactory(const QString &className, QObject *object)
{
    if (!object || !object->isWidgetType())
        return nullptr;
    auto *widget = static_cast<QWidget *>(object);
    if (className == QLatin1String("ShrinkingLabel"))
        return new QAccessibleWidget(widget, QAccessible::StaticText);
    if (className == QLatin1String("Decoration"))
        return new HiddenAccessible(widget);
    return nullptr;
}

} // namespace

void installUiAccessibility()
{
    static std::once_flag once;
    std::call_once(once, [] { QAccessible::installFactory(uiAccessibleFactory); });
}

ShrinkingLabel::ShrinkingLabel(QWidget *parent) : QWidget(parent)
{
    installUiAccessibility();
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setAttribute(Qt::WA_OpaquePaintEvent, false);
}

ShrinkingLabel::ShrinkingLabel(const QString &text, const QFont &font, const QColor &color, QWidget *parent)
    : ShrinkingLabel(parent)
{
    setFont(font);
    m_color = color;
    setText(text);
}

void ShrinkingLabel::setText(const QString &text)
{
    if (text == m_text) {
        if (accessibleName() != text)
            setAccessibleName(text);
        return;
    }
    const bool worked = recall(text);
    m_text = text;
    setAccessibleName(text);
    textChanged(worked);
}

bool ShrinkingLabel::recall(const QString &text)
{
    std::optional<Recalled> found;
    for (std::size_t i = 0; i < m_recentCount; ++i) {
        if (m_recent[i].text != text)
            continue;
        found = std::move(m_recent[i]);
        std::move(m_recent.begin() + i + 1, m_recent.begin() + m_recentCount, m_recent.begin() + i);
        m_recent[--m_recentCount] = {};
        break;
    }
    // The text going is kept first in line; the oldest kept one goes when all places are taken.
    if (!m_text.isEmpty()) {
        m_recentCount = std::min(m_recentCount + 1, m_recent.size());
        std::move_backward(m_recent.begin(), m_recent.begin() + m_recentCount - 1, m_recent.begin() + m_recentCount);
        m_recent[0] = {m_text, std::exchange(m_work, {})};
    }
    if (found)
        m_work = std::move(found->work);
    return found.has_value();
}

void ShrinkingLabel::setColor(const QColor &color)
{
    if (color == m_color)
        return;
    m_color = color;
    update();
}

void ShrinkingLabel::setMinimumScale(double scale)
{
    m_minimumScale = std::clamp(scale, 0.1, 1.0);
    forgetRecent();
    textChanged();
}

void ShrinkingLabel::setMaximumLines(int lines)
{
    m_maximumLines = std::max(1, lines);
    forgetRecent();
    setSizePolicy(QSizePolicy::Preferred, m_maximumLines > 1 ? QSizePolicy::Preferred : QSizePolicy::Fixed);
    textChanged();
}

void ShrinkingLabel::setElideMode(Qt::TextElideMode mode)
{
    m_elideMode = mode;
    forgetRecent();
    m_work.shownLine = {};
    m_work.shownLines = {};
    update();
}

void ShrinkingLabel::setAlignment(Qt::Alignment alignment)
{
    m_alignment = alignment;
    update();
}

void ShrinkingLabel::textChanged(bool worked)
{
    if (!worked) {
        m_work = {};
        m_work.breaks = std::any_of(m_text.cbegin(), m_text.cend(), [](QChar c) {
            return c == u'\n' || c == u'\r' || c == QChar::LineSeparator || c == QChar::ParagraphSeparator;
        });
    }
    const QSize hint = textSizeHint();
    const QSize minimum = textMinimumSizeHint();
    const bool sameHeights = hint.height() == m_layoutHint.height() && minimum.height() == m_layoutMinimum.height();
    bool relayout;
    if (sizePolicy().horizontalPolicy() == QSizePolicy::Ignored)
        // A layout gives such a label whatever width is left: only its height counts.
        relayout = !sameHeights;
    else
        relayout = hint != m_layoutHint || minimum != m_layoutMinimum;
    // A text that wraps asks the layout again only when it needs another
    // number of lines at the width it has been given.
    const bool sameLines = m_maximumLines == 1 || heightForWidth(width()) == height();
    if (!sameLines)
        relayout = true;
    // A label whose width the layout took from elsewhere (its column, a
    // stretch: it is not the width its text asked for) keeps its box for a new
    // text that fits there whole, at its full size, in as many lines: laid out
    // again it would get the same box. Its size hints stay the ones the layout
    // saw until its box changes.
    if (relayout && sameHeights && sameLines && isVisible() && testAttribute(Qt::WA_Resized)
        && width() != m_layoutHint.width() && fittedScale(width()) >= 1.0) {
        m_hintsHeld = true;
        relayout = false;
    }
    if (relayout) {
        m_layoutHint = hint;
        m_layoutMinimum = minimum;
        m_hintsHeld = false;
        updateGeometry();
    } else if (hint == m_layoutHint && minimum == m_layoutMinimum) {
        m_hintsHeld = false;
    }
    update();
}

void ShrinkingLabel::resizeEvent(QResizeEvent *event)
{
    // A new box: the layout hears of the text's own hints again.
    if (m_hintsHeld) {
        m_hintsHeld = false;
        const QSize hint = textSizeHint(), minimum = textMinimumSizeHint();
        if (hint != m_layoutHint || minimum != m_layoutMinimum) {
            m_layoutHint = hint;
            m_layoutMinimum = minimum;
            updateGeometry();
        }
    }
    QWidget::resizeEvent(event);
}

void ShrinkingLabel::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::FontChange) {
        m_fonts.clear();
        forgetRecent();
        textChanged();
    }
    QWidget::changeEvent(event);
}

QFont ShrinkingLabel::scaledFont(double scale) const
{
    if (scale >= 1.0)
        return font();
    if (const QFont *kept = m_fonts.find(scale))
        return *kept;
    QFont f = font();
    f.setPointSizeF(f.pointSizeF() * scale);
    m_fonts.keep(scale, f);
    return f;
}

namespace {

// The width at which a shaped text is laid out on one line.
constexpr double oneLine = 1e6;

// Makes a layout wrap at word boundaries, or anywhere in a word too long for a line.
void wrapText(QTextLayout &layout)
{
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
}

bool isUnitLetter(QChar c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u'%';
}

bool isSign(QChar c)
{
    return c == u'-' || c == u'+' || c == QChar(0x2212);
}

QChar closingBracket(QChar c)
{
    return c == u'(' ? u')' : (c == u'[' ? u']' : QChar());
}

// The figures with a unit in `text` ("72 KB/s", "1.2M/s", "16 GB", "-60.1 MB",
// "(183.1 MB)"), each from its sign or opening bracket, after a space, to the end
// of its unit or its closing bracket: [start, end) pairs.
QList<std::pair<int, int>> figuresWithUnits(const QString &text)
{
    QList<std::pair<int, int>> spans;
    const int n = int(text.size());
    for (int i = 0; i < n; ++i) {
        if (!text[i].isDigit())
            continue;
        int start = i;
        if (start > 0 && isSign(text[start - 1]))
            --start;
        QChar closing;
        if (start > 0 && !closingBracket(text[start - 1]).isNull())
            closing = closingBracket(text[--start]);
        if (start > 0 && !text[start - 1].isSpace())
            continue;
        int j = i;
        while (j < n
               && (text[j].isDigit() || ((text[j] == u'.' || text[j] == u',') && j + 1 < n && text[j + 1].isDigit())))
            ++j;
        int unit = j < n && (text[j] == u' ' || text[j] == QChar(0x00A0)) ? j + 1 : j;
        int end = unit;
        while (end < n && isUnitLetter(text[end]))
            ++end;
        if (end > unit && end + 1 < n && text[end] == u'/' && isUnitLetter(text[end + 1])) {
            end += 1;
            while (end < n && isUnitLetter(text[end]))
                ++end;
        }
        if (end > unit && !closing.isNull() && end < n && text[end] == closing)
            ++end;
        if (end > unit && (end == n || !text[end].isLetterOrNumber()))
            spans.append({start, end});
        i = std::max(i, end - 1);
    }
    return spans;
}

// Breaks the layout's lines at `width`, never inside a figure and its unit: a
// line that would end inside one ends before it, unless the figure starts the line.
int breakLines(QTextLayout &layout, double width)
{
    const QList<std::pair<int, int>> figures = figuresWithUnits(layout.text());
    layout.beginLayout();
    while (true) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(width);
        const int start = line.textStart(), end = start + line.textLength();
        for (const auto &[first, last] : figures) {
            if (first > start && first < end && end < last) {
                line.setNumColumns(first - start, width);
                break;
            }
        }
    }
    layout.endLayout();
    return layout.lineCount();
}

} // namespace

QStringList ShrinkingLabel::lines() const
{
    QTextLayout layout(m_text, scaledFont(fittedScale()));
    if (m_maximumLines > 1)
        wrapText(layout);
    breakLines(layout, m_maximumLines > 1 ? contentsRect().width() : oneLine);
    QStringList out;
    for (int i = 0; i < layout.lineCount(); ++i)
        out << m_text.mid(layout.lineAt(i).textStart(), layout.lineAt(i).textLength()).trimmed();
    return out;
}

int ShrinkingLabel::layOut(const Shaped &shaped, double width) const
{
    if (shaped.laidWidth != width) {
        breakLines(*shaped.layout, width);
        const_cast<Shaped &>(shaped).laidWidth = width;
    }
    return shaped.layout->lineCount();
}

int ShrinkingLabel::linesNeeded(double scale, int width) const
{
    if (const Shaped &s = shaped(scale); s.layout)
        return std::max(1, layOut(s, width));
    QTextLayout layout(m_text, scaledFont(scale));
    wrapText(layout);
    return std::max(1, breakLines(layout, width));
}

const ShrinkingLabel::Shaped &ShrinkingLabel::shaped(double scale) const
{
    if (const Shaped *kept = m_work.shaped.find(scale))
        return *kept;
    const QFont f = scaledFont(scale);
    Shaped shaped{};
    if (m_work.breaks || m_text.isEmpty()) {
        shaped.advance = QFontMetricsF(f).horizontalAdvance(m_text);
    } else {
        auto layout = std::make_shared<QTextLayout>(m_text, f);
        layout->setCacheEnabled(true); // keeps the shaped glyphs for drawing
        QTextOption option;
        option.setWrapMode(m_maximumLines > 1 ? QTextOption::WrapAtWordBoundaryOrAnywhere : QTextOption::NoWrap);
        option.setAlignment(Qt::AlignLeft | Qt::AlignAbsolute);
        layout->setTextOption(option);
        layout->beginLayout();
        QTextLine line = layout->createLine();
        line.setLineWidth(oneLine);
        layout->endLayout();
        shaped.advance = line.horizontalAdvance();
        shaped.ascent = line.ascent();
        shaped.layout = std::move(layout);
        shaped.laidWidth = oneLine;
    }
    return m_work.shaped.keep(scale, std::move(shaped));
}

double ShrinkingLabel::advance(double scale) const
{
    return shaped(scale).advance;
}

void ShrinkingLabel::drawShaped(QPainter &p, const Shaped &shaped, const QPointF &baselineStart) const
{
    layOut(shaped, oneLine);
    shaped.layout->draw(&p, QPointF(baselineStart.x(), baselineStart.y() - shaped.ascent));
}

bool ShrinkingLabel::fits(double scale, int width) const
{
    if (m_maximumLines == 1)
        return advance(scale) <= width + 0.01;
    // What fits on one line needs no layout.
    if (!m_work.breaks && advance(scale) <= width)
        return true;
    return linesNeeded(scale, width) <= m_maximumLines;
}

double ShrinkingLabel::fittedScale(int width) const
{
    if (width == m_work.cachedWidth)
        return m_work.cachedScale;
    // One line shrinks in proportion to its font: the search starts next to
    // where the text would just fit.
    std::optional<double> estimate;
    if (m_maximumLines == 1)
        estimate = advance(1.0) > 0 ? (width + 0.01) / advance(1.0) : 1.0;
    const double scale = TextFit::scale(
        m_minimumScale, [&](double s) { return fits(s, width); }, estimate);
    m_work.cachedWidth = width;
    m_work.cachedScale = scale;
    return scale;
}

bool ShrinkingLabel::isElided() const
{
    const int w = contentsRect().width();
    return !fits(fittedScale(w), w);
}

QSize ShrinkingLabel::sizeHint() const
{
    return m_hintsHeld ? m_layoutHint : textSizeHint();
}

QSize ShrinkingLabel::minimumSizeHint() const
{
    return m_hintsHeld ? m_layoutMinimum : textMinimumSizeHint();
}

QSize ShrinkingLabel::textSizeHint() const
{
    return QSize(int(std::ceil(advance(1.0))) + 1, int(std::ceil(lineHeight(font()))));
}

QSize ShrinkingLabel::textMinimumSizeHint() const
{
    int width = 0;
    if (m_maximumLines == 1 && m_minimumScale < 1.0)
        width = int(std::ceil(advance(m_minimumScale))) + 1;
    return QSize(width, int(std::ceil(lineHeight(font()))));
}

int ShrinkingLabel::heightForWidth(int width) const
{
    for (const HeightForWidth &known : m_work.heights)
        if (known.width == width)
            return known.height;
    int lines = 1;
    if (m_maximumLines > 1 && (m_work.breaks || advance(1.0) > width))
        lines = std::min(m_maximumLines, linesNeeded(1.0, width));
    const int height = int(std::ceil(lineHeight(font()) * lines));
    m_work.heights[m_work.nextHeight] = {width, height};
    m_work.nextHeight = (m_work.nextHeight + 1) % m_work.heights.size();
    return height;
}

void ShrinkingLabel::paintEvent(QPaintEvent *)
{
    if (m_text.isEmpty())
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::TextAntialiasing);
    const QRectF r = contentsRect();
    const double scale = fittedScale(contentsRect().width());
    const QFont f = scaledFont(scale);
    p.setFont(f);
    p.setPen(m_color);
    const QFontMetricsF fm(f);

    if (m_maximumLines == 1) {
        if (m_work.shownLine.width != r.width() || m_work.shownLine.scale != scale) {
            const double full = advance(scale);
            const bool whole = full <= r.width() + 0.01;
            m_work.shownLine.width = r.width();
            m_work.shownLine.scale = scale;
            m_work.shownLine.text = whole ? m_text : fm.elidedText(m_text, m_elideMode, r.width());
            m_work.shownLine.advance = whole ? full : fm.horizontalAdvance(m_work.shownLine.text);
        }
        const QString &shown = m_work.shownLine.text;
        double baseline;
        if (m_alignment & Qt::AlignTop)
            baseline = r.top() + fm.ascent();
        else if (m_alignment & Qt::AlignBottom)
            baseline = r.top() + r.height() - fm.descent();
        else
            baseline = Fonts::centredBaseline(f, r.top(), r.height());
        const QPointF start(lineStart(r, m_work.shownLine.advance, m_alignment), baseline);
        // The whole text is drawn from its shaped glyphs; an elided one as text.
        if (const Shaped &whole = shaped(scale); shown == m_text && whole.layout)
            drawShaped(p, whole, start);
        else
            p.drawText(start, shown);
        return;
    }

    // The lines, as shown (trimmed, the last one elided when more would follow),
    // with their widths: laid out once per text, width and scale.
    if (m_work.shownLines.width != r.width() || m_work.shownLines.scale != scale) {
        m_work.shownLines.width = r.width();
        m_work.shownLines.scale = scale;
        m_work.shownLines.lines.clear();
        if (!m_work.breaks && advance(scale) <= r.width()) {
            // What fits on one line needs no layout.
            const QString piece = m_text.trimmed();
            m_work.shownLines.lines.append(
                {piece, piece.size() == m_text.size() ? advance(scale) : fm.horizontalAdvance(piece), -1});
        } else {
            // The lines as broken from the shaped glyphs; a text with forced breaks is laid out on its own.
            const Shaped &whole = shaped(scale);
            std::optional<QTextLayout> own;
            if (!whole.layout) {
                own.emplace(m_text, f);
                wrapText(*own);
            }
            QTextLayout &layout = whole.layout ? *whole.layout : *own;
            const int count = whole.layout ? layOut(whole, r.width()) : breakLines(layout, r.width());
            const int shownLines = std::min(count, m_maximumLines);
            for (int i = 0; i < shownLines; ++i) {
                const QTextLine line = layout.lineAt(i);
                const bool last = i == shownLines - 1 && count > shownLines;
                QString piece = m_text.mid(line.textStart(), last ? -1 : line.textLength());
                if (last) {
                    piece = fm.elidedText(piece.simplified(), Qt::ElideRight, r.width());
                    m_work.shownLines.lines.append({piece, fm.horizontalAdvance(piece), -1});
                } else if (whole.layout && !piece.isEmpty() && !piece.front().isSpace()) {
                    // Drawn from its line of the layout: its glyphs are shaped already.
                    m_work.shownLines.lines.append({piece.trimmed(), line.naturalTextWidth(), i});
                } else {
                    piece = piece.trimmed();
                    m_work.shownLines.lines.append({piece, fm.horizontalAdvance(piece), -1});
                }
            }
        }
    }
    const double step = lineHeight(f);
    const double textHeight = step * m_work.shownLines.lines.size();
    double y = r.top();
    if (m_alignment & Qt::AlignVCenter)
        y += (r.height() - textHeight) / 2;
    else if (m_alignment & Qt::AlignBottom)
        y += r.height() - textHeight;
    for (const auto &[piece, pieceWidth, index] : std::as_const(m_work.shownLines.lines)) {
        const QPointF start(lineStart(r, pieceWidth, m_alignment), Fonts::centredBaseline(f, y, step));
        // A text shown whole on one line is drawn from its shaped glyphs, and so is a line broken from them.
        const Shaped &whole = shaped(scale);
        if (m_work.shownLines.lines.size() == 1 && piece == m_text && whole.layout) {
            drawShaped(p, whole, start);
        } else if (index >= 0) {
            layOut(whole, m_work.shownLines.width);
            const QTextLine line = whole.layout->lineAt(index);
            line.draw(&p, QPointF(start.x(), start.y() - line.ascent()));
        } else {
            p.drawText(start, piece);
        }
        y += step;
    }
}
