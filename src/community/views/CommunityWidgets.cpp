/*
 * Provides the community page's drawing widgets and button styling: a wrapping, eliding text
 * label, a symbol glyph, an avatar showing a name's first grapheme, tinted panels and feedback
 * rows, and the sign-in notice. CommunityText caches its wrapped lines per width and its natural
 * size. forgetLayout clears both whenever the text or single-line mode changes, and the widget
 * reports height-for-width, so layouts size it by how many lines it wraps to. The CommunityWidgets
 * functions restyle existing controls with style sheets, icons and focus rings, using colours from
 * a palette passed in at build time.
 */
#include "community/views/CommunityWidgets.h"

#include "community/client/CommunityAccountStore.h"
#include "text/Graphemes.h"
#include "ui/CockpitTheme.h"
#include "ui/FocusRing.h"
#include "ui/Fonts.h"
#include "ui/Symbols.h"

#include <QAbstractButton>
#include <QEvent>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QProgressBar>
#include <QTextLayout>
#include <QVBoxLayout>

#include <cmath>

namespace {

QPainterPath roundedRect(const QRectF &rect, double radius)
{
    QPainterPath path;
    path.addRoundedRect(rect, radius, radius);
    return path;
}

// QTextLayout breaks lines only at the line-separator character, so every newline form becomes
// one. "\r\n" is replaced first so it yields a single break, not two.
QString forLayout(QString text)
{
    text.replace(QLatin1String("\r\n"), QString(QChar::LineSeparator));
    text.replace(QLatin1Char('\n'), QChar::LineSeparator);
    text.replace(QLatin1Char('\r'), QChar::LineSeparator);
    return text;
}

// A column for a widget with a maximum width. A parent layout asks a child
// widget's layout for its height at the width it offers, which may exceed the
// child's maximum width; the child is then laid out narrower, its texts wrap
// to more lines than were counted and the last ones are cut. This layout
// answers for the width the widget will really get.
class WidthBoundedColumn : public QVBoxLayout
{
public:
    using QVBoxLayout::QVBoxLayout;

    int heightForWidth(int width) const override
    {
        const QWidget *owner = parentWidget();
        // Without a parent widget, the offered width is used unchanged.
        return QVBoxLayout::heightForWidth(owner ? std::min(width, owner->maximumWidth()) : width);
    }
    int minimumHeightForWidth(int width) const override
    {
        const QWidget *owner = parentWidget();
        return QVBoxLayout::minimumHeightForWidth(owner ? std::min(width, owner->maximumWidth()) : width);
    }
};

} // namespace

// MARK: CommunityText

CommunityText::CommunityText(const QString &text, const QFont &font, const QColor &color, int maximumLines,
                             QWidget *parent)
    : QWidget(parent), m_text(text), m_font(font), m_color(color), m_maximumLines(maximumLines)
{
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Height-for-width makes layouts ask heightForWidth, so a label gets the height of the lines
    // it wraps to at its real width.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setAccessibleName(text);
}

void CommunityText::setText(const QString &text)
{
    // Equal text returns early, so the cached lines and natural size stay valid.
    if (text == m_text)
        return;
    m_text = text;
    // Wrapping and natural size depend on the text, so both caches are dropped before the geometry
    // update.
    forgetLayout();
    setAccessibleName(text);
    updateGeometry();
    update();
}

void CommunityText::setColor(const QColor &color)
{
    // Colour does not affect layout, so only a repaint is needed.
    m_color = color;
    update();
}

void CommunityText::setSingleLine(bool single)
{
    m_singleLine = single;
    // Single-line mode changes both wrapping and natural line count, so both caches are dropped.
    forgetLayout();
    updateGeometry();
    update();
}

void CommunityText::forgetLayout()
{
    // -1 marks a cache as empty: no real width equals it, so displayedLines recomputes, and
    // sizeHint recomputes when the natural width is negative.
    m_linesWidth = -1;
    m_lines.clear();
    m_naturalWidth = -1;
}

