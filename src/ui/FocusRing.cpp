#include "ui/FocusRing.h"

#include "ui/CockpitTheme.h"
#include "ui/PaintingHelpers.h"

#include <QApplication>
#include <QEvent>
#include <QFocusEvent>
#include <QPainter>
#include <QPen>
#include <QPointer>
#include <QScrollArea>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace {

// Sent to the focused widget when its window's keyboard use changed while the
// focus stayed (a click on it, the keys inside it), for its overlay to follow.
QEvent::Type markChangeEvent()
{
    static const auto type = QEvent::Type(QEvent::registerEventType());
    return type;
}

void setKeyboardUse(QWidget *focus, bool inUse)
{
    QWidget *window = focus->window();
    if (window->testAttribute(Qt::WA_KeyboardFocusChange) == inUse)
        return;
    window->setAttribute(Qt::WA_KeyboardFocusChange, inUse);
    focus->update();
    QEvent changed(markChangeEvent());
    QCoreApplication::sendEvent(focus, &changed);
}

// Hears every focus-in event of the application, before the widget does, and
// records on its window whether the keyboard brought it.
class KeyboardUse final : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (!watched->isWidgetType())
            return false;
        if (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick) {
            // A press on the focused control (or on a part of it, a viewport) that
            // keeps the focus where it is: the mouse is in use now.
            auto *pressed = static_cast<QWidget *>(watched);
            QWidget *focus = QApplication::focusWidget();
            if (focus && (focus == pressed || focus->isAncestorOf(pressed)))
                setKeyboardUse(focus, false);
            return false;
        }
        if (event->type() != QEvent::FocusIn)
            return false;
        QWidget *window = static_cast<QWidget *>(watched)->window();
        switch (static_cast<QFocusEvent *>(event)->reason()) {
        case Qt::TabFocusReason:
        case Qt::BacktabFocusReason:
        case Qt::ShortcutFocusReason: window->setAttribute(Qt::WA_KeyboardFocusChange, true); break;
        case Qt::MouseFocusReason: window->setAttribute(Qt::WA_KeyboardFocusChange, false); break;
        default: break; // the program moved it, the window came back: as it was
        }
        return false;
    }
};

// The mark over a widget it does not paint itself: repainted with the focus.
class Overlay final : public QWidget
{
public:
    Overlay(QWidget *target, double radius, std::function<FocusRing::Colours()> colours)
        : QWidget(target), m_radius(radius), m_colours(std::move(colours))
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        setFocusPolicy(Qt::NoFocus);
        target->installEventFilter(this);
        setGeometry(target->rect());
        hide();
    }

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        switch (event->type()) {
        case QEvent::Resize: setGeometry(parentWidget()->rect()); break;
        case QEvent::FocusIn: // the application's filter has recorded the keyboard's use by now
        case QEvent::FocusOut: follow(); break;
        case QEvent::ChildAdded:
            if (isVisible())
                raise();
            break;
        default:
            if (event->type() == markChangeEvent())
                follow();
            break;
        }
        return false;
    }

    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        FocusRing::paint(painter, rect(), m_radius, m_colours());
    }

private:
    void follow()
    {
        const bool shown = FocusRing::shows(*parentWidget());
        if (shown) {
            setGeometry(parentWidget()->rect());
            raise();
        }
        setVisible(shown);
    }

    double m_radius;
    std::function<FocusRing::Colours()> m_colours;
};

// Scrolls its scroll area to a control inside that takes the focus with its mark.
class ViewKeeper final : public QObject
{
public:
    explicit ViewKeeper(QScrollArea *area) : QObject(area), m_area(area)
    {
        // Heard after the focus-in event: the control has chosen its focused
        // part by now (a grid's card), the window's keyboard use is recorded.
        connect(qApp, &QApplication::focusChanged, this, [this](QWidget *, QWidget *now) { follow(now); });
    }

private:
    void follow(QWidget *now)
    {
        QWidget *content = m_area->widget();
        if (!now || !content || !content->isAncestorOf(now) || !FocusRing::shows(*now))
            return;
        // What of the control shows through the widgets that hold it, in the
        // content's coordinates: a scroll area inside cuts off its own content.
        QRect seen = now->rect();
        for (QWidget *w = now; w && w != content; w = w->parentWidget())
            seen = seen.intersected(w->rect()).translated(w->pos());
        if (seen.isEmpty())
            return;
        seen.adjust(-FocusRing::margin, -FocusRing::margin, FocusRing::margin, FocusRing::margin);
        m_area->ensureVisible(seen.left() + seen.width() / 2, seen.top() + seen.height() / 2, (seen.width() + 1) / 2,
                              (seen.height() + 1) / 2);
    }

