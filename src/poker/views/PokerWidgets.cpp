/*
 * Builds the small widgets the poker views share. makePokerLabel and makePokerDivider configure
 * stock Qt widgets and return them already parented. PokerIconLabel puts a PokerSymbolView beside
 * such a label in a margin-free row. PokerSymbolView and PokerProminentButton paint through
 * Symbols::draw and the PokerPaint helpers, and call update() to repaint whenever their state
 * changes. PokerSpinner advances an angle on its own timer, which runs only while the widget is
 * shown.
 */
#include "poker/views/PokerWidgets.h"

#include "poker/views/PokerPalette.h"

#include "ui/Fonts.h"
#include "ui/Symbols.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QTimer>

using namespace PokerPaint;

QLabel *makePokerLabel(const QFont &font, const QColor &color, QWidget *parent, bool wrap)
{
    auto *label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    label->setWordWrap(wrap);
    // The colour goes into all three text roles, so it applies whichever role a style uses to draw
    // the label's text.
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, color);
    pal.setColor(QPalette::ButtonText, color);
    pal.setColor(QPalette::Text, color);
    label->setPalette(pal);
    label->setForegroundRole(QPalette::WindowText);
    return label;
}

QWidget *makePokerDivider(const QColor &color, QWidget *parent)
{
    auto *line = new QWidget(parent);
    line->setFixedHeight(1);
    // Without auto-fill the widget paints no background, so the Window colour set below would not
    // show.
    line->setAutoFillBackground(true);
    QPalette pal = line->palette();
    pal.setColor(QPalette::Window, color);
    line->setPalette(pal);
    return line;
}

PokerSymbolView::PokerSymbolView(QString name, double px, QColor color, QWidget *parent)
    : QWidget(parent), m_name(std::move(name)), m_px(px), m_color(std::move(color))
{
    // The widget is a square 1.35 times the symbol's pixel size, rounded to nearest: for px 13, 13
    // × 1.35 + 0.5 = 18.05, which gives 18 pixels.
    const int side = int(px * 1.35 + 0.5);
    setFixedSize(side, side);
    setAttribute(Qt::WA_TranslucentBackground);
}

void PokerSymbolView::setSymbol(const QString &name, const QColor &color)
{
    m_name = name;
    m_color = color;
    update();
}

void PokerSymbolView::setRotation(double degrees)
{
    m_rotation = degrees;
    update();
}

void PokerSymbolView::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    // Translating to the centre, rotating and translating back turns the drawing about the
    // widget's centre rather than its top-left corner.
    const QPointF c = QRectF(rect()).center();
    p.translate(c);
    p.rotate(m_rotation);
    p.translate(-c);
    Symbols::draw(p, QRectF(rect()), m_name, m_px, m_color);
}

PokerIconLabel::PokerIconLabel(const QString &symbol, const QString &title, const QFont &font, const QColor &color,
                               bool wrap, QWidget *parent)
    : QWidget(parent)
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(5);
    // The symbol's pixel size is taken from the font, so glyph and title match in size.
    m_symbol = new PokerSymbolView(symbol, QFontInfo(font).pixelSize(), color, this);
    m_label = makePokerLabel(font, color, this, wrap);
    m_label->setText(title);
    // When the title wraps, the symbol is held to the top so it stays beside the first line
    // instead of being centred against several lines.
    row->addWidget(m_symbol, 0, wrap ? Qt::AlignTop : Qt::AlignVCenter);
    row->addWidget(m_label, 1);
}

void PokerIconLabel::setCentered()
{
    // The cast relies on the constructor having installed a QHBoxLayout. Equal stretches at both
    // ends and none on the label leave the symbol-and-title pair in the middle.
    auto *row = static_cast<QHBoxLayout *>(layout());
    row->insertStretch(0, 1);
    row->addStretch(1);
    row->setStretchFactor(m_label, 0);
    m_label->setAlignment(Qt::AlignCenter);
}

void PokerIconLabel::setTitle(const QString &title)
{
    m_label->setText(title);
}

void PokerIconLabel::setSymbol(const QString &symbol, const QColor &color)
{
    m_symbol->setSymbol(symbol, color);
}

PokerProminentButton::PokerProminentButton(const QString &symbol, const QString &title, const QColor &tint,
                                           const QFont &font, QWidget *parent)
    : QAbstractButton(parent), m_symbol(symbol), m_tint(tint)
{
    setText(title);
    setFont(font);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    // The size is fixed from the title and font given here.
    setFixedSize(sizeHint());
}

QSize PokerProminentButton::sizeHint() const
{
    const QFontMetricsF fm(font());
    // The icon slot is one text height plus a 6-pixel gap, and 28 and 12 pad the width and height:
    // with a 16-pixel height and a 60-pixel title that is 60 + 22 + 28 = 110 by 28.
    const double iconW = m_symbol.isEmpty() ? 0 : fm.height() + 6;
    return QSize(int(fm.horizontalAdvance(text()) + iconW + 28), int(fm.height() + 12));
}

void PokerProminentButton::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    // Opacity applies to everything drawn below, dimming fill, ring and text together when
    // disabled; the same opacity is also passed into the focus ring's colour.
    p.setOpacity(isEnabled() ? 1.0 : 0.45);
    QColor fill = m_tint;
    if (isDown())
        fill = fill.darker(120);
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawPath(roundedRect(QRectF(rect()), 6));
    focusRing(p, *this, 6, withOpacity(fill, p.opacity()));
    const QFontMetricsF fm(font());
    const double iconW = m_symbol.isEmpty() ? 0 : fm.height() + 6;
    const double contentW = fm.horizontalAdvance(text()) + iconW;
    // Symbol and title are centred as one block, and the title starts after the icon slot.
    double x = (width() - contentW) / 2;
    if (!m_symbol.isEmpty()) {
        Symbols::draw(p, QRectF(x, 0, fm.height(), height()), m_symbol, QFontInfo(font()).pixelSize(), Qt::white);
        x += iconW;
    }
    p.setFont(font());
    p.setPen(Qt::white);
    p.drawText(QRectF(x, 0, contentW - iconW + 1, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
}

PokerSpinner::PokerSpinner(QWidget *parent) : QWidget(parent), m_timer(new QTimer(this))
{
    setFixedSize(16, 16);
    setAttribute(Qt::WA_TranslucentBackground);
    m_timer->setInterval(80);
    connect(m_timer, &QTimer::timeout, this, [this] {
        // At 30 degrees every 80 ms, a full turn takes 12 ticks, or 960 ms.
        m_angle = (m_angle + 30) % 360;
        update();
    });
}

void PokerSpinner::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(white(0.72), 2, Qt::SolidLine, Qt::RoundCap));
    // Qt arc angles are in sixteenths of a degree and run counter-clockwise, so negating the angle
    // moves the start clockwise; the 270-degree sweep leaves a quarter-circle gap.
    p.drawArc(QRectF(rect()).adjusted(2, 2, -2, -2), -m_angle * 16, 270 * 16);
}

void PokerSpinner::showEvent(QShowEvent *)
{
    // The timer runs only while the widget is shown, so a hidden spinner causes no repaints.
    m_timer->start();
}

void PokerSpinner::hideEvent(QHideEvent *)
{
    m_timer->stop();
}