namespace {

// Wraps `text` at `width`; fills `lines` when given, and returns the count.
int wrapText(const QString &source, const QFont &font, int width, int maximumLines, bool singleLine, QStringList *lines)
{
    const QFontMetricsF metrics(font);
    // Empty text counts as zero lines and adds nothing to lines.
    if (source.isEmpty())
        return 0;
    // Single-line mode always reports one line, whatever the length: newlines become spaces and
    // the result is elided at the right to the width, which is at least 1.
    if (singleLine) {
        if (lines) {
            QString flat = source;
            flat.replace(QLatin1Char('\n'), QLatin1Char(' '));
            *lines << metrics.elidedText(flat, Qt::ElideRight, std::max(1, width));
        }
        return 1;
    }
    const QString text = forLayout(source);
    QTextLayout layout(text, font);
    QTextOption option;
    // Breaking anywhere as a fallback lets a long word with no spaces still wrap instead of
    // overflowing.
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    int count = 0;
    layout.beginLayout();
    for (;;) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        // A zero or negative width is raised to 1, so the layout still makes progress; at 1 pixel,
        // each line holds what fits at minimum.
        line.setLineWidth(std::max(1, width));
        ++count;
        if (maximumLines > 0 && count == maximumLines) {
            // The last allowed line takes the rest of the text, elided.
            if (lines) {
                QString rest = text.mid(line.textStart());
                // Forced breaks in the remainder become spaces, so the final line is one flat run.
                rest.replace(QChar::LineSeparator, QLatin1Char(' '));
                *lines << metrics.elidedText(rest, Qt::ElideRight, std::max(1, width));
            }
            break;
        }
        if (lines) {
            QString piece = text.mid(line.textStart(), line.textLength());
            // Each laid-out line still holds the spaces and break character where it ended; they
            // are dropped so only the visible text is stored.
            while (!piece.isEmpty() && (piece.back() == QChar::LineSeparator || piece.back() == QLatin1Char(' ')))
                piece.chop(1);
            *lines << piece;
        }
    }
    layout.endLayout();
    return count;
}

} // namespace

QStringList CommunityText::layoutLines(const QString &text, const QFont &font, int width, int maximumLines,
                                       bool singleLine)
{
    QStringList lines;
    wrapText(text, font, width, maximumLines, singleLine, &lines);
    return lines;
}

int CommunityText::lineCount(const QString &text, const QFont &font, int width, int maximumLines, bool singleLine)
{
    return wrapText(text, font, width, maximumLines, singleLine, nullptr);
}

int CommunityText::linesHeight(int lines, const QFont &font)
{
    // At least one line's height even for zero lines, rounded up: 3 lines at 16.4-pixel spacing
    // gives ceil(49.2) = 50, and 0 lines gives 17.
    return int(std::ceil(std::max(lines, 1) * QFontMetricsF(font).lineSpacing()));
}

QStringList CommunityText::displayedLines(int width) const
{
    // The cache is keyed only by width; every other input clears it through forgetLayout.
    if (width != m_linesWidth) {
        m_lines = layoutLines(m_text, m_font, width, m_maximumLines, m_singleLine);
        m_linesWidth = width;
    }
    return m_lines;
}

int CommunityText::heightForWidth(int width) const
{
    const qsizetype count = m_text.isEmpty() ? 0 : displayedLines(width).size();
    return linesHeight(int(count), m_font);
}

QSize CommunityText::sizeHint() const
{
    // Computed once per text. The natural width is the widest newline-separated part, rounded up,
    // plus one pixel. At that width each part fits on one line, so the line count is the number of
    // parts, capped by the maximum.
    if (m_naturalWidth < 0) {
        const QFontMetricsF metrics(m_font);
        double natural = 0;
        const QStringList parts = m_text.split(QLatin1Char('\n'));
        for (const QString &part : parts)
            natural = std::max(natural, metrics.horizontalAdvance(part));
        m_naturalWidth = int(std::ceil(natural)) + 1;
        // At its natural width each line of the text fits on one painted line.
        int lines = m_singleLine ? 1 : int(parts.size());
        if (m_maximumLines > 0)
            lines = std::min(lines, m_maximumLines);
        m_naturalLines = m_text.isEmpty() ? 0 : lines;
    }
    return {m_naturalWidth, linesHeight(m_naturalLines, m_font)};
}

QSize CommunityText::minimumSizeHint() const
{
    const QFontMetricsF metrics(m_font);
    // The minimum is three average characters wide and one line tall, so layouts can squeeze the
    // label and rely on wrapping or eliding.
    return {int(std::ceil(metrics.averageCharWidth() * 3)), int(std::ceil(metrics.lineSpacing()))};
}

void CommunityText::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setFont(m_font);
    painter.setPen(m_color);
    const QFontMetricsF metrics(m_font);
    double y = 0;
    // Each line's baseline sits one ascent below its top, and lines step by the font's line
    // spacing; lines beyond the widget's height fall outside it.
    for (const QString &line : displayedLines(width())) {
        painter.drawText(QPointF(0, y + metrics.ascent()), line);
        y += metrics.lineSpacing();
    }
}