    QScrollArea *m_area;
};

double luminance(const QColor &colour)
{
    const auto linear = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    const QColor c = colour.toRgb();
    return 0.2126 * linear(c.redF()) + 0.7152 * linear(c.greenF()) + 0.0722 * linear(c.blueF());
}

// `top` as it shows over the opaque `bottom`.
QColor over(const QColor &top, const QColor &bottom)
{
    const double a = top.alphaF();
    const auto mix = [a](double t, double b) { return float(t * a + b * (1 - a)); };
    const QColor t = top.toRgb(), b = bottom.toRgb();
    return QColor::fromRgbF(mix(t.redF(), b.redF()), mix(t.greenF(), b.greenF()), mix(t.blueF(), b.blueF()));
}

QColor opaque(QColor colour)
{
    colour.setAlpha(255);
    return colour;
}

} // namespace

namespace FocusRing {

double contrast(const QColor &a, const QColor &b)
{
    const double la = luminance(over(a, Qt::black)), lb = luminance(over(b, Qt::black));
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

namespace {

// The mark in `accent`, or the second colour, on `control` over any of `pages`.
Colours chosen(const QColor &accent, std::initializer_list<QColor> pages, const QColor &control)
{
    const auto least = [&](const QColor &ring) {
        double worst = 21;
        for (const QColor &page : pages) {
            const QColor ground = opaque(page);
            const QColor fill = control.isValid() ? over(control, ground) : ground;
            worst = std::min({worst, contrast(ring, ground), contrast(ring, fill)});
        }
        return worst;
    };
    if (least(accent) >= leastContrast)
        return {accent, QColor(Qt::white)};
    // A page and a control too far apart for any one colour keep the accent.
    const QColor white(Qt::white), black(Qt::black);
    const QColor second = least(white) >= least(black) ? white : black;
    return {least(second) > least(accent) ? second : accent, QColor(Qt::white)};
}

} // namespace

Colours colours(const QColor &accent, const QColor &page, const QColor &control)
{
    return chosen(accent, {page}, control);
}

Colours colours(const CockpitTheme &theme, const QColor &control)
{
    // A control stands on a tile or on the window's gradient, anywhere between its ends.
    return chosen(theme.accent(),
                  {over(theme.tileColor(), theme.backgroundStart()), theme.backgroundStart(), theme.backgroundEnd()},
                  control);
}

void follow()
{
    static QPointer<KeyboardUse> filter;
    if (filter || !qApp)
        return;
    filter = new KeyboardUse(qApp);
    qApp->installEventFilter(filter);
}

void keysMovedFocus(QWidget &widget)
{
    setKeyboardUse(&widget, true);
}

void keepInView(QScrollArea *area)
{
    new ViewKeeper(area);
}

bool shows(const QWidget &widget)
{
    return widget.hasFocus() && widget.window()->testAttribute(Qt::WA_KeyboardFocusChange);
}

void paint(QPainter &painter, const QRectF &rect, double radius, const Colours &colours)
{
    painter.save();
    painter.setOpacity(1);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(colours.ring, 2));
    painter.drawPath(Painting::roundedRect(rect.adjusted(1, 1, -1, -1), std::max(0.0, radius - 1)));
    painter.setPen(QPen(colours.edge, 1));
    painter.drawPath(Painting::roundedRect(rect.adjusted(2.5, 2.5, -2.5, -2.5), std::max(0.0, radius - 2.5)));
    painter.restore();
}

void paintIfShown(QPainter &painter, const QWidget &widget, double radius, const Colours &colours)
{
    if (shows(widget))
        paint(painter, widget.rect(), radius, colours);
}

void overlay(QWidget *widget, double radius, std::function<Colours()> colours)
{
    new Overlay(widget, radius, std::move(colours));
}

} // namespace FocusRing