// MARK: CommunitySymbol

CommunitySymbol::CommunitySymbol(const QString &name, double pixelSize, const QColor &color, QWidget *parent)
    : QWidget(parent), m_name(name), m_pixelSize(pixelSize), m_color(color)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // Fixed to 1.25 times the pixel size, rounded up: 12 gives a 15 × 15 widget.
    setFixedSize(sizeHint());
}

void CommunitySymbol::setColor(const QColor &color)
{
    m_color = color;
    update();
}

QSize CommunitySymbol::sizeHint() const
{
    const int side = int(std::ceil(m_pixelSize * 1.25));
    return {side, side};
}

void CommunitySymbol::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    Symbols::draw(painter, rect(), m_name, m_pixelSize, m_color);
}

namespace CommunityWidgets {

QIcon symbolIcon(const QString &name, double pixelSize, const QColor &color)
{
    // Same side rule as CommunitySymbol. The icon holds pixmaps at ratios 1 and 2, so high-density
    // screens get a sharp one: 12 gives 15 logical pixels, or a 30-pixel bitmap at ratio 2.
    const int side = int(std::ceil(pixelSize * 1.25));
    QIcon icon;
    for (const double scale : {1.0, 2.0}) {
        QPixmap pixmap(int(side * scale), int(side * scale));
        pixmap.setDevicePixelRatio(scale);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        Symbols::draw(painter, QRectF(0, 0, side, side), name, pixelSize, color);
        // Painting ends before the pixmap is added, so the icon receives the finished drawing.
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

QString initial(const QString &name)
{
    // Leading whitespace is trimmed before taking the first grapheme, then uppercased; an empty or
    // all-space name gives an empty string, and the avatar then draws only its circle.
    const QString trimmed = name.trimmed();
    if (trimmed.isEmpty())
        return {};
    return Graphemes::first(trimmed).toUpper();
}

namespace {
QString css(const QColor &color)
{
    // alphaF gives alpha in the 0 to 1 range that CSS rgba expects.
    return QStringLiteral("rgba(%1,%2,%3,%4)")
        .arg(color.red())
        .arg(color.green())
        .arg(color.blue())
        .arg(color.alphaF());
}

// The icon's symbol in `ink` for the disabled button: the style's own disabled
// rendering keeps a white symbol white on a dark page.
QIcon withDisabledInk(const QIcon &icon, const QColor &ink)
{
    QIcon tinted = icon;
    for (const QSize &size : icon.availableSizes()) {
        QPixmap pixmap = icon.pixmap(size, 1.0);
        QPainter painter(&pixmap);
        // SourceIn keeps each pixel's alpha and replaces its colour, so the symbol's shape comes
        // out entirely in ink. This is done for each size the icon has, at ratio 1.
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(pixmap.rect(), ink);
        painter.end();
        tinted.addPixmap(pixmap, QIcon::Disabled);
    }
    return tinted;
}
} // namespace

void styleProminent(QAbstractButton *button, const CommunityPalette &palette)
{
    const QColor tint = palette.accent();
    const CockpitTheme theme{palette.sportMode};
    // A button without an icon keeps none.
    if (!button->icon().isNull())
        button->setIcon(withDisabledInk(button->icon(), theme.disabledControlText()));
    button->setFont(Fonts::font(TextStyle::Callout, QFont::DemiBold));
    // The disabled state uses the theme's fill and text colours, the same text colour as the
    // icon's disabled ink set above. Pressing darkens the tint to 120.
    button->setStyleSheet(
        QStringLiteral("QAbstractButton { background: %1; color: white; border: none; border-radius: 5px;"
                       " padding: 3px 9px; }"
                       "QAbstractButton:pressed { background: %2; }"
                       "QAbstractButton:disabled { background: %3; color: %4; }")
            .arg(css(tint), css(tint.darker(120)), css(theme.disabledControlFill()), css(theme.disabledControlText())));
}

void styleBordered(QAbstractButton *button, const CommunityPalette &palette)
{
    button->setFont(Fonts::font(TextStyle::Callout));
    // The outline colour serves both as the border and as the pressed background (%3 is used
    // twice).
    button->setStyleSheet(QStringLiteral("QAbstractButton { background: %1; color: %2; border: 1px solid %3;"
                                         " border-radius: 5px; padding: 3px 9px; }"
                                         "QAbstractButton:pressed { background: %3; }"
                                         "QAbstractButton:disabled { color: %4; }")
                              .arg(css(palette.fieldBackground()), css(palette.primaryText()), css(palette.outline()),
                                   css(CockpitTheme{palette.sportMode}.disabledControlText())));
}

void styleBorderless(QAbstractButton *button, const QColor &tint)
{
    button->setFont(Fonts::font(TextStyle::Callout));
    // Only the text colour changes when pressed, darkened to 130; there is no background.
    button->setStyleSheet(
        QStringLiteral("QAbstractButton { background: transparent; color: %1; border: none; padding: 2px 2px; }"
                       "QAbstractButton:pressed { color: %2; }")
            .arg(css(tint), css(tint.darker(130))));
}

void markFocus(QWidget *control, const CommunityPalette &palette, const QColor &fill)
{
    // The colours are computed by a lambda holding copies of the palette and fill. The radius of 5
    // matches the 5-pixel corners of the button styles.
    FocusRing::overlay(
        control, 5, [palette, fill] { return FocusRing::colours(palette.accent(), palette.panelBackground(), fill); });
}

QProgressBar *smallSpinner(QWidget *parent)
{
    auto *spinner = new QProgressBar(parent);
    // A range of 0 to 0 turns the bar into an indeterminate busy indicator.
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setFixedSize(48, 6);
    return spinner;
}

} // namespace CommunityWidgets

// MARK: CommunityPanel

CommunityPanel::CommunityPanel(const QString &title, const QString &subtitle, const CommunityPalette &palette,
                               QWidget *content, QWidget *parent)
    : QWidget(parent), m_palette(palette), m_content(content)
{
    auto *stack = new QVBoxLayout(this);
    stack->setContentsMargins(14, 14, 14, 14);
    stack->setSpacing(12);
    auto *header = new QVBoxLayout;
    header->setSpacing(3);
    header->setContentsMargins(0, 0, 0, 0);
    // The title has no line limit, while the subtitle stops at two lines and elides the rest.
    m_title = new CommunityText(title, Fonts::font(TextStyle::Headline), palette.primaryText(), 0, this);
    m_title->setObjectName(QStringLiteral("panelTitle"));
    m_subtitle = new CommunityText(subtitle, Fonts::font(TextStyle::Caption), palette.secondaryText(), 2, this);
    m_subtitle->setObjectName(QStringLiteral("panelSubtitle"));
    header->addWidget(m_title);
    header->addWidget(m_subtitle);
    stack->addLayout(header);
    // The content is reparented into the panel; a null content leaves just the header.
    if (content) {
        content->setParent(this);
        stack->addWidget(content);
    }
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

void CommunityPanel::paintEvent(QPaintEvent *event)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // A panel can be far taller than the part being painted (a long list of
    // posts): the card is cut to that part, its round corners left outside it.
    QRectF card = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    // The path reaches 20 pixels past the repaint band on each side, so the 10-pixel corners at
    // the cut fall outside it. For example, a band from 500 to 600 paints a card from 480 to 620.
    const QRect band = event->rect();
    card.setTop(std::max(card.top(), double(band.top()) - 20));
    card.setBottom(std::min(card.bottom(), double(band.bottom()) + 20));
    const QPainterPath path = roundedRect(card, 10);
    painter.fillPath(path, m_palette.panelBackground());
    painter.setPen(QPen(m_palette.outline(), 1));
    painter.drawPath(path);
}

// MARK: CommunityAvatar

CommunityAvatar::CommunityAvatar(const QString &name, const QColor &tint, double size, QWidget *parent)
    : QWidget(parent), m_name(name), m_tint(tint), m_size(size)
{
    // Fixed to the size rounded to the nearest pixel: 34 gives 34 × 34, and 24.5 gives 25.
    setFixedSize(sizeHint());
    // The accessible name is the initial only, not the full name.
    setAccessibleName(initialText());
}

QFont CommunityAvatar::initialFont() const
{
    return Fonts::font(initialPixelSize(), QFont::Bold, FontDesign::Rounded);
}

QSize CommunityAvatar::sizeHint() const
{
    const int side = int(std::lround(m_size));
    return {side, side};
}

void CommunityAvatar::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(CommunityPalette::withOpacity(m_tint, 0.15));
    painter.drawEllipse(QRectF(0, 0, m_size, m_size));
    const QString letter = initialText();
    // An empty initial leaves just the tinted circle.
    if (letter.isEmpty())
        return;
    painter.setFont(initialFont());
    painter.setPen(m_tint);
    painter.drawText(QRectF(0, 0, m_size, m_size), Qt::AlignCenter, letter);
}

// MARK: CommunityFeedback

CommunityFeedback::CommunityFeedback(const QString &text, const QColor &tint, const CommunityPalette &, QWidget *parent)
    : QWidget(parent), m_tint(tint)
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(9, 7, 9, 7);
    row->setSpacing(5);
    const QFont font = Fonts::font(TextStyle::Caption);
    auto *symbol =
        new CommunitySymbol(QStringLiteral("info.circle.fill"), Fonts::pixelSize(TextStyle::Caption), tint, this);
    // The text has no line limit, so long errors wrap instead of being elided.
    m_text = new CommunityText(text, font, tint, 0, this);
    m_text->setObjectName(QStringLiteral("feedbackText"));
    row->addWidget(symbol, 0, Qt::AlignTop);
    row->addWidget(m_text, 1);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

void CommunityFeedback::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Background only: the tint at 10% opacity, with no outline.
    painter.fillPath(roundedRect(QRectF(rect()), 7), CommunityPalette::withOpacity(m_tint, 0.1));
}

// MARK: CommunitySignInButton

QString CommunitySignInButton::titleText()
{
    return QStringLiteral(
        "Apple 登录及积分游戏请使用 Mac App Store 版 / Apple sign-in and points games require the Mac App Store edition");
}

QString CommunitySignInButton::detailText()
{
    return QStringLiteral(
        "网站下载版完整支持系统监测、Codex 状态、硬盘分析与缓存清理。/ The direct download includes system monitoring, Codex status, disk analysis, and cache cleanup.");
}

CommunitySignInButton::CommunitySignInButton(CommunityAccountStore *account, const QColor &tint, QWidget *parent)
    : QWidget(parent), m_account(account), m_tint(tint)
{
    // This column sizes the notice's height at the width it will actually get, at most 350, so the
    // wrapped title and detail are not cut.
    auto *stack = new WidthBoundedColumn(this);
    stack->setContentsMargins(10, 10, 10, 10);
    stack->setSpacing(7);
    auto *titleRow = new QHBoxLayout;
    titleRow->setContentsMargins(0, 0, 0, 0);
    titleRow->setSpacing(5);
    // Taken from the inherited palette, which the community page sets to its primary text colour.
    const QColor label = palette().color(QPalette::WindowText);
    titleRow->addWidget(
        new CommunitySymbol(QStringLiteral("apple.logo"), Fonts::pixelSize(TextStyle::Caption), tint, this), 0,
        Qt::AlignTop);
    m_title = new CommunityText(titleText(), Fonts::font(TextStyle::Caption, QFont::DemiBold), label, 0, this);
    m_title->setObjectName(QStringLiteral("signInTitle"));
    titleRow->addWidget(m_title, 1);
    stack->addLayout(titleRow);
    m_detail = new CommunityText(detailText(), Fonts::font(TextStyle::Caption2),
                                 CommunityPalette::withOpacity(label, 0.6), 0, this);
    m_detail->setObjectName(QStringLiteral("signInDetail"));
    stack->addWidget(m_detail);
    // 330 for the notice plus its padding.
    setMaximumWidth(330 + 20);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    setFocusPolicy(Qt::NoFocus);
    // Applied here and again on every palette change, so the texts follow the surrounding label
    // colour.
    applyTextColours();
    // Redrawn when the store publishes; the notice itself shows nothing of it.
    if (account)
        connect(account, &CommunityAccountStore::changed, this, qOverload<>(&QWidget::update));
}

void CommunitySignInButton::applyTextColours()
{
    // The environment's label colour and its secondary level.
    const QColor label = palette().color(QPalette::WindowText);
    m_title->setColor(label);
    m_detail->setColor(CommunityPalette::withOpacity(label, 0.6));
}

void CommunitySignInButton::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // A palette change on a parent reaches this widget as PaletteChange; the label colour is
    // re-read then.
    if (event->type() == QEvent::PaletteChange)
        applyTextColours();
}

void CommunitySignInButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The notice draws only a rounded background in its tint at 8% opacity.
    painter.fillPath(roundedRect(QRectF(rect()), 8), CommunityPalette::withOpacity(m_tint, 0.08));
}
